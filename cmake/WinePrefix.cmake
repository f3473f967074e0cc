# Makes a new Wine prefix at PREFIX:
#   cmake -DWINE=... -DWINESERVER=... -DPREFIX=... -P WinePrefix.cmake
foreach(var WINE WINESERVER PREFIX)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEDEBUG} "-all")
# No display and no downloads: Wine must not offer to install Mono or Gecko.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")

# A server left from the previous run would still hold the old prefix.
execute_process(COMMAND ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
file(REMOVE_RECURSE "${PREFIX}" "${PREFIX}-display")

# Output into a file, not a pipe: the server and system processes Wine leaves running
# would keep a pipe open, and this step would wait for them.
set(log "${PREFIX}-init.log")
string(TIMESTAMP started "%s")
execute_process(COMMAND ${WINE} wineboot -i RESULT_VARIABLE rc
                INPUT_FILE /dev/null OUTPUT_FILE "${log}" ERROR_FILE "${log}")
string(TIMESTAMP finished "%s")
math(EXPR seconds "${finished} - ${started}")
if(NOT rc EQUAL 0 OR NOT EXISTS "${PREFIX}/drive_c/windows/system32")
  file(READ "${log}" out)
  message(FATAL_ERROR "wineboot -i failed (${rc}) for ${PREFIX}:\n${out}")
endif()
message(STATUS "Wine prefix ${PREFIX} made in ${seconds} s")

# Wine links the user's Desktop, Documents and the like to the home folder: programs that
# write there (the installer's shortcuts) must stay inside the prefix.
file(GLOB shell_folders "${PREFIX}/drive_c/users/*/*")
foreach(folder IN LISTS shell_folders)
  if(IS_SYMLINK "${folder}")
    file(REMOVE "${folder}")
    file(MAKE_DIRECTORY "${folder}")
  endif()
endforeach()

# Windows and dialogs without an X server: the null display driver. The server is ended
# so that the next program starts the desktop with it.
execute_process(COMMAND ${WINE} reg add "HKCU\\Software\\Wine\\Drivers" /v Graphics /d null /f
                RESULT_VARIABLE rc INPUT_FILE /dev/null OUTPUT_FILE "${log}" ERROR_FILE "${log}")
if(NOT rc EQUAL 0)
  file(READ "${log}" out)
  message(FATAL_ERROR "the null display driver could not be set in ${PREFIX}:\n${out}")
endif()
execute_process(COMMAND ${WINESERVER} -k OUTPUT_QUIET ERROR_QUIET)
