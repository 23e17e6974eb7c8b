# Installing the desktop program as a Linux desktop expects it, and the .deb that CPack
# makes of it (scripts/package). Included by src/main once the program exists.
include(GNUInstallDirs)
set(TESS_APP_ID io.tessivo.Tessivo)
set(pkg ${PROJECT_SOURCE_DIR}/packaging/linux)

install(TARGETS tessivo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET tessivo-cli)
  install(TARGETS tessivo-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The application's entry declares no media types, so that the desktop never makes
# Tessivo the program that opens a folder or a file: opening would send it. Sending is
# offered in the file managers' own menus instead, whose entries live outside
# applications/ and so never become anyone's default: Thunar's "Send To" and Dolphin's
# service menus.
install(FILES ${pkg}/${TESS_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${pkg}/${TESS_APP_ID}.Send.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/Thunar/sendto)
install(FILES ${pkg}/${TESS_APP_ID}.servicemenu.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kio/servicemenus RENAME ${TESS_APP_ID}.Send.desktop)
configure_file(${pkg}/${TESS_APP_ID}.metainfo.xml ${CMAKE_BINARY_DIR}/packaging/${TESS_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${TESS_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The artwork's icons under the application identifier, which the desktop entry names.
foreach(s 16 22 24 32 48 64 128 256 512)
  install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/hicolor/${s}x${s}/apps/tessivo.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${s}x${s}/apps RENAME ${TESS_APP_ID}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/hicolor/scalable/apps/tessivo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${TESS_APP_ID}.svg)

# Debian's documentation files, in the package's own doc folder: the copyright (ours and
# the embedded icons' licence) and the compressed changelog of a native package.
file(READ ${pkg}/copyright copyright_text)
file(READ ${PROJECT_SOURCE_DIR}/node_modules/lucide-static/LICENSE lucide_license)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/copyright "${copyright_text}${lucide_license}")
configure_file(${pkg}/changelog ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -n -9 -f -k ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog)
# The man pages of both programs, compressed as Debian ships them.
set(man_pages)
foreach(page tessivo tessivo-cli)
  configure_file(${pkg}/${page}.1 ${CMAKE_BINARY_DIR}/packaging/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${page}.1.gz
    COMMAND gzip -n -9 -f -k ${CMAKE_BINARY_DIR}/packaging/${page}.1
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/${page}.1)
  list(APPEND man_pages ${CMAKE_BINARY_DIR}/packaging/${page}.1.gz)
endforeach()
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
add_custom_target(tessivo_changelog ALL
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz ${man_pages})
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tessivo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessivo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tessivo")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "clipboard and files between your own devices on the LAN")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tessivo_<version>_amd64.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Tessivo maintainers <maintainers@tessivo.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tessivo.invalid")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Tessivo moves clipboard text, clipboard images and files between your\ndevices on the same local network, with no server and no account. It lives\nin the tray; tessivo-cli is the same node without a desktop.")
# The dependencies are the Debian packages of the libraries the programs link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not linked, but loaded: Qt's Wayland platform, for a native window on Wayland desktops.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
