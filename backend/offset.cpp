#include "offset.h"

#include "page_prep.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char *const kOffsetLogPrefix = "korvid_backend-jxOffset: ";
constexpr double kMmPerInch = 25.4;

// What one call works on; rows are cRowBytes long in both buffers until a
// sideways shift makes them zr7RowBytes long.
struct OffsetWork {
    PrintData *pd;
    unsigned char *dst;
    unsigned char *scratch;
    int64_t scratchLen;
    int64_t workRows;   // the page's rows, or the template's when that is longer
    int64_t cRowBytes;
    int64_t n;          // working length: workRows x cRowBytes
    int32_t xOffsetMm;  // the offsets as used: negative ones are none
    int32_t yOffsetMm;
    int32_t xOffsetBytes;
    int32_t yOffsetLines;
    bool hasTemplate;
    int32_t templateLines;
};

// Negative offsets (settings of 128 and more reach the record as negative
// bytes) are treated as none.
int32_t usableOffset(int8_t mm, const char *name, const char *direction)
{
    if (mm >= 0)
        return mm;
    fprintf(stderr, "korvid_backend-jxOffset: %s = %d is negative, no %s shift\n", name, mm,
            direction);
    return 0;
}

bool replaceScratch(OffsetWork *work, int64_t len)
{
    free(work->scratch);
    work->scratchLen = len;
    // One byte at least, so that an empty image does not read as a failure.
    work->scratch = static_cast<unsigned char *>(calloc(len > 0 ? len : 1, 1));
    if (work->scratch)
        return true;
    fprintf(stderr,
            "korvid_backend-jxOffset: cannot allocate a %" PRId64 "-byte scratch buffer"
            " (page w=%d h=%d rowBytes=%d), page not printed\n",
            len, work->pd->w, work->pd->h, work->pd->rowBytes);
    return false;
}

// Copies a row of `len` bytes moved by `shift` bytes towards its end or its
// start; the bytes pushed past the row are lost, so a shift of the whole row
// or more leaves `to` as it was (blank).
void shiftRow(const unsigned char *from, unsigned char *to, int64_t len, int64_t shift,
              bool towardsEnd)
{
    if (shift >= len)
        return;
    if (towardsEnd)
        memcpy(to + shift, from, len - shift);
    else
        memcpy(to, from + shift, len - shift);
}

bool isBlankPage(const OffsetWork &work)
{
    const PrintData *pd = work.pd;
    if (work.hasTemplate) {
        fprintf(stderr, "korvid_backend-jxOffset: yOffsetLines = %d, pd->h = %d, pd->yOffsetDir=%d\n",
                work.yOffsetLines, work.templateLines, pd->yOffsetDir);
        return (work.yOffsetLines >= work.templateLines && pd->yOffsetDir == 0) ||
               (work.yOffsetLines >= pd->h && pd->yOffsetDir == 1);
    }
    if (work.yOffsetLines < pd->h)
        return false;
    fprintf(stderr, "korvid_backend-jxOffset: yOffsetLines = %d, pd->h = %d\n", work.yOffsetLines,
            pd->h);
    return true;
}

// A page at least as wide as the print head: shift, then cut out its middle.
void shiftWidePage(OffsetWork *work)
{
    const int64_t c = work->cRowBytes;
    const int64_t d = zr7RowBytes;
    const bool towardsEnd = work->pd->xOffsetDir == 0;
    fprintf(stderr, "korvid_backend-jxOffset: cRowBytes >= zr7RowBytes\n");
    memset(work->scratch, 0, work->n);
    for (int64_t r = 0; r < work->pd->h; ++r)
        shiftRow(work->dst + r * c, work->scratch + r * c, c, work->xOffsetBytes, towardsEnd);
    fprintf(stderr, "korvid_backend-jxOffset: move complate\n");
    const int64_t deviation = centringDeviation(static_cast<int32_t>(c), static_cast<int32_t>(d));
    work->n = work->workRows * d;
    memset(work->dst, 0, work->n);
    for (int64_t r = 0; r < work->pd->h; ++r)
        memcpy(work->dst + r * d, work->scratch + r * c + deviation, d);
    fprintf(stderr, "korvid_backend-jxOffset: delete view complate\n");
}

// A page narrower than the print head: centre it on the head's row, then
// shift it within that row.
bool shiftNarrowPage(OffsetWork *work)
{
    const int64_t c = work->cRowBytes;
    const int64_t d = zr7RowBytes;
    const bool towardsEnd = work->pd->xOffsetDir == 0;
    fprintf(stderr, "korvid_backend-jxOffset: cRowBytes < zr7RowBytes\n");
    const int64_t deviation = centringDeviation(static_cast<int32_t>(c), static_cast<int32_t>(d));
    work->n = work->workRows * d;
    if (!replaceScratch(work, work->n))
        return false;
    for (int64_t r = 0; r < work->pd->h; ++r)
        memcpy(work->scratch + r * d + deviation, work->dst + r * c, c);
    fprintf(stderr, "korvid_backend-jxOffset: add view complate\n");
    memset(work->dst, 0, kWorkBufferSize);
    for (int64_t r = 0; r < work->pd->h; ++r) {
        if (towardsEnd)
            fprintf(stderr, "korvid_backend-jxOffset: move copy i=%" PRId64 "\n", r);
        shiftRow(work->scratch + r * d, work->dst + r * d, d, work->xOffsetBytes, towardsEnd);
    }
    fprintf(stderr, "korvid_backend-jxOffset: move complate\n");
    return true;
}

bool shiftSideways(OffsetWork *work)
{
    PrintData *pd = work->pd;
    if (!fitsWorkBuffer(kOffsetLogPrefix, "page shifted sideways", work->workRows, zr7RowBytes, pd))
        return false;
    if (work->cRowBytes >= zr7RowBytes)
        shiftWidePage(work);
    else if (!shiftNarrowPage(work))
        return false;
    pd->w = 8 * zr7RowBytes;
    pd->rowBytes = zr7RowBytes;
    work->cRowBytes = zr7RowBytes;
    return true;
}

void shiftVertically(OffsetWork *work, bool shiftedSideways)
{
    const PrintData *pd = work->pd;
    const int64_t c = work->cRowBytes;
    if (shiftedSideways)
        memcpy(work->scratch, work->dst, work->n);
    memset(work->dst, 0, work->n);
    fprintf(stderr, "korvid_backend-jxOffset move up down pd->yOffsetDir ==%d\n", pd->yOffsetDir);
    if (pd->yOffsetDir == 1) {
        for (int64_t i = work->yOffsetLines; i < pd->h; ++i)
            memcpy(work->dst + (i - work->yOffsetLines) * c, work->scratch + i * c, c);
        fprintf(stderr, "korvid_backend-jxOffset up: yOffsetDir = %d, yOffsetLines = %d, h = %d\n",
                pd->yOffsetDir, work->yOffsetLines, pd->h);
        return;
    }
    // A template longer than the page takes the rows pushed past the page.
    const int64_t lastRow = work->workRows - 1;
    for (int64_t i = work->yOffsetLines; i <= lastRow; ++i)
        memcpy(work->dst + i * c, work->scratch + (i - work->yOffsetLines) * c, c);
    fprintf(stderr, "korvid_backend-jxOffset: down yOffsetDir = %d, yOffsetLines = %d, h = %d\n",
            pd->yOffsetDir, work->yOffsetLines, pd->h);
}

// Sizes the working image and loads the page into the scratch buffer and
// `dst`. False (logged) when the page is outside the step's limits.
bool loadPage(OffsetWork *work, const unsigned char *src)
{
    PrintData *pd = work->pd;
    work->workRows = pd->h;
    if (work->hasTemplate) {
        fprintf(stderr, "korvid_backend-jxOffset: templateLines=%d, h=%d\n", work->templateLines,
                pd->h);
        if (work->templateLines < 0) {
            fprintf(stderr,
                    "korvid_backend-jxOffset: label template of %d rows (templateCM=%d,"
                    " templateMM=%d) is negative, page not printed\n",
                    work->templateLines, pd->templateCM, pd->templateMM);
            return false;
        }
        if (work->templateLines > pd->h)
            work->workRows = work->templateLines;
    }
    if (!fitsWorkBuffer(kOffsetLogPrefix, "page", pd->h, work->cRowBytes, pd) ||
        !fitsWorkBuffer(kOffsetLogPrefix, "working image", work->workRows, work->cRowBytes, pd))
        return false;
    work->n = work->workRows * work->cRowBytes;
    if (!replaceScratch(work, work->n))
        return false;
    memcpy(work->scratch, src, int64_t{pd->h} * work->cRowBytes);
    memcpy(work->dst, work->scratch, work->n);
    return true;
}

int offsetPage(OffsetWork *work, const unsigned char *src)
{
    if (!loadPage(work, src))
        return kPrepOutsideLimits;
    if (isBlankPage(*work)) {
        memset(work->dst, 0, work->n);
        return kOffsetBlankOrSideways;
    }
    int result = kOffsetUnshifted;
    const bool sideways = work->xOffsetMm != 0;
    if (sideways) {
        if (!shiftSideways(work))
            return kPrepOutsideLimits;
        result = kOffsetBlankOrSideways;
    }
    if (work->yOffsetMm != 0) {
        shiftVertically(work, sideways);
        result = kOffsetVertical;
    }
    return result;
}

}  // namespace

int32_t xOffsetBytesFor(int32_t mm, int32_t dpi)
{
    return static_cast<int32_t>((7 + mm * dpi / kMmPerInch) / 8);
}

int32_t yOffsetLinesFor(int32_t mm, int32_t dpi)
{
    return static_cast<int32_t>(mm * dpi / kMmPerInch);
}

int jxOffset(PrintData *pd, const unsigned char *src, unsigned char *dst)
{
    fprintf(stderr, "korvid_backend-jxOffset: jxOffset\n");
    OffsetWork work = {};
    work.pd = pd;
    work.dst = dst;
    work.cRowBytes = pd->rowBytes;
    work.xOffsetMm = usableOffset(pd->xOffset, "xOffset", "horizontal");
    work.yOffsetMm = usableOffset(pd->yOffset, "yOffset", "vertical");
    work.xOffsetBytes = xOffsetBytesFor(work.xOffsetMm, xDpi);
    work.yOffsetLines = yOffsetLinesFor(work.yOffsetMm, yDpi);
    work.hasTemplate = pd->templateCM != kNoTemplate;
    if (work.hasTemplate)
        work.templateLines = templateLinesFor(pd->templateCM, pd->templateMM, yDpi);
    int result = offsetPage(&work, src);
    free(work.scratch);
    return result;
}
