// Uploads files and folder trees with the transfer library alone, for the
// benchmarks: transfer-put [--active] HOST PORT USER PASSWORD REMOTE_DIR PATH...
#include "ftp_transport.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Set by main while it reads the options, before logLine is registered, and only read afterwards.
bool verbose = false;

// Without --verbose only messages of kind 2 with a level below 2 get through: kind 2 at level 1 is
// printed, kind 2 at level 2 is not.
void logLine(const void*, int kind, int level, const char* message, const char*)
{
    if (verbose || (kind == 2 && level < 2))
        std::fprintf(stderr, "%s\n", message);
}

// Works depth first: a folder is made on the server before its entries, since its remote path is
// their parent. The first failure ends the whole walk, and what was uploaded until then stays
// there.
bool upload(FTPTransport& ftp, const fs::path& local, const std::string& remoteParent)
{
    std::string name = local.filename().string();
    if (fs::is_directory(local)) {
        signed char created = 0;
        if (!ftp.MakeDir(name.c_str(), remoteParent.c_str(), &created)) {
            std::fprintf(stderr, "cannot make folder %s in %s\n", name.c_str(), remoteParent.c_str());
            return false;
        }
        // The separator is added only where it is lacking: "/" gives "/name" and "/up" gives
        // "/up/name".
        std::string remote = remoteParent + (remoteParent.ends_with('/') ? "" : "/") + name;
        for (const auto& entry : fs::directory_iterator(local))
            if (!upload(ftp, entry.path(), remote))
                return false;
        return true;
    }
    // A bare name lives in the working folder.
    std::string dir = local.has_parent_path() ? local.parent_path().string() : std::string(".");
    // The file keeps its name on the server, so the same string is passed for both sides.
    if (!ftp.SendFile(name.c_str(), remoteParent.c_str(), name.c_str(), dir.c_str(), nullptr, 0,
                      false, nullptr)) {
        std::fprintf(stderr, "cannot upload %s\n", local.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int first = 1;
    bool active = false;
    // Options may come in either order but must stand before HOST. Other words starting with "--"
    // are skipped without a message.
    while (first < argc && argv[first][0] == '-' && argv[first][1] == '-') {
        if (!std::strcmp(argv[first], "--active"))
            active = true;
        else if (!std::strcmp(argv[first], "--verbose"))
            verbose = true;
        ++first;
    }
    // Six are five fixed arguments, HOST to REMOTE_DIR, and at least one PATH.
    if (argc - first < 6) {
        std::fprintf(stderr, "usage: transfer-put [--active] [--verbose] HOST PORT USER PASSWORD "
                             "REMOTE_DIR PATH...\n");
        return 2;
    }
    FTPTransport ftp(active);
    ftp.SetSetLogCallback(logLine, nullptr);
    ftp.SetHostName(argv[first]);
    ftp.SetPort(static_cast<unsigned short>(std::atoi(argv[first + 1])));
    ftp.SetUser(argv[first + 2]);
    ftp.SetPassword(argv[first + 3]);
    ftp.SetPath(argv[first + 4]);
    // Host, port, user, password and path must be set before this point. Authorization is tried
    // only when the connection was made.
    if (!ftp.ConnectToServer() || !ftp.Authorization()) {
        std::fprintf(stderr, "cannot log in to %s:%s\n", argv[first], argv[first + 1]);
        return 1;
    }
    // Uploads go below the path the transport reports after login, not below the REMOTE_DIR text
    // itself.
    std::string remote = ftp.GetCurrentServerPath();
    for (int i = first + 5; i < argc; ++i)
        if (!upload(ftp, fs::path(argv[i]), remote))
            return 1;
    ftp.DisconnectFromServer();
    return 0;
}
