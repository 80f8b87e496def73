// The raster hand-off file: its name, which run of the job made it, and
// whether the filter is still writing it.
#pragma once

#include <cstddef>
#include <ctime>
#include <sys/stat.h>

// Size of the buffers that hold the hand-off file's path (a longer path is cut).
constexpr int kHandOffPathSize = 256;

// Formats "<TMPDIR>/ras-d%05d-%03d" with the job id and the constant 1.
// An unset TMPDIR means "/tmp", in both programs alike.
void formatHandOffPath(char *path, size_t size, int jobId);

// When this run of the job began: the "time-at-processing" of the job
// options that CUPS passes the filter and the backend alike (seconds since
// the epoch), or 0 when they hold none (a program started by hand).
time_t jobRunStart(const char *options);

// True when the file whose status is `st` can be of the run that began at
// `runStart` (any file when that is 0). The filter makes its file anew in
// every run, after the run began, and every change to it is later still; a
// file of an earlier run of the same job id was last changed before. Only
// the system clock's seconds tell the runs apart: two runs in one second
// are not.
bool madeInThisRun(const struct stat &st, time_t runStart);

// The filter takes an exclusive lock on its hand-off descriptor right after
// creating the file and keeps it until it exits. 0, or -1 when the lock
// cannot be taken (the file is written all the same).
int lockHandOffFile(int fd);

// Whether the filter may still add to the hand-off file open (read-only)
// on `fd`.
enum class HandOffWriter {
    kAtWork,
    kGone,
    kUnknown,  // no lock, nothing written, and no lease to ask
};
// A process that leases a file is sent SIGIO when someone opens it for
// writing while the lease is held: a reader calling handOffWriter ignores
// SIGIO, or catches it.
HandOffWriter handOffWriter(int fd);
