# SPDX-License-Identifier: MIT
# Strict warnings, set per target so they never leak into a parent project.
function(ostrelble_strict_warnings target)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE
            -Wall -Wextra -Wpedantic -Wconversion -Wshadow
            $<$<BOOL:${OSTRELBLE_WERROR}>:-Werror>)
    elseif(MSVC)
        target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${OSTRELBLE_WERROR}>:/WX>)
    endif()
endfunction()

# Tests: the same, less g++ 12's flow warnings (at -O2 and -O3), which misfire on
# std::vector code inlined into test bodies.
function(ostrelble_test_warnings target)
    ostrelble_strict_warnings(${target})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
    endif()
endfunction()
