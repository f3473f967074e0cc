# Places the cross-built installer in the Creator's bundle as "SendaloInstaller.exe", or
# removes a stale copy when this build made none (a Windows build then says the template
# is missing).
#   cmake -DSOURCE=<built installer> -DTARGET=<bundle resource> -P place_installer.cmake
if(EXISTS "${SOURCE}")
  # On a fresh build this can run before anything else has made the bundle's folders.
  get_filename_component(_folder "${TARGET}" DIRECTORY)
  file(MAKE_DIRECTORY "${_folder}")
  file(COPY_FILE "${SOURCE}" "${TARGET}" ONLY_IF_DIFFERENT)
else()
  file(REMOVE "${TARGET}")
endif()
