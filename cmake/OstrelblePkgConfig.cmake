# SPDX-License-Identifier: MIT
# ostrelble.pc, relocatable: the prefix is worked out from the directory the
# .pc file is found in (${pcfiledir}), so it is right whatever prefix
# `cmake --install --prefix` gives, and after the tree is moved. The way up
# from <libdir>/pkgconfig to the prefix is counted, so lib/x86_64-linux-gnu
# works too. Only an absolute libdir pins the configure-time prefix.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(OSTRELBLE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(OSTRELBLE_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
    cmake_path(SET pc_dir NORMALIZE "/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
    cmake_path(RELATIVE_PATH pc_dir BASE_DIRECTORY "/" OUTPUT_VARIABLE pc_dir)
    string(REGEX REPLACE "[^/]+" ".." pc_up "${pc_dir}")
    string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
    set(OSTRELBLE_PC_PREFIX "\${pcfiledir}/${pc_up}")
    set(OSTRELBLE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(OSTRELBLE_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
    set(OSTRELBLE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(OSTRELBLE_PC_CFLAGS "")
get_target_property(library_type ostrelble TYPE)
if(library_type STREQUAL "SHARED_LIBRARY")
    set(OSTRELBLE_PC_CFLAGS " -DOSTRELBLE_SHARED")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/ostrelble.pc.in ${PROJECT_BINARY_DIR}/ostrelble.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ostrelble.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
