/* The StuffIt engine: a shared library, laid out as StuffIt.framework, that writes
 * StuffIt 5 archives ("sit5") of Mac files: folders, data and resource forks, type,
 * creator, Finder flags and dates.
 *
 * The applications load it at run time and look every function up by name, so the
 * interface is plain C. Every function answers SE_OK (0) for success and a negative
 * SEStatus otherwise; GetStuffItEngineLibraryVersion alone answers a value.
 *
 * Callbacks may throw C++ exceptions: the engine lets them pass, discards the item that
 * was being written, and stays usable; CloseArchive still finishes a valid archive from
 * the items completed before.
 *
 * Options and callbacks are remembered per calling thread, so that jobs archiving on
 * different threads never receive each other's callbacks or levels.
 */
#ifndef SENDALO_STUFFIT_ENGINE_H
#define SENDALO_STUFFIT_ENGINE_H

#include <stdint.h>

#if defined(_WIN32)
#define SE_EXPORT
#else
#define SE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t SEStatus;

enum {
    SE_OK = 0,
    SE_ERR_UNSUPPORTED = -4,     /* a format, method or option value this engine lacks */
    SE_ERR_TOO_LARGE = -34,      /* a fork of 4 GiB or more, or an archive past 4 GiB */
    SE_ERR_IO = -36,             /* reading a source or writing the archive failed */
    SE_ERR_NOT_OPEN = -38,       /* the archive is not open */
    SE_ERR_NOT_FOUND = -43,      /* a source item does not exist */
    SE_ERR_PARAM = -50,          /* a missing or foreign handle, a missing place */
    SE_ERR_PERMISSION = -54,     /* the archive was opened without write permission */
    SE_ERR_TOO_MANY_ITEMS = -1302 /* more than 65535 items in one folder */
};

/* Four-character codes, big-endian ('sit5' = 0x73697435); 0 is the empty code. */
typedef uint32_t SEFormatCode;
#define SE_FORMAT_SIT5 ((SEFormatCode)0x73697435u)

/* Compression levels of "sit5" (SetFormatCompressionLevel). */
enum {
    SE_LEVEL_MAXIMUM = -2, /* more effort for a smaller archive */
    SE_LEVEL_DEFAULT = -1,
    SE_LEVEL_NONE = 0,     /* entries stored as they are */
    SE_LEVEL_FASTEST = 1
};

/* Compression methods of "sit5" (SetFormatCompressionMethod). */
enum {
    SE_METHOD_DEFAULT = -1, /* the engine's choice: SE_METHOD_LZH */
    SE_METHOD_NONE = 0,
    SE_METHOD_LZH = 13      /* LZ77 with a 64 KiB window and Huffman codes */
};

/* Permission bits of OpenArchive; 255 asks for everything. */
enum { SE_PERMISSION_READ = 1, SE_PERMISSION_WRITE = 2 };

typedef struct SEEngine* SEEngineRef;
typedef struct SEArchive* SEArchiveRef;
typedef struct SEArchiveObject* SEArchiveObjectRef; /* the root or a folder of an archive */
typedef struct SEFSObject* SEFSObjectRef;           /* an item of the file system, by path */
typedef struct SEFSObjectList* SEFSObjectListRef;
typedef struct SEString* SEStringRef;                /* UTF-8 text */
typedef struct SEStatusCallback* SEStatusCallbackRef;
typedef struct SEPeriodicCallback* SEPeriodicCallbackRef;

/* Kinds of status report. */
enum {
    SE_STATUS_OPERATION_START = 1, /* an AddItemsToArchive begins; total = all its bytes */
    SE_STATUS_ITEM_START = 2,      /* a file begins; total = its data and resource forks */
    SE_STATUS_ITEM_PROGRESS = 3    /* bytes done of that file, at least every 64 KiB */
};

typedef struct SEStatusRecord {
    uint32_t recordSize;          /* sizeof(SEStatusRecord), so the record can grow */
    uint32_t reserved;
    uint64_t bytesDone;           /* of the item (kind 3), 0 otherwise */
    uint64_t totalBytes;          /* of the item (kinds 2 and 3) or the operation (kind 1) */
    const char* itemName;         /* UTF-8; the item's name, or the archive's for kind 1 */
    uint64_t operationBytesDone;  /* of all items of the running AddItemsToArchive */
    uint64_t operationTotalBytes;
} SEStatusRecord;

/* The return values of both callbacks are for the caller's own use; the engine ignores
 * them. A callback stops the engine by throwing. */
typedef int (*SEStatusProc)(uint16_t kind, const SEStatusRecord* record, void* userData);
typedef int (*SEPeriodicProc)(void* userData);

/* The library version in the low 16 bits: major version in the high byte. */
SE_EXPORT uint32_t GetStuffItEngineLibraryVersion(void);

SE_EXPORT SEStatus OpenStuffItEngine(SEEngineRef* engine);
SE_EXPORT SEStatus CloseStuffItEngine(SEEngineRef engine);
/* Any of the places may be NULL. */
SE_EXPORT SEStatus GetVersionInfo(SEEngineRef engine, uint32_t* major, uint32_t* minor,
                                  uint32_t* patchLevel, uint32_t* build);

/* Items of the file system. The path need not exist yet (an archive to be written). */
SE_EXPORT SEStatus NewFSObjectFromPath(const char* utf8Path, SEFSObjectRef* object);
SE_EXPORT SEStatus DisposeFSObject(SEFSObjectRef object);
SE_EXPORT SEStatus NewFSObjectList(SEEngineRef engine, SEFSObjectListRef* list);
/* The list keeps its own copy; the object may be disposed afterwards. */
SE_EXPORT SEStatus AddFSObjectToFSObjectList(SEEngineRef engine, SEFSObjectRef object,
                                             SEFSObjectListRef list);
SE_EXPORT SEStatus DisposeFSObjectList(SEFSObjectListRef list);

SE_EXPORT SEStatus NewStringRefFromCFString(const char* utf8Text, SEStringRef* string);
SE_EXPORT SEStatus DisposeStringRef(SEStringRef string);

/* Archives. The file is created by OpenArchive and written through the one handle it
 * opens until CloseArchive, which finishes it; ReleaseArchive closes one still open. */
SE_EXPORT SEStatus AcquireNewArchiveFromFSObject(SEEngineRef engine, SEFSObjectRef file,
                                                 SEFormatCode format, SEArchiveRef* archive);
SE_EXPORT SEStatus OpenArchive(SEEngineRef engine, SEArchiveRef archive, int32_t permission);
SE_EXPORT SEStatus CloseArchive(SEArchiveRef archive);
SE_EXPORT SEStatus ReleaseArchive(SEArchiveRef archive);
SE_EXPORT SEStatus AcquireRootArchiveObject(SEArchiveRef archive, SEArchiveObjectRef* root);
SE_EXPORT SEStatus ReleaseArchiveObject(SEArchiveObjectRef object);
/* A folder named `name` inside `parent`; with renameOnConflict a taken name becomes
 * "name 1", "name 2", ... */
SE_EXPORT SEStatus AcquireNewFolderInArchive(SEEngineRef engine, SEArchiveObjectRef parent,
                                             SEStringRef name, int32_t renameOnConflict,
                                             SEArchiveObjectRef* folder);
/* Adds every item of the list into `into`: a file as one entry, a folder with its whole
 * subtree (names starting with "." skipped, links followed). `outObjectList` is reserved
 * (set to NULL when given); a password is not supported. On an error the items finished
 * so far stay in the archive. */
SE_EXPORT SEStatus AddItemsToArchive(SEEngineRef engine, SEArchiveObjectRef into,
                                     SEFSObjectListRef list, SEFSObjectListRef* outObjectList,
                                     const char* password);

/* Options of a format; only "sit5" is known. */
SE_EXPORT SEStatus SetFormatCompressionMethod(SEEngineRef engine, SEFormatCode format,
                                              int32_t method);
SE_EXPORT SEStatus SetFormatCompressionLevel(SEEngineRef engine, SEFormatCode format,
                                             int32_t level);
SE_EXPORT SEStatus SetFormatExtentLevel(SEEngineRef engine, SEFormatCode format, int32_t level);
SE_EXPORT SEStatus SetFormatUseCompressionFilter(SEEngineRef engine, SEFormatCode format,
                                                 int32_t useFilter);
SE_EXPORT SEStatus SetFormatEncodingLevel(SEEngineRef engine, SEFormatCode format,
                                          int32_t encoding);
SE_EXPORT SEStatus SetFormatRedundancyLevel(SEEngineRef engine, SEFormatCode format,
                                            int32_t redundancy);
SE_EXPORT SEStatus SetFormatBlockModeCompression(SEEngineRef engine, SEFormatCode format,
                                                 int32_t blockMode);

/* Engine options. Deleting the sources after archiving (delete action other than 0) and
 * pre- or post-encoding into another format are not offered. */
SE_EXPORT SEStatus SetDestinationPrompt(SEEngineRef engine, int32_t prompt);
SE_EXPORT SEStatus SetDeleteAction(SEEngineRef engine, int32_t action);
SE_EXPORT SEStatus SetResolveAliases(SEEngineRef engine, int32_t resolve);
SE_EXPORT SEStatus SetConflictResolutionMethod(SEEngineRef engine, int32_t method);
SE_EXPORT SEStatus SetPreEncodingFormat(SEEngineRef engine, SEFormatCode format);
SE_EXPORT SEStatus SetPreEncodingMethod(SEEngineRef engine, int32_t method);
SE_EXPORT SEStatus SetPostEncodingFormat(SEEngineRef engine, SEFormatCode format);
SE_EXPORT SEStatus SetNoRecompression(SEEngineRef engine, int32_t noRecompression);

/* Callbacks. A handle only carries its function; disposing of a handle that is still set
 * leaves the engine calling that function until another is set. */
SE_EXPORT SEStatus NewEngineStatusCallback(SEStatusProc proc, SEStatusCallbackRef* callback);
SE_EXPORT SEStatus NewEnginePeriodicCallback(SEPeriodicProc proc,
                                             SEPeriodicCallbackRef* callback);
SE_EXPORT SEStatus DisposeEngineStatusCallback(SEStatusCallbackRef callback);
SE_EXPORT SEStatus DisposeEnginePeriodicCallback(SEPeriodicCallbackRef callback);
SE_EXPORT SEStatus SetStatusCallback(SEEngineRef engine, SEStatusCallbackRef callback);
SE_EXPORT SEStatus SetStatusCallbackUserData(SEEngineRef engine, void* userData);
SE_EXPORT SEStatus SetPeriodicCallback(SEEngineRef engine, SEPeriodicCallbackRef callback);
SE_EXPORT SEStatus SetPeriodicCallbackUserData(SEEngineRef engine, void* userData);

#ifdef __cplusplus
}
#endif

#endif
