// Runs a command and appends its CPU time to a log, for the benchmarks:
//   cpu-time LOG COMMAND [ARG...]
// One line per run: "user system wall exit" (seconds, microsecond resolution).
// /usr/bin/time prints hundredths, too coarse beside runs of a fraction of a second;
// the time counted is the command's and that of the children it waited for, not ours.
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: cpu-time LOG COMMAND [ARG...]\n");
        return 2;
    }
    double start = now();
    pid_t child = fork();
    if (child < 0) {
        std::perror("cpu-time: fork");
        return 127;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "cpu-time: %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("cpu-time: wait4");
            return 127;
        }
    }
    double wall = now() - start;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Opened only now, so the command does not inherit it.
    std::FILE* log = std::fopen(argv[1], "a");
    if (!log) {
        std::fprintf(stderr, "cpu-time: %s: %s\n", argv[1], std::strerror(errno));
        return code ? code : 1;
    }
    std::fprintf(log, "%.6f %.6f %.6f %d\n", seconds(usage.ru_utime), seconds(usage.ru_stime),
                 wall, code);
    std::fclose(log);
    return code;
}
