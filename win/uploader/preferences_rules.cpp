/*
 * Decides whether a settings block can be accepted and brings some of its fields into a standard
 * form. validateSettings() runs the checks in a fixed order and stops at the first failure, using
 * the small text tests for ports, mail addresses and the log file; the comments flags are settled
 * only after the last check. The functions keep no state, so results live in the block passed in
 * or in the returned value. No window is touched, but the log check does open or create a file on
 * disk.
 */
#include "preferences_rules.h"

#include <cwctype>

#include "preferences_ids.h"
#include "uploader_strings.h"

namespace uploader {

namespace {

bool isSpace(wchar_t c) { return std::iswspace(c) != 0; }
bool isSeparator(wchar_t c) { return c == L';' || c == L',' || isSpace(c); }

std::wstring_view trimmed(std::wstring_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

bool addressValid(std::wstring_view address) {
    const auto at = address.find(L'@');
    if (at == std::wstring_view::npos || at == 0) return false;
    if (address.find(L'@', at + 1) != std::wstring_view::npos) return false;
    if (at + 1 < address.size() && address[at + 1] == L'.') return false;
    if (address.find(L'.', at + 1) == std::wstring_view::npos) return false;
    return address.back() != L'.';
}

// "00080" gives "80" and "000" gives "0", because the last digit is kept. An empty text also gives
// "0".
std::wstring withoutLeadingZeros(std::wstring_view digits) {
    while (digits.size() > 1 && digits.front() == L'0') digits.remove_prefix(1);
    return std::wstring(digits.empty() ? L"0" : digits);
}

} // namespace

// Naming the open pages rather than the locked ones means that a newly added page is locked until
// it is listed here. An index of -1 counts as locked too.
bool pageNeedsPassword(int page) { return page != pageGeneral && page != pageLog; }

bool notBlank(std::wstring_view text) {
    for (wchar_t c : text)
        if (!isSpace(c)) return true;
    return false;
}

bool digitsOnly(std::wstring_view text) {
    for (wchar_t c : text)
        if (c < L'0' || c > L'9') return false;
    return true;
}

std::optional<std::wstring> portText(std::wstring_view text) {
    if (!notBlank(text) || !digitsOnly(text)) return std::nullopt;
    // "00021" becomes "21" before the length test, so padding does not count against the five
    // digits. "123456" is refused by its length and never reaches stol.
    std::wstring plain = withoutLeadingZeros(text);
    // Compared as text first, so a long run of digits cannot overflow the number.
    if (plain.size() > 5 || std::stol(plain) > 65536) return std::nullopt;
    return plain;
}

bool addressListValid(std::wstring_view text, bool single) {
    if (single) {
        // A space counts as a separator, so even one before or after the single address fails.
        for (wchar_t c : text)
            if (isSeparator(c)) return false;
        return addressValid(trimmed(text));
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < text.size() && !isSeparator(text[end])) ++end;
        // A separator at the very end, or two in a row, leaves an empty part: it fails.
        const std::wstring_view part = trimmed(text.substr(start, end - start));
        if (part.empty() || !addressValid(part)) return false;
        if (end == text.size()) return true;
        start = end + 1;
        // Lets "; " act as one separator. A second space is not skipped and leaves an empty part,
        // which fails.
        if (start < text.size() && isSpace(text[start])) ++start;
    }
}

std::wstring logPathWithExtension(std::wstring_view path) {
    // The comparison is case-sensitive: "a.txt" stays, while "a.LOG" becomes "a.LOG.log". A dot in
    // a folder name does no harm, since the text after it then includes the rest of the path and
    // matches neither extension.
    const auto dot = path.rfind(L'.');
    if (dot != std::wstring_view::npos) {
        const std::wstring_view extension = path.substr(dot + 1);
        if (extension == L"txt" || extension == L"log") return std::wstring(path);
    }
    return std::wstring(path) + L".log";
}

LogPathProblem checkLogPath(const std::wstring& path) {
    std::wstring lower = path;
    if (!lower.empty()) CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
    HANDLE file = CreateFileW(lower.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return LogPathProblem::none;
    }
    return lower.find_first_of(logPathSymbols) != std::wstring::npos
               ? LogPathProblem::symbols
               : LogPathProblem::cannotCreate;
}

std::wstring logLimitText(std::wstring_view text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= L'0' && text[digits] <= L'9') ++digits;
    // "12kb" gives "12", "007" gives "7", and both "3" and an empty text give "5". Working on the
    // text instead of a number means that a long run of digits cannot overflow.
    std::wstring value = withoutLeadingZeros(text.substr(0, digits));
    if (value.size() == 1 && value[0] < L'5') value = L"5";
    return value;
}

CommentsBoxes applyCommentsRules(SettingsBlock& block) {
    CommentsBoxes boxes;
    if (!block.sendCompressed) {
        block.commentsInArchive = 0;
        boxes.inArchiveEnabled = false;
    } else if (block.allInOneArchive) {
        block.oneCommentsFile = 1;
        boxes.oneFileEnabled = false;
    } else {
        // Separate archives: one file for all and a file inside each archive exclude each other.
        if (block.oneCommentsFile && block.commentsInArchive) block.commentsInArchive = 0;
        // At most one of the two flags is still set here, so at most one box is disabled; with
        // neither set, both stay open for a choice.
        if (block.commentsInArchive && !block.oneCommentsFile) boxes.oneFileEnabled = false;
        if (block.oneCommentsFile && !block.commentsInArchive) boxes.inArchiveEnabled = false;
    }
    // Comes last because it overrides the box states chosen above. The flag changes made above
    // remain in the block.
    if (!block.collectComments) boxes = {false, false};
    return boxes;
}

// Makes the same flag changes as applyCommentsRules(), without the box states. A change to the
// rules in one has to be made in the other.
void makeCommentsConsistent(SettingsBlock& block) {
    if (!block.sendCompressed) {
        block.commentsInArchive = 0;
    } else if (block.allInOneArchive) {
        block.oneCommentsFile = 1;
    } else if (block.oneCommentsFile && block.commentsInArchive) {
        block.commentsInArchive = 0;
    }
}

const wchar_t* commentsExtension(int type) {
    switch (type) {
    case 1: return L".html";
    case 2: return L".xml";
    default: return L".csv";
    }
}

// Needs a capacity of at least 1, since the terminator is written in any case. With capacity 4,
// "abcde" is stored as "abc".
void setBlockText(wchar_t* field, std::size_t capacity, std::wstring_view text) {
    const std::size_t length = text.size() < capacity ? text.size() : capacity - 1;
    text.copy(field, length);
    field[length] = L'\0';
}

std::optional<ValidationFailure> validateSettings(SettingsBlock& block) {
    const auto fieldError = [](int page, int control, UINT name) {
        return ValidationFailure{page, control, IDS_PROP_FIELDERROR, name};
    };

    // The extension has to be added before the check, so that the file tested is the one the
    // stored path names. Rewrites like this one stay in the block even when a later step fails.
    setBlockText(block.logFilePath, logPathWithExtension(blockText(block.logFilePath)));
    switch (checkLogPath(blockText(block.logFilePath))) {
    case LogPathProblem::symbols:
        return ValidationFailure{pageLog, IDC_LOG_PATH, IDS_PROP_LOG_SYMBOL, 0};
    case LogPathProblem::cannotCreate:
        return ValidationFailure{pageLog, IDC_LOG_PATH, IDS_PROP_LOG_CANNOTCREATE, 0};
    case LogPathProblem::none: break;
    }

    const std::wstring limit = blockText(block.logLimitKb);
    if (!notBlank(limit) || !digitsOnly(limit))
        return fieldError(pageLog, IDC_LOG_LIMIT, IDS_PROP_LOG_FILESIZE);

    if (!notBlank(blockText(block.host)))
        return fieldError(pageServer, IDC_SRV_HOST, IDS_PROP_SERVERNAME);
    const auto port = portText(blockText(block.port));
    if (!port) return fieldError(pageServer, IDC_SRV_PORT, IDS_PROP_SERVERPORT);
    setBlockText(block.port, *port);

    // Proxy fields are checked only while the manual proxy is on, so leftovers in them cannot
    // block the user otherwise. The mail fields below follow the same rule with sendMail.
    if (block.proxyManual) {
        if (!notBlank(blockText(block.proxyHost)))
            return fieldError(pageProxy, IDC_PROXY_HOST, IDS_PROP_PROXYHOST);
        const auto proxyPort = portText(blockText(block.proxyPort));
        if (!proxyPort) return fieldError(pageProxy, IDC_PROXY_PORT, IDS_PROP_PROXYPORT);
        setBlockText(block.proxyPort, *proxyPort);
    }

    if (block.sendMail) {
        if (!addressListValid(blockText(block.mailTo), false))
            return fieldError(pageMail, IDC_MAIL_TO, IDS_FIELD_MAIL_TO);
        if (!addressListValid(blockText(block.mailFrom), true))
            return fieldError(pageMail, IDC_MAIL_FROM, IDS_FIELD_MAIL_FROM);
        if (!notBlank(blockText(block.mailSubject)))
            return fieldError(pageMail, IDC_MAIL_SUBJECT, IDS_FIELD_MAIL_SUBJECT);
        if (!notBlank(blockText(block.smtpServer)))
            return fieldError(pageMail, IDC_MAIL_SMTP, IDS_FIELD_MAIL_HOST);
        if (!notBlank(blockText(block.smtpPort)))
            return fieldError(pageMail, IDC_MAIL_SMTP, IDS_FIELD_MAIL_PORT);
    }

    makeCommentsConsistent(block);
    return std::nullopt;
}

} // namespace uploader
