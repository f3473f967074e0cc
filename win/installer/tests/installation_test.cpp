/*
 * Checks the names an InstallerState derives, the state a startup payload leads to, the messages
 * for a damaged payload and what a failed installation leaves behind. The first two tests only
 * compare values, while the last one really calls runInstallation and looks at the disk before and
 * after. Where a module is needed, the test program passes its own handle in place of an
 * installer's. The tests share no state, but the second changes an environment variable of the
 * process and has to put it back.
 */
#include "installation.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using installer::InstallerState;

// Only the application name and the folder are set; the other names are derived from them. An
// empty name falls back to "Uploader", a name that already contains ".exe" gets no second one, and
// a folder ending in a backslash gets no second backslash.
TEST(InstallerState, NamesDeriveFromTheApplicationName)
{
    struct Case {
        std::wstring applicationName, folder;
        std::wstring fileName, programPath, baseName;
    };
    const Case cases[] = {
        {L"Acme Upload", L"C:\\Program Files\\Quillmoth\\Sendalo\\Acme Upload", L"Acme Upload.exe",
         L"C:\\Program Files\\Quillmoth\\Sendalo\\Acme Upload\\Acme Upload.exe", L"Acme Upload"},
        {L"", L"D:\\Tools\\", L"Uploader.exe", L"D:\\Tools\\Uploader.exe", L"Uploader"},
        {L"Send.exe", L"E:\\x", L"Send.exe", L"E:\\x\\Send.exe", L"Send"},
        // The Uploader cuts its own file name at ".exe": the keys must be the ones it reads.
        {L"Odd.exe tool", L"E:\\x", L"Odd.exe tool", L"E:\\x\\Odd.exe tool", L"Odd"},
    };
    for (const Case& c : cases) {
        InstallerState state;
        state.applicationName = c.applicationName;
        state.folder = c.folder;
        EXPECT_EQ(state.fileName(), c.fileName);
        EXPECT_EQ(state.programPath(), c.programPath);
        EXPECT_EQ(state.baseName(), c.baseName);
        // The display name and the registry keys build on the base name, not on the file name:
        // "Odd.exe tool" keeps its full file name but has its keys under "Odd".
        EXPECT_EQ(state.displayName(), c.baseName + L" v5.1.2.55");
        EXPECT_EQ(state.productKey(), L"SOFTWARE\\Quillmoth\\Sendalo\\" + c.baseName);
        EXPECT_EQ(state.versionKey(),
                  L"SOFTWARE\\Quillmoth\\Sendalo\\" + c.baseName + L"\\Version_5.1.2.55");
        EXPECT_EQ(state.uninstallEntryKey(),
                  L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillmoth Sendalo (" +
                      c.baseName + L" v5.1.2.55)");
    }
}

TEST(InstallerState, StartsBelowTheProgramsFolderWithTheDefaultOptions)
{
    wchar_t saved[MAX_PATH] = {};
    // The result is 0 when the variable does not exist, which decides below whether it is restored
    // or removed.
    const DWORD had = GetEnvironmentVariableW(L"PROGRAMFILES", saved, MAX_PATH);
    SetEnvironmentVariableW(L"PROGRAMFILES", L"D:\\Apps");
    installer::StartupPayload payload;
    payload.settings.programName = u"Acme Upload";
    const InstallerState state = installer::initialInstallerState(payload);
    // Passing nullptr deletes the variable. Restoring it here is early enough for later tests and
    // late enough for the state, which already holds its folder.
    SetEnvironmentVariableW(L"PROGRAMFILES", had ? saved : nullptr);

    EXPECT_EQ(state.applicationName, L"Acme Upload");
    EXPECT_EQ(state.folder, L"D:\\Apps\\Quillmoth\\Sendalo\\Acme Upload");
    EXPECT_EQ(state.programPath(), L"D:\\Apps\\Quillmoth\\Sendalo\\Acme Upload\\Acme Upload.exe");
    EXPECT_TRUE(state.desktopShortcut);
    EXPECT_TRUE(state.programGroup);
    EXPECT_TRUE(state.shellContextMenu);
    EXPECT_FALSE(state.allUsers);
    EXPECT_FALSE(state.agreementAccepted);
}

// A sound payload gives no problem. Each of the other two has a single fault, so the message can
// be tied to it.
TEST(InstallerPayloadProblem, NamesWhatIsDamaged)
{
    const HMODULE self = GetModuleHandleW(nullptr); // its regions are unfilled
    // One 1-by-1 image of one byte behind a directory of one entry.
    installer::Bytes ico = {0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 22, 0, 0, 0, 0x55};
    installer::StartupPayload sound;
    sound.icon = ico;
    EXPECT_FALSE(installer::payloadProblem(self, sound).has_value());

    installer::StartupPayload secret;
    secret.settings.undecryptable = {"User Password", "Proxy Password"};
    const auto secretProblem = installer::payloadProblem(self, secret);
    ASSERT_TRUE(secretProblem.has_value());
    // The names of the undecryptable settings are joined with a comma and a space, in the order of
    // the list.
    EXPECT_NE(secretProblem->find(L"User Password, Proxy Password cannot be decrypted"),
              std::wstring::npos);

    // Byte 18 is the low byte of the image's offset. The file has 23 bytes, 22 of header and
    // directory and one of image, so offset 22 fits, while 23 plus one byte ends at 24.
    ico[18] = 23; // the image would end past the file
    installer::StartupPayload icon;
    icon.icon = ico;
    const auto iconProblem = installer::payloadProblem(self, icon);
    ASSERT_TRUE(iconProblem.has_value());
    // Position 0 means the message has to begin with these words, not merely contain them.
    EXPECT_EQ(iconProblem->find(L"The installer's icon is damaged"), 0u) << *iconProblem;
}

class SilentAnswers : public installer::InstallReporter {
public:
    void progressCaption(int) override {}
    void progress(int) override {}
    bool continueAfterShortcutFailure(int) override { return false; }
    bool keepOldSettings() override { return true; }
};

// A set makes two listings comparable whatever order the directory search returns. No match gives
// an empty set.
std::set<std::wstring> temporaryPayloads()
{
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    std::set<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((std::wstring(folder) + L"ins*.tmp").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do
            names.insert(found.cFileName);
        while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return names;
}

// The list of temporary files is taken before the call, so leftovers of earlier runs do not count.
// The folder name carries the process id, and its attributes can be read only if the installation
// made it and left it there.
TEST(RunInstallation, AFailedPayloadStepLeavesNoFileAndNoFolder)
{
    // This program carries no Uploader (BIN 114): the payload step fails first.
    wchar_t temporary[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temporary);
    InstallerState state;
    state.applicationName = L"Never Installed";
    state.folder = std::wstring(temporary) + L"never-installed-" + std::to_wstring(GetCurrentProcessId());
    const auto before = temporaryPayloads();
    SilentAnswers answers;
    EXPECT_EQ(installer::runInstallation(GetModuleHandleW(nullptr), {}, state, answers),
              installer::InstallResult::failed);
    EXPECT_EQ(temporaryPayloads(), before);
    EXPECT_EQ(GetFileAttributesW(state.folder.c_str()), INVALID_FILE_ATTRIBUTES);
}

} // namespace
