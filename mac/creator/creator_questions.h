// The sheets and alerts the definition window raises. The logic never touches widgets: the
// Qt window shows sheets, the command line answers from its options, tests from a script.
#pragma once

#include <optional>
#include <string>

class CreatorQuestions {
public:
    virtual ~CreatorQuestions() = default;

    // "OK"/"Cancel" warnings (choosing Zip, turning resource forks off): true for OK.
    virtual bool askOKCancel(const std::string& message, const std::string& information) = 0;
    // "Invalid value." with the failed check's message as informative text (button "OK").
    virtual void showInvalidValue(const std::string& message, const std::string& information) = 0;
    // A modal warning with the button "OK" (an icon file that cannot be opened, a build
    // that could not start).
    virtual void showWarning(const std::string& message) = 0;
    // The save panel: the path chosen (folder and name as typed), nothing for Cancel.
    virtual std::optional<std::string> askSaveName(const std::string& proposedName) = 0;
    // "Replace"/"Cancel" for a package file that exists already: true for Replace.
    virtual bool askReplace(const std::string& message) = 0;
};
