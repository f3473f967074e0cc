/*
 * Builds the application, file and window menus once and turns each entry of the command table
 * into a QAction that both the menu bars and the tray menu display. Because those actions are
 * shared, a change of title or enabled state shows up wherever the action appears. The drag window
 * item is the exception to the table: it toggles the window itself, and its title follows both
 * that toggle and the window's own shownChanged signal.
 */
#include "main_menu.h"

#include "drag_window.h"

#include <QAction>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>

MainMenu::MainMenu(MainMenuCommands commands, DragWindow* dragWindow, QObject* parent)
    : QObject(parent),
      commands_(std::move(commands)),
      dragWindow_(dragWindow),
      applicationMenu_(std::make_unique<QMenu>(tr("Sendalo"))),
      fileMenu_(std::make_unique<QMenu>(tr("File"))),
      windowMenu_(std::make_unique<QMenu>(tr("Window")))
{
    about_ = addCommand(applicationMenu_.get(), tr("About"), commands_.onAbout);
    about_->setMenuRole(QAction::AboutRole);
    applicationMenu_->addSeparator();
    preferences_ = addCommand(applicationMenu_.get(), tr("Preferences..."), commands_.onPreferences);
    preferences_->setMenuRole(QAction::PreferencesRole);
    preferences_->setShortcut(QKeySequence::Preferences);
    applicationMenu_->addSeparator();
    quit_ = addCommand(applicationMenu_.get(), tr("Quit"), commands_.onQuit);
    quit_->setMenuRole(QAction::QuitRole);
    quit_->setShortcut(QKeySequence::Quit);

    open_ = addCommand(fileMenu_.get(), tr("Open..."), commands_.onOpen);
    open_->setShortcut(QKeySequence::Open);

    // This command is a lambda and so never empty, which means addCommand enables the item;
    // whether a drag window exists is applied separately just below.
    mShowDragWindowMenu = addCommand(windowMenu_.get(), tr("Show Drag Window"),
                                     [this] { onShowDragWindow(); });
    mShowDragWindowMenu->setEnabled(dragWindow_ != nullptr);
    windowMenu_->addSeparator();
    showLog_ = addCommand(windowMenu_.get(), tr("Show Log"), commands_.onShowLog);
    clearLog_ = addCommand(windowMenu_.get(), tr("Clear Log"), commands_.onClearLog);

    if (dragWindow_) {
        // Closing the drag window by its close box retitles the item as well.
        connect(dragWindow_, &DragWindow::shownChanged, this, &MainMenu::setDragWindowShown);
        // The signal reports later changes, so the title for the present state has to be set once
        // by hand.
        setDragWindowShown(dragWindow_->isVisible());
    }
}

// Defined here because the header only forward-declares QMenu, and unique_ptr needs the complete
// type to delete it.
MainMenu::~MainMenu() = default;

// An empty command leaves its item visible but grey. The state is decided once, here, so filling
// in a command later would not enable it.
QAction* MainMenu::addCommand(QMenu* menu, const QString& title, std::function<void()> command)
{
    QAction* action = menu->addAction(title);
    action->setEnabled(static_cast<bool>(command));
    connect(action, &QAction::triggered, this, [command = std::move(command)] {
        if (command)
            command();
    });
    return action;
}

QMenuBar* MainMenu::attachTo(QWidget* window)
{
    auto* bar = new QMenuBar(window);
    // QMenuBar does not take ownership of a menu added this way, so the same three menus can hang
    // in several bars while this object keeps them alive.
    bar->addMenu(applicationMenu_.get());
    bar->addMenu(fileMenu_.get());
    bar->addMenu(windowMenu_.get());
    if (window && window->layout())
        window->layout()->setMenuBar(bar);
    return bar;
}

QMenu* MainMenu::trayMenu()
{
    if (!trayMenu_) {
        trayMenu_ = std::make_unique<QMenu>();
        trayMenu_->addAction(open_);
        trayMenu_->addAction(mShowDragWindowMenu);
        trayMenu_->addSeparator();
        trayMenu_->addAction(preferences_);
        trayMenu_->addAction(about_);
        trayMenu_->addSeparator();
        trayMenu_->addAction(showLog_);
        trayMenu_->addAction(clearLog_);
        trayMenu_->addSeparator();
        trayMenu_->addAction(quit_);
    }
    return trayMenu_.get();
}

void MainMenu::onShowDragWindow()
{
    if (!dragWindow_)
        return;
    if (dragWindow_->isVisible()) {
        dragWindow_->close();
        setDragWindowShown(false);
    } else {
        dragWindow_->showWindow();
        setDragWindowShown(true);
    }
}

void MainMenu::setDragWindowShown(bool shown)
{
    mShowDragWindowMenu->setText(shown ? tr("Hide Drag Window") : tr("Show Drag Window"));
}
