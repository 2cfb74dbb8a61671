# korvanta_add_test(<name> SOURCES <files...> LABELS <labels...>
#                   [LIBRARIES <targets...>] [ENVIRONMENT <VAR=value...>] [TIMEOUT <s>])
#
# One QtTest executable registered with CTest. Every test runs with its own
# HOME and XDG directories inside the build tree, so nothing a test does can
# reach the user's real settings, data or logs, and with the offscreen
# platform unless it asks for another.
function(korvanta_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LABELS;LIBRARIES;ENVIRONMENT" ${ARGN})
    if(NOT ARG_LABELS)
        message(FATAL_ERROR "korvanta_add_test(${name}): every test needs an area label")
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()

    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE
        korvanta_backend Qt6::Test korvanta_warnings
        $<TARGET_NAME_IF_EXISTS:korvanta_test_support>
        ${ARG_LIBRARIES})

    set(home "${CMAKE_BINARY_DIR}/test-home/${name}")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        LABELS "${ARG_LABELS}"
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "HOME=${home};XDG_CONFIG_HOME=${home}/config;XDG_DATA_HOME=${home}/data;XDG_CACHE_HOME=${home}/cache;QT_QPA_PLATFORM=offscreen;${ARG_ENVIRONMENT}")
endfunction()
