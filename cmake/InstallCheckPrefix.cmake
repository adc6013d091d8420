# Runs at install time: every folder the install writes must be writable, or it stops here.
set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
foreach(_dir "${QUILLARC_INSTALL_APP_DIR}" share/applications share/icons/hicolor)
  set(_folder "${_root}/${_dir}")
  # mkdir and touch say why they failed ("Read-only file system", "Permission denied").
  execute_process(COMMAND mkdir -p "${_folder}"
                  RESULT_VARIABLE _made OUTPUT_QUIET ERROR_VARIABLE _why)
  if(_made EQUAL 0)
    string(RANDOM LENGTH 8 _tag)
    set(_probe "${_folder}/.quillarc-install-${_tag}")
    execute_process(COMMAND touch "${_probe}"
                    RESULT_VARIABLE _made OUTPUT_QUIET ERROR_VARIABLE _why)
    file(REMOVE "${_probe}")
  endif()
  if(NOT _made EQUAL 0)
    string(STRIP "${_why}" _why)
    message(FATAL_ERROR
      "Cannot install Quillarc Backup into ${_root}: ${_folder} cannot be written:\n  ${_why}\n"
      "Choose a prefix you can write to, for example: cmake --install build/default --prefix ~/.local")
  endif()
endforeach()
