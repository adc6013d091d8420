# `cmake --install <build> --prefix <prefix>` puts one self-contained app folder at
# <prefix>/lib/quillarc-backup/ (both executables and the default Support.ini), a desktop entry that
# starts the window in that folder, and the icon in the hicolor theme.
set(QUILLARC_INSTALL_APP_DIR "lib/quillarc-backup")
set(QUILLARC_ICON_SIZES 16 24 32 48 64 128 256)

# First, so a prefix that cannot be written stops the install with a clear message before anything
# is half in place.
install(CODE "set(QUILLARC_INSTALL_APP_DIR \"${QUILLARC_INSTALL_APP_DIR}\")")
install(SCRIPT "${CMAKE_CURRENT_LIST_DIR}/InstallCheckPrefix.cmake")

install(TARGETS QuillarcBackup ArkelleService RUNTIME DESTINATION "${QUILLARC_INSTALL_APP_DIR}")

# The default list of file types, unless the app folder has one already: an edited Support.ini is
# the user's and is never overwritten.
install(CODE "
  set(_ini \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUILLARC_INSTALL_APP_DIR}/Support.ini\")
  if(EXISTS \"\${_ini}\")
    message(STATUS \"Kept: \${_ini}\")
  else()
    file(INSTALL \"${PROJECT_SOURCE_DIR}/res/Support.ini\" DESTINATION \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUILLARC_INSTALL_APP_DIR}\")
  endif()")

# The desktop entry names the app folder by its absolute path, which is known only at install time.
install(CODE "set(QUILLARC_DESKTOP_TEMPLATE \"${PROJECT_SOURCE_DIR}/res/quillarc-backup.desktop.in\")")
install(SCRIPT "${CMAKE_CURRENT_LIST_DIR}/InstallDesktopEntry.cmake")

install(FILES "${PROJECT_SOURCE_DIR}/res/icons/quillarc-backup.svg" DESTINATION share/icons/hicolor/scalable/apps)
foreach(size IN LISTS QUILLARC_ICON_SIZES)
  install(FILES "${PROJECT_SOURCE_DIR}/res/icons/quillarc-backup-${size}.png"
          DESTINATION "share/icons/hicolor/${size}x${size}/apps" RENAME quillarc-backup.png)
endforeach()
