// Keeps Sendalo reachable when its drag window is hidden or closed. Where the desktop has a
// tray, an icon there carries the application's menu and closing windows ends nothing;
// where it has none, closing (or hiding) the last window quits, asking first while a job
// runs, since nothing would be left to come back through.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

class DragWindow;
class MainMenu;
class QSystemTrayIcon;

class ApplicationPresence : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<unsigned()> runningJobs;
        // Whether to quit although `runningJobs` jobs run (they stop where they are).
        std::function<bool(unsigned runningJobs)> confirmQuit;
        std::function<void()> quit;
    };

    static constexpr const char* kQuitWhileRunningMessage =
        "An upload is still running. Quit Sendalo anyway?";
    static constexpr const char* kQuitWhileRunningInformation =
        "The upload stops where it is; what has not arrived must be sent again.";

    // Takes over the application's quitting on the last window (call once start-up is
    // done: the alerts of the start are windows too).
    ApplicationPresence(MainMenu& menu, DragWindow& dragWindow, bool trayAvailable, Hooks hooks,
                        QObject* parent = nullptr);
    ~ApplicationPresence() override;

    // The tray icon; null where the desktop has no tray.
    QSystemTrayIcon* trayIcon() const { return tray_.get(); }
    // The Quit command: asks first while jobs run; false when the user stays.
    bool requestQuit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void checkLastWindow();

    DragWindow& dragWindow_;
    Hooks hooks_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    bool checkQueued_ = false;
};
