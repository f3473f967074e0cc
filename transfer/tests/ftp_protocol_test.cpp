// Exact conversations between the FTP engine and a scripted server.
#include "scripted_ftp_server.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace sendalo::peers;
using namespace transfer_test;

namespace {

using Commands = std::vector<std::string>;

// Greeting and a USER/PASS login; TYPE I is the login's own probe after PASS.
FtpScript login(const std::string& greeting = "220 ready\r\n")
{
    // The first step expects nothing, because an FTP server speaks first; its reply is sent as
    // soon as the client connects.
    return {{.reply = greeting},
            {.expect = "USER joe", .reply = "331 password please\r\n"},
            {.expect = "PASS pw", .reply = "230 logged in\r\n"},
            {.expect = "TYPE I", .reply = "200 binary\r\n"}};
}
// What the server must have received after login(): three commands for four script steps, since
// the greeting answers none. A change to login() needs the same change here.
const Commands kLoginCommands = {"USER joe", "PASS pw", "TYPE I"};

// After a reconnection the engine logs in, absorbs stray lines with a probe and
// enters the folder it was in.
FtpScript relogin(const std::string& folder)
{
    return join({login(), {{.expect = "TYPE I", .reply = "200 binary\r\n"},
                           {.expect = "CWD " + folder, .reply = "250 ok\r\n"}}});
}
Commands reloginCommands(const std::string& folder)
{
    return {"USER joe", "PASS pw", "TYPE I", "TYPE I", "CWD " + folder};
}

// The refusal is deliberate: the scripts carry on with CWD and the data connection after the 500,
// so an upload must not depend on this command being accepted.
const FtpStep kMacbD{.expect = "MACB D", .reply = "500 MACB not understood\r\n"};
const FtpStep kCwdUp{.expect = "CWD /up", .reply = "250 ok\r\n"};
const FtpStep kPasv{.expect = "PASV", .reply = "227 Entering Passive Mode ({pasv}).\r\n",
                    .data = FtpData::Pasv};
// Only the address is spelled out. The real command goes on with two port numbers that differ from
// run to run, and the test body cuts them off before it compares the lists.
const FtpStep kPort{.expect = "PORT 127,0,0,1", .reply = "200 PORT ok\r\n", .data = FtpData::Port};

// One successful STOR exchange: the preliminary 150, the file over the data connection, then
// finalReply. Passing another finalReply makes the server fail after the data has arrived (552),
// and an empty one makes it fall silent.
FtpStep store(const std::string& name, const std::string& finalReply = "226 done\r\n")
{
    return {.expect = "STOR " + name, .reply = finalReply, .data = FtpData::Store,
            .preliminary = "150 go\r\n"};
}

// Lets the expected lists be written as sums. The left list is taken by value, so adding to
// kLoginCommands extends a copy and leaves the shared constant as it was. Braced lists must be
// written as Commands{...}, since a bare brace list cannot be an operand of +.
Commands operator+(Commands a, const Commands& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One row of the test table: what the server plays, what the client does, and what must come of
// both. Rows are filled by position, so a new field belongs at the end with a default, or every
// row below shifts.
struct Scenario {
    const char* name;
    FtpScript script;
    // Drives the client and folds all its steps into one bool. The && chains stop at the first
    // step that goes wrong, so later commands are then missing from the server's list too.
    std::function<bool(Client&, const TempDir&)> run;
    // What run must return. For a scenario that expects false, an early failure such as a refused
    // login would also match; the command list is what proves that the client got as far as
    // intended.
    bool result;
    // Written out in full instead of being derived from the script, so that a command sent too
    // often, too early or not at all shows up as a difference.
    Commands commands;
    // The folder the client is set up with. A relative one, such as "incoming", makes the engine
    // ask PWD after the login; an absolute one needs no such question.
    const char* path = "/up";
    // True starts with PORT, false with PASV; the engine may still change over when the server
    // refuses.
    bool active = false;
    // Further checks on what the server stored and the client logged.
    std::function<void(const ScriptedFtpServer&, const Client&)> check = nullptr;
};

// Uploads a file under its own name: the first name is the one on the server, the third the one in
// the temporary folder. A non-zero offset skips that many bytes of the local file and appends the
// rest.
bool sendFile(Client& c, const TempDir& dir, const char* name, unsigned long offset = 0)
{
    return c.ftp.SendFile(name, "/up", name, dir.str().c_str(), nullptr, offset, false, nullptr);
}

// MACB D precedes every file; in these scripts it is answered before the data connection
// is made, so it is listed after PASV only where the engine sends it there.
std::vector<Scenario> scenarios()
{
    // Each row stands alone, with its own script and its own connection, so rows can be added,
    // removed or reordered freely. Scripts are strictly ordered: a step is the answer to the
    // command at that point of the conversation.
    std::vector<Scenario> all;

    all.push_back({"MultiLineGreetingIsSkippedByTheLoginAndThePasswordIsNotLogged",
                   login("220-Welcome\r\n220-to the server\r\n220 ready\r\n"),
                   [](Client& c, const TempDir&) { return c.login(); }, true, kLoginCommands,
                   "/up", false,
                   [](const ScriptedFtpServer&, const Client& c) {
                       // Two checks work together. The loop shows that no record holds the
                       // password, but an engine that logged nothing would pass that as well; so
                       // the masked form must also turn up once at least.
                       bool hidden = false;
                       for (const auto& record : c.log.records) {
                           EXPECT_EQ(record.detail.find("PASS pw"), std::string::npos);
                           hidden = hidden || record.detail == "PASS *hidden*\r\n";
                       }
                       EXPECT_TRUE(hidden) << c.log.all();
                   }});

    // Every line of a multi-line reply is taken with it, so the next command reads its own.
    all.push_back({"MultiLineReplyIsReadWhole",
                   join({login(),
                         {{.expect = "CWD /up",
                           .reply = "250-Directory changed\r\n250-Quota: 2 GB\r\n250 ok\r\n"},
                          {.expect = "CWD x", .reply = "550 no such folder\r\n"},
                          {.expect = "MKD x", .reply = "257-\"/up/x\"\r\n257 created\r\n"},
                          {.expect = "DELE x.txt", .reply = "250 deleted\r\n"}}}),
                   [](Client& c, const TempDir&) {
                       // "CWD x" is the engine's question whether the folder exists; the 550 says
                       // no, so MKD follows. If the line "257 created" were left unread, it would
                       // be taken as the answer to DELE, and a missing 250 would show it. DELE
                       // needs no new CWD, as "/up" is still the current folder.
                       signed char created = 0;
                       return c.login() && c.ftp.MakeDir("x", "/up", &created) && created == 1 &&
                              c.ftp.DeleteFile("x.txt", "/up");
                   },
                   true, kLoginCommands + Commands{"CWD /up", "CWD x", "MKD x", "DELE x.txt"}});

    // A 230 to USER means the login is already finished. Sending PASS anyway would put every later
    // reply one step out of line with its command.
    all.push_back({"UserAnsweredWith230GetsNoPassword",
                   {{.reply = "220 ready\r\n"},
                    {.expect = "USER joe", .reply = "230 no password needed\r\n"},
                    {.expect = "TYPE I", .reply = "200 binary\r\n"},
                    {.expect = "PWD", .reply = "257 \"/home/joe\" is current\r\n"}},
                   [](Client& c, const TempDir&) {
                       // The relative path "incoming" is placed below the folder that PWD names:
                       // "/home/joe" and "incoming" give "/home/joe/incoming".
                       return c.login() &&
                              std::string(c.ftp.GetCurrentServerPath()) == "/home/joe/incoming";
                   },
                   true,
                   {"USER joe", "TYPE I", "PWD"},
                   "incoming"});

    all.push_back({"EmptyUserSendsUserAlone",
                   {{.reply = "220 ready\r\n"},
                    {.expect = "USER ", .reply = "331 password\r\n"},
                    {.expect = "PASS ", .reply = "230 in\r\n"},
                    {.expect = "TYPE I", .reply = "200 binary\r\n"}},
                   [](Client& c, const TempDir&) {
                       // Replaces the name and password that the other scenarios log in with. Both
                       // commands are still sent, each ending in its blank, so the trailing blanks
                       // in the expected list matter.
                       c.ftp.SetUser("");
                       c.ftp.SetPassword("");
                       return c.login();
                   },
                   true,
                   {"USER ", "PASS ", "TYPE I"}});

    all.push_back({"LoginRefused",
                   {{.reply = "220 ready\r\n"},
                    {.expect = "USER joe", .reply = "331 password\r\n"},
                    {.expect = "PASS pw", .reply = "530 Login incorrect.\r\n"}},
                   [](Client& c, const TempDir&) { return c.login(); }, false,
                   {"USER joe", "PASS pw"}});

    all.push_back({"CwdIsCachedUntilTheFolderChanges",
                   join({login(),
                         {{.expect = "CWD /a", .reply = "250 ok\r\n"},
                          {.expect = "CWD /b", .reply = "250 ok\r\n"},
                          {.expect = "CWD /a", .reply = "250 ok\r\n"}}}),
                   [](Client& c, const TempDir&) {
                       // Four calls, three commands. The second "/a" finds the folder already
                       // current and sends nothing; "/b" replaces the remembered folder, so the
                       // last "/a" has to be sent again. A cache that remembered every folder ever
                       // entered would fail here.
                       return c.login() && c.ftp.SetServerPath("/a") && c.ftp.SetServerPath("/a") &&
                              c.ftp.CheckPath("/b") && c.ftp.SetServerPath("/a");
                   },
                   true, kLoginCommands + Commands{"CWD /a", "CWD /b", "CWD /a"}});

    all.push_back({"DroppedConnectionReconnectsReentersAndResends",
                   join({login(),
                         {{.expect = "CWD /a", .reply = "250 ok\r\n", .close = Close::AfterReply}},
                         relogin("/a"),
                         {{.expect = "CWD x", .reply = "550 no such folder\r\n"},
                          {.expect = "MKD x", .reply = "257 \"/a/x\" created\r\n"}}}),
                   [](Client& c, const TempDir&) {
                       // The server closes right after its 250, so SetServerPath still succeeds
                       // and the loss only shows at the next command. MakeDir must then log in,
                       // return to "/a" and ask "CWD x" there; without the return, the folder
                       // would be made in the login folder.
                       signed char created = 0;
                       return c.login() && c.ftp.SetServerPath("/a") &&
                              c.ftp.MakeDir("x", "/a", &created) && created == 1;
                   },
                   true,
                   kLoginCommands + Commands{"CWD /a"} + reloginCommands("/a") +
                       Commands{"CWD x", "MKD x"}});

    all.push_back({"MakeDirOfAnExistingFolderGoesBackToTheParent",
                   join({login(),
                         {{.expect = "CWD /up", .reply = "250 ok\r\n"},
                          {.expect = "CWD old", .reply = "250 ok\r\n"},
                          {.expect = "CWD ..", .reply = "250 ok\r\n"}}}),
                   [](Client& c, const TempDir&) {
                       // Starts at 1 so that the 0 checked below proves the engine wrote it. The
                       // successful "CWD old" shows that the folder exists but also moves into it,
                       // which is why "CWD .." must follow: later relative names would otherwise
                       // land inside "old".
                       signed char created = 1;
                       return c.login() && c.ftp.MakeDir("old", "/up", &created) && created == 0;
                   },
                   true, kLoginCommands + Commands{"CWD /up", "CWD old", "CWD .."}});

    all.push_back({"MakeDirRefused",
                   join({login(),
                         {{.expect = "CWD /up", .reply = "250 ok\r\n"},
                          {.expect = "CWD new", .reply = "550 no\r\n"},
                          {.expect = "MKD new", .reply = "550 Permission denied\r\n"}}}),
                   [](Client& c, const TempDir&) {
                       signed char created = 1;
                       // The two conditions are joined with || so that false needs both: MakeDir
                       // reports failure and created is reset from 1 to 0.
                       return c.login() && (c.ftp.MakeDir("new", "/up", &created) || created != 0);
                   },
                   false, kLoginCommands + Commands{"CWD /up", "CWD new", "MKD new"}});

    all.push_back({"DeleteAnsweredWith550CountsAsDeletedAndEscapesTheIacByte",
                   join({login(),
                         {{.expect = "CWD /up", .reply = "250 ok\r\n"},
                          {.expect = "DELE gone\xff\xff.txt", .reply = "550 not found\r\n"},
                          {.expect = "RMD sub", .reply = "250 removed\r\n"}}}),
                   [](Client& c, const TempDir&) {
                       // On the control connection the byte 0xFF is the Telnet escape and must be
                       // doubled to stand for itself: the name with one 0xFF goes out with two.
                       // The 550 is accepted because a file that is not there needs no deleting,
                       // and the sequence goes on to RMD.
                       return c.login() && c.ftp.DeleteFile("gone\xff.txt", "/up") &&
                              c.ftp.DeleteDir("sub", "/up");
                   },
                   true,
                   kLoginCommands + Commands{"CWD /up", "DELE gone\xff\xff.txt", "RMD sub"}});

    all.push_back({"ServerClosingWith421MidSessionFailsOneCommandThenReconnects",
                   join({login(),
                         {{.expect = "CWD /a", .reply = "421 Timeout.\r\n", .close = Close::AfterReply}},
                         login(),
                         {{.expect = "TYPE I", .reply = "200 binary\r\n"},
                          {.expect = "CWD /b", .reply = "250 ok\r\n"}}}),
                   [](Client& c, const TempDir&) {
                       // The first call must fail without a retry: the 421 is an answer, unlike a
                       // connection that is simply gone. The next call logs in again. No "CWD /a"
                       // follows that login, because "/a" was never entered; hence login() plus a
                       // probe in the script and not relogin().
                       return c.login() && !c.ftp.SetServerPath("/a") && c.ftp.SetServerPath("/b");
                   },
                   true,
                   kLoginCommands + Commands{"CWD /a"} + kLoginCommands +
                       Commands{"TYPE I", "CWD /b"}});

    // --- data connections ---------------------------------------------------------

    all.push_back({"StoreInPassiveMode",
                   join({login(), {kMacbD, kCwdUp, kPasv, store("a.txt")}}),
                   [](Client& c, const TempDir& d) {
                       // The plain order of an upload that the following scenarios vary: MACB D,
                       // the folder, the data connection, then STOR.
                       d.write("a.txt", "hello");
                       return c.login() && sendFile(c, d, "a.txt");
                   },
                   true, kLoginCommands + Commands{"MACB D", "CWD /up", "PASV", "STOR a.txt"},
                   "/up", false,
                   [](const ScriptedFtpServer& server, const Client&) {
                       EXPECT_EQ(server.storedFile("a.txt"), "hello");
                   }});

    // The refused PASV is followed by a probe on the same connection and then by a whole new login
    // before PORT is tried. The second file goes straight to PORT, which shows that the engine
    // remembers the mode that worked instead of asking for PASV each time.
    all.push_back({"PassiveRefusedFallsBackToActiveAndKeepsIt",
                   join({login(),
                         {kMacbD, kCwdUp, {.expect = "PASV", .reply = "500 PASV not understood\r\n"},
                          {.expect = "TYPE I", .reply = "200 binary\r\n"}},
                         relogin("/up"),
                         {kPort, store("a.txt"), kMacbD, kPort, store("b.txt")}}),
                   [](Client& c, const TempDir& d) {
                       d.write("a.txt", "first");
                       d.write("b.txt", "second");
                       return c.login() && sendFile(c, d, "a.txt") && sendFile(c, d, "b.txt");
                   },
                   true,
                   kLoginCommands + Commands{"MACB D", "CWD /up", "PASV", "TYPE I"} +
                       reloginCommands("/up") + Commands{"PORT 127,0,0,1", "STOR a.txt", "MACB D", "PORT 127,0,0,1", "STOR b.txt"},
                   "/up", false,
                   [](const ScriptedFtpServer& server, const Client&) {
                       EXPECT_EQ(server.storedFile("a.txt"), "first");
                       EXPECT_EQ(server.storedFile("b.txt"), "second");
                   }});

    // The mirror image of the scenario above, but cheaper: after the refused PORT and its probe,
    // PASV is tried on the same connection with no new login. The second file then starts with
    // PASV although the client was set to active.
    all.push_back({"ActiveRefusedFallsBackToPassiveAndKeepsIt",
                   join({login(),
                         {kMacbD, kCwdUp, {.expect = "PORT 127,0,0,1", .reply = "500 PORT refused\r\n"},
                          {.expect = "TYPE I", .reply = "200 binary\r\n"}, kPasv, store("a.txt"),
                          kMacbD, kPasv, store("b.txt")}}),
                   [](Client& c, const TempDir& d) {
                       d.write("a.txt", "first");
                       d.write("b.txt", "second");
                       return c.login() && sendFile(c, d, "a.txt") && sendFile(c, d, "b.txt");
                   },
                   true,
                   kLoginCommands + Commands{"MACB D", "CWD /up", "PORT 127,0,0,1", "TYPE I", "PASV",
                                             "STOR a.txt", "MACB D", "PASV", "STOR b.txt"},
                   "/up", true,
                   [](const ScriptedFtpServer& server, const Client&) {
                       EXPECT_EQ(server.storedFile("b.txt"), "second");
                   }});

    // The 425 arrives in place of the 150, so no byte of the file has been taken. The engine logs
    // in again and needs a second PASV, since the address from the first one belongs to the old
    // connection.
    all.push_back({"Reply425ReconnectsAndRetries",
                   join({login(),
                         {kMacbD, kCwdUp, kPasv,
                          {.expect = "STOR a.txt", .reply = "425 Can't open data connection\r\n"}},
                         relogin("/up"), {kPasv, store("a.txt")}}),
                   [](Client& c, const TempDir& d) {
                       d.write("a.txt", "again");
                       return c.login() && sendFile(c, d, "a.txt");
                   },
                   true,
                   kLoginCommands + Commands{"MACB D", "CWD /up", "PASV", "STOR a.txt"} +
                       reloginCommands("/up") + Commands{"PASV", "STOR a.txt"},
                   "/up", false,
                   [](const ScriptedFtpServer& server, const Client&) {
                       EXPECT_EQ(server.storedFile("a.txt"), "again");
                   }});

    // A final reply that never comes: after a reconnection the listing decides.
    struct Unconfirmed {
        const char* name;
        const char* listing;
        // Serves twice: as the expected result of the upload and as whether LastFailure must be
        // empty afterwards.
        bool stored;
    };
    for (const Unconfirmed& u :
         {Unconfirmed{"FinalReplyThatNeverComesIsConfirmedByTheListedSize",
                      "-rw-r--r-- 1 joe joe 5 Dec 14 06:12 a.txt\r\n", true},
          Unconfirmed{"FinalReplyThatNeverComesWithAnEmptyCopyFails",
                      "-rw-r--r-- 1 joe joe 0 Dec 14 06:12 a.txt\r\n", false},
          Unconfirmed{"FinalReplyThatNeverComesWithoutTheFileFails",
                      "-rw-r--r-- 1 joe joe 5 Dec 14 06:12 b.txt\r\n", false}}) {
        all.push_back({u.name,
                       join({login(), {kMacbD, kCwdUp, kPasv, store("a.txt", "")}, relogin("/up"),
                             {kPasv,
                              {.expect = "LIST", .reply = "226 done\r\n", .data = FtpData::Send,
                               .preliminary = "150 listing\r\n", .dataOut = u.listing}}}),
                       [](Client& c, const TempDir& d) {
                           // "quiet" has 5 bytes, the size in the first listing. A different text
                           // here needs a different number there, or the upload will no longer
                           // count as confirmed.
                           d.write("a.txt", "quiet");
                           return c.login() && sendFile(c, d, "a.txt");
                       },
                       u.stored,
                       kLoginCommands + Commands{"MACB D", "CWD /up", "PASV", "STOR a.txt"} +
                           reloginCommands("/up") + Commands{"PASV", "LIST"},
                       "/up", false,
                       [stored = u.stored](const ScriptedFtpServer&, const Client& c) {
                           // The flag is captured by value because this runs long after the loop:
                           // u refers to an element of a temporary list that no longer exists by
                           // then.
                           EXPECT_EQ(c.ftp.LastFailure().empty(), stored);
                           if (!stored) {
                               EXPECT_TRUE(c.log.contains("did not confirm the upload of \"a.txt\"", 2, 0))
                                   << c.log.all();
                           }
                       }});
    }

    // The server drops the data connection part-way and says so; that answer belongs to
    // the broken transfer, not to the next command.
    all.push_back({"DroppedDataConnectionLeavesTheControlConnectionInStep",
                   join({login(), {kMacbD, kCwdUp, kPasv,
                                   {.expect = "STOR a.txt",
                                    .reply = "426 Connection closed; transfer aborted.\r\n",
                                    .data = FtpData::Store,
                                    .preliminary = "150 go\r\n",
                                    .dropAfter = 1000},
                                   {.expect = "DELE a.txt", .reply = "250 deleted\r\n"}}}),
                   [](Client& c, const TempDir& d) {
                       // Far more than the connection's buffers take, so the send itself fails.
                       d.write("a.txt", patternBytes(16 * 1024 * 1024));
                       // The upload has to fail, and the deletion after it has to succeed. If the
                       // 426 stayed unread, DELE would take it for its own answer. No new login
                       // appears in the list, so the control connection must survive the broken
                       // transfer.
                       return c.login() && !sendFile(c, d, "a.txt") &&
                              c.ftp.DeleteFile("a.txt", "/up");
                   },
                   true,
                   kLoginCommands + Commands{"MACB D", "CWD /up", "PASV", "STOR a.txt", "DELE a.txt"},
                   "/up", false,
                   [](const ScriptedFtpServer& server, const Client&) {
                       // Matches dropAfter: the server took 1000 bytes before it hung up, so the
                       // failure came in the middle of the data and not before it.
                       EXPECT_EQ(server.storedFile("a.txt").size(), 1000u);
                   }});

    all.push_back({"DiskFullAfterStoreFails",
                   join({login(), {kMacbD, kCwdUp, kPasv,
                                   store("a.txt", "552 Requested file action aborted: disk full\r\n")}}),
                   [](Client& c, const TempDir& d) {
                       // All the data goes through and the 150 was given; only the final 552 says
                       // that the file was not kept. Success must therefore hang on the last
                       // reply, and the list shows that no second attempt is made.
                       d.write("a.txt", "too much");
                       return c.login() && sendFile(c, d, "a.txt");
                   },
                   false, kLoginCommands + Commands{"MACB D", "CWD /up", "PASV", "STOR a.txt"}});

    all.push_back({"NonZeroOffsetAppendsTheRestOfTheFile",
                   join({login(), {kMacbD, kCwdUp, kPasv,
                                   {.expect = "APPE a.txt", .reply = "226 done\r\n",
                                    .data = FtpData::Append, .preliminary = "150 go\r\n"}}}),
                   [](Client& c, const TempDir& d) {
                       d.write("a.txt", "0123456789");
                       // With offset 4 the ten-byte file is sent from its fifth byte on: six
                       // bytes, "456789". GetOffset counts from the start of the file, so it ends
                       // at 4 + 6 = 10 and not at 6.
                       return c.login() && sendFile(c, d, "a.txt", 4) && c.ftp.GetOffset() == 10;
                   },
                   true, kLoginCommands + Commands{"MACB D", "CWD /up", "PASV", "APPE a.txt"},
                   "/up", false,
                   [](const ScriptedFtpServer& server, const Client& c) {
                       EXPECT_EQ(server.storedFile("a.txt"), "456789");
                       // The log gives the bytes of this transfer, 6, not the file's size. The
                       // double blank is part of the text that is compared.
                       EXPECT_TRUE(c.log.contains("The data has  been sent(size: 6 bytes)", 1, 2));
                   }});

    // A refused APPE ends the upload. Falling back to STOR would replace the part already on the
    // server with only the rest of the file.
    all.push_back({"AppendRefusedWith550Fails",
                   join({login(), {kMacbD, kCwdUp, kPasv,
                                   {.expect = "APPE a.txt", .reply = "550 Permission denied\r\n"}}}),
                   [](Client& c, const TempDir& d) {
                       d.write("a.txt", "0123456789");
                       return c.login() && sendFile(c, d, "a.txt", 4);
                   },
                   false, kLoginCommands + Commands{"MACB D", "CWD /up", "PASV", "APPE a.txt"}});

    all.push_back({"PreliminaryAndFinalReplyInOnePacket",
                   join({login(), {kMacbD, kCwdUp, kPasv,
                                   {.expect = "STOR e.txt", .data = FtpData::Store,
                                    .preliminary = "150 go\r\n226 done\r\n"}}}),
                   [](Client& c, const TempDir& d) {
                       // An empty file makes the case sharp, as there is no data to separate the
                       // two replies. readReply() hands out the 150 and leaves the 226 in its
                       // buffer; an engine that waited on the socket without looking there first
                       // would run into its time-out.
                       d.write("e.txt", "");
                       return c.login() && sendFile(c, d, "e.txt");
                   },
                   true, kLoginCommands + Commands{"MACB D", "CWD /up", "PASV", "STOR e.txt"},
                   "/up", false,
                   [](const ScriptedFtpServer& server, const Client&) {
                       // The 226 came before the data: the server may still be storing.
                       ASSERT_TRUE(server.waitUntilDone());
                       // Checked on its own because an empty content alone does not show that an
                       // upload took place.
                       EXPECT_TRUE(server.hasFile("e.txt"));
                       EXPECT_EQ(server.storedFile("e.txt"), "");
                   }});

    all.push_back({"ForeignAddressIn227IsIgnored",
                   join({login(), {kMacbD, kCwdUp,
                                   {.expect = "PASV", .reply = "227 Entering Passive Mode ({pasv}).\r\n",
                                    .data = FtpData::Pasv, .pasvAddress = "127,0,0,2"},
                                   store("a.txt")}}),
                   [](Client& c, const TempDir& d) {
                       d.write("a.txt", "here");
                       return c.login() && sendFile(c, d, "a.txt");
                   },
                   true, kLoginCommands + Commands{"MACB D", "CWD /up", "PASV", "STOR a.txt"},
                   "/up", false,
                   [](const ScriptedFtpServer& server, const Client& c) {
                       EXPECT_EQ(server.storedFile("a.txt"), "here");
                       // The address that was passed over must still be logged, so that a user can
                       // tell why the connection went elsewhere.
                       EXPECT_TRUE(c.log.contains("127.0.0.2", 2, 2)) << c.log.all();
                   }});

    for (const char* garbage : {"227 Entering Passive Mode (no numbers here)\r\n",
                                "227 Entering Passive Mode (127,0,0,1,300,7)\r\n"}) {
        // Index 27 is the first character after the "(", as "227 Entering Passive Mode (" is 27
        // characters long: 'n' in the first text, '1' in the second. A change to the wording
        // before the bracket moves it.
        all.push_back({garbage[27] == 'n' ? "GarbageIn227FailsThePassiveAttempt"
                                          : "NumberOutOfRangeIn227FailsThePassiveAttempt",
                       join({login(), {kMacbD, kCwdUp, {.expect = "PASV", .reply = garbage}},
                             relogin("/up"), {{.expect = "PORT 127,0,0,1", .reply = "500 no\r\n"}}}),
                       [](Client& c, const TempDir& d) {
                           // The unusable 227 counts as a failed passive attempt, so the engine
                           // logs in again and tries PORT. That is refused too, and with both
                           // modes used up the upload fails.
                           d.write("a.txt", "x");
                           return c.login() && sendFile(c, d, "a.txt");
                       },
                       false,
                       kLoginCommands + Commands{"MACB D", "CWD /up", "PASV"} +
                           reloginCommands("/up") + Commands{"PORT 127,0,0,1"},
                       "/up", false,
                       [](const ScriptedFtpServer& server, const Client& c) {
                           // Neither text may lead to a connection attempt that the server sees.
                           // In the second one 300 does not fit a byte, and 300 * 256 + 7 = 76807
                           // would be no port either.
                           EXPECT_EQ(server.dataConnectionCount(), 0);
                           EXPECT_TRUE(c.log.contains("holds no valid address")) << c.log.all();
                       }});
    }

    all.push_back({"Reply421InsteadOfADataConnection",
                   join({login(),
                         {kMacbD, kCwdUp,
                          {.expect = "PASV", .reply = "421 Too many connections\r\n",
                           .close = Close::AfterReply}},
                         relogin("/up"), relogin("/up"), {kPort, store("a.txt")}}),
                   [](Client& c, const TempDir& d) {
                       // Two complete logins stand between the 421 and PORT. With a mere refusal
                       // of PASV the probe runs over the living connection and one login follows;
                       // here the connection is gone, which costs another one before the change to
                       // active mode.
                       d.write("a.txt", "late");
                       return c.login() && sendFile(c, d, "a.txt");
                   },
                   true,
                   kLoginCommands + Commands{"MACB D", "CWD /up", "PASV"} + reloginCommands("/up") +
                       reloginCommands("/up") + Commands{"PORT 127,0,0,1", "STOR a.txt"},
                   "/up", false,
                   [](const ScriptedFtpServer& server, const Client&) {
                       EXPECT_EQ(server.storedFile("a.txt"), "late");
                   }});

    // --- listings ---------------------------------------------------------------------

    all.push_back({"ListingsInBothFormats",
                   join({login(),
                         {kCwdUp, kPasv,
                          {.expect = "LIST", .reply = "226 done\r\n", .data = FtpData::Send,
                           .preliminary = "150 listing\r\n",
                           .dataOut = "total 8\r\n"
                                      "drwxr-xr-x 2 joe joe 4096 Dec 14 06:12 Holiday Photos\r\n"
                                      "-rw-r--r-- 1 joe joe   12 Dec 14 06:12 a.txt\r\n"},
                          {.expect = "CWD /win", .reply = "250 ok\r\n"}, kPasv,
                          {.expect = "LIST", .reply = "226 done\r\n", .data = FtpData::Send,
                           .preliminary = "150 listing\r\n",
                           .dataOut = "12-14-26  06:12AM       <DIR>          Old Stuff\r\n"
                                      "12-14-26  06:13AM                 2048 notes.txt\r\n"}}}),
                   [](Client& c, const TempDir&) {
                       // The two calls differ in what they keep. GetFileList returns files and
                       // folders, so the Unix text gives 2 entries, with the "total 8" line left
                       // out. GetFolederList keeps folders only, so 1 of the 2 Windows-style lines
                       // remains.
                       std::list<_FILEINFO> unixList, windowsFolders;
                       bool ok = c.login() && c.ftp.GetFileList("/up", unixList) &&
                                 c.ftp.GetFolederList("/win", windowsFolders);
                       EXPECT_EQ(unixList.size(), 2u);
                       EXPECT_EQ(unixList.front().name, "Holiday Photos");
                       // Type 2 marks a folder. Its name holds a blank, so it must be taken as the
                       // rest of the line and not as the last word.
                       EXPECT_EQ(unixList.front().type, 2u);
                       EXPECT_EQ(unixList.back().size, 12u);
                       EXPECT_EQ(windowsFolders.size(), 1u);
                       EXPECT_EQ(windowsFolders.front().name, "Old Stuff");
                       return ok;
                   },
                   true,
                   kLoginCommands + Commands{"CWD /up", "PASV", "LIST", "CWD /win", "PASV", "LIST"}});

    all.push_back({"ExistenceTestListsOncePerFolder",
                   join({login(),
                         {kCwdUp, kPasv,
                          {.expect = "LIST", .reply = "226 done\r\n", .data = FtpData::Send,
                           .preliminary = "150 listing\r\n",
                           .dataOut = "-rw-r--r-- 1 joe joe 1 Dec 14 06:12 a.txt\r\n"
                                      "-rw-r--r-- 1 joe joe 1 Dec 14 06:12 old b.txt\r\n"},
                          {.expect = "CWD /other", .reply = "250 ok\r\n"}, kPasv,
                          {.expect = "LIST", .reply = "226 done\r\n", .data = FtpData::Send,
                           .preliminary = "150 listing\r\n", .dataOut = ""}}}),
                   [](Client& c, const TempDir&) {
                       // Three questions about "/up" share one listing, and only the change to
                       // "/other" fetches another. "b.txt" is expected to count as present
                       // although the listing shows just "old b.txt". The last call shows that
                       // "a.txt" is not answered from the first folder's listing.
                       return c.login() && c.ftp.CheckFile("a.txt", "/up") &&
                              c.ftp.CheckFile("b.txt", "/up") && !c.ftp.CheckFile("c.txt", "/up") &&
                              !c.ftp.CheckFile("a.txt", "/other");
                   },
                   true,
                   kLoginCommands + Commands{"CWD /up", "PASV", "LIST", "CWD /other", "PASV", "LIST"}});

    // A server that refuses LIST of a single name (as many do for one they lack) must not
    // make a file that is there look absent: it would be replaced without a question.
    all.push_back({"ExistenceByNameFallsBackToTheFolderListing",
                   join({login(),
                         {kCwdUp, kPasv, {.expect = "LIST a.txt", .reply = "550 not found\r\n"},
                          kPasv,
                          {.expect = "LIST", .reply = "226 done\r\n", .data = FtpData::Send,
                           .preliminary = "150 listing\r\n",
                           .dataOut = "-rw-r--r-- 1 joe joe 1 Dec 14 06:12 a.txt\r\n"}}}),
                   [](Client& c, const TempDir&) {
                       // Calls the engine directly to ask by name, where 1 means that the file is
                       // there. The refused LIST has used up its data connection, so the fallback
                       // needs a PASV of its own.
                       return c.login() && c.ftp.engine()._v_doCheckFile("a.txt", "/up", 1) == 1;
                   },
                   true,
                   kLoginCommands + Commands{"CWD /up", "PASV", "LIST a.txt", "PASV", "LIST"}});

    all.push_back({"ListingLineBeyond64KiBFailsTheListing",
                   join({login(),
                         {kCwdUp, kPasv,
                          {.expect = "LIST", .reply = "226 done\r\n", .data = FtpData::Send,
                           .preliminary = "150 listing\r\n",
                           .dataOut = "-rw-r--r-- 1 a b 1 Jan 1 2020 " + std::string(70000, 'n')}}}),
                   [](Client& c, const TempDir&) {
                       // The line carries 70000 name characters and no line end, more than the 64
                       // * 1024 = 65536 a line may have. The whole listing fails; a shortened
                       // entry would give the caller a wrong name.
                       std::list<_FILEINFO> list;
                       return c.login() && c.ftp.GetFileList("/up", list);
                   },
                   false, kLoginCommands + Commands{"CWD /up", "PASV", "LIST"}});

    all.push_back({"ListingBeyondItsLimitFails",
                   join({login(),
                         {kCwdUp, kPasv,
                          {.expect = "LIST", .reply = "226 done\r\n", .data = FtpData::Send,
                           .preliminary = "150 listing\r\n",
                           .dataOut = [] {
                               // The lambda is called on the spot, so the text is built together
                               // with the table. Its 100 lines have 37 or 38 characters each, 3790
                               // in all: far below the limit for a line, so only the limit for the
                               // whole listing can stop them.
                               std::string many;
                               for (int i = 0; i < 100; ++i)
                                   many += "-rw-r--r-- 1 a b 1 Jan 1 2020 file" +
                                           std::to_string(i) + "\r\n";
                               return many;
                           }()}}}),
                   [](Client& c, const TempDir&) {
                       // Set before the login so that the 3790 characters exceed it after a few
                       // lines; the script stays small.
                       c.ftp.engine().maxListingLength = 1000;
                       std::list<_FILEINFO> list;
                       return c.login() && c.ftp.GetFileList("/up", list);
                   },
                   false, kLoginCommands + Commands{"CWD /up", "PASV", "LIST"}});

    all.push_back({"ListingWhoseDataConnectionStallsEndsAtTheTimeOut",
                   join({login(),
                         {kCwdUp, kPasv,
                          {.expect = "LIST", .data = FtpData::Send,
                           .fault = DataFault::NeverAccept, .preliminary = "150 listing\r\n"}}}),
                   [](Client& c, const TempDir&) {
                       // Bounds how long the test waits. The 150 has already arrived, so the wait
                       // that has to end is the one for data, not one for a reply.
                       c.ftp.engine().replyTimeout = 1000;
                       std::list<_FILEINFO> list;
                       return c.login() && c.ftp.GetFileList("/up", list);
                   },
                   false, kLoginCommands + Commands{"CWD /up", "PASV", "LIST"}});

    all.push_back({"AbortedListingSendsAborAndAbsorbsTheRest",
                   join({login(),
                         {kPasv,
                          {.expect = "LIST", .reply = "", .data = FtpData::Send,
                           .preliminary = "150 listing\r\n", .dataOut = "partial"},
                          {.expect = "ABOR", .reply = "426 Connection closed; transfer aborted.\r\n"
                                                      "226 Abort successful\r\n"},
                          {.expect = "TYPE I", .reply = "200 binary\r\n"}}}),
                   [](Client& c, const TempDir&) {
                       // Works below GetFileList, one step at a time, which is why the list starts
                       // with PASV and has no CWD.
                       unsigned long code = 0;
                       if (!c.login())
                           return false;
                       auto& engine = c.ftp.engine();
                       socket_t data = engine._CreateDataLink("LIST\r\n", "/up", &code);
                       EXPECT_EQ(code, 150u);
                       return data != kNoSocket && engine._CloseDataLink(data, 1, "/up") == 426;
                   },
                   true, kLoginCommands + Commands{"PASV", "LIST", "ABOR", "TYPE I"}});

    // --- replies that must not be trusted ----------------------------------------------

    all.push_back({"LineBreakInANameSendsNothing",
                   login(),
                   [](Client& c, const TempDir& d) {
                       d.write("a.txt", "x");
                       signed char created = 0;
                       // True as soon as one call gets through, so false means that all were
                       // refused. As || goes on only after a false, every call is made. They cover
                       // CR LF, a lone LF and a lone CR, in file, folder and path names. The
                       // expected list holds the login alone: not even MACB D or CWD may go out
                       // before the name is checked.
                       bool any = !c.login() ||
                                  c.ftp.SendFile("a.txt\r\nDELE important", "/up", "a.txt",
                                                 d.str().c_str(), nullptr, 0, false, nullptr) ||
                                  c.ftp.MakeDir("x\nRMD y", "/up", &created) ||
                                  c.ftp.SetServerPath("/up\r\nDELE z") ||
                                  c.ftp.DeleteFile("a\rb", "/up");
                       EXPECT_TRUE(c.log.contains("contains a line break", 2, 0)) << c.log.all();
                       return any;
                   },
                   false, kLoginCommands});

    all.push_back({"ReplyOf17000CharactersIsRead",
                   {{.reply = "220 ready\r\n"},
                    {.expect = "USER joe", .reply = "230 in\r\n"},
                    {.expect = "TYPE I", .reply = "200 binary\r\n"},
                    {.expect = "PWD", .reply = "257 \"/" + std::string(17000, 'd') + "\" is current\r\n"}},
                   [](Client& c, const TempDir&) {
                       // 17000 characters are more than the 16 * 1024 = 16384 bytes that one read
                       // asks for, so the reply has to be put together from several reads. It
                       // stays below the 65536 allowed for a reply. The relative path "in" is then
                       // added to the long folder.
                       return c.login() &&
                              std::string(c.ftp.GetCurrentServerPath()) ==
                                  "/" + std::string(17000, 'd') + "/in";
                   },
                   true, {"USER joe", "TYPE I", "PWD"}, "in"});

    // A reply that never comes ends at the time-out; the command is tried once more on a
    // new connection.
    all.push_back({"ReplyThatNeverComesEndsAtTheTimeOut",
                   join({login(), {{.expect = "CWD /up", .silent = true}}, login(),
                         {{.expect = "TYPE I", .reply = "200 binary\r\n"},
                          {.expect = "CWD /up", .silent = true}}}),
                   [](Client& c, const TempDir&) {
                       // Set for the engine, so it holds for the first attempt and for the one on
                       // the new connection; the test waits through it twice. As no folder has
                       // been entered yet, the second login is followed by the probe and then
                       // directly by the repeated CWD.
                       c.ftp.engine().replyTimeout = 1000;
                       return c.login() && c.ftp.SetServerPath("/up");
                   },
                   false,
                   kLoginCommands + Commands{"CWD /up"} + kLoginCommands +
                       Commands{"TYPE I", "CWD /up"}});

    // Stray replies that never stop end the resynchronisation: the engine starts afresh
    // on a new connection instead of reading for ever.
    all.push_back({"EndlessStrayRepliesEndTheResynchronisation",
                   join({login(),
                         {{.expect = "TYPE I",
                           .reply = [] {
                               // Each line is a complete reply of 17 bytes, so the limit on a
                               // single reply never applies. 4118 lines make 70006 bytes, which
                               // only a limit on everything read during one resynchronisation can
                               // catch. The awaited 200 comes after them and must not be reached.
                               std::string flood;
                               while (flood.size() <= 70000)
                                   flood += "220 stray reply\r\n";
                               return flood + "200 binary\r\n";
                           }()}},
                         login(), {{.expect = "TYPE I", .reply = "200 binary\r\n"}}}),
                   [](Client& c, const TempDir&) {
                       if (!c.login())
                           return false;
                       c.ftp.engine()._Synchronizing(nullptr, 0, 0);
                       return c.ftp.engine().currentSocket != kNoSocket;
                   },
                   true, kLoginCommands + Commands{"TYPE I"} + kLoginCommands + Commands{"TYPE I"}});

    // The reply starts with the 250 of a success, but its line is longer than 65536 bytes, so the
    // command fails whatever the code says. It is not repeated: the list holds a single login and
    // a single CWD.
    all.push_back({"ReplyLineBeyond64KiBFailsTheCommand",
                   join({login(), {{.expect = "CWD /up", .reply = "250 " + std::string(70000, 'x') + "\r\n"}}}),
                   [](Client& c, const TempDir&) { return c.login() && c.ftp.SetServerPath("/up"); },
                   false, kLoginCommands + Commands{"CWD /up"}});

    return all;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Scenario. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// Holds no state on purpose: server, client and folder are made inside the test, so nothing
// carries over from one scenario to the next.
class Conversation : public ::testing::TestWithParam<Scenario> {};

// Plays one row: runs the client against the script, then compares the result, the commands
// received and the server's own list of deviations. EXPECT is used throughout, so one failed run
// shows all the differences at once.
TEST_P(Conversation, SendsExactlyTheseCommands)
{
    const Scenario& s = GetParam();
    // The server comes first because the client needs its port. Locals are destroyed in reverse
    // order, so the client is gone before the server is taken down.
    ScriptedFtpServer server(s.script);
    Client client(server.port(), s.path, s.active);
    TempDir dir;
    EXPECT_EQ(s.run(client, dir), s.result) << client.log.all();
    // The port number of PORT is the system's choice; the address must be that of the
    // control connection.
    Commands sent = server.commands();
    // rfind with position 0 tests for a prefix: "PORT 127,0,0,1,195,80" becomes "PORT 127,0,0,1".
    // A command with another address keeps its full text and fails the comparison.
    for (auto& command : sent)
        if (command.rfind("PORT 127,0,0,1,", 0) == 0)
            command = "PORT 127,0,0,1";
    EXPECT_EQ(sent, s.commands);
    // Compares against the script's steps where the line above compares against the row's list, so
    // an error made in only one of the two shows up as well.
    EXPECT_TRUE(server.mismatches().empty());
    if (s.check)
        s.check(server, client);
}

// The scenario's name becomes the last part of the test's name and can be used in a filter.
// GoogleTest requires these names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Ftp, Conversation, ::testing::ValuesIn(scenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
