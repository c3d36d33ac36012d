# SPDX-License-Identifier: MIT
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS ostrelble
    EXPORT ostrelbleTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/ostrelble.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(OSTRELBLE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ostrelble)
install(EXPORT ostrelbleTargets
    NAMESPACE ostrelble::
    DESTINATION ${OSTRELBLE_CMAKE_DIR})
# Adapters, when built: one export set each, so the package can offer a
# target only when its cipher library is found on the consuming machine.
foreach(adapter IN ITEMS openssl mbedtls)
    if(TARGET ostrelble_${adapter})
        set_target_properties(ostrelble_${adapter} PROPERTIES EXPORT_NAME ${adapter})
        install(TARGETS ostrelble_${adapter}
            EXPORT ostrelble_${adapter}Targets
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
        install(FILES ${PROJECT_SOURCE_DIR}/include/ostrelble_${adapter}.h
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
        install(EXPORT ostrelble_${adapter}Targets
            NAMESPACE ostrelble::
            DESTINATION ${OSTRELBLE_CMAKE_DIR})
    endif()
endforeach()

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
    DESTINATION ${OSTRELBLE_CMAKE_DIR})

# pkg-config: paths relative to the prefix the package lands in.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(OSTRELBLE_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
    set(OSTRELBLE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(OSTRELBLE_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
    set(OSTRELBLE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
if(BUILD_SHARED_LIBS)
    set(OSTRELBLE_PC_CFLAGS "-DOSTRELBLE_SHARED")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/ostrelble.pc.in
    ${PROJECT_BINARY_DIR}/ostrelble.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ostrelble.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
