// Page geometry and page header, then the page's rendering and rows.
#include "page_output.h"

#include "page_render.h"
#include "page_size_match.h"
#include "page_tally.h"
#include "printer_limits.h"

#include <poppler-page.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <utility>

namespace {

constexpr double kPointsPerInch = 72.0;

// poppler-cpp sizes an image in ints, 4 bytes a pixel: larger pages cannot be
// rendered at all.
constexpr double kMaxRenderedBytes = INT_MAX;
constexpr double kArgbBytes = 4;

// The paper and its margins (left, bottom, right, top) of one page, points.
struct PageBox {
    double paper[2];
    double margins[4];
    int imageFit;
};

int rotationOf(poppler::page::orientation_enum orientation)
{
    switch (orientation) {
    case poppler::page::landscape: return 90;
    case poppler::page::seascape: return 270;
    case poppler::page::upside_down: return 180;
    default: return 0;
    }
}

// A non-negative double truncated towards zero, held to the unsigned range;
// anything else (negative, not a number) gives 0.
unsigned truncUnsigned(double v)
{
    if (!(v > 0))
        return 0;
    return v >= static_cast<double>(UINT_MAX) ? UINT_MAX : static_cast<unsigned>(v);
}

double pixels(double points, float resolution)
{
    return points / kPointsPerInch * resolution;
}

// A page box in PDF units, its corners in order (left < right, bottom < top
// for a box with an area).
struct PdfBox {
    double left, bottom, right, top;
};

PdfBox orderedBox(const poppler::rectf &r)
{
    return {std::min(r.left(), r.right()), std::min(r.top(), r.bottom()),
            std::max(r.left(), r.right()), std::max(r.top(), r.bottom())};
}

// What a viewer shows of the page, and what poppler renders: the crop box
// clipped to the media box. A crop box that misses the media box altogether
// is taken for none (the media box).
PdfBox visibleBox(const PdfBox &media, const PdfBox &crop)
{
    PdfBox v = {std::max(media.left, crop.left), std::max(media.bottom, crop.bottom),
                std::min(media.right, crop.right), std::min(media.top, crop.top)};
    return v.left < v.right && v.bottom < v.top ? v : media;
}

bool sameBox(const PdfBox &a, const PdfBox &b)
{
    return a.left == b.left && a.bottom == b.bottom && a.right == b.right && a.top == b.top;
}

// Reads the page's visible box and orientation into PageSize (sides
// exchanged for quarter-turned pages). False when poppler has no such page.
bool readPageSize(deduzevavaz_doc_t *doc, int pageNo, filter_logfunc_t log, void *ld)
{
    std::unique_ptr<poppler::page> page(doc->poppler_doc->create_page(pageNo - 1));
    if (!page)
        return false;
    poppler::rectf mediaRect = page->page_rect(poppler::media_box);
    int rotate = rotationOf(page->orientation());
    filterLog(log, ld, FILTER_LOGLEVEL_DEBUG, "deduzevavaz: mediabox = [ %f %f %f %f ]; rotate = %d",
              mediaRect.left(), mediaRect.top(), mediaRect.right(), mediaRect.bottom(), rotate);
    PdfBox media = orderedBox(mediaRect);
    PdfBox box = visibleBox(media, orderedBox(page->page_rect(poppler::crop_box)));
    if (!sameBox(box, media))
        filterLog(log, ld, FILTER_LOGLEVEL_DEBUG, "deduzevavaz: cropbox = [ %f %f %f %f ]", box.left,
                  box.bottom, box.right, box.top);
    unsigned width = truncUnsigned(box.right - box.left);
    unsigned height = truncUnsigned(box.top - box.bottom);
    bool quarterTurn = rotate == 90 || rotate == 270;
    doc->header.PageSize[0] = quarterTurn ? height : width;
    doc->header.PageSize[1] = quarterTurn ? width : height;
    return true;
}

// Paper and margins from the PPD, the printer's attributes or the header.
PageBox matchPageBox(deduzevavaz_doc_t *doc, filter_data_t *data)
{
    PageBox box = {{0, 0}, {0, 0, 0, 0}, 0};
    cups_page_header2_t &h = doc->header;
    if (doc->ppd || (data && data->printer_attrs)) {
        snprintf(h.cupsPageSizeName, sizeof h.cupsPageSizeName, "%s", doc->requestedPageSize);
        if (doc->ppd)
            ppdRasterMatchPPDSize(&h, doc->ppd, box.margins, box.paper, &box.imageFit, nullptr);
        else
            ippRasterMatchIPPSize(&h, data, box.margins, box.paper, &box.imageFit, nullptr);
        if (doc->pwgraster)
            box.margins[0] = box.margins[1] = box.margins[2] = box.margins[3] = 0;
        return box;
    }
    box.paper[0] = h.PageSize[0];
    box.paper[1] = h.PageSize[1];
    if (h.cupsImagingBBox[3] > 0 && !doc->pwgraster) {
        box.margins[0] = h.cupsImagingBBox[0];
        box.margins[1] = h.cupsImagingBBox[1];
        box.margins[2] = box.paper[0] - h.cupsImagingBBox[2];
        box.margins[3] = box.paper[1] - h.cupsImagingBBox[3];
    }
    return box;
}

void swapBackSideMargins(const deduzevavaz_doc_t *doc, int pageNo, PageBox *box)
{
    if (!doc->header.Duplex || pageNo % 2 != 0)
        return;
    if (doc->swap_margin_x)
        std::swap(box->margins[0], box->margins[2]);
    if (doc->swap_margin_y)
        std::swap(box->margins[1], box->margins[3]);
}

// Raster width and height (pixels, before truncation) of the box.
void rasterSize(const deduzevavaz_doc_t *doc, const PageBox &box, double size[2])
{
    const double *m = box.margins;
    double w = doc->pwgraster ? box.paper[0] : box.paper[0] - m[0] - m[2];
    double l = doc->pwgraster ? box.paper[1] : box.paper[1] - m[1] - m[3];
    size[0] = pixels(w, doc->header.HWResolution[0]) + 0.5;
    size[1] = pixels(l, doc->header.HWResolution[1]) + 0.5;
}

// Counts page pageNo as not printed, for the reason that `format` gives,
// and tells CUPS why when it is the document's first such page; the caller
// has logged the page's own line.
__attribute__((format(printf, 5, 6)))
void skipPage(deduzevavaz_doc_t *doc, int pageNo, filter_logfunc_t log, void *ld,
              const char *format, ...)
{
    char reason[kTroubleReasonSize];
    va_list ap;
    va_start(ap, format);
    vsnprintf(reason, sizeof reason, format, ap);
    va_end(ap);
    if (tallyPage(&doc->skipped, pageNo, reason))
        filterLog(log, ld, FILTER_LOGLEVEL_CONTROL, "ERROR: Page %d is not printed: %s.", pageNo,
                  reason);
}

// Refuses (with an ERROR line) pages whose margins leave no imageable area,
// pages too large to render or to describe in the header's fields, and
// one-bit pages too large for the printer.
bool pageFits(deduzevavaz_doc_t *doc, int pageNo, const double size[2], filter_logfunc_t log,
              void *ld)
{
    if (!(size[0] >= 1) || !(size[1] >= 1)) {
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR,
                  "deduzevavaz: Page %d has no imageable area (%.0fx%.0f pixels); skipped", pageNo,
                  size[0], size[1]);
        skipPage(doc, pageNo, log, ld, "its margins leave nothing to print");
        return false;
    }
    const cups_page_header2_t &h = doc->header;
    double rowBits = std::floor(size[0]) * h.cupsBitsPerPixel;
    double rowBytes = std::ceil(rowBits / 8);
    // Only the one-bit path renders up to the end of the row's last byte.
    double renderWidth = isOneBitPage(doc) ? rowBytes * 8 : std::floor(size[0]);
    double bandBytes = rowBytes * (h.cupsColorOrder == CUPS_ORDER_BANDED ? h.cupsNumColors : 1);
    if (renderWidth * std::floor(size[1]) * kArgbBytes > kMaxRenderedBytes || bandBytes > UINT32_MAX) {
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR,
                  "deduzevavaz: Page %d is too large to render (%.0fx%.0f pixels); skipped", pageNo,
                  size[0], size[1]);
        skipPage(doc, pageNo, log, ld, "it is too large (%.0fx%.0f dots)", size[0], size[1]);
        return false;
    }
    // The printer's one-bit pages: a page larger than the backend's work
    // buffer can never be printed, so rendering one would only cost time and
    // memory. Its rows alone are left to the backend, which knows whether the
    // label template or a quarter turn brings them within the label's count.
    double rows = std::floor(size[1]);
    if (isOneBitPage(doc) && rowBytes * rows > kWorkBufferSize) {
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR,
                  "deduzevavaz: Page %d is too large to render for the printer (%.0fx%.0f pixels;"
                  " at most %d bytes); skipped",
                  pageNo, size[0], size[1], kWorkBufferSize);
        skipPage(doc, pageNo, log, ld, "it is too large for the printer (%.0fx%.0f dots)",
                 size[0], size[1]);
        return false;
    }
    return true;
}

// Writes the page's geometry into the state record and its header.
void setPageGeometry(deduzevavaz_doc_t *doc, const PageBox &box, const double size[2])
{
    cups_page_header2_t &h = doc->header;
    const double *m = box.margins;
    for (int i = 0; i < 2; i++) {
        double offset = box.imageFit ? 0 : pixels(i == 0 ? m[0] : m[3], h.HWResolution[i]);
        unsigned clamped = truncUnsigned(offset);
        doc->bitmapoffset[i] = clamped > INT_MAX ? INT_MAX : clamped;
    }
    h.cupsWidth = truncUnsigned(size[0]);
    h.cupsHeight = truncUnsigned(size[1]);
    for (int i = 0; i < 2; i++) {
        h.cupsPageSize[i] = static_cast<float>(box.paper[i]);
        h.PageSize[i] = truncUnsigned(h.cupsPageSize[i] + 0.5);
    }
    bool pwg = doc->pwgraster;
    h.Margins[0] = pwg ? 0 : truncUnsigned(m[0] + 0.5);
    h.Margins[1] = pwg ? 0 : truncUnsigned(m[1] + 0.5);
    h.cupsImagingBBox[0] = pwg ? 0 : static_cast<float>(m[0]);
    h.cupsImagingBBox[1] = pwg ? 0 : static_cast<float>(m[1]);
    h.cupsImagingBBox[2] = pwg ? 0 : static_cast<float>(box.paper[0] - m[2]);
    h.cupsImagingBBox[3] = pwg ? 0 : static_cast<float>(box.paper[1] - m[3]);
    for (int i = 0; i < 4; i++)
        h.ImagingBoundingBox[i] = truncUnsigned(h.cupsImagingBBox[i] + 0.5);
    // pageFits made sure the row length fits; the product may not.
    doc->bytesPerLine = static_cast<unsigned>((static_cast<uint64_t>(h.cupsBitsPerPixel) * h.cupsWidth + 7) / 8);
    h.cupsBytesPerLine = doc->bytesPerLine;
    if (h.cupsColorOrder == CUPS_ORDER_BANDED)
        h.cupsBytesPerLine = doc->bytesPerLine * h.cupsNumColors;
}

// The bytes that the page adds to the hand-off file: its header and the
// rows that the row output writes (uncompressed).
uint64_t pageBytes(const deduzevavaz_doc_t *doc)
{
    return sizeof(cups_page_header2_t) + uint64_t{doc->nplanes} * doc->nbands *
                                             doc->bytesPerLine * doc->header.cupsHeight;
}

}  // namespace

bool handOffHasRoom(uint64_t writtenBytes, uint64_t pageBytes)
{
    constexpr uint64_t limit = kMaxHandOffBytes;
    return pageBytes <= limit && writtenBytes <= limit - pageBytes;
}

int outPage(deduzevavaz_doc_t *doc, int pageNo, filter_data_t *data, cups_raster_t *raster,
            conversion_function_t *convert, filter_logfunc_t log, void *ld,
            filter_iscanceledfunc_t iscanceled, void *icd)
{
    if (iscanceled && iscanceled(icd))
        return 0;
    if (!readPageSize(doc, pageNo, log, ld)) {
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR, "deduzevavaz: Cannot read page %d; skipped", pageNo);
        skipPage(doc, pageNo, log, ld, "it cannot be read");
        return 0;
    }
    PageBox box = matchPageBox(doc, data);
    swapBackSideMargins(doc, pageNo, &box);
    double size[2];
    rasterSize(doc, box, size);
    if (!pageFits(doc, pageNo, size, log, ld))
        return 0;
    setPageGeometry(doc, box, size);
    // Known before the page is rendered: a page that would cross the limit
    // costs neither the rendering nor the disk.
    uint64_t bytes = pageBytes(doc);
    if (!handOffHasRoom(doc->handOffBytes, bytes)) {
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR,
                  "deduzevavaz: Page %d (%llu bytes) would take the hand-off file past its limit of"
                  " %lld bytes; it and the later pages are not written",
                  pageNo, static_cast<unsigned long long>(bytes),
                  static_cast<long long>(kMaxHandOffBytes));
        filterLog(log, ld, FILTER_LOGLEVEL_CONTROL,
                  "ERROR: Page %d and the pages after it are not printed: the job is larger than "
                  "the driver takes (%lld MiB of raster).",
                  pageNo, static_cast<long long>(kMaxHandOffBytes >> 20));
        return 1;
    }
    if (!cupsRasterWriteHeader2(raster, &doc->header)) {
        int writeErrno = errno;
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR, "deduzevavaz: Cannot write page %d header", pageNo);
        filterLog(log, ld, FILTER_LOGLEVEL_DEBUG, "deduzevavaz: Unable to output page %d.", pageNo);
        tellPageNotWritten(log, ld, pageNo, writeErrno);
        return 1;
    }
    doc->handOffBytes += bytes;
    return writePageImage(raster, doc, pageNo, convert, iscanceled, icd, log, ld) ? 0 : 1;
}

bool tellPageTroubles(const deduzevavaz_doc_t *doc, int npages, filter_logfunc_t log, void *ld)
{
    const TroubledPages &skipped = doc->skipped;
    const TroubledPages &printedShort = doc->printedShort;
    if (printedShort.count > 1)
        filterLog(log, ld, FILTER_LOGLEVEL_CONTROL,
                  "ERROR: %d of the document's %d pages are printed blank or in part; the first "
                  "of them is page %d, printed %s.",
                  printedShort.count, npages, printedShort.first, printedShort.firstReason);
    if (skipped.count < npages) {
        if (skipped.count > 1)
            filterLog(log, ld, FILTER_LOGLEVEL_CONTROL,
                      "ERROR: %d of the document's %d pages are not printed; the first of them is "
                      "page %d: %s.",
                      skipped.count, npages, skipped.first, skipped.firstReason);
        return true;
    }
    filterLog(log, ld, FILTER_LOGLEVEL_ERROR,
              "deduzevavaz: Not one of the document's pages can be printed (%d skipped); nothing "
              "is printed.",
              npages);
    // The line of a document's only page says it all.
    if (npages > 1)
        filterLog(log, ld, FILTER_LOGLEVEL_CONTROL,
                  "ERROR: None of the document's %d pages can be printed; the first is page %d: "
                  "%s.",
                  npages, skipped.first, skipped.firstReason);
    return false;
}
