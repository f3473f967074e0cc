// The layer that reads a peer's text replies: bytes come into a buffer in large
// reads and go out as whole lines or whole replies (a multi-line reply runs from
// "NNN-" to the line that starts "NNN "). It knows no commands; the FTP engine and
// the mail client sit on top of it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// One reply: its code (the leading number of its first line, 0 when that line has
// none) and its lines, each with its CR LF.
struct Reply {
    unsigned long code = 0;
    std::vector<std::string> lines;

    std::string text() const;
    const std::string& lastLine() const;
};

class ReplyReader {
public:
    // A reply (or a line, or a block of lines) longer than this fails the read rather
    // than growing memory: a peer that never ends its text must not exhaust it.
    static constexpr std::size_t kMaxReplyLength = 64 * 1024;

    enum class Status {
        complete, // the line ended with CR LF, the reply with its last line
        closed,   // the peer closed first: what was collected (possibly nothing) is given
        failed,   // a read failed
        tooLong,  // longer than kMaxReplyLength
    };

    // One read from the connection into `buffer` of at most `capacity` bytes: the count,
    // 0 when the peer closed, -1 when the read failed.
    using Read = std::function<long long(unsigned char* buffer, std::size_t capacity)>;

    // A line ends after a LF that follows a CR; a lone LF does not end it. The line
    // keeps its CR LF. When the peer closes or a read fails mid-line, the line holds
    // what came; a reply then ends with that partial line.
    Status readLine(std::string* line, const Read& read, std::size_t maxLength = kMaxReplyLength);
    Status readReply(Reply* reply, const Read& read);

    // Bytes read from the connection but not handed out yet.
    std::size_t buffered() const { return end_ - start_; }
    // Hands out up to `capacity` buffered bytes, for a caller that reads raw data.
    std::size_t takeBuffered(unsigned char* buffer, std::size_t capacity);
    void clear() { start_ = end_ = 0; }

private:
    // Reads once more into the buffer; the status of that read (complete: bytes came).
    Status fill(const Read& read);

    std::vector<unsigned char> bytes_;
    std::size_t start_ = 0; // first byte not handed out
    std::size_t end_ = 0;   // one past the last byte read
};

// The leading number of a reply line, as the protocols judge codes (0 when none).
unsigned long replyLineCode(const std::string& line);
