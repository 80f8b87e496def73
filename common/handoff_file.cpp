// The raster hand-off file's name under TMPDIR and the filter's writer lock.
#include "handoff_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/file.h>

void formatHandOffPath(char *path, size_t size, int jobId)
{
    const char *tmpdir = getenv("TMPDIR");
    snprintf(path, size, "%s/ras-d%05d-%03d", tmpdir ? tmpdir : "/tmp", jobId, 1);
}

int lockHandOffFile(int fd)
{
    // Blocking: the backend only ever holds a shared lock for an instant.
    return flock(fd, LOCK_EX) == 0 ? 0 : -1;
}

bool handOffFileIsBeingWritten(int fd)
{
    // A shared lock is refused only while the writer's exclusive one is held;
    // taking it is harmless, since the backend's own descriptor is its only
    // other user and the lock goes with it.
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}
