// Opening files under names that someone else may have taken first: in
// /dev/shm, TMPDIR and /tmp any local user may create a name before us, as
// a link, a FIFO, or a file of their own for us to write into.
#pragma once

#include "filter_user.h"

#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

// The mode of every file that these functions create: no one else may
// read or write it.
constexpr mode_t kNewFileMode = 0600;

// Whose files a program may open again under a fixed name.
enum class FileOwners {
    kThisUser,     // only the user the program runs as, and only a file no
                   // one else may read or write (mode 0600 or narrower)
    kPrintSystem,  // root, the user CUPS runs filters as, or this user
    kFilterUser,   // only the user CUPS runs filters as
};

// What stood at the name instead of a file that may be used.
struct UntrustedFile {
    bool found;     // a regular file of another owner, with more than one
                    // link or (for kThisUser) open to others, a file that
                    // could not be opened, or anything but a regular file
    bool replaced;  // it was unlinked and a new file created in its place
    uid_t owner;
    nlink_t links;
    mode_t type = S_IFREG;      // its file type (the S_IFMT bits)
    const char *why = nullptr;  // what else is wrong with it, when its
                                // owner and links do not say
};

// 0 when `st` is a regular file with one link and an owner of `owners`;
// -1 with errno EINVAL (not a regular file) or EPERM (owner, links, mode).
int checkFileStatus(const struct stat &st, FileOwners owners);

// Opens the file at `name` in the folder `dirFd` (AT_FDCWD: the working
// folder) for `flags` (O_RDONLY, O_WRONLY or O_RDWR), but only when it is a
// file that checkFileStatus passes for `owners`. What stands at the name is
// looked at before it is opened, so no link is followed and no FIFO,
// socket or device is ever opened, and a file held under a lease or being
// executed does not block the open. The file looked at is opened through
// /proc; where there is no /proc, by its name again, and kept only when it
// is still the same file (device and inode). Nothing is created or
// truncated. -1 with errno ENOENT when nothing stands at the name (or, by
// the time it is opened, something else); otherwise -1 with what stands
// there in `st` and errno EINVAL or EPERM (checkFileStatus), or the failed
// open's (EWOULDBLOCK: someone else's lease; ETXTBSY: being run).
int openTrustedAt(int dirFd, const char *name, int flags, FileOwners owners, struct stat *st);

// Why openTrustedAt refused what stands at a name, `st` its status, as the
// untrusted-file line adds it: for a file that checkFileStatus passes, what
// its open's `openError` means; null when the status itself (owner, links,
// type) says why.
const char *whyRefused(const struct stat &st, FileOwners owners, int openError);

// Opens an existing file, or creates one with mode 0600, for `flags`
// (O_WRONLY or O_RDWR), as openTrustedAt looks at it; truncates it when
// `truncate` is set. Anything else at the name (a file of another owner or
// with more than one link, a file that cannot be opened, a link, a FIFO, a
// socket, a device) gives up its name: the name is unlinked (what it names
// stays untouched) and a new file created in its place when the folder
// allows, refused otherwise. A folder at the name is refused. Either way
// `untrusted` (when given) says what was found. Returns the descriptor, or
// -1 with errno set (EISDIR for a folder, EPERM for anything untrusted that
// could not be replaced).
int openRegularNoFollow(const char *path, int flags, bool truncate, FileOwners owners,
                        UntrustedFile *untrusted);

// Creates a new file with mode 0600 at `path` for `flags`, never reusing
// what stands there: the name of an earlier file is unlinked first, and
// `untrusted` says what was found when that was not a file of `owners`. A
// folder is refused (EISDIR), as is a name that the folder does not let us
// remove (EPERM).
int createReplacing(const char *path, int flags, FileOwners owners, UntrustedFile *untrusted);

// The backend's own files in /dev/shm, which no one else may have written
// or may read, as a stdio stream opened "wb+" (read and write, truncated).
// NULL when it cannot be opened.
FILE *fopenRegularNoFollow(const char *path, UntrustedFile *untrusted);

// One log line on standard error about an untrusted file that was found at
// `path`; nothing when none was. `who` is the program's log prefix.
void logUntrustedFile(const char *who, const char *path, const UntrustedFile &untrusted);
