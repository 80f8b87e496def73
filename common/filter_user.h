// The user CUPS runs filters as: the "User" of its cups-files.conf, which an
// administrator may set to someone other than lp. Files that a filter leaves
// for the backend are trusted only when that user owns them.
#pragma once

#include <cups/file.h>
#include <sys/types.h>

// No such user (uid_t's -1, which no file can be owned by).
constexpr uid_t kNoUser = static_cast<uid_t>(-1);

// The user cupsd takes from a cups-files.conf read from `config` (null: no
// file): the last "User" line that it accepts, lp when there is none. The
// file is read with libcups's cupsFileGetConf, as cupsd reads it, lines of
// at most 2047 bytes. A value beginning with a digit is a uid; any other
// value a user name that `lookUp` turns into a uid, or into kNoUser when
// the system has no such user (cupsd will not start with one). Root, by
// name or by number, is refused as cupsd refuses it: the user before stays.
uid_t filterUserFromConfig(cups_file_t *config, uid_t (*lookUp)(const char *name));

// The uid of the user CUPS runs filters as, read once a process from
// cups-files.conf in CUPS_SERVERROOT (/etc/cups when unset), which the
// scheduler passes to its filters and backends; lp's when the file cannot
// be read; kNoUser when the system has no such user.
uid_t filterUserId();
