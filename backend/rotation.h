// Rotation of a page's one-bit image by the record's rotation code.
#pragma once

#include "job_state.h"
#include "page_geometry.h"

#include <cstdint>

// Rotation codes; every other value leaves the page as it is.
constexpr int8_t kRotateQuarterCounterClockwise = 1;
constexpr int8_t kRotateHalf = 2;
constexpr int8_t kRotateQuarterClockwise = 3;

// True for the codes that turn a page a quarter either way.
bool isQuarterTurn(int8_t code);
// The width in dots of a page of h rows turned a quarter: its rows become
// the dots, padded to whole 32-dot groups.
int64_t quarterTurnWidth(int64_t h);

// Turns the page in `src` (rows of at least (w + 7) / 8 bytes) into `dst`,
// which must be an all-zero work buffer, and sets the record's w, h and
// rowBytes to the turned image. Returns 1 when the page was turned, 0 when
// the code turns nothing (record and `dst` untouched), and kPrepOutsideLimits
// (page_geometry.h) with one log line when the turned image would not fit a work
// buffer.
int bitmapProc(PrintData *pd, const unsigned char *src, unsigned char *dst);

// ORs every set dot of the srcW x srcH image into its turned place in the
// dstW x dstH image; dots that land outside it (the padding bits after each
// source row) are dropped. Other codes leave `dst` unchanged.
void jxRotateData(int32_t srcW, int32_t srcH, const unsigned char *src, int32_t dstW,
                  int32_t dstH, unsigned char *dst, int8_t code);
