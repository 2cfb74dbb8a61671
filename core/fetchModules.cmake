# Fetches the Go modules the core's two builds need into Go's module cache,
# trying again after a pause when a fetch fails: on a new machine the first
# build downloads them, and one DNS lookup that times out on a busy network
# should not fail the whole build. Run with cmake -P and these variables:
#   GO       the Go executable
#   TAGS     the build tags of the core
#   STAMP    the file written once everything is there
set(attempts 4)
foreach(attempt RANGE 1 ${attempts})
    execute_process(
        COMMAND "${GO}" list -mod=readonly -deps -tags "${TAGS}"
                . github.com/sagernet/sing-box/cmd/sing-box
        OUTPUT_QUIET
        ERROR_VARIABLE errors
        RESULT_VARIABLE result)
    if(result EQUAL 0)
        file(TOUCH "${STAMP}")
        return()
    endif()
    if(attempt LESS attempts)
        math(EXPR pause "${attempt} * 10")
        message(STATUS "Fetching the proxy core's Go modules failed; trying again in ${pause} s:\n${errors}")
        execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep ${pause})
    endif()
endforeach()
message(FATAL_ERROR "Could not fetch the proxy core's Go modules:\n${errors}")
