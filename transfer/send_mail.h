// One plain-text notification to one recipient through SMTP.
#pragma once

#include "socket_shim.h"

#include <atomic>
#include <cstdint>
#include <string>

struct _MAIL_INFO {
    std::string mailServer;     // host name or dotted IPv4 address
    std::uint16_t mailPort = 0; // usually 25
    std::string sender;
    std::string recipient;
    std::string subject;
    std::string mailUser;     // empty: no authentication
    std::string mailPassword;
    std::string body;
    std::string heloName;     // empty: this machine's IPv4 address
    // Set from another thread, it ends every wait of the conversation within a fraction
    // of a second and the mail fails; null: nothing but the server ends a wait.
    const std::atomic<bool>* abort = nullptr;
};

// Result codes of SendMail.
enum MailResult { kMailSent = 0, kMailUnknownError = 1, kMailSocketError = 2, kMailReplyError = 3 };

// Returns a MailResult; on failure errorText (when given) says why.
int SendMail(_MAIL_INFO* request, std::string* errorText);

// The steps, exposed for tests.
int SendATX(socket_t socket, const char* data, int length);
int ReceiveATX(socket_t socket, char* buffer, int size, const char* code,
               const std::atomic<bool>* abort = nullptr);
int Authorization(_MAIL_INFO* request, socket_t* socket);
int AuthorizationPlain(_MAIL_INFO* request, socket_t* socket);
int AuthorizationLogin(_MAIL_INFO* request, socket_t* socket);
