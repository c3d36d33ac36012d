#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The framework manifests parse and name what exists: ESP-IDF's
idf_component.yml, the Zephyr module.yml, PlatformIO's library.json and
Arduino's library.properties; each carries project()'s version.

  check_manifests.py REPO_ROOT

Exit 0 when all holds, 1 with one line per fault, 77 when python3-yaml is
missing (1 under OSTRELBLE_TESTS_REQUIRE_ALL=1).
"""
import fnmatch
import glob
import json
import os
import re
import sys

try:
    import yaml
except ImportError:
    print("python3-yaml missing")
    sys.exit(1 if os.environ.get("OSTRELBLE_TESTS_REQUIRE_ALL") == "1" else 77)

ROOT = sys.argv[1]
faults = []


def fault(where, text):
    faults.append("%s: %s" % (where, text))


def path(*parts):
    return os.path.join(ROOT, *parts)


with open(path("CMakeLists.txt"), encoding="utf-8") as f:
    VERSION = re.search(r"project\(\s*ostrelble\b[^)]*\bVERSION\s+([0-9.]+)", f.read()).group(1)


def same_version(where, value):
    if str(value) != VERSION:
        fault(where, "version %r, CMakeLists.txt says %s" % (value, VERSION))


def load_yaml(name):
    with open(path(name), encoding="utf-8") as f:
        data = yaml.safe_load(f)
    if not isinstance(data, dict):
        fault(name, "not a mapping")
        return {}
    return data


# ESP-IDF: the build is the top-level CMakeLists.txt's ESP_PLATFORM branch.
idf = load_yaml("idf_component.yml")
same_version("idf_component.yml", idf.get("version"))
for key in ("description", "license"):
    if not isinstance(idf.get(key), str):
        fault("idf_component.yml", "no %s" % key)
if "idf" not in (idf.get("dependencies") or {}):
    fault("idf_component.yml", "no idf version in dependencies")
with open(path("CMakeLists.txt"), encoding="utf-8") as f:
    top = f.read()
branch, project_call = top.find("if(ESP_PLATFORM)"), top.find("project(")
if branch < 0 or "idf_component_register(" not in top[branch:project_call]:
    fault("CMakeLists.txt", "no idf_component_register in an ESP_PLATFORM branch before project()")

# Zephyr module: its CMake directory and Kconfig file.
module = load_yaml("zephyr/module.yml")
build = module.get("build") or {}
if module.get("name") != "ostrelble":
    fault("zephyr/module.yml", "name %r" % module.get("name"))
if not os.path.isfile(path(str(build.get("cmake")), "CMakeLists.txt")):
    fault("zephyr/module.yml", "build.cmake %r has no CMakeLists.txt" % build.get("cmake"))
if not os.path.isfile(path(str(build.get("kconfig")))):
    fault("zephyr/module.yml", "build.kconfig %r does not exist" % build.get("kconfig"))

# PlatformIO: directories, headers, the source filter, examples, export list.
with open(path("library.json"), encoding="utf-8") as f:
    pio = json.load(f)
same_version("library.json", pio.get("version"))
pbuild = pio.get("build", {})
src_dir, include_dir = pbuild.get("srcDir", "src"), pbuild.get("includeDir", "include")
for d in (src_dir, include_dir):
    if not os.path.isdir(path(d)):
        fault("library.json", "directory %s does not exist" % d)
for header in pio.get("headers", []):
    if not os.path.isfile(path(include_dir, header)):
        fault("library.json", "header %s is not in %s" % (header, include_dir))
# Every library source must pass the filter: a "+<*.cpp>" style include of them.
patterns = [p[2:-1] for p in pbuild.get("srcFilter", ["+<*>"]) if p.startswith("+<")]
for source in sorted(glob.glob(path(src_dir, "*.cpp"))):
    name = os.path.basename(source)
    if not any(fnmatch.fnmatch(name, p) for p in patterns):
        fault("library.json", "srcFilter leaves out %s" % name)
for example in pio.get("examples", []):
    for name in example.get("files", []):
        if not os.path.isfile(path(example.get("base", ""), name)):
            fault("library.json", "example file %s/%s does not exist" % (example.get("base"), name))
for entry in pio.get("export", {}).get("include", []):
    if not os.path.exists(path(entry)):
        fault("library.json", "export names %s, which does not exist" % entry)
for flag in ("-fno-exceptions", "-fno-rtti", "-ffp-contract=off"):
    if flag not in pbuild.get("flags", []):
        fault("library.json", "build.flags lacks %s" % flag)

# Arduino: key=value lines, the fields its library manager requires.
props = {}
with open(path("library.properties"), encoding="utf-8") as f:
    for number, line in enumerate(f, 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if "=" not in line:
            fault("library.properties", "line %d is not key=value" % number)
            continue
        key, value = line.split("=", 1)
        if key in props:
            fault("library.properties", "%s given twice" % key)
        props[key] = value
same_version("library.properties", props.get("version"))
for key in ("name", "version", "author", "maintainer", "sentence", "paragraph", "category", "architectures"):
    if not props.get(key):
        fault("library.properties", "no %s" % key)
if props.get("category") not in ("Display", "Communication", "Signal Input/Output", "Sensors", "Device Control",
                                 "Timing", "Data Storage", "Data Processing", "Other"):
    fault("library.properties", "category %r is not one of Arduino's" % props.get("category"))
for header in filter(None, props.get("includes", "").split(",")):
    if not os.path.isfile(path("include", header.strip())):
        fault("library.properties", "includes %s, which is not in include/" % header)

for line in faults:
    print(line)
print("manifests: %s" % ("%d faults" % len(faults) if faults else "all parse and name what exists"))
sys.exit(1 if faults else 0)
