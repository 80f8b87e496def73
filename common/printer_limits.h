// What the backend can send to the printer at all: the filter skips pages
// beyond these before rendering them, the backend before buffering or
// sending them.
#pragma once

#include <cstdint>

// Each of the backend's two fixed page work buffers: a page's one-bit image
// (rows x bytes a row) must fit one.
constexpr int32_t kWorkBufferSize = 2 * 1024 * 1024;

// The print-data header counts a label's rows, and a job's copies, in
// 16 bits.
constexpr int32_t kMaxLabelRows = 65535;
constexpr int32_t kMaxCopies = 65535;
