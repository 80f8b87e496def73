// Offset and label template step: pads the page to the label length and
// shifts it by the configured horizontal and vertical offsets.
#pragma once

#include "job_state.h"
#include "page_geometry.h"

#include <cstdint>

// jxOffset results (besides kPrepOutsideLimits of page_geometry.h).
constexpr int kOffsetBlankOrSideways = 1;  // page blanked, or shifted sideways only
constexpr int kOffsetVertical = 2;         // shifted up or down (after any sideways shift)
constexpr int kOffsetUnshifted = 3;        // page as it was, padded to the template length

// Writes the page in `src` (h x rowBytes bytes) into `dst`, a work buffer of
// kWorkBufferSize bytes: padded with blank rows to the template length,
// blanked when the vertical offset moves every row out of it, else shifted
// sideways by whole bytes (and then centred on or cut to zr7RowBytes, which
// becomes the record's row length) and by whole rows. Negative offsets mean
// no shift in that direction. Returns one of the results above, or
// kPrepOutsideLimits with one log line when an image of the step would not
// fit a work buffer, the template length is negative or the scratch buffer
// cannot be allocated.
int jxOffset(PrintData *pd, const unsigned char *src, unsigned char *dst);
