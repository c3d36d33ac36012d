# SPDX-License-Identifier: MIT
# Checks shared by the ESP-IDF and Zephyr stand-in projects: what a
# framework's build functions received from this repository.

# Fails unless `list` holds every item of `required` (a what-it-is text first).
function(standin_require what list)
    foreach(item IN LISTS ARGN)
        if(NOT item IN_LIST list)
            message(FATAL_ERROR "${what} lacks ${item} (got: ${list})")
        endif()
    endforeach()
endfunction()

# Every library source in src/, so that a file added there and forgotten in
# cmake/OstrelbleSources.cmake stops this test; each given file must exist.
function(standin_check_sources what sources)
    file(GLOB library_sources RELATIVE ${OSTRELBLE_ROOT} ${OSTRELBLE_ROOT}/src/*.cpp)
    set(relative)
    foreach(source IN LISTS sources)
        get_filename_component(absolute ${source} ABSOLUTE BASE_DIR ${OSTRELBLE_ROOT})
        if(NOT EXISTS ${absolute})
            message(FATAL_ERROR "${what} names ${source}, which does not exist")
        endif()
        file(RELATIVE_PATH rel ${OSTRELBLE_ROOT} ${absolute})
        list(APPEND relative ${rel})
    endforeach()
    standin_require("${what}" "${relative}" ${library_sources} ${ARGN})
endfunction()

# A directory, relative to the repository root, resolved and checked to exist.
function(standin_dir out dir)
    get_filename_component(absolute ${dir} ABSOLUTE BASE_DIR ${OSTRELBLE_ROOT})
    if(NOT IS_DIRECTORY ${absolute})
        message(FATAL_ERROR "include directory ${dir} does not exist")
    endif()
    file(RELATIVE_PATH rel ${OSTRELBLE_ROOT} ${absolute})
    set(${out} ${rel} PARENT_SCOPE)
endfunction()

# The options every build of the library needs, on `target`.
function(standin_check_options what target)
    get_target_property(options ${target} COMPILE_OPTIONS)
    standin_require("${what} compile options" "${options}" -fno-exceptions -fno-rtti -ffp-contract=off)
endfunction()
