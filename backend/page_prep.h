// Page preparation: fits the raster page held in the job record to the
// print head, into dstData.
#pragma once

#include "job_state.h"

// procData results.
constexpr int kPrepOk = 0;
// The page (rotated, padded or shifted) does not fit a work buffer, or a
// buffer could not be allocated, or the header is no one-bit page (w, h or
// rowBytes not positive, rowBytes < (w + 7) / 8): nothing is prepared,
// dstData holds nothing and the record describes an empty fitted page (h 0).
constexpr int kPrepOutsideLimits = -1;

// Rotates, pads or cuts to the label template, shifts by the offsets and
// centres on or crops to the print head. On kPrepOk the record holds
// w = 8 * zr7RowBytes, rowBytes = zr7RowBytes and h = the rows to print.
int procData(PrintData *pd);

// Centring distance of two row lengths: half their difference, made even.
int32_t centringDeviation(int32_t a, int32_t b);

// Label template length in print-head rows.
int32_t templateLinesFor(int32_t templateCM, int32_t templateMM, int32_t dpi);
