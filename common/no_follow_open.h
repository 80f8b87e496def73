// Opening files under names that someone else may have taken first: in
// /dev/shm, TMPDIR and /tmp any local user may create a name before us, as
// a link, a FIFO, or a file of their own for us to write into.
#pragma once

#include "filter_user.h"

#include <cstdio>
#include <sys/stat.h>
#include <sys/types.h>

// Whose files a program may open again under a fixed name.
enum class FileOwners {
    kThisUser,     // only the user the program runs as
    kPrintSystem,  // root, the user CUPS runs filters as, or this user
    kFilterUser,   // only the user CUPS runs filters as
};

// What stood at the name instead of a file that may be used.
struct UntrustedFile {
    bool found;     // a regular file of another owner, or with more than one link
    bool replaced;  // it was unlinked and a new file created in its place
    uid_t owner;
    nlink_t links;
};

// 0 when `st` is a regular file with one link and an owner of `owners`;
// -1 with errno EINVAL (not a regular file) or EPERM (owner or links).
int checkFileStatus(const struct stat &st, FileOwners owners);

// Opens an existing file, or creates one with mode 0600, for `flags`
// (O_WRONLY or O_RDWR) without following a symbolic link, without blocking
// on a FIFO and only when it is a regular file; truncates it when
// `truncate` is set. A regular file at the name that is owned by anyone
// but `owners`, or that has more than one link, is never written: it is
// unlinked and a new file created in its place when the folder allows,
// refused otherwise; either way `untrusted` (when given) says so. Returns
// the descriptor, or -1 with errno set (ELOOP for a link, EINVAL for
// anything but a regular file, EPERM for an untrusted file not replaced).
int openRegularNoFollow(const char *path, int flags, bool truncate, FileOwners owners,
                        UntrustedFile *untrusted);

// The same for the fixed names of the print system in /dev/shm, as a stdio
// stream opened "wb+" (read and write, truncated). NULL when it cannot be
// opened.
FILE *fopenRegularNoFollow(const char *path, UntrustedFile *untrusted);

// One log line on standard error about an untrusted file that was found at
// `path`; nothing when none was. `who` is the program's log prefix.
void logUntrustedFile(const char *who, const char *path, const UntrustedFile &untrusted);
