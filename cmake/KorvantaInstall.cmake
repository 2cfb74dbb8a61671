# The installed layout (`cmake --install`, into CMAKE_INSTALL_PREFIX):
#   lib/korvanta/                   korvanta, korvanta-client and singbox.so
#   bin/korvanta                    a link to the launcher, on PATH
#   share/applications/             the desktop entry, for the application menu
#   share/icons/hicolor/scalable/apps/korvanta.svg
# TUN mode gives the network capabilities to the launcher only where root
# alone can change the three files and every folder above them (see
# src/platform/capableInstall.h), which an install as root provides: the
# folders are made readable by all and writable by their owner only,
# whatever the umask.

set(KORVANTA_INSTALL_APPDIR "lib/korvanta" CACHE STRING
    "Folder of the launcher, the client and singbox.so, relative to the install prefix")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(korvanta_program_permissions
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS korvanta korvanta_client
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
add_dependencies(korvanta_installed_files korvanta korvanta_client)
if(TARGET singbox_library)
    add_dependencies(korvanta_installed_files singbox_library)
endif()
