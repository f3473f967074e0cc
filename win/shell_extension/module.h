// The library's own module handle and the counts that decide whether COM may unload it:
// live objects and LockServer locks.
#pragma once

#include <windows.h>

namespace shell_extension {

HINSTANCE moduleInstance();
void objectCreated();
void objectDestroyed();

} // namespace shell_extension
