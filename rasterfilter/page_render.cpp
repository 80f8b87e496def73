// Rendering one page with poppler and writing its rows.
#include "page_render.h"

#include "bit_packing.h"
#include "fringe.h"

#include <cupsfilters/image.h>
#include <poppler-image.h>
#include <poppler-page.h>
#include <poppler-page-renderer.h>

#include <cstring>
#include <memory>
#include <new>

namespace {

typedef std::unique_ptr<unsigned char[]> Buffer;

constexpr unsigned kArgbBytes = 4;
constexpr unsigned kRgbBytes = 3;
constexpr unsigned char kWhite = 255;

// Byte positions of red, green and blue in an ARGB pixel on little-endian
// machines, where a native-order 0xAARRGGBB word lies in memory as B, G, R, A.
constexpr unsigned kArgbRed = 2, kArgbGreen = 1, kArgbBlue = 0;

Buffer obtain(size_t bytes)
{
    return Buffer(new (std::nothrow) unsigned char[bytes ? bytes : 1]);
}

enum PagePath { ONE_BIT_PATH, GREY_PATH, COLOUR_PATH };

PagePath pagePath(const deduzevavaz_doc_t *doc)
{
    if (doc->popplerNumColors != 1)
        return COLOUR_PATH;
    return doc->header.cupsBitsPerColor == 1 ? ONE_BIT_PATH : GREY_PATH;
}

// The page rendered over the raster's region, with how much of that region
// it actually covers: poppler may hand back less, or nothing.
struct RenderedPage {
    poppler::image image;
    unsigned width, height;  // usable part of the image
};

RenderedPage renderPage(deduzevavaz_doc_t *doc, int pageNo, unsigned w, unsigned h)
{
    RenderedPage out = {poppler::image(), 0, 0};
    std::unique_ptr<poppler::page> page(doc->poppler_doc ? doc->poppler_doc->create_page(pageNo - 1) : nullptr);
    if (!page)
        return out;
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    const cups_page_header2_t &hd = doc->header;
    out.image = renderer.render_page(page.get(), hd.HWResolution[0], hd.HWResolution[1],
                                     static_cast<int>(doc->bitmapoffset[0]),
                                     static_cast<int>(doc->bitmapoffset[1]), static_cast<int>(w),
                                     static_cast<int>(h), poppler::rotate_0);
    const poppler::image &im = out.image;
    if (!im.is_valid() || im.format() != poppler::image::format_argb32 || im.width() <= 0 ||
        im.height() <= 0 || im.bytes_per_row() < static_cast<int>(kArgbBytes) * im.width())
        return out;
    out.width = static_cast<unsigned>(im.width()) < w ? static_cast<unsigned>(im.width()) : w;
    out.height = static_cast<unsigned>(im.height()) < h ? static_cast<unsigned>(im.height()) : h;
    return out;
}

const unsigned char *imageRow(const RenderedPage &page, unsigned r)
{
    return reinterpret_cast<const unsigned char *>(page.image.const_data()) +
           static_cast<size_t>(r) * static_cast<size_t>(page.image.bytes_per_row());
}

// Fills `data` (w x h pixels of `channels` bytes) from the rendered image,
// white where the image does not reach. `rgbRow` holds one row of RGB.
void imageToPixels(const RenderedPage &page, unsigned char *data, unsigned w, unsigned h,
                   unsigned channels, unsigned char *rgbRow)
{
    size_t stride = static_cast<size_t>(w) * channels;
    for (unsigned r = 0; r < h; r++) {
        unsigned char *row = data + r * stride;
        unsigned covered = r < page.height ? page.width : 0;
        if (covered) {
            unsigned char *rgb = channels == kRgbBytes ? row : rgbRow;
            removeAlpha(imageRow(page, r), rgb, covered, 1);
            if (channels == 1)
                cupsImageRGBToWhite(rgb, row, static_cast<int>(covered));
        }
        memset(row + static_cast<size_t>(covered) * channels, kWhite, stride - static_cast<size_t>(covered) * channels);
    }
}

// What the row output reads: `rows` holds every row, `rowsize` bytes apart;
// without it every row is a fresh copy of `blankRow` (the page could not be
// held), converted in `scratch`.
struct RowSource {
    Buffer rows;
    size_t rowsize;
    Buffer blankRow;
    Buffer scratch;
};

unsigned char *sourceRow(RowSource &src, unsigned r)
{
    if (src.rows)
        return src.rows.get() + r * src.rowsize;
    memcpy(src.scratch.get(), src.blankRow.get(), src.rowsize);
    return src.scratch.get();
}

// A white source row of the page's form: grey or RGB bytes of 255, or on the
// one-bit path those packed as the page's rows are.
bool makeBlankRow(RowSource &src, const deduzevavaz_doc_t *doc, PagePath path, unsigned w)
{
    size_t greyBytes = path == COLOUR_PATH ? static_cast<size_t>(w) * kRgbBytes : w;
    Buffer grey = obtain(greyBytes);
    src.blankRow = obtain(src.rowsize);
    src.scratch = obtain(src.rowsize);
    if (!grey || !src.blankRow || !src.scratch)
        return false;
    memset(grey.get(), kWhite, greyBytes);
    if (path == ONE_BIT_PATH)
        onebitpixel(grey.get(), src.blankRow.get(), w, 1, doc);
    else
        memcpy(src.blankRow.get(), grey.get(), src.rowsize);
    return true;
}

// Renders the page and brings it into the rows of its path. False when a
// page buffer cannot be obtained; `shortRender` tells whether the image
// missed part of the region.
bool renderRows(RowSource &src, deduzevavaz_doc_t *doc, int pageNo, PagePath path, unsigned w,
                unsigned h, bool *shortRender)
{
    RenderedPage page = renderPage(doc, pageNo, w, h);
    *shortRender = page.width < w || page.height < h;
    unsigned channels = path == COLOUR_PATH ? kRgbBytes : 1;
    Buffer pixels = obtain(static_cast<size_t>(w) * h * channels);
    Buffer rgbRow = obtain(static_cast<size_t>(w) * kRgbBytes);
    if (!pixels || !rgbRow)
        return false;
    imageToPixels(page, pixels.get(), w, h, channels, rgbRow.get());
    page.image = poppler::image();  // the ARGB image is no longer needed
    if (path != ONE_BIT_PATH) {
        src.rows = std::move(pixels);
        return true;
    }
    removeAreaPixel(pixels.get(), static_cast<int>(w), static_cast<int>(h));
    src.rows = obtain(src.rowsize * h);
    if (!src.rows)
        return false;
    onebitpixel(pixels.get(), src.rows.get(), w, h, doc);
    return true;
}

void writeRows(cups_raster_t *raster, deduzevavaz_doc_t *doc, int pageNo,
               const conversion_function_t *convert, RowSource &src, unsigned char *lineBuf)
{
    const cups_page_header2_t &h = doc->header;
    bool even = pageNo % 2 == 0;
    ConvertLineFunc convertLine = even ? convert->convertLineEven : convert->convertLineOdd;
    bool bottomFirst = even && h.Duplex && doc->swap_image_y;
    for (unsigned p = 0; p < doc->nplanes; p++) {
        for (unsigned i = 0; i < h.cupsHeight; i++) {
            unsigned r = bottomFirst ? h.cupsHeight - 1 - i : i;
            for (unsigned b = 0; b < doc->nbands; b++) {
                unsigned char *line = convertLine(sourceRow(src, r), lineBuf, r, p + b, h.cupsWidth,
                                                  doc->bytesPerLine, doc, convert->convertCSpace);
                cupsRasterWritePixels(raster, line, doc->bytesPerLine);
            }
        }
    }
}

}  // namespace

bool isOneBitPage(const deduzevavaz_doc_t *doc)
{
    return pagePath(doc) == ONE_BIT_PATH;
}

unsigned int renderedWidth(const deduzevavaz_doc_t *doc)
{
    return isOneBitPage(doc) ? doc->bytesPerLine * 8 : doc->header.cupsWidth;
}

unsigned char *removeAlpha(const unsigned char *src, unsigned char *dst, unsigned int width,
                           unsigned int height)
{
    size_t count = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < count; i++) {
        dst[kRgbBytes * i + 0] = src[kArgbBytes * i + kArgbRed];
        dst[kRgbBytes * i + 1] = src[kArgbBytes * i + kArgbGreen];
        dst[kRgbBytes * i + 2] = src[kArgbBytes * i + kArgbBlue];
    }
    return dst;
}

unsigned char *onebitpixel(const unsigned char *src, unsigned char *dst, unsigned int,
                           unsigned int height, const deduzevavaz_doc_t *doc)
{
    size_t bytesPerLine = doc->bytesPerLine;
    for (unsigned i = 0; i < height; i++)
        oneBitLine(src + i * bytesPerLine * 8, dst + i * bytesPerLine, doc->header.cupsWidth, i,
                   doc->bi_level);
    return dst;
}

void writePageImage(cups_raster_t *raster, deduzevavaz_doc_t *doc, int pageNo,
                    conversion_function_t *convert, filter_iscanceledfunc_t iscanceled, void *icd,
                    filter_logfunc_t log, void *ld)
{
    if (iscanceled && iscanceled(icd))
        return;
    const cups_page_header2_t &h = doc->header;
    if (h.cupsHeight == 0)
        return;
    PagePath path = pagePath(doc);
    unsigned w = renderedWidth(doc);
    RowSource src;
    src.rowsize = path == ONE_BIT_PATH ? doc->bytesPerLine
                  : path == GREY_PATH  ? h.cupsWidth
                                       : static_cast<size_t>(h.cupsWidth) * kRgbBytes;
    Buffer lineBuf = doc->allocLineBuf ? obtain(doc->bytesPerLine) : nullptr;
    if ((doc->allocLineBuf && !lineBuf) || !makeBlankRow(src, doc, path, w)) {
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR, "deduzevavaz: No memory for a row of page %d", pageNo);
        return;
    }
    bool shortRender = false;
    if (!renderRows(src, doc, pageNo, path, w, h.cupsHeight, &shortRender)) {
        src.rows.reset();
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR,
                  "deduzevavaz: No memory for page %d (%ux%u pixels); its rows are left white",
                  pageNo, w, h.cupsHeight);
    } else if (shortRender) {
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR,
                  "deduzevavaz: Page %d could not be rendered whole (%ux%u pixels); the rest is "
                  "left white",
                  pageNo, w, h.cupsHeight);
    }
    writeRows(raster, doc, pageNo, convert, src, lineBuf.get());
}
