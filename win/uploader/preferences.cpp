#include "preferences.h"

#include <commctrl.h>
#include <commdlg.h>

#include <vector>

#include "log_file.h"
#include "preferences_ids.h"
#include "preferences_rules.h"
#include "uploader_strings.h"

namespace uploader {

namespace {

constexpr UINT selectStoredTabMessage = WM_APP + 1;

struct PageTemplate {
    UINT dialog;
    UINT tabText;
};
constexpr PageTemplate pageTemplates[preferencesPageCount] = {
    {IDD_PREF_GENERAL, IDS_TAB_GENERAL},       {IDD_PREF_SERVER, IDS_TAB_SERVER},
    {IDD_PREF_UPLOAD, IDS_TAB_UPLOAD},         {IDD_PREF_FTP, IDS_TAB_FTP},
    {IDD_PREF_PROXY, IDS_TAB_PROXY},           {IDD_PREF_COMPRESSION, IDS_TAB_COMPRESS},
    {IDD_PREF_COMMENTS, IDS_TAB_INSTRUCTION},  {IDD_PREF_MAIL, IDS_TAB_MAIL},
    {IDD_PREF_LOG, IDS_TAB_LOG},               {IDD_PREF_ADMIN, IDS_TAB_ADMIN},
};

const wchar_t* const characterSets[] = {L"UTF-8", L"Western (ISO)", L"Western (Mac)",
                                        L"Western (Windows)", L"Japanese (Shift-JIS)",
                                        L"Japanese (JIS)"};

PreferencesWindow* owner(HWND dialog) {
    return reinterpret_cast<PreferencesWindow*>(GetWindowLongPtrW(dialog, DWLP_USER));
}

std::wstring controlText(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    if (!control) return {};
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(),
                                                        static_cast<int>(text.size()))));
    return text;
}

// An edit's text into a block field, cut to the number of characters the page reads.
template <std::size_t N>
void readEdit(HWND page, int id, wchar_t (&field)[N], std::size_t readCapacity) {
    std::wstring text = controlText(page, id);
    if (text.size() > readCapacity) text.resize(readCapacity);
    setBlockText(field, text);
}

template <std::size_t N>
void fillEdit(HWND page, int id, const wchar_t (&field)[N]) {
    SetDlgItemTextW(page, id, blockText(field).c_str());
}

bool checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED; }
void check(HWND page, int id, bool on) { CheckDlgButton(page, id, on ? BST_CHECKED : BST_UNCHECKED); }

void readCheck(HWND page, int id, std::int32_t& field) { field = checked(page, id) ? 1 : 0; }

template <typename T>
void readList(HWND page, int id, T& field) {
    const LRESULT selected = SendDlgItemMessageW(page, id, CB_GETCURSEL, 0, 0);
    if (selected != CB_ERR) field = static_cast<T>(selected);
}

void enable(HWND page, int id, bool on) {
    if (HWND control = GetDlgItem(page, id)) EnableWindow(control, on);
}

void limit(HWND page, int id, int characters) {
    SendDlgItemMessageW(page, id, EM_LIMITTEXT, static_cast<WPARAM>(characters), 0);
}

void centre(HWND window, HWND over) {
    RECT area{};
    if (over) {
        GetWindowRect(over, &area);
    } else {
        area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    RECT r{};
    GetWindowRect(window, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    SetWindowPos(window, nullptr, area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The asterisks and the "* Mandatory fields" note: red on the button face.
INT_PTR redText(WPARAM wParam, LPARAM lParam) {
    const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
    if (id < IDC_RED_FIRST || id > IDC_RED_LAST) return FALSE;
    HDC dc = reinterpret_cast<HDC>(wParam);
    SetTextColor(dc, RGB(250, 25, 25));
    SetBkMode(dc, TRANSPARENT);
    return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
}

void focusAndSelect(HWND control) {
    if (!control) return;
    SetFocus(control);
    SendMessageW(control, EM_SETSEL, 0, -1);
}

} // namespace

PreferencesWindow::PreferencesWindow(HINSTANCE instance, const sendalo::win::LanguageTables* texts,
                                     std::wstring applicationName)
    : instance_(instance), texts_(texts), applicationName_(std::move(applicationName)) {}

std::wstring PreferencesWindow::message(UINT id) const { return texts_->formatMessage(id, false); }

std::wstring PreferencesWindow::message(UINT id, const std::wstring& argument) const {
    return texts_->formatMessage(id, false, argument.c_str());
}

bool PreferencesWindow::open(SettingsBlock& live, std::function<void()> apply) {
    if (HWND existing = window()) {
        // Already open: only brought to the front. The working copy is left alone, so
        // edits not yet applied are not overwritten behind the user's back.
        ShowWindow(existing, SW_HIDE);
        ShowWindow(existing, SW_SHOW);
        SetForegroundWindow(existing);
        return false;
    }
    const DLGTEMPLATE* layout = texts_->loadDialog(IDD_PREFERENCES);
    if (!layout) return false;
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    working_ = live;
    live_ = &live;
    apply_ = std::move(apply);
    const INT_PTR result = DialogBoxIndirectParamW(instance_, layout, nullptr, windowProc,
                                                   reinterpret_cast<LPARAM>(this));
    window_ = nullptr;
    tabs_ = page_ = nullptr;
    pageIndex_ = -1;
    live_ = nullptr;
    apply_ = nullptr;
    return result == 1;
}

void PreferencesWindow::initWindow(HWND window) {
    window_ = window;
    texts_->translateWindow(window);
    centre(window, nullptr);
    locked_ = true;
    filling_ = false;
    leftTab_ = 0;
    tabs_ = GetDlgItem(window, IDC_PREF_TABS);
    for (int i = 0; i < preferencesPageCount; ++i) {
        std::wstring text = message(pageTemplates[i].tabText);
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text.data();
        SendMessageW(tabs_, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    }
    EnableWindow(GetDlgItem(window, IDC_PREF_APPLY), FALSE);
    TabCtrl_SetCurSel(tabs_, 0);
    showPage(pageGeneral);
    SetWindowTextW(window, message(IDS_WINDOW_PREF, applicationName_).c_str());
    storedTabRequested_ = false;
}

INT_PTR CALLBACK PreferencesWindow::windowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        reinterpret_cast<PreferencesWindow*>(lParam)->initWindow(window);
        return TRUE;
    }
    PreferencesWindow* self = owner(window);
    if (!self) return FALSE;
    switch (msg) {
    case WM_COMMAND:
        self->command(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
        return TRUE;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->hwndFrom == self->tabs_) {
            if (header->code == TCN_SELCHANGING) {
                self->tabChanging();
                SetWindowLongPtrW(window, DWLP_MSGRESULT, FALSE);
                return TRUE;
            }
            if (header->code == TCN_SELCHANGE) {
                self->tabChanged(TabCtrl_GetCurSel(self->tabs_));
                return TRUE;
            }
        }
        return FALSE;
    }
    case WM_CTLCOLORSTATIC:
        return redText(wParam, lParam);
    case WM_SHOWWINDOW:
        // Once the window is on screen, so a password prompt for the stored tab has the
        // window behind it.
        if (wParam && !self->storedTabRequested_) {
            self->storedTabRequested_ = true;
            PostMessageW(window, selectStoredTabMessage, 0, 0);
        }
        return FALSE;
    case selectStoredTabMessage:
        self->selectStoredTab();
        return TRUE;
    }
    return FALSE;
}

INT_PTR CALLBACK PreferencesWindow::pageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrW(page, DWLP_USER, lParam);
        return FALSE;
    }
    PreferencesWindow* self = owner(page);
    if (!self || !self->window()) return FALSE;
    switch (msg) {
    case WM_COMMAND:
        SendMessageW(self->window(), WM_COMMAND, wParam, lParam);
        return TRUE;
    case WM_CTLCOLORSTATIC:
        return static_cast<INT_PTR>(SendMessageW(self->window(), WM_CTLCOLORSTATIC, wParam, lParam));
    }
    return FALSE;
}

void PreferencesWindow::selectStoredTab() {
    const int stored = working_.preferencesTab;
    if (stored <= 0 || stored >= preferencesPageCount) return;
    // The same path as a click on the tab, so a guarded tab asks for the password at once.
    tabChanging();
    TabCtrl_SetCurSel(tabs_, stored);
    SetFocus(tabs_);
    tabChanged(stored);
}

void PreferencesWindow::tabChanging() {
    leftTab_ = TabCtrl_GetCurSel(tabs_);
    readPage();
}

void PreferencesWindow::tabChanged(int index) {
    if (working_.adminPassword[0] == L'\0') locked_ = false;
    if (!locked_ || !pageNeedsPassword(index)) {
        showPage(index);
        return;
    }
    if (askPassword()) {
        locked_ = false;
        showPage(index);
        return;
    }
    // Refused: back to the tab that was left, without a new change notification.
    TabCtrl_SetCurSel(tabs_, leftTab_);
}

void PreferencesWindow::showPage(int index) {
    if (page_) {
        DestroyWindow(page_);
        page_ = nullptr;
    }
    pageIndex_ = -1;
    const DLGTEMPLATE* layout = texts_->loadDialog(pageTemplates[index].dialog);
    if (!layout) return;
    filling_ = true;
    HWND page = CreateDialogIndirectParamW(instance_, layout, window(), pageProc,
                                           reinterpret_cast<LPARAM>(this));
    if (!page) {
        filling_ = false;
        return;
    }
    page_ = page;
    pageIndex_ = index;
    texts_->translateWindow(page_);
    fillLists();
    fillPage();
    filling_ = false;
    placePage();
}

void PreferencesWindow::placePage() {
    RECT area{};
    GetWindowRect(tabs_, &area);
    MapWindowPoints(nullptr, window(), reinterpret_cast<POINT*>(&area), 2);
    TabCtrl_AdjustRect(tabs_, FALSE, &area);
    SetWindowPos(page_, HWND_TOP, area.left, area.top, area.right - area.left,
                 area.bottom - area.top, SWP_SHOWWINDOW);
}

// Lists and typing limits, once per page creation.
void PreferencesWindow::fillLists() {
    const auto add = [this](int id, const std::wstring& text) {
        SendDlgItemMessageW(page_, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    };
    switch (pageIndex_) {
    case pageGeneral:
        for (UINT id : {IDS_LANG_ENGLISH, IDS_LANG_FRENCH, IDS_LANG_GERMAN, IDS_LANG_JAPANESE})
            add(IDC_GEN_LANGUAGE, message(id));
        break;
    case pageServer:
        for (const wchar_t* name : characterSets) add(IDC_SRV_CHARSET, name);
        limit(page_, IDC_SRV_PORT, 5);
        break;
    case pageProxy:
        limit(page_, IDC_PROXY_PORT, 5);
        break;
    case pageCompression:
        for (UINT id : {IDS_COMPRESS_DEFAULT, IDS_COMPRESS_NO, IDS_COMPRESS_SPEED, IDS_COMPRESS_BEST})
            add(IDC_ZIP_LEVEL, message(id));
        break;
    case pageMail:
        limit(page_, IDC_MAIL_TO, 255);
        limit(page_, IDC_MAIL_FROM, 79);
        limit(page_, IDC_MAIL_SUBJECT, 255);
        limit(page_, IDC_MAIL_MESSAGE, 1023);
        break;
    case pageLog:
        limit(page_, IDC_LOG_PATH, 250);
        limit(page_, IDC_LOG_LIMIT, 6);
        for (UINT id : {IDS_LOG_NORMAL, IDS_LOG_DETAILED, IDS_LOG_DEBUG}) add(IDC_LOG_LEVEL, message(id));
        break;
    case pageAdmin:
        limit(page_, IDC_ADMIN_PASSWORD, 128);
        break;
    }
    // The note is drawn disabled on the pages without mandatory fields.
    if (pageIndex_ == pageGeneral || pageIndex_ == pageComments || pageIndex_ == pageLog ||
        pageIndex_ == pageAdmin)
        enable(page_, IDC_MANDATORY_NOTE, false);
}

void PreferencesWindow::fillPage() {
    HWND p = page_;
    SettingsBlock& w = working_;
    switch (pageIndex_) {
    case pageGeneral:
        check(p, IDC_GEN_RUN, w.startWithWindows);
        check(p, IDC_GEN_CONTEXT, w.shellContextMenu);
        check(p, IDC_GEN_FOREGROUND, w.alwaysOnTop);
        check(p, IDC_GEN_ALLSHOW, w.alwaysShowProgress);
        check(p, IDC_GEN_BASKET, w.showBasket);
        check(p, IDC_GEN_ALERT, w.successMessage);
        SendDlgItemMessageW(p, IDC_GEN_LANGUAGE, CB_SETCURSEL, static_cast<WPARAM>(w.languageIndex), 0);
        break;
    case pageServer: {
        const std::wstring host = blockText(w.host);
        SetDlgItemTextW(p, IDC_SRV_HOST,
                        w.hideServerName ? std::wstring(host.size(), L'*').c_str() : host.c_str());
        fillEdit(p, IDC_SRV_PORT, w.port);
        fillEdit(p, IDC_SRV_LOGIN, w.login);
        fillEdit(p, IDC_SRV_PASSWORD, w.password);
        SendDlgItemMessageW(p, IDC_SRV_CHARSET, CB_SETCURSEL, static_cast<WPARAM>(w.charsetIndex), 0);
        fillEdit(p, IDC_SRV_PATH, w.destinationPath);
        break;
    }
    case pageUpload:
        check(p, IDC_UPL_RESUME, w.resumeUpload);
        check(p, IDC_UPL_VERIFY, w.verifyDelivery);
        break;
    case pageFtp:
        check(p, IDC_FTP_AUTO, w.dataModeAuto);
        check(p, IDC_FTP_ACTIVE, w.dataModeActive);
        check(p, IDC_FTP_PASSIVE, w.dataModePassive);
        break;
    case pageProxy: {
        check(p, IDC_PROXY_AUTO, w.proxyAuto);
        check(p, IDC_PROXY_NONE, w.proxyNone);
        check(p, IDC_PROXY_MANUAL, w.proxyManual);
        fillEdit(p, IDC_PROXY_HOST, w.proxyHost);
        fillEdit(p, IDC_PROXY_PORT, w.proxyPort);
        fillEdit(p, IDC_PROXY_LOGIN, w.proxyLogin);
        fillEdit(p, IDC_PROXY_PASSWORD, w.proxyPassword);
        const int show = w.proxyManual ? SW_SHOW : SW_HIDE;
        for (int id : {IDC_PROXY_GROUP, IDC_PROXY_LABEL_HOST, IDC_PROXY_LABEL_PORT,
                       IDC_PROXY_LABEL_LOGIN, IDC_PROXY_LABEL_PASSWORD, IDC_PROXY_HOST,
                       IDC_PROXY_PORT, IDC_PROXY_LOGIN, IDC_PROXY_PASSWORD, IDC_ASTERISK_1,
                       IDC_ASTERISK_2})
            if (HWND control = GetDlgItem(p, id)) ShowWindow(control, show);
        enable(p, IDC_MANDATORY_NOTE, w.proxyManual != 0);
        break;
    }
    case pageCompression: {
        check(p, IDC_ZIP_SEND, w.sendCompressed);
        SendDlgItemMessageW(p, IDC_ZIP_LEVEL, CB_SETCURSEL, static_cast<WPARAM>(w.compressionLevelIndex), 0);
        check(p, IDC_ZIP_ALL, w.allInOneArchive);
        for (int id : {IDC_ZIP_LEVEL, IDC_ZIP_LEVEL_LABEL, IDC_ZIP_ALL, IDC_ZIP_ALL_LABEL})
            enable(p, id, w.sendCompressed != 0);
        break;
    }
    case pageComments: {
        check(p, IDC_CIP_COLLECT, w.collectComments);
        check(p, IDC_CIP_HTML, w.commentsFileType == 1);
        check(p, IDC_CIP_XML, w.commentsFileType == 2);
        check(p, IDC_CIP_CSV, w.commentsFileType == 3);
        const CommentsBoxes boxes = applyCommentsRules(w);
        check(p, IDC_CIP_ALL, w.oneCommentsFile);
        check(p, IDC_CIP_ARCHIVE, w.commentsInArchive);
        const bool collect = w.collectComments != 0;
        for (int id : {IDC_CIP_CSV, IDC_CIP_XML, IDC_CIP_HTML, IDC_CIP_TYPE_LABEL, IDC_CIP_TYPE_LABEL + 1})
            enable(p, id, collect);
        enable(p, IDC_CIP_ALL, boxes.oneFileEnabled);
        enable(p, IDC_CIP_ALL_LABEL, boxes.oneFileEnabled);
        enable(p, IDC_CIP_ARCHIVE, boxes.inArchiveEnabled);
        enable(p, IDC_CIP_ARCHIVE_LABEL, boxes.inArchiveEnabled);
        break;
    }
    case pageMail: {
        check(p, IDC_MAIL_SEND, w.sendMail);
        fillEdit(p, IDC_MAIL_TO, w.mailTo);
        fillEdit(p, IDC_MAIL_FROM, w.mailFrom);
        fillEdit(p, IDC_MAIL_SUBJECT, w.mailSubject);
        fillEdit(p, IDC_MAIL_MESSAGE, w.mailMessage);
        for (int id : {IDC_MAIL_TO, IDC_MAIL_TO_LABEL, IDC_MAIL_FROM, IDC_MAIL_FROM_LABEL,
                       IDC_MAIL_SUBJECT, IDC_MAIL_SUBJECT_LABEL, IDC_MAIL_MESSAGE,
                       IDC_MAIL_MESSAGE_LABEL, IDC_MAIL_EDIT, IDC_MAIL_SMTP, IDC_ASTERISK_1,
                       IDC_ASTERISK_2, IDC_ASTERISK_3})
            enable(p, id, w.sendMail != 0);
        break;
    }
    case pageLog:
        fillEdit(p, IDC_LOG_PATH, w.logFilePath);
        SendDlgItemMessageW(p, IDC_LOG_LEVEL, CB_SETCURSEL, static_cast<WPARAM>(w.logLevelIndex), 0);
        fillEdit(p, IDC_LOG_LIMIT, w.logLimitKb);
        check(p, IDC_LOG_BACKUP, w.backupOldLogs);
        break;
    case pageAdmin:
        fillEdit(p, IDC_ADMIN_PASSWORD, w.adminPassword);
        break;
    }
}

void PreferencesWindow::readPage() {
    HWND p = page_;
    if (!p) return;
    SettingsBlock& w = working_;
    switch (pageIndex_) {
    case pageGeneral:
        readCheck(p, IDC_GEN_RUN, w.startWithWindows);
        readCheck(p, IDC_GEN_CONTEXT, w.shellContextMenu);
        readCheck(p, IDC_GEN_FOREGROUND, w.alwaysOnTop);
        readCheck(p, IDC_GEN_ALLSHOW, w.alwaysShowProgress);
        readCheck(p, IDC_GEN_BASKET, w.showBasket);
        readCheck(p, IDC_GEN_ALERT, w.successMessage);
        readList(p, IDC_GEN_LANGUAGE, w.languageIndex);
        break;
    case pageServer:
        // The server edit is never editable, and while the name is hidden it shows only
        // asterisks: the host is not read back from it.
        readEdit(p, IDC_SRV_PORT, w.port, 24);
        readEdit(p, IDC_SRV_LOGIN, w.login, 79);
        readEdit(p, IDC_SRV_PASSWORD, w.password, 79);
        readList(p, IDC_SRV_CHARSET, w.charsetIndex);
        readEdit(p, IDC_SRV_PATH, w.destinationPath, 260);
        break;
    case pageUpload:
        readCheck(p, IDC_UPL_RESUME, w.resumeUpload);
        readCheck(p, IDC_UPL_VERIFY, w.verifyDelivery);
        break;
    case pageFtp:
        readCheck(p, IDC_FTP_AUTO, w.dataModeAuto);
        readCheck(p, IDC_FTP_ACTIVE, w.dataModeActive);
        readCheck(p, IDC_FTP_PASSIVE, w.dataModePassive);
        break;
    case pageProxy:
        readCheck(p, IDC_PROXY_AUTO, w.proxyAuto);
        readCheck(p, IDC_PROXY_NONE, w.proxyNone);
        readCheck(p, IDC_PROXY_MANUAL, w.proxyManual);
        readEdit(p, IDC_PROXY_HOST, w.proxyHost, 79);
        readEdit(p, IDC_PROXY_PORT, w.proxyPort, 24);
        readEdit(p, IDC_PROXY_LOGIN, w.proxyLogin, 79);
        readEdit(p, IDC_PROXY_PASSWORD, w.proxyPassword, 79);
        break;
    case pageCompression:
        readCheck(p, IDC_ZIP_SEND, w.sendCompressed);
        readList(p, IDC_ZIP_LEVEL, w.compressionLevelIndex);
        readCheck(p, IDC_ZIP_ALL, w.allInOneArchive);
        break;
    case pageComments:
        readCheck(p, IDC_CIP_COLLECT, w.collectComments);
        if (checked(p, IDC_CIP_HTML)) w.commentsFileType = 1;
        else if (checked(p, IDC_CIP_XML)) w.commentsFileType = 2;
        else if (checked(p, IDC_CIP_CSV)) w.commentsFileType = 3;
        readCheck(p, IDC_CIP_ALL, w.oneCommentsFile);
        readCheck(p, IDC_CIP_ARCHIVE, w.commentsInArchive);
        break;
    case pageMail:
        readCheck(p, IDC_MAIL_SEND, w.sendMail);
        readEdit(p, IDC_MAIL_TO, w.mailTo, 255);
        readEdit(p, IDC_MAIL_FROM, w.mailFrom, 79);
        readEdit(p, IDC_MAIL_SUBJECT, w.mailSubject, 255);
        readEdit(p, IDC_MAIL_MESSAGE, w.mailMessage, 1023);
        break;
    case pageLog:
        readEdit(p, IDC_LOG_PATH, w.logFilePath, 260);
        readList(p, IDC_LOG_LEVEL, w.logLevelIndex);
        setBlockText(w.logLimitKb, logLimitText(controlText(p, IDC_LOG_LIMIT)));
        readCheck(p, IDC_LOG_BACKUP, w.backupOldLogs);
        break;
    case pageAdmin:
        readEdit(p, IDC_ADMIN_PASSWORD, w.adminPassword, 128);
        break;
    }
}

void PreferencesWindow::refillPage() {
    if (!page_) return;
    filling_ = true;
    fillPage();
    filling_ = false;
}

void PreferencesWindow::enableApply(bool enabled) {
    EnableWindow(GetDlgItem(window(), IDC_PREF_APPLY), enabled ? TRUE : FALSE);
}

void PreferencesWindow::command(int id, int code, HWND control) {
    if (control && page_ && GetParent(control) == page_) {
        if (pageCommand(id, code)) return;
        // Clicks, text and selection changes of the page's controls are edits; focus and
        // other notifications are not.
        const bool change = code == BN_CLICKED || code == EN_CHANGE || code == CBN_SELCHANGE;
        if (change && !filling_) enableApply(true);
        return;
    }
    switch (id) {
    case IDC_PREF_OK:
    case IDOK:
        confirm(true);
        break;
    case IDC_PREF_APPLY:
        confirm(false);
        break;
    case IDC_PREF_CANCEL:
    case IDCANCEL:
        EndDialog(window(), 0);
        break;
    }
}

// Commands with their own handling; true when the command is no edit (Apply stays).
bool PreferencesWindow::pageCommand(int id, int code) {
    if (code != BN_CLICKED || filling_) return false;
    switch (pageIndex_) {
    case pageProxy:
        if (id == IDC_PROXY_AUTO || id == IDC_PROXY_NONE || id == IDC_PROXY_MANUAL) {
            readPage();
            refillPage();
        }
        return false;
    case pageCompression:
        if (id == IDC_ZIP_SEND) {
            readPage();
            refillPage();
        }
        return false;
    case pageComments:
        if (id == IDC_CIP_COLLECT) {
            readPage();
            refillPage();
        } else if (id == IDC_CIP_CSV || id == IDC_CIP_XML || id == IDC_CIP_HTML) {
            const int type = id == IDC_CIP_HTML ? 1 : id == IDC_CIP_XML ? 2 : 3;
            setBlockText(working_.commentsFileExtension, commentsExtension(type));
        } else if (id == IDC_CIP_ALL || id == IDC_CIP_ARCHIVE) {
            // These boxes are toggled here, so the comments rules see every click.
            readPage();
            std::int32_t& flag = id == IDC_CIP_ALL ? working_.oneCommentsFile : working_.commentsInArchive;
            flag = flag ? 0 : 1;
            refillPage();
            SetFocus(GetDlgItem(page_, id));
        }
        return false;
    case pageMail:
        if (id == IDC_MAIL_SEND) {
            readPage();
            refillPage();
            return false;
        }
        if (id == IDC_MAIL_EDIT) {
            const std::wstring given = controlText(page_, IDC_MAIL_MESSAGE);
            const std::wstring edited = editMessage(given);
            if (edited != given) {
                SetDlgItemTextW(page_, IDC_MAIL_MESSAGE, edited.c_str());
                enableApply(true);
            }
            return true;
        }
        if (id == IDC_MAIL_SMTP) {
            editSmtp();
            return false;
        }
        return false;
    case pageLog:
        if (id == IDC_LOG_BROWSE) {
            browseLog();
            return true;
        }
        if (id == IDC_LOG_CLEAR) {
            clearLog();
            return true;
        }
        if (id == IDC_LOG_VIEW) {
            viewLog();
            return true;
        }
        return false;
    }
    return false;
}

bool PreferencesWindow::validate() {
    const auto failure = validateSettings(working_);
    if (!failure) {
        refillPage(); // rewritten fields (log name, ports) show as stored
        return true;
    }
    if (failure->page != pageIndex_) {
        if (working_.adminPassword[0] == L'\0') locked_ = false;
        bool show = true;
        if (locked_ && pageNeedsPassword(failure->page)) {
            // A locked window shows a guarded page only to someone who knows the password.
            show = askPassword();
            if (show) locked_ = false;
        }
        if (show) {
            TabCtrl_SetCurSel(tabs_, failure->page);
            showPage(failure->page);
        }
    } else {
        refillPage();
    }
    std::wstring text;
    switch (failure->messageId) {
    case IDS_PROP_FIELDERROR: text = message(IDS_PROP_FIELDERROR, message(failure->fieldNameId)); break;
    case IDS_PROP_LOG_SYMBOL: text = message(IDS_PROP_LOG_SYMBOL, logPathSymbols); break;
    default: text = message(failure->messageId); break;
    }
    MessageBoxW(window(), text.c_str(), applicationName_.c_str(), MB_OK | MB_ICONEXCLAMATION);
    if (pageIndex_ == failure->page) focusAndSelect(GetDlgItem(page_, failure->control));
    return false;
}

bool PreferencesWindow::confirm(bool close) {
    readPage();
    if (!validate()) return false;
    working_.preferencesTab = static_cast<std::uint8_t>(TabCtrl_GetCurSel(tabs_));
    *live_ = working_;
    if (close) {
        EndDialog(window(), 1);
        return true;
    }
    enableApply(false);
    if (apply_) apply_();
    return true;
}

// The administrator password prompt.
namespace {
struct PromptState {
    PreferencesWindow* window;
    const SettingsBlock* live;
    const sendalo::win::LanguageTables* texts;
    const std::wstring* applicationName;
};
} // namespace

bool PreferencesWindow::askPassword() {
    const DLGTEMPLATE* layout = texts_->loadDialog(IDD_ADMIN_PROMPT);
    if (!layout) return false;
    PromptState state{this, live_, texts_, &applicationName_};
    return DialogBoxIndirectParamW(instance_, layout, window(), promptProc,
                                   reinterpret_cast<LPARAM>(&state)) == IDOK;
}

INT_PTR CALLBACK PreferencesWindow::promptProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        const auto* state = reinterpret_cast<PromptState*>(lParam);
        state->texts->translateWindow(dialog);
        SetWindowTextW(dialog, state->applicationName->c_str());
        centre(dialog, GetParent(dialog));
        limit(dialog, IDC_PROMPT_PASSWORD, 128);
        SetFocus(GetDlgItem(dialog, IDC_PROMPT_PASSWORD));
        return FALSE;
    }
    const auto* state = reinterpret_cast<PromptState*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (!state || msg != WM_COMMAND) return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK: {
        const std::wstring typed = controlText(dialog, IDC_PROMPT_PASSWORD);
        // Exact and case-sensitive; an empty entry never matches.
        if (!typed.empty() && typed == blockText(state->live->adminPassword)) {
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        MessageBoxW(dialog, state->window->message(IDS_PROP_INVALID_PSW).c_str(),
                    state->applicationName->c_str(), MB_OK | MB_ICONERROR);
        focusAndSelect(GetDlgItem(dialog, IDC_PROMPT_PASSWORD));
        return TRUE;
    }
    case IDCANCEL:
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

// The notification-message editor.
namespace {
struct EditorState {
    PreferencesWindow* window;
    const sendalo::win::LanguageTables* texts;
    std::wstring caption;
    std::wstring text;
};
} // namespace

std::wstring PreferencesWindow::editMessage(const std::wstring& text) {
    const DLGTEMPLATE* layout = texts_->loadDialog(IDD_MAIL_MESSAGE);
    if (!layout) return text;
    EditorState state{this, texts_, message(IDS_TITLE_EMAILMESSAGE, applicationName_), text};
    if (DialogBoxIndirectParamW(instance_, layout, window(), editorProc,
                                reinterpret_cast<LPARAM>(&state)) != IDOK)
        return text;
    return state.text;
}

INT_PTR CALLBACK PreferencesWindow::editorProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        auto* state = reinterpret_cast<EditorState*>(lParam);
        state->texts->translateWindow(dialog);
        SetWindowTextW(dialog, state->caption.c_str());
        centre(dialog, nullptr);
        SetDlgItemTextW(dialog, IDC_EDITOR_TEXT, state->text.c_str());
        return TRUE;
    }
    auto* state = reinterpret_cast<EditorState*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (!state || msg != WM_COMMAND) return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK:
        state->text = controlText(dialog, IDC_EDITOR_TEXT);
        EndDialog(dialog, IDOK);
        return TRUE;
    case IDCANCEL:
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

// The SMTP settings dialog.
namespace {
struct SmtpState {
    SettingsBlock* working;
    const sendalo::win::LanguageTables* texts;
    std::wstring caption;
};

void enableSmtpOk(HWND dialog) {
    const bool complete = GetWindowTextLengthW(GetDlgItem(dialog, IDC_SMTP_HOST)) > 0 &&
                          GetWindowTextLengthW(GetDlgItem(dialog, IDC_SMTP_PORT)) > 0;
    EnableWindow(GetDlgItem(dialog, IDOK), complete ? TRUE : FALSE);
}
} // namespace

void PreferencesWindow::editSmtp() {
    const DLGTEMPLATE* layout = texts_->loadDialog(IDD_SMTP_SETTINGS);
    if (!layout) return;
    SmtpState state{&working_, texts_, message(IDS_TITLE_EMAILSMTP, applicationName_)};
    DialogBoxIndirectParamW(instance_, layout, window(), smtpProc, reinterpret_cast<LPARAM>(&state));
}

INT_PTR CALLBACK PreferencesWindow::smtpProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        const auto* state = reinterpret_cast<SmtpState*>(lParam);
        state->texts->translateWindow(dialog);
        SetWindowTextW(dialog, state->caption.c_str());
        centre(dialog, nullptr);
        limit(dialog, IDC_SMTP_HOST, 79);
        limit(dialog, IDC_SMTP_PORT, 24);
        limit(dialog, IDC_SMTP_LOGIN, 79);
        limit(dialog, IDC_SMTP_PASSWORD, 79);
        fillEdit(dialog, IDC_SMTP_HOST, state->working->smtpServer);
        fillEdit(dialog, IDC_SMTP_PORT, state->working->smtpPort);
        fillEdit(dialog, IDC_SMTP_LOGIN, state->working->smtpLogin);
        fillEdit(dialog, IDC_SMTP_PASSWORD, state->working->smtpPassword);
        enableSmtpOk(dialog);
        return TRUE;
    }
    const auto* state = reinterpret_cast<SmtpState*>(GetWindowLongPtrW(dialog, DWLP_USER));
    if (!state) return FALSE;
    if (msg == WM_CTLCOLORSTATIC) return redText(wParam, lParam);
    if (msg != WM_COMMAND) return FALSE;
    switch (LOWORD(wParam)) {
    case IDC_SMTP_HOST:
    case IDC_SMTP_PORT:
        if (HIWORD(wParam) == EN_CHANGE) enableSmtpOk(dialog);
        return TRUE;
    case IDOK:
        // Enter reaches here even while the button is disabled: the same condition holds.
        if (!IsWindowEnabled(GetDlgItem(dialog, IDOK))) return TRUE;
        readEdit(dialog, IDC_SMTP_HOST, state->working->smtpServer, 79);
        readEdit(dialog, IDC_SMTP_PORT, state->working->smtpPort, 24);
        readEdit(dialog, IDC_SMTP_LOGIN, state->working->smtpLogin, 79);
        readEdit(dialog, IDC_SMTP_PASSWORD, state->working->smtpPassword, 79);
        EndDialog(dialog, IDOK);
        return TRUE;
    case IDCANCEL:
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    }
    return FALSE;
}

void PreferencesWindow::browseLog() {
    std::vector<wchar_t> file(2048, L'\0');
    std::wstring start = controlText(page_, IDC_LOG_PATH);
    if (start.size() > 1023) start.resize(1023);
    start.copy(file.data(), start.size());
    const std::wstring title = message(IDS_TITLE_LOGOPEN, applicationName_);
    static const wchar_t filter[] = L"Log files (*.log,*.txt)\0*.log;*.txt\0";
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = window();
    dialog.lpstrFilter = filter;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size() - 1);
    dialog.lpstrTitle = title.c_str();
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY;
    if (!GetOpenFileNameW(&dialog)) return;
    std::wstring chosen(file.data());
    if (chosen.size() < 4 || chosen[chosen.size() - 4] != L'.') chosen += L".log";
    SetDlgItemTextW(page_, IDC_LOG_PATH, chosen.c_str());
}

void PreferencesWindow::clearLog() {
    // The same name rule as validation, so the file named in the question is the one removed.
    const std::wstring path = logPathWithExtension(controlText(page_, IDC_LOG_PATH));
    const std::wstring caption = message(IDS_INFORMATION, applicationName_);
    if (MessageBoxW(window(), message(IDS_LOG_CLEAR, path).c_str(), caption.c_str(),
                    MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return;
    clearLogFile(path);
}

void PreferencesWindow::viewLog() {
    const std::wstring path = controlText(page_, IDC_LOG_PATH);
    if (viewLogFile(path, false) == LogViewResult::NotFound)
        MessageBoxW(window(), message(IDS_LOG_NOTFOUND, path).c_str(),
                    message(IDS_ERROR, applicationName_).c_str(), MB_OK | MB_ICONERROR);
}

} // namespace uploader
