#include "creator_application.h"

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
    // The definition window registers itself with AppDelegate::registerDefinitionWindow
    // before this point, so that start-up can show it; until it has, New Uploader... is off.
    delegate.applicationDidFinishLaunching();
    return application.exec();
}
