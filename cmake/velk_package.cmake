# The Debian package (CPack DEB): the program folder under /opt/<name>, the menu entry and
# icons under /usr/share, nothing else. `scripts/package OUTDIR` runs it.
set(CPACK_PACKAGE_NAME "${VELK_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Velk")
set(CPACK_PACKAGE_CONTACT "Velk maintainers <maintainers@velk.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velk下载器 - video downloader")
set(CPACK_PACKAGE_DESCRIPTION "Paste a link or a share text; the program finds the link, recognises the site, extracts the media and downloads it through a queue. Chinese user interface.")
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")

# The program component goes to /opt/<name>; the desktop component names its absolute
# /usr/share paths, staged through DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX "${VELK_PACKAGE_DIR}")
set(CPACK_PACKAGING_INSTALL_PREFIX "${VELK_PACKAGE_DIR}")
set(CPACK_COMPONENTS_ALL program desktop)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION "video")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velk.invalid/")

# Dependencies: the linked libraries by dpkg-shlibdeps; what is loaded at run time (QML
# modules the screens import, Qt plugins, FFmpeg) is worked out when the package is made
# (cmake/velk_cpack_config.cmake.in), so a new QML import needs no edit here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk, gnome-keyring | kwalletmanager, xdg-utils")
set(VELK_RUNTIME_PACKAGES
  libqt6sql6-sqlite                     # the history store's driver plugin
  qml6-module-qt-labs-folderlistmodel   # the list of our own folder picker (FolderPicker.qml)
  qml6-module-qtquick-window            # imported by the Dialogs implementation
  ffmpeg                                # joins HLS segments and separate streams
)
find_program(VELK_QMLIMPORTSCANNER qmlimportscanner
  HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_LIBEXECS}" "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
set(VELK_QML_IMPORT_DIR "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_QML}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/velk_cpack_config.cmake.in
               ${CMAKE_BINARY_DIR}/packaging/velk_cpack_config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/packaging/velk_cpack_config.cmake)

include(CPack)
