#include "shared_log.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char *const kShmDir = "/dev/shm";
const char *const kSharedLogName = "zr7print.log";

int openRegularNoFollow(const char *path, int flags, mode_t mode, bool truncate)
{
    // O_NONBLOCK keeps a planted FIFO from hanging the open; O_TRUNC is left
    // to ftruncate so that nothing but a regular file is ever truncated.
    int fd = open(path, flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK, mode);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (truncate && ftruncate(fd, 0) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

FILE *fopenRegularNoFollow(const char *path)
{
    int fd = openRegularNoFollow(path, O_RDWR, 0666, true);
    if (fd < 0)
        return nullptr;
    FILE *fp = fdopen(fd, "wb+");
    if (!fp)
        close(fd);
    return fp;
}

void openSharedLog()
{
    char logPath[kLogPathSize];
    snprintf(logPath, sizeof logPath, "%s/%s", kShmDir, kSharedLogName);
    int fd = openRegularNoFollow(logPath, O_RDWR, 0666, true);
    if (fd >= 0) {
        if (dup2(fd, STDERR_FILENO) < 0)
            printf("重定向失败\n");
        if (fd != STDERR_FILENO)
            close(fd);
    }
    setvbuf(stderr, nullptr, _IONBF, 0);
}
