/*
 * Runs the built installer and patch programs as child processes and checks what they print,
 * return and write. The main path goes from a settings text and an icon through the patch program
 * into a copy of the installer, which is then started to print what it reads back. The payload
 * step is the exception: it is called inside the test process, with a program mapped as data as
 * its source. The fixture gives each test a folder of its own, and the programs under test are
 * only read from their build location.
 */
#include "installer_payload.h"
#include "installer_regions.h"
#include "win/common/tests/child_process.h"

#include "password_crypto.h"
#include "settings_secrets.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using installer::Bytes;

namespace {

struct ProgramRun {
    DWORD exitCode = 0;
    std::string output; // stdout and stderr
};

// Each argument is put between quotes as it stands. It may contain spaces, but no quote and no
// backslash at its end.
ProgramRun run(const std::wstring& program, const std::vector<std::wstring>& args)
{
    std::wstring commandLine = L"\"" + program + L"\"";
    for (const std::wstring& arg : args)
        commandLine += L" \"" + arg + L"\"";
    const auto child = sendalo::win::testing::runChild(program, commandLine);
    // EXPECT records the failure and goes on, so a child that did not start still yields a result,
    // with exit code 0.
    EXPECT_TRUE(child.started) << child.startError;
    return {child.started ? child.exitCode : 0, child.output};
}

// A file that cannot be opened gives empty bytes, which is why callers check for that before they
// compare or count.
Bytes readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Binary mode keeps 0 bytes and line ends as given. The stream closes at the end of the statement,
// so a child started next finds the whole file.
void writeFile(const fs::path& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary) << data;
}

// The search resumes one byte after each hit, so overlapping occurrences count too.
std::size_t occurrences(const Bytes& file, const std::string& what)
{
    std::size_t count = 0;
    for (auto at = file.begin();
         (at = std::search(at, file.end(), what.begin(), what.end())) != file.end(); ++at)
        ++count;
    return count;
}

// A folder of its own for each test, removed afterwards.
class InstallerProgram : public ::testing::Test {
protected:
    // The process id and the test's name make the folder unique. It is emptied first in case an
    // earlier process with the same id left one.
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() /
                  ("installer-" + std::to_string(GetCurrentProcessId()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

const fs::path installerExe = INSTALLER_EXE;
const fs::path patchExe = PATCH_EXE;

} // namespace

// The region is found by searching the file for its markers, so a further copy, such as a plain
// literal in the code, could be taken for it. Only one-byte characters are counted; a marker
// stored as UTF-16 would not show.
TEST_F(InstallerProgram, MarkersOccurInAsciiOnlyInsideTheRegions)
{
    const Bytes installer = readFile(installerExe);
    const Bytes patch = readFile(patchExe);
    ASSERT_FALSE(installer.empty());
    ASSERT_FALSE(patch.empty());
    for (const std::string& marker :
         {installer::settingsOpeningMarker(), installer::settingsClosingMarker(),
          installer::iconOpeningMarker(), installer::iconClosingMarker()}) {
        SCOPED_TRACE(marker);
        EXPECT_EQ(occurrences(installer, marker), 1u);
        EXPECT_EQ(occurrences(patch, marker), 0u);
    }
}

TEST_F(InstallerProgram, PatchedCopyReadsItsSettingsAndIcon)
{
    // The password is stored encrypted and must come back as plain text. The literal is split
    // before the last "e" because a hex escape takes in every hex digit that follows, and "e" is
    // one.
    const std::string text =
        "<plist><dict><key>Host</key><string>ftp.example.test</string>"
        "<key>User Name</key><string>anna</string>"
        "<key>User Password</key><string>" + Encrypt("s3cret", prefEncrKey) + "</string>"
        "<key>Destination Path</key><string>/in/box</string>"
        "<key>Application Name</key><string>Tom &amp; Jerry</string>"
        "<key>Proxy Mode</key><string>2</string>"
        "<key>Message Subject</key><string>Gr\xC3\xBC\xC3\x9F" "e</string></dict></plist>";
    writeFile(folder_ / "settings.plist", text);
    // One 16 by 16 image of 32 bits.
    std::string ico("\0\0\1\0\1\0\x10\x10\0\0\1\0\x20\0\x08\0\0\0\x16\0\0\0", 22);
    // These 8 bytes match the size in the directory entry, and they start at offset 0x16, which is
    // 22. The file is thus 30 bytes long, the number expected from the copy below.
    ico += "IMAGEBYT";
    writeFile(folder_ / "acme.ico", ico);
    const fs::path copy = folder_ / "acme-installer.exe";

    const ProgramRun patched = run(patchExe.wstring(),
                            {installerExe.wstring(), copy.wstring(), L"--settings",
                             (folder_ / "settings.plist").wstring(), L"--icon",
                             (folder_ / "acme.ico").wstring()});
    ASSERT_EQ(patched.exitCode, 0u) << patched.output;
    // Patching overwrites the regions in place, so nothing behind them moves.
    EXPECT_EQ(readFile(copy).size(), readFile(installerExe).size());

    const ProgramRun readBack = run(copy.wstring(), {L"/settings"});
    ASSERT_EQ(readBack.exitCode, 0u) << readBack.output;
    // The line end is part of each search, so a longer value does not pass. Show Drag Window is
    // not in the text, yet reads 1 here and 0 in the unpatched program: it is a default that
    // applies once there are settings. Proxy Mode 2 becomes three digits, 001.
    for (const char* line : {"Host=ftp.example.test\n", "User Name=anna\n",
                             "User Password=s3cret\n", "Destination Path=/in/box\n",
                             "Application Name=Tom &amp; Jerry\n", "Proxy Mode=001\n",
                             "Show Drag Window=1\n", "Message Subject=Gr\xC3\xBC\xC3\x9F" "e\n",
                             "icon bytes=30\n"})
        EXPECT_NE(readBack.output.find(line), std::string::npos) << line << readBack.output;
    EXPECT_EQ(readBack.output.find("undecryptable"), std::string::npos) << readBack.output;

    // The unpatched program reads nothing.
    const ProgramRun pristine = run(installerExe.wstring(), {L"/settings"});
    ASSERT_EQ(pristine.exitCode, 0u) << pristine.output;
    EXPECT_NE(pristine.output.find("Host=\n"), std::string::npos) << pristine.output;
    EXPECT_NE(pristine.output.find("Show Drag Window=0\n"), std::string::npos) << pristine.output;
    EXPECT_NE(pristine.output.find("icon bytes=0\n"), std::string::npos) << pristine.output;
}

TEST_F(InstallerProgram, RefusalsNameTheFaultAndWriteNothing)
{
    // This file is one byte over the capacity and full.plist is exactly at it, so the two cases
    // pin the limit from both sides.
    writeFile(folder_ / "long.plist", std::string(installer::settingsCapacity + 1, 'x'));
    // The second word, the type, is 2 where an icon file has 1.
    writeFile(folder_ / "damaged.ico", std::string("\0\0\2\0\1\0", 6));
    writeFile(folder_ / "full.plist", std::string(installer::settingsCapacity, 'x'));
    struct Case {
        const wchar_t* option;
        const wchar_t* file;
        DWORD exitCode;
        const char* message;
    } cases[] = {
        {L"--settings", L"long.plist", 1, "holds at most 10051"},
        {L"--icon", L"damaged.ico", 1, "damaged"},
        {L"--icon", L"missing.ico", 1, "cannot read"},
        {L"--colour", L"full.plist", 2, "unknown option"},
        {L"--settings", L"full.plist", 0, ""},
    };
    // Exit code 1 stands for input that cannot be used, 2 for a wrong command line. The last case
    // shows that the patch program checks only the length here, not whether the text is a plist;
    // its empty message matches any output.
    for (const Case& c : cases) {
        SCOPED_TRACE(fs::path(c.file).string());
        const fs::path copy = folder_ / "out.exe";
        // Without this, a copy written by an earlier case could be taken for the result of this
        // one.
        fs::remove(copy);
        const ProgramRun patched = run(patchExe.wstring(), {installerExe.wstring(), copy.wstring(),
                                                     c.option, (folder_ / c.file).wstring()});
        EXPECT_EQ(patched.exitCode, c.exitCode) << patched.output;
        EXPECT_NE(patched.output.find(c.message), std::string::npos) << patched.output;
        EXPECT_EQ(fs::exists(copy), c.exitCode == 0);
        // The .part file must be gone after a success as well as after a refusal.
        EXPECT_FALSE(fs::exists(folder_ / "out.exe.part"));
    }
}

TEST_F(InstallerProgram, PayloadStepReportsItsProgressPointsInOrder)
{
    // The installer read as data, as the wizard's steps hand it over.
    HMODULE module = LoadLibraryExW(fs::path(STANDIN_INSTALLER_EXE).wstring().c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << GetLastError();
    std::vector<int> points;
    // The callback collects the points as they come, so the comparison below covers their order
    // and any repeats as well as their values.
    const auto outcome = installer::installPayload(module, (folder_ / "Acme.exe").wstring(),
                                                   installer::StartupPayload{}, 0,
                                                   [&points](int p) { points.push_back(p); });
    // The module has to stay mapped until installPayload returns, as the resources are read from
    // it.
    FreeLibrary(module);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(points, (std::vector<int>{0, 10, 15, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75,
                                        80, 85, 90, 95, 100}));

    // Without BIN 114 the step fails at once and writes nothing.
    points.clear();
    const auto none = installer::installPayload(GetModuleHandleW(nullptr),
                                                (folder_ / "None.exe").wstring(),
                                                installer::StartupPayload{}, 0,
                                                [&points](int p) { points.push_back(p); });
    EXPECT_FALSE(none.ok);
    EXPECT_NE(none.failure.find(L"BIN 114"), std::wstring::npos);
    // Point 0 is reported before the resource is looked up, so it is the only one to arrive.
    EXPECT_EQ(points, std::vector<int>{0});
    EXPECT_FALSE(fs::exists(folder_ / "None.exe"));
}
