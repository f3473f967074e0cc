/*
 * Checks the questions asked about job errors and the log form of traffic lines by calling
 * alertForJobError and trafficLineForLog directly, without starting a job or a server. The first
 * two tests run tables of cases through the alert function, one for texts and return codes, the
 * other for the Resume button. The last one feeds single lines to the log function. Expected texts
 * and codes are written out here, so a change to the question table has to be made in both places.
 */
#include "upload_questions.h"

#include <gtest/gtest.h>

using upload::alertForJobError;
using upload::QuestionSettings;
using upload::trafficLineForLog;

// Each row gives an error and its reason, then the full alert expected. An empty button title goes
// with the code -2 throughout. The reason "ftp.example.com" does not turn up in its message,
// because that text has no place for it.
TEST(UploadQuestions, EachJobErrorHasItsMessageButtonsAndCodes)
{
    struct Case {
        std::string error, reason, message, information;
        std::string defaultTitle, alternateTitle, otherTitle;
        int defaultCode, alternateCode, otherCode;
    } cases[] = {
        {"Cannot Connect To Server", "ftp.example.com", "Could not connect to server", "",
         "Try Again", "Stop", "", 5, 4, -2},
        {"Cannot Connect To Proxy Server", "", "Could not connect to proxy server proxy.lan:3128",
         "", "Try Again", "Stop", "", 5, 4, -2},
        {"Cannot Connect To Server Using Proxy", "", "You cannot connect using proxy.", "",
         "Try Again", "Stop", "", 5, 4, -2},
        {"Invalid Autorization", "h",
         "Transfer failed: You have entered an invalid username or password.",
         "Please check that CAPS-LOCK is not on, and try again.", "Stop", "", "", 4, -2, -2},
        {"Incorrect Path", "/in/box",
         "Could not find the specified path /in/box on the remote server. Please contact the "
         "server administrator.",
         "Please contact the server administrator.", "Stop", "", "", 4, -2, -2},
        {"File Already Exists On Server", "a.txt",
         "File \"a.txt\" already exists in this location.  Do you want to replace it with the "
         "one you are uploading?",
         "A file with the same name already exists in this folder. Replacing it will overwrite "
         "its current contents.",
         "Replace", "Stop", "Don't Replace", 8, 4, 9},
        {"Cannot Uplod File To Server", "b c", "Cannot upload file  \"b c\".", "", "Try Again",
         "Stop", "Ignore", 5, 4, 6},
        {"Cannot Create Folder On Server", "Sub", "Folder \"Sub\" could not be created.", "",
         "Try Again", "Stop", "Ignore", 5, 4, 6},
        {"Cannot Add Item To Archive", "A/f", "\"A/f\" could not be added to the archive.", "",
         "Try Again", "Stop", "Ignore", 5, 4, 6},
    };
    // Only the proxy server question uses these: its row has an empty reason, yet the message must
    // end in "proxy.lan:3128".
    QuestionSettings settings;
    settings.proxyHost = "proxy.lan";
    settings.proxyPort = "3128";
    for (const Case& c : cases) {
        auto alert = alertForJobError(JobError(c.error, c.reason), settings);
        // Stops the test on a missing alert, since the pointer is dereferenced right after.
        ASSERT_TRUE(alert) << c.error;
        EXPECT_EQ(alert->messageText(), c.message);
        EXPECT_EQ(alert->informationText(), c.information);
        EXPECT_EQ(alert->defaultText(), c.defaultTitle);
        EXPECT_EQ(alert->alternateText(), c.alternateTitle);
        EXPECT_EQ(alert->otherText(), c.otherTitle);
        EXPECT_EQ(alert->defaultButtonReturnCode(), c.defaultCode);
        EXPECT_EQ(alert->alternateButtonReturnCode(), c.alternateCode);
        EXPECT_EQ(alert->otherButtonReturnCode(), c.otherCode);
        EXPECT_EQ(alert->isVisibleApplyToAll(), c.error == "File Already Exists On Server");
        // Reloading is off by default in QuestionSettings, so even the name clash shows no Resume
        // here.
        EXPECT_FALSE(alert->isVisibleResume());
    }
    // A stopped job has no entry in the table, so nothing is asked.
    EXPECT_FALSE(alertForJobError(JobError("Job Is Stopped", ""), settings));

    // A known cause is shown with the question.
    auto withCause = alertForJobError(
        JobError("Cannot Uplod File To Server", "b c", "The file became shorter while it was sent."),
        settings);
    ASSERT_TRUE(withCause);
    EXPECT_EQ(withCause->messageText(), "Cannot upload file  \"b c\".");
    EXPECT_EQ(withCause->informationText(), "The file became shorter while it was sent.");
}

// Without reloading the button is hidden but still counts as enabled, because the enabled state is
// only set once Resume is offered. Compression leaves the button visible and greys it out.
TEST(UploadQuestions, ResumeIsOfferedWithReloadingAndDisabledWithCompression)
{
    struct Case {
        bool reloading, compression, visible, enabled;
    } cases[] = {{false, false, false, true}, {true, false, true, true}, {true, true, true, false}};
    for (const Case& c : cases) {
        QuestionSettings settings;
        settings.reloadingFiles = c.reloading;
        settings.compression = c.compression;
        auto alert = alertForJobError(JobError("File Already Exists On Server", "f"), settings);
        EXPECT_EQ(alert->isVisibleResume(), c.visible);
        EXPECT_EQ(alert->isEnabledResume(), c.enabled);
        // Title and code are set together with visibility, so they are compared only for a visible
        // button.
        if (c.visible) {
            EXPECT_EQ(alert->resumeText(), "Resume");
            EXPECT_EQ(alert->resumeButtonReturnCode(), 10);
        }
        // The laid out button must carry the same two states as the alert it is built from.
        auto layout = alert->awakeFromNib();
        EXPECT_EQ(layout.resumeButton.hidden, !c.visible);
        EXPECT_EQ(layout.resumeButton.enabled, c.enabled);
    }
}

TEST(UploadQuestions, TrafficLinesAreMaskedSpelledOutAndCut)
{
    EXPECT_EQ(trafficLineForLog("PASS secret\r\n"), "PASS *HIDDEN*");
    // The capitals PASS are found inside a longer word and in a server reply too, and the whole
    // line is replaced, its number and line end included.
    EXPECT_EQ(trafficLineForLog("331 Send PASSword now\r\n"), "PASS *HIDDEN*");
    // The expected text holds backslashes and letters, not control characters, so the log entry
    // stays on one line.
    EXPECT_EQ(trafficLineForLog("226 Transfer complete.\r\n"), "226 Transfer complete.\\r\\n");
    EXPECT_EQ(trafficLineForLog(std::string(300, 'x')), std::string(255, 'x'));
    // 254 ASCII characters then "é" (two bytes): the cut keeps whole characters.
    EXPECT_EQ(trafficLineForLog(std::string(254, 'x') + "é"), std::string(254, 'x'));
}
