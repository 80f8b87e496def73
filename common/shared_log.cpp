// The shared log in /dev/shm: opened without following links, installed over
// standard error, which is left unbuffered.
#include "shared_log.h"

#include "cups_report.h"
#include "no_follow_open.h"

#include <fcntl.h>
#include <unistd.h>

const char *const kShmDir = "/dev/shm";
const char *const kSharedLogName = "zr7print.log";
const char *const kBackendLogName = "korvid_backend";
const char *const kFrontEndLogName = "korvid_rasterFilterPDF";

void openSharedLog(const char *who)
{
    char logPath[kLogPathSize];
    snprintf(logPath, sizeof logPath, "%s/%s", kShmDir, kSharedLogName);
    UntrustedFile untrusted;
    int fd = openRegularNoFollow(logPath, O_RDWR, true, FileOwners::kPrintSystem, &untrusted);
    // Said on the standard error in place, which the scheduler keeps: the
    // backend truncates the new log once more before its job begins.
    logUntrustedFile(who, logPath, untrusted);
    if (fd >= 0) {
        keepCupsStderr();
        // On standard output, as it stands: kept, since readers of the
        // programs' output look for this line there.
        if (dup2(fd, STDERR_FILENO) < 0)
            printf("重定向失败\n");
        if (fd != STDERR_FILENO)
            close(fd);
    }
    setvbuf(stderr, nullptr, _IONBF, 0);
}
