// The window a job's questions are attached to as sheets.
//
// Logic never touches widgets: a stop question, a name clash or a proxy login is handed to
// the window the question belongs to, which answers it in its own way. The GUI's job
// window shows a window-modal sheet and blocks the asking thread until the user answers on
// the main thread; the command line answers from flags or asks at the terminal; tests
// answer from a script. Each call returns when the question is answered.
#pragma once

class CustomAlertController;
class CreateFilePanelController;
class ProxyLoginWindowController;

class SheetWindow {
public:
    virtual ~SheetWindow() = default;

    // The alert's result code (the alert's recorded code of the button chosen); the
    // apply-to-all choice is left in the alert (setApplyToAll).
    virtual int runAlertSheet(CustomAlertController& alert) = 0;

    // The name panel: 1 OK (the name is left in the panel), 0 Stop. Without a way to ask,
    // Stop: nothing is named on a guess.
    virtual int runCreateFilePanelSheet(CreateFilePanelController&) { return 0; }

    // The proxy login panel: 1 OK (login and password left in the panel), 0 Cancel.
    virtual int runProxyLoginSheet(ProxyLoginWindowController&) { return 0; }
};
