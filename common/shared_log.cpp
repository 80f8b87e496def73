// The shared log in /dev/shm: opened without following links, installed over
// standard error, which is left unbuffered, and held to a fixed size.
#include "shared_log.h"

#include "cups_report.h"
#include "filter_user.h"
#include "no_follow_open.h"
#include "printer_limits.h"
#include "write_all.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ext/stdio_sync_filebuf.h>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

const char *const kShmDir = "/dev/shm";
const char *const kSharedLogName = "zr7print.log";
const char *const kBackendLogName = "korvid_backend";
const char *const kFrontEndLogName = "korvid_rasterFilterPDF";

namespace {

// The stream that takes stderr's place once the log is installed: it
// writes into descriptor 2, the log, and counts what it writes.
struct BoundedLog {
    FILE *stream;
    LogBudget budget;
    bool midLine;  // the last byte written ended no line
    char notice[96];
    size_t noticeLength;
};
BoundedLog boundedLog;

ssize_t writeBounded(void *, const char *text, size_t length)
{
    BoundedLog &log = boundedLog;
    // A line may come in several writes: room is kept for a newline that
    // puts the notice on a line of its own after a cut one.
    switch (admitLogWrite(log.budget, length, log.noticeLength + 1, kMaxSharedLogBytes)) {
    case LogWrite::kWrite:
        if (length > 0)
            log.midLine = text[length - 1] != '\n';
        return writeAll(STDERR_FILENO, text, length) ? static_cast<ssize_t>(length) : -1;
    case LogWrite::kDropWithNotice:
        if (log.midLine)
            writeAll(STDERR_FILENO, "\n", 1);
        writeAll(STDERR_FILENO, log.notice, log.noticeLength);
        break;
    case LogWrite::kDrop:
        break;
    }
    // Dropped on purpose: to the caller it is written.
    return static_cast<ssize_t>(length);
}

// Puts the counting stream in stderr's place (once a process), over
// whatever descriptor 2 is: the log, or the standard error that stands in
// for it. The count starts afresh only for a log just truncated: a stand-in
// keeps what it holds, so its count goes on.
void boundStandardError(const char *who, bool truncated)
{
    BoundedLog &log = boundedLog;
    snprintf(log.notice, sizeof log.notice,
             "%s: shared log reached its limit of %lld MiB, further lines dropped\n", who,
             static_cast<long long>(kMaxSharedLogBytes >> 20));
    log.noticeLength = strlen(log.notice);
    if (truncated || log.stream == nullptr) {
        log.budget = LogBudget{};
        log.midLine = false;
    }
    if (log.stream != nullptr)
        return;
    cookie_io_functions_t io = {};
    io.write = writeBounded;
    log.stream = fopencookie(nullptr, "w", io);
    if (log.stream == nullptr)
        return;
    setvbuf(log.stream, nullptr, _IONBF, 0);
    stderr = log.stream;
    // std::cerr and std::clog write to the standard error stream they found
    // at start-up; libraries log through them (poppler does). Their buffer
    // is never freed: the streams flush it at exit.
    std::cerr.rdbuf(new __gnu_cxx::stdio_sync_filebuf<char>(log.stream));
    std::clog.rdbuf(std::cerr.rdbuf());
}

// A log that root made, or that an older backend left root's, is given to
// the user CUPS runs filters as, mode 0600, as the filter makes it: a root
// file is one that the next filter can neither open nor replace in the
// sticky /dev/shm. The mode is narrowed first, so that the new owner never
// holds a file open to others; with mode 0600 the group grants nothing and
// is left as it is. One line when it cannot be given (no CAP_CHOWN, a user
// namespace without that user): the filters' lines then go to the standard
// error that the scheduler gave them.
void giveToFilterUser(int fd, const char *who, const char *path)
{
    const uid_t filterUser = filterUserId();
    struct stat st;
    if (geteuid() != 0 || filterUser == kNoUser || fstat(fd, &st) != 0 || st.st_uid != 0)
        return;
    if (fchmod(fd, kNewFileMode) != 0 || fchown(fd, filterUser, static_cast<gid_t>(-1)) != 0)
        fprintf(stderr, "%s: cannot give %s to the filter user (uid %u): %s\n", who, path,
                static_cast<unsigned>(filterUser), strerror(errno));
}

}  // namespace

LogWrite admitLogWrite(LogBudget &budget, size_t length, size_t noticeLength, int64_t bound)
{
    if (budget.full)
        return LogWrite::kDrop;
    if (budget.written + static_cast<int64_t>(length + noticeLength) <= bound) {
        budget.written += static_cast<int64_t>(length);
        return LogWrite::kWrite;
    }
    budget.full = true;
    budget.written += static_cast<int64_t>(noticeLength);
    return LogWrite::kDropWithNotice;
}

void openSharedLog(const char *who)
{
    char logPath[kLogPathSize];
    snprintf(logPath, sizeof logPath, "%s/%s", kShmDir, kSharedLogName);
    UntrustedFile untrusted;
    int fd = openRegularNoFollow(logPath, O_RDWR, true, FileOwners::kPrintSystem, &untrusted);
    // Said on the standard error in place, which the scheduler keeps: the
    // backend truncates the new log once more before its job begins.
    logUntrustedFile(who, logPath, untrusted);
    if (fd >= 0)
        giveToFilterUser(fd, who, logPath);
    bool installed = false;
    if (fd >= 0) {
        keepCupsStderr();
        // On standard output, as it stands: kept, since readers of the
        // programs' output look for this line there.
        installed = dup2(fd, STDERR_FILENO) >= 0;
        if (!installed)
            printf("重定向失败\n");
        if (fd != STDERR_FILENO)
            close(fd);
    }
    // Whatever takes the log's lines is held to the log's bound.
    boundStandardError(who, installed);
    setvbuf(stderr, nullptr, _IONBF, 0);
}
