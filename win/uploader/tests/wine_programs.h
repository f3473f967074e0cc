// For Linux-side tests that run the Windows programs under Wine in the shared test prefix
// (WINEPREFIX_DIR and WINE_RUN come from the build).
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace wine_programs {

inline std::string shellQuoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Result {
    int status = -1;
    std::string output; // standard output and error
};

// The output goes through a file, not a pipe: a program with windows makes Wine start its
// desktop process, which would inherit a pipe and keep it open long after the program.
inline Result runShell(const std::string& command)
{
    Result result;
    char name[] = "/tmp/wine-output-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        return result;
    close(fd);
    int status = std::system((command + " > " + shellQuoted(name) + " 2>&1").c_str());
    result.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (FILE* file = std::fopen(name, "rb")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file))
            result.output.append(buffer, n);
        std::fclose(file);
    }
    unlink(name);
    return result;
}

// A Windows program (or one of Wine's own, such as reg) with its arguments; standard input
// from `inputFile`, or nothing.
inline Result runWine(const std::vector<std::string>& args, const std::string& inputFile = {})
{
    std::string command = "env WINEPREFIX=" + shellQuoted(WINEPREFIX_DIR) +
                          " WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe='"
                          " sh " + shellQuoted(WINE_RUN);
    for (const std::string& arg : args)
        command += " " + shellQuoted(arg);
    command += " < " + (inputFile.empty() ? std::string("/dev/null") : shellQuoted(inputFile));
    Result result = runShell(command);
    // On a loaded machine Wine can fail to start a program at all, and then nothing is
    // printed; our programs always say why they fail, so such a run is tried once more.
    if (result.status != 0 && result.output.empty())
        result = runShell(command);
    return result;
}

// The Windows form of a Linux path: Wine's drive Z: is the root.
inline std::string windowsPath(const std::filesystem::path& path)
{
    std::string out = "Z:" + path.string();
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

// UTF-16LE with its terminating zero, as the installer writes a text resource (ASCII here).
inline std::string utf16(const std::string& text, bool withZero = true)
{
    std::string out;
    for (char c : text)
        out += std::string{c, '\0'};
    if (withZero)
        out += std::string(2, '\0');
    return out;
}

inline std::string int32(std::int32_t value)
{
    std::string out(4, '\0');
    std::memcpy(out.data(), &value, 4);
    return out;
}

inline std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes)
        out += std::string{digits[c >> 4], digits[c & 15]};
    return out;
}

// The prefix's own user's folder below drive_c/users (the one that is not "Public");
// empty when the prefix has none.
inline std::filesystem::path prefixUserFolder()
{
    std::filesystem::path folder;
    std::error_code failed;
    for (const auto& user : std::filesystem::directory_iterator(
             std::filesystem::path(WINEPREFIX_DIR) / "drive_c" / "users", failed))
        if (user.path().filename() != "Public")
            folder = user.path();
    return folder;
}

// The uninstall entry a silent installation of the application `name` writes (the test
// installers carry version 5.1.2.55).
inline std::string uninstallEntryKey(const std::string& name)
{
    return "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillmoth Sendalo (" + name +
           " v5.1.2.55)";
}

// The program group's shortcut of the application `name` for `userFolder`.
inline std::filesystem::path groupShortcut(const std::filesystem::path& userFolder,
                                           const std::string& name)
{
    return userFolder / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" /
           "Programs" / "Quillmoth Sendalo" / (name + ".lnk");
}

// Takes back what an installation of `name` put outside its own folder: the product keys
// of both hives, the uninstall entry, the desktop shortcuts of the user and of all users,
// the group's shortcut and the group itself when nothing else is left in it.
inline void removeInstallationTraces(const std::filesystem::path& userFolder, const std::string& name)
{
    for (const char* hive : {"HKCU", "HKLM"})
        runWine({"reg", "delete", std::string(hive) + "\\SOFTWARE\\Quillmoth\\Sendalo\\" + name, "/f"});
    runWine({"reg", "delete", uninstallEntryKey(name), "/f"});
    std::error_code ignored;
    std::filesystem::remove(userFolder / "Desktop" / (name + ".lnk"), ignored);
    std::filesystem::remove(std::filesystem::path(WINEPREFIX_DIR) / "drive_c" / "users" / "Public" /
                                "Desktop" / (name + ".lnk"),
                            ignored);
    const std::filesystem::path group = groupShortcut(userFolder, name);
    std::filesystem::remove(group, ignored);
    std::filesystem::remove(group.parent_path(), ignored); // only when empty: others share it
}

// Repeatable content for test files.
inline std::string randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(generator() & 0xff);
    return out;
}

inline bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

// A Windows program started in the background through Wine.
class Background {
public:
    explicit Background(const std::vector<std::string>& args)
    {
        pid_ = fork();
        if (pid_ == 0) {
            setenv("WINEPREFIX", WINEPREFIX_DIR, 1);
            setenv("WINEDEBUG", "-all", 1);
            setenv("WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=", 1);
            std::vector<char*> argv;
            std::string sh = "sh", run = WINE_RUN;
            argv.push_back(sh.data());
            argv.push_back(run.data());
            std::vector<std::string> copy = args;
            for (std::string& a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            freopen("/dev/null", "r", stdin);
            execvp("sh", argv.data());
            _exit(127);
        }
    }
    ~Background()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The exit status, or -1 when it did not end in time.
    int wait(std::chrono::seconds limit)
    {
        int status = 0;
        bool ended = waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
        if (!ended)
            return -1;
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

} // namespace wine_programs
