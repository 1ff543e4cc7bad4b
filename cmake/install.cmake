# What `make install` and the Debian package put on a machine: the program (its page and icons are
# embedded in it), the desktop entry, the AppStream metainfo and the icons in the hicolor theme.
# `cmake --install` honours DESTDIR and the prefix; the package is made by CPack (`cpack -G DEB`).
include(GNUInstallDirs)

# The date of this version's release, as the metainfo's release entry gives it.
set(VOSTAL_RELEASE_DATE "2026-12-13")
set(VOSTAL_PACKAGE_MAINTAINER "vostal developers <noreply@vostal.example>"
  CACHE STRING "The Maintainer field of the Debian package")

install(TARGETS vostal RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

set(desktop_dir "${PROJECT_SOURCE_DIR}/app/desktop")
configure_file("${desktop_dir}/${VOSTAL_APP_ID}.desktop" "${CMAKE_BINARY_DIR}/desktop/${VOSTAL_APP_ID}.desktop" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/desktop/${VOSTAL_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
configure_file("${desktop_dir}/${VOSTAL_APP_ID}.metainfo.xml" "${CMAKE_BINARY_DIR}/desktop/${VOSTAL_APP_ID}.metainfo.xml"
  @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/desktop/${VOSTAL_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

set(icon_dir "${PROJECT_SOURCE_DIR}/app/icons")
foreach(size 16 24 32 48 64 128 256)
  install(FILES "${icon_dir}/vostal-${size}.png" RENAME "${VOSTAL_APP_ID}.png"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()
install(FILES "${icon_dir}/vostal.svg" RENAME "${VOSTAL_APP_ID}.svg"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")

# The Debian package: its dependencies are the libraries the program links, as dpkg-shlibdeps finds them.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "vostal")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "vostal for the desktop: keeps the vostal folder on this computer in sync.")
set(CPACK_PACKAGE_CONTACT "${VOSTAL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opening web pages and folders goes through xdg-open, which no library link shows.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
# Files on demand mounts the folder through fusermount3; without it they are simply not offered.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fuse3")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VOSTAL_WEB_ADDRESS}")
include(CPack)
