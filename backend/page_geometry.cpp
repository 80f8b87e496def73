// Page geometry: print-head units, the work-buffer limit and the row moves
// (centre or crop, sideways and vertical shifts) of page preparation.
#include "page_geometry.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A blank image of `from`'s geometry in `to`: where the shifts start.
PageImage blankLike(const PageImage &from, unsigned char *to)
{
    memset(to, 0, imageBytes(from));
    return PageImage{to, from.w, from.h, from.rowBytes};
}

}  // namespace

int64_t imageBytes(const PageImage &image)
{
    return int64_t{image.h} * image.rowBytes;
}

unsigned char *zeroedImageBuffer(int64_t len)
{
    return static_cast<unsigned char *>(calloc(len > 0 ? len : 1, 1));
}

int32_t centringDeviation(int32_t a, int32_t b)
{
    int64_t deviation = (a > b ? int64_t{a} - b : int64_t{b} - a) / 2;
    if (deviation % 2 != 0)
        ++deviation;
    return static_cast<int32_t>(deviation);
}

int32_t templateLinesFor(int32_t templateCM, int32_t templateMM, int32_t dpi)
{
    const double lines = static_cast<double>((int64_t{templateCM} * 10 + templateMM) * dpi) / kMmPerInch;
    if (lines >= INT32_MAX)
        return INT32_MAX;
    if (lines <= INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(lines);
}

int32_t xOffsetBytesFor(int32_t mm, int32_t dpi)
{
    return static_cast<int32_t>((7 + mm * dpi / kMmPerInch) / 8);
}

int32_t yOffsetLinesFor(int32_t mm, int32_t dpi)
{
    return static_cast<int32_t>(mm * dpi / kMmPerInch);
}

PageShift pageShiftFor(int32_t xMm, int32_t yMm, int32_t xDpi, int32_t yDpi)
{
    return PageShift{xMm != 0, xOffsetBytesFor(xMm, xDpi), yMm != 0, yOffsetLinesFor(yMm, yDpi)};
}

bool isBlankPage(int32_t yLines, int32_t yOffsetDir, int32_t h, bool hasTemplate,
                 int32_t templateLines)
{
    // Kept as it stands, though it reads like a slip: with a template,
    // direction 0 is held against the template and 1 against the page, and
    // any other downward direction is never blanked here (its shift then moves
    // the picture off the label row by row). Printed labels depend on it.
    if (hasTemplate)
        return (yLines >= templateLines && yOffsetDir == 0) || (yLines >= h && yOffsetDir == 1);
    return yLines >= h;
}

bool withinWorkBuffer(int64_t rows, int64_t rowBytes)
{
    // Both factors are checked first, so the product cannot overflow.
    return rows >= 0 && rowBytes >= 0 && rows <= kWorkBufferSize && rowBytes <= kWorkBufferSize &&
           rows * rowBytes <= kWorkBufferSize;
}

bool fitsWorkBuffer(const char *who, const char *what, int64_t rows, int64_t rowBytes,
                    const PageImage &page)
{
    if (withinWorkBuffer(rows, rowBytes))
        return true;
    fprintf(stderr,
            "%s%s of %" PRId64 " rows x %" PRId64 " bytes exceeds the %d-byte work buffer"
            " (page w=%d h=%d rowBytes=%d), page not printed\n",
            who, what, rows, rowBytes, kWorkBufferSize, page.w, page.h, page.rowBytes);
    return false;
}

PageImage centreOrCropRows(const PageImage &from, int32_t toRowBytes, unsigned char *to)
{
    const int64_t c = from.rowBytes;
    const int64_t d = toRowBytes;
    const int64_t deviation = centringDeviation(from.rowBytes, toRowBytes);
    const PageImage result = {to, 8 * toRowBytes, from.h, toRowBytes};
    if (c > d) {
        for (int64_t r = 0; r < from.h; ++r)
            memcpy(to + r * d, from.bytes + r * c + deviation, d);
        return result;
    }
    memset(to, 0, imageBytes(result));
    for (int64_t r = 0; r < from.h; ++r)
        memcpy(to + r * d + deviation, from.bytes + r * c, c);
    return result;
}

PageImage shiftRowsSideways(const PageImage &from, int64_t shift, bool towardsRowEnd,
                            unsigned char *to)
{
    const int64_t len = from.rowBytes;
    const PageImage result = blankLike(from, to);
    if (shift < 0)
        shift = 0;
    if (shift >= len)
        return result;
    for (int64_t r = 0; r < from.h; ++r) {
        const unsigned char *row = from.bytes + r * len;
        if (towardsRowEnd)
            memcpy(to + r * len + shift, row, len - shift);
        else
            memcpy(to + r * len, row + shift, len - shift);
    }
    return result;
}

PageImage shiftRowsVertically(const PageImage &from, int64_t lines, bool up, unsigned char *to)
{
    const int64_t len = from.rowBytes;
    const PageImage result = blankLike(from, to);
    if (lines < 0)
        lines = 0;
    for (int64_t i = lines; i < from.h; ++i) {
        if (up)
            memcpy(to + (i - lines) * len, from.bytes + i * len, len);
        else
            memcpy(to + i * len, from.bytes + (i - lines) * len, len);
    }
    return result;
}
