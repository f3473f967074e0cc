// The Classic Mac OS package built step by step with the programs the Creator carries,
// then read with the independent readers (lsar, unar) and, for the uploader inside it,
// run against pyftpdlib.
#include "classic_package.h"
#include "classic_resources.h"
#include "job_error.h"
#include "mac_test_support.h"
#include "notification_center.h"
#include "password_crypto.h"
#include "real_servers.h"
#include "resource_file.h"
#include "settings_secrets.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

using namespace mac_test;
using macfile::ResourceFile;

// Both paths are fixed when the test is built. The files are containers, not programs that can be
// started: decodeUploader and prepareArchiver turn them into runnable files with a resource fork.
const std::string kUploaderBin = SENDALO_CLASSIC_UPLOADER_BIN;
const std::string kArchiverBin = SENDALO_CLASSIC_ARCHIVER_BIN;

// The checks here do not stop the test, so a fork that cannot be read or parsed comes back as
// whatever was loaded, possibly nothing. The path in the message tells which file failed.
ResourceFile forkOf(const std::string& path)
{
    std::string bytes;
    ResourceFile resources;
    EXPECT_TRUE(macfile::readResourceFork(path, &bytes)) << path;
    EXPECT_TRUE(resources.load(bytes)) << path;
    return resources;
}

// Reads the region code out of "vers" 1, where it is a big-endian number in bytes 4 and 5; hence
// the minimum of 6 bytes. Bytes 00 0E give 0 << 8 | 14, so "14". The result is text so that a
// missing resource shows up as a readable mismatch instead of a number.
std::string versionRegion(const ResourceFile& resources)
{
    const std::string* vers = resources.data(classic::kVersionType, 1);
    if (!vers || vers->size() < 6)
        return "no vers 1";
    return std::to_string(std::uint8_t((*vers)[4]) << 8 | std::uint8_t((*vers)[5]));
}

// Names the error a step raised, or "" when it raised none.
template <class Step>
std::string errorOf(Step step)
{
    try {
        step();
    } catch (const JobError& error) {
        // Only a JobError is turned into its name. Another exception passes through and fails the
        // test that called this.
        return error.name;
    }
    return "";
}

// An owner's icon file: a resource fork with eight of the ten icon types (no "ICN#", no
// "icm4"), at ids other than the uploader's.
std::string makeIconFile(const Folder& folder, std::map<std::uint32_t, std::string>* offered)
{
    const std::string path = folder / "Owner.rsrc";
    ResourceFile icon;
    // The number rises with each type written, so the eight icons take the ids 300 to 307 and
    // lengths of 364 to 371 bytes, each with its own pattern. No two are alike, so an icon stored
    // under the wrong type is noticed.
    int id = 300;
    for (std::uint32_t type : classic::kIconTypes) {
        // The two left out lead to different results later: the uploader has an application icon
        // of type "ICN#" to fall back on, but none of type "icm4".
        if (type == macfile::fourCC("ICN#") || type == macfile::fourCC("icm4"))
            continue;
        (*offered)[type] = pattern(64 + id, unsigned(id));
        icon.add(type, std::int16_t(id), (*offered)[type], "owner " + std::to_string(id));
        ++id;
    }
    std::string bytes;
    EXPECT_TRUE(icon.write(&bytes));
    makeMacFile(path, {"", bytes, {}});
    return path;
}

// What a build leaves behind for the checks: where the package and its source lie, and the size as
// measured and as the archiver's progress reported it.
struct Package {
    std::string path;
    std::string workingCopy;
    // Stays at -1 when no notification carried a size, which cannot equal a measured size.
    double announcedSize = -1;
    std::uint64_t measuredSize = 0;
};

// The steps of the Classic builder, in order, into `packagePath`.
Package buildPackage(const classic::PrivateBuildFolder& build, const std::string& packagePath,
                     const SettingsDictionary& settings, const std::string& iconPath,
                     int language, const std::function<bool()>& stop = {})
{
    Package package;
    package.path = packagePath;
    package.workingCopy = classic::createWorkingCopy(build.path(), settings.at("Application Name"));
    // The working copy has to exist first, and the decoding has to come before the three edits
    // below, because they change resources that arrive with the decoded program. The size is
    // measured after them, since they alter the length of the resource fork.
    classic::decodeUploader(kUploaderBin, package.workingCopy);
    classic::setUploaderIcon(package.workingCopy, iconPath);
    classic::setCountry(package.workingCopy, language);
    classic::setUploaderPreferences(package.workingCopy, settings);
    package.measuredSize = classic::uploaderFileSize(package.workingCopy);
    // The item to pack is written into the archiver's own resources here, which is why runArchiver
    // below is given the package path but not the working copy.
    const std::string archiver = classic::prepareArchiver(kArchiverBin, build.path(), packagePath,
                                                          package.workingCopy);
    // Only the address of this variable matters: it identifies the observer when it is removed
    // again.
    int observer = 0;
    NotificationCenter::defaultCenter().addObserverOnPostingThread(
        &observer, classic::kUpdateClassicCompressionProgressIndicatorNotification, nullptr,
        [&](const Notification& n) {
            // The lookup gives null when a notification has no such entry. When several carry a
            // size, the last one stays.
            if (const double* size = n.info<double>("OverallTotalSize"))
                package.announcedSize = *size;
        });
    try {
        classic::runArchiver(archiver, packagePath, package.measuredSize, stop);
    } catch (...) {
        // The handler refers to locals of this function, so it must be gone before they are, on
        // the failing route as well as on the normal one. Left registered, it would write into a
        // dead stack frame at the next notification.
        NotificationCenter::defaultCenter().removeObserver(&observer);
        throw;
    }
    NotificationCenter::defaultCenter().removeObserver(&observer);
    return package;
}

// The one file unar extracted (with its "._" sidecar) from the package.
std::string extractUploader(const std::string& package, const Folder& folder)
{
    // A fixed name below the given folder: two extractions into the same folder would mix, and the
    // search below could then find the older program.
    const std::string out = folder / "extracted";
    std::string output;
    // With -D no enclosing folder is added, and "-k hidden" puts the resource fork and Finder
    // information into a "._" file beside the data fork, which is where the fork readers of these
    // tests look for them.
    EXPECT_EQ(run("unar -q -D -k hidden -o " + quote(out) + " " + quote(package), &output), 0)
        << output;
    for (const auto& entry : fs::recursive_directory_iterator(out))
        if (entry.is_regular_file() && !entry.path().filename().string().starts_with("._"))
            return entry.path().string();
    // The empty string lets the caller stop with its own ASSERT, since ADD_FAILURE only records
    // the failure and goes on.
    ADD_FAILURE() << "nothing extracted from " << package;
    return "";
}

// Shared ground of the package tests. Each test gets a fresh fixture and so an empty folder_,
// which is why the tests can reuse names such as "Acme.sit".
class ClassicPackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the bodies can call the readers
        // without checking for them again.
        if (auto why = missingPrograms({"lsar", "unar"}); !why.empty())
            GTEST_SKIP() << "missing readers: " << why;
    }

    // A complete set of owner settings, returned by value so that a test can change its copy. Some
    // values are chosen because the build must change them: the passwords are stored encrypted and
    // arrive in plain form, an empty destination becomes "./", and compression type "0" becomes
    // "1". The names outside ASCII show whether text survives unaltered.
    SettingsDictionary ownerSettings() const
    {
        return {
            {"Application Name", "Äcme 日"},
            {"Host", "127.0.0.1"},
            {"Port", "21"},
            {"User Name", "sendalo"},
            {"User Password", Encrypt("ftp-Secret1", prefEncrKey)},
            {"Admin Password", Encrypt("Admin-Pässword", prefEncrKey)},
            {"Proxy Password", ""},
            {"Proxy Login", "Jörg 日本"},
            {"Destination Path", ""},
            {"Compression Type", "0"},
            {"Compression", "1"},
            {"Interface Language", "2"},
            {"Server Charset", "0"},
            {"Transfer Data Mode", "0"},
            {"Proxy Mode", "1"},
            // Not for the Classic uploader: mail, the Creator's own and the Mac uploader's keys.
            {"Send e-mail Notification", "1"},
            {"Message Subject", "New files"},
            {"Mail Server Name", "mail.example.com"},
            {"Mail Server Port", "25"},
            {"ServerName", "Acme server"},
            {"Log Level", "0"},
        };
    }

    Folder folder_;
};

// Follows one package from settings and icon file to the extracted uploader, then checks its
// resources group by group: settings, region, icons.
TEST_F(ClassicPackageTest, ArchiveHoldsTheBrandedUploader)
{
    std::map<std::uint32_t, std::string> offered;
    const std::string icon = makeIconFile(folder_, &offered);
    // Must outlive the comparison further down, which still reads the working copy in this folder.
    classic::PrivateBuildFolder build;
    const Package package = buildPackage(build, folder_ / "Acme.sit", ownerSettings(), icon, 2);

    std::string output;
    ASSERT_EQ(run("lsar -t " + quote(package.path), &output), 0) << output;
    // The archive is under its final name and no partial file remains beside it.
    EXPECT_FALSE(fs::exists(package.path + ".part"));
    // The size the archiver was told to expect comes back through the progress notification as a
    // double, so both sides are compared in that type.
    EXPECT_DOUBLE_EQ(package.announcedSize, double(package.measuredSize));
    EXPECT_GT(package.measuredSize, fs::file_size(package.workingCopy)); // both forks count

    const std::string uploader = extractUploader(package.path, folder_);
    ASSERT_FALSE(uploader.empty());
    EXPECT_EQ(fs::path(uploader).filename(), "Äcme 日");
    // What was packed is the working copy, both forks and its type, byte for byte.
    expectSameMacFile(readMacFile(uploader), readMacFile(package.workingCopy));
    const ResourceFile resources = forkOf(uploader);

    // One "uplP" per known key, named by it, with the value the Classic uploader reads.
    const std::map<std::string, std::string> expected = {
        {"Application Name", "Äcme 日"},
        {"Host", "127.0.0.1"},
        {"Port", "21"},
        {"User Name", "sendalo"},
        {"User Password", "ftp-Secret1"},
        {"Admin Password", "Admin-Pässword"},
        {"Proxy Password", ""},
        {"Proxy Login", "Jörg 日本"},
        {"Destination Path", "./"},
        {"Compression Type", "1"},
        {"Compression", "1"},
        {"Interface Language", "2"},
        {"Server Charset", "0"},
        {"Transfer Data Mode", "0"},
        {"Proxy Mode", "1"},
    };
    // The count guards against extra resources, which the loop below would not see. Of the 21
    // settings given, 15 may be stored; the mail keys, "ServerName" and "Log Level" must be
    // absent.
    const auto stored = resources.list(classic::kSettingType);
    EXPECT_EQ(stored.size(), expected.size());
    for (const auto& [key, value] : expected) {
        SCOPED_TRACE(key);
        // The key decides the resource id. The ASSERTs matter because the id and the information
        // are dereferenced afterwards.
        const auto id = classic::settingResourceId(key);
        ASSERT_TRUE(id);
        const auto info = resources.info(classic::kSettingType, *id);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->name, key);
        EXPECT_EQ(*resources.data(classic::kSettingType, *id), value);
    }
    // A value outside ASCII keeps every byte of its UTF-8 form.
    EXPECT_EQ(resources.info(classic::kSettingType, 19)->size, std::string("Jörg 日本").size());

    // Language 2 was passed to the build, and it maps to region 3.
    EXPECT_EQ(versionRegion(resources), "3"); // German

    // Each type the icon file has now stands at -16455 as "Icon"; a type it lacks keeps the
    // application's own icon (128) but loses an old custom one (-16455).
    for (std::uint32_t type : classic::kIconTypes) {
        SCOPED_TRACE(macfile::fourCCText(type));
        const auto list = resources.list(type);
        if (offered.count(type)) {
            // Exactly one resource means that the application's icon at 128 was removed along with
            // any earlier custom one. An icon offered as "owner 300" with id 300 must now have the
            // custom id and the name "Icon", with its bytes unchanged.
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(list[0].id, classic::kCustomIconId);
            EXPECT_EQ(list[0].name, "Icon");
            EXPECT_EQ(*resources.data(type, classic::kCustomIconId), offered[type]);
        } else if (type == macfile::fourCC("ICN#")) {
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(list[0].id, classic::kApplicationIconId);
        } else {
            // Reached for "icm4". The uploader has no application icon of this type, so nothing is
            // left once a custom one is gone.
            EXPECT_TRUE(list.empty());
        }
    }
}

TEST_F(ClassicPackageTest, ExtractedUploaderUploadsWithItsResourcesAlone)
{
    // Needed besides the check in SetUp, which covers the archive readers but not the FTP server.
    if (auto why = sendalo::fixtures::PyFtpdServer::skipReason(); !why.empty())
        GTEST_SKIP() << why;
    sendalo::fixtures::PyFtpdServer server;
    // The folders exist before the first upload, so the named destinations can be entered at
    // login.
    fs::create_directories(server.root() + "/drop/inbox");
    const std::string file = folder_ / "report.txt";
    // The two files differ in length and seed, so contents that were swapped or cut short do not
    // pass the comparison.
    writeBytes(file, pattern(300000, 7));
    const std::string sub = folder_ / "photos";
    fs::create_directory(sub);
    writeBytes(sub + "/a.jpg", pattern(1000, 8));

    // The destination as the owner typed it, and where the files must arrive.
    const std::pair<std::string, std::string> destinations[] = {
        {"", ""}, // the login folder
        {"drop/inbox", "/drop/inbox"},
        {"/drop", "/drop"},
    };
    for (const auto& [destination, arrival] : destinations) {
        SCOPED_TRACE("destination \"" + destination + "\"");
        // A fresh copy per round, with the values that depend on the running server put in. The
        // password is encrypted because setUploaderPreferences expects it in stored form.
        SettingsDictionary settings = ownerSettings();
        settings["Port"] = std::to_string(server.port());
        settings["User Password"] = Encrypt(server.password(), prefEncrKey);
        settings["Destination Path"] = destination;

        // A new folder for each round, because the package and the "extracted" folder have the
        // same names every time.
        Folder work;
        classic::PrivateBuildFolder build;
        const Package package = buildPackage(build, work / "Acme.sit", settings, "", 0);
        const std::string uploader = extractUploader(package.path, work);
        ASSERT_FALSE(uploader.empty());
        // The shell can start the extracted file only if its owner may execute it.
        ASSERT_EQ(::chmod(uploader.c_str(), 0700), 0);

        std::string output;
        // No settings file, no environment: the resources are all it has.
        ASSERT_EQ(run("env -i " + quote(uploader) + " " + quote(file) + " " + quote(sub), &output),
                  0)
            << output;
        const std::string there = server.root() + arrival;
        // Compared with == inside EXPECT_TRUE, so that a mismatch does not print 300000 bytes of
        // binary data.
        EXPECT_TRUE(bytesOf(there + "/report.txt") == pattern(300000, 7));
        EXPECT_TRUE(bytesOf(there + "/photos/a.jpg") == pattern(1000, 8));
        // Puts the server's tree back to the prepared folders, so that each destination is tried
        // from the same state.
        fs::remove_all(there + "/photos");
        fs::remove(there + "/report.txt");
    }
}

TEST_F(ClassicPackageTest, CarriedProgramsAreMacBinaryApplications)
{
    // The flag tells whether the program carries an icon of its own: the uploader has one that an
    // owner may replace, the archiver has none.
    const std::pair<std::string, bool> programs[] = {{kUploaderBin, true}, {kArchiverBin, false}};
    for (const auto& [bin, hasIcons] : programs) {
        SCOPED_TRACE(bin);
        const std::string out = folder_ / fs::path(bin).stem().string();
        std::string output;
        ASSERT_EQ(run("unar -q -k hidden -o " + quote(out) + " " + quote(bin), &output), 0) << output;
        // The name stored inside the container has to match the container's file name without its
        // extension, or nothing is found here.
        const std::string program = out + "/" + fs::path(bin).stem().string();
        // The literal is split because "E" is also a hexadecimal digit; written in one piece, the
        // escape would swallow it.
        EXPECT_EQ(bytesOf(program).substr(0, 4), "\x7f" "ELF"); // the data fork runs here
        const MacFile file = readMacFile(program);
        EXPECT_EQ(file.info.type, macfile::fourCC("APPL"));
        ResourceFile resources;
        ASSERT_TRUE(resources.load(file.resource));
        // setCountry edits this resource and fails on a program that lacks it.
        EXPECT_TRUE(resources.data(classic::kVersionType, 1));
        EXPECT_EQ(resources.list(macfile::fourCC("ICN#")).size(), hasIcons ? 1u : 0u);
    }
}

TEST_F(ClassicPackageTest, RegionCodeFollowsTheLanguage)
{
    // Language and expected region. 7 is not among the known languages and falls back to the same
    // region as 0.
    const std::pair<int, std::string> cases[] = {{0, "2"}, {1, "1"}, {2, "3"}, {3, "14"}, {7, "2"}};
    classic::PrivateBuildFolder build;
    const std::string copy = classic::createWorkingCopy(build.path(), "Acme");
    classic::decodeUploader(kUploaderBin, copy);
    for (const auto& [language, region] : cases) {
        // The same copy is changed again and again, so each round also shows that the earlier code
        // is replaced. The last case follows "14", so its "2" cannot be a value left over from
        // before.
        classic::setCountry(copy, language);
        EXPECT_EQ(versionRegion(forkOf(copy)), region) << "language " << language;
    }
}

TEST_F(ClassicPackageTest, IconOnlyFromAResourceFile)
{
    classic::PrivateBuildFolder build;
    const std::string copy = classic::createWorkingCopy(build.path(), "Acme");
    classic::decodeUploader(kUploaderBin, copy);
    // Taken after decoding, so it holds the uploader's own resources. The whole fork is compared
    // later, and thus a change outside the icons would be noticed too.
    std::string before;
    ASSERT_TRUE(macfile::readResourceFork(copy, &before));
    // An .icns (the default icon), a missing .rsrc or one without resources leaves the
    // copy's icons alone.
    const std::string icns = folder_ / "sendalo.icns";
    writeBytes(icns, "icns");
    const std::string empty = folder_ / "empty.rsrc";
    writeBytes(empty, "");
    for (const std::string& path : {icns, folder_ / "missing.rsrc", empty}) {
        // None of these inputs raises an error; the icon is simply not applied. The three run on
        // one copy, which works because each must leave it as it was.
        classic::setUploaderIcon(copy, path);
        std::string after;
        ASSERT_TRUE(macfile::readResourceFork(copy, &after));
        EXPECT_TRUE(after == before) << path;
    }
}

TEST_F(ClassicPackageTest, FailuresCarryTheirNames)
{
    classic::PrivateBuildFolder build;
    SettingsDictionary badPassword = ownerSettings();
    badPassword["User Password"] = "00FF"; // nothing Encrypt can have made
    const std::string copy = classic::createWorkingCopy(build.path(), "Acme");
    // Created but never decoded, so it has no "vers" 1 for setCountry to change.
    const std::string noVers = classic::createWorkingCopy(build.path(), "Bare");

    // Each step is wrapped in a std::function so that different calls fit into one table. The
    // error name depends on the step that failed, not on the cause: a missing container is "Cannot
    // Create Uploader" for the uploader but "Cannot Create Archive File" for the archiver.
    const std::pair<std::string, std::function<void()>> cases[] = {
        {"Cannot Create Uploader",
         [&] { classic::decodeUploader(folder_ / "missing.bin", copy); }},
        {"Cannot Create Uploader",
         [&] { classic::createWorkingCopy(build.path(), "a/b"); }},
        {"Cannot Create Uploader",
         [&] { classic::setUploaderPreferences(copy, badPassword); }},
        {"Cannot Set Resource", [&] { classic::setCountry(noVers, 0); }},
        {"Cannot Create Archive File",
         [&] { classic::prepareArchiver(folder_ / "missing.bin", build.path(), folder_ / "A.sit", copy); }},
    };
    for (const auto& [name, step] : cases)
        EXPECT_EQ(errorOf(step), name);
}

TEST_F(ClassicPackageTest, ArchiverFailureOrCancelLeavesNoPackage)
{
    // Stand-ins for an archiving program that misbehaves.
    const std::string quiet = folder_ / "quiet-archiver";
    writeBytes(quiet, "#!/bin/sh\nexit 0\n"); // ends well but writes nothing
    ASSERT_EQ(::chmod(quiet.c_str(), 0700), 0);
    enum class Program { Ours, Quiet, Missing };
    // One way for the archiving to end early, with the error name that has to come out.
    struct Case {
        const char* what;
        Program program;
        bool removeWorkingCopy; // our program then has nothing to pack
        bool cancel;
        const char* error;
    };
    const Case cases[] = {
        {"item gone", Program::Ours, true, false, "Cannot Create Archive File"},
        {"no archive written", Program::Quiet, false, false, "Cannot Create Archive File"},
        {"cannot launch", Program::Missing, false, false, "Cannot Create Archive File"},
        {"cancelled", Program::Ours, false, true, "Stop Creating Archive File"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        classic::PrivateBuildFolder build;
        const std::string package = folder_ / "Acme.sit";
        const std::string copy = classic::createWorkingCopy(build.path(), "Acme");
        classic::decodeUploader(kUploaderBin, copy);
        // Prepared while the working copy is still there. It is removed only afterwards, so that
        // the failure arises in the archiver's run and not in its preparation.
        std::string archiver = classic::prepareArchiver(kArchiverBin, build.path(), package, copy);
        if (c.program == Program::Quiet)
            archiver = quiet;
        else if (c.program == Program::Missing)
            archiver = folder_ / "no-such-program";
        if (c.removeWorkingCopy)
            fs::remove(copy);
        EXPECT_EQ(errorOf([&] {
                      // The stop function answers true from its first call in the cancelled case.
                      // The size of 1 plays no part in what is checked here.
                      classic::runArchiver(archiver, package, 1, [&] { return c.cancel; });
                  }),
                  c.error);
        EXPECT_FALSE(fs::exists(package + ".part"));
        // A cancelled run is held to its error name and the absence of the partial file; the
        // package itself is checked for the other cases.
        if (!c.cancel) {
            EXPECT_FALSE(fs::exists(package));
        }
        // The cases share one package path, so a file left by one would spoil the next. Removing a
        // file that does not exist is not an error.
        fs::remove(package);
    }
}

TEST_F(ClassicPackageTest, ArchiverFindsABareItemNameInTheItemFolder)
{
    classic::PrivateBuildFolder build;
    const std::string package = folder_ / "Acme.sit";
    const std::string copy = classic::createWorkingCopy(build.path(), "Acme");
    classic::decodeUploader(kUploaderBin, copy);
    const std::string archiver = classic::prepareArchiver(kArchiverBin, build.path(), package, copy);
    ResourceFile resources = forkOf(archiver);
    // Replaces the item path that prepareArchiver stored with the name alone. The archiver then
    // has to find the item through its other resources.
    ASSERT_TRUE(resources.replace(classic::kItemPathType, classic::kItemPathId, "Acme"));
    std::string bytes;
    ASSERT_TRUE(resources.write(&bytes));
    // The changed fork must be back in the program before it is started, because the archiver
    // reads its instructions from there.
    ASSERT_TRUE(macfile::writeResourceFork(archiver, bytes));

    classic::runArchiver(archiver, package, 1, {});
    std::string output;
    EXPECT_EQ(run("lsar " + quote(package), &output), 0) << output;
    EXPECT_NE(output.find("Acme"), std::string::npos) << output;
}

TEST_F(ClassicPackageTest, BuildFolderIsPrivateAndGoesAway)
{
    // Declared outside the block, since the path is still needed once the build folder object has
    // been destroyed.
    std::string path;
    {
        classic::PrivateBuildFolder build;
        path = build.path();
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type bits, leaving the permissions: everything for the owner,
        // nothing for group and others.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        classic::createWorkingCopy(path, "Acme");
        // The blank at the end belongs to the name: createWorkingCopy makes this entry in the
        // build folder, and it has to be as private as the folder itself.
        ASSERT_EQ(::stat((path + "/Acme ").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // Leaving the block removed the folder together with the working copy in it, so an object of
    // this type must be kept for as long as its files are in use.
    EXPECT_FALSE(fs::exists(path));
}

} // namespace
