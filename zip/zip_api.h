// The zip interface the archiving code includes: minizip's where it is packaged (Linux), our
// own writer of the same interface where it is not (Windows). Link the CMake target
// sendalo_zip, which picks the matching library.
#pragma once

#ifdef _WIN32
#include "zip_writer.h"
#else
#include <minizip/zip.h>
#endif
