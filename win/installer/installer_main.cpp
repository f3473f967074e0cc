// Sendalo Installer. Without arguments it shows the wizard (a damaged payload is refused
// with a box, exit 2; exit 0 after a finished installation, else 1). Its other entries serve
// the builder's checks and administrators:
//   sendalo-installer.exe /settings   prints the settings record read from its regions
//   sendalo-installer.exe /payload TARGET.exe [/shellmenu]
//                                     installs the Uploader at TARGET.exe with its settings
//                                     and icon (exit 0), or says why not (exit 1)
//   sendalo-installer.exe /S [/D=folder]
//                                     installs with the defaults without a window, into
//                                     folder when given (the rest of the command line)
#include "installation.h"
#include "installer_payload.h"
#include "wizard.h"

#include <windows.h>
#include <shellapi.h>

#include <optional>
#include <string>

namespace {

// Converts in two passes: the first call, with no buffer, returns the number of bytes needed, the
// second fills a string of that size. The length is passed explicitly, so no terminating 0 is
// counted and n is the final size; a single "é" gives n = 2.
std::string utf8(const std::u16string& text)
{
    // WideCharToMultiByte fails on a length of 0, so empty text must return before the call.
    if (text.empty())
        return {};
    // On Windows wchar_t and char16_t are both 16 bits wide, which lets the text be read in place.
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(text.size()), nullptr,
                                      0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// Writes the bytes straight to the handle, past the C runtime, so "\n" stays one byte and the
// output is UTF-8 whatever the console's code page.
void writeOut(const std::string& text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

// Collects one "key=value" line per setting in a single string and hands it to writeOut at the
// end, so the record leaves in one write.
void printSettings(const installer::StartupPayload& payload)
{
    const installer::InstallerSettings& s = payload.settings;
    std::string out;
    auto text = [&out](const char* key, const std::u16string& value) {
        out += std::string(key) + "=" + utf8(value) + "\n";
    };
    auto number = [&out](const char* key, long long value) {
        out += std::string(key) + "=" + std::to_string(value) + "\n";
    };
    // Takes a reference to an array of exactly three, so a field of another length does not
    // compile. The values are joined without separators: 1, 0, 0 prints as "100".
    auto flags = [&out](const char* key, const std::int32_t (&f)[3]) {
        out += std::string(key) + "=" + std::to_string(f[0]) + std::to_string(f[1]) +
               std::to_string(f[2]) + "\n";
    };
    text("Host", s.host);
    text("Port", s.port);
    text("User Name", s.userName);
    text("User Password", s.userPassword);
    number("Server Charset", s.serverCharset);
    text("Destination Path", s.destinationPath);
    flags("Transfer Data Mode", s.dataMode);
    flags("Proxy Mode", s.proxyMode);
    text("Proxy Server Name", s.proxyServerName);
    text("Proxy Server Port", s.proxyServerPort);
    text("Proxy Login", s.proxyLogin);
    text("Proxy Password", s.proxyPassword);
    text("Application Name", s.applicationName);
    text("Admin Password", s.adminPassword);
    number("Hide Server Details", s.hideServerDetails);
    number("Show Drag Window", s.showDragWindow);
    number("Verify Delivery", s.verifyDelivery);
    number("Reloading Files", s.reloadingFiles);
    number("Interface Language", s.interfaceLanguage);
    number("Compression", s.compression);
    number("Compression Level", s.compressionLevel);
    number("Compress All", s.compressAll);
    number("Comment File Type", s.commentFileType);
    number("Send e-mail Notification", s.sendMail);
    text("Message Subject", s.mailSubject);
    text("Mail Server Login", s.mailServerLogin);
    // Adds a line for each key in the list and nothing when the list is empty.
    for (const std::string& key : s.undecryptable)
        out += "undecryptable=" + key + "\n";
    out += "icon bytes=" + std::to_string(payload.icon ? payload.icon->size() : 0) + "\n";
    writeOut(out);
}

// Errors go to standard error, so they never mix with settings that a caller reads from standard
// output. The text is copied unit by unit into a u16string for utf8, which loses nothing because
// both unit types have 16 bits.
void writeError(const std::wstring& text)
{
    const std::string message = "error: " + utf8(std::u16string(text.begin(), text.end())) + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), message.data(), static_cast<DWORD>(message.size()),
              &written, nullptr);
}

// The silent answers: a failed shortcut fails the run, old settings are kept.
class SilentReporter : public installer::InstallReporter {
public:
    void progressCaption(int) override {}
    void progress(int) override {}
    bool continueAfterShortcutFailure(int stringNumber) override
    {
        // Kept because the result shortcutDeclined does not say which shortcut failed;
        // installSilently reads the number after the run to choose its message.
        failedShortcut = stringNumber;
        return false;
    }
    bool keepOldSettings() override { return true; }
    int failedShortcut = 0;
};

// The command line after the program's name (quoted or not).
std::wstring argumentText(const wchar_t* line)
{
    std::wstring text(line);
    std::size_t at = 0;
    // A quoted name ends at its closing quote, blanks included; without a closing quote the whole
    // line counts as the name and no arguments remain.
    if (!text.empty() && text[0] == L'"') {
        const std::size_t close = text.find(L'"', 1);
        at = close == std::wstring::npos ? text.size() : close + 1;
    } else {
        while (at < text.size() && text[at] != L' ' && text[at] != L'\t')
            ++at;
    }
    // The blank before the first argument stays in the result. silentRequest looks for " /D=" with
    // that blank, so trimming here would hide a /D= that comes first.
    return text.substr(at);
}

// "/S" alone, or "/S /D=folder": /D= comes last and takes the rest of the line, blanks and
// all, without quotes. Nothing when the line is not a silent one.
struct SilentRequest {
    // Nothing means no /D= was given and the default folder stands. "/D=" with nothing after it
    // gives an empty string instead, which installSilently refuses.
    std::optional<std::wstring> folder;
};
// Cuts the line at the first /D= and then requires every word before it to be exactly "/S", in
// that case. " /S /D=C:\My Tools" gives the options " /S" and the folder "C:\My Tools"; "/D="
// without "/S", or any other word before it, gives nothing.
std::optional<SilentRequest> silentRequest(const std::wstring& arguments)
{
    SilentRequest request;
    std::wstring options = arguments;
    // A caller that quotes every argument with blanks (Wine does) gives "/D=...".
    std::size_t folderAt = arguments.find(L" /D=");
    const std::size_t quotedAt = arguments.find(L" \"/D=");
    // The earlier of the two forms wins, since everything after the first /D= belongs to the
    // folder, even text that looks like another /D=.
    const bool quoted = quotedAt != std::wstring::npos && (folderAt == std::wstring::npos || quotedAt < folderAt);
    if (quoted)
        folderAt = quotedAt;
    if (folderAt != std::wstring::npos) {
        // Skips the marker itself: blank, quote and "/D=" are 5 characters, without the quote 4.
        std::wstring folder = arguments.substr(folderAt + (quoted ? 5 : 4));
        while (!folder.empty() && (folder.back() == L' ' || folder.back() == L'\t'))
            folder.pop_back();
        // Trailing blanks are already gone, so a closing quote is now the last character. Blanks
        // inside the quotes are kept.
        if (quoted && !folder.empty() && folder.back() == L'"')
            folder.pop_back();
        request.folder = folder;
        options = arguments.substr(0, folderAt);
    }
    bool silent = false;
    std::size_t at = 0;
    while (at < options.size()) {
        while (at < options.size() && (options[at] == L' ' || options[at] == L'\t'))
            ++at;
        std::size_t end = at;
        while (end < options.size() && options[end] != L' ' && options[end] != L'\t')
            ++end;
        // Only blanks were left, so there is no further word to check.
        if (end == at)
            break;
        if (options.compare(at, end - at, L"/S") != 0)
            return std::nullopt;
        silent = true;
        at = end;
    }
    if (!silent)
        return std::nullopt;
    return request;
}

// Exit 0 installed, 1 the installation failed, 2 the installer's own regions are damaged
// (nothing written then).
int installSilently(const installer::StartupPayload& payload, const SilentRequest& request)
{
    const HMODULE self = GetModuleHandleW(nullptr);
    // Must come before the old program is deleted below: with damaged regions, an earlier
    // installation stays untouched.
    if (const auto problem = installer::payloadProblem(self, payload)) {
        writeError(*problem);
        return 2;
    }
    installer::InstallerState state = installer::initialInstallerState(payload);
    if (request.folder)
        state.folder = *request.folder;
    // The check for an empty folder also makes the call of back() below valid.
    if (state.folder.empty() || state.folder.size() > 260) {
        writeError(L"The destination folder must have 1 to 260 characters.");
        return 1;
    }
    if (state.folder.back() != L'\\')
        state.folder += L'\\';
    // An existing program is replaced without asking.
    const std::wstring program = state.programPath();
    // No attributes means there is nothing to delete. An existing file must go first, because
    // runInstallation expects its caller to have dealt with it; if it cannot be deleted, for
    // instance because it is running, the run stops before any installation step.
    if (GetFileAttributesW(program.c_str()) != INVALID_FILE_ATTRIBUTES &&
        !DeleteFileW(program.c_str())) {
        writeError(L"Cannot replace " + program + L" (error " + std::to_wstring(GetLastError()) + L").");
        return 1;
    }
    SilentReporter reporter;
    switch (installer::runInstallation(self, payload, state, reporter)) {
    case installer::InstallResult::finished:
        return 0;
    case installer::InstallResult::folderFailed:
        writeError(L"Cannot create destination folder " + state.folder + L".");
        break;
    case installer::InstallResult::copyFailed:
        writeError(L"Cannot copy files to " + program + L".");
        break;
    case installer::InstallResult::shortcutDeclined:
        writeError(reporter.failedShortcut == 20 ? L"Cannot create the icon on the desktop."
                                                 : L"Cannot create the program group.");
        break;
    case installer::InstallResult::failed:
        writeError(L"The installation failed: the program could not be written or registered.");
        break;
    }
    // Every result but finished leaves the switch with its message written and ends here.
    return 1;
}

} // namespace

// Chooses the entry by the arguments: none opens the wizard, then the silent form is tried, then
// /settings and /payload. Whatever matches none of them gets the usage line and exit 2.
int main()
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // Started without arguments, as a user does: the wizard.
    if (argv && argc <= 1)
        return installer::runInstallerWizard(GetModuleHandleW(nullptr));
    const installer::StartupPayload payload =
        installer::readStartupPayload(GetModuleHandleW(nullptr));
    // Works on the raw command line, not argv, because an unquoted folder with blanks would be
    // split over several arguments there. A line such as "/settings" yields nothing and falls
    // through to the checks below.
    if (const auto silent = silentRequest(argumentText(GetCommandLineW())))
        return installSilently(payload, *silent);
    if (argv && argc == 2 && std::wstring(argv[1]) == L"/settings") {
        printSettings(payload);
        return 0;
    }
    // argc counts the program's name too, so 3 is "/payload TARGET.exe" and 4 adds one word, which
    // must be "/shellmenu". argv[3] is read only when argc is 4.
    if (argv && (argc == 3 || argc == 4) && std::wstring(argv[1]) == L"/payload" &&
        (argc == 3 || std::wstring(argv[3]) == L"/shellmenu")) {
        const auto outcome = installer::installPayload(GetModuleHandleW(nullptr), argv[2],
                                                       payload, argc == 4 ? 1 : 0);
        if (!outcome.ok) {
            const std::string message = "error: " + utf8(std::u16string(
                reinterpret_cast<const char16_t*>(outcome.failure.c_str()))) + "\n";
            DWORD written = 0;
            WriteFile(GetStdHandle(STD_ERROR_HANDLE), message.data(),
                      static_cast<DWORD>(message.size()), &written, nullptr);
            return 1;
        }
        return 0;
    }
    writeOut("usage: sendalo-installer.exe /settings | /payload TARGET.exe [/shellmenu] | "
             "/S [/D=folder]\n");
    return 2;
}
