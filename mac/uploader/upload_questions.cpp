/*
 * Turns a job error into the alert that asks the user what to do, and a line of FTP traffic into
 * its log form. For an error, alertForJobError looks up the name in a constant table, puts the
 * reason into the message and sets the button codes; the name clash also gets its extra controls.
 * For traffic, trafficLineForLog masks first, then spells out line ends, then cuts. The two share
 * no changing state, so calls do not affect one another.
 */
#include "upload_questions.h"

#include <cstring>

namespace upload {

namespace {

// Counted in bytes after line ends are spelled out, so a closing CR LF takes four of them.
constexpr std::size_t kLogLineLimit = 255;

// "%@" in a message stands for the error's reason.
std::string fill(const std::string& message, const std::string& value)
{
    // Only the first mark is replaced, and the inserted value is not searched again: a file name
    // that itself contains "%@" appears unchanged.
    auto at = message.find("%@");
    return at == std::string::npos ? message : message.substr(0, at) + value + message.substr(at + 2);
}

// A row of the table below. The error text must equal the JobError's name letter for letter, or
// the question is never found. An unused button has an empty title and the code -2.
struct Question {
    const char* error;
    const char* message;
    const char* information;
    const char* defaultTitle;
    int defaultCode;
    const char* alternateTitle;
    int alternateCode;
    const char* otherTitle;
    int otherCode;
};

// Codes follow the title, not the position: "Stop" is 4 both as the default button and as the
// alternate one, and "Try Again" is 5.
const Question kQuestions[] = {
    {"Cannot Connect To Server", "Could not connect to server", "", "Try Again", 5, "Stop", 4,
     "", -2},
    {"Cannot Connect To Proxy Server", "Could not connect to proxy server %@", "", "Try Again",
     5, "Stop", 4, "", -2},
    {"Cannot Connect To Server Using Proxy", "You cannot connect using proxy.", "", "Try Again",
     5, "Stop", 4, "", -2},
    {"Invalid Autorization",
     "Transfer failed: You have entered an invalid username or password.",
     "Please check that CAPS-LOCK is not on, and try again.", "Stop", 4, "", -2, "", -2},
    {"Incorrect Path",
     "Could not find the specified path %@ on the remote server. Please contact the server "
     "administrator.",
     "Please contact the server administrator.", "Stop", 4, "", -2, "", -2},
    {"File Already Exists On Server",
     "File \"%@\" already exists in this location.  Do you want to replace it with the one you "
     "are uploading?",
     "A file with the same name already exists in this folder. Replacing it will overwrite its "
     "current contents.",
     "Replace", 8, "Stop", 4, "Don't Replace", 9},
    {"Cannot Uplod File To Server", "Cannot upload file  \"%@\".", "", "Try Again", 5, "Stop", 4,
     "Ignore", 6},
    {"Cannot Create Folder On Server", "Folder \"%@\" could not be created.", "", "Try Again", 5,
     "Stop", 4, "Ignore", 6},
    {"Cannot Add Item To Archive", "\"%@\" could not be added to the archive.", "", "Try Again", 5,
     "Stop", 4, "Ignore", 6},
};

} // namespace

std::unique_ptr<CustomAlertController> alertForJobError(const JobError& error,
                                                        const QuestionSettings& settings)
{
    for (const Question& q : kQuestions) {
        if (error.name != q.error)
            continue;
        std::string value = error.reason;
        // The address comes from the settings here, not from the error: "proxy.lan" and "3128"
        // give "proxy.lan:3128".
        if (error.name == "Cannot Connect To Proxy Server")
            value = settings.proxyHost + ":" + settings.proxyPort;
        // What is known about the cause says more than the question's standing text.
        auto alert = CustomAlertController::customAlertWithMessageText(
            fill(q.message, value), q.defaultTitle, q.alternateTitle, q.otherTitle,
            error.detail.empty() ? q.information : error.detail);
        alert->setReturnCodeForDefaultButton(q.defaultCode, q.alternateCode, q.otherCode);
        if (error.name == "File Already Exists On Server") {
            alert->setVisibleApplyToAll(true);
            if (settings.reloadingFiles) {
                alert->setVisibleResume(true);
                alert->setResumeText("Resume");
                alert->setReturnCodeForResumeButton(alertcode::Resume);
                // With compression on, Resume stays in view but cannot be chosen.
                alert->setEnabledResume(!settings.compression);
            }
        }
        return alert;
    }
    return nullptr;
}

std::string trafficLineForLog(const std::string& traffic)
{
    // Tested on the whole incoming line, before the cut, so a match beyond the limit still counts.
    if (traffic.find("PASS") != std::string::npos)
        return "PASS *HIDDEN*";
    std::string line;
    line.reserve(traffic.size());
    for (char c : traffic) {
        if (c == '\r')
            line += "\\r";
        else if (c == '\n')
            line += "\\n";
        else
            line += c;
    }
    if (line.size() > kLogLineLimit) {
        // line[cut] is the first byte to be dropped. With 254 letters and a two-byte "é",
        // line[255] is the second half of "é", so cut moves back to 254 and the character goes as
        // a whole.
        std::size_t cut = kLogLineLimit;
        // Back up over continuation bytes so that no character is cut in two.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        line.resize(cut);
    }
    return line;
}

} // namespace upload
