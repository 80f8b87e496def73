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
    bool found;     // a regular file of another owner or with more than one
                    // link, or anything but a regular file
    bool replaced;  // it was unlinked and a new file created in its place
    uid_t owner;
    nlink_t links;
    mode_t type = S_IFREG;  // its file type (the S_IFMT bits)
};

// 0 when `st` is a regular file with one link and an owner of `owners`;
// -1 with errno EINVAL (not a regular file) or EPERM (owner or links).
int checkFileStatus(const struct stat &st, FileOwners owners);

// Opens an existing file, or creates one with mode 0600, for `flags`
// (O_WRONLY or O_RDWR) without following a symbolic link, without blocking
// on a FIFO and only when it is a regular file; truncates it when
// `truncate` is set. A regular file at the name that is owned by anyone
// but `owners`, or that has more than one link, is never written, nor is a
// link, a FIFO, a socket or a device followed or opened for writing: the
// name is unlinked (what it names stays untouched) and a new file created
// in its place when the folder allows, refused otherwise. A folder at the
// name is refused. Either way `untrusted` (when given) says what was found.
// Returns the descriptor, or -1 with errno set (EISDIR for a folder, EPERM
// for anything untrusted that could not be replaced).
int openRegularNoFollow(const char *path, int flags, bool truncate, FileOwners owners,
                        UntrustedFile *untrusted);

// The same for the fixed names of the print system in /dev/shm, as a stdio
// stream opened "wb+" (read and write, truncated). NULL when it cannot be
// opened.
FILE *fopenRegularNoFollow(const char *path, UntrustedFile *untrusted);

// One log line on standard error about an untrusted file that was found at
// `path`; nothing when none was. `who` is the program's log prefix.
void logUntrustedFile(const char *who, const char *path, const UntrustedFile &untrusted);
