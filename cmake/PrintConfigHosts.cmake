# Prints the configuration hosts that cmake/BuildSettings.cmake builds in, so
# that scripts/run.sh can tell a configured provider from the placeholders:
#
#   cmake -P cmake/PrintConfigHosts.cmake
file(READ "${CMAKE_CURRENT_LIST_DIR}/BuildSettings.cmake" korvanta_settings)
string(REGEX MATCH "set\\(KORVANTA_CONFIG_HOSTS[ \t\r\n]+\"([^\"]*)\"" korvanta_match "${korvanta_settings}")
if(NOT korvanta_match)
    message(FATAL_ERROR "KORVANTA_CONFIG_HOSTS not found in BuildSettings.cmake")
endif()
message("${CMAKE_MATCH_1}")
