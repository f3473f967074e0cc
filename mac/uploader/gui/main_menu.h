// The application's menu: Open..., Preferences..., About, Show Log, Clear Log, Show/Hide
// Drag Window and Quit. The commands are the application controller's; the menu only
// calls them, and keeps the drag window's item titled after what it will do.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

class DragWindow;
class QAction;
class QMenu;
class QMenuBar;
class QWidget;

struct MainMenuCommands {
    std::function<void()> onOpen;
    std::function<void()> onPreferences;
    std::function<void()> onAbout;
    std::function<void()> onShowLog;
    std::function<void()> onClearLog;
    std::function<void()> onQuit;
};

class MainMenu : public QObject {
    Q_OBJECT
public:
    // `dragWindow` may be null (then the drag window item is disabled).
    MainMenu(MainMenuCommands commands, DragWindow* dragWindow, QObject* parent = nullptr);
    ~MainMenu() override;

    // A menu bar holding the application's menus, owned by `window` and placed at the top
    // of its layout; without a window, a bar of its own (on macOS the global menu bar).
    // Every bar shares the same commands and titles.
    QMenuBar* attachTo(QWidget* window);
    // One menu with every command, for the tray icon; made on first use, owned here.
    QMenu* trayMenu();

    QAction* openAction() const { return open_; }
    QAction* preferencesAction() const { return preferences_; }
    QAction* aboutAction() const { return about_; }
    QAction* showLogAction() const { return showLog_; }
    QAction* clearLogAction() const { return clearLog_; }
    QAction* showDragWindowAction() const { return mShowDragWindowMenu; }
    QAction* quitAction() const { return quit_; }

    // onShowDragWindow: a shown drag window closes and the item reads "Show Drag Window";
    // a hidden one is shown and the item reads "Hide Drag Window".
    void onShowDragWindow();
    // The item's title for a drag window that is shown (or not).
    void setDragWindowShown(bool shown);

private:
    QAction* addCommand(QMenu* menu, const QString& title, std::function<void()> command);

    MainMenuCommands commands_;
    DragWindow* dragWindow_;
    std::unique_ptr<QMenu> applicationMenu_;
    std::unique_ptr<QMenu> fileMenu_;
    std::unique_ptr<QMenu> windowMenu_;
    std::unique_ptr<QMenu> trayMenu_;
    QAction* open_ = nullptr;
    QAction* preferences_ = nullptr;
    QAction* about_ = nullptr;
    QAction* showLog_ = nullptr;
    QAction* clearLog_ = nullptr;
    QAction* mShowDragWindowMenu = nullptr;
    QAction* quit_ = nullptr;
};
