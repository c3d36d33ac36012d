# Run with -DOBJDUMP=<objdump> -DLIB=<static library>. Passes when the only
# writable static storage in the library is the cipher seam's two variables
# and no object file carries static constructors.
execute_process(COMMAND "${OBJDUMP}" -t "${LIB}"
    OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "objdump -t failed on ${LIB}")
endif()

set(writable "")
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
    # Data objects in .data, .bss, their small and thread-local variants;
    # .data.rel.ro holds relocated constants (the name tables) and is not state.
    if(line MATCHES " O[ \t]+(\\.(s?bss|s?data|tbss|tdata)[^ \t]*)[ \t]+[0-9a-fA-F]+[ \t]+(.+)$")
        set(section "${CMAKE_MATCH_1}")
        set(name "${CMAKE_MATCH_3}")
        if(NOT section MATCHES "^\\.data\\.rel\\.ro")
            list(APPEND writable "${name}")
        endif()
    endif()
endforeach()
list(SORT writable)
if(NOT writable MATCHES "^[^;]*aes_fn[^;]*;[^;]*aes_user[^;]*$")
    message(FATAL_ERROR "writable static storage besides the cipher seam: ${writable}")
endif()

execute_process(COMMAND "${OBJDUMP}" -h "${LIB}"
    OUTPUT_VARIABLE sections RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "objdump -h failed on ${LIB}")
endif()
if(sections MATCHES "\\.(init_array|ctors)")
    message(FATAL_ERROR "static constructors in ${LIB}")
endif()
message(STATUS "writable static storage: ${writable}; no static constructors")
