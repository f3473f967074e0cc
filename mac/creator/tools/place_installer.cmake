# Places the cross-built installer in the Creator's bundle as "SendaloInstaller.exe", or
# removes a stale copy when this build made none (a Windows build then says the template
# is missing).
#   cmake -DSOURCE=<built installer> -DTARGET=<bundle resource> -P place_installer.cmake
if(EXISTS "${SOURCE}")
  file(COPY_FILE "${SOURCE}" "${TARGET}" ONLY_IF_DIFFERENT)
else()
  file(REMOVE "${TARGET}")
endif()
