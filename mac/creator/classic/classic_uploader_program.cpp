// ClassicUploader: uploads the files and folders it is given to the server its own "uplP"
// resources name, through the transfer library. Everything it knows comes from those
// resources (passwords in plain text, "./" for the login folder), so a package the Creator
// wrote is proven by running it.
//
//   ClassicUploader PATH...    exit 0 when every item arrived, 1 otherwise, 2 for bad use
#include "classic_resources.h"
#include "encodings.h"
#include "ftp_transport.h"
#include "own_resources.h"
#include "upload_source.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Settings {
    std::map<std::string, std::string> values; // key -> value, as the resources hold them

    std::string text(const char* key) const
    {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    }
    int number(const char* key) const { return std::atoi(text(key).c_str()); }
};

// Each setting is found by its id; the resource's name must be the key, so a resource
// that was written for another key is never taken for this one.
Settings readSettings(const macfile::ResourceFile& resources)
{
    Settings settings;
    for (const classic::SettingResource& entry : classic::kSettingResources) {
        auto info = resources.info(classic::kSettingType, entry.id);
        if (info && info->name == entry.key)
            settings.values[entry.key] = *resources.data(classic::kSettingType, entry.id);
    }
    return settings;
}

// Failures only; a line that carries the password is never shown.
void logLine(const void*, int kind, int, const char* message, const char*)
{
    if (kind != 2 || !message)
        return;
    const std::string line = message;
    std::fprintf(stderr, "ClassicUploader: %s\n",
                 line.find("PASS") != std::string::npos ? "PASS *HIDDEN*" : line.c_str());
}

class Upload {
public:
    Upload(FTPTransport& transport, int charset) : transport_(transport), charset_(charset) {}

    bool item(const fs::path& path, const std::string& remoteFolder)
    {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            std::fprintf(stderr, "ClassicUploader: cannot read %s\n", path.c_str());
            return false;
        }
        const std::string remoteName = Encodings::convertFromUTF8(path.filename().string(), charset_);
        if (S_ISREG(st.st_mode)) {
            PlainFileSource source(path.string());
            if (transport_.SendFile(remoteName.c_str(), remoteFolder.c_str(), source, nullptr, 0,
                                    nullptr))
                return true;
            std::fprintf(stderr, "ClassicUploader: cannot upload %s %s\n", path.c_str(),
                         transport_.LastFailure().c_str());
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "ClassicUploader: %s is neither file nor folder\n", path.c_str());
            return false;
        }
        signed char created = 0;
        if (!transport_.MakeDir(remoteName.c_str(), remoteFolder.c_str(), &created)) {
            std::fprintf(stderr, "ClassicUploader: cannot create the folder %s\n", path.c_str());
            return false;
        }
        std::vector<fs::path> children;
        std::error_code failed;
        for (fs::directory_iterator it(path, failed), end; !failed && it != end; it.increment(failed))
            if (it->path().filename().string()[0] != '.') // hidden items and fork sidecars
                children.push_back(it->path());
        std::sort(children.begin(), children.end());
        const std::string below =
            (remoteFolder.ends_with('/') ? remoteFolder : remoteFolder + "/") + remoteName;
        bool all = !failed;
        for (const fs::path& child : children)
            all = item(child, below) && all;
        return all;
    }

private:
    FTPTransport& transport_;
    int charset_;
};

int fail(const std::string& message, int status = 1)
{
    std::fprintf(stderr, "ClassicUploader: %s\n", message.c_str());
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return fail("usage: ClassicUploader PATH...", 2);
    macfile::ResourceFile resources;
    std::string error;
    if (!classic::loadOwnResources(&resources, &error))
        return fail(error);
    const Settings settings = readSettings(resources);
    if (settings.text("Host").empty())
        return fail("no server is set in the resources");
    const int port = settings.number("Port");
    if (port < 1 || port > 65535)
        return fail("the port is not usable: " + settings.text("Port"), 2);

    FTPTransport transport(static_cast<signed char>(settings.number("Transfer Data Mode") == 1));
    transport.SetSetLogCallback(logLine, nullptr);
    transport.SetHostName(settings.text("Host").c_str());
    transport.SetPort(static_cast<unsigned short>(port));
    transport.SetUser(settings.text("User Name").c_str());
    transport.SetPassword(settings.text("User Password").c_str());
    const int proxyMode = settings.number("Proxy Mode"); // 0 detected, 1 none, 2 the one set
    transport.SetIsProxyEnabled(proxyMode != 1);
    transport.SetIsAutoDetectProxy(proxyMode == 0);
    transport.SetProxyHostName(settings.text("Proxy Server Name").c_str());
    transport.SetProxyPort(settings.text("Proxy Server Port").c_str());
    transport.SetProxyLogin(settings.text("Proxy Login").c_str());
    transport.SetProxyPassword(settings.text("Proxy Password").c_str());

    if (!transport.ConnectToServer())
        return fail("cannot connect to " + settings.text("Host"));
    if (!transport.Authorization())
        return fail("the server refused the login");
    if (transport.GetServerPath() != 1)
        return fail("the server did not say where the login folder is");
    const std::string loginFolder = transport.GetCurrentServerPath();

    const int charset = settings.number("Server Charset");
    // The login folder is already in the server's character set; only the owner's path
    // is converted.
    std::string destination = settings.text("Destination Path");
    if (destination.empty() || destination == "./" || destination == ".") {
        destination = loginFolder;
    } else {
        destination = Encodings::convertFromUTF8(destination, charset);
        if (!destination.starts_with('/'))
            destination = (loginFolder.ends_with('/') ? loginFolder : loginFolder + "/") + destination;
    }
    if (!transport.CheckPath(destination.c_str()))
        return fail("cannot enter the destination folder " + destination);

    Upload upload(transport, charset);
    bool all = true;
    for (int i = 1; i < argc; ++i)
        all = upload.item(fs::path(argv[i]), destination) && all;
    transport.DisconnectFromServer();
    return all ? 0 : 1;
}
