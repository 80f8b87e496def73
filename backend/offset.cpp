// Offset and label template step: pads the page to the label length, blanks
// it when the vertical offset moves it off the label, or shifts it sideways
// (centring it on or cutting it to the print head's row) and then up or down.
#include "offset.h"
#include "page_buffer.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char *const kOffsetLogPrefix = "korvid_backend-jxOffset: ";

// What the record's settings ask of the page, in print-head units.
struct OffsetPlan {
    PageShift shift;
    bool hasTemplate;
    int32_t templateLines;  // the label's rows, when hasTemplate
};

// The step's one heap buffer at a time; jxOffset releases it.
struct Scratch {
    unsigned char *bytes = nullptr;
};

// Negative offsets (settings of 128 and more reach the record as negative
// bytes) are treated as none.
int32_t usableOffset(int8_t mm, const char *name, const char *direction)
{
    if (mm >= 0)
        return mm;
    fprintf(stderr, "%s%s = %d is negative, no %s shift\n", kOffsetLogPrefix, name, mm,
            direction);
    return 0;
}

OffsetPlan planFor(const PrintData *pd)
{
    OffsetPlan plan = {};
    // One after the other: the x line comes before the y line in the log.
    const int32_t xMm = usableOffset(pd->xOffset, "xOffset", "horizontal");
    const int32_t yMm = usableOffset(pd->yOffset, "yOffset", "vertical");
    plan.shift = pageShiftFor(xMm, yMm, xDpi, yDpi);
    plan.hasTemplate = hasLabelTemplate(pd);
    if (plan.hasTemplate)
        plan.templateLines = templateLinesFor(pd->templateCM, pd->templateMM, yDpi);
    return plan;
}

bool replaceScratch(Scratch *scratch, int64_t len, const PrintData *pd)
{
    free(scratch->bytes);
    scratch->bytes = zeroedPageBuffer(len, pd, "%scannot allocate a %" PRId64 "-byte scratch buffer",
                                      kOffsetLogPrefix, len);
    return scratch->bytes != nullptr;
}

// The working image: the page in `dst` (and in the scratch buffer), followed
// by blank rows up to a longer label. False (logged) when it is outside the
// step's limits.
bool loadPage(const PrintData *pd, const OffsetPlan &plan, const unsigned char *src,
              unsigned char *dst, Scratch *scratch, PageImage *work)
{
    int32_t workRows = pd->h;
    if (plan.hasTemplate) {
        fprintf(stderr, "%stemplateLines=%d, h=%d\n", kOffsetLogPrefix, plan.templateLines, pd->h);
        if (plan.templateLines < 0) {
            fprintf(stderr,
                    "%slabel template of %d rows (templateCM=%d,"
                    " templateMM=%d) is negative, page not printed\n",
                    kOffsetLogPrefix, plan.templateLines, pd->templateCM, pd->templateMM);
            return false;
        }
        if (plan.templateLines > pd->h)
            workRows = plan.templateLines;
    }
    const PageImage page = recordImage(pd, src);
    if (!fitsWorkBuffer(kOffsetLogPrefix, "page", pd->h, pd->rowBytes, page) ||
        !fitsWorkBuffer(kOffsetLogPrefix, "working image", workRows, pd->rowBytes, page))
        return false;
    *work = PageImage{dst, pd->w, workRows, pd->rowBytes};
    if (!replaceScratch(scratch, imageBytes(*work), pd))
        return false;
    memcpy(scratch->bytes, src, imageBytes(page));
    memcpy(dst, scratch->bytes, imageBytes(*work));
    return true;
}

bool blankPage(const PrintData *pd, const OffsetPlan &plan)
{
    const int32_t yLines = plan.shift.yLines;
    // The template's rows are logged under the label "pd->h": kept as it
    // stands, since log readers match this line.
    if (plan.hasTemplate)
        fprintf(stderr, "%syOffsetLines = %d, pd->h = %d, pd->yOffsetDir=%d\n", kOffsetLogPrefix,
                yLines, plan.templateLines, pd->yOffsetDir);
    const bool blank = isBlankPage(yLines, pd->yOffsetDir, pd->h, plan.hasTemplate, plan.templateLines);
    if (blank && !plan.hasTemplate)
        fprintf(stderr, "%syOffsetLines = %d, pd->h = %d\n", kOffsetLogPrefix, yLines, pd->h);
    return blank;
}

// Shifts the working image sideways and brings its rows to the print head's
// length, which the record takes on. "complate" in the log lines is kept as
// it is spelt: log readers match these lines.
bool shiftSideways(PrintData *pd, const OffsetPlan &plan, unsigned char *dst, Scratch *scratch,
                   PageImage *work)
{
    const int32_t d = zr7RowBytes;
    if (!fitsWorkBuffer(kOffsetLogPrefix, "page shifted sideways", work->h, d, recordImage(pd, dst)))
        return false;
    const bool towardsRowEnd = pd->xOffsetDir == 0;
    const int32_t xBytes = plan.shift.xBytes;
    if (work->rowBytes >= d) {
        // At least as wide as the head: shift, then cut out the middle.
        fprintf(stderr, "%scRowBytes >= zr7RowBytes\n", kOffsetLogPrefix);
        const PageImage shifted = shiftRowsSideways(*work, xBytes, towardsRowEnd, scratch->bytes);
        fprintf(stderr, "%smove complate\n", kOffsetLogPrefix);
        *work = centreOrCropRows(shifted, d, dst);
        fprintf(stderr, "%sdelete view complate\n", kOffsetLogPrefix);
    } else {
        // Narrower than the head: centre on the head's row, then shift within it.
        fprintf(stderr, "%scRowBytes < zr7RowBytes\n", kOffsetLogPrefix);
        if (!replaceScratch(scratch, int64_t{work->h} * d, pd))
            return false;
        const PageImage centred = centreOrCropRows(*work, d, scratch->bytes);
        fprintf(stderr, "%sadd view complate\n", kOffsetLogPrefix);
        memset(dst, 0, kWorkBufferSize);
        if (towardsRowEnd)
            for (int32_t r = 0; r < pd->h; ++r)
                fprintf(stderr, "%smove copy i=%d\n", kOffsetLogPrefix, r);
        *work = shiftRowsSideways(centred, xBytes, towardsRowEnd, dst);
        fprintf(stderr, "%smove complate\n", kOffsetLogPrefix);
    }
    pd->w = work->w;
    pd->rowBytes = work->rowBytes;
    return true;
}

// Shifts the working image up or down, from its copy in the scratch buffer.
// Two of its lines miss the step's ": " after its name and are kept as they
// stand: log readers match them.
void shiftVertically(const PrintData *pd, const OffsetPlan &plan, const PageImage &work,
                     bool shiftedSideways, unsigned char *dst, Scratch *scratch)
{
    if (shiftedSideways)
        memcpy(scratch->bytes, dst, imageBytes(work));
    fprintf(stderr, "korvid_backend-jxOffset move up down pd->yOffsetDir ==%d\n", pd->yOffsetDir);
    const bool up = pd->yOffsetDir == 1;
    const int32_t yLines = plan.shift.yLines;
    // A label longer than the page takes the rows pushed down past the page.
    shiftRowsVertically(PageImage{scratch->bytes, work.w, work.h, work.rowBytes}, yLines, up, dst);
    if (up)
        fprintf(stderr, "korvid_backend-jxOffset up: yOffsetDir = %d, yOffsetLines = %d, h = %d\n",
                pd->yOffsetDir, yLines, pd->h);
    else
        fprintf(stderr, "%sdown yOffsetDir = %d, yOffsetLines = %d, h = %d\n", kOffsetLogPrefix,
                pd->yOffsetDir, yLines, pd->h);
}

int offsetPage(PrintData *pd, const OffsetPlan &plan, const unsigned char *src, unsigned char *dst,
               Scratch *scratch)
{
    PageImage work = {};
    if (!loadPage(pd, plan, src, dst, scratch, &work))
        return kPrepOutsideLimits;
    if (blankPage(pd, plan)) {
        memset(dst, 0, imageBytes(work));
        return kOffsetBlankOrSideways;
    }
    int result = kOffsetUnshifted;
    if (plan.shift.sideways) {
        if (!shiftSideways(pd, plan, dst, scratch, &work))
            return kPrepOutsideLimits;
        result = kOffsetBlankOrSideways;
    }
    if (plan.shift.vertical) {
        shiftVertically(pd, plan, work, plan.shift.sideways, dst, scratch);
        result = kOffsetVertical;
    }
    return result;
}

}  // namespace

int jxOffset(PrintData *pd, const unsigned char *src, unsigned char *dst)
{
    fprintf(stderr, "%sjxOffset\n", kOffsetLogPrefix);
    const OffsetPlan plan = planFor(pd);
    Scratch scratch;
    const int result = offsetPage(pd, plan, src, dst, &scratch);
    free(scratch.bytes);
    return result;
}
