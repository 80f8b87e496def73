// Opening fixed-name files without following links or blocking, checked by
// their descriptor (regular file, owner, one link) before use.
#include "no_follow_open.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr mode_t kNewFileMode = 0600;

bool ownerIsTrusted(uid_t owner, FileOwners owners)
{
    bool filterUser = owner == filterUserId() && owner != kNoUser;
    switch (owners) {
    case FileOwners::kThisUser:
        return owner == geteuid();
    case FileOwners::kPrintSystem:
        return owner == geteuid() || owner == 0 || filterUser;
    case FileOwners::kFilterUser:
        return filterUser;
    }
    return false;
}

void closeKeepingErrno(int fd)
{
    int saved = errno;
    close(fd);
    errno = saved;
}

// Opens what stands at the name, or creates it when nothing does. The two
// steps keep an existing file from being opened with O_CREAT, which the
// kernel may refuse for someone else's file in a sticky folder. -1 with
// errno set.
int openOrCreate(const char *path, int flags)
{
    const int common = flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    for (int tries = 0; tries < 2; tries++) {
        int fd = open(path, common);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        fd = open(path, common | O_CREAT | O_EXCL, kNewFileMode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
        // Someone made the name between the two steps: look again, once.
    }
    return -1;
}

// In place of an untrusted file: a new one of our own, or -1 (EPERM) when
// the folder does not let us remove the name or someone takes it again.
// Unlinking only removes the name; whatever file it named is not touched.
int replaceUntrusted(const char *path, int flags)
{
    if (unlink(path) != 0) {
        errno = EPERM;
        return -1;
    }
    int fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_CREAT | O_EXCL,
                  kNewFileMode);
    if (fd < 0)
        errno = EPERM;
    return fd;
}

// True when the open failed because something other than a file we may
// open stands at the name (a link, a socket, a folder), with its status,
// not followed, in `st`.
bool plantedHere(int openError, const char *path, struct stat *st)
{
    if (openError != ELOOP && openError != ENXIO && openError != EISDIR)
        return false;
    if (lstat(path, st) != 0) {
        errno = openError;
        return false;
    }
    return true;
}

// How the untrusted-file line names what was found.
const char *fileTypeName(mode_t type)
{
    switch (type) {
    case S_IFREG:
        return "file";
    case S_IFLNK:
        return "link";
    case S_IFIFO:
        return "FIFO";
    case S_IFDIR:
        return "folder";
    case S_IFSOCK:
        return "socket";
    default:
        return "device";
    }
}

int refuseFolder()
{
    errno = EISDIR;
    return -1;
}

}  // namespace

int checkFileStatus(const struct stat &st, FileOwners owners)
{
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    if (!ownerIsTrusted(st.st_uid, owners) || st.st_nlink != 1) {
        errno = EPERM;
        return -1;
    }
    return 0;
}

int openRegularNoFollow(const char *path, int flags, bool truncate, FileOwners owners,
                        UntrustedFile *untrusted)
{
    if (untrusted != nullptr)
        *untrusted = UntrustedFile{};
    struct stat st;
    int fd = openOrCreate(path, flags);
    if (fd < 0 && !plantedHere(errno, path, &st))
        return -1;
    if (fd >= 0 && fstat(fd, &st) != 0) {
        closeKeepingErrno(fd);
        return -1;
    }
    if (fd < 0 || checkFileStatus(st, owners) != 0) {
        if (fd >= 0)
            close(fd);
        fd = S_ISDIR(st.st_mode) ? refuseFolder() : replaceUntrusted(path, flags);
        if (untrusted != nullptr)
            *untrusted = UntrustedFile{true, fd >= 0, st.st_uid, st.st_nlink, st.st_mode & S_IFMT};
        if (fd < 0)
            return -1;
    }
    // O_NONBLOCK only kept a planted FIFO from hanging the open; O_TRUNC is
    // left to ftruncate so that nothing but a checked file is truncated.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (truncate && ftruncate(fd, 0) != 0) {
        closeKeepingErrno(fd);
        return -1;
    }
    return fd;
}

FILE *fopenRegularNoFollow(const char *path, UntrustedFile *untrusted)
{
    int fd = openRegularNoFollow(path, O_RDWR, true, FileOwners::kPrintSystem, untrusted);
    if (fd < 0)
        return nullptr;
    FILE *fp = fdopen(fd, "wb+");
    if (!fp)
        close(fd);
    return fp;
}

void logUntrustedFile(const char *who, const char *path, const UntrustedFile &untrusted)
{
    if (!untrusted.found)
        return;
    fprintf(stderr, "%s: %s untrusted %s %s (owner uid %u, %u links)\n", who,
            untrusted.replaced ? "replaced" : "refused", fileTypeName(untrusted.type), path,
            static_cast<unsigned>(untrusted.owner), static_cast<unsigned>(untrusted.links));
}
