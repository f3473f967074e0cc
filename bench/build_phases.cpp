// Runs one package build and times it from the outside, for bench/creator_build:
//   build-phases LOG PACKAGE COMMAND [ARG...]
// Appends "total archiving" (seconds, wall) to LOG: the whole command, and the time from the
// moment "PACKAGE.part" appears (the builder creates it just before its archiver starts;
// the Classic archiving program writes "PACKAGE.part.part" first and renames it) to the
// moment it is renamed to PACKAGE (the archive is complete). Watching the folder
// with inotify needs no hooks in the Creator, so what is timed is the program as shipped.
// Exits with the command's status, or 1 when the two moments were not both seen.
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Moments {
    double partCreated = -1;
    double packageComplete = -1;
};

// Reads what inotify has queued and notes the first creation of a file named after the
// part file and the part file's rename to the package.
void readEvents(int fd, const std::string& part, const std::string& package, Moments& seen)
{
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return;
        const double at = now();
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            const std::string name = event->len ? event->name : "";
            if ((event->mask & IN_CREATE) && name.compare(0, part.size(), part) == 0 && seen.partCreated < 0)
                seen.partCreated = at;
            if ((event->mask & IN_MOVED_TO) && name == package)
                seen.packageComplete = at;
            p += sizeof(inotify_event) + event->len;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: build-phases LOG PACKAGE COMMAND [ARG...]\n");
        return 2;
    }
    const std::string packagePath = argv[2];
    const std::size_t slash = packagePath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : packagePath.substr(0, slash + 1);
    const std::string package = slash == std::string::npos ? packagePath : packagePath.substr(slash + 1);
    const std::string part = package + ".part";

    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
        std::fprintf(stderr, "build-phases: cannot watch %s: %s\n", folder.c_str(), std::strerror(errno));
        return 127;
    }

    const double start = now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("build-phases: fork");
        return 127;
    }
    if (child == 0) {
        execvp(argv[3], argv + 3);
        std::fprintf(stderr, "build-phases: %s: %s\n", argv[3], std::strerror(errno));
        _exit(127);
    }
    // The child's end and the folder's events wake the same wait, so nothing polls
    // beside the build it times.
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (ended < 0) {
        std::perror("build-phases: pidfd_open");
        return 127;
    }
    Moments seen;
    for (;;) {
        pollfd waiting[2] = {{fd, POLLIN, 0}, {ended, POLLIN, 0}};
        if (poll(waiting, 2, -1) < 0 && errno != EINTR) {
            std::perror("build-phases: poll");
            return 127;
        }
        if (waiting[0].revents & POLLIN)
            readEvents(fd, part, package, seen);
        if (waiting[1].revents & POLLIN)
            break;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror("build-phases: waitpid");
            return 127;
        }
    }
    const double total = now() - start;
    readEvents(fd, part, package, seen);
    close(fd);
    close(ended);

    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code != 0)
        return code;
    if (seen.partCreated < 0 || seen.packageComplete < seen.partCreated) {
        std::fprintf(stderr, "build-phases: did not see %s created and renamed to %s\n", part.c_str(),
                     package.c_str());
        return 1;
    }
    // Opened only now, so the command does not inherit it.
    std::FILE* log = std::fopen(argv[1], "a");
    if (!log) {
        std::fprintf(stderr, "build-phases: %s: %s\n", argv[1], std::strerror(errno));
        return 127;
    }
    std::fprintf(log, "%.6f %.6f\n", total, seen.packageComplete - seen.partCreated);
    return std::fclose(log) == 0 ? 0 : 127;
}
