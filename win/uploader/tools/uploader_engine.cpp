// uploader-engine: one upload session without windows, for automation and tests. The
// settings are the Uploader's own (configuration resources, then the registry value),
// with --set overrides for this run only; the questions a session asks are answered
// from the options, and each one is printed with its answer.
#include "upload_job.h"

#include "item_scan.h"
#include "item_texts.h"
#include "settings_block.h"
#include "wide_text.h"

#include "win/common/language_tables.h"

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

// Everything the tool prints goes through here to standard error as UTF-8, one line per call, so
// standard output stays empty. The result of WriteFile is not examined, and a closed error stream
// does not stop a session.
void say(const std::wstring& text)
{
    std::string bytes = toUtf8(text + L"\n");
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()),
              &written, nullptr);
}

// Decides how setField parses and stores a value: Text copies characters into a fixed array, Int32
// writes four bytes, Byte writes one byte after a 0 to 255 check.
enum class FieldKind { Int32, Text, Byte };
struct Field {
    const wchar_t* name;
    std::size_t offset;
    FieldKind kind;
    std::size_t capacity; // characters, for texts
};

// The member's own name becomes the option's name, so renaming a member of SettingsBlock also
// renames what --set and --secret accept.
#define INT_FIELD(member) {L## #member, offsetof(SettingsBlock, member), FieldKind::Int32, 0}
// Dividing the array's size in bytes by the size of wchar_t gives the capacity in characters,
// terminator included: an array of 32 bytes holds 16 wchar_t, and setField then accepts at most
// 15.
#define TEXT_FIELD(member)                                                                          \
    {L## #member, offsetof(SettingsBlock, member), FieldKind::Text,                                  \
     sizeof(SettingsBlock::member) / sizeof(wchar_t)}

// The whitelist of settings the command line can reach. A member of SettingsBlock that has no row
// here is answered with "there is no setting", so a new setting needs a row of the matching kind:
// a wrong kind would make setField write the wrong number of bytes at that offset.
const Field kFields[] = {
    TEXT_FIELD(host), TEXT_FIELD(port), TEXT_FIELD(destinationPath), TEXT_FIELD(login),
    TEXT_FIELD(password), INT_FIELD(charsetIndex), INT_FIELD(dataModeAuto),
    INT_FIELD(dataModeActive), INT_FIELD(dataModePassive), INT_FIELD(proxyAuto),
    INT_FIELD(proxyNone), INT_FIELD(proxyManual), TEXT_FIELD(proxyHost), TEXT_FIELD(proxyPort),
    TEXT_FIELD(proxyLogin), TEXT_FIELD(proxyPassword), TEXT_FIELD(logFilePath),
    INT_FIELD(logLevelIndex), TEXT_FIELD(logLimitKb), INT_FIELD(backupOldLogs),
    INT_FIELD(verifyDelivery), INT_FIELD(resumeUpload), INT_FIELD(sendCompressed),
    INT_FIELD(compressionLevelIndex), INT_FIELD(allInOneArchive), INT_FIELD(collectComments),
    INT_FIELD(oneCommentsFile), INT_FIELD(commentsInArchive),
    {L"commentsFileType", offsetof(SettingsBlock, commentsFileType), FieldKind::Byte, 0},
    INT_FIELD(sendMail), TEXT_FIELD(mailTo), TEXT_FIELD(mailFrom), TEXT_FIELD(mailSubject),
    TEXT_FIELD(mailMessage), TEXT_FIELD(smtpServer), TEXT_FIELD(smtpPort), TEXT_FIELD(smtpLogin),
    TEXT_FIELD(smtpPassword), INT_FIELD(hideServerName), INT_FIELD(successMessage),
    INT_FIELD(languageIndex), INT_FIELD(alwaysShowProgress),
};

// Compares without regard to case, so HOST and host reach the same field. The pointer returned is
// into the static table and stays valid for the whole run; nullptr means the name is unknown.
const Field* findField(const std::wstring& name)
{
    for (const Field& field : kFields)
        if (_wcsicmp(field.name, name.c_str()) == 0)
            return &field;
    return nullptr;
}

// False with a message when the value does not fit the field.
bool setField(SettingsBlock& block, const Field& field, const std::wstring& value)
{
    // The field is addressed as raw bytes from the start of the block, which lets one table serve
    // members of different types. The offset and kind must therefore come from the same row of
    // kFields.
    auto* base = reinterpret_cast<unsigned char*>(&block) + field.offset;
    if (field.kind == FieldKind::Text) {
        // A value as long as the capacity is refused too, because the last character is kept for
        // the terminating zero.
        if (value.size() >= field.capacity) {
            say(L"uploader-engine: the value of " + std::wstring(field.name) + L" is longer than " +
                std::to_wstring(field.capacity - 1) + L" characters");
            return false;
        }
        auto* text = reinterpret_cast<wchar_t*>(base);
        // The whole array is cleared first: this supplies the terminator and leaves no tail of a
        // longer earlier value behind. An empty value thus empties the field.
        std::memset(text, 0, field.capacity * sizeof(wchar_t));
        std::memcpy(text, value.c_str(), value.size() * sizeof(wchar_t));
        return true;
    }
    wchar_t* end = nullptr;
    long number = std::wcstol(value.c_str(), &end, 10);
    // The number must use up the whole text: "12" passes, while "12x" stops at the x and is
    // refused. The empty test is separate because wcstol reads an empty string as 0 with nothing
    // left over.
    if (value.empty() || *end) {
        say(L"uploader-engine: " + std::wstring(field.name) + L" takes a number, not \"" + value + L"\"");
        return false;
    }
    if (field.kind == FieldKind::Byte) {
        if (number < 0 || number > 255) {
            say(L"uploader-engine: " + std::wstring(field.name) + L" is out of range");
            return false;
        }
        *base = static_cast<unsigned char>(number);
    } else {
        auto value32 = static_cast<std::int32_t>(number);
        // Copied with memcpy because base is a byte pointer. On Windows long has 32 bits, so the
        // cast above loses nothing; wcstol itself clamps larger numbers to the limits of long.
        std::memcpy(base, &value32, sizeof value32);
    }
    return true;
}

// Reads one UTF-8 line from standard input for --secret. An empty line and the end of the input
// both give an empty string, which clears a text field but is refused by setField for a numeric
// one.
std::wstring readLine()
{
    std::string line;
    char c = 0;
    DWORD got = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    // One byte at a time on purpose: a larger read could swallow the start of the next line, which
    // belongs to the next --secret option. Secrets are consumed in the order their options stand
    // on the command line.
    while (ReadFile(in, &c, 1, &got, nullptr) && got == 1 && c != '\n')
        line += c;
    // Input with Windows line ends leaves a carriage return before the newline; kept, it would
    // become the last character of a password.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // The first call measures and the second converts. For an empty line the measured length is 0
    // and the second call is skipped.
    int n = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), out.data(), n);
    return out;
}

// The replies chosen by the options. main fills this in while parsing, and OptionQuestions then
// holds a reference to it, so the object must outlive the session.
struct Answers {
    int onExists = SessionQuestions::kSkip; // the prompt's default button
    bool applyAll = false;
    std::optional<SessionQuestions::Answer> onError; // Abort/Retry/Ignore boxes
    SessionQuestions::Answer onStop = SessionQuestions::Answer::No;
    std::optional<std::wstring> archiveName, commentsName, comment;
    // One budget for the whole run, shared by the Retry/Cancel and Abort/Retry/Ignore boxes and
    // not renewed per item: with 3, two retries in one box kind leave a single one for the other.
    int retriesLeft = 3; // "retry" answers before a box is answered with its default
};

const wchar_t* answerName(SessionQuestions::Answer answer)
{
    switch (answer) {
    case SessionQuestions::Answer::Ok: return L"OK";
    case SessionQuestions::Answer::Cancel: return L"Cancel";
    case SessionQuestions::Answer::Retry: return L"Retry";
    case SessionQuestions::Answer::Abort: return L"Abort";
    case SessionQuestions::Answer::Ignore: return L"Ignore";
    case SessionQuestions::Answer::Yes: return L"Yes";
    case SessionQuestions::Answer::No: return L"No";
    }
    return L"?";
}

// Stands in for the dialogs: each method returns at once with a reply taken from Answers, so a
// session cannot hang waiting for a user.
class OptionQuestions : public SessionQuestions {
public:
    explicit OptionQuestions(Answers& answers) : answers_(answers) {}

    Answer message(const std::wstring& title, const std::wstring& text, Icon,
                   Buttons buttons) override
    {
        Answer answer = Answer::Ok;
        switch (buttons) {
        case Buttons::Ok:
            answer = Answer::Ok;
            break;
        case Buttons::OkCancel:
            // A box with two buttons has no No, so the --on-stop values yes and no both come out
            // as OK, and cancel alone gives Cancel.
            answer = answers_.onStop == Answer::Cancel ? Answer::Cancel : Answer::Ok;
            break;
        case Buttons::YesNoCancel:
            answer = answers_.onStop;
            break;
        case Buttons::RetryCancel:
            // The counter is lowered only when retry was chosen, since && stops at the first false
            // operand. Starting at 3, the first three boxes get Retry and the fourth gets Cancel,
            // which ends what would otherwise be an endless loop on a lasting error.
            answer = answers_.onError == Answer::Retry && answers_.retriesLeft-- > 0 ? Answer::Retry
                                                                                     : Answer::Cancel;
            break;
        case Buttons::AbortRetryIgnore:
            // Without --on-error the reply is Abort. With retry and an exhausted budget the reply
            // turns to Ignore instead, so the session moves on from the failing step.
            answer = answers_.onError.value_or(Answer::Abort);
            if (answer == Answer::Retry && answers_.retriesLeft-- <= 0)
                answer = Answer::Ignore;
            break;
        }
        say(L"[" + title + L"] " + text + L" -> " + answerName(answer));
        return answer;
    }
    bool messageWithCheckBox(const std::wstring& title, const std::wstring& text,
                             const std::wstring&) override
    {
        say(L"[" + title + L"] " + text);
        return false;
    }
    int replaceFile(const std::wstring& fileName, bool offerResume) override
    {
        int decision = answers_.onExists;
        // Resume can be chosen on the command line before it is known whether a given file allows
        // it; where it is not offered, the file is skipped. This must precede the apply-all step,
        // so that 5 becomes 3 and then 4, "Skip all".
        if ((decision == kResume) && !offerResume)
            decision = kSkip;
        // The "all" variant of a decision is the next number up. Abort has no such variant, and
        // adding one to it would index past the end of the names below.
        if (answers_.applyAll && decision != kAbort)
            decision += 1; // 1/3/5 -> 2/4/6
        static const wchar_t* names[] = {L"?", L"Overwrite", L"Overwrite all", L"Skip", L"Skip all",
                                         L"Resume", L"Resume all", L"Abort"};
        say(L"\"" + fileName + L"\" already exists on the server -> " + names[decision]);
        return decision;
    }
    bool proxyLogin(bool, std::wstring&, std::wstring&) override
    {
        // The two strings are left as they came; a proxy that needs a login must get it from the
        // proxyLogin and proxyPassword settings.
        say(L"The proxy asks for a login: none is given here -> Cancel");
        return false;
    }
    std::optional<std::wstring> archiveName(const std::wstring& proposed) override
    {
        // A name from the options wins, otherwise the proposal is accepted. The result holds a
        // value in both cases, so a session run from here does not see the naming question
        // cancelled.
        return answers_.archiveName ? answers_.archiveName : std::optional(proposed);
    }
    std::optional<std::wstring> commentsName(const std::wstring& proposed) override
    {
        return answers_.commentsName ? answers_.commentsName : std::optional(proposed);
    }
    bool collectComments(ItemList& items) override
    {
        // With no --comment the items keep whatever comment they had, and the question still
        // counts as answered.
        if (answers_.comment)
            setComment(items);
        return true;
    }

private:
    void setComment(ItemList& level)
    {
        // Walks the tree depth first. Files receive the text at every level; a folder gets no
        // comment of its own and is merely entered, and one without a child list is passed over.
        for (const auto& item : level) {
            if (item->dir) {
                if (item->childList())
                    setComment(*item->childList());
            } else {
                item->comment = *answers_.comment;
            }
        }
    }
    Answers& answers_;
};

// Status lines only: the byte counters change too often to print.
class PrintedProgress : public UploadProgress {
public:
    void setStatus(const std::wstring& text) override
    {
        // Repeats of the same status are dropped by comparing with the last one. As last_ starts
        // empty, an empty first status prints nothing.
        if (text != last_)
            say(L"  " + text);
        last_ = text;
    }
    void setFile(const std::wstring& name, const std::wstring&) override { file_ = name; }

private:
    std::wstring last_, file_;
};

// Windows calls the console handler on a thread of its own, hence the atomic. The pointer is null
// except while main has a job to stop, and main clears it on both ways out before the job is
// destroyed.
std::atomic<UploadJob*> runningJob{nullptr};

BOOL WINAPI onConsoleEvent(DWORD event)
{
    // Other events, such as closing the console or logging off, return FALSE and go on to the next
    // handler.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    if (UploadJob* job = runningJob.load())
        job->requestStop();
    // TRUE keeps the default handler from ending the process, which gives the job the chance to
    // stop in order and lets main print its summary.
    return TRUE;
}

void usage()
{
    say(L"usage: uploader-engine [options] PATH...\n"
        L"  --set FIELD=VALUE   a setting for this run only (host, port, destinationPath, login,\n"
        L"                      sendCompressed, allInOneArchive, resumeUpload, verifyDelivery,\n"
        L"                      collectComments, commentsFileType, sendMail, mailTo, ...)\n"
        L"  --secret FIELD      reads FIELD (password, proxyPassword, smtpPassword) from a line\n"
        L"                      of standard input\n"
        L"  --on-exists=overwrite|skip|resume|abort [--apply-all]\n"
        L"  --on-error=retry|ignore|abort   --on-stop=yes|no|cancel\n"
        L"  --archive-name NAME  --comments-name NAME  --comment TEXT\n"
        L"  --log-level 1|2|3    --session N\n"
        L"Exit status: 0 every item arrived, 1 not every item, 2 usage or settings.");
}

} // namespace

// Runs in one pass: load settings, apply options to a copy, scan the paths into one item tree,
// upload it, and turn the outcome into the exit status. Argument errors return 2 before the log is
// opened, so they leave no lines in it.
int main()
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // The first entry is the program itself and is left out. The strings are copied here because
    // the next line frees the array they came from.
    std::vector<std::wstring> args(argv + 1, argv + argc);
    LocalFree(argv);

    wchar_t modulePath[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, modulePath, static_cast<DWORD>(std::size(modulePath) - 1));
    LoadedSettings loaded = loadSettings(GetModuleHandleW(nullptr), modulePath);
    // Problems in the stored settings are reported but do not end the run; it goes on with the
    // block that loadSettings returned.
    for (const std::wstring& problem : loaded.problems)
        say(L"uploader-engine: " + problem);
    // Overrides are written into this copy, and main does not save it, which is what keeps --set
    // and --secret to a single run.
    SettingsBlock block = loaded.block;

    Answers answers;
    std::vector<std::wstring> paths;
    // Zero means "not given", which is free to use because --log-level accepts 1 to 3.
    int logLevel = 0;
    int sessionNumber = 0;
    // Takes the next argument as the option's value and moves the loop's index past it. The value
    // is not inspected, so one that begins with two dashes is accepted; a missing one is reported
    // and the caller returns 2.
    auto value = [&](std::size_t& i, const std::wstring& option) -> std::optional<std::wstring> {
        if (i + 1 >= args.size()) {
            say(L"uploader-engine: " + option + L" needs a value");
            return std::nullopt;
        }
        return args[++i];
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        if (arg == L"--help" || arg == L"-h") {
            usage();
            return 0;
        } else if (arg == L"--set" || arg == L"--secret") {
            auto v = value(i, arg);
            if (!v)
                return 2;
            std::wstring name = *v, fieldValue;
            if (arg == L"--set") {
                // Splits at the first equals sign, so mailSubject=a=b sets the text "a=b" and
                // host= sets an empty one.
                std::size_t eq = v->find(L'=');
                if (eq == std::wstring::npos) {
                    say(L"uploader-engine: --set takes FIELD=VALUE");
                    return 2;
                }
                name = v->substr(0, eq);
                fieldValue = v->substr(eq + 1);
            } else {
                fieldValue = readLine();
            }
            const Field* field = findField(name);
            if (!field) {
                say(L"uploader-engine: there is no setting \"" + name + L"\"");
                return 2;
            }
            // Fields are written as the arguments are met, so when one is set twice the later
            // value stays.
            if (!setField(block, *field, fieldValue))
                return 2;
        } else if (arg.rfind(L"--on-exists=", 0) == 0) {
            std::wstring v = arg.substr(12);
            if (v == L"overwrite") answers.onExists = SessionQuestions::kOverwrite;
            else if (v == L"skip") answers.onExists = SessionQuestions::kSkip;
            else if (v == L"resume") answers.onExists = SessionQuestions::kResume;
            else if (v == L"abort") answers.onExists = SessionQuestions::kAbort;
            else { usage(); return 2; }
        } else if (arg == L"--apply-all") {
            answers.applyAll = true;
        } else if (arg.rfind(L"--on-error=", 0) == 0) {
            std::wstring v = arg.substr(11);
            if (v == L"retry") answers.onError = SessionQuestions::Answer::Retry;
            else if (v == L"ignore") answers.onError = SessionQuestions::Answer::Ignore;
            else if (v == L"abort") answers.onError = SessionQuestions::Answer::Abort;
            else { usage(); return 2; }
        } else if (arg.rfind(L"--on-stop=", 0) == 0) {
            std::wstring v = arg.substr(10);
            if (v == L"yes") answers.onStop = SessionQuestions::Answer::Yes;
            else if (v == L"no") answers.onStop = SessionQuestions::Answer::No;
            else if (v == L"cancel") answers.onStop = SessionQuestions::Answer::Cancel;
            else { usage(); return 2; }
        } else if (arg == L"--archive-name" || arg == L"--comments-name" || arg == L"--comment") {
            auto v = value(i, arg);
            if (!v)
                return 2;
            (arg == L"--archive-name" ? answers.archiveName
                                      : arg == L"--comments-name" ? answers.commentsName
                                                                   : answers.comment) = *v;
        } else if (arg == L"--log-level" || arg == L"--session") {
            auto v = value(i, arg);
            if (!v)
                return 2;
            // _wtoi gives 0 for text that is no number. For --log-level that falls outside 1 to 3
            // and is refused; for --session it means session 0, as negative numbers do.
            int n = _wtoi(v->c_str());
            if (arg == L"--log-level") {
                if (n < 1 || n > 3) { usage(); return 2; }
                logLevel = n;
            } else {
                sessionNumber = n < 0 ? 0 : n;
            }
        } else if (arg.rfind(L"--", 0) == 0) {
            say(L"uploader-engine: unknown option " + arg);
            usage();
            return 2;
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.empty()) {
        usage();
        return 2;
    }
    // Placed after the options so that overrides pass through it as loaded values do, and before
    // the block is used for the language, the log and the job.
    sanitizeSettings(block);

    sendalo::win::LanguageTables texts;
    texts.setLanguage(sendalo::win::languageForIndex(block.languageIndex));
    OptionQuestions questions(answers);
    PrintedProgress progress;
    std::mutex archiveLock;
    std::atomic<int> uploadsRunning{0};

    // The session holds plain pointers to the locals above and to block. They are declared before
    // the job and so are destroyed after it; keep that order when adding members.
    JobSession session;
    session.questions = &questions;
    session.progress = &progress;
    session.texts = &texts;
    session.applicationName = loaded.applicationName.empty() ? programBaseName(modulePath)
                                                             : loaded.applicationName;
    session.sessionNumber = sessionNumber;
    // The setting is an index from zero while levels start at 1: index 1 gives level 2. A level
    // from the command line takes precedence.
    session.logLevel = logLevel ? logLevel : block.logLevelIndex + 1;
    session.log.path = block.logFilePath;
    session.log.limitKb = block.logLimitKb;
    session.log.backupOldLogs = block.backupOldLogs != 0;
    session.archiveLock = &archiveLock;
    session.uploadsRunning = &uploadsRunning;
    session.sessionSettings = &block;

    // The command line is a start of the Uploader of its own: its lines open and close
    // like the program's.
    writeLogStart(session.log, session.applicationName);
    // Writes the closing log line from its destructor, so both returns below are covered. Being
    // declared before the job, it runs after the job's destruction and while session.log still
    // exists.
    struct ExitLine {
        const LogFileSettings& log;
        ~ExitLine() { writeLogExit(log); }
    } exitLine{session.log};

    UploadJob job(block, session);
    // Set before the handler is registered, so a Ctrl+C that reaches the handler already finds the
    // job.
    runningJob = &job;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);

    ItemList items(true);
    ScanContext scan;
    scan.questions = &questions;
    scan.progress = &progress;
    // The scan asks the job whether to stop, which ties a stop during scanning to the same object
    // that Ctrl+C signals.
    scan.aborted = [&job] { return job.confirmAbort(false); };
    scan.applicationName = session.applicationName;
    scan.charsetIndex = block.charsetIndex;
    scan.text = textsOf(texts);
    bool skipped = false;
    for (const std::wstring& path : paths) {
        int scanned = scanPath(items, path, scan);
        // A result of 0 ends the run before anything is sent. A negative one lets the remaining
        // paths go on but is remembered, and the exit status will then be 1 even if the upload
        // itself succeeds.
        if (scanned == 0) {
            say(L"uploader-engine: nothing was uploaded: the items could not all be scanned");
            runningJob = nullptr;
            return 1;
        }
        skipped = skipped || scanned < 0;
    }

    // With nothing in the tree the job is not run, and the 0 put in place of its result makes the
    // run incomplete.
    int result = items.empty() ? 0 : job.run(items);
    runningJob = nullptr;
    const JobOutcome& outcome = job.outcome();
    say(L"Uploaded " + std::to_wstring(outcome.itemsDone) + L" of " +
        std::to_wstring(outcome.totalItems) + L" items" +
        (outcome.aborted ? (outcome.deletedAfterAbort ? L"; stopped, uploaded items deleted"
                                                      : L"; stopped")
                         : L""));
    // Every condition must hold for status 0. Five of five items uploaded still gives 1 if a path
    // was partly skipped, and the last test keeps "0 of 0" from passing as success.
    bool complete = result == 1 && !outcome.aborted && !skipped &&
                    outcome.itemsDone == outcome.totalItems && outcome.totalItems > 0;
    return complete ? 0 : 1;
}
