// A short SMTP conversation: greeting, EHLO, optional AUTH PLAIN or LOGIN,
// one message to one recipient, QUIT.
#include "send_mail.h"

#include "base64.h"
#include "command_line.h"
#include "reply_reader.h"
#include "transport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#endif

namespace {

constexpr int kReplyTimeoutMs = 5000;
constexpr int kReplyBufferSize = 1024;
constexpr int kAbortSliceMs = 200;

bool aborted(const std::atomic<bool>* abort)
{
    return abort && abort->load();
}

// Waits until the socket is ready for `events`, for at most timeoutMs (negative: no
// limit), looking at the abort flag between short slices. False on time-out, abort or error.
bool waitReady(socket_t socket, short events, int timeoutMs, const std::atomic<bool>* abort)
{
    for (int waited = 0;; waited += kAbortSliceMs) {
        if (aborted(abort) || (timeoutMs >= 0 && waited >= timeoutMs))
            return false;
#ifdef _WIN32
        WSAPOLLFD p{socket, events, 0};
        int r = WSAPoll(&p, 1, kAbortSliceMs);
#else
        pollfd p{socket, events, 0};
        int r = poll(&p, 1, kAbortSliceMs);
        if (r < 0 && errno == EINTR)
            continue;
#endif
        if (r != 0)
            return r > 0;
    }
}

// Connects the blocking socket; on POSIX the wait for the server also looks at the abort
// flag (Windows keeps the plain blocking connect).
bool connectSocket(socket_t socket, const sockaddr_in& server, const std::atomic<bool>* abort)
{
#ifdef _WIN32
    (void)abort;
    return ::connect(socket, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0;
#else
    int flags = fcntl(socket, F_GETFL, 0);
    fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(socket, reinterpret_cast<const sockaddr*>(&server), sizeof server);
    if (rc != 0 && errno == EINPROGRESS) {
        if (!waitReady(socket, POLLOUT, -1, abort)) {
            errno = ECANCELED;
            return false;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        rc = error == 0 ? 0 : -1;
        errno = error;
    }
    int saved = errno;
    fcntl(socket, F_SETFL, flags);
    errno = saved;
    return rc == 0;
#endif
}

// Carries a result code from the failing step to the end of SendMail.
struct MailError {
    int code;
};

// Settings text must not be able to add header lines or commands.
std::string headerValue(const std::string& value)
{
    return value.substr(0, value.find_first_of("\r\n"));
}

// CR LF line endings, as the mail standard requires, and a leading "." doubled on every line.
std::string bodyForData(const std::string& body)
{
    std::string out;
    out.reserve(body.size() + body.size() / 32 + 2);
    bool lineStart = true;
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c == '\r' || c == '\n') {
            out += "\r\n";
            if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n')
                ++i;
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.')
            out += '.';
        out += c;
        lineStart = false;
    }
    return out;
}

void setReceiveTimeout(socket_t s)
{
#ifdef _WIN32
    DWORD ms = kReplyTimeoutMs;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
    timeval tv{kReplyTimeoutMs / 1000, (kReplyTimeoutMs % 1000) * 1000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
}

std::string localDottedAddress()
{
    char name[100] = "";
    if (gethostname(name, 99) != 0)
        return "127.0.0.1";
    std::vector<std::uint32_t> found = resolveIPv4(name);
    if (found.empty())
        return "127.0.0.1";
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&found.front());
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
}

// A command is one line, or nothing is sent.
void requireOneLine(const std::string& command)
{
    if (!isOneCommandLine(command))
        throw MailError{kMailUnknownError};
}

struct Conversation {
    socket_t socket = kNoSocket;
    char reply[kReplyBufferSize + 1] = "";
    int lastError = 0;
    const std::atomic<bool>* abort = nullptr;

    ~Conversation()
    {
        if (socket != kNoSocket)
            closeSocketHandle(socket);
    }

    void command(const std::string& text)
    {
        requireOneLine(text);
        send(text);
    }

    void send(const std::string& text)
    {
        if (SendATX(socket, text.data(), static_cast<int>(text.size())) != 0) {
            lastError = lastSocketError();
            throw MailError{kMailSocketError};
        }
    }

    int receive(const char* code)
    {
        int result = ReceiveATX(socket, reply, sizeof reply, code, abort);
        if (result == kMailSocketError)
            lastError = lastSocketError();
        return result;
    }

    void expect(const char* code)
    {
        if (int result = receive(code); result != 0)
            throw MailError{result};
    }
};

#ifdef _WIN32
struct WinsockSession {
    WinsockSession()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockSession() { WSACleanup(); }
};
#endif

} // namespace

int SendATX(socket_t socket, const char* data, int length)
{
    int done = 0;
    while (done < length) {
        int n = static_cast<int>(::send(socket, data + done, length - done, 0));
        if (n <= 0)
            return kMailSocketError;
        done += n;
    }
    return 0;
}

int ReceiveATX(socket_t socket, char* buffer, int size, const char* code,
               const std::atomic<bool>* abort)
{
    // A mail server speaks only when spoken to, so a reader per reply loses nothing
    // that belongs to the conversation.
    ReplyReader reader;
    Reply reply;
    ReplyReader::Status status = reader.readReply(
        &reply, [socket, abort](unsigned char* into, std::size_t capacity) -> long long {
            if (!waitReady(socket, POLLIN, kReplyTimeoutMs, abort))
                return -1;
            int n = static_cast<int>(::recv(socket, reinterpret_cast<char*>(into),
                                            static_cast<int>(capacity), 0));
            return n < 0 ? -1 : n;
        });
    // Only the last line counts, as received, cut to the buffer.
    const std::string& line = reply.lastLine();
    std::size_t length = std::min(line.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, line.data(), length);
    buffer[length] = '\0';
    if (!std::strstr(buffer, code))
        return kMailReplyError;
    return status == ReplyReader::Status::complete ? 0 : kMailSocketError;
}

namespace {

// The authentication steps share the socket but not the reply buffer: their replies do
// not become the error text.
void sendOrThrow(socket_t socket, const std::string& text)
{
    requireOneLine(text);
    if (SendATX(socket, text.data(), static_cast<int>(text.size())) != 0)
        throw MailError{kMailSocketError};
}

bool answered(socket_t socket, const char* code, const std::atomic<bool>* abort)
{
    char reply[kReplyBufferSize + 1];
    return ReceiveATX(socket, reply, sizeof reply, code, abort) == 0;
}

} // namespace

// A failed send throws MailError, which SendMail turns into its result.
int AuthorizationPlain(_MAIL_INFO* request, socket_t* socket)
{
    std::string credential = request->mailUser + '\0' + request->mailUser + '\0' +
                             request->mailPassword;
    sendOrThrow(*socket, "AUTH PLAIN " + base64Encode(credential) + "\r\n");
    return answered(*socket, "235", request->abort);
}

int AuthorizationLogin(_MAIL_INFO* request, socket_t* socket)
{
    sendOrThrow(*socket, "AUTH LOGIN\r\n");
    if (!answered(*socket, "334", request->abort))
        return 0;
    sendOrThrow(*socket, base64Encode(request->mailUser) + "\r\n");
    if (!answered(*socket, "334", request->abort))
        return 0;
    sendOrThrow(*socket, request->mailPassword.empty()
                             ? std::string("\r\n")
                             : base64Encode(request->mailPassword) + "\r\n");
    return answered(*socket, "235", request->abort);
}

int Authorization(_MAIL_INFO* request, socket_t* socket)
{
    if (request->mailUser.empty())
        return 1;
    // Either mechanism may be refused; the server's answer to MAIL FROM then tells.
    return AuthorizationPlain(request, socket) || AuthorizationLogin(request, socket);
}

int SendMail(_MAIL_INFO* request, std::string* errorText)
{
#ifdef _WIN32
    WinsockSession winsock;
#endif
    Conversation c;
    c.abort = request->abort;
    int result = kMailSent;
    try {
        c.socket = ::socket(AF_INET, SOCK_STREAM, 0);
#ifdef _WIN32
        if (c.socket == INVALID_SOCKET) {
            c.socket = kNoSocket;
#else
        if (c.socket < 0) {
            c.socket = kNoSocket;
#endif
            c.lastError = lastSocketError();
            throw MailError{kMailSocketError};
        }
        setReceiveTimeout(c.socket);

        std::vector<std::uint32_t> addresses = resolveIPv4(request->mailServer);
        if (addresses.empty()) {
#ifdef _WIN32
            c.lastError = WSAHOST_NOT_FOUND;
#else
            c.lastError = EHOSTUNREACH;
#endif
            throw MailError{kMailSocketError};
        }
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(request->mailPort);
        server.sin_addr.s_addr = addresses.front();
        if (aborted(c.abort) || !connectSocket(c.socket, server, c.abort)) {
            c.lastError = lastSocketError();
            throw MailError{kMailSocketError};
        }

        c.expect("220");
        std::string helo = request->heloName.empty() ? localDottedAddress()
                                                     : headerValue(request->heloName);
        c.command("EHLO " + helo + "\r\n");
        c.expect("250");
        try {
            Authorization(request, &c.socket);
        } catch (const MailError&) {
            c.lastError = lastSocketError();
            throw;
        }

        std::string sender = headerValue(request->sender);
        std::string recipient = headerValue(request->recipient);
        c.command("MAIL FROM:<" + sender + ">\r\n");
        c.expect("250");
        c.command("RCPT TO:<" + recipient + ">\r\n");
        c.expect("250");
        c.command("DATA\r\n");
        c.expect("354");
        c.send("To: " + recipient + "\r\n");
        c.send("From: " + sender + "\r\n");
        c.send("Subject: " + headerValue(request->subject) + "\r\n");
        c.send("MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8; format=flowed\r\n\r\n");
        c.send(bodyForData(request->body));
        c.send("\r\n.\r\n");
        c.expect("250");
        c.command("QUIT\r\n");
    } catch (const MailError& error) {
        result = error.code;
    } catch (...) {
        result = kMailUnknownError;
    }
    if (result != kMailSent && errorText) {
        if (aborted(c.abort))
            *errorText = "Stopped";
        else if (result == kMailSocketError)
            *errorText = "Socket error: " + std::to_string(c.lastError);
        else if (result == kMailReplyError)
            *errorText = c.reply;
        else
            *errorText = "Unknown error";
    }
    return result;
}
