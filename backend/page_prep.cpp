#include "page_prep.h"

#include "debug_image.h"
#include "offset.h"
#include "rotation.h"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kMmPerInch = 25.4;

void releaseDstData()
{
    free(dstData);
    dstData = nullptr;
    dstDataLen = 0;
}

// A one-bit page whose rows hold its dots, and a known print head row.
bool pageGeometryUsable(const PrintData *pd)
{
    if (pd->w > 0 && pd->h > 0 && pd->rowBytes > 0 && zr7RowBytes > 0 &&
        (int64_t{pd->w} + 7) / 8 <= pd->rowBytes)
        return true;
    fprintf(stderr,
            "korvid_backend: page w=%d h=%d rowBytes=%d for a %d-byte print head row is no"
            " one-bit page (it needs w, h > 0 and rowBytes >= (w + 7) / 8), page not printed\n",
            pd->w, pd->h, pd->rowBytes, zr7RowBytes);
    return false;
}

// Leaves the record describing an empty fitted page, so that nothing is sent
// for the page even by a caller that ignored the result.
int refusePage(PrintData *pd)
{
    releaseDstData();
    pd->w = 8 * zr7RowBytes;
    pd->rowBytes = zr7RowBytes;
    pd->h = 0;
    return kPrepOutsideLimits;
}

bool allocateDstData(int64_t len, const PrintData *pd)
{
    // One byte at least, so that an empty label does not read as a failure.
    if (len <= INT32_MAX)
        dstData = static_cast<unsigned char *>(calloc(len > 0 ? len : 1, 1));
    if (dstData) {
        dstDataLen = static_cast<int32_t>(len);
        return true;
    }
    fprintf(stderr,
            "korvid_backend: cannot allocate dstData of %" PRId64 " bytes (page w=%d h=%d"
            " rowBytes=%d), page not printed\n",
            len, pd->w, pd->h, pd->rowBytes);
    return false;
}

// Centres each working row on the print head row, or cuts its middle out of
// a wider one.
void fitToHead(const PrintData *pd, int64_t rows, bool hasTemplate)
{
    const int64_t c = pd->rowBytes;
    const int64_t d = zr7RowBytes;
    const int64_t deviation = centringDeviation(pd->rowBytes, zr7RowBytes);
    if (c > d) {
        for (int64_t r = 0; r < rows; ++r)
            memcpy(dstData + r * d, fnData + r * c + deviation, d);
        return;
    }
    fprintf(stderr, "korvid_backend: procData, deviation = %" PRId64 "\n", deviation);
    for (int64_t r = 0; r < rows; ++r) {
        if (!hasTemplate)
            fprintf(stderr, "korvid_backend: memcpy data->h = %d, i=%" PRId64 ", data->rowBytes=%d\n",
                    pd->h, r, pd->rowBytes);
        memcpy(dstData + r * d + deviation, fnData + r * c, c);
    }
}

}  // namespace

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

int procData(PrintData *pd)
{
    releaseDstData();
    if (!pageGeometryUsable(pd))
        return refusePage(pd);
    memset(pdData, 0, sizeof pdData);
    memset(tmpData, 0, sizeof tmpData);

    const int rotated = bitmapProc(pd, pd->data, tmpData);
    if (rotated < 0)
        return refusePage(pd);
    if (rotated == 0)
        fprintf(stderr, "korvid_backend: zrs7_Print, preProData = 2\n");
    if (jxOffset(pd, rotated ? tmpData : pd->data, pdData) < 0)
        return refusePage(pd);
    fnData = pdData;
    saveImage(pdData, pd->h * pd->rowBytes, pd->w, pd->h, kPreparedImagePath);

    const bool hasTemplate = pd->templateCM != kNoTemplate;
    const int64_t rows = hasTemplate ? templateLinesFor(pd->templateCM, pd->templateMM, yDpi) : pd->h;
    if (!allocateDstData(rows * zr7RowBytes, pd))
        return refusePage(pd);
    if (!hasTemplate)
        fprintf(stderr, "korvid_backend: dstData len=%d\n", dstDataLen);
    fitToHead(pd, rows, hasTemplate);

    pd->h = static_cast<int32_t>(rows);
    pd->rowBytes = zr7RowBytes;
    pd->w = 8 * zr7RowBytes;
    fprintf(stderr, "korvid_backend: procData end\n");
    return kPrepOk;
}
