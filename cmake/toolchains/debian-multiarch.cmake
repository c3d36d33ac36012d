# SPDX-License-Identifier: MIT
# Shared part of the Debian multiarch toolchains: Debian's cross compilers
# (crossbuild-essential-ARCH) and the target's -dev packages installed beside
# the host's (dpkg --add-architecture ARCH; apt-get install libpcap-dev:ARCH ...).
# Unlike linux-cross.cmake there is no sysroot: the target's libraries sit in
# /usr/lib/TRIPLE and architecture-independent packages (CLI11, nlohmann-json)
# are the host's own. The including file sets OSTRELBLE_CROSS_TRIPLE,
# OSTRELBLE_CROSS_PROCESSOR and OSTRELBLE_CROSS_QEMU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${OSTRELBLE_CROSS_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${OSTRELBLE_CROSS_TRIPLE})

set(CMAKE_C_COMPILER   ${OSTRELBLE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${OSTRELBLE_CROSS_TRIPLE}-g++)

# Installed where Debian keeps the target's libraries (GNUInstallDirs picks
# lib/TRIPLE only for a native build).
set(CMAKE_INSTALL_LIBDIR lib/${OSTRELBLE_CROSS_TRIPLE} CACHE PATH "Object code libraries (Debian multiarch)")

# Only the target's libraries: the host's /usr/lib/x86_64-linux-gnu is never
# searched, and pkg-config reads the target's .pc files and the shared ones.
set(CMAKE_IGNORE_PREFIX_PATH /usr/local)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${OSTRELBLE_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Target programs run on this machine under qemu-user with the loader and
# libraries that multiarch installed: the build runs the tool for its manual
# page and shell completion, ctest for its tests.
find_program(OSTRELBLE_CROSS_QEMU_PATH ${OSTRELBLE_CROSS_QEMU})
if(OSTRELBLE_CROSS_QEMU_PATH)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${OSTRELBLE_CROSS_QEMU_PATH})
endif()
