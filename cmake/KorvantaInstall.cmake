# The installed layout (`cmake --install`, into CMAKE_INSTALL_PREFIX):
#   lib/korvanta/                   korvanta, korvanta-client, korvanta-core
#                                   and singbox.so
#   bin/korvanta                    a link to the launcher, on PATH
#   share/applications/             the desktop entry, for the application menu
#   share/icons/hicolor/scalable/apps/korvanta.svg
# TUN mode gives the network capabilities to the launcher, which passes
# them to the core process only where root alone can change the four files
# and every folder above them (see src/platform/capableInstall.h), which an
# install as root provides: the folders are made readable by all and
# writable by their owner only, whatever the umask.
#
# A build with the test seams is never installed: its variables choose the
# hosts, keys and certificates the client trusts. The tests that need the
# installed layout install into a throw-away folder with
#   cmake -DCMAKE_INSTALL_PREFIX=<folder> -DKORVANTA_INSTALL_TEST_BUILD=ON -P <build>/cmake_install.cmake
if(KORVANTA_TEST_SEAMS)
    install(CODE "
        if(NOT KORVANTA_INSTALL_TEST_BUILD)
            message(FATAL_ERROR \"This build has the test seams on (KORVANTA_TEST_SEAMS=ON), which \"
                \"let the environment choose the hosts, keys and certificates the client trusts: \"
                \"it is not installed. Install a release build (scripts/install.sh).\")
        endif()
    ")
endif()

set(KORVANTA_INSTALL_APPDIR "lib/korvanta" CACHE STRING
    "Folder of the launcher, the client, the core process and singbox.so, relative to the install prefix")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(korvanta_program_permissions
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(korvanta_installed_programs korvanta korvanta_client korvanta_core)
install(TARGETS ${korvanta_installed_programs}
    RUNTIME DESTINATION "${KORVANTA_INSTALL_APPDIR}" PERMISSIONS ${korvanta_program_permissions})
if(KORVANTA_SINGBOX_LIBRARY)
    install(FILES "${KORVANTA_SINGBOX_LIBRARY}"
        DESTINATION "${KORVANTA_INSTALL_APPDIR}" PERMISSIONS ${korvanta_program_permissions})
endif()
if(IS_ABSOLUTE "${KORVANTA_INSTALL_APPDIR}")
    set(korvanta_link_target "${KORVANTA_INSTALL_APPDIR}/korvanta")
else()
    set(korvanta_link_target "../${KORVANTA_INSTALL_APPDIR}/korvanta")
endif()
install(CODE "
    set(korvanta_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(MAKE_DIRECTORY \"\${korvanta_bin}\")
    message(STATUS \"Installing: \${korvanta_bin}/korvanta\")
    file(CREATE_LINK \"${korvanta_link_target}\" \"\${korvanta_bin}/korvanta\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${korvanta_bin}/korvanta\")
")
install(FILES "${PROJECT_SOURCE_DIR}/packaging/korvanta.desktop" DESTINATION share/applications)
install(FILES "${PROJECT_SOURCE_DIR}/resources/branding/logo.svg"
    DESTINATION share/icons/hicolor/scalable/apps RENAME korvanta.svg)

# What an install copies from the build, for tests that install it.
add_custom_target(korvanta_installed_files)
add_dependencies(korvanta_installed_files ${korvanta_installed_programs})
if(TARGET singbox_library)
    add_dependencies(korvanta_installed_files singbox_library)
endif()
