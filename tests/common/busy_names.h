// Processes that hold a planted name busy while a program opens it: a
// reader blocked in opening a FIFO, a holder of a lease, a running program.
#pragma once

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace busy_names {

constexpr int kPollUs = 1000;
constexpr int kPolls = 10000;  // ten seconds: a back stop only

// The state letter of /proc/PID/stat ('S': asleep, as in a blocked open).
inline char processState(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *fp = fopen(path, "r");
    char state = '?';
    if (fp != nullptr && fscanf(fp, "%*d (%*[^)]) %c", &state) != 1)
        state = '?';
    if (fp != nullptr)
        fclose(fp);
    return state;
}

// Forks a child that says it is ready on a pipe after `prepare` succeeds,
// then runs `then`; returns it once it said so, or -1.
template <typename Prepare, typename Then>
pid_t startChild(Prepare prepare, Then then)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        char byte = prepare() ? 'y' : 'n';
        if (write(ready[1], &byte, 1) != 1 || byte != 'y')
            _exit(1);
        then();
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    bool ok = read(ready[0], &byte, 1) == 1 && byte == 'y';
    close(ready[0]);
    if (!ok && pid > 0)
        waitpid(pid, nullptr, 0);
    return ok ? pid : -1;
}

// A child blocked in opening the FIFO at `path` for reading, as an
// attacker waits for someone to open the other end.
inline pid_t startBlockedReader(const char *path)
{
    pid_t pid = startChild([] { return true; }, [path] { (void)open(path, O_RDONLY); });
    for (int i = 0; pid > 0 && processState(pid) != 'S' && i < kPolls; i++)
        usleep(kPollUs);
    return pid;
}

// A child holding a read lease on the file at `path`: an opening for
// writing must wait for it to let go.
inline pid_t startLeaseHolder(const char *path)
{
    return startChild(
        [path] {
            // The lease's break is signalled with SIGIO, which would end it.
            signal(SIGIO, SIG_IGN);
            int fd = open(path, O_RDONLY);
            return fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
        },
        [] { pause(); });
}

// A copy of /bin/sleep at `path` (owned by the caller, 0700), running.
inline pid_t startProgramAt(const char *path)
{
    FILE *in = fopen("/bin/sleep", "rb");
    FILE *out = fopen(path, "wb");
    if (in == nullptr || out == nullptr)
        return -1;
    char block[4096];
    for (size_t n; (n = fread(block, 1, sizeof block, in)) > 0;)
        fwrite(block, 1, n, out);
    fclose(in);
    if (fclose(out) != 0 || chmod(path, 0700) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        execl(path, "sleep", "60", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Running once its program is the file at `path`.
    char exe[64], target[256];
    snprintf(exe, sizeof exe, "/proc/%d/exe", static_cast<int>(pid));
    for (int i = 0; i < kPolls; i++, usleep(kPollUs)) {
        ssize_t n = readlink(exe, target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(path, 0) == 0)
            return pid;
    }
    return -1;
}

// True when the child is still where it was (not released from its open);
// ends it either way.
inline bool stillBlockedThenEnd(pid_t pid)
{
    usleep(100 * kPollUs);  // a released open returns at once
    if (waitpid(pid, nullptr, WNOHANG) != 0)
        return false;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return true;
}

}  // namespace busy_names
