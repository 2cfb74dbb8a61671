# Test builds seal their logs to this key pair instead of the built-in
# production key; the private half lives only in tests/support/logTestKey.cpp
# (read such logs with the korvanta-logdecrypt tool of tests/support).
set(KORVANTA_TEST_LOG_KEY_ENVIRONMENT
    "KORVANTA_TEST_LOG_PUBLIC_KEY=kShM7l4M6Slc9Eqcae5ICzbdoOwgRK1oiD6Csfmau0g="
    "KORVANTA_TEST_LOG_KEY_ID=622ab4b9c278e028")

# korvanta_test_environment(<out variable> <test name>)
#
# The environment every test runs in: its own HOME and XDG directories inside
# the build tree, so that nothing a test does can reach the user's real
# settings, data or logs; the offscreen platform; a D-Bus session bus address
# that points nowhere, so that no test reaches the user's desktop services (a
# secret service, say); the test log key; and the core process of the build,
# which test programs (living elsewhere than the client) start.
function(korvanta_test_environment out name)
    set(home "${CMAKE_BINARY_DIR}/test-home/${name}")
    set(${out} "HOME=${home};XDG_CONFIG_HOME=${home}/config;XDG_DATA_HOME=${home}/data;XDG_CACHE_HOME=${home}/cache;QT_QPA_PLATFORM=offscreen;DBUS_SESSION_BUS_ADDRESS=unix:path=${home}/no-session-bus;KORVANTA_TEST_CORE_PROGRAM=${PROJECT_BINARY_DIR}/src/korvanta-core;${KORVANTA_TEST_LOG_KEY_ENVIRONMENT}" PARENT_SCOPE)
endfunction()

# The sanitizer build runs the same tests slower than the test build
# (AddressSanitizer and UndefinedBehaviorSanitizer checks in a Debug build):
# on a quiet machine the long tests, which mostly wait, take 1 to 2.5 times as
# long, and the short ones that only compute up to ten times; a loaded
# machine stretches the computing part further. Every time limit grows by
# this factor there, so that a limit says the same of both builds.
if(KORVANTA_SANITIZE)
    set(KORVANTA_TEST_TIMEOUT_FACTOR 3)
else()
    set(KORVANTA_TEST_TIMEOUT_FACTOR 1)
endif()

# korvanta_test_timeout(<out variable> <seconds>)
#
# The time limit of a test that takes at most a third of <seconds> in the
# test build on a quiet machine, for this build.
function(korvanta_test_timeout out seconds)
    math(EXPR scaled "${seconds} * ${KORVANTA_TEST_TIMEOUT_FACTOR}")
    set(${out} ${scaled} PARENT_SCOPE)
endfunction()

# korvanta_add_test_entry(<name> LABELS <labels...> COMMAND <command...>
#                         [ENVIRONMENT <VAR=value...>] [TIMEOUT <s>])
#
# One CTest entry in the environment above, with a home of its own under its
# name, and the time limit (300 s unless given) scaled for this build.
function(korvanta_add_test_entry name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "LABELS;COMMAND;ENVIRONMENT" ${ARGN})
    if(NOT ARG_LABELS)
        message(FATAL_ERROR "korvanta_add_test_entry(${name}): every test needs an area label")
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    korvanta_test_timeout(timeout ${ARG_TIMEOUT})
    korvanta_test_environment(environment ${name})
    add_test(NAME ${name} COMMAND ${ARG_COMMAND})
    set_tests_properties(${name} PROPERTIES
        LABELS "${ARG_LABELS}"
        TIMEOUT ${timeout}
        ENVIRONMENT "${environment};${ARG_ENVIRONMENT}")
endfunction()

# korvanta_add_test(<name> SOURCES <files...> LABELS <labels...>
#                   [LIBRARIES <targets...>] [ENVIRONMENT <VAR=value...>] [TIMEOUT <s>]
#                   [LAUNCHER <command...>])
#
# One QtTest executable registered with CTest, run in the environment above
# (a test may ask for another platform through its ENVIRONMENT). A test that
# needs a bus of its own starts one through its LAUNCHER, a command that runs
# the test program given as its last arguments.
function(korvanta_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LABELS;LIBRARIES;ENVIRONMENT;LAUNCHER" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE
        korvanta_backend Qt6::Test korvanta_warnings
        $<TARGET_NAME_IF_EXISTS:korvanta_test_support>
        ${ARG_LIBRARIES})
    korvanta_add_test_entry(${name} LABELS ${ARG_LABELS} TIMEOUT ${ARG_TIMEOUT}
        COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:${name}>
        ENVIRONMENT ${ARG_ENVIRONMENT})
endfunction()
