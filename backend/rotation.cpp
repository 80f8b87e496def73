// Rotation: turns a page's one-bit image a quarter either way or a half turn
// into the turn buffer, and sets the record's geometry to the turned image.
#include "rotation.h"

#include <cstdio>

namespace {

const char *const kRotationLogPrefix = "korvid_backend-bitmapProc ";
// Turned rows are padded to whole 32-dot groups, so the turned width is always a multiple of 32
// and its row bytes divide evenly by 8.
constexpr int64_t kQuarterTurnWidthStep = 32;  // turned rows come in 32-dot groups

int64_t rowBytesOf(int64_t dots)
{
    // Rounds up to whole bytes: 10 dots take 2 bytes, 16 take 2, 17 take 3.
    return (dots + 7) / 8;
}

// Where the dot at column x of row y goes; false for codes that turn nothing.
bool turnedPosition(int8_t code, int32_t x, int32_t y, int32_t dstW, int32_t dstH, int64_t *nx,
                    int64_t *ny)
{
    // A quarter turn swaps the axes, so dstH is the source width. For example, counter-clockwise,
    // column x=0 of row y=5 lands at nx=5 on the bottom row, ny=dstH-1.
    switch (code) {
    case kRotateQuarterCounterClockwise:
        *nx = y;
        *ny = int64_t{dstH} - 1 - x;
        return true;
    case kRotateHalf:
        *nx = int64_t{dstW} - 1 - x;
        *ny = int64_t{dstH} - 1 - y;
        return true;
    case kRotateQuarterClockwise:
        *nx = int64_t{dstW} - 1 - y;
        *ny = x;
        return true;
    default:
        return false;
    }
}

void addTurnedDot(int8_t code, int32_t x, int32_t y, int32_t dstW, int32_t dstH, int64_t db,
                  unsigned char *dst)
{
    int64_t nx, ny;
    if (!turnedPosition(code, x, y, dstW, dstH, &nx, &ny))
        return;
    // Padding bits past srcW give positions outside the image, and these are dropped. For example,
    // with srcW=10 and a quarter turn, x reaches 15 and ny = 9 - 15 is negative.
    if (nx < 0 || nx >= dstW || ny < 0 || ny >= dstH)
        return;
    // Dots are stored most significant bit first: nx=10 sets byte 1 with mask 0x20.
    dst[ny * db + nx / 8] |= static_cast<unsigned char>(0x80 >> (nx % 8));
}

void logRotation(const char *when, const PrintData *pd)
{
    fprintf(stderr, "%s%s: rotation=%d,pd->w=%d,pd->h=%d\n", kRotationLogPrefix, when, pd->rotation,
            pd->w, pd->h);
}

}  // namespace

bool isQuarterTurn(int8_t code)
{
    return code == kRotateQuarterCounterClockwise || code == kRotateQuarterClockwise;
}

int64_t quarterTurnWidth(int64_t h)
{
    // For example, h=100 gives (100+31)/32*32 = 128 dots.
    return (h + kQuarterTurnWidthStep - 1) / kQuarterTurnWidthStep * kQuarterTurnWidthStep;
}

void jxRotateData(int32_t srcW, int32_t srcH, const unsigned char *src, int32_t dstW,
                  int32_t dstH, unsigned char *dst, int8_t code)
{
    const int64_t sb = rowBytesOf(srcW);
    const int64_t db = rowBytesOf(dstW);
    // Only set dots are ORed in, so `dst` must start all zero; all-zero bytes are skipped.
    for (int32_t y = 0; y < srcH; ++y) {
        const unsigned char *row = src + y * sb;
        for (int64_t b = 0; b < sb; ++b) {
            if (row[b] == 0)
                continue;
            for (int bit = 7; bit >= 0; --bit) {
                if (row[b] & (1u << bit))
                    addTurnedDot(code, static_cast<int32_t>(8 * b + 7 - bit), y, dstW, dstH, db,
                                 dst);
            }
        }
    }
}

int bitmapProc(PrintData *pd, const unsigned char *src, unsigned char *dst)
{
    logRotation("begin", pd);
    int result = 0;
    if (isQuarterTurn(pd->rotation)) {
        const int64_t newW = quarterTurnWidth(pd->h);
        // newW/8 is exact because newW is a multiple of 32; the turned page has pd->w rows.
        if (!fitsWorkBuffer(kRotationLogPrefix, "turned page", pd->w, newW / 8, recordImage(pd, src)))
            return kPrepOutsideLimits;
        jxRotateData(pd->w, pd->h, src, static_cast<int32_t>(newW), pd->w, dst, pd->rotation);
        pd->rowBytes = static_cast<int32_t>(rowBytesOf(newW));
        // The height takes the old width before w is overwritten; swapping these lines would lose
        // it.
        pd->h = pd->w;
        pd->w = static_cast<int32_t>(newW);
        result = 1;
    } else if (pd->rotation == kRotateHalf) {
        if (!fitsWorkBuffer(kRotationLogPrefix, "turned page", pd->h, rowBytesOf(pd->w),
                            recordImage(pd, src)))
            return kPrepOutsideLimits;
        // A half turn keeps the width, height and rowBytes, so the record is left as it is.
        jxRotateData(pd->w, pd->h, src, pd->w, pd->h, dst, pd->rotation);
        result = 1;
    }
    logRotation("end", pd);
    return result;
}
