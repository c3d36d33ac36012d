# SPDX-License-Identifier: MIT
# Debian packages with CPack, one per install component:
#   libostrelble1     the shared library (runtime)
#   libostrelble-dev  header, static library, CMake package, pkg-config (dev)
#   ostrelble         the tool, the gateway unit and its example config (tool)
# Configure with -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_SHARED_LIBS=ON
# -DOSTRELBLE_PACKAGE_DEB=ON, build, then run `cpack -G DEB` in the build tree.

# The package name follows the SONAME, as Debian wants: libostrelble.so.1.
set(OSTRELBLE_RUNTIME_PACKAGE libostrelble${PROJECT_VERSION_MAJOR})

set(CPACK_PACKAGE_NAME ostrelble)
set(CPACK_PACKAGE_VENDOR "The ostrelble developers")
set(CPACK_PACKAGE_CONTACT "The ostrelble developers <ostrelble@users.noreply.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tool)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://ostrelble.invalid/")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${OSTRELBLE_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"decoder for encrypted ostrel Bluetooth LE advertisements (library)
 ostrelble turns the encrypted product advertisements of ostrel solar
 chargers, battery monitors, inverters, DC-DC converters and AC chargers
 into typed readings. This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libostrelble-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${OSTRELBLE_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION
"decoder for encrypted ostrel Bluetooth LE advertisements (development)
 ostrelble turns the encrypted product advertisements of ostrel devices
 into typed readings. This package holds the C header, the static library,
 the CMake package and the pkg-config file.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ostrelble)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS "bluez")
set(CPACK_DEBIAN_TOOL_DESCRIPTION
"decoder and gateway for encrypted ostrel Bluetooth LE advertisements
 The ostrelble tool decodes ostrel advertisements from the command line,
 capture files (btsnoop, pcap, pcapng) or a live BlueZ scan, and publishes
 readings as text, JSON, CSV, InfluxDB line protocol, Prometheus metrics
 or MQTT with Home Assistant discovery. A systemd unit runs it as a gateway.")
set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/cmake/debian/conffiles
    ${PROJECT_SOURCE_DIR}/cmake/debian/postinst)
set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
