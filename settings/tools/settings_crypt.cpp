// settings-crypt encrypt|decrypt TEXT...
// Encrypts passwords as the settings store them, or decrypts stored ones, with the build's
// keys: one line of output per TEXT. Exit status 1 when a text does not decrypt, 2 on
// wrong use.
#include "password_crypto.h"
#include "settings_secrets.h"

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

// The arguments as UTF-8, whatever the console's code page.
static std::vector<std::string> arguments(int, char**)
{
    std::vector<std::string> out;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; wide && i < count; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(size > 0 ? size - 1 : 0, '\0');
        if (size > 1)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
        out.push_back(std::move(text));
    }
    LocalFree(wide);
    return out;
}
#else
static std::vector<std::string> arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}
#endif

int main(int argc, char** argv)
{
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY); // the bytes as they are, "\n" without "\r"
#endif
    const auto args = arguments(argc, argv);
    const std::string mode = args.size() > 1 ? args[1] : "";
    if (args.size() < 3 || (mode != "encrypt" && mode != "decrypt")) {
        std::fputs("usage: settings-crypt encrypt|decrypt TEXT...\n", stderr);
        return 2;
    }
    int status = 0;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string result =
            mode == "encrypt" ? Encrypt(args[i], prefEncrKey) : Decrypt(args[i], prefEncrKey);
        if (result.empty() && !args[i].empty())
            status = 1;
        std::fwrite(result.data(), 1, result.size(), stdout);
        std::fputc('\n', stdout);
    }
    return status;
}
