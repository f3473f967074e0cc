// A small zip writer over zlib, used on every platform. It offers, under the same names and
// with the same meaning, the part of minizip's zip.h that our archivers call, so archiving
// code reads like minizip code: include zip_api.h, not this file.
//
// What it writes: entries stored (method 0, also for deflate at level 0) or deflated at levels
// -1 and 1..9, with CRC-32 and the sizes patched into the local header once the entry is closed
// (no data descriptors); Zip64 extra fields for entries whose sizes or offset pass 4 GiB and a
// Zip64 end record for archives past 4 GiB or 65535 entries; for a name that is not plain ASCII
// but is well-formed UTF-8, the UTF-8 flag (bit 11) and an Info-ZIP Unicode Path field (names
// in a legacy code page stay unflagged); the MS-DOS folder attribute for a name ending in "/".
//
// As with minizip, an entry that may reach 4 GiB (either size) must be opened with zip64 = 1;
// an entry opened without it that grows that far fails at zipCloseFileInZip (the archive is
// then unusable and zipClose reports it) instead of being written with truncated sizes.
//
// Never link this and minizip into one program: both define these C functions.
#pragma once

#include <zlib.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef voidp zipFile;

#define ZIP_OK (0)
#define ZIP_EOF (0)
#define ZIP_ERRNO (Z_ERRNO)
#define ZIP_PARAMERROR (-102)
#define ZIP_BADZIPFILE (-103)
#define ZIP_INTERNALERROR (-104)

#ifndef DEF_MEM_LEVEL
#define DEF_MEM_LEVEL 8
#endif

// zipOpen's `append`: CREATE makes a new archive (replacing any file at the path); ADDINZIP
// adds entries to an existing zip archive. CREATEAFTER is not offered (zipOpen answers NULL).
#define APPEND_STATUS_CREATE (0)
#define APPEND_STATUS_CREATEAFTER (1)
#define APPEND_STATUS_ADDINZIP (2)

typedef unsigned long long ZPOS64_T;

typedef struct tm_zip_s {
    uInt tm_sec;  // 0..59
    uInt tm_min;  // 0..59
    uInt tm_hour; // 0..23
    uInt tm_mday; // 1..31
    uInt tm_mon;  // 0..11
    uInt tm_year; // 1980..2107 (years since 1900 from 80 on are accepted too)
} tm_zip;

typedef struct {
    tm_zip tmz_date; // used when dosDate is 0
    uLong dosDate;   // MS-DOS date in the high 16 bits, time in the low 16 bits
    uLong internal_fa;
    uLong external_fa;
} zip_fileinfo;

typedef const char* zipcharpc;

// The path is handed to fopen as it is (on Windows: in the ANSI code page). NULL on failure.
zipFile zipOpen(const char* pathname, int append);
zipFile zipOpen64(const void* pathname, int append);
#ifdef _WIN32
// The same with a wide path: names outside the ANSI code page (temporary folders of users
// with such names) open too. Not part of minizip.
zipFile zipOpenW(const wchar_t* pathname, int append);
#endif

// Opens the next entry; a previous one still open is closed first. `method` is 0 (stored) or
// Z_DEFLATED; `level` Z_DEFAULT_COMPRESSION or 0..9. `filename` NULL stands for "-".
int zipOpenNewFileInZip(zipFile file, const char* filename, const zip_fileinfo* zipfi,
                        const void* extrafield_local, uInt size_extrafield_local,
                        const void* extrafield_global, uInt size_extrafield_global,
                        const char* comment, int method, int level);
int zipOpenNewFileInZip64(zipFile file, const char* filename, const zip_fileinfo* zipfi,
                          const void* extrafield_local, uInt size_extrafield_local,
                          const void* extrafield_global, uInt size_extrafield_global,
                          const char* comment, int method, int level, int zip64);
// `raw` must be 0: entries are always compressed here.
int zipOpenNewFileInZip2(zipFile file, const char* filename, const zip_fileinfo* zipfi,
                         const void* extrafield_local, uInt size_extrafield_local,
                         const void* extrafield_global, uInt size_extrafield_global,
                         const char* comment, int method, int level, int raw);
int zipOpenNewFileInZip2_64(zipFile file, const char* filename, const zip_fileinfo* zipfi,
                            const void* extrafield_local, uInt size_extrafield_local,
                            const void* extrafield_global, uInt size_extrafield_global,
                            const char* comment, int method, int level, int raw, int zip64);
// `windowBits` must be -MAX_WBITS (raw deflate, as zip requires); no encryption: `password`
// must be NULL.
int zipOpenNewFileInZip3(zipFile file, const char* filename, const zip_fileinfo* zipfi,
                         const void* extrafield_local, uInt size_extrafield_local,
                         const void* extrafield_global, uInt size_extrafield_global,
                         const char* comment, int method, int level, int raw, int windowBits,
                         int memLevel, int strategy, const char* password, uLong crcForCrypting);
int zipOpenNewFileInZip3_64(zipFile file, const char* filename, const zip_fileinfo* zipfi,
                            const void* extrafield_local, uInt size_extrafield_local,
                            const void* extrafield_global, uInt size_extrafield_global,
                            const char* comment, int method, int level, int raw, int windowBits,
                            int memLevel, int strategy, const char* password, uLong crcForCrypting,
                            int zip64);
// `versionMadeBy`: its high byte names the host system (0 MS-DOS, 3 Unix); `flagBase`: general
// purpose bits to set, e.g. 0x800 when the name is UTF-8.
int zipOpenNewFileInZip4(zipFile file, const char* filename, const zip_fileinfo* zipfi,
                         const void* extrafield_local, uInt size_extrafield_local,
                         const void* extrafield_global, uInt size_extrafield_global,
                         const char* comment, int method, int level, int raw, int windowBits,
                         int memLevel, int strategy, const char* password, uLong crcForCrypting,
                         uLong versionMadeBy, uLong flagBase);
int zipOpenNewFileInZip4_64(zipFile file, const char* filename, const zip_fileinfo* zipfi,
                            const void* extrafield_local, uInt size_extrafield_local,
                            const void* extrafield_global, uInt size_extrafield_global,
                            const char* comment, int method, int level, int raw, int windowBits,
                            int memLevel, int strategy, const char* password, uLong crcForCrypting,
                            uLong versionMadeBy, uLong flagBase, int zip64);

int zipWriteInFileInZip(zipFile file, const void* buf, unsigned len);
int zipCloseFileInZip(zipFile file);

// Closes an entry still open, writes the central directory and closes the file. The handle is
// gone afterwards, also when the result is an error. `global_comment` NULL keeps the comment
// of an archive opened with ADDINZIP.
int zipClose(zipFile file, const char* global_comment);

#ifdef __cplusplus
}
#endif
