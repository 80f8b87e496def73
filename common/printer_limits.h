// Every bound that a job, a page header or a local user can push against,
// named once for both programs. The filter skips pages beyond the printer's
// limits before rendering them, the backend before buffering or sending
// them.
#pragma once

#include <cstdint>

// Each of the backend's two fixed page work buffers: a page's one-bit image
// (rows x bytes a row) must fit one.
constexpr int32_t kWorkBufferSize = 2 * 1024 * 1024;

// The print-data header counts a label's rows, and a job's copies, in
// 16 bits.
constexpr int32_t kMaxLabelRows = 65535;
constexpr int32_t kMaxCopies = 65535;

// The raster that the filter writes into one job's hand-off file in TMPDIR.
// A thousand 4x6 in labels at 300 dpi are about 270 MB; 1 GiB leaves room
// for nearly four times that, and keeps a job of blank giant pages from
// filling the spool's disk.
constexpr int64_t kMaxHandOffBytes = int64_t{1} << 30;

// What one opening of the shared log in /dev/shm (memory) may hold. A page
// logs a line of about 66 bytes a row while it is prepared, so 32 MiB keep
// the whole log of some 400 labels of 1,218 rows.
constexpr int64_t kMaxSharedLogBytes = int64_t{32} << 20;

// The raw dumps that the backend's record in /dev/shm lists, from which a
// later job removes them: each job lists two at a time, the last page's;
// this leaves room for 32 jobs at once. A dump beyond it is not kept.
constexpr int kMaxRecordedDumps = 64;

// The ERROR: and WARNING: lines that one run of either program sends to
// CUPS. The scheduler writes them into its error_log at its default log
// level, and Debian rotates that log by age, not size: a job of thousands
// of faulty pages would otherwise fill it with one line a page. A hundred
// tell a user all there is to tell; the rest go to the shared log alone.
constexpr int kMaxCupsMessages = 100;
