# The program folder and the packages made from it.
#
# `cmake --install build --prefix DIR` lays out the program folder in DIR (component
# "program"): the executable and everything it loads from beside itself. QML and pictures
# are compiled into the executable; Qt, FFmpeg and the other libraries come from the system
# on Linux (declared as Debian dependencies) and are copied in by windeployqt on Windows.
# The same folder, zipped, is the self-update package (cmake/velk_update_package.cmake).
#
# The Debian package adds component "desktop" (menu entry, icons, the marker that tells the
# program its folder belongs to the package manager). It is never installed on its own: it
# names absolute system paths.

set(VELK_PACKAGE_NAME "velk-downloader" CACHE STRING "Debian package name and folder name under /opt")

if(WIN32)
  # With every DLL it links that is not Windows' own (protobuf, libzip, QtKeychain, ...);
  # windeployqt below adds Qt's plugins and QML modules.
  install(TARGETS velk_downloader
    RUNTIME_DEPENDENCIES
      PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
      POST_EXCLUDE_REGEXES ".*[Ss]ystem32/.*\\.dll$"
      DIRECTORIES "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}"
    RUNTIME DESTINATION . COMPONENT program)
else()
  install(TARGETS velk_downloader RUNTIME DESTINATION . COMPONENT program)
endif()
# What cmake/velk_update_package.cmake needs to know about this build.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/packaging/package_info.cmake CONTENT [[
set(VELK_VERSION "@PROJECT_VERSION@")
set(VELK_PACKAGE_NAME "@VELK_PACKAGE_NAME@")
]] @ONLY)

# TDLib: the build puts libtdjson beside the executable (loaded with QLibrary at run time).
# Taken when it is there, so the install step works before and without it.
install(CODE "set(velk_exe_dir \"$<TARGET_FILE_DIR:velk_downloader>\")" COMPONENT program)
install(CODE [[
  file(GLOB velk_tdjson LIST_DIRECTORIES false "${velk_exe_dir}/libtdjson*.so*" "${velk_exe_dir}/tdjson*.dll")
  if(velk_tdjson)
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}" TYPE SHARED_LIBRARY FILES ${velk_tdjson})
  endif()
]] COMPONENT program)

if(WIN32)
  # Windows: the folder carries its own Qt (plugins, the QML modules the screens import,
  # the WebEngine process, the compiler's runtime). Reviewed, not built here.
  find_program(VELK_WINDEPLOYQT windeployqt HINTS "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}" REQUIRED)
  install(CODE "
    execute_process(
      COMMAND \"${VELK_WINDEPLOYQT}\" --release --no-translations --compiler-runtime
              --qmldir \"${PROJECT_SOURCE_DIR}/src/ui/qml\"
              --dir \"\${CMAKE_INSTALL_PREFIX}\"
              \"\${CMAKE_INSTALL_PREFIX}/velk_downloader.exe\"
      COMMAND_ERROR_IS_FATAL ANY)
  " COMPONENT program)
endif()

if(UNIX AND NOT APPLE)
  set(VELK_PACKAGE_DIR "/opt/${VELK_PACKAGE_NAME}")
  configure_file(${PROJECT_SOURCE_DIR}/packaging/velk-downloader.desktop.in
                 ${CMAKE_BINARY_DIR}/packaging/${VELK_PACKAGE_NAME}.desktop @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${VELK_PACKAGE_NAME}.desktop
          DESTINATION /usr/share/applications COMPONENT desktop EXCLUDE_FROM_ALL)
  foreach(size 16 24 32 48 64 128 256 512)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/${size}x${size}/velk-downloader.png
            DESTINATION /usr/share/icons/hicolor/${size}x${size}/apps
            RENAME ${VELK_PACKAGE_NAME}.png COMPONENT desktop EXCLUDE_FROM_ALL)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/velk-downloader.svg
          DESTINATION /usr/share/icons/hicolor/scalable/apps
          RENAME ${VELK_PACKAGE_NAME}.svg COMPONENT desktop EXCLUDE_FROM_ALL)
  # Its presence makes the program keep its own files in the user's data folder and leave
  # updates to the package manager (src/base/app/programfolders.cpp).
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/installed-by-package-manager
          DESTINATION . COMPONENT desktop EXCLUDE_FROM_ALL)

  include(${CMAKE_CURRENT_LIST_DIR}/velk_package.cmake)
endif()
