// Page geometry: the one-bit page image as a small value, the print-head
// units of the settings and the pure row moves that page preparation is made
// of. Nothing here reads or writes a global.
#pragma once

#include <cstdint>

// kWorkBufferSize: each of the two fixed work buffers of page preparation.
#include "printer_limits.h"

constexpr double kMmPerInch = 25.4;

// Page preparation results shared by its steps.
constexpr int kPrepOk = 0;
// The page (rotated, padded or shifted) does not fit a work buffer, or a
// buffer could not be allocated, or the header is no one-bit page: nothing is
// prepared.
constexpr int kPrepOutsideLimits = -1;

// A one-bit image: h rows of rowBytes bytes each, one bit a dot, the most
// significant bit leftmost, row 0 first; w dots of each row are the picture.
struct PageImage {
    const unsigned char *bytes;
    int32_t w;
    int32_t h;
    int32_t rowBytes;
};

// Bytes that the image's rows take.
int64_t imageBytes(const PageImage &image);

// A zeroed heap buffer of `len` bytes, which free() releases: one byte at
// least, so that an empty image does not read as a failure. Null when it
// cannot be had.
unsigned char *zeroedImageBuffer(int64_t len);

// The settings' offsets in print-head units. A shift is made when its
// millimetres are not 0, even where they come to no whole byte or row.
struct PageShift {
    bool sideways;
    int32_t xBytes;  // whole bytes, 8 dots each
    bool vertical;
    int32_t yLines;
};

// Centring distance of two row lengths: half their difference, made even.
int32_t centringDeviation(int32_t a, int32_t b);

// Label template length in print-head rows.
int32_t templateLinesFor(int32_t templateCM, int32_t templateMM, int32_t dpi);

// Horizontal offset in whole bytes (8 dots each) at `dpi`.
int32_t xOffsetBytesFor(int32_t mm, int32_t dpi);
// Vertical offset in rows at `dpi`.
int32_t yOffsetLinesFor(int32_t mm, int32_t dpi);
// Both offsets (millimetres, 0 for none) at the head's resolutions.
PageShift pageShiftFor(int32_t xMm, int32_t yMm, int32_t xDpi, int32_t yDpi);

// True when the vertical offset moves the whole picture out of the rows that
// are printed, so that the page is sent blank.
bool isBlankPage(int32_t yLines, int32_t yOffsetDir, int32_t h, bool hasTemplate,
                 int32_t templateLines);

// True when an image of `rows` rows of `rowBytes` bytes fits a work buffer.
bool withinWorkBuffer(int64_t rows, int64_t rowBytes);
// The same, but a refusal logs one line, starting with the speaker's prefix
// `who`, that names the image (`what`), its geometry, the geometry of the page
// being prepared and the limit.
bool fitsWorkBuffer(const char *who, const char *what, int64_t rows, int64_t rowBytes,
                     const PageImage &page);

// The row moves below write every byte of the h rows that they return into
// `to`, which must not overlap `from`; bytes that no picture byte reaches are
// blank.

// Centres every row of `from` on a row of `toRowBytes` bytes, or cuts the
// middle `toRowBytes` bytes out of a longer one, both at the even
// centringDeviation. The result is 8 * toRowBytes dots wide.
PageImage centreOrCropRows(const PageImage &from, int32_t toRowBytes, unsigned char *to);

// Moves every row by `shift` bytes towards its end or its start; bytes pushed
// past the row are lost, so a shift of the whole row or more blanks it. A
// negative shift is none.
PageImage shiftRowsSideways(const PageImage &from, int64_t shift, bool towardsRowEnd,
                            unsigned char *to);

// Moves the rows by `lines` rows up (towards row 0) or down; rows pushed past
// the image are lost. A negative count is none.
PageImage shiftRowsVertically(const PageImage &from, int64_t lines, bool up, unsigned char *to);
