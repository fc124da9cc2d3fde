# Installation as a desktop application and the Debian package.
#   cmake --install build --prefix P   puts the program, its desktop entry,
#                                      metainfo and icons under P
#   (cd build && cpack -G DEB)         makes quenlo_<version>_<arch>.deb
include(GNUInstallDirs)

set(_assets ${CMAKE_SOURCE_DIR}/assets)

if(TARGET quenlo)
    install(TARGETS quenlo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The desktop entry and metainfo are named after the app id, so they are
# written from templates; the id, version and description come from CMake.
configure_file(${_assets}/quenlo.desktop.in
    ${CMAKE_BINARY_DIR}/${QUENLO_APP_ID}.desktop @ONLY)
configure_file(${_assets}/quenlo.metainfo.xml.in
    ${CMAKE_BINARY_DIR}/${QUENLO_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/${QUENLO_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/${QUENLO_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The session bus starts the program for a desktop action when it is not running. The
# service file names the binary by its absolute path, known only at install time (the
# prefix of `cmake --install --prefix P` or of the package).
install(CODE "
    set(QUENLO_APP_ID \"${QUENLO_APP_ID}\")
    set(QUENLO_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quenlo\")
    configure_file(\"${_assets}/quenlo.service.in\"
        \"${CMAKE_BINARY_DIR}/${QUENLO_APP_ID}.service\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/dbus-1/services\"
        TYPE FILE FILES \"${CMAKE_BINARY_DIR}/${QUENLO_APP_ID}.service\")
")

# The committed renders carry the default id in their names; RENAME follows
# QUENLO_APP_ID if it is changed.
install(FILES ${_assets}/icons/org.quenlo.Quenlo.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME ${QUENLO_APP_ID}.svg)
foreach(size 16 32 48 64 128 256)
    install(FILES ${_assets}/icons/${size}x${size}/org.quenlo.Quenlo.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
        RENAME ${QUENLO_APP_ID}.png)
endforeach()

install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# --- Debian package -----------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenlo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quenlo developers")
set(CPACK_PACKAGE_CONTACT "The Quenlo developers <maintainers@quenlo.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME quenlo)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
# DEB-DEFAULT names the file the Debian way: quenlo_1.1.0.0_amd64.deb.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
# The summary above becomes the synopsis line; this is the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quenlo records the whole screen of an X11 or Wayland desktop into an animated GIF.
F2 starts recording, F3 stops it and offers to save the GIF, F4 pauses
and continues. On Wayland it records through the desktop's ScreenCast
portal and PipeWire, and asks the desktop for the global shortcuts.")
# dpkg-shlibdeps reads the libraries the binary really links and turns them
# into Depends, so the list cannot drift from the code.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own dialog texts (the file dialog, its questions, the buttons) in the user's
# language; the program runs without them, in English dialogs, so it is a recommendation.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-translations-l10n)
# quenlo_deb_depends(PKG): one more Depends clause besides what dpkg-shlibdeps finds.
function(quenlo_deb_depends pkg)
    if(CPACK_DEBIAN_PACKAGE_DEPENDS)
        set(pkg "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${pkg}")
    endif()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${pkg}" PARENT_SCOPE)
endfunction()
# The desktop actions' Exec lines run gapplication.
quenlo_deb_depends(libglib2.0-bin)
# The Wayland snapshot's stream library: a plain Depends rather than loading it at run
# time, as it is small and already on every Debian 12 desktop.
quenlo_deb_depends(libpipewire-0.3-0)
# On Wayland the window is a native one: Qt's Wayland plug-in, which dpkg-shlibdeps cannot
# see, as Qt loads it at run time.
quenlo_deb_depends(qt6-wayland)

include(CPack)
