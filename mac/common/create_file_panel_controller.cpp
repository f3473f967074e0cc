/*
 * Takes the name a user enters for a new file and makes it keep the proposed extension.
 * setFileName must come before the panel is shown, since it stores the extension that ok later
 * compares with. A refused text leaves the name as it was.
 */
#include "create_file_panel_controller.h"

#include "sheet_window.h"

std::string CreateFilePanelController::pathExtension(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = name.rfind('.');
    // In "a.b/.profile" start and dot are both 4, so the extension is empty.
    if (dot == std::string::npos || dot <= start)
        return {};
    return name.substr(dot + 1);
}

void CreateFilePanelController::setFileName(const std::string& name)
{
    _fileName = name;
    _fileNameExtension = pathExtension(name);
}

int CreateFilePanelController::showCreateFilePanelForWindow(SheetWindow* window)
{
    if (!window)
        return 0;
    return window->runCreateFilePanelSheet(*this) == 1 ? 1 : 0;
}

std::string CreateFilePanelController::nameProblem(const std::string& name)
{
    if (name.empty())
        return "The name is empty.";
    if (name == "." || name == "..")
        return "\"" + name + "\" is not a file name.";
    if (name.find_first_of("/\\") != std::string::npos)
        return "A name cannot contain \"/\" or \"\\\": the file must stay in the "
               "destination folder.";
    // The cast keeps UTF-8 bytes of 0x80 and up from counting as negative, hence below 0x20, where
    // char is signed.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return "A name cannot contain control characters.";
    return {};
}

int CreateFilePanelController::ok(const std::string& text)
{
    _refusal = nameProblem(text);
    if (!_refusal.empty())
        return kStillOpen;
    // The comparison minds case: with "zip" remembered, "a.ZIP" becomes "a.ZIP.zip".
    _fileName = text;
    // Without a remembered extension there is nothing to keep ("name." would be wrong).
    if (!_fileNameExtension.empty() && pathExtension(text) != _fileNameExtension)
        _fileName += "." + _fileNameExtension;
    return 1;
}
