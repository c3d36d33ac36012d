# SPDX-License-Identifier: MIT
# Run with -DOBJDUMP=<objdump> -DLIB=<static library>. Passes when, across
# the library's object files,
#  - the only writable static storage is the cipher seam's two variables,
#  - nothing runs before main (no static constructors), and
#  - nothing outside the library is called but the C memory and string
#    functions and compiler helpers: no allocator, no I/O, no threads, no
#    C++ runtime.
execute_process(COMMAND "${OBJDUMP}" -t "${LIB}"
    OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "objdump -t failed on ${LIB}")
endif()

set(writable "")
set(defined "")
set(undefined "")
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
    # value, seven flag characters, section, size or alignment, name
    if(NOT line MATCHES "^[0-9a-fA-F]+ (.......) ([^ \t]+)[ \t]+[0-9a-fA-F]+[ \t]+(.+)$")
        continue()
    endif()
    set(flags "${CMAKE_MATCH_1}")
    set(section "${CMAKE_MATCH_2}")
    string(REGEX REPLACE "^\\.(hidden|protected|internal) " "" name "${CMAKE_MATCH_3}")
    if(section STREQUAL "*UND*")
        list(APPEND undefined "${name}")
        continue()
    endif()
    list(APPEND defined "${name}")
    # Data objects in .data, .bss, their small and thread-local variants;
    # .data.rel.ro holds relocated constants (the name tables) and is not state.
    if(flags MATCHES "O$" AND section MATCHES "^\\.(s?bss|s?data|tbss|tdata)"
       AND NOT section MATCHES "^\\.data\\.rel\\.ro")
        list(APPEND writable "${name}")
    endif()
endforeach()

list(SORT writable)
if(NOT writable MATCHES "^[^;]*aes_fn[^;]*;[^;]*aes_user[^;]*$")
    message(FATAL_ERROR "writable static storage besides the cipher seam: ${writable}")
endif()

set(imports "")
set(forbidden "")
foreach(name IN LISTS undefined)
    list(FIND defined "${name}" inside)
    if(NOT inside EQUAL -1 OR name STREQUAL "_GLOBAL_OFFSET_TABLE_")
        continue()
    endif()
    list(APPEND imports "${name}")
    if(name MATCHES "^(memcpy|memmove|memset|memcmp|strlen)$")
        continue()
    endif()
    # The hardware provider's CPU feature query on Linux/aarch64: reads the
    # auxiliary vector, no I/O and no state of ours.
    if(name STREQUAL "getauxval")
        continue()
    endif()
    # Compiler helpers (stack protector, EABI memory and division helpers),
    # but not the C++ runtime.
    if(name MATCHES "^__" AND NOT name MATCHES "^__(cxa|gxx|cxx|tls)")
        continue()
    endif()
    list(APPEND forbidden "${name}")
endforeach()
if(forbidden)
    message(FATAL_ERROR "the library calls out to: ${forbidden}")
endif()

execute_process(COMMAND "${OBJDUMP}" -h "${LIB}"
    OUTPUT_VARIABLE sections RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "objdump -h failed on ${LIB}")
endif()
if(sections MATCHES "\\.(init_array|ctors)")
    message(FATAL_ERROR "static constructors in ${LIB}")
endif()

list(REMOVE_DUPLICATES imports)
message(STATUS "writable static storage: ${writable}")
message(STATUS "calls out to: ${imports}; no static constructors")
