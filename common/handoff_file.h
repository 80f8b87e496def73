// The raster hand-off file: its name, and the advisory lock by which the
// filter tells the backend that it is still writing the file.
#pragma once

#include <cstddef>

// Size of the buffers that hold the hand-off file's path (a longer path is cut).
constexpr int kHandOffPathSize = 256;

// Formats "<TMPDIR>/ras-d%05d-%03d" with the job id and the constant 1.
// An unset TMPDIR means "/tmp", in both programs alike.
void formatHandOffPath(char *path, size_t size, int jobId);

// The filter takes an exclusive lock on its hand-off descriptor right after
// creating the file and keeps it until it exits. 0, or -1 when the lock
// cannot be taken (the file is written all the same).
int lockHandOffFile(int fd);

// True while another process holds the filter's lock on the file open on
// `fd`, that is while the filter may still append pages to it.
bool handOffFileIsBeingWritten(int fd);
