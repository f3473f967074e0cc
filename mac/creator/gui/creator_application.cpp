#include "creator_application.h"

#include "new_uploader_window.h"
#include "remote_folder_sheets.h"

#include "about_window_controller.h"
#include "creator_about_window.h"
#include "creator_preferences_window.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>

void QtCreatorUI::showPreferencesWindow()
{
    CreatorPreferencesWindow::window().showWindow();
}

void QtCreatorUI::showAboutWindow()
{
    AboutWindowController& about = AboutWindowController::createAboutWindowController();
    about.setWindowPresenter([](const AboutFields& fields) { CreatorAboutWindow::showWindow(fields); });
    about.showWindow();
}

bool QtCreatorUI::openURL(const std::string& url)
{
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

CreatorMenu::CreatorMenu(AppDelegate& delegate, QObject* parent)
    : QObject(parent), delegate_(delegate), bar_(std::make_unique<QMenuBar>())
{
    bar_->setObjectName("creatorMenuBar");
    bar_->setWindowTitle(QStringLiteral("Sendalo Creator"));
    QMenu* application = bar_->addMenu(QStringLiteral("Sendalo Creator"));
    about_ = addItem(application, tr("About"), &CreatorMenu::about);
    about_->setMenuRole(QAction::AboutRole);
    preferences_ = addItem(application, tr("Preferences..."), &CreatorMenu::preferences);
    preferences_->setMenuRole(QAction::PreferencesRole);
    application->addSeparator();
    quit_ = addItem(application, tr("Quit"), &CreatorMenu::quit);
    quit_->setMenuRole(QAction::QuitRole);
    quit_->setShortcut(QKeySequence::Quit);

    QMenu* file = bar_->addMenu(tr("File"));
    newUploader_ = addItem(file, tr(AppDelegate::kNewUploaderTitle), &CreatorMenu::newUploader);
    newUploader_->setShortcut(QKeySequence::New);

    QMenu* help = bar_->addMenu(tr("Help"));
    homePage_ = addItem(help, tr("Home Page"), &CreatorMenu::homePage);

    for (QMenu* menu : {application, file, help})
        connect(menu, &QMenu::aboutToShow, this, &CreatorMenu::validateMenuItems);
    validateMenuItems();
}

CreatorMenu::~CreatorMenu() = default;

QAction* CreatorMenu::addItem(QMenu* menu, const QString& title, void (CreatorMenu::*command)())
{
    QAction* action = menu->addAction(title);
    connect(action, &QAction::triggered, this, [this, command] { (this->*command)(); });
    return action;
}

void CreatorMenu::validateMenuItems()
{
    // The delegate judges by the English title, as the items are named in the menu's layout.
    const std::pair<QAction*, const char*> items[] = {
        {newUploader_, AppDelegate::kNewUploaderTitle}, {preferences_, "Preferences..."},
        {about_, "About"}, {homePage_, "Home Page"}, {quit_, "Quit"}};
    for (const auto& [action, title] : items)
        action->setEnabled(delegate_.validateMenuItem(title));
}

void CreatorMenu::newUploader()
{
    // A shortcut reaches the item without its menu opening: judge it again first.
    validateMenuItems();
    if (newUploader_->isEnabled())
        delegate_.newUploader();
}

void CreatorMenu::preferences()
{
    delegate_.prefernces();
}

void CreatorMenu::about()
{
    delegate_.about();
}

void CreatorMenu::homePage()
{
    delegate_.homePage();
}

void CreatorMenu::quit()
{
    QApplication::quit();
}

namespace {

// The browser's sheets on the definition window; Apply writes the chosen folder into the
// window's destination path field through the window's own setter.
class DefinitionBrowserSheets : public RemoteFolderSheetsView {
public:
    explicit DefinitionBrowserSheets(const RemoteFolderRequest& request)
        : RemoteFolderSheetsView(request.parentWindow, nullptr),
          setDestination_(request.setDestinationPath)
    {
    }
    void setDestinationPathField(const std::string& path) override
    {
        if (setDestination_)
            setDestination_(path);
    }

private:
    std::function<void(const std::string&)> setDestination_;
};

} // namespace

int runCreatorApplication(int argc, char** argv)
{
    QApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("Sendalo Creator"));

    QtCreatorUI ui;
    AppDelegate delegate(ui);
    CreatorMenu menu(delegate);
    QObject::connect(&application, &QApplication::aboutToQuit, [&delegate] {
        delegate.applicationWillTerminate();
    });
#ifndef Q_OS_MACOS
    // Without a global menu bar the menus get a window of their own; closing it (and every
    // other window the Creator keeps open) ends the Creator, as Quit does.
    menu.menuBar()->show();
#endif
    // The definition window registers itself before start-up, so that start-up can show it.
    setUpDefinitionWindow(AppDelegate::preferences());
    AppDelegate::registerDefinitionWindow({showDefinitionWindow, isDefinitionWindowVisible});

    // Browse and Test: one connection at a time, its sheets on the definition window; a new
    // request ends the one before.
    std::unique_ptr<DefinitionBrowserSheets> browserSheets;
    std::shared_ptr<RemoteFolderDataSource> browser;
    definitionWindow()->setRemoteFolderHook([&](const RemoteFolderRequest& request) {
        if (browser)
            browser->stopConnection();
        browser.reset();
        browserSheets = std::make_unique<DefinitionBrowserSheets>(request);
        // An empty test-file path is the bundle's own "vorlintu.tst".
        browser = RemoteFolderDataSource::create(AppDelegate::preferences(), *browserSheets, {});
        browserSheets->setDataSource(browser);
        browser->setIsSendFile(request.sendTestFile);
        browser->startConnection();
    });
    delegate.applicationDidFinishLaunching();
    int status = application.exec();
    if (browser)
        browser->stopConnection();
    AppDelegate::unregisterDefinitionWindow();
    return status;
}
