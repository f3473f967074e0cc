// The Uploader's small dialogs: what the upload job asks (replacement, proxy login, message
// box, archive and comments names, the comments of the files), the about box and the file
// and folder choosers of the tray menu. Each runs modally on the calling (UI) thread and
// translates itself into the interface language when it opens.
#pragma once

#include <windows.h>

#include "item_list.h"
#include "win/common/language_tables.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace uploader {

// The maker's addresses behind the about box's links.
inline constexpr wchar_t kMakerWebSite[] = L"http://www.quillmoth.com/";
inline constexpr wchar_t kSupportMail[] = L"support@quillmoth.com";

struct DialogContext {                 // what every dialog needs
    HINSTANCE instance = nullptr;       // where the templates are
    const sendalo::win::LanguageTables* texts = nullptr;
    std::wstring applicationName;
    HICON icon = nullptr;               // the session window class's icon (may be null)
    // Opens a clicked link (an http address or "mailto:..."); the shell when empty.
    std::function<void(const std::wstring&)> openLink;
};

// Replacement prompt, dialog 314 (with Resume) or 179: returns SessionQuestions::Replace (1..7).
int replacementPrompt(HWND owner, const DialogContext&, const std::wstring& fileName,
                      bool offerResume);
// Proxy login, dialog 306: false when cancelled.
bool proxyLoginDialog(HWND owner, const DialogContext&, std::wstring& login,
                      std::wstring& password, bool& remember);
// Custom message box, dialog 248: `type` takes MB_ICON* and MB_OK/MB_OKCANCEL; returns
// IDOK/IDCANCEL. Without a check-box text the box has no check box.
struct MessageBoxResult {
    int button;
    bool checked;
};
MessageBoxResult customMessageBox(HWND owner, const DialogContext&, const std::wstring& text,
                                  const std::wstring& caption, UINT type,
                                  const std::wstring& checkBoxText, bool checked);
void aboutBox(HWND owner, const DialogContext&);                               // dialog 125
// The name dialogs keep asking until the name passes the rule (their messages say why);
// the answer has the extension and no control characters. Nothing when cancelled.
std::optional<std::wstring> archiveNameDialog(HWND owner, const DialogContext&,
                                              const std::wstring& proposed);
std::optional<std::wstring> commentsNameDialog(HWND owner, const DialogContext&,
                                               const std::wstring& proposed,
                                               const std::wstring& extension);
// "Copy instruction": fills rfpath and sizeStr, then the user's comment of every file;
// false when cancelled.
bool commentsDialog(HWND owner, const DialogContext&, ItemList& items);
std::vector<std::wstring> chooseFiles(HWND owner, const DialogContext&);  // empty: nothing chosen
std::optional<std::wstring> chooseFolder(HWND owner, const DialogContext&);

// The paths of a multiple-selection open-file buffer: one full path, or the folder
// followed by names, each ended by a zero, the whole ended by a second zero.
std::vector<std::wstring> pathsOfOpenFileBuffer(const wchar_t* buffer, std::size_t size);

} // namespace uploader
