// Names and creates the temporary files and folders in which archives and comment files
// are built: "<temporary folder>/upl_<n>", n a random signed 16-bit number ("upl_-1234").
#pragma once

#include <optional>
#include <string>

class TemporaryFileManager {
public:
    TemporaryFileManager() = delete;

    // A fresh name in the user's temporary folder; nothing is created.
    static std::string temporaryFilePath();

    // An empty file (folder) under a fresh name, or nothing when six names in a row were
    // taken or the creation failed. Created exclusively and private to the user (0600,
    // 0700): the temporary folder is shared with other users, who must neither read our
    // files nor slip a file or link in under a name we chose.
    static std::optional<std::string> createTemporaryFile();
    static std::optional<std::string> createTemporaryFolder();
    // createTemporaryFile with `data` written into it; nothing when writing fails (the
    // file is removed then).
    static std::optional<std::string> createTemporaryFileWithContents(const std::string& data);

    // Makes the names that follow reproducible, so that a test can take them beforehand.
    static void setRandomSeed(unsigned seed);
};
