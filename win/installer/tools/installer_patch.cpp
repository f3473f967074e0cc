// installer-patch: a copy of the installer with its regions filled.
//   installer-patch INSTALLER.exe OUTPUT.exe [--settings TEXT-FILE] [--icon ICON.ico]
// Exit status: 0 written, 1 refused (the reason on stderr, OUTPUT not written), 2 usage.
#include "installer_regions.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

// A file that cannot be opened gives nullopt and an empty one gives an empty vector, so the caller
// can tell the two apart.
std::optional<installer::Bytes> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    installer::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return bytes;
}

// Returns the exit status 1, so that main can report a reason and leave in one statement.
int refuse(const std::string& message)
{
    std::fprintf(stderr, "installer-patch: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: installer-patch INSTALLER.exe OUTPUT.exe "
                             "[--settings TEXT-FILE] [--icon ICON.ico]\n");
        return 2;
    }
    const std::string source = argv[1];
    const std::string output = argv[2];
    std::optional<std::string> settingsPath, iconPath;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        // An option counts only with a value after it: a trailing --icon falls into the error
        // branch. The ++i steps over the value, and a repeated option keeps its last one.
        if ((option == "--settings" || option == "--icon") && i + 1 < argc) {
            (option == "--settings" ? settingsPath : iconPath) = argv[++i];
        } else {
            std::fprintf(stderr, "installer-patch: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    // Both patches change this copy in memory. OUTPUT is not touched until they have succeeded.
    auto program = readFile(source);
    if (!program)
        return refuse("cannot read " + source);
    if (settingsPath) {
        auto text = readFile(*settingsPath);
        if (!text)
            return refuse("cannot read " + *settingsPath);
        const auto result = installer::patchSettingsText(
            *program, std::string(text->begin(), text->end()));
        if (!result.ok)
            return refuse(result.message);
    }
    if (iconPath) {
        auto ico = readFile(*iconPath);
        if (!ico)
            return refuse("cannot read " + *iconPath);
        const auto result = installer::patchIcon(*program, *ico);
        if (!result.ok)
            return refuse(*iconPath + ": " + result.message);
    }
    // A refused or cut write must not leave a program that looks complete.
    const std::string part = output + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(program->data()),
                  static_cast<std::streamsize>(program->size()));
        // Closing flushes the buffered bytes, so the stream is tested only afterwards; a full disk
        // may show up no earlier than here.
        out.close();
        if (!out) {
            std::remove(part.c_str());
            return refuse("cannot write " + part);
        }
    }
    // On Windows rename does not replace an existing file, so an earlier output has to go first.
    std::remove(output.c_str());
    if (std::rename(part.c_str(), output.c_str()) != 0) {
        std::remove(part.c_str());
        return refuse("cannot rename " + part + " to " + output);
    }
    return 0;
}
