#include "application.h"

#include <QApplication>
#include <QThread>

#include <cctype>
#include <filesystem>
#include <memory>

#include "about_window.h"
#include "app_images.h"
#include "bundle.h"
#include "custom_alert_dialog.h"
#include "drag_window.h"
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

int runApplication(int argc, char** argv)
{
    QApplication application(argc, argv);
    std::string name = Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleName");
    application.setApplicationName(QString::fromStdString(name.empty() ? "Sendalo" : name));
    application.setWindowIcon(QIcon(appimages::applicationImage(128)));

    DragWindow dragWindow;
    QtApplicationUI ui(dragWindow);
    UploaderAppController controller(ui);
    // A log that cannot be written is said once per run, without holding up the job.
    Logger::controller().setProblemReporter([](std::string problem) {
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
    commands.onQuit = [&application] { application.quit(); };
    MainMenu menu(commands, &dragWindow);
    // No menu bar outlives the windows here: the drag window carries it.
    menu.attachTo(&dragWindow);
    ui.setMenu(&menu);

    // Files handed over on the command line (opened from the file manager) wait for the
    // start to finish, then form one job.
    std::vector<std::string> handedOver;
    for (int i = 1; i < argc; ++i) {
        std::error_code ignored;
        if (std::filesystem::exists(argv[i], ignored))
            handedOver.push_back(argv[i]);
    }
    if (!handedOver.empty())
        controller.openFiles(handedOver);

    if (controller.applicationDidFinishLaunching() == UploaderAppController::Start::Quit)
        return 1;
    // With nothing else to show, the drag window is the way in.
    if (!dragWindow.isVisible() && handedOver.empty())
        ui.showDragWindow();

    int status = application.exec();
    Logger::controller().setProblemReporter(nullptr); // jobs left running outlive the windows
    controller.applicationWillTerminate();
    return status;
}
