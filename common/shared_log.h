// The shared log that both programs write, in the world-writable /dev/shm.
#pragma once


// Directory of the shared log and the backend's debug pictures.
extern const char *const kShmDir;
// File name of the shared log inside kShmDir.
extern const char *const kSharedLogName;
// Names that begin the lines of the backend and of the filter's front end.
extern const char *const kBackendLogName;
extern const char *const kFrontEndLogName;
// Size of the buffers that hold the shared log's path.
constexpr int kLogPathSize = 128;

// Truncates the shared log and installs it over standard error. When it
// cannot be opened standard error stays where it was; when installing fails
// "重定向失败" goes to standard output. Standard error ends up unbuffered in
// every case. An untrusted file found at the log's name gets one line with
// the program's prefix `who` on the standard error in place before.
void openSharedLog(const char *who);
