/*
 * Turns a start of the program into either a hand-over to the running instance or a full run with
 * windows, threads and upload sessions. Paths from the command line, the pipe, drops and choosers
 * reach takePaths, which moves to the main UI thread and gives them to sessions_. Extra sessions
 * have windows on threads of their own and reach the main thread by messages; extrasLock_ guards
 * their map. An exit goes from closeRequest through quitWatcherThread, which stops the listener
 * and ends the extra windows before the main window closes and the last threads are joined.
 */
#include "uploader_program.h"

#include "instance.h"
#include "log_file.h"
#include "shell_extension_install.h"
#include "shell_state.h"
#include "uploader_strings.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdarg>
#include <iterator>
#include <utility>

namespace uploader {

namespace {

// Lets the static window procedure find the program; it is null outside the program's lifetime,
// and messages then get default handling.
UploaderProgram* theProgram = nullptr;

// Built afresh from the block for each log entry, so the exit entry follows log settings changed
// during the run.
LogFileSettings logSettingsOf(const SettingsBlock& block)
{
    LogFileSettings log;
    log.path = block.logFilePath;
    log.limitKb = block.logLimitKb;
    log.backupOldLogs = block.backupOldLogs != 0;
    return log;
}

// Each path ended by a line feed: a command text that keeps blanks inside paths, even
// when it holds a single path (without a line feed, a text is split at its blanks).
std::wstring commandTextOf(const std::vector<std::wstring>& paths)
{
    std::wstring text;
    for (const std::wstring& path : paths)
        text += path + L'\n';
    return text;
}

// Takes ownership of the drop: DragFinish frees it, so the handle must not be used after this
// call.
std::vector<std::wstring> droppedPaths(HDROP drop)
{
    std::vector<std::wstring> paths;
    UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        // The length leaves out the terminator. For C:\a.txt it is 8, the buffer gets 9
        // characters, the second call returns 8, and resize cuts the terminator off again.
        UINT length = DragQueryFileW(drop, i, nullptr, 0);
        if (length == 0)
            continue;
        std::wstring path(length + 1, L'\0');
        UINT got = DragQueryFileW(drop, i, path.data(), length + 1);
        path.resize(got);
        if (!path.empty())
            paths.push_back(std::move(path));
    }
    DragFinish(drop);
    return paths;
}

} // namespace

// The machine key decides first. Without a nonzero AllUser value there, the mere existence of the
// user's key is enough; none of its values is read.
bool installedForCurrentUser(const std::wstring& baseName)
{
    const std::wstring versionKey = settingsKeyPath(baseName);
    DWORD allUser = 0;
    DWORD size = sizeof(allUser);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, versionKey.c_str(), 0, KEY_QUERY_VALUE, &key) ==
        ERROR_SUCCESS) {
        // The value type is not asked for, so a DWORD and a short binary value read alike. The
        // bytes are joined lowest first: 01 00 00 00 gives 1. A shorter value leaves the rest
        // zero, and one over four bytes fails the query, so allUser stays 0.
        BYTE bytes[4] = {};
        if (RegQueryValueExW(key, L"AllUser", nullptr, nullptr, bytes, &size) == ERROR_SUCCESS &&
            size <= sizeof(bytes))
            allUser = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<DWORD>(bytes[3]) << 24;
        RegCloseKey(key);
    }
    if (allUser != 0)
        return true;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, versionKey.c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// baseName_ is computed from the member, not the parameter, which has been moved from by then.
// This relies on programPath_ being declared before baseName_.
UploaderProgram::UploaderProgram(HINSTANCE instance, std::wstring programPath)
    : instance_(instance), programPath_(std::move(programPath)),
      baseName_(programBaseName(programPath_)), texts_(instance)
{
    theProgram = this;
    main_.number = 0;
}

UploaderProgram::~UploaderProgram()
{
    // Workers first: they still talk to the windows.
    sessions_.reset();
    // A std::thread destroyed while joinable ends the process, so threads not yet joined by
    // quitWatcherThread are joined here.
    for (auto& [number, ui] : extras_)
        if (ui->thread.joinable())
            ui->thread.join();
    for (HANDLE h : {quitEvent_, listenerStop_, listenerFinished_, listenerPause_})
        if (h)
            CloseHandle(h);
    if (accelerators_)
        DestroyAcceleratorTable(accelerators_);
    theProgram = nullptr;
}

// The arguments travel as C varargs: strings must be passed as c_str() pointers, and their number
// and types must fit the message with that id.
std::wstring UploaderProgram::text(UINT id, ...) const
{
    va_list args;
    va_start(args, id);
    std::wstring result = texts_.formatMessageV(id, false, args);
    va_end(args);
    return result;
}

// The context points to texts_ rather than holding a copy, so it must not outlive the program.
DialogContext UploaderProgram::dialogContext() const
{
    DialogContext context;
    context.instance = instance_;
    context.texts = &texts_;
    context.applicationName = applicationName_;
    context.icon = icon_;
    return context;
}

// Settings and language are loaded before the mode is looked at, since the messages in startMain
// already need the application name and the language. Only the handOff and items modes go on to
// startMain; the others end with code 0.
int UploaderProgram::run(const std::wstring& commandLine)
{
    const UploaderCommandLine command = parseUploaderCommandLine(commandLine);
    LoadedSettings loaded = loadSettings(instance_, programPath_);
    live_ = loaded.block;
    applicationName_ = loaded.applicationName;
    texts_.setLanguage(sendalo::win::languageForIndex(live_.languageIndex));

    std::vector<std::wstring> paths;
    switch (command.mode) {
    case UploaderCommandLine::Mode::uninstall:
        runUninstallHandoff(instance_, baseName_);
        return 0;
    case UploaderCommandLine::Mode::refused:
        // Only a forged command line names such a pipe: nothing to receive.
        return 0;
    // The paths come through a pipe named by the id on the command line. They then take the same
    // way as paths typed on it.
    case UploaderCommandLine::Mode::handOff: {
        HandOffServer server(command.handOffId);
        if (!server.listening())
            return 0;
        paths = server.receive();
        break;
    }
    case UploaderCommandLine::Mode::items:
        paths = parseCommandText(command.commandText);
        break;
    }
    return startMain(paths);
}

// Runs in a fixed order: settle whether another instance is there, check the installation, then
// make events, notifier, windows, sessions and the remaining threads. After the message loop the
// threads are joined in an order that leaves none waiting for another. Every way out returns 0.
int UploaderProgram::startMain(const std::vector<std::wstring>& paths)
{
    const std::wstring information = text(IDS_INFORMATION, applicationName_.c_str());
    singleInstance_ = std::make_unique<SingleInstance>(baseName_);
    if (!singleInstance_->created())
        return 0;
    // With no paths, the event makes the running instance's notifierThread show its message. With
    // paths, they go through the pipe, and a failed send is told to the user here. This comes
    // before the installation check, so a second start never reaches that check.
    if (singleInstance_->alreadyRunning()) {
        if (paths.empty())
            SetEvent(singleInstance_->event());
        else if (!sendToRunningInstance(baseName_, commandTextOf(paths)))
            MessageBoxW(nullptr, text(IDS_MAIL_SENDFILE, baseName_.c_str()).c_str(),
                        information.c_str(), MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL);
        return 0;
    }
    if (!installedForCurrentUser(baseName_)) {
        MessageBoxW(nullptr, text(IDS_NOTINSTALL).c_str(), information.c_str(),
                    MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL);
        return 0;
    }

    // All four are manual-reset and start unset. A set event stays set for later waits, which
    // listenerThread needs: it tests listenerStop_ at several places, and an auto-reset event
    // would be used up by the first.
    quitEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    listenerStop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    listenerFinished_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    listenerPause_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!quitEvent_ || !listenerStop_ || !listenerFinished_ || !listenerPause_)
        return 0;
    // Started before any window exists, so a second start during the set-up already gets its
    // answer. From here on, each early return must set quitEvent_ and join this thread, because a
    // joinable std::thread must not be destroyed.
    notifier_ = std::thread([this] { notifierThread(); });

    icon_ = LoadIconW(instance_, MAKEINTRESOURCEW(119));
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = sessionWindowProc;
    windowClass.hInstance = instance_;
    windowClass.hIcon = icon_;
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    windowClass.lpszClassName = kSessionWindowClass;
    if (!RegisterClassExW(&windowClass)) {
        SetEvent(quitEvent_);
        notifier_.join();
        return 0;
    }
    // Made on this thread because a window's messages go to the thread that created it, and
    // runMessageLoop runs here.
    if (!makeSessionWindows(main_, nullptr)) {
        SetEvent(quitEvent_);
        notifier_.join();
        return 0;
    }
    accelerators_ = loadUploaderAccelerators(instance_);
    trayImages_ = loadTrayImages(instance_);

    // sessions_ and the basket do not exist yet, so this first call deals with the installed
    // state, the tray icon, the topmost state and the language. The tray icon needs the hidden
    // window and trayImages_, both made above.
    applySettings(true);
    writeAppRunPath(baseName_, programPath_);
    writeLogStart(logSettingsOf(live_), applicationName_);

    sessions_ = std::make_unique<Sessions>([this](int number) { return setupFor(number); });
    if (!sessions_->start()) {
        DestroyWindow(main_.hidden);
        SetEvent(quitEvent_);
        notifier_.join();
        return 0;
    }
    // Both threads use sessions_ without testing when it appears, so they start only after it is
    // set and running.
    quitWatcher_ = std::thread([this] { quitWatcherThread(); });
    listener_ = std::thread([this] { listenerThread(); });
    if (tray_.added()) {
        TrayAnimationSetup animation;
        animation.shared = &sessions_->shared();
        animation.mainBusy = [this] { return sessions_->main().busy(); };
        // The index is checked against trayImages_, so one outside it leaves the icon and tip as
        // they are.
        animation.show = [this](int index, const std::wstring& tip) {
            if (index >= 0 && index < static_cast<int>(trayImages_.size()))
                tray_.modify(trayImages_[static_cast<std::size_t>(index)], tip);
        };
        animation.applicationName = applicationName_;
        animation.texts = trayTexts(texts_);
        trayAnimation_.start(std::move(animation));
    }

    BasketSetup basket;
    basket.instance = instance_;
    basket.texts = &texts_;
    basket.applicationName = applicationName_;
    basket.stored = RECT{live_.basketRect[0], live_.basketRect[1], live_.basketRect[2],
                         live_.basketRect[3]};
    // Posted, not sent: the window that asks finishes its own message before the menu opens.
    basket.onContextMenu = [this] { PostMessageW(main_.hidden, kShowTrayMenu, 0, 0); };
    basket.onDrop = [this](std::vector<std::wstring> paths) { takePaths(std::move(paths)); };
    if (basket_.create(basket))
        basket_.show(live_.showBasket != 0);
    if (live_.alwaysShowProgress)
        ShowWindow(main_.progress.window(), SW_SHOWNORMAL);

    // Goes through the same message as paths from a second start. The window belongs to this
    // thread, so SendMessageW calls the window procedure directly and commandText is still alive
    // when it is read.
    if (!paths.empty()) {
        const std::wstring commandText = commandTextOf(paths);
        SendMessageW(main_.hidden, kCommandText, 0, reinterpret_cast<LPARAM>(&commandText));
    }
    DragAcceptFiles(main_.hidden, TRUE);

    runMessageLoop(main_);

    tray_.remove();
    basket_.destroy();
    writeLogExit(logSettingsOf(live_));
    // The loop has ended because quitWatcherThread had the main window destroyed, so that thread
    // is about to finish and the listener has already stopped.
    if (quitWatcher_.joinable())
        quitWatcher_.join();
    if (listener_.joinable())
        listener_.join();
    // Normally set by quitWatcherThread already; setting a manual-reset event again changes
    // nothing. It must be set before the join, since notifierThread waits for it without a time
    // limit.
    SetEvent(quitEvent_);
    trayAnimation_.stop();
    if (notifier_.joinable())
        notifier_.join();
    return 0;
}

// Must run on the thread that will run the loop for ui. On failure it returns false and may leave
// the hidden window behind in ui.hidden.
bool UploaderProgram::makeSessionWindows(SessionUi& ui, HWND placeAfter)
{
    std::wstring title = ui.number == 0
                             ? applicationName_
                             : text(IDS_TITLE_UPLOADER_SESSION, applicationName_.c_str(), ui.number);
    // &ui arrives in WM_NCCREATE as lpCreateParams, which is how sessionWindowProc ties the window
    // to its session.
    ui.hidden = CreateWindowExW(live_.alwaysOnTop ? WS_EX_TOPMOST : 0, kSessionWindowClass,
                                title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                400, 230, nullptr, nullptr, instance_, &ui);
    if (!ui.hidden)
        return false;

    ProgressSetup setup;
    setup.instance = instance_;
    setup.texts = &texts_;
    setup.title = title;
    setup.hideServer = live_.hideServerName != 0;
    setup.topmost = live_.alwaysOnTop != 0;
    setup.serverText = std::wstring(live_.host) + L":" + live_.port;
    // Only the main session gets a key for its coordinates; extra ones are placed by placeAfter.
    if (ui.number == 0)
        setup.coordKey = settingsKeyPath(baseName_);
    setup.placeAfter = placeAfter;
    const int number = ui.number;
    // The session is looked up at the moment of the click: the main windows are made before
    // sessions_ exists, and an extra session may be gone by then. The number is captured by value
    // for the same reason.
    setup.onCancel = [this, number] {
        Session* session = number == 0 ? &sessions_->main() : sessions_->extraSession(number);
        if (session)
            session->cancelUpload();
    };
    setup.onDrop = [this](std::vector<std::wstring> paths) { takePaths(std::move(paths)); };
    setup.onContextMenu = [this] { PostMessageW(main_.hidden, kShowTrayMenu, 0, 0); };
    if (!ui.progress.create(setup))
        return false;
    // The callback keeps a reference to ui, so a SessionUi must stay at its address. main_ is a
    // member and extras_ holds pointers, so moving a pointer into the map leaves the object where
    // it is.
    ui.questions = std::make_unique<WindowQuestions>(
        dialogContext(), [&ui] { return ui.progress.window(); });
    ui.questions->onRememberProxy(
        [this](bool isAutoProxy, const std::wstring& login, const std::wstring& password) {
            // Lives on this stack, so the message is sent: the call returns only after the main
            // thread has copied the fields.
            const RememberedProxy remembered{isAutoProxy, login, password};
            SendMessageW(main_.hidden, kRememberProxy, 0, reinterpret_cast<LPARAM>(&remembered));
        });
    return true;
}

// Sessions calls this for the set-up of each session. Number 0 gets the windows that startMain has
// already made; another number blocks here until its new UI thread has tried to make its own.
SessionSetup UploaderProgram::setupFor(int number)
{
    SessionSetup setup;
    setup.texts = &texts_;
    setup.applicationName = applicationName_;
    setup.settings = live_;
    setup.successAlertOff = [this] { PostMessageW(main_.hidden, kSuccessAlertOff, 0, 0); };
    if (number == 0) {
        setup.questions = main_.questions.get();
        setup.progress = &main_.progress;
        return setup;
    }

    // An extra session gets its windows on a thread of its own, placed beside the last one.
    auto ui = std::make_unique<SessionUi>();
    ui->number = number;
    HWND placeAfter = main_.progress.window();
    {
        std::lock_guard lock(extrasLock_);
        // The map is ordered by number, so rbegin is the highest one: with sessions 1 and 2
        // present, session 3 is placed after 2. With no extra session, the main window is the
        // neighbour.
        if (!extras_.empty())
            placeAfter = extras_.rbegin()->second->progress.window();
    }
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool made = false;
    SessionUi* raw = ui.get();
    raw->thread = std::thread([this, raw, ready, &made, placeAfter] {
        // COM is set up per thread, so WinMain's call does not cover this one.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        made = makeSessionWindows(*raw, placeAfter);
        SetEvent(ready);
        if (made)
            runMessageLoop(*raw);
        // The worker has ended before the window closed: nothing uses these any more.
        raw->questions.reset();
        // Done on this thread because a window can be destroyed only by the thread that created
        // it.
        raw->progress.destroy();
        CoUninitialize();
    });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
    if (made) {
        setup.questions = raw->questions.get();
        setup.progress = &raw->progress;
        ShowWindow(raw->progress.window(), SW_SHOWNORMAL);
    }
    std::lock_guard lock(extrasLock_);
    // Stored even when the windows could not be made, so the thread is still found and joined at
    // the end. The setup then carries neither questions nor progress.
    extras_[number] = std::move(ui);
    return setup;
}

void UploaderProgram::runMessageLoop(SessionUi& ui)
{
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; the comparison with 0 ends the loop on
    // both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        // Accelerators exist for the main session only. They are aimed at the hidden window, so a
        // key pressed in the progress window arrives in handle as WM_COMMAND.
        if (ui.number == 0 && accelerators_ &&
            TranslateAcceleratorW(ui.hidden, accelerators_, &message))
            continue;
        if (ui.progress.isDialogMessage(message))
            continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

LRESULT CALLBACK UploaderProgram::sessionWindowProc(HWND window, UINT message, WPARAM wParam,
                                                    LPARAM lParam)
{
    // Messages can arrive before WM_NCCREATE; the window has no session pointer then and they get
    // default handling below.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* ui = reinterpret_cast<SessionUi*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!ui || !theProgram)
        return DefWindowProcW(window, message, wParam, lParam);
    // During creation CreateWindowExW has not returned yet, so ui->hidden would still be null
    // while handle passes it to DefWindowProcW.
    if (!ui->hidden)
        ui->hidden = window;
    return theProgram->handle(*ui, message, wParam, lParam);
}

// Runs on the thread that owns the window of ui. Messages that touch live_ are addressed to the
// main window, which keeps changes to the block on the main thread.
LRESULT UploaderProgram::handle(SessionUi& ui, UINT message, WPARAM wParam, LPARAM lParam)
{
    const bool isMain = ui.number == 0;
    switch (message) {
    case kTrayCallbackMessage:
        switch (trayEventFor(wParam, lParam)) {
        case TrayEvent::ToggleWindows:
            toggleProgressWindows();
            break;
        case TrayEvent::Menu:
            showTrayMenu();
            break;
        case TrayEvent::None:
            break;
        }
        return 0;
    case kShowTrayMenu:
        showTrayMenu();
        return 0;
    case kSaveAndClose:
        if (isMain)
            saveSettings();
        // Each window is destroyed from its own thread by this message. The main one saves first,
        // while the basket window still exists and its place can be read.
        DestroyWindow(ui.hidden);
        return 0;
    case kCommandText:
        if (lParam)
            takePaths(parseCommandText(*reinterpret_cast<const std::wstring*>(lParam)));
        return 0;
    case kDispatch:
        return 0; // paths are dispatched where they are taken
    case kSuccessAlertOff:
        live_.successMessage = 0;
        return 0;
    case kRememberProxy:
        if (isMain && lParam) {
            const auto& remembered = *reinterpret_cast<const RememberedProxy*>(lParam);
            // Copies at most one character less than the field holds, after filling it with zeros.
            // The text thus stays terminated and nothing of a longer old value remains: a field of
            // 4 given abcde keeps abc.
            auto store = [](auto& field, const std::wstring& value) {
                const std::size_t n = std::min(value.size(), std::size(field) - 1);
                std::fill(std::begin(field), std::end(field), L'\0');
                std::copy_n(value.begin(), n, field);
            };
            // The second-stage pair of an automatic proxy has fields of its own.
            store(remembered.isAutoProxy ? live_.secondLogin : live_.proxyLogin, remembered.login);
            store(remembered.isAutoProxy ? live_.secondPassword : live_.proxyPassword,
                  remembered.password);
            // Sessions hold settings of their own, so the new credentials are passed on to the
            // main session and to each extra one that still exists.
            if (sessions_) {
                sessions_->main().setSettings(live_);
                std::lock_guard lock(extrasLock_);
                for (auto& [number, extra] : extras_)
                    if (Session* session = sessions_->extraSession(number))
                        session->setSettings(live_);
            }
        }
        return 0;
    case WM_DROPFILES:
        takePaths(droppedPaths(reinterpret_cast<HDROP>(wParam)));
        return 0;
    case WM_COMMAND: {
        const UINT command = LOWORD(wParam);
        // The menu's session entries carry the session number as an offset: kCmdSessionBase + 3
        // shows session 3, and the base itself shows the main window. Offsets run from 0 to 999.
        if (command >= kCmdSessionBase && command < kCmdSessionBase + 1000) {
            showSession(static_cast<int>(command - kCmdSessionBase));
            return 0;
        }
        switch (command) {
        case kCmdChooseFiles:
            // A chooser can pump messages while it is open, which may bring the same command
            // again; the flag drops it instead of opening a second chooser.
            if (!choosingFiles_) {
                choosingFiles_ = true;
                std::vector<std::wstring> chosen = chooseFiles(main_.progress.window(), dialogContext());
                choosingFiles_ = false;
                takePaths(std::move(chosen));
            }
            return 0;
        case kCmdChooseFolder:
            if (!choosingFolder_) {
                choosingFolder_ = true;
                std::optional<std::wstring> chosen = chooseFolder(main_.progress.window(), dialogContext());
                choosingFolder_ = false;
                if (chosen)
                    takePaths({*chosen});
            }
            return 0;
        case kCmdPreferences:
            openPreferences();
            return 0;
        case kCmdLogsView:
            viewLogFile(live_.logFilePath, true);
            return 0;
        case kCmdAbout:
            aboutBox(main_.progress.window(), dialogContext());
            return 0;
        case kCmdExit:
            closeRequest();
            return 0;
        }
        break;
    }
    // Never passed to DefWindowProcW, which would destroy the window at once. The main window
    // starts the orderly quit instead, and an extra session's window ignores the message.
    case WM_CLOSE:
        if (isMain)
            closeRequest();
        return 0;
    case WM_DESTROY:
        // Ends only the message loop of the thread that owns this window.
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(ui.hidden, message, wParam, lParam);
}

void UploaderProgram::takePaths(std::vector<std::wstring> paths)
{
    // Runs on the main UI thread only; drops on an extra session's window come here through
    // the main window.
    if (paths.empty() || !sessions_)
        return;
    // From another thread the paths are sent as text to the main window, whose kCommandText
    // handler calls this method again on the right thread. The local string is valid until
    // SendMessageW returns.
    if (GetWindowThreadProcessId(main_.hidden, nullptr) != GetCurrentThreadId()) {
        const std::wstring text = commandTextOf(paths);
        SendMessageW(main_.hidden, kCommandText, 0, reinterpret_cast<LPARAM>(&text));
        return;
    }
    if (quitting()) {
        // Taken by the listener just as the quit began: say so rather than lose them.
        MessageBoxW(main_.hidden, text(IDS_MAIL_SENDFILE, baseName_.c_str()).c_str(),
                    text(IDS_INFORMATION, applicationName_.c_str()).c_str(),
                    MB_OK | MB_ICONINFORMATION);
        return;
    }
    sessions_->dispatch(paths);
}

// Only asks the sessions to quit and returns; the windows close later, when quitWatcherThread sees
// that the sessions have ended.
void UploaderProgram::closeRequest()
{
    if (!sessions_)
        return;
    bool stopUploads = false;
    if (sessions_->closeRequest() == Sessions::Close::MustAsk) {
        int answer = MessageBoxW(main_.hidden, text(IDS_CONFIRMEXIT, applicationName_.c_str()).c_str(),
                                 text(IDS_INFORMATION, applicationName_.c_str()).c_str(),
                                 MB_YESNOCANCEL | MB_ICONQUESTION);
        // MessageBoxW returns 0 when it cannot show the box; that counts as Cancel, so a failure
        // does not end the program. Yes stops running uploads, No quits without stopping them.
        if (answer == IDCANCEL || answer == 0)
            return;
        stopUploads = answer == IDYES;
    }
    // Each running job asks whether to delete what it uploaded; a Cancel there keeps that
    // session running, and a later Exit asks again.
    sessions_->quitAll(stopUploads);
    // Set after quitAll, so that the listener finds quitting() true when it wakes and closes its
    // pipe.
    SetEvent(listenerPause_);
}

// Brings tray, windows, sessions and language in line with live_. It can be called repeatedly: the
// icon is added only if absent, and the language is set only if it differs.
void UploaderProgram::applySettings(bool atStart)
{
    (void)atStart;
    applyInstalledState(live_, baseName_, programPath_,
                        [this] {
                            if (std::optional<std::wstring> path = shellExtensionPath())
                                installShellExtension(instance_, *path);
                        });

    if (live_.showTrayIcon) {
        if (!tray_.added())
            tray_.add(main_.hidden, trayImages_[0], trayReadyTip(applicationName_, trayTexts(texts_)));
    } else {
        tray_.remove();
    }

    const bool topmost = live_.alwaysOnTop != 0;
    const std::wstring serverText = std::wstring(live_.host) + L":" + live_.port;
    auto applyTo = [&](SessionUi& ui, Session* session) {
        SetWindowPos(ui.hidden, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        ui.progress.setTopmost(topmost);
        // A busy session keeps its server text and its visible or hidden window, as these belong
        // to the upload under way. Its session object still receives the new settings.
        if (session && !session->busy()) {
            ui.progress.setServerText(serverText);
            ShowWindow(ui.progress.window(), live_.alwaysShowProgress ? SW_SHOWNOACTIVATE : SW_HIDE);
        }
        if (session)
            session->setSettings(live_);
    };
    applyTo(main_, sessions_ ? &sessions_->main() : nullptr);
    {
        std::lock_guard lock(extrasLock_);
        for (auto& [number, ui] : extras_)
            applyTo(*ui, sessions_ ? sessions_->extraSession(number) : nullptr);
    }
    if (basket_.window())
        basket_.show(live_.showBasket != 0);

    const LANGID language = sendalo::win::languageForIndex(live_.languageIndex);
    if (language != texts_.language())
        texts_.setLanguage(language);
}

// The callback applies live_ while the window is still open, without saving. The block is written
// only when open returns true.
void UploaderProgram::openPreferences()
{
    if (!preferences_)
        preferences_ = std::make_unique<PreferencesWindow>(instance_, &texts_, applicationName_);
    if (preferences_->open(live_, [this] { applySettings(false); })) {
        saveSettings();
        applySettings(false);
    }
}

// Without a basket window the stored rectangle is kept as it is. The leading :: picks the free
// function; the plain name would call this method again.
void UploaderProgram::saveSettings()
{
    if (basket_.window()) {
        const RECT r = basket_.rect();
        live_.basketRect[0] = r.left;
        live_.basketRect[1] = r.top;
        live_.basketRect[2] = r.right;
        live_.basketRect[3] = r.bottom;
    }
    std::wstring problem;
    ::saveSettings(live_, baseName_, problem); // a failed write is not shown
}

void UploaderProgram::showTrayMenu()
{
    // The entries are gathered under the lock and the menu opens after its release. Messages
    // handled while the menu is up may need the same mutex, which is not recursive.
    std::vector<SessionMenuEntry> extras;
    {
        std::lock_guard lock(extrasLock_);
        for (auto& [number, ui] : extras_)
            extras.push_back({number, IsWindowVisible(ui->progress.window()) != FALSE});
    }
    const UINT command = uploader::showTrayMenu(main_.hidden, instance_, texts_,
                                                IsWindowVisible(main_.progress.window()) != FALSE,
                                                extras);
    // 0 means that nothing was chosen. Otherwise the choice takes the same way through handle as
    // an accelerator.
    if (command != 0)
        SendMessageW(main_.hidden, WM_COMMAND, command, 0);
}

void UploaderProgram::toggleProgressWindows()
{
    std::vector<HWND> extras;
    {
        std::lock_guard lock(extrasLock_);
        for (auto& [number, ui] : extras_)
            extras.push_back(ui->progress.window());
    }
    uploader::toggleProgressWindows(main_.progress.window(), extras);
}

// A number with no session, such as one from a menu entry that has gone stale, is ignored.
void UploaderProgram::showSession(int number)
{
    HWND window = nullptr;
    if (number == 0) {
        window = main_.progress.window();
    } else {
        std::lock_guard lock(extrasLock_);
        auto found = extras_.find(number);
        if (found != extras_.end())
            window = found->second->progress.window();
    }
    if (window)
        bringForward(window);
}

bool UploaderProgram::quitting() const
{
    return sessions_ && sessions_->main().quitRequested();
}

// Each round tests stop, then pause, then makes sure of a pipe and waits for one second start. The
// zero timeouts only read an event's state.
void UploaderProgram::listenerThread()
{
    // While the program quits the pipe is closed, so a second start finds no instance to
    // hand its paths to and tells its user to try later, instead of handing them to a
    // program that would drop them. A quit withdrawn (Cancel in the stop question) opens
    // it again.
    const std::wstring name = listenerPipeName(baseName_);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    while (WaitForSingleObject(listenerStop_, 0) != WAIT_OBJECT_0) {
        if (WaitForSingleObject(listenerPause_, 0) == WAIT_OBJECT_0) {
            if (quitting()) {
                if (pipe != INVALID_HANDLE_VALUE) {
                    CloseHandle(pipe);
                    pipe = INVALID_HANDLE_VALUE;
                }
                // Serves as a pause of 200 ms that a stop cuts short. listenerPause_ stays set
                // meanwhile, so each round looks at quitting() again.
                WaitForSingleObject(listenerStop_, 200);
                continue;
            }
            // Reached when the quit was withdrawn; left set, the event would keep interrupting the
            // wait for a second start.
            ResetEvent(listenerPause_);
        }
        if (pipe == INVALID_HANDLE_VALUE) {
            pipe = createUploaderPipe(name);
            if (pipe == INVALID_HANDLE_VALUE) {
                WaitForSingleObject(listenerStop_, 1000);
                continue;
            }
        }
        // listenerPause_ is passed in so that a quit can break the wait. No result or an empty one
        // just starts the next round, which tests stop and pause again.
        std::optional<std::vector<std::wstring>> paths =
            receiveFromSecondStart(pipe, listenerPause_, 10000);
        if (paths && !paths->empty()) {
            const std::wstring text = commandTextOf(*paths);
            SendMessageW(main_.hidden, kCommandText, 0, reinterpret_cast<LPARAM>(&text));
        }
    }
    if (pipe != INVALID_HANDLE_VALUE)
        CloseHandle(pipe);
    SetEvent(listenerFinished_);
}

// The order matters: the listener must be finished before all sessions are awaited, so no new
// paths come in, and the extra UI threads must outlive the sessions that use their windows. The
// main window goes last, since the others send messages to it.
void UploaderProgram::quitWatcherThread()
{
    // The main worker ends only after a quit request.
    sessions_->main().waitUntilEnded();
    SetEvent(listenerStop_);
    SetEvent(listenerPause_);
    WaitForSingleObject(listenerFinished_, INFINITE);
    sessions_->waitUntilAllEnded();
    {
        std::lock_guard lock(extrasLock_);
        for (auto& [number, ui] : extras_)
            if (ui->hidden)
                PostMessageW(ui->hidden, kSaveAndClose, 0, 0);
    }
    // Joined without extrasLock_: an extra thread may be waiting for the main thread to answer a
    // message, and the main thread may need that lock to answer.
    for (auto& [number, ui] : extras_)
        if (ui->thread.joinable())
            ui->thread.join();
    SetEvent(quitEvent_);
    SendMessageW(main_.hidden, kSaveAndClose, 0, 0);
}

// Has a thread of its own because MessageBoxW blocks until it is answered, which would hold up the
// listener or the main window's owner code.
void UploaderProgram::notifierThread()
{
    HANDLE events[2] = {quitEvent_, singleInstance_->event()};
    for (;;) {
        // If both events are set, the lower index is reported, so a quit wins over another
        // message.
        DWORD woke = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (woke != WAIT_OBJECT_0 + 1)
            return;
        const std::wstring name = applicationName_.empty() ? L"Sendalo" : applicationName_;
        MessageBoxW(nullptr, text(IDS_ALREADY_RUNNING, name.c_str()).c_str(),
                    text(IDS_INFORMATION, name.c_str()).c_str(),
                    MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL);
        // Reset after the box closes, so several starts made while it was open do not each bring
        // up another one.
        ResetEvent(singleInstance_->event());
    }
}

} // namespace uploader
