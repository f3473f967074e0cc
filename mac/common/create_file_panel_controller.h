// The name panel, as a model: proposes the name of an archive or comments file and takes
// the name the user enters. A SheetWindow shows it (name field filled with fileName(),
// label with titleText()) and answers with ok(text) or stop().
#pragma once

#include <string>

class SheetWindow;

class CreateFilePanelController {
public:
    // What ok() answers when OK is not enabled for the text: the panel stays open.
    static constexpr int kStillOpen = -1;

    // Also remembers the name's extension: the entered name must keep it.
    void setFileName(const std::string& name);
    const std::string& fileName() const { return _fileName; }
    const std::string& fileNameExtension() const { return _fileNameExtension; }
    void setTitleText(const std::string& text) { _titleText = text; }
    const std::string& titleText() const { return _titleText; }

    // Shows the panel on `window` and waits: 1 OK (fileName() is the entered name), 0 Stop.
    // Without a window, or with any answer but OK, Stop: nothing is named on a guess.
    int showCreateFilePanelForWindow(SheetWindow* window);

    // controlTextDidChange: OK is enabled exactly while the name field is not empty.
    static bool isOKEnabled(const std::string& text) { return !text.empty(); }

    // OK: `text` becomes the name, with the remembered extension appended when the text
    // ends in another one; 1. A text that cannot name a file in the destination folder
    // (nameProblem; also the empty text, for which the button is disabled) is refused:
    // the name stays, refusal() says why, and the answer is kStillOpen, to ask again.
    int ok(const std::string& text);
    // Why the last OK was refused; empty after an OK that was taken.
    const std::string& refusal() const { return _refusal; }

    // Why `name` cannot name a file in the destination folder, or "" when it can. The name
    // is joined to the destination path on the server and to a temporary folder here:
    // "/" or "\" would reach another folder, "." and ".." are folders, and control
    // characters end or split FTP commands.
    static std::string nameProblem(const std::string& name);
    // Stop: 0, the name unchanged.
    int stop() { return 0; }

    // What follows the last "." of the name's last component; empty without one, and for
    // a name whose only "." is its first character (".profile").
    static std::string pathExtension(const std::string& name);

private:
    std::string _fileName;
    std::string _fileNameExtension;
    std::string _titleText;
    std::string _refusal;
};
