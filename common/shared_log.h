// The shared log and the no-follow file opening that both programs use for
// their fixed names in the world-writable /dev/shm.
#pragma once

#include <cstdio>
#include <sys/types.h>

// Directory of the shared log and the backend's debug pictures.
extern const char *const kShmDir;
// File name of the shared log inside kShmDir.
extern const char *const kSharedLogName;
// Size of the buffers that hold the shared log's path.
constexpr int kLogPathSize = 128;

// Opens an existing or new file for writing without following a symbolic
// link and only when it is a regular file; truncates it when `truncate` is
// set. Returns the descriptor, or -1 with errno set (ELOOP for a link,
// EINVAL for anything but a regular file).
int openRegularNoFollow(const char *path, int flags, mode_t mode, bool truncate);

// The same as a stdio stream opened "wb+": created when missing (mode 0666
// before the umask), truncated when present. NULL when it cannot be opened.
FILE *fopenRegularNoFollow(const char *path);

// Truncates the shared log and installs it over standard error. When it
// cannot be opened standard error stays where it was; when installing fails
// "重定向失败" goes to standard output. Standard error ends up unbuffered in
// every case.
void openSharedLog();
