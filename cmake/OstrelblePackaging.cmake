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
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")

# A cross build (cmake/toolchains/debian-*.cmake) packages for its target:
# the Architecture field from Debian's own name for the triplet, and
# dpkg-shlibdeps told the same (cmake/debian/cpack-project.cmake.in), so that
# it reads the target's libraries in /usr/lib/TRIPLE with the target's objdump.
set(OSTRELBLE_DEB_ARCH "")
if(CMAKE_CROSSCOMPILING)
    find_program(OSTRELBLE_DPKG_ARCHITECTURE dpkg-architecture REQUIRED)
    execute_process(COMMAND ${OSTRELBLE_DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
        OUTPUT_VARIABLE OSTRELBLE_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT OSTRELBLE_DEB_ARCH)
        message(FATAL_ERROR "OSTRELBLE_PACKAGE_DEB: no Debian architecture for '${CMAKE_LIBRARY_ARCHITECTURE}' "
                            "(a cross build needs CMAKE_LIBRARY_ARCHITECTURE, as cmake/toolchains/debian-*.cmake set)")
    endif()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${OSTRELBLE_DEB_ARCH})
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/cpack-project.cmake.in
    ${PROJECT_BINARY_DIR}/debian/cpack-project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/debian/cpack-project.cmake)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${OSTRELBLE_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# shlibs for the library; ldconfig through the trigger alone, as Debian wants.
# CPack writes a postinst and a postrm that call ldconfig for any package with
# a library in /usr/lib unless the package brings its own: the two names
# below are never made, so the package has none (cpack says "missing file").
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers
    ${PROJECT_BINARY_DIR}/debian/no-ldconfig-call/postinst ${PROJECT_BINARY_DIR}/debian/no-ldconfig-call/postrm)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Descriptions in Debian's form: a synopsis of each package's own, then
# paragraphs (CPack indents them). CPack would put the project's one summary
# in front of each; cmake/debian/cpack-project.cmake.in leaves it out.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"decoder for encrypted ostrel Bluetooth LE advertisements - library
ostrelble turns the encrypted product advertisements of ostrel solar
chargers, battery monitors, inverters, DC-DC converters and AC chargers
into typed readings: a small C library with no dependencies that
allocates nothing.

This package contains the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libostrelble-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${OSTRELBLE_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION
"decoder for encrypted ostrel Bluetooth LE advertisements - development files
ostrelble turns the encrypted product advertisements of ostrel solar
chargers, battery monitors, inverters, DC-DC converters and AC chargers
into typed readings.

This package contains the C header, the static library, the CMake
package (find_package(ostrelble)) and the pkg-config file.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ostrelble)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION net)
# The tool links the shared library of this very build: dpkg-shlibdeps is
# shown where it lies, and the exact dependency is stated.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "adduser, ${OSTRELBLE_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS "bluez")
set(CPACK_DEBIAN_TOOL_DESCRIPTION
"command-line decoder and MQTT gateway for ostrel Bluetooth LE devices
The ostrelble tool decodes the encrypted advertisements of ostrel solar
chargers, battery monitors, inverters and chargers from the command line,
from capture files (btsnoop, pcap, pcapng) or from a live BlueZ scan.

It writes readings as text, JSON, CSV, InfluxDB line protocol or
Prometheus metrics, or publishes them to MQTT with Home Assistant
discovery. A systemd unit runs it as a gateway under a system user of
its own.")
set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/cmake/debian/conffiles
    ${PROJECT_SOURCE_DIR}/cmake/debian/postinst)
set(CPACK_DEBIAN_TOOL_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The gateway: its unit where systemd looks for packaged units, its example
# config as a conffile.
install(FILES ${PROJECT_BINARY_DIR}/cli/ostrelble-gateway.service DESTINATION /lib/systemd/system COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/cli/service/gateway.conf DESTINATION /etc/ostrelble COMPONENT tool)

# Each package's copyright file and changelog, as Debian keeps them.
set(OSTRELBLE_DEB_CHANGELOG ${PROJECT_BINARY_DIR}/debian/changelog)
string(TIMESTAMP OSTRELBLE_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${OSTRELBLE_DEB_CHANGELOG}
"ostrelble (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}; see /usr/share/doc/ostrelble/CHANGELOG.md.gz
    of the ostrelble package, or CHANGELOG.md in the sources.

 -- ${CPACK_PACKAGE_CONTACT}  ${OSTRELBLE_DEB_DATE}
")
find_program(OSTRELBLE_GZIP gzip REQUIRED)
execute_process(COMMAND ${OSTRELBLE_GZIP} -9nf ${OSTRELBLE_DEB_CHANGELOG})
if(EXISTS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
    execute_process(COMMAND ${OSTRELBLE_GZIP} -9nc ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        OUTPUT_FILE ${PROJECT_BINARY_DIR}/debian/CHANGELOG.md.gz)
    install(FILES ${PROJECT_BINARY_DIR}/debian/CHANGELOG.md.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ostrelble COMPONENT tool)
endif()
foreach(component IN ITEMS runtime dev tool)
    string(TOUPPER ${component} upper)
    set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} RENAME copyright COMPONENT ${component})
    install(FILES ${OSTRELBLE_DEB_CHANGELOG}.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} RENAME changelog.gz COMPONENT ${component})
endforeach()

include(CPack)
