// Packs files and folders into a StuffIt archive with our engine, for the benchmark and
// for trying the engine by hand:
//   stuffit-pack [-l level] archive.sit item...
// Levels as the engine takes them: 0 stored, 1 fastest, -1 default, -2 maximum.
#include "stuffit_engine.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Prints the engine's status to stderr but returns a fixed 1, so main can report and leave in one
// statement. Usage mistakes exit with 2 instead.
int fail(const char* what, SEStatus status)
{
    std::fprintf(stderr, "stuffit-pack: %s failed (%d)\n", what, static_cast<int>(status));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    int level = SE_LEVEL_DEFAULT;
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "-l") {
        level = std::atoi(argv[2]);
        first = 3;
    }
    // `first` is the index of the archive path, 1 without "-l" and 3 with it. At least two
    // arguments must follow from there: "stuffit-pack a.sit x" has argc 3, which leaves 3 - 1 = 2
    // and passes.
    if (argc - first < 2) {
        std::fprintf(stderr, "usage: stuffit-pack [-l level] archive.sit item...\n");
        return 2;
    }
    SEEngineRef engine = nullptr;
    if (SEStatus s = OpenStuffItEngine(&engine); s != SE_OK)
        return fail("OpenStuffItEngine", s);
    SetFormatCompressionLevel(engine, SE_FORMAT_SIT5, level);

    SEFSObjectRef file = nullptr;
    SEArchiveRef archive = nullptr;
    SEArchiveObjectRef root = nullptr;
    SEFSObjectListRef list = nullptr;
    if (SEStatus s = NewFSObjectFromPath(argv[first], &file); s != SE_OK)
        return fail("NewFSObjectFromPath", s);
    if (SEStatus s = AcquireNewArchiveFromFSObject(engine, file, SE_FORMAT_SIT5, &archive);
        s != SE_OK)
        return fail("AcquireNewArchiveFromFSObject", s);
    DisposeFSObject(file);
    if (SEStatus s = OpenArchive(engine, archive, 255); s != SE_OK)
        return fail("OpenArchive", s);
    AcquireRootArchiveObject(archive, &root);
    NewFSObjectList(engine, &list);
    for (int i = first + 1; i < argc; ++i) {
        SEFSObjectRef item = nullptr;
        if (SEStatus s = NewFSObjectFromPath(argv[i], &item); s != SE_OK)
            return fail("NewFSObjectFromPath", s);
        // The item is given up straight after it is added, so this order relies on the list not
        // needing the caller's reference any more.
        AddFSObjectToFSObjectList(engine, item, list);
        DisposeFSObject(item);
    }
    // The status is kept rather than returned at once, so that a failed add still closes the
    // archive and releases the list, root, archive and engine. Both statuses are looked at only
    // after that, the add's first.
    const SEStatus added = AddItemsToArchive(engine, root, list, nullptr, nullptr);
    DisposeFSObjectList(list);
    ReleaseArchiveObject(root);
    const SEStatus closed = CloseArchive(archive);
    ReleaseArchive(archive);
    CloseStuffItEngine(engine);
    if (added != SE_OK)
        return fail("AddItemsToArchive", added);
    if (closed != SE_OK)
        return fail("CloseArchive", closed);
    return 0;
}
