// Opening fixed-name files without following links or blocking: what stands
// at the name is looked at through a path-only descriptor, and only a
// checked regular file (regular, owner, one link) is opened.
#include "no_follow_open.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Bits of a mode that let anyone but the owner in.
constexpr mode_t kOthersAccess = 077;
// "/proc/self/fd/" and a descriptor's number.
constexpr int kSelfFdPathSize = 32;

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

// The file behind a path-only descriptor, opened for `flags`: through the
// descriptor's own entry in /proc, which names that very file whatever has
// been put at its name since. Opened without blocking, so that a lease
// that someone else holds on it refuses the open at once instead of
// holding it up. -1 with errno ENOENT when there is no /proc: the entry
// always names the open descriptor's file, deleted or not.
int reopenThroughProc(int pathFd, int flags)
{
    char self[kSelfFdPathSize];
    snprintf(self, sizeof self, "/proc/self/fd/%d", pathFd);
    return open(self, flags | O_NONBLOCK | O_CLOEXEC);
}

// Without /proc (a container or a chroot without it), the name in its
// folder opened again as the first look was made: no link followed, no
// blocking (a FIFO put there since is not waited on), no terminal taken
// over. Kept only when it is still the file that was looked at (`looked`);
// anything else is closed at once, and the name counts as empty (ENOENT),
// since the file that was looked at is no longer there.
int reopenByName(int dirFd, const char *name, int flags, const struct stat &looked)
{
    int fd = openat(dirFd, name, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != looked.st_dev || st.st_ino != looked.st_ino) {
        close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

// The file that was looked at through `pathFd` (its status `looked`, at
// `name` in `dirFd`), opened for `flags`; the descriptor then blocks, as a
// file's does.
int reopenPathDescriptor(int pathFd, int dirFd, const char *name, int flags,
                         const struct stat &looked)
{
    int fd = reopenThroughProc(pathFd, flags);
    if (fd < 0 && errno == ENOENT)
        fd = reopenByName(dirFd, name, flags, looked);
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// A new file at the name: O_EXCL fails on whatever stands there, so
// nothing but the new regular file is ever opened.
int createNew(const char *path, int flags)
{
    return open(path, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kNewFileMode);
}

// In place of what stands at the name (its status in `st`): a new file of
// our own, or -1 (EISDIR for a folder; EPERM when the folder does not let
// us remove the name, or someone takes it again). Unlinking only removes
// the name; whatever file it named is not touched.
int replaceAt(const char *path, int flags, const struct stat &st, UntrustedFile *untrusted,
              const char *why)
{
    int fd = -1;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
    } else if (unlink(path) != 0 || (fd = createNew(path, flags)) < 0) {
        errno = EPERM;
    }
    if (untrusted != nullptr)
        *untrusted = UntrustedFile{true, fd >= 0, st.st_uid, st.st_nlink, st.st_mode & S_IFMT, why};
    return fd;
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

}  // namespace

int checkFileStatus(const struct stat &st, FileOwners owners)
{
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    bool opened = owners == FileOwners::kThisUser && (st.st_mode & kOthersAccess) != 0;
    if (!ownerIsTrusted(st.st_uid, owners) || st.st_nlink != 1 || opened) {
        errno = EPERM;
        return -1;
    }
    return 0;
}

const char *whyRefused(const struct stat &st, FileOwners owners, int openError)
{
    if (checkFileStatus(st, owners) != 0)
        return nullptr;
    switch (openError) {
    case EWOULDBLOCK:
        return "held under a lease";
    case ETXTBSY:
        return "being executed";
    default:
        return "cannot be opened";
    }
}

int openTrustedAt(int dirFd, const char *name, int flags, FileOwners owners, struct stat *st)
{
    *st = {};
    int pathFd = openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (pathFd < 0)
        return -1;
    int fd = -1;
    if (fstat(pathFd, st) == 0 && checkFileStatus(*st, owners) == 0)
        fd = reopenPathDescriptor(pathFd, dirFd, name, flags, *st);
    closeKeepingErrno(pathFd);
    return fd;
}

int openRegularNoFollow(const char *path, int flags, bool truncate, FileOwners owners,
                        UntrustedFile *untrusted)
{
    if (untrusted != nullptr)
        *untrusted = UntrustedFile{};
    struct stat st;
    int fd = openTrustedAt(AT_FDCWD, path, flags, owners, &st);
    if (fd < 0 && errno == ENOENT) {
        fd = createNew(path, flags);
        // Someone made the name between the look and the creation: look again, once.
        if (fd < 0 && errno == EEXIST)
            fd = openTrustedAt(AT_FDCWD, path, flags, owners, &st);
    }
    if (fd < 0 && st.st_mode == 0)
        return -1;  // nothing could be looked at (a missing folder, say)
    if (fd < 0) {
        fd = replaceAt(path, flags, st, untrusted, whyRefused(st, owners, errno));
        if (fd < 0)
            return -1;
    }
    // O_TRUNC is left to ftruncate so that nothing but a checked file is truncated.
    if (truncate && ftruncate(fd, 0) != 0) {
        closeKeepingErrno(fd);
        return -1;
    }
    return fd;
}

int createReplacing(const char *path, int flags, FileOwners owners, UntrustedFile *untrusted)
{
    if (untrusted != nullptr)
        *untrusted = UntrustedFile{};
    int fd = createNew(path, flags);
    struct stat st;
    if (fd < 0 && errno == EEXIST && lstat(path, &st) == 0) {
        bool trusted = checkFileStatus(st, owners) == 0;
        fd = replaceAt(path, flags, st, trusted ? nullptr : untrusted, nullptr);
    }
    return fd;
}

FILE *fopenRegularNoFollow(const char *path, UntrustedFile *untrusted)
{
    int fd = openRegularNoFollow(path, O_RDWR, true, FileOwners::kThisUser, untrusted);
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
    fprintf(stderr, "%s: %s untrusted %s %s (owner uid %u, %u links%s%s)\n", who,
            untrusted.replaced ? "replaced" : "refused", fileTypeName(untrusted.type), path,
            static_cast<unsigned>(untrusted.owner), static_cast<unsigned>(untrusted.links),
            untrusted.why != nullptr ? ", " : "", untrusted.why != nullptr ? untrusted.why : "");
}
