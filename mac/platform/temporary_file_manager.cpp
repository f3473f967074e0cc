/*
 * Builds "upl_" names under the user's temporary folder and creates files or folders there. Both
 * kinds of creation run through createUnderFreshName, which draws a name, tries to create it and
 * draws again only if the name was taken. File contents are written in a second step, after the
 * empty file exists. One random generator serves the whole process, and generatorMutex guards both
 * drawing and reseeding.
 */
#include "temporary_file_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <random>

#include "user_folders.h"

namespace {

constexpr int kNameAttempts = 6;

std::mutex generatorMutex;

// The caller must hold generatorMutex while using the returned reference, because drawing a number
// changes the engine.
std::mt19937& generator()
{
    static std::mt19937 engine{std::random_device{}()};
    return engine;
}

std::int16_t randomNumber()
{
    std::lock_guard<std::mutex> lock(generatorMutex);
    std::uniform_int_distribution<int> numbers(INT16_MIN, INT16_MAX);
    return static_cast<std::int16_t>(numbers(generator()));
}

enum class Made { Yes, NameTaken, Failed };

Made makeFile(const std::string& path)
{
    // O_EXCL turns an existing name into EEXIST, which makeFile reports as NameTaken so that
    // another name is tried.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? Made::NameTaken : Made::Failed;
    ::close(fd);
    return Made::Yes;
}

Made makeFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) == 0)
        return Made::Yes;
    return errno == EEXIST ? Made::NameTaken : Made::Failed;
}

std::optional<std::string> createUnderFreshName(Made (*make)(const std::string&))
{
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string path = TemporaryFileManager::temporaryFilePath();
        switch (make(path)) {
        case Made::Yes:
            return path;
        case Made::NameTaken:
            // Continues the for loop, not the switch, so the next attempt draws a new name.
            continue;
        case Made::Failed:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool writeAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t written = ::write(fd, data.data() + done, data.size() - done);
        if (written < 0) {
            // An interrupted write is repeated from the same position; a short write just advances
            // `done`.
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

std::string TemporaryFileManager::temporaryFilePath()
{
    return (temporaryFolder() / ("upl_" + std::to_string(randomNumber()))).string();
}

std::optional<std::string> TemporaryFileManager::createTemporaryFile()
{
    return createUnderFreshName(makeFile);
}

std::optional<std::string> TemporaryFileManager::createTemporaryFolder()
{
    return createUnderFreshName(makeFolder);
}

std::optional<std::string> TemporaryFileManager::createTemporaryFileWithContents(
    const std::string& data)
{
    auto path = createTemporaryFile();
    if (!path)
        return std::nullopt;
    // Without O_CREAT this fails if the file has gone, and O_NOFOLLOW refuses a link in its place.
    int fd = ::open(path->c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    bool written = fd >= 0 && writeAll(fd, data);
    // close can report a delayed write error, so its failure counts as a failed write.
    if (fd >= 0 && ::close(fd) != 0)
        written = false;
    if (!written) {
        ::unlink(path->c_str());
        return std::nullopt;
    }
    return path;
}

void TemporaryFileManager::setRandomSeed(unsigned seed)
{
    std::lock_guard<std::mutex> lock(generatorMutex);
    generator().seed(seed);
}
