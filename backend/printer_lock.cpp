// Holding the printer for one job: a root-only lock file, taken before the
// job first opens the printer and given up at its end.
#include "printer_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cancel_pause.h"
#include "cups_report.h"
#include "job_state.h"
#include "no_follow_open.h"
#include "printer_notices.h"
#include "shared_log.h"

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kLockMode = 0600;
// Bits of a folder's mode that let others put names into it.
constexpr mode_t kOthersWrite = 022;
// How often a waiting job tries the lock again.
constexpr int kLockRetryMs = 200;

// Root's own folder for the lock: made when missing; refused when anyone
// but root could put a name into it. Its descriptor, or -1 with the reason
// in `why`.
int openLockFolder(const char **why)
{
    if (mkdir(kPrinterLockFolder, kFolderMode) != 0 && errno != EEXIST) {
        *why = strerror(errno);
        return -1;
    }
    int dir = open(kPrinterLockFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        *why = errno == ENOTDIR || errno == ELOOP ? "not a folder" : strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(dir, &st) != 0 || st.st_uid != 0 || (st.st_mode & kOthersWrite) != 0) {
        close(dir);
        *why = "its folder is not root's alone";
        return -1;
    }
    return dir;
}

// The lock file, made 0600 when missing. Only root can have put anything
// into its folder; what stands there is still opened without following a
// link or blocking, and kept only when it is root's regular file with one
// link. Its descriptor, or -1 with the reason in `why`.
int openLockFile(const char **why)
{
    int dir = openLockFolder(why);
    if (dir < 0)
        return -1;
    int fd = openat(dir, kPrinterLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    kLockMode);
    if (fd < 0)
        *why = strerror(errno);
    close(dir);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_uid != 0 ||
                    checkFileStatus(st, FileOwners::kThisUser) != 0)) {
        close(fd);
        fd = -1;
        *why = "not root's own file with one link";
    }
    return fd;
}

// The job prints without a hold: one line for the log's reader, one for
// the person at the printer.
void sayNoHold(const char *why)
{
    fprintf(stderr, "%s: printer lock %s/%s cannot be used (%s), printing without it\n",
            kBackendLogName, kPrinterLockFolder, kPrinterLockName, why);
    tellCups("WARNING: The printer cannot be held for this job alone (%s), so labels of jobs "
             "of other queues for this printer may come between its labels\n",
             why);
}

// 0 once the lock is taken, EWOULDBLOCK while another job holds it, or why
// it cannot be taken at all.
int tryLock(int fd)
{
    return flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

}  // namespace

bool holdPrinter(PrinterHold *hold)
{
    if (hold->fd >= 0 || hold->unavailable)
        return true;
    const char *why = nullptr;
    int fd = openLockFile(&why);
    if (fd < 0) {
        hold->unavailable = true;
        sayNoHold(why);
        return true;
    }
    PassingNotice inUse = {};
    int error;
    while ((error = tryLock(fd)) == EWOULDBLOCK && !bSysCancel) {
        showInUse(&inUse);
        pauseUnlessCancelled(kLockRetryMs);
    }
    if (error == 0) {
        endInUse(&inUse);
        hold->fd = fd;
        return true;
    }
    abandonPassing(&inUse, WaitEnd::kCancelled);
    close(fd);
    if (error == EWOULDBLOCK)
        return false;  // cancelled while waiting
    hold->unavailable = true;
    sayNoHold(strerror(error));
    return true;
}

void releasePrinter(PrinterHold *hold)
{
    if (hold->fd >= 0)
        close(hold->fd);
    hold->fd = -1;
}
