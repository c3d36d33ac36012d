# SPDX-License-Identifier: MIT
# FindMbedTLS: mbedTLS's crypto library as the imported target
# MbedTLS::mbedcrypto, the name mbedTLS 3's own CMake package uses.
#
# mbedTLS 3 installs that package and it is used when present; 2.x (Debian 12's
# libmbedtls-dev 2.28) installs only headers and libraries, found here.
# Installed with the ostrelble package for its mbedtls component.
#
# Sets MbedTLS_FOUND, MbedTLS_VERSION, MbedTLS_INCLUDE_DIR and
# MbedTLS_CRYPTO_LIBRARY (the last two only when found here).
include(FindPackageHandleStandardArgs)

find_package(MbedTLS CONFIG QUIET)
if(MbedTLS_FOUND AND TARGET MbedTLS::mbedcrypto)
    find_package_handle_standard_args(MbedTLS CONFIG_MODE)
    return()
endif()

find_path(MbedTLS_INCLUDE_DIR mbedtls/aes.h)
find_library(MbedTLS_CRYPTO_LIBRARY mbedcrypto)
mark_as_advanced(MbedTLS_INCLUDE_DIR MbedTLS_CRYPTO_LIBRARY)

if(MbedTLS_INCLUDE_DIR)
    # 3.x keeps the version in build_info.h, 2.x in version.h.
    # (Find modules run in the caller's scope: hence the prefixed names.)
    foreach(_mbedtls_header IN ITEMS build_info.h version.h)
        set(_mbedtls_file "${MbedTLS_INCLUDE_DIR}/mbedtls/${_mbedtls_header}")
        if(NOT MbedTLS_VERSION AND EXISTS "${_mbedtls_file}")
            file(STRINGS "${_mbedtls_file}" _mbedtls_line
                 REGEX "^#define[ \t]+MBEDTLS_VERSION_STRING[ \t]+\"[0-9.]+\"")
            string(REGEX MATCH "[0-9]+(\\.[0-9]+)*" MbedTLS_VERSION "${_mbedtls_line}")
        endif()
    endforeach()
    unset(_mbedtls_header)
    unset(_mbedtls_file)
    unset(_mbedtls_line)
endif()

find_package_handle_standard_args(MbedTLS
    REQUIRED_VARS MbedTLS_CRYPTO_LIBRARY MbedTLS_INCLUDE_DIR
    VERSION_VAR MbedTLS_VERSION)

if(MbedTLS_FOUND AND NOT TARGET MbedTLS::mbedcrypto)
    add_library(MbedTLS::mbedcrypto UNKNOWN IMPORTED)
    set_target_properties(MbedTLS::mbedcrypto PROPERTIES
        IMPORTED_LOCATION "${MbedTLS_CRYPTO_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${MbedTLS_INCLUDE_DIR}")
endif()
