// The questions the upload driver asks about a job error, and the log form of a traffic
// line; plain functions, so the driver, the command line and tests share them.
#pragma once

#include <memory>
#include <string>

#include "custom_alert_controller.h"
#include "job_error.h"

namespace upload {

struct QuestionSettings {
    bool reloadingFiles = false; // "Reloading Files": offer Resume on a name clash
    bool compression = false;    // "Compression": a resumed archive would be a new one
    std::string proxyHost;       // for "Cannot Connect To Proxy Server"
    std::string proxyPort;
};

// The alert for `error`, or nullptr when the error has no question (the answer is then
// alertcode::None).
std::unique_ptr<CustomAlertController> alertForJobError(const JobError& error,
                                                        const QuestionSettings& settings);

// A traffic line as the log shows it: a line with "PASS" anywhere becomes "PASS *HIDDEN*";
// carriage returns and line feeds are spelled \r and \n; at most 255 characters (never
// cutting a UTF-8 character in two).
std::string trafficLineForLog(const std::string& traffic);

} // namespace upload
