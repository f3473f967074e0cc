#include "application.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QThread>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "about_window.h"
#include "app_images.h"
#include "application_presence.h"
#include "bundle.h"
#include "custom_alert_dialog.h"
#include "drag_window.h"
#include "instance_channel.h"
#include "job_window.h"
#include "logger.h"
#include "main_menu.h"
#include "open_panel.h"
#include "preferences_window.h"
#include "uploader_app_controller.h"

int QtApplicationUI::runApplicationAlert(const std::string& message,
                                        const std::string& information,
                                        const std::vector<std::string>& buttons)
{
    return CustomAlertDialog::runApplicationAlert(message, information, buttons);
}

std::unique_ptr<JobWindow> QtApplicationUI::makeJobWindow(unsigned)
{
    return std::make_unique<QtJobWindow>();
}

void QtApplicationUI::showDragWindow()
{
    dragWindow_.showWindow();
    if (menu_)
        menu_->setDragWindowShown(true);
}

void QtApplicationUI::performOnMainThread(const std::function<void()>& call)
{
    if (QThread::currentThread() == qApp->thread())
        call();
    else
        QMetaObject::invokeMethod(qApp, call, Qt::BlockingQueuedConnection);
}

namespace {

// Files handed over on the command line (opened from the file manager), absolute: they may
// go to a running Sendalo whose working folder is another.
std::vector<std::string> filesHandedOver(int argc, char** argv)
{
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        if (!std::filesystem::exists(argv[i], error))
            continue;
        std::filesystem::path path = std::filesystem::absolute(argv[i], error);
        if (!error)
            paths.push_back(path.lexically_normal().string());
    }
    return paths;
}

// Stops the hand-over thread before the controller it calls goes away.
struct StopServing {
    InstanceChannel& channel;
    ~StopServing() { channel.stop(); }
};

} // namespace

int runApplication(int argc, char** argv)
{
    // One Sendalo with windows per user and copy: a later start hands its files to the
    // running one and ends before it has loaded (or could save) the settings.
    std::vector<std::string> handedOver = filesHandedOver(argc, argv);
    InstanceChannel channel(
        InstanceChannel::socketPath(UploaderAppController::applicationIdentifier()));
    switch (channel.claim(handedOver)) {
    case InstanceChannel::Claim::HandedOver:
        return 0;
    case InstanceChannel::Claim::Unanswered:
        std::fprintf(stderr, "Sendalo: %s\n", channel.problem().c_str());
        return 1;
    case InstanceChannel::Claim::Standalone:
        std::fprintf(stderr, "Sendalo: %s; later starts will not find this one\n",
                     channel.problem().c_str());
        break;
    case InstanceChannel::Claim::Serving:
        if (!channel.problem().empty())
            std::fprintf(stderr, "Sendalo: %s\n", channel.problem().c_str());
        break;
    }

    QApplication application(argc, argv);
    std::string name = Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleName");
    application.setApplicationName(QString::fromStdString(name.empty() ? "Sendalo" : name));
    application.setWindowIcon(QIcon(appimages::applicationImage(128)));

    DragWindow dragWindow;
    QtApplicationUI ui(dragWindow);
    UploaderAppController controller(ui);
    // A log that cannot be written is said once per run, without holding up the job.
    Logger::controller().setProblemReporter([](std::string problem) {
        if (!problem.empty())
            problem[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(problem[0])));
        QMetaObject::invokeMethod(
            qApp, [problem] { CustomAlertDialog::runApplicationAlert(problem, "", {"OK"}); },
            Qt::QueuedConnection);
    });
    dragWindow.dragView()->setStartConnection(
        [&controller](const std::vector<std::string>& paths) { controller.startUpload(paths); });

    std::unique_ptr<PreferencesWindow> preferences;
    std::unique_ptr<AboutWindow> about;
    MainMenuCommands commands;
    commands.onOpen = [&] {
        auto paths = OpenPanel::chooseItems(dragWindow.isVisible() ? &dragWindow : nullptr);
        if (!paths.empty())
            controller.startUpload(paths);
    };
    commands.onPreferences = [&] {
        if (!preferences)
            preferences = std::make_unique<PreferencesWindow>(controller.preferences());
        preferences->showWindow();
    };
    commands.onAbout = [&] {
        if (!about)
            about = std::make_unique<AboutWindow>();
        about->showWindow();
    };
    commands.onShowLog = [] { Logger::controller().showLog(); };
    commands.onClearLog = [] { Logger::controller().clearLog(); };
    std::unique_ptr<ApplicationPresence> presence;
    commands.onQuit = [&] {
        if (presence)
            presence->requestQuit();
        else
            application.quit();
    };
    MainMenu menu(commands, &dragWindow);
    // No menu bar outlives the windows here: the drag window carries it.
    menu.attachTo(&dragWindow);
    ui.setMenu(&menu);

    // Files handed over on the command line wait for the start to finish, then form one
    // job; so do files a later start hands over meanwhile. Nothing handed over means "come
    // to the front".
    if (!handedOver.empty())
        controller.openFiles(handedOver);
    StopServing stopServing{channel};
    channel.serve([&application, &controller, &ui](const std::vector<std::string>& paths) {
        QMetaObject::invokeMethod(
            &application,
            [&controller, &ui, paths] {
                if (paths.empty())
                    ui.showDragWindow();
                else
                    controller.openFiles(paths);
            },
            Qt::QueuedConnection);
    });

    if (controller.applicationDidFinishLaunching() == UploaderAppController::Start::Quit)
        return 1;
    // With nothing else to show, the drag window is the way in.
    if (!dragWindow.isVisible() && handedOver.empty())
        ui.showDragWindow();

    ApplicationPresence::Hooks hooks;
    hooks.runningJobs = [&controller] { return controller.runningJobCount(); };
    hooks.confirmQuit = [](unsigned) {
        return CustomAlertDialog::runApplicationAlert(
                   ApplicationPresence::kQuitWhileRunningMessage,
                   ApplicationPresence::kQuitWhileRunningInformation, {"Quit", "Cancel"}) == 0;
    };
    hooks.quit = [&application, &controller] {
        // A running job's window refuses to close, which would hold up quit(); the user has
        // chosen to leave the jobs, and they are not waited for.
        if (controller.runningJobCount() > 0)
            QApplication::exit(0);
        else
            application.quit();
    };
    presence = std::make_unique<ApplicationPresence>(
        menu, dragWindow, QSystemTrayIcon::isSystemTrayAvailable(), std::move(hooks));

    int status = application.exec();
    Logger::controller().setProblemReporter(nullptr); // jobs left running outlive the windows
    presence.reset(); // its tray icon holds the menu's tray menu
    controller.applicationWillTerminate();
    return status;
}
