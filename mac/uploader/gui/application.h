// Sendalo with its windows: the drag window, the menu, the preferences and about windows,
// and a window per job, over UploaderAppController.
#pragma once

#include "uploader_app_controller.h"

class DragWindow;
class MainMenu;

// What the application asks of its windows: alerts, a window per job (made on the job's
// thread), the drag window, and calls carried to the GUI thread.
class QtApplicationUI : public ApplicationUI {
public:
    explicit QtApplicationUI(DragWindow& dragWindow) : dragWindow_(dragWindow) {}
    void setMenu(MainMenu* menu) { menu_ = menu; }

    int runApplicationAlert(const std::string& message, const std::string& information,
                            const std::vector<std::string>& buttons) override;
    std::unique_ptr<JobWindow> makeJobWindow(unsigned jobNumber) override;
    void showDragWindow() override;
    void performOnMainThread(const std::function<void()>& call) override;

private:
    DragWindow& dragWindow_;
    MainMenu* menu_ = nullptr;
};

// Runs the application until it quits; the process's exit status.
int runApplication(int argc, char** argv);
