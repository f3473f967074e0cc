// Passwords encrypted by this (Crypto++) build decrypt with the Windows (CNG) build of
// settings-crypt under Wine, and the reverse.
#include "password_crypto.h"
#include "settings_secrets.h"
#include "settings_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <vector>

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace {

struct WineRun {
    // The exit code; stays -1 when the process could not be started and is -1 again when a signal
    // ended it.
    int status = -1;
    std::vector<std::string> lines;
    std::string errors;
};

std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// settings-crypt.exe MODE TEXTS... through the Windows tests' Wine runner. Output goes to
// files, not pipes: Wine's background processes would hold a pipe open.
WineRun windowsSettingsCrypt(const std::string& mode, const std::vector<std::string>& texts)
{
    TempFolder folder;
    const auto out = folder.path() / "out";
    const auto err = folder.path() / "err";
    std::vector<std::string> args = {"/bin/sh", SENDALO_WINE_RUN, SENDALO_SETTINGS_CRYPT_EXE, mode};
    args.insert(args.end(), texts.begin(), texts.end());
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not grow or change until the spawn is
    // done.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env = {"WINEPREFIX=" SENDALO_WINEPREFIX, "WINEDEBUG=-all",
                                    "WINEDLLOVERRIDES=mscoree,mshtml=",
                                    // Wine turns the arguments into UTF-16 from the locale's set.
                                    "LC_ALL=C.UTF-8"};
    // The inherited environment follows, without the four names set above, so that each of them
    // appears once and with this test's value.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "WINEPREFIX" && name != "WINEDEBUG" && name != "WINEDLLOVERRIDES" &&
            name != "LC_ALL")
            env.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    WineRun run;
    const int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number and there is no child to wait for; the caller sees
    // status -1.
    if (spawned != 0)
        return run;
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so EINTR means try again.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream lines(fileText(out));
    // An empty line is kept as "", which is how a refused text shows up. getline strips the line
    // feed only, so a carriage return would stay in the line and fail the comparisons.
    for (std::string line; std::getline(lines, line);)
        run.lines.push_back(line);
    run.errors = fileText(err);
    return run;
}

// No entry may hold a line feed, as the program's output is matched to this list line by line. The
// blanks, quotes and shell characters must also survive the trip through /bin/sh.
const std::vector<std::string> kPasswords = {
    "a",
    "abc",
    "password123",
    "exactly 16 bytes",
    "p@ss w0rd &<>\"'|;$",
    "Gr\xC3\xBC\xC3\x9F"
    "e, \xE6\x97\xA5\xE6\x9C\xAC",
    std::string(100, 'z'),
};

TEST(SettingsCryptInterop, LinuxTextsDecryptOnWindows)
{
    std::vector<std::string> encrypted;
    for (const auto& p : kPasswords)
        encrypted.push_back(Encrypt(p, prefEncrKey));
    const WineRun run = windowsSettingsCrypt("decrypt", encrypted);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.lines, kPasswords);
}

TEST(SettingsCryptInterop, WindowsTextsDecryptOnLinux)
{
    const WineRun run = windowsSettingsCrypt("encrypt", kPasswords);
    ASSERT_EQ(run.status, 0) << run.errors;
    // Checked before the loop, which indexes run.lines by the position in kPasswords.
    ASSERT_EQ(run.lines.size(), kPasswords.size());
    for (std::size_t i = 0; i < kPasswords.size(); ++i) {
        SCOPED_TRACE(kPasswords[i]);
        EXPECT_EQ(Decrypt(run.lines[i], prefEncrKey), kPasswords[i]);
        EXPECT_EQ(run.lines[i], Encrypt(kPasswords[i], prefEncrKey)); // same key, same IV
    }
}

TEST(SettingsCryptInterop, WindowsRefusesATamperedText)
{
    std::string text = Encrypt("secret", prefEncrKey);
    // "secret" and its 20-byte tag pad to 32 bytes, 64 digits. Digit 44 lies in the third of four
    // blocks, where the plain text is all tag. The replacement differs from the old digit and is
    // valid hex, so the text keeps its form.
    text[text.size() - 20] = text[text.size() - 20] == 'A' ? 'B' : 'A';
    const WineRun run = windowsSettingsCrypt("decrypt", {Encrypt("secret", prefEncrKey), text});
    EXPECT_EQ(run.status, 1) << run.errors;
    // The good text still decrypts; the bad one gives an empty line and turns the exit code to 1.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"secret", ""}));
}

} // namespace
