// The shared log that both programs write, in the world-writable /dev/shm.
#pragma once

#include <cstddef>
#include <cstdint>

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
// the program's prefix `who` on the standard error in place before. Run as
// root, it leaves the log the filter user's, as the filter would have made
// it, so that the filters after it may write it too.
// Whatever then takes the lines, the log or the standard error that stands
// in for it, `stderr` writes into it until kMaxSharedLogBytes have gone in
// (since the log was last truncated, or since the process began for a
// stand-in); then one line with `who` says that the further lines are
// dropped, and they are.
void openSharedLog(const char *who);

// How much has gone into the shared log since it was truncated.
struct LogBudget {
    int64_t written;  // bytes, the dropping notice included
    bool full;        // the notice is written, every further write dropped
};

enum class LogWrite { kWrite, kDropWithNotice, kDrop };

// What becomes of the next write of `length` bytes: written while it leaves
// room for the notice of `noticeLength` bytes within `bound`, else dropped,
// the first dropped write with the notice in its place. Counts it into
// `budget`.
LogWrite admitLogWrite(LogBudget &budget, size_t length, size_t noticeLength, int64_t bound);
