/*
 * Drives one upload session from connecting to closing: run logs in, checks the destination, asks
 * for names, packs files if wanted, sends the item tree, cleans up after a stop and sends
 * notifications. uploadLevel walks the tree and hands files to uploadFile, which asks
 * existenceAndReplacement what to do and sends through sendItemData. JobFileSource reads the local
 * file for the transport and reports the bytes to fileDataRead, which moves the bar. A stop
 * travels through abortEvent to confirmAbort, which asks the user and sets abortState_, and the
 * loops test that between steps. setUp has to come before run, because the session pointer it
 * stores is used throughout.
 */
#include "upload_job.h"

#include "item_scan.h"
#include "item_texts.h"
#include "uploader_strings.h"
#include "wide_text.h"
#include "zip_archives.h"

#include "encodings.h"
#include "send_mail.h"
#include "system_proxy.h"
#include "upload_source.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace {

// Also bounds the count that read passes on, so the cast to DWORD cannot cut a large request
// short.
constexpr std::size_t kReadBlock = 32000;
// Shortest gap between two unforced redraws of the progress window, in the units of clockTicks,
// which refreshProgress treats as milliseconds.
constexpr std::uint32_t kRefreshTicks = 200;

using Answer = SessionQuestions::Answer;
using Buttons = SessionQuestions::Buttons;
using Icon = SessionQuestions::Icon;

// Converts in two calls, one to measure and one to fill. Bytes that are not valid in the wanted
// code page are read again in the system's ANSI page without the strict flag, so a wrongly
// labelled text still yields something readable. Empty input returns early because
// MultiByteToWideChar fails on a length of 0.
std::wstring widen(const std::string& text, UINT codePage)
{
    if (text.empty())
        return {};
    int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(),
                                static_cast<int>(text.size()), nullptr, 0);
    DWORD flags = MB_ERR_INVALID_CHARS;
    if (n <= 0) {
        // Code page and flags change together, because the filling call below has to use the same
        // pair that produced n; otherwise the length could differ from the buffer.
        codePage = CP_ACP;
        flags = 0;
        n = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()),
                                nullptr, 0);
    }
    if (n <= 0)
        return {};
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Adds a slash only where the folder does not end in one: "/pub" and "a.txt" give "/pub/a.txt",
// while "/" and "a.txt" give "/a.txt". An empty folder leaves the bare name.
std::string joinRemote(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (folder.back() == '/' || folder.back() == '\\')
        return folder + name;
    return folder + "/" + name;
}

// The local file of an item: its own folder, or the folder its parent level lives in.
std::wstring joinLocal(const std::wstring& folder, const std::wstring& name)
{
    // Lets the recursion in uploadLevel start with an empty prefix: the first level then gives
    // "docs", not "\docs".
    if (folder.empty())
        return name;
    if (folder.back() == L'\\' || folder.back() == L'/')
        return folder + name;
    return folder + L"\\" + name;
}

// A 32-bit count for the log; the real number for a 64-bit one.
std::wstring number(std::uint64_t value) { return std::to_wstring(value); }

// Streams a local file into the data connection in blocks of 32000 bytes and tells the
// job what it read, so that the bar follows the bytes.
class JobFileSource : public UploadSource {
public:
    JobFileSource(UploadJobLogic& job, std::wstring path)
        : job_(job), wide_(std::move(path)), path_(toUtf8(wide_))
    {
    }
    ~JobFileSource() override
    {
        if (file_ != INVALID_HANDLE_VALUE)
            CloseHandle(file_);
    }
    // A copy would hold the same handle, and both destructors would close it.
    JobFileSource(const JobFileSource&) = delete;
    JobFileSource& operator=(const JobFileSource&) = delete;

    bool open(std::uint64_t start) override
    {
        // Other readers may share the file but writers may not: opening fails while another
        // program has it open for writing, and none can start writing during the transfer.
        file_ = CreateFileW(wide_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        LARGE_INTEGER size{};
        if (file_ == INVALID_HANDLE_VALUE || !GetFileSizeEx(file_, &size)) {
            // readError tells uploadFile that the local file was at fault and not the server,
            // which decides the text the user sees.
            job_.readError = true;
            return false;
        }
        size_ = static_cast<std::uint64_t>(size.QuadPart);
        LARGE_INTEGER to{};
        to.QuadPart = static_cast<LONGLONG>(start);
        if (!SetFilePointerEx(file_, to, nullptr, FILE_BEGIN)) {
            job_.readError = true;
            return false;
        }
        // Counting starts at the resume offset and not at 0, because read compares position_ with
        // the size of the whole file to recognise the last block.
        position_ = start;
        return true;
    }
    // Returns the bytes read, 0 at the end of the file and -1 on a read error. started_ is set
    // before the read, so an attempt whose first read fails still counts as accepted by the
    // server.
    long long read(void* buffer, std::size_t count) override
    {
        started_ = true;
        DWORD got = 0;
        if (!ReadFile(file_, buffer, static_cast<DWORD>(std::min(count, kReadBlock)), &got,
                      nullptr)) {
            job_.readError = true;
            return -1;
        }
        position_ += got;
        // The read that finds the end of the file is not reported, so an empty file never reaches
        // fileDataRead. For 70000 bytes read in full blocks the calls bring 32000, 32000 and 6000,
        // and the third is flagged as the last because position_ reaches 70000.
        if (got)
            job_.fileDataRead(got, position_ >= size_);
        return got;
    }
    // The size of the whole file, also when sending starts at an offset.
    std::uint64_t size() const override { return size_; }
    bool resumable() const override { return true; }
    std::string nameSuffix() const override { return {}; }
    std::size_t chunkSize() const override { return kReadBlock; }
    const std::string& path() const override { return path_; }
    // The server accepted the store: the engine asks for data only after that.
    bool started() const { return started_; }

private:
    // A reference without ownership. The sources are locals of the job's own methods, so the job
    // outlives them.
    UploadJobLogic& job_;
    // Has to stay declared before path_: members are initialised in declaration order, and path_
    // is made from wide_.
    std::wstring wide_;
    std::string path_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    bool started_ = false;
};

// Every file of the tree, depth first in list order.
void forEachFile(const ItemList& level, const std::function<void(const Item&)>& visit)
{
    // Folders are entered but not passed to visit; a folder without a child list is passed over.
    for (const auto& item : level) {
        if (!item->dir)
            visit(*item);
        else if (item->childList())
            forEachFile(*item->childList(), visit);
    }
}

// What an earlier run over the same items recorded: a deletion after a stop removes only
// what this run stored or created.
void clearRunMarks(ItemList& level)
{
    for (const auto& item : level) {
        // createFolder and uploadFile set del again for what this run puts on the server. A mark
        // left from an earlier run would make deleteUploaded remove things this run never touched.
        item->del = false;
        item->create = false;
        item->remoteFolder.clear();
        item->ciFile.clear();
        if (item->childList())
            clearRunMarks(*item->childList());
    }
}

std::wstring firstLine(const std::wstring& text)
{
    // Without a line break find_first_of gives npos, and substr then returns the whole text.
    return text.substr(0, text.find_first_of(L"\r\n"));
}

// An archive build counted for the tray's tip while it runs.
struct ArchiveBuildCounted {
    // May be null when the session keeps no such count; the guard then does nothing.
    std::atomic<int>* counter;
    explicit ArchiveBuildCounted(std::atomic<int>* c) : counter(c)
    {
        if (counter)
            ++*counter;
    }
    ~ArchiveBuildCounted()
    {
        if (counter)
            --*counter;
    }
    // A copied guard would lower the counter twice for one increase.
    ArchiveBuildCounted(const ArchiveBuildCounted&) = delete;
    ArchiveBuildCounted& operator=(const ArchiveBuildCounted&) = delete;
};

} // namespace

std::string serverHostFrom(const std::string& serverText)
{
    for (const char* prefix : {"http://", "ftp://"}) {
        std::size_t n = std::strlen(prefix);
        if (serverText.size() > n && _strnicmp(serverText.c_str(), prefix, n) == 0)
            return serverText.substr(n);
    }
    return serverText;
}

std::wstring serverDisplayName(const std::wstring& host, unsigned short port)
{
    // Port 21 is the FTP default and is left out; "host" with port 2121 gives "host:2121".
    return port == 21 ? host : host + L":" + std::to_wstring(port);
}

std::vector<std::string> mailAddresses(const std::string& toField)
{
    std::vector<std::string> out;
    std::string piece;
    // The added semicolon ends the last piece, so no extra push is needed after the loop. "x; y"
    // gives x and y: the space after the semicolon meets an empty piece and adds nothing.
    // Duplicates are kept and each gets its own mail.
    for (char c : toField + ";") {
        if (c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!piece.empty())
                out.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    return out;
}

UploadJobLogic::UploadJobLogic() = default;
UploadJobLogic::~UploadJobLogic()
{
    // closeRun deletes the archive and clears the path at the end of a run, so this finds work
    // only if a run was left before that point.
    if (!temporaryArchive_.empty())
        DeleteFileW(temporaryArchive_.c_str());
}

void UploadJobLogic::setUp(const SettingsBlock& settings, JobSession& session)
{
    // The job works on its own adjusted copy, so later edits of the caller's settings do not
    // affect it. The session is kept as a pointer and has to outlive the job.
    settings_ = settings;
    sanitizeSettings(settings_);
    session_ = &session;
    // Own language tables are built only when the session brings none.
    if (!session.texts) {
        ownTexts_ = std::make_unique<sendalo::win::LanguageTables>();
        ownTexts_->setLanguage(sendalo::win::languageForIndex(settings_.languageIndex));
    }
    _SetStopUploadCallback(&UploadJobLogic::stopThunk, this, nullptr, nullptr);
}

// The plain function the transport can call; the first pointer is the job that setUp registered.
// The const is cast away because confirmAbort changes the job's state. True tells the transport to
// stop.
bool UploadJobLogic::stopThunk(const void* job, const void*, const void*)
{
    return const_cast<UploadJobLogic*>(static_cast<const UploadJobLogic*>(job))->confirmAbort(true);
}

// The arguments have to match the inserts of the message in number, order and type, which nothing
// checks here. Wide strings go in as c_str(), never as std::wstring objects. Log lines pass true
// for english and dialogs pass false.
std::wstring UploadJobLogic::text(unsigned id, bool english, ...) const
{
    va_list args;
    va_start(args, english);
    std::wstring out = tables().formatMessageV(id, english, args);
    va_end(args);
    return out;
}

// Names and paths for the server are converted by way of UTF-8 into the character set chosen in
// the settings. Item keys and remote paths hold such bytes and should not be mixed with display
// names.
std::string UploadJobLogic::toServer(const std::wstring& value) const
{
    return Encodings::convertFromUTF8(toUtf8(value), settings_.charsetIndex);
}

std::wstring UploadJobLogic::wideFromServer(const std::string& value) const
{
    unsigned codePage = Encodings::entry(settings_.charsetIndex).codePage;
    if (codePage == 50220)
        codePage = CP_UTF8; // not every system has it; the log stays readable for ASCII
    return widen(value, codePage);
}

// ---- the log ----

void UploadJobLogic::logLine(const std::wstring& textLine, int type, const std::string& extra)
{
    writeLogLine(session_->log, session_->sessionNumber, textLine, type, extra);
}

// Turns a remote path into the form the log uses: "/pub/files" becomes "pub\files\", ready for a
// name to be appended. "/" becomes an empty string, so names in the root stand alone.
std::wstring UploadJobLogic::logPath(const std::string& remotePath)
{
    std::wstring path = widen(remotePath, CP_UTF8);
    std::size_t start = path.find_first_not_of(L"/\\ \t");
    path = start == std::wstring::npos ? std::wstring() : path.substr(start);
    std::replace(path.begin(), path.end(), L'/', L'\\');
    if (!path.empty() && path.back() != L'\\')
        path += L'\\';
    return path;
}

// What extra holds depends on the kind: for File the word "archive" selects the archive wording,
// for FileData it is the byte count or the error code, for FileAddedToArchive the archive's name
// and for Notification the address. Other kinds ignore it. The lines are fixed English, whatever
// the interface language.
void UploadJobLogic::logJob(LogKind kind, bool success, const std::wstring& path,
                            const std::wstring& name, const std::wstring& extra)
{
    std::wstring line;
    switch (kind) {
    case LogKind::Authorisation:
        line = success ? L"The uploader has logged in" : L"Invalid username or password";
        break;
    case LogKind::File:
        line = (extra == L"archive" ? L"Archive \"" : L"File \"") + path + name +
               (success ? L"\" has been uploaded" : L"\" has not been uploaded");
        break;
    case LogKind::FileData:
        line = success ? L"File data on size " + extra + L" bytes has been uploaded"
                       : L"File data has not been uploaded and system error code has been " +
                             extra + L".";
        break;
    case LogKind::FolderCreated:
        line = L"Folder \"" + path + name +
               (success ? L"\" has been created" : L"\" has not been created");
        break;
    case LogKind::FileDeleted:
        line = L"File \"" + path + name +
               (success ? L"\" has been deleted" : L"\" has not been deleted");
        break;
    case LogKind::FolderDeleted:
        line = L"Folder \"" + path + name +
               (success ? L"\" has been deleted" : L"\" has not been deleted");
        break;
    case LogKind::ArchiveCreated:
        line = L"Archive \"" + name + (success ? L"\" has been created" : L"\" has not been created");
        break;
    case LogKind::FileAddedToArchive:
        line = L"File \"" + path + name +
               (success ? L"\" has been added into archive \"" : L"\" has not been added into archive \"") +
               extra + L"\"";
        break;
    case LogKind::Notification:
        line = (success ? L"Notification message has been sent to email "
                        : L"Notification message has not been sent to email ") +
               extra;
        break;
    }
    logLine(line, success ? logInfo : logError);
}

// Takes the transport's own log lines. They are dropped when there is no session yet, when the
// level is not admitted or when there is no message; detail may be null. Kind 2 is written as an
// error, 1 as information and anything else as plain.
void UploadJobLogic::_v_doSetLog(int kind, int level, const char* message, const char* detail)
{
    if (!session_ || !logAdmits(logLevel_, level) || !message)
        return;
    int type = kind == 2 ? logError : kind == 1 ? logInfo : logPlain;
    logLine(wideFromServer(message), type, detail ? std::string(detail) : std::string());
}

void UploadJobLogic::_v_doSetSpeed(double kibPerSecond)
{
    session_->progress->setSpeedText(text(IDS_UPLOAD_SPEED, false, kibPerSecond));
}

bool UploadJobLogic::_v_doGetProxyDefault(std::string* host, std::string* port)
{
    return systemProxyForFtp(host, port);
}

bool UploadJobLogic::_v_doGetNewLoginInfo(signed char isAutoProxy)
{
    // The login is prefilled but the password starts empty. On cancel neither stored value
    // changes. A new pair is kept in the job only, and run loads both pairs from the settings
    // again, so what is typed here lasts for this run.
    std::wstring login = widen(isAutoProxy ? autoProxyLogin : proxyLogin, CP_UTF8);
    std::wstring password;
    if (!session_->questions->proxyLogin(isAutoProxy != 0, login, password))
        return false;
    (isAutoProxy ? autoProxyLogin : proxyLogin) = toUtf8(login);
    (isAutoProxy ? autoProxyPassword : proxyPassword) = toUtf8(password);
    return true;
}

// ---- stopping ----

void UploadJobLogic::requestStop() { SetEvent(abortEvent); }

// An abort already under way is answered without a question; otherwise the user may still have to
// confirm it.
bool UploadJobLogic::_SkipAbortProc(signed char)
{
    if (abortRequested)
        return true;
    return confirmAbort(true);
}

// The one place where a stop request becomes a stop. It returns true once the user has confirmed,
// and from then on without asking again. It may show a dialog and wait for the answer, so callers
// must be ready to block here.
bool UploadJobLogic::confirmAbort(bool allowDelete)
{
    if (abortState_)
        return true;
    // The zero timeout makes this a poll, cheap enough to repeat between steps.
    if (WaitForSingleObject(abortEvent, 0) != WAIT_OBJECT_0)
        return false;
    std::wstring title = text(IDS_INFORMATION, false, session_->applicationName.c_str());
    Answer answer;
    // Deletion is offered only once the destination was reached, since before that nothing can
    // have been stored. Yes stops and deletes, No stops and keeps, Cancel goes on. The other box
    // has no Yes, so deleteOnAbort_ stays false after it.
    if (allowDelete && connected_)
        answer = session_->questions->message(title, text(IDS_CONFIRMABORT, false), Icon::Question,
                                              Buttons::YesNoCancel);
    else
        answer = session_->questions->message(title, text(IDS_CONFIRMABORT2, false), Icon::Question,
                                              Buttons::OkCancel);
    if (answer == Answer::Cancel) {
        // The withdrawn request has to be cleared, or the next poll would put the same question
        // again.
        ResetEvent(abortEvent);
        if (session_->stopWithdrawn)
            session_->stopWithdrawn();
        return false;
    }
    deleteOnAbort_ = answer == Answer::Yes;
    abortState_ = 1;
    logLine(L"Abort", logInfo);
    Abort(); // every wait of the transport ends now
    return true;
}

SessionQuestions::Answer UploadJobLogic::ask(unsigned textId, unsigned titleId, Icon icon,
                                             Buttons buttons, const std::wstring& shown)
{
    (void)textId;
    // The text arrives finished in shown; the title is built here with the application name.
    return session_->questions->message(text(titleId, false, session_->applicationName.c_str()),
                                        shown, icon, buttons);
}

// Bundles what the archive builders need from the job. The callbacks capture this, so the context
// must not outlive the job. allowDelete chooses the question a stop brings up while packing: run
// passes false for the single archive, when nothing has been uploaded, and uploadFile passes true.
ZipContext UploadJobLogic::zipContext(bool allowDelete)
{
    ZipContext zip;
    zip.questions = session_->questions;
    zip.progress = session_->progress;
    zip.applicationName = session_->applicationName;
    zip.charsetIndex = settings_.charsetIndex;
    zip.level = zipLevel_;
    zip.log = [this](const std::wstring& line, bool error) { logLine(line, error ? logError : logInfo); };
    zip.text = textsOf(tables());
    zip.aborted = [this, allowDelete] { return confirmAbort(allowDelete); };
    return zip;
}

std::optional<std::wstring> UploadJobLogic::askName(
    const std::function<std::optional<std::wstring>()>& dialog,
    const std::function<std::optional<std::wstring>(const std::wstring&, unsigned*)>& rule)
{
    // The dialog applies the rule itself; an answer that still breaks it is refused here
    // and the dialog asked again.
    for (;;) {
        // No value means the user cancelled, which ends the loop at once.
        std::optional<std::wstring> typed = dialog();
        if (!typed)
            return std::nullopt;
        unsigned errorId = 0;
        // The caller gets the name as the rule hands it back, which need not equal the typed text.
        // On refusal the rule has to set errorId, because the message is looked up by it.
        if (std::optional<std::wstring> name = rule(*typed, &errorId))
            return name;
        ask(errorId, IDS_ERROR, Icon::Error, Buttons::Ok, text(errorId, false));
    }
}

// ---- progress ----

void UploadJobLogic::fileDataRead(std::uint64_t bytes, bool lastBlock)
{
    // The bar counts unpacked bytes while the connection carries packed ones, so each block is
    // scaled by ratio_. With 1000 bytes packed into 400 the ratio is 2.5, and a block of 100 moves
    // the bar by 250. Fractions are cut off per block, so the last block sets the exact end of the
    // file instead of adding.
    fileBytesSent_ += bytes;
    if (lastBlock && ratio_ != 1.0)
        bytesDone_ = bytesBeforeFile_ + uncompressedSize_;
    else
        bytesDone_ += static_cast<std::uint64_t>(static_cast<double>(bytes) * ratio_);
    // Keeps the position inside the range given to setRange when a file has grown since the totals
    // were taken.
    if (bytesDone_ > totalBytes_)
        bytesDone_ = totalBytes_;
    refreshProgress(lastBlock);
}

void UploadJobLogic::refreshProgress(bool force)
{
    std::uint32_t now = clockTicks();
    // Blocks arrive far faster than the display needs them. Callers force a refresh at the end of
    // a file so the final value is not swallowed by this limit.
    if (!force && now - lastRefresh_ < kRefreshTicks)
        return;
    lastRefresh_ = now;
    UploadProgress& progress = *session_->progress;
    progress.setPosition(bytesDone_);
    // Percentages and the remaining time never divide by zero.
    int percent = totalBytes_ ? static_cast<int>(bytesDone_ * 100 / totalBytes_) : 100;
    // The Japanese message takes the total before the amount done, so the arguments swap places.
    bool japanese = tables().language() == sendalo::win::kJapaneseLanguage;
    std::uint64_t done = bytesDone_, total = totalBytes_;
    unsigned id = IDS_UPLOAD_COPYING;
    // Above 99999999 bytes both numbers are shown in thousands with a matching text: 250000000
    // appears as 250000. The percentage was taken from the unscaled values.
    if (total > 99999999) {
        done /= 1000;
        total /= 1000;
        id = IDS_UPLOAD_COPYING2;
    }
    std::wstring doneText = number(done), totalText = number(total);
    progress.setBytesText(japanese ? text(id, false, totalText.c_str(), doneText.c_str(), percent)
                                   : text(id, false, doneText.c_str(), totalText.c_str(), percent));
    if (bytesDone_ > 0) {
        // Projects the speed so far onto the whole: 25 of 100 bytes after 10 seconds gives 10 * 4
        // - 10 = 30 seconds left. startTick_ is set in step 14, so building the single archive
        // does not count.
        double elapsed = static_cast<double>(now - startTick_);
        double remaining = elapsed * (static_cast<double>(totalBytes_) / static_cast<double>(bytesDone_)) - elapsed;
        if (remaining < 0)
            remaining = 0;
        auto ms = static_cast<unsigned long long>(remaining);
        progress.setTimeText(text(IDS_UPLOAD_TIME, false, static_cast<int>(ms / 60000),
                                  static_cast<int>((ms / 1000) % 60)));
    }
}

// ---- the run ----

int UploadJobLogic::run(ItemList& items)
{
    UploadProgress& progress = *session_->progress;
    // 1. A fresh start.
    AbortReset();
    // The object can run more than once, so the marks of the last run go first. Clearing
    // overwrite_ drops an earlier answer given for all files, and connected_ stays false until
    // login so that confirmAbort does not offer a deletion too early.
    abortState_ = 0;
    overwrite_ = 0;
    itemsDone_ = 0;
    bytesDone_ = 0;
    deleteOnAbort_ = false;
    connected_ = false;
    logLevel_ = session_->logLevel;
    outcome_ = {};
    clearRunMarks(items);

    // Lowers the count of running uploads when run returns, after the closing message and
    // closeRun. The pointer stays null until step 14 has raised the count, so a run that ends
    // earlier lowers nothing.
    struct Running {
        std::atomic<int>* counter = nullptr;
        ~Running()
        {
            if (counter)
                --*counter;
        }
    } running;

    // 2. Where to.
    basePath_ = toServer(settings_.destinationPath);
    std::string host = serverHostFrom(toUtf8(settings_.host));
    if (host.empty())
        host = toUtf8(settings_.host);
    wchar_t* end = nullptr;
    // Text that is no number gives 0, which step 8 refuses. The full value is kept for that check,
    // because the cast below would turn 65557 into 21.
    unsigned long portValue = std::wcstoul(settings_.port, &end, 10);
    _SetHostName(host.c_str());
    _SetPort(static_cast<unsigned short>(portValue));
    _SetPath(basePath_.c_str());
    _SetUser(toServer(settings_.login).c_str());
    _SetPassword(toServer(settings_.password).c_str());
    autoDetectProxy = settings_.proxyAuto != 0;
    proxyEnabled = settings_.proxyManual != 0;
    proxyHost = toUtf8(settings_.proxyHost);
    proxyPort = toUtf8(settings_.proxyPort);
    proxyLogin = toUtf8(settings_.proxyLogin);
    proxyPassword = toUtf8(settings_.proxyPassword);
    autoProxyLogin = toUtf8(settings_.secondLogin);
    autoProxyPassword = toUtf8(settings_.secondPassword);
    setInitialActiveMode(settings_.dataModeActive != 0);

    // 3. Compression.
    compress_ = settings_.sendCompressed != 0;
    // Maps the choice in the settings to a level for the zip code; the clamp keeps a stray index
    // inside the table, so 7 is treated as 3 and gives 9.
    static const int levels[] = {-1, 0, 1, 9};
    zipLevel_ = levels[std::clamp(settings_.compressionLevelIndex, 0, 3)];
    // A single archive needs compression switched on, so the option alone has no effect.
    allInOne_ = compress_ && settings_.allInOneArchive != 0;
    collectComments_ = settings_.collectComments != 0;
    commentsType_ = commentsTypeFor(settings_.commentsFileType);

    // 4. What the user is shown of the server.
    displayName_ = settings_.hideServerName
                       ? std::wstring()
                       : serverDisplayName(widen(host, CP_UTF8), static_cast<unsigned short>(portValue));

    // 5. Totals.
    TreeTotals totals = treeTotals(items);
    totalItems_ = totals.items;
    totalBytes_ = totals.bytes;
    hasFiles_ = totals.hasFiles;
    outcome_.totalItems = totalItems_;

    // 6, 7.
    logLine(L"Uploading has started (total items: " + number(totalItems_) + L")", logInfo);
    progress.setAnimation(UploadProgress::Animation::Connecting);
    progress.setStatus(text(IDS_FILENAME_START, false));
    progress.setRange(totalBytes_);
    progress.setTimeText(text(IDS_REMAINING_TIME, false));
    progress.show(true);

    int result = 0;
    // Set when step 14 begins. Without it step 16 sends no mail and shows no closing message.
    bool reachedUpload = false;
    // 8. Connect, log in, enter the destination.
    if (portValue == 0 || portValue > 65535) {
        // A port that is no port is a mistake in the settings, not something to dial.
        std::wstring shown = displayName_.empty()
                                 ? text(IDS_CANNOTCONNECT_HIDE, false, L"!")
                                 : text(IDS_CANNOTCONNECT, false, displayName_.c_str(), L"!");
        ask(IDS_CANNOTCONNECT, IDS_ERROR, Icon::Error, Buttons::Ok, shown);
        logLine(L"The server port \"" + std::wstring(settings_.port) + L"\" is not a port number",
                logError);
    } else if (connectWithRetry() && logIn() && checkDestination()) {
        // 9.
        connected_ = true;
        std::wstring shownBase = L".\\";
        if (basePath_ == "/" || basePath_ == "\\")
            shownBase += L"\\";
        shownBase_ = shownBase;
        progress.setDestination(shownBase);
        progress.setConnectedTo(displayName_);

        // Skips the remaining steps up to the upload. A cancelled dialog does not set abortState_,
        // so step 15 is passed over as well and the run ends through closeRun with result 0.
        bool cancelled = false;
        // 10. Comments.
        if (collectComments_ && hasFiles_) {
            fillRelativePaths(items);
            progress.setStatus(text(IDS_CI_SAVE, false));
            if (!session_->questions->collectComments(items)) {
                logLine(L"Abort", logInfo);
                cancelled = true;
                result = 0;
            }
        }
        // 11. The archive's name.
        if (!cancelled && allInOne_ && !items.empty()) {
            std::optional<std::wstring> name = askName(
                [&] { return session_->questions->archiveName(proposedArchiveName(items)); },
                [](const std::wstring& typed, unsigned* errorId) {
                    return archiveNameRule(typed, errorId);
                });
            if (!name) {
                logLine(L"Abort", logInfo);
                cancelled = true;
            } else {
                archiveName_ = *name;
            }
        }
        // 12. The comments file's name.
        bool forAll = collectComments_ && settings_.oneCommentsFile && hasFiles_;
        // Asked after the archive's name because the proposal is built from it. The question also
        // comes when comments go inside archives, since the name is then used for the entry in
        // each zip or in the single archive.
        if (!cancelled && forAll) {
            std::optional<std::wstring> name = askName(
                [&] {
                    return session_->questions->commentsName(
                        proposedCommentsName(items, archiveName_, commentsType_));
                },
                [this](const std::wstring& typed, unsigned* errorId) {
                    return commentsNameRule(typed, commentsType_, errorId);
                });
            if (!name) {
                logLine(L"Abort", logInfo);
                cancelled = true;
            } else {
                commentsName_ = *name;
            }
        }
        // Comments inside the archives go into each zip (or the single archive) instead.
        if (!cancelled && forAll && !(settings_.commentsInArchive && compress_)) {
            commentsForAll_ = std::make_unique<CommentsFile>(commentsType_);
            if (!commentsForAll_->create())
                commentsForAll_.reset(); // skipped silently: the files still go
        }

        // 13. The single archive.
        Item archiveItem;
        // Declared outside the building block because step 15 needs the flag and archiveItem to
        // remove the archive from the server after a stop.
        bool archiveReady = false;
        if (!cancelled && allInOne_ && !items.empty()) {
            progress.setAnimation(UploadProgress::Animation::Connecting);
            progress.setRange(totalBytes_);
            progress.setStatus(text(IDS_STATUS_CREATEARCHIVE, false));
            progress.setTimeText(text(IDS_REMAINING_COMPRESS, false));
            progress.setThirdText(L"-");
            // Kept in a member so that closeRun, or failing that the destructor, deletes the file
            // however the run ends.
            temporaryArchive_ = makeTemporaryArchivePath();
            // Comments inside the archive: one file of every row goes in beside the files.
            std::unique_ptr<CommentsFile> inside;
            std::string insideName;
            if (collectComments_ && settings_.commentsInArchive && hasFiles_) {
                inside = std::make_unique<CommentsFile>(commentsType_);
                if (inside->create()) {
                    forEachFile(items, [&](const Item& file) { inside->appendRow(file, true); });
                    inside->finish();
                    std::wstring name = commentsName_;
                    // No name was asked for when one comments file for all is not set, so it is
                    // taken from the archive: "photos.zip" loses its ending in any case and gains
                    // the one for the comments type. A name of just ".zip" is too short to be cut.
                    if (name.empty()) {
                        name = archiveName_;
                        if (name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".zip") == 0)
                            name.resize(name.size() - 4);
                        name += commentsExtension(commentsType_);
                    }
                    insideName = toServer(name);
                } else {
                    inside.reset();
                }
            }
            ZipContext zip = zipContext(false);
            bool built = false;
            if (!temporaryArchive_.empty()) {
                // An unlocked guard when the session has no lock. Otherwise sessions sharing the
                // mutex build their single archives one after another, and the counter is raised
                // after the lock is taken, so a session still waiting is not shown as compressing.
                std::unique_lock<std::mutex> lock;
                if (session_->archiveLock)
                    lock = std::unique_lock(*session_->archiveLock);
                ArchiveBuildCounted counted(session_->archivesBuilding);
                built = buildSingleArchive(items, temporaryArchive_, archiveName_, zip,
                                           inside ? inside->localPath() : std::wstring(),
                                           insideName);
            } else {
                ask(IDS_CANNOTCREATE_ARCHIVE, IDS_ERROR, Icon::Error, Buttons::Ok,
                    text(IDS_CANNOTCREATE_ARCHIVE, false, L"", archiveName_.c_str(), L"!"));
            }
            if (built) {
                WIN32_FILE_ATTRIBUTE_DATA data{};
                GetFileAttributesExW(temporaryArchive_.c_str(), GetFileExInfoStandard, &data);
                // The archive is sent as if it were an ordinary item: key is its name on the
                // server, file the name shown to the user and cname the temporary file on disk.
                archiveItem.key = toServer(archiveName_);
                archiveItem.file = archiveName_;
                archiveItem.cname = temporaryArchive_;
                // Joins two 32-bit halves: high 1 and low 5 give 4294967301. The cast has to come
                // before the shift, because shifting a 32-bit value by 32 is undefined.
                archiveItem.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
                archiveReady = true;
            } else {
                cancelled = true; // a failed single archive ends the run
            }
        }

        // 14. The upload.
        if (!cancelled) {
            progress.setAnimation(UploadProgress::Animation::Uploading);
            // The clock for the remaining time starts here, after the dialogs and the building of
            // the single archive, which would otherwise make the transfer look slow.
            startTick_ = clockTicks();
            if (session_->uploadsRunning) {
                ++*session_->uploadsRunning;
                running.counter = session_->uploadsRunning;
            }
            reachedUpload = true;
            // From here on the path reported by the transport is used instead of the one typed in
            // the settings. basePath_ takes it over so that the shared comments file in step 16
            // lands in the same folder.
            std::string remoteBase = _GetCurrentServerPath();
            if (remoteBase.empty())
                remoteBase = basePath_;
            basePath_ = remoteBase;
            if (archiveReady) {
                progress.setFile(archiveName_, std::wstring());
                progress.setStatus(text(IDS_UPLOADFILE, false));
                // No level is passed: the list is needed only for zipping one file, which does not
                // happen for a finished archive.
                result = uploadFile(archiveItem, remoteBase, std::wstring(), shownBase_,
                                    true, nullptr);
                if (result && !abortState_) {
                    // uploadFile does not count a single archive it has sent, so the archive
                    // stands here for all items; otherwise the closing message would report
                    // missing ones.
                    itemsDone_ = totalItems_;
                    bool inside = settings_.commentsInArchive != 0;
                    if (collectComments_ && hasFiles_ && !inside && !commentsForAll_) {
                        // One comments file beside the archive, named after it.
                        CommentsFile beside(commentsType_);
                        if (beside.create()) {
                            forEachFile(items, [&](const Item& file) { beside.appendRow(file, true); });
                            if (beside.finish()) {
                                std::wstring name = itemCommentsName(archiveItem, true, commentsType_);
                                uploadCommentsFile(beside, name, remoteBase);
                                archiveItem.ciFile = name;
                            }
                        }
                    }
                    // The rows are added once the archive is on the server, so a failed upload
                    // leaves no comments about it. Step 16 finishes and sends the file.
                    if (commentsForAll_) {
                        forEachFile(items, [&](const Item& file) { commentsForAll_->appendRow(file, true); });
                    }
                }
            } else {
                result = uploadLevel(items, remoteBase, shownBase_, std::wstring(),
                                     std::wstring());
            }
        }

        // 15. After a stop.
        if (abortState_) {
            if (deleteOnAbort_) {
                AbortReset();
                ResetEvent(abortEvent);
                progress.setStatus(text(IDS_STATUS_DELETE, false));
                progress.setTimeText(text(IDS_REMAINING_ABORTDELETE, false));
                progress.setAnimation(UploadProgress::Animation::Deleting);
                // The user cannot ask for another stop while the deletion runs.
                progress.enableCancel(false);
                // The stopped transfer may have left the control connection mid-reply: the
                // deletion starts on a new one.
                _v_doDisconnectFromServer();
                if (_v_doConnectToServer() && _v_doAuthorization()) {
                    // One running number for the whole tree, handed down through the recursion and
                    // shown as the bar's position.
                    unsigned count = 0;
                    deleteUploaded(items, &count);
                    if (archiveReady && archiveItem.del) {
                        bool ok = _v_doDeleteFile(archiveItem.key.c_str(), archiveItem.remoteFolder.c_str());
                        logJob(LogKind::FileDeleted, ok, logPath(archiveItem.remoteFolder), archiveItem.file);
                    }
                    // Only a deletion that reached the server is reported as done.
                    outcome_.deletedAfterAbort = true;
                }
            }
            // From here outcome_.aborted carries the news of the stop, because abortState_ is
            // cleared before step 16, which may connect again to send the comments file.
            outcome_.aborted = true;
            abortState_ = 0;
            AbortReset();
            _v_doDisconnectFromServer();
        }

        // 16. Comments file for all, e-mail, the closing message.
        // Not after a stop with deletion, even one that could not reach the server: the user
        // asked for this run's items to be gone.
        if (reachedUpload && itemsDone_ > 0 && !(outcome_.aborted && deleteOnAbort_)) {
            if (commentsForAll_ && commentsForAll_->finish()) {
                // After a stop the control connection was closed: a new one takes the file.
                bool ready = !outcome_.aborted || (_v_doConnectToServer() && _v_doAuthorization());
                if (ready)
                    uploadCommentsFile(*commentsForAll_, commentsName_, basePath_);
            }
            // Also reached after a stop that kept the uploaded items, as long as at least one item
            // was counted.
            sendNotifications();
            _v_doDisconnectFromServer();
            if (itemsDone_ == totalItems_ && settings_.successMessage) {
                bool ticked = session_->questions->messageWithCheckBox(
                    text(IDS_INFORMATION, false, session_->applicationName.c_str()),
                    text(IDS_UPLOAD_COMPLETED, false), text(IDS_UPLOAD_COMPLETED_CHECKBOX_TEXT, false));
                // The tick is written to the session's settings and not to settings_, which is
                // this job's copy and would lose it with the job.
                if (ticked && session_->sessionSettings)
                    session_->sessionSettings->successMessage = 0;
                if (ticked && session_->successAlertOff)
                    session_->successAlertOff();
            } else if (itemsDone_ < totalItems_) {
                ask(IDS_UPLOAD_COMPLETED_ERROR, IDS_INFORMATION, Icon::Information, Buttons::Ok,
                    text(IDS_UPLOAD_COMPLETED_ERROR, false));
            }
        }
    }

    // 17 - 19.
    closeRun();
    // uploadLevel and uploadFile return 0 when stopped. A stop handled in step 15 makes the run
    // return 1 instead, and outcome_.aborted tells it from a complete one. A stop while still
    // connecting never reaches step 15 and stays 0.
    if (!result && outcome_.aborted)
        result = 1;
    outcome_.itemsDone = itemsDone_;
    logLine(L"Uploading has ended (uploaded " + number(itemsDone_) +
                (itemsDone_ == 1 ? L" item of " : L" items of ") + number(totalItems_) +
                (totalItems_ == 1 ? L" item)" : L" items)"),
            logInfo);
    return result;
}

bool UploadJobLogic::connectWithRetry()
{
    UploadProgress& progress = *session_->progress;
    progress.setStatus(text(IDS_CONNECTING, false, displayName_.c_str()));
    progress.setConnectedTo(displayName_);
    // A manual proxy only serves names with a dot; an intranet name is reached directly.
    bool manualProxy = proxyEnabled && hostName.find('.') != std::string::npos;
    // Repeats until the connection stands, the user gives up or a stop is confirmed. With a manual
    // proxy in use a failure ends the attempt without the retry question.
    for (;;) {
        if (_v_doConnectToServer())
            return true;
        // The stop is checked before the retry question, so a user who has just asked to stop is
        // not told that the server cannot be reached.
        if (manualProxy || abortState_ || confirmAbort(false))
            return false;
        // displayName_ is empty when the settings hide the server name, and the text without a
        // name is then used so that it does not leak into dialog or log.
        std::wstring shown = displayName_.empty()
                                 ? text(IDS_CANNOTCONNECT_HIDE, false, L"!")
                                 : text(IDS_CANNOTCONNECT, false, displayName_.c_str(), L"!");
        if (ask(IDS_CANNOTCONNECT, IDS_ERROR, Icon::Error, Buttons::RetryCancel, shown) != Answer::Retry) {
            if (logLevel_ == 1) {
                logLine(displayName_.empty()
                            ? text(IDS_CANNOTCONNECT_HIDE, true, L"!")
                            : text(IDS_CANNOTCONNECT, true, displayName_.c_str(), L"!"),
                        logError);
            }
            return false;
        }
    }
}

bool UploadJobLogic::logIn()
{
    session_->progress->setStatus(text(IDS_CHECKAUTORIZATION, false));
    if (logLevel_ >= 2)
        logLine(L"Authorization has been started", logInfo);
    if (_v_doAuthorization()) {
        logJob(LogKind::Authorisation, true, {}, {});
        return true;
    }
    // A login that failed because the user stopped it is not reported as a wrong password on
    // screen; the log line below is written either way.
    if (!abortState_ && !confirmAbort(false))
        ask(IDS_CANNOT_AUTHORIZATION_LOGIN, IDS_ERROR, Icon::Error, Buttons::Ok,
            text(IDS_CANNOT_AUTHORIZATION_LOGIN, false));
    logJob(LogKind::Authorisation, false, {}, {});
    return false;
}

// The last test before the run counts as connected. As in logIn, a failure caused by a stop brings
// up no error box but is still logged.
bool UploadJobLogic::checkDestination()
{
    session_->progress->setStatus(text(IDS_CHECKPATH, false));
    std::wstring shown(settings_.destinationPath);
    if (_v_doCheckDir(nullptr, _GetCurrentServerPath().c_str())) {
        logLine(L"Destination path \"" + shown + L"\" checked successfully", logInfo);
        return true;
    }
    if (!abortState_ && !confirmAbort(false))
        ask(IDS_CANNOT_CHECKPATH, IDS_ERROR, Icon::Error, Buttons::Ok,
            text(IDS_CANNOT_CHECKPATH, false, shown.c_str(), L"!"));
    logLine(L"Incorrect destination path\"" + shown, logError);
    return false;
}

// Sends one level of the tree and calls itself for the folders in it. Returns 1 when everything
// worked and 0 after a stop or any failure; a failed item does not keep its siblings from being
// tried. remotePath is in the server's bytes, shownPath is for display, and localPrefix is the
// local folder for items that carry no path of their own.
int UploadJobLogic::uploadLevel(ItemList& level, const std::string& remotePath,
                                const std::wstring& shownPath, const std::wstring& localPrefix,
                                const std::wstring& relative)
{
    UploadProgress& progress = *session_->progress;
    int result = 1;
    // Files first: a folder's children follow once the folder exists.
    for (std::size_t i = 0; i < level.size(); ++i) {
        Item& item = level[i];
        if (item.dir)
            continue;
        if (abortState_ || confirmAbort(true))
            break;
        // Items inside a folder may have an empty path and then take the prefix built by the
        // recursion: for "docs" in "C:\data" the child "a.txt" is read from "C:\data\docs\a.txt".
        std::wstring localFolder = item.path.empty() ? localPrefix : item.path;
        progress.setFile(item.file, localFolder);
        progress.setDestination(shownPath);
        progress.setStatus(text(IDS_UPLOADFILE, false));
        if (!uploadFile(item, remotePath, localFolder, shownPath, false, &level))
            result = 0;
    }
    if (abortState_)
        return 0;
    for (std::size_t i = 0; i < level.size(); ++i) {
        Item& item = level[i];
        if (!item.dir)
            continue;
        if (abortState_ || confirmAbort(true))
            return 0;
        std::wstring localFolder = item.path.empty() ? localPrefix : item.path;
        progress.setFile(item.file, localFolder);
        progress.setStatus(text(IDS_CREATEFOLDER, false));
        bool made = createFolder(item, remotePath);
        if (!made) {
            if (abortState_)
                return 0;
            result = 0;
        }
        if (item.hasChildren()) {
            // When the folder could not be made its children are still sent, into the parent: with
            // "/pub" and "docs" they go to "/pub/docs" after success and to "/pub" after a
            // failure.
            std::string childRemote = made ? joinRemote(remotePath, item.key) : remotePath;
            if (!uploadLevel(*item.childList(), childRemote, shownPath + L"/" + item.file,
                             joinLocal(localFolder, item.file), joinLocal(relative, item.file)))
                result = 0;
        }
    }
    return abortState_ ? 0 : result;
}

bool UploadJobLogic::createFolder(Item& item, const std::string& remotePath)
{
    // created and ok answer different questions: a folder can have been made by this run and still
    // fail the check below. It keeps its del mark in that case, so a deletion after a stop removes
    // it.
    signed char created = 0;
    int ok = _v_doMakeDir(item.key.c_str(), remotePath.c_str(), &created);
    if (created) {
        // Made by this run: a deletion after a stop may remove it, and only it.
        item.del = true;
        item.remoteFolder = remotePath;
    }
    if (ok && settings_.verifyDelivery)
        ok = _v_doCheckDir(item.key.c_str(), remotePath.c_str());
    item.create = ok != 0;
    logJob(LogKind::FolderCreated, ok != 0, logPath(remotePath), item.file);
    if (ok) {
        // Folders count as items like files do, so the closing comparison with totalItems_ covers
        // both.
        ++itemsDone_;
        return true;
    }
    if (!abortState_ && !confirmAbort(false)) {
        ask(IDS_CANNOT_CREATEFOLDER2, IDS_ERROR, Icon::Warning, Buttons::Ok,
            text(IDS_CANNOT_CREATEFOLDER2, false, item.file.c_str()));
    }
    return false;
}

// Decides what happens when the name is already on the server. Returns 1 to send from *offset, 0
// to leave the server's copy and count the item as done, and -1 when the run was stopped.
int UploadJobLogic::existenceAndReplacement(Item& item, const std::string& remotePath,
                                            bool compressed, std::uint64_t* offset)
{
    *offset = 0;
    // Once everything may be overwritten, the question to the server is saved as well.
    if (overwrite_ == SessionQuestions::kOverwriteAll)
        return 1;
    bool exists = false;
    bool sizeKnown = false;
    std::uint64_t remoteSize = 0;
    bool listed = false;
    // The full listing is fetched only when resuming is allowed, because it also gives the size.
    // If it cannot be read, or resuming is off, a plain check of the name has to do.
    if (settings_.resumeUpload) {
        std::list<_FILEINFO> entries;
        if (_v_doGetListFiles(remotePath.c_str(), entries)) {
            listed = true;
            for (const _FILEINFO& entry : entries) {
                if (entry.name == item.key && entry.type != 2) {
                    exists = true;
                    sizeKnown = entry.sizeKnown;
                    remoteSize = entry.size;
                    break;
                }
            }
        }
    }
    if (!listed)
        exists = _v_doCheckFile(item.key.c_str(), remotePath.c_str(), 1) != 0;
    // Comes before exists is used, because a check cut off by a stop says nothing about the file.
    if (abortState_)
        return -1;
    if (!exists)
        return 1;
    // Resume needs a size the listing gave as a number, and a file below 4 GiB: servers'
    // listings and the transport's offset count in 32 bits.
    constexpr std::uint64_t kResumeLimit = 1ull << 32;
    // A freshly packed zip need not match the bytes of an earlier one, so continuing it could join
    // two different files. Such items are offered replacing or skipping but not resuming.
    bool offerResume = settings_.resumeUpload && !compressed && sizeKnown && item.size < kResumeLimit;
    for (;;) {
        int decision = overwrite_;
        if (decision != SessionQuestions::kOverwriteAll && decision != SessionQuestions::kSkipAll &&
            decision != SessionQuestions::kResumeAll)
            decision = session_->questions->replaceFile(item.file, offerResume);
        // An answer given for all files is kept in overwrite_ and spares the question for the rest
        // of the run; run clears it at the start.
        if (decision == SessionQuestions::kOverwriteAll || decision == SessionQuestions::kSkipAll ||
            decision == SessionQuestions::kResumeAll)
            overwrite_ = decision;
        switch (decision) {
        case SessionQuestions::kOverwrite:
        case SessionQuestions::kOverwriteAll:
            return 1;
        case SessionQuestions::kResume:
        case SessionQuestions::kResumeAll:
            if (!offerResume)
                return 1; // this file cannot be resumed: it is sent whole
            // With a local size of 1000, a server copy of 1000 is complete and returns 0, one of
            // 400 is continued from offset 400, and one of 1500 is sent again from 0.
            if (remoteSize == item.size)
                return 0;
            // A larger copy is not a part of this file: it is replaced, not kept as done.
            *offset = remoteSize < item.size ? remoteSize : 0;
            return 1;
        case SessionQuestions::kAbort:
            // The event has to be set first, because confirmAbort asks only when it finds a
            // request. If the user takes the stop back, the loop puts the replace question again.
            requestStop();
            if (confirmAbort(true))
                return -1;
            continue;
        case SessionQuestions::kSkip:
        case SessionQuestions::kSkipAll:
        default:
            return 0;
        }
    }
}

// Makes one attempt to send the file. accepted tells whether the server got as far as asking for
// data, which uploadFile needs to decide whether the server's copy is now this run's. If the local
// file cannot be opened it stays false and readError is set.
bool UploadJobLogic::sendItemData(Item& item, const std::string& remotePath,
                                  const std::wstring& localPath, std::uint64_t offset, bool* accepted)
{
    JobFileSource source(*this, localPath);
    *accepted = false;
    fileBytesSent_ = offset;
    if (!source.open(offset))
        return false;
    // Places the bar behind the part the server already has: with 5000 bytes done before this file
    // and an offset of 400 it starts at 5400.
    bytesDone_ = bytesBeforeFile_ + static_cast<std::uint64_t>(static_cast<double>(offset) * ratio_);
    int ok = _v_doSendFile(item.key.c_str(), remotePath.c_str(), source, offset);
    *accepted = source.started();
    // On success the log shows the part already there plus the bytes of this attempt; on failure
    // it shows the error code.
    if (ok)
        logJob(LogKind::FileData, true, {}, {}, number(offset + bytesSentNow));
    else
        logJob(LogKind::FileData, false, {}, {}, number(static_cast<std::uint64_t>(lastError())));
    refreshProgress(true);
    return ok != 0;
}

// Takes one file through packing, the check for an existing copy, sending with retries, and its
// comments. Returns 1 when it was sent or deliberately skipped, 0 when it failed or the run was
// stopped. With singleArchive set the item is the finished archive that stands for the whole tree,
// and level may be null.
int UploadJobLogic::uploadFile(Item& item, const std::string& remotePath,
                               const std::wstring& localFolder, const std::wstring& shownPath,
                               bool singleArchive, ItemList* level)
{
    (void)shownPath;
    ratio_ = 1.0;
    fileBytesSent_ = 0;
    readError = false;
    // The bar's position before this file. A retry goes back to it, and every finished, skipped or
    // failed file ends at this value plus its counted size, so errors do not add up over the run.
    bytesBeforeFile_ = bytesDone_;
    uncompressedSize_ = singleArchive ? totalBytes_ : item.size;
    const std::uint64_t countedSize = uncompressedSize_;

    // The item's own comments file, inside its zip or beside it on the server.
    std::unique_ptr<CommentsFile> own;
    // Comments go to one of three places: into the item's zip when packing and comments in
    // archives are both on, otherwise beside the file, or, with one comments file for all, as a
    // row of commentsForAll_.
    bool ownInside = collectComments_ && !singleArchive && settings_.commentsInArchive && compress_;
    bool ownBeside = collectComments_ && !singleArchive && !settings_.oneCommentsFile &&
                     !(settings_.commentsInArchive && compress_);
    // Taken before packing, because makeFileZip writes to the item; the log line for a failed zip
    // and the comments row should name the source file.
    const std::wstring originalName = item.file;
    if (ownInside) {
        own = std::make_unique<CommentsFile>(commentsType_);
        // If any step fails the file is sent without its comments and not held back.
        if (!own->create() || !own->appendRow(item, false) || !own->finish())
            own.reset();
    }

    std::wstring sendPath = joinLocal(localFolder, item.file);
    bool compressed = false;
    if (singleArchive) {
        sendPath = item.cname;
        compressed = true;
        // The single archive moves the bar through the whole total: 1000000 bytes packed into
        // 250000 give a ratio of 4. An archive of size 0 keeps the ratio 1 and avoids the
        // division.
        if (item.size)
            ratio_ = static_cast<double>(totalBytes_) / static_cast<double>(item.size);
    } else if (compress_) {
        session_->progress->setStatus(text(IDS_STATUS_COMPRESSFILE, false));
        ZipContext zip = zipContext(true);
        std::uint64_t zipSize = 0;
        std::string ownEntry;
        if (own)
            ownEntry = toServer(settings_.oneCommentsFile && !commentsName_.empty()
                                    ? commentsName_
                                    : itemCommentsName(item, false, commentsType_));
        bool zipped = false;
        {
            // The extra block ends the count as soon as the zip is built, so the tray does not
            // show compressing during the transfer.
            ArchiveBuildCounted counted(session_->archivesBuilding);
            zipped = makeFileZip(item, *level, localFolder, own ? own->localPath() : std::wstring(),
                                 ownEntry, zip, &zipSize);
        }
        if (!zipped) {
            // The bar passes over the file that could not be packed, as it does for other
            // failures, so the files after it start at the right place.
            bytesDone_ = bytesBeforeFile_ + countedSize;
            logJob(LogKind::File, false, logPath(remotePath), originalName);
            return 0;
        }
        sendPath = item.cname;
        compressed = true;
        if (zipSize)
            ratio_ = static_cast<double>(countedSize) / static_cast<double>(zipSize);
        session_->progress->setStatus(text(IDS_UPLOADFILE, false));
    }
    // Deletes the item's own zip on every way out from here. The single archive is left alone
    // because run still owns it through temporaryArchive_. sendItemData has closed its handle by
    // then, which matters because the file was opened without sharing deletion.
    struct TemporaryZip {
        Item& item;
        bool single;
        ~TemporaryZip()
        {
            if (!single && !item.cname.empty()) {
                DeleteFileW(item.cname.c_str());
                item.cname.clear();
            }
        }
    } temporaryZip{item, singleArchive};

    std::uint64_t offset = 0;
    int decision = existenceAndReplacement(item, remotePath, compressed, &offset);
    if (decision < 0)
        return 0;
    // A skipped item counts as done but gets no del mark, so a deletion after a stop leaves the
    // server's copy in place.
    if (decision == 0) {
        ++itemsDone_;
        bytesDone_ = bytesBeforeFile_ + countedSize;
        refreshProgress(true);
        return 1;
    }
    bool resuming = offset != 0;
    const bool archiveWording = compressed;
    for (;;) {
        bool accepted = false;
        readError = false;
        bool ok = sendItemData(item, remotePath, sendPath, offset, &accepted);
        // A file cut off by a stop is marked too, since part of it may be on the server. Without
        // accepted it is not: the server refused the store, and a file of that name there is not
        // from this run.
        if (accepted && (ok || abortState_)) {
            item.del = true;
            item.remoteFolder = remotePath;
        }
        bool verifyFailed = false;
        // With the delivery check on, the server is asked again for the name, but not after a
        // stop, when the answer would mean nothing.
        if (ok && settings_.verifyDelivery && !abortState_)
            verifyFailed = !_v_doCheckFile(item.key.c_str(), remotePath.c_str(), 1);
        if (ok && !verifyFailed)
            break;
        if (abortState_) {
            logJob(LogKind::File, false, logPath(remotePath), item.file, archiveWording ? L"archive" : L"");
            return 0;
        }
        if (verifyFailed) {
            // The server took the data; only its listing did not show the file.
            std::wstring shown = text(IDS_CANNOT_CONFIRMFILE, false, item.file.c_str());
            if (logLevel_ >= 2)
                logLine(firstLine(text(IDS_CANNOT_CONFIRMFILE, true, item.file.c_str())), logError);
            ask(IDS_CANNOT_CONFIRMFILE, IDS_WARNING, Icon::Warning, Buttons::Ok, shown);
            // Leaves the loop as a success: the warning has been shown, and the item is counted as
            // uploaded.
            break;
        }
        unsigned id = readError ? IDS_CANNOT_READFILE : IDS_CANNOT_UPLOADFILE;
        std::wstring shown = text(id, false, item.file.c_str(), L"!");
        if (!failureReason.empty())
            shown += L"\n" + widen(failureReason, CP_UTF8);
        // The dialog text may run over several lines, but the log takes just the first.
        if (logLevel_ >= 2)
            logLine(firstLine(text(id, true, item.file.c_str(), L"!")), logError);
        Answer answer = ask(id, IDS_ERROR, Icon::Error, Buttons::AbortRetryIgnore, shown);
        // Cleared so that a later failure without a reason of its own does not show this one.
        failureReason.clear();
        if (answer == Answer::Retry) {
            bytesDone_ = bytesBeforeFile_;
            if (resuming) {
                // The failed attempt may have added to the server's copy: resume from what
                // it holds now, or send the file whole when that cannot be read.
                offset = 0;
                std::list<_FILEINFO> entries;
                if (_v_doGetListFiles(remotePath.c_str(), entries)) {
                    for (const _FILEINFO& entry : entries)
                        if (entry.name == item.key && entry.type != 2 && entry.sizeKnown &&
                            entry.size < item.size)
                            offset = entry.size;
                }
            } else {
                offset = 0;
            }
            continue;
        }
        bytesDone_ = bytesBeforeFile_ + countedSize;
        // From level 2 up the failure has already been written above, so the short line is for
        // level 1 alone.
        if (logLevel_ == 1)
            logJob(LogKind::File, false, logPath(remotePath), item.file, archiveWording ? L"archive" : L"");
        if (answer == Answer::Abort) {
            // The Abort button takes the same path as the stop button, with its question about
            // deleting. If the user takes it back, only this file is given up and uploadLevel goes
            // on with the next.
            requestStop();
            confirmAbort(true);
        }
        return 0;
    }

    logJob(LogKind::File, true, logPath(remotePath), item.file, archiveWording ? L"archive" : L"");
    if (!singleArchive)
        ++itemsDone_;
    bytesDone_ = bytesBeforeFile_ + countedSize;
    refreshProgress(true);

    if (!singleArchive && collectComments_) {
        // A separate row keeps the original name and the unpacked size, whatever packing has
        // changed in the item itself.
        Item rowItem = Item();
        rowItem.file = originalName;
        rowItem.rfpath = item.rfpath;
        rowItem.size = countedSize;
        rowItem.data = item.data;
        rowItem.comment = item.comment;
        if (commentsForAll_ && !(settings_.commentsInArchive && compress_)) {
            commentsForAll_->appendRow(rowItem, true);
        } else if (ownBeside) {
            CommentsFile beside(commentsType_);
            if (beside.create() && beside.appendRow(rowItem, false) && beside.finish()) {
                std::wstring name = itemCommentsName(item, compressed, commentsType_);
                uploadCommentsFile(beside, name, remotePath);
                // Remembered so that deleteUploaded can remove the comments file together with its
                // item.
                item.ciFile = name;
            }
        }
    }
    return 1;
}

void UploadJobLogic::uploadCommentsFile(CommentsFile& file, const std::wstring& name,
                                        const std::string& remotePath)
{
    // Callers have to call finish first, since the file is read from disk here. A failure is at
    // most logged, with no question and no retry, and does not change the result of the upload.
    JobFileSource source(*this, file.localPath());
    if (!source.open(0))
        return;
    // The comments file is no part of the bar: its bytes are not counted.
    double savedRatio = ratio_;
    std::uint64_t savedDone = bytesDone_;
    // With 0 the blocks add nothing to the bar. The last block still sets it to the end of the
    // previous file, because the ratio differs from 1, so the saved position is put back
    // afterwards as well.
    ratio_ = 0.0;
    std::string remote = toServer(name);
    int ok = _v_doSendFile(remote.c_str(), remotePath.c_str(), source, 0);
    ratio_ = savedRatio;
    bytesDone_ = savedDone;
    logJob(LogKind::File, ok != 0, logPath(remotePath), name);
}

// Removes from the server what carries a del mark. A folder's contents go before the folder,
// because an FTP server normally refuses to remove a directory that is not empty. A failed
// deletion is logged and the rest still goes on.
void UploadJobLogic::deleteUploaded(ItemList& level, unsigned* count)
{
    UploadProgress& progress = *session_->progress;
    for (std::size_t i = 0; i < level.size(); ++i) {
        Item& item = level[i];
        if (item.dir) {
            if (item.hasChildren())
                deleteUploaded(*item.childList(), count);
            if (item.del) {
                progress.setPosition(++*count);
                bool ok = _v_doDeleteDir(item.key.c_str(), item.remoteFolder.c_str()) != 0;
                logJob(LogKind::FolderDeleted, ok, logPath(item.remoteFolder), item.file);
            }
        } else if (item.del) {
            progress.setPosition(++*count);
            bool ok = _v_doDeleteFile(item.key.c_str(), item.remoteFolder.c_str()) != 0;
            logJob(LogKind::FileDeleted, ok, logPath(item.remoteFolder), item.file);
            if (!item.ciFile.empty()) {
                std::string comments = toServer(item.ciFile);
                ok = _v_doDeleteFile(comments.c_str(), item.remoteFolder.c_str()) != 0;
                logJob(LogKind::FileDeleted, ok, logPath(item.remoteFolder), item.ciFile);
            }
        }
    }
}

void UploadJobLogic::sendNotifications()
{
    if (!settings_.sendMail)
        return;
    UploadProgress& progress = *session_->progress;
    progress.enableCancel(false);
    progress.setStatus(text(IDS_EMAIL_SEND, false));
    // Each address gets a mail of its own, so one that fails does not keep the others from being
    // tried.
    for (const std::string& address : mailAddresses(toUtf8(settings_.mailTo))) {
        _MAIL_INFO mail;
        mail.mailServer = toUtf8(settings_.smtpServer);
        mail.mailPort = static_cast<std::uint16_t>(std::wcstoul(settings_.smtpPort, nullptr, 10));
        mail.sender = toUtf8(settings_.mailFrom);
        mail.recipient = address;
        mail.subject = toUtf8(settings_.mailSubject);
        mail.body = toUtf8(settings_.mailMessage);
        mail.mailUser = toUtf8(settings_.smtpLogin);
        mail.mailPassword = toUtf8(settings_.smtpPassword);
        // Lets the mail code watch the same abort flag as the transport.
        mail.abort = &abortRequested;
        std::string error;
        bool sent = SendMail(&mail, &error) == kMailSent;
        std::wstring wideAddress = widen(address, CP_UTF8);
        logJob(LogKind::Notification, sent, {}, {}, wideAddress);
        if (!sent && logLevel_ >= 2 && !error.empty())
            logLine(widen(error, CP_UTF8), logError);
    }
    progress.enableCancel(true);
}

// The single way out of run, also after a failed connection. It has to cope with a run that got
// nowhere: no archive, no comments file and perhaps no connection.
void UploadJobLogic::closeRun()
{
    if (!temporaryArchive_.empty()) {
        DeleteFileW(temporaryArchive_.c_str());
        temporaryArchive_.clear();
    }
    commentsForAll_.reset();
    _v_doDisconnectFromServer();
    UploadProgress& progress = *session_->progress;
    if (!settings_.alwaysShowProgress)
        progress.show(false);
    // Comes after hiding, so a window that stays visible is also set back for the next run.
    progress.reset();
}

// The transport base receives the data mode, 1 for active and 0 otherwise, before setUp fills in
// the rest; run sets the mode again from the job's own copy of the settings.
UploadJob::UploadJob(const SettingsBlock& settings, JobSession& session)
    : _TR_FTP<UploadJobLogic>(settings.dataModeActive ? 1 : 0)
{
    setUp(settings, session);
}
