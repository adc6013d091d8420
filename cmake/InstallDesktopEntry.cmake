# Runs at install time: writes the desktop entry for the app folder under the install prefix.
set(_app "${CMAKE_INSTALL_PREFIX}/${QUILLARC_INSTALL_APP_DIR}")
if(_app MATCHES "[\n\r\t]")
  message(FATAL_ERROR "Cannot write a desktop entry for an app folder whose path holds a control character: ${_app}")
endif()

# A desktop entry's string values escape the backslash; Exec arguments that hold anything but plain
# characters go in double quotes, in which ", `, $ and \ take a backslash; "%" is doubled in Exec.
function(quillarc_exec_argument text out)
  if(text MATCHES "^[A-Za-z0-9/._+,:@=-]+$")
    set(_arg "${text}")
  else()
    string(REPLACE "\\" "\\\\" _arg "${text}")
    string(REPLACE "\"" "\\\"" _arg "${_arg}")
    string(REPLACE "`" "\\`" _arg "${_arg}")
    string(REPLACE "$" "\\$" _arg "${_arg}")
    set(_arg "\"${_arg}\"")
  endif()
  string(REPLACE "%" "%%" _arg "${_arg}")
  string(REPLACE "\\" "\\\\" _arg "${_arg}")
  set(${out} "${_arg}" PARENT_SCOPE)
endfunction()

quillarc_exec_argument("${_app}" QUILLARC_EXEC_DIR)
quillarc_exec_argument("${_app}/QuillarcBackup" QUILLARC_EXEC_PROGRAM)
string(REPLACE "\\" "\\\\" QUILLARC_PATH_VALUE "${_app}")
set(_entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/quillarc-backup.desktop")
configure_file("${QUILLARC_DESKTOP_TEMPLATE}" "${_entry}" @ONLY)
message(STATUS "Installing: ${_entry}")
