// The zip interface the archiving code includes: our own writer with minizip's names, on
// every platform. Debian's minizip 1.1 writes no Zip64 end record for more than 65535
// entries, so readers disagree about such an archive (lsar lists 65535 of them); ours
// writes it. Link the CMake target sendalo_zip.
#pragma once

#include "zip_writer.h"
