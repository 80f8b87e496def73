// Page preparation: the steps from the record's raster page to the page
// fitted to the print head in dstData.
#include "page_prep.h"

#include "debug_image.h"
#include "offset.h"
#include "page_buffer.h"
#include "rotation.h"
#include "shared_log.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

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
            "%s: page w=%d h=%d rowBytes=%d for a %d-byte print head row is no"
            " one-bit page (it needs w, h > 0 and rowBytes >= (w + 7) / 8), page not printed\n",
            kBackendLogName, pd->w, pd->h, pd->rowBytes, zr7RowBytes);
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
    dstData = zeroedPageBuffer(len, pd, "%s: cannot allocate dstData of %" PRId64 " bytes",
                               kBackendLogName, len);
    dstDataLen = dstData ? static_cast<int32_t>(len) : 0;
    return dstData != nullptr;
}

// Centres each row of the working image on a print head row, or cuts its
// middle out of a wider one, into `to`. A centred page without a label
// template logs one line a row.
PageImage fitToHead(const PageImage &working, int32_t headRowBytes, bool logEachRow,
                    unsigned char *to)
{
    if (working.rowBytes <= headRowBytes) {
        fprintf(stderr, "%s: procData, deviation = %d\n",
                kBackendLogName, centringDeviation(working.rowBytes, headRowBytes));
        if (logEachRow)
            for (int32_t r = 0; r < working.h; ++r)
                fprintf(stderr, "%s: memcpy data->h = %d, i=%d, data->rowBytes=%d\n",
                        kBackendLogName, working.h, r, working.rowBytes);
    }
    return centreOrCropRows(working, headRowBytes, to);
}

}  // namespace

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
    // "zrs7_Print" is kept as it is spelt: log readers match this line.
    if (rotated == 0)
        fprintf(stderr, "%s: zrs7_Print, preProData = 2\n", kBackendLogName);
    if (jxOffset(pd, rotated ? tmpData : pd->data, pdData) < 0)
        return refusePage(pd);
    fnData = pdData;
    saveImage(pdData, pd->h * pd->rowBytes, pd->w, pd->h, kPreparedImagePath);

    // The offset step refused a negative label length, and its working image
    // holds at least the label's rows.
    const bool hasTemplate = hasLabelTemplate(pd);
    const int32_t rows = hasTemplate ? templateLinesFor(pd->templateCM, pd->templateMM, yDpi) : pd->h;
    if (!allocateDstData(int64_t{rows} * zr7RowBytes, pd))
        return refusePage(pd);
    if (!hasTemplate)
        fprintf(stderr, "%s: dstData len=%d\n", kBackendLogName, dstDataLen);
    const PageImage working = {fnData, pd->w, rows, pd->rowBytes};
    const PageImage fitted = fitToHead(working, zr7RowBytes, !hasTemplate, dstData);

    pd->h = fitted.h;
    pd->rowBytes = fitted.rowBytes;
    pd->w = fitted.w;
    fprintf(stderr, "%s: procData end\n", kBackendLogName);
    return kPrepOk;
}
