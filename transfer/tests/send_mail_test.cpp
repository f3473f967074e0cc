// The SMTP notification against a scripted mail server.
#include "scripted_smtp_server.h"
#include "send_mail.h"

#include <gtest/gtest.h>

#include <regex>

using namespace sendalo::peers;

namespace {

// Sends mail with SendMail to a scripted SMTP server and checks the commands, the message as
// transmitted, and the result code with its error text. request gives a complete mail that a test
// then alters in one or two fields, and delivery gives the matching server dialogue, with room for
// authentication steps. Tests that inspect a finished delivery first call waitUntilDone, so that
// the server has played its script to the end. The codes seen here are 0 for delivered, 2 for
// socket failures, and 3 for a refusing or silent server.
_MAIL_INFO request(unsigned short port)
{
    _MAIL_INFO mail;
    mail.mailServer = "127.0.0.1";
    mail.mailPort = port;
    mail.sender = "uploader@example.com";
    mail.recipient = "owner@example.com";
    mail.subject = "Upload";
    mail.body = "Files arrived.\n";
    mail.heloName = "client.example.com";
    return mail;
}

// The authentication steps go between EHLO and MAIL FROM, the one place they may occur; an empty
// list means that the client must go straight to MAIL FROM, even though the EHLO reply offers
// AUTH.
SmtpScript delivery(std::initializer_list<SmtpStep> authentication, const char* greeting = "220 mail\r\n")
{
    SmtpScript script = {{.reply = greeting},
                         {.expect = "EHLO", .reply = "250-mail\r\n250-AUTH PLAIN LOGIN\r\n250 OK\r\n"}};
    script.insert(script.end(), authentication);
    script.push_back({.expect = "MAIL FROM:<uploader@example.com>", .reply = "250 ok\r\n"});
    script.push_back({.expect = "RCPT TO:<owner@example.com>", .reply = "250 ok\r\n"});
    script.push_back({.expect = "DATA", .reply = "354 go ahead\r\n"});
    // Has no command to match: after the 354 the server reads the message itself and then sends
    // this reply.
    script.push_back({.reply = "250 queued\r\n", .readData = true});
    script.push_back({.expect = "QUIT", .reply = "221 bye\r\n", .close = Close::AfterReply});
    return script;
}

// Ends with the empty line that closes the header, so a test can append the expected body
// directly.
const std::string kHeader = "To: owner@example.com\r\nFrom: uploader@example.com\r\nSubject: Upload\r\n"
                            "MIME-Version: 1.0\r\n"
                            "Content-Type: text/plain; charset=UTF-8; format=flowed\r\n\r\n";

} // namespace

TEST(SendMail, DeliversWithoutAuthenticationWhenNoUserIsGiven)
{
    // The greeting spans three lines, and the client must read through the last one before it
    // sends EHLO.
    ScriptedSmtpServer server(delivery({}, "220-mail.example.com\r\n220-second line\r\n220 ready\r\n"));
    _MAIL_INFO mail = request(server.port());
    // Mixes LF, CR LF and a bare CR, and has no line ending after the last line.
    mail.body = ".starts with a dot\nline two\r\n.\rlast";
    std::string error;
    EXPECT_EQ(SendMail(&mail, &error), 0) << error;
    ASSERT_TRUE(server.waitUntilDone());
    EXPECT_EQ(server.commands(),
              (std::vector<std::string>{"EHLO client.example.com", "MAIL FROM:<uploader@example.com>",
                                        "RCPT TO:<owner@example.com>", "DATA", "QUIT"}));
    ASSERT_EQ(server.messages().size(), 1u);
    // Line endings become CR LF and a leading dot is doubled, so the lone "." arrives intact.
    EXPECT_EQ(server.messages()[0],
              kHeader + "..starts with a dot\r\nline two\r\n..\r\nlast\r\n.\r\n");
}

TEST(SendMail, PlainRefusedThenLogin)
{
    ScriptedSmtpServer server(delivery({
        {.expect = "AUTH PLAIN am9lAGpvZQBzM2NyZXQ=", .reply = "504 unrecognized\r\n"},
        {.expect = "AUTH LOGIN", .reply = "334 VXNlcm5hbWU6\r\n"},
        {.expect = "am9l", .reply = "334 UGFzc3dvcmQ6\r\n"},
        {.expect = "czNjcmV0", .reply = "235 ok\r\n"},
    }));
    _MAIL_INFO mail = request(server.port());
    mail.mailUser = "joe";
    mail.mailPassword = "s3cret";
    std::string error;
    EXPECT_EQ(SendMail(&mail, &error), 0) << error;
    ASSERT_TRUE(server.waitUntilDone());
    // The scripted server notes commands that differ from the script, so this also proves the
    // exact credentials and their order.
    EXPECT_TRUE(server.mismatches().empty());
}

TEST(SendMail, BothMechanismsRefusedEndsWithTheServersReply)
{
    // The EHLO reply offers no AUTH, yet a mail with a user still tries both mechanisms and then
    // goes on to MAIL FROM.
    ScriptedSmtpServer server({{.reply = "220 mail\r\n"},
                               {.expect = "EHLO", .reply = "250 OK\r\n"},
                               {.expect = "AUTH PLAIN", .reply = "535 no\r\n"},
                               {.expect = "AUTH LOGIN", .reply = "504 no\r\n"},
                               {.expect = "MAIL FROM:", .reply = "530 Authentication required\r\n"}});
    _MAIL_INFO mail = request(server.port());
    mail.mailUser = "joe";
    std::string error;
    EXPECT_EQ(SendMail(&mail, &error), 3);
    // The text comes from the reply to MAIL FROM, not from the two earlier refusals, and keeps its
    // line ending.
    EXPECT_EQ(error, "530 Authentication required\r\n");
}

TEST(SendMail, HeaderValuesCannotAddLines)
{
    ScriptedSmtpServer server(delivery({}));
    _MAIL_INFO mail = request(server.port());
    // The value is cut at the line break, so the header must come out the same as for the plain
    // subject "Upload".
    mail.subject = "Upload\r\nBcc: everyone@example.com";
    mail.recipient = "owner@example.com\r\nRCPT TO:<other@example.com>";
    std::string error;
    EXPECT_EQ(SendMail(&mail, &error), 0) << error;
    ASSERT_TRUE(server.waitUntilDone());
    ASSERT_EQ(server.messages().size(), 1u);
    // kHeader includes the closing empty line, so an added Bcc line anywhere in the header would
    // break the match.
    EXPECT_EQ(server.messages()[0].substr(0, kHeader.size()), kHeader);
    EXPECT_EQ(server.received().find("other@example.com"), std::string::npos);
}

TEST(SendMail, EhloNameDefaultsToThisMachinesAddress)
{
    ScriptedSmtpServer server(delivery({}));
    _MAIL_INFO mail = request(server.port());
    mail.heloName.clear();
    std::string error;
    EXPECT_EQ(SendMail(&mail, &error), 0) << error;
    ASSERT_TRUE(server.waitUntilDone());
    EXPECT_TRUE(std::regex_match(server.commands().at(0),
                                 std::regex(R"(EHLO \d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})")))
        << server.commands().at(0);
}

TEST(SendMail, SocketFailuresAreCode2)
{
    unsigned short closedPort;
    {
        ScriptedSmtpServer gone({});
        closedPort = gone.port();
    }
    // An empty host name and a port where nobody listens fail in different ways but must give the
    // same code.
    for (const char* host : {"", "127.0.0.1"}) {
        _MAIL_INFO mail = request(closedPort);
        mail.mailServer = host;
        std::string error;
        EXPECT_EQ(SendMail(&mail, &error), 2) << host;
        // The number is left open because it depends on the failure and the platform.
        EXPECT_TRUE(std::regex_match(error, std::regex(R"(Socket error: \d+)"))) << error;
    }
}

TEST(SendMail, SilentServerGivesUpAfterTheReplyTimeout)
{
    ScriptedSmtpServer server({{.reply = "220 mail\r\n"}, {.expect = "EHLO", .silent = true}});
    _MAIL_INFO mail = request(server.port());
    std::string error;
    // The connection itself worked, so running out of time counts as a failed dialogue and not as
    // a socket failure.
    EXPECT_EQ(SendMail(&mail, &error), 3);
}
