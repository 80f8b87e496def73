// The raster hand-off file's name under TMPDIR, the run that made it, and
// the signs by which the backend tells whether its filter is still writing.
#include "handoff_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cups/cups.h>
#include <fcntl.h>
#include <sys/file.h>

namespace {

constexpr const char *kRunStartOption = "time-at-processing";

}  // namespace

void formatHandOffPath(char *path, size_t size, int jobId)
{
    const char *tmpdir = getenv("TMPDIR");
    snprintf(path, size, "%s/ras-d%05d-%03d", tmpdir ? tmpdir : "/tmp", jobId, 1);
}

time_t jobRunStart(const char *options)
{
    cups_option_t *parsed = nullptr;
    int count = cupsParseOptions(options, 0, &parsed);
    const char *value = cupsGetOption(kRunStartOption, count, parsed);
    time_t start = value != nullptr ? static_cast<time_t>(strtoll(value, nullptr, 10)) : 0;
    cupsFreeOptions(count, parsed);
    return start > 0 ? start : 0;
}

bool madeInThisRun(const struct stat &st, time_t runStart)
{
    // The change time, which no one can set back as they can the
    // modification time.
    return st.st_ctim.tv_sec >= runStart;
}

int lockHandOffFile(int fd)
{
    // Blocking: the backend only ever holds a shared lock for an instant.
    return flock(fd, LOCK_EX) == 0 ? 0 : -1;
}

HandOffWriter handOffWriter(int fd)
{
    // The filter creates the file open for writing, takes its lock just
    // after, and keeps both until it exits. A shared lock is refused only
    // while that exclusive one is held; taking it is harmless, since the
    // reader's own descriptor is its only other user and the lock goes with
    // it.
    if (flock(fd, LOCK_SH | LOCK_NB) == 0)
        flock(fd, LOCK_UN);
    else if (errno == EWOULDBLOCK)
        return HandOffWriter::kAtWork;
    // The lock alone cannot tell an empty file whose filter has yet to take
    // it from one whose filter has gone; the open can: a read lease is
    // refused while any process holds the file open for writing. The lease
    // is let go at once. Where no lease can be had (a file system without
    // leases, a reader that neither owns the file nor may lease it), a file
    // without the lock that holds nothing yet may still be waiting for it.
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        fcntl(fd, F_SETLEASE, F_UNLCK);
        return HandOffWriter::kGone;
    }
    if (errno == EAGAIN)
        return HandOffWriter::kAtWork;
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_size > 0 ? HandOffWriter::kGone : HandOffWriter::kUnknown;
}
