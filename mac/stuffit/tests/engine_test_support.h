// Shared by the engine's tests: one archive written through the C interface, and lsar's
// listing read back into records.
#pragma once

#include "mac_test_support.h"
#include "stuffit_engine.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace engine_test {

using namespace mac_test;

// An open engine with one archive open on `path`; the destructor closes whatever is open.
class ArchiveSession {
public:
    explicit ArchiveSession(const std::string& path, int level = SE_LEVEL_DEFAULT,
                            SEEngineRef sharedEngine = nullptr)
        : engine_(sharedEngine), ownsEngine_(!sharedEngine)
    {
        if (ownsEngine_) {
            EXPECT_EQ(OpenStuffItEngine(&engine_), SE_OK);
        }
        SEFSObjectRef file = nullptr;
        EXPECT_EQ(NewFSObjectFromPath(path.c_str(), &file), SE_OK);
        EXPECT_EQ(AcquireNewArchiveFromFSObject(engine_, file, SE_FORMAT_SIT5, &archive_), SE_OK);
        EXPECT_EQ(OpenArchive(engine_, archive_, 255), SE_OK);
        EXPECT_EQ(AcquireRootArchiveObject(archive_, &root_), SE_OK);
        EXPECT_EQ(SetFormatCompressionLevel(engine_, SE_FORMAT_SIT5, level), SE_OK);
        EXPECT_EQ(DisposeFSObject(file), SE_OK);
    }
    ~ArchiveSession()
    {
        if (root_)
            ReleaseArchiveObject(root_);
        if (archive_)
            ReleaseArchive(archive_);
        if (ownsEngine_ && engine_)
            CloseStuffItEngine(engine_);
    }
    ArchiveSession(const ArchiveSession&) = delete;
    ArchiveSession& operator=(const ArchiveSession&) = delete;

    SEEngineRef engine() const { return engine_; }
    SEArchiveObjectRef root() const { return root_; }

    // AddItemsToArchive with one list of these paths, into `into` (the root by default).
    SEStatus add(const std::vector<std::string>& paths, SEArchiveObjectRef into = nullptr)
    {
        SEFSObjectListRef list = nullptr;
        EXPECT_EQ(NewFSObjectList(engine_, &list), SE_OK);
        for (const std::string& path : paths) {
            SEFSObjectRef object = nullptr;
            EXPECT_EQ(NewFSObjectFromPath(path.c_str(), &object), SE_OK);
            EXPECT_EQ(AddFSObjectToFSObjectList(engine_, object, list), SE_OK);
            EXPECT_EQ(DisposeFSObject(object), SE_OK);
        }
        struct ListGuard {
            SEFSObjectListRef list;
            ~ListGuard() { DisposeFSObjectList(list); }
        } guard{list};
        return AddItemsToArchive(engine_, into ? into : root_, list, nullptr, nullptr);
    }

    SEStatus close()
    {
        SEStatus status = CloseArchive(archive_);
        EXPECT_EQ(ReleaseArchiveObject(root_), SE_OK);
        root_ = nullptr;
        EXPECT_EQ(ReleaseArchive(archive_), SE_OK);
        archive_ = nullptr;
        return status;
    }

private:
    SEEngineRef engine_ = nullptr;
    bool ownsEngine_;
    SEArchiveRef archive_ = nullptr;
    SEArchiveObjectRef root_ = nullptr;
};

// One entry of `lsar -L`: its path line and its "Key: value" lines. A file with a
// resource fork is listed twice, the resource fork first.
struct Listed {
    std::string path;
    std::map<std::string, std::string> fields;

    std::string operator[](const std::string& key) const
    {
        auto it = fields.find(key);
        return it == fields.end() ? "" : it->second;
    }
    bool isResourceFork() const { return (*this)["Is a Mac OS resource fork"] == "Yes"; }
    bool isFolder() const { return (*this)["Is a directory"] == "Yes"; }
};

inline std::string trim(const std::string& s)
{
    const auto first = s.find_first_not_of(' ');
    const auto last = s.find_last_not_of(' ');
    return first == std::string::npos ? "" : s.substr(first, last - first + 1);
}

inline std::vector<Listed> parseListing(const std::string& output)
{
    std::vector<Listed> entries;
    std::istringstream in(output);
    std::string line;
    std::getline(in, line); // "<archive>: StuffIt 5"
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        if (line[0] != ' ') {
            Listed entry;
            entry.path = line.substr(0, line.rfind(':'));
            if (!entry.path.empty() && entry.path.back() == '/')
                entry.path.pop_back();
            entries.push_back(entry);
        } else if (!entries.empty()) {
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                entries.back().fields[trim(line.substr(0, colon))] = trim(line.substr(colon + 1));
        }
    }
    return entries;
}

// `lsar -L` of an archive; fails the test when lsar does.
inline std::vector<Listed> listArchive(const std::string& archive)
{
    std::string output;
    EXPECT_EQ(run("lsar -L " + quote(archive), &output), 0) << output;
    return parseListing(output);
}

// `lsar -t`: every entry's CRC and structure checked.
inline void expectIntact(const std::string& archive)
{
    std::string output;
    EXPECT_EQ(run("lsar -t " + quote(archive), &output), 0) << output;
    EXPECT_NE(output.find(" 0 failed"), std::string::npos) << output;
}

} // namespace engine_test
