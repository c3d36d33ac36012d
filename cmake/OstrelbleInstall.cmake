# SPDX-License-Identifier: MIT
# Install rules: the library, its header, the CMake package ostrelble (targets
# ostrelble::ostrelble and, where built, the adapter components
# ostrelble::openssl and ostrelble::mbedtls) and ostrelble.pc. Everything the
# package and the .pc name is relative to where they are installed, so a tree
# installed with `cmake --install --prefix`, or moved later, still works.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(OSTRELBLE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ostrelble)

# Components, for packages: runtime (the shared library), dev (everything a
# build against it needs), tool (the command-line tool and its service files).
install(TARGETS ostrelble
    EXPORT ostrelbleTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/ostrelble.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT ostrelbleTargets
    NAMESPACE ostrelble::
    DESTINATION ${OSTRELBLE_CMAKE_DIR} COMPONENT dev)
# A shared build for packages also ships the static library beside it.
if(TARGET ostrelble_static)
    install(TARGETS ostrelble_static ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
endif()

# Adapters, when built: one export set each, so the package can offer one only
# where its cipher library is found on the consuming machine.
get_property(OSTRELBLE_ADAPTERS GLOBAL PROPERTY OSTRELBLE_ADAPTERS)
foreach(adapter IN LISTS OSTRELBLE_ADAPTERS)
    install(TARGETS ostrelble_${adapter}
        EXPORT ostrelble_${adapter}Targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/include/ostrelble_${adapter}.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    install(EXPORT ostrelble_${adapter}Targets
        NAMESPACE ostrelble::
        DESTINATION ${OSTRELBLE_CMAKE_DIR})
endforeach()
if("mbedtls" IN_LIST OSTRELBLE_ADAPTERS)
    # The config file finds mbedTLS 2.x with it.
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/FindMbedTLS.cmake DESTINATION ${OSTRELBLE_CMAKE_DIR})
endif()

configure_package_config_file(
    ${PROJECT_SOURCE_DIR}/cmake/ostrelbleConfig.cmake.in
    ${PROJECT_BINARY_DIR}/ostrelbleConfig.cmake
    INSTALL_DESTINATION ${OSTRELBLE_CMAKE_DIR})
write_basic_package_version_file(
    ${PROJECT_BINARY_DIR}/ostrelbleConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/ostrelbleConfig.cmake
    ${PROJECT_BINARY_DIR}/ostrelbleConfigVersion.cmake
    DESTINATION ${OSTRELBLE_CMAKE_DIR} COMPONENT dev)

include(OstrelblePkgConfig)

if(OSTRELBLE_PACKAGE_DEB)
    include(OstrelblePackaging)
endif()
