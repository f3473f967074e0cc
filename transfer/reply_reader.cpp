#include "reply_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Large enough that a listing or a long reply takes few reads; small enough to keep.
constexpr std::size_t kReadSize = 16 * 1024;

bool startsWithCode(const std::string& line)
{
    return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) &&
           std::isdigit(static_cast<unsigned char>(line[2]));
}

// The line that ends a multi-line reply begun with `code` + "-": the same three digits
// followed by a blank (or by the line's end, which some servers send).
bool endsReply(const std::string& line, const std::string& code)
{
    if (line.compare(0, 3, code) != 0 || line.size() < 4)
        return false;
    return line[3] == ' ' || line[3] == '\r' || line[3] == '\n';
}

} // namespace

std::string Reply::text() const
{
    std::string all;
    for (const auto& line : lines)
        all += line;
    return all;
}

const std::string& Reply::lastLine() const
{
    static const std::string none;
    return lines.empty() ? none : lines.back();
}

unsigned long replyLineCode(const std::string& line)
{
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])))
        return 0;
    return std::strtoul(line.c_str(), nullptr, 10);
}

ReplyReader::Status ReplyReader::fill(const Read& read)
{
    if (start_ == end_) {
        start_ = end_ = 0;
    } else if (start_ > 0 && bytes_.size() - end_ < kReadSize) {
        // Keep the unread bytes at the front so the buffer does not creep forward.
        std::memmove(bytes_.data(), bytes_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    if (bytes_.size() - end_ < kReadSize)
        bytes_.resize(end_ + kReadSize);
    long long count = read(bytes_.data() + end_, kReadSize);
    if (count < 0)
        return Status::failed;
    if (count == 0)
        return Status::closed;
    end_ += static_cast<std::size_t>(count);
    return Status::complete;
}

ReplyReader::Status ReplyReader::readLine(std::string* line, const Read& read, std::size_t maxLength)
{
    line->clear();
    std::size_t searchFrom = start_;
    for (;;) {
        // A CR LF may straddle two reads, so the search resumes one byte back.
        const unsigned char* first = bytes_.data() + searchFrom;
        const unsigned char* last = bytes_.data() + end_;
        for (const unsigned char* p = first; p < last; ++p) {
            p = static_cast<const unsigned char*>(std::memchr(p, '\n', last - p));
            if (!p)
                break;
            if (p > bytes_.data() + start_ && p[-1] == '\r') {
                std::size_t length = static_cast<std::size_t>(p + 1 - (bytes_.data() + start_));
                if (length > maxLength)
                    return Status::tooLong;
                line->assign(reinterpret_cast<const char*>(bytes_.data() + start_), length);
                start_ += length;
                return Status::complete;
            }
        }
        if (end_ - start_ > maxLength)
            return Status::tooLong;
        std::size_t scanned = end_ - start_;
        Status status = fill(read);
        if (status != Status::complete) {
            // The peer closed, or the read failed, mid-line: what came is the line.
            line->assign(reinterpret_cast<const char*>(bytes_.data() + start_), end_ - start_);
            start_ = end_;
            return status;
        }
        searchFrom = start_ + (scanned > 0 ? scanned - 1 : 0);
    }
}

ReplyReader::Status ReplyReader::readReply(Reply* reply, const Read& read)
{
    reply->code = 0;
    reply->lines.clear();
    std::size_t total = 0;
    std::string line, code;
    for (;;) {
        Status status = readLine(&line, read, kMaxReplyLength - total);
        if ((status == Status::closed || status == Status::failed) && !line.empty()) {
            reply->lines.push_back(line);
            if (reply->lines.size() == 1)
                reply->code = replyLineCode(line);
        }
        if (status != Status::complete)
            return status;
        total += line.size();
        reply->lines.push_back(line);
        if (reply->lines.size() == 1) {
            reply->code = replyLineCode(line);
            // Only "NNN-" opens a multi-line reply; any other line is a reply of its own.
            if (!(startsWithCode(line) && line.size() > 3 && line[3] == '-'))
                return Status::complete;
            code = line.substr(0, 3);
            continue;
        }
        if (endsReply(line, code))
            return Status::complete;
    }
}

std::size_t ReplyReader::takeBuffered(unsigned char* buffer, std::size_t capacity)
{
    std::size_t count = std::min(capacity, end_ - start_);
    std::memcpy(buffer, bytes_.data() + start_, count);
    start_ += count;
    return count;
}
