# Warnings, sanitizers and the compiler cache, shared by every target.

find_program(KORVANTA_CCACHE ccache)
if(KORVANTA_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER "${KORVANTA_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${KORVANTA_CCACHE}")
endif()

add_library(korvanta_warnings INTERFACE)
target_compile_options(korvanta_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wcast-qual
    $<$<COMPILE_LANGUAGE:CXX>:-Woverloaded-virtual>)
if(KORVANTA_WERROR)
    target_compile_options(korvanta_warnings INTERFACE -Werror)
endif()

if(KORVANTA_SANITIZE)
    # Applied globally so that every object, including test support code, is instrumented.
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
