// Rendering one page with poppler and writing its rows.
#include "page_render.h"

#include "bit_packing.h"
#include "fringe.h"
#include "page_tally.h"

#include <poppler-image.h>
#include <poppler-page.h>
#include <poppler-page-renderer.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

typedef std::unique_ptr<unsigned char[]> Buffer;

constexpr unsigned char kWhite = 255;

Buffer obtain(size_t bytes)
{
    return Buffer(new (std::nothrow) unsigned char[bytes ? bytes : 1]);
}

unsigned char rgbGrey(const unsigned char *rgb)
{
    // s / 100 for every weighted sum s up to 255 x 100, by a multiplication
    // and a shift.
    constexpr unsigned kDiv100Multiplier = 5243, kDiv100Shift = 19;
    if (rgb[0] == rgb[1] && rgb[1] == rgb[2])
        return rgb[0];  // the weights add up to 100: a grey keeps its value
    unsigned s = 31u * rgb[0] + 61u * rgb[1] + 8u * rgb[2];
    return static_cast<unsigned char>(s * kDiv100Multiplier >> kDiv100Shift);
}

// Pixels a page is mostly made of, taken eight at a time: all white, all black.
constexpr size_t kBlockPixels = 8;
constexpr uint64_t kAllOnes = ~0ull;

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

// Renders in poppler's 24-bit RGB form: its red, green and blue are those of
// the 32-bit ARGB form byte for byte, and it is drawn without the alpha byte,
// a quarter less memory to fill, composite and copy.
RenderedPage renderPage(deduzevavaz_doc_t *doc, int pageNo, unsigned w, unsigned h)
{
    RenderedPage out = {poppler::image(), 0, 0};
    std::unique_ptr<poppler::page> page(doc->poppler_doc ? doc->poppler_doc->create_page(pageNo - 1) : nullptr);
    if (!page)
        return out;
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_rgb24);
    const cups_page_header2_t &hd = doc->header;
    out.image = renderer.render_page(page.get(), hd.HWResolution[0], hd.HWResolution[1],
                                     static_cast<int>(doc->bitmapoffset[0]),
                                     static_cast<int>(doc->bitmapoffset[1]), static_cast<int>(w),
                                     static_cast<int>(h), poppler::rotate_0);
    const poppler::image &im = out.image;
    if (!im.is_valid() || im.format() != poppler::image::format_rgb24 || im.width() <= 0 ||
        im.height() <= 0 || im.bytes_per_row() < static_cast<int>(kRgbBytes) * im.width())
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

// Fills `data` (w x h pixels of `channels` bytes: RGB, or grey) from the
// rendered image, white where the image does not reach.
void imageToPixels(const RenderedPage &page, unsigned char *data, unsigned w, unsigned h,
                   unsigned channels)
{
    size_t stride = static_cast<size_t>(w) * channels;
    for (unsigned r = 0; r < h; r++) {
        unsigned char *row = data + r * stride;
        size_t covered = r < page.height ? page.width : 0;
        if (channels == kRgbBytes)
            memcpy(row, imageRow(page, r), covered * kRgbBytes);
        else
            rgbToWhite(imageRow(page, r), row, covered);
        memset(row + covered * channels, kWhite, stride - covered * channels);
    }
}

// What the row output reads. `rows` holds every row, `rowsize` bytes apart;
// on the one-bit path they are the cleaned grey rows, `greyStride` bytes
// apart, each packed into `scratch` when it is written. Without `rows` (the
// page could not be held) every row is a fresh copy of `blankRow`.
struct RowSource {
    Buffer rows;
    size_t rowsize;
    size_t greyStride;
    Buffer blankRow;
    Buffer scratch;
};

unsigned char *sourceRow(RowSource &src, const deduzevavaz_doc_t *doc, unsigned r)
{
    if (!src.rows) {
        memcpy(src.scratch.get(), src.blankRow.get(), src.rowsize);
        return src.scratch.get();
    }
    if (src.greyStride) {
        packOneBitRow(src.rows.get() + r * src.greyStride, src.scratch.get(), r, doc);
        return src.scratch.get();
    }
    return src.rows.get() + r * src.rowsize;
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
        packOneBitRow(grey.get(), src.blankRow.get(), 0, doc);
    else
        memcpy(src.blankRow.get(), grey.get(), src.rowsize);
    return true;
}

// Renders the page and brings it into the rows of its path: RGB or grey
// rows, or on the one-bit path the cleaned grey rows that are packed as they
// are written. The image is released as soon as its pixels are taken. False
// when a page buffer cannot be obtained; `shortRender` tells whether the
// image missed part of the region.
bool renderRows(RowSource &src, deduzevavaz_doc_t *doc, int pageNo, PagePath path, unsigned w,
                unsigned h, bool *shortRender)
{
    RenderedPage page = renderPage(doc, pageNo, w, h);
    *shortRender = page.width < w || page.height < h;
    unsigned channels = path == COLOUR_PATH ? kRgbBytes : 1;
    src.rows = obtain(static_cast<size_t>(w) * h * channels);
    if (!src.rows)
        return false;
    imageToPixels(page, src.rows.get(), w, h, channels);
    page.image = poppler::image();
    if (path == ONE_BIT_PATH) {
        removeAreaPixel(src.rows.get(), static_cast<int>(w), static_cast<int>(h));
        src.greyStride = w;
    }
    return true;
}

// Writes every row of the page; false, after an ERROR line, at the first
// row that cannot be written (a full disk, the file size limit): the rest
// would fail as well.
bool writeRows(cups_raster_t *raster, deduzevavaz_doc_t *doc, int pageNo,
               const conversion_function_t *convert, RowSource &src, unsigned char *lineBuf,
               filter_logfunc_t log, void *ld)
{
    const cups_page_header2_t &h = doc->header;
    bool even = pageNo % 2 == 0;
    ConvertLineFunc convertLine = even ? convert->convertLineEven : convert->convertLineOdd;
    bool bottomFirst = even && h.Duplex && doc->swap_image_y;
    for (unsigned p = 0; p < doc->nplanes; p++) {
        for (unsigned i = 0; i < h.cupsHeight; i++) {
            unsigned r = bottomFirst ? h.cupsHeight - 1 - i : i;
            for (unsigned b = 0; b < doc->nbands; b++) {
                unsigned char *line = convertLine(sourceRow(src, doc, r), lineBuf, r, p + b, h.cupsWidth,
                                                  doc->bytesPerLine, doc, convert->convertCSpace);
                if (cupsRasterWritePixels(raster, line, doc->bytesPerLine) != doc->bytesPerLine) {
                    int writeErrno = errno;
                    filterLog(log, ld, FILTER_LOGLEVEL_ERROR,
                              "deduzevavaz: Cannot write row %u of page %d (%s); no later row or "
                              "page is written",
                              r, pageNo, strerror(writeErrno));
                    tellPageNotWritten(log, ld, pageNo, writeErrno);
                    return false;
                }
            }
        }
    }
    return true;
}

// How a page that could not be rendered whole is printed, and why, as CUPS
// is told it after "Page N is printed ".
const char kPrintedBlank[] = "blank: there is not enough memory to render it";
const char kPrintedInPart[] =
    "in part: it could not be rendered whole, and the rest of it is left blank";

// Counts page pageNo as printed blank or in part (`how`), and tells CUPS
// when it is the document's first such page; the caller has logged the
// page's own line.
void tellPrintedShort(deduzevavaz_doc_t *doc, int pageNo, const char *how, filter_logfunc_t log,
                      void *ld)
{
    if (tallyPage(&doc->printedShort, pageNo, how))
        filterLog(log, ld, FILTER_LOGLEVEL_CONTROL, "ERROR: Page %d is printed %s.", pageNo, how);
}

}  // namespace

void tellPageNotWritten(filter_logfunc_t log, void *ld, int pageNo, int writeErrno)
{
    filterLog(log, ld, FILTER_LOGLEVEL_CONTROL,
              "ERROR: Page %d and the pages after it are not printed: the temporary folder takes "
              "no more (%s).",
              pageNo, strerror(writeErrno));
}

bool isOneBitPage(const deduzevavaz_doc_t *doc)
{
    return pagePath(doc) == ONE_BIT_PATH;
}

unsigned int renderedWidth(const deduzevavaz_doc_t *doc)
{
    return isOneBitPage(doc) ? doc->bytesPerLine * 8 : doc->header.cupsWidth;
}

void rgbToWhite(const unsigned char *rgb, unsigned char *grey, size_t count)
{
    size_t i = 0;
    for (; i + kBlockPixels <= count; i += kBlockPixels) {
        const unsigned char *block = rgb + kRgbBytes * i;
        uint64_t words[kRgbBytes];
        memcpy(words, block, sizeof words);
        if ((words[0] & words[1] & words[2]) == kAllOnes) {
            memset(grey + i, kWhite, kBlockPixels);
        } else if ((words[0] | words[1] | words[2]) == 0) {
            memset(grey + i, 0, kBlockPixels);
        } else {
            for (size_t k = 0; k < kBlockPixels; k++)
                grey[i + k] = rgbGrey(block + kRgbBytes * k);
        }
    }
    for (; i < count; i++)
        grey[i] = rgbGrey(rgb + kRgbBytes * i);
}

void packOneBitRow(const unsigned char *grey, unsigned char *dst, unsigned int row,
                   const deduzevavaz_doc_t *doc)
{
    oneBitLine(grey, dst, doc->header.cupsWidth, row, doc->bi_level);
}

bool writePageImage(cups_raster_t *raster, deduzevavaz_doc_t *doc, int pageNo,
                    conversion_function_t *convert, filter_iscanceledfunc_t iscanceled, void *icd,
                    filter_logfunc_t log, void *ld)
{
    if (iscanceled && iscanceled(icd))
        return true;
    const cups_page_header2_t &h = doc->header;
    if (h.cupsHeight == 0)
        return true;
    PagePath path = pagePath(doc);
    unsigned w = renderedWidth(doc);
    RowSource src = {};
    src.rowsize = path == ONE_BIT_PATH ? doc->bytesPerLine
                  : path == GREY_PATH  ? h.cupsWidth
                                       : static_cast<size_t>(h.cupsWidth) * kRgbBytes;
    Buffer lineBuf = doc->allocLineBuf ? obtain(doc->bytesPerLine) : nullptr;
    if ((doc->allocLineBuf && !lineBuf) || !makeBlankRow(src, doc, path, w)) {
        // The header is written: a page without its rows would make the
        // next header be read as rows, so the job ends here.
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR, "deduzevavaz: No memory for a row of page %d", pageNo);
        filterLog(log, ld, FILTER_LOGLEVEL_CONTROL,
                  "ERROR: Page %d and the pages after it are not printed: out of memory.", pageNo);
        return false;
    }
    bool shortRender = false;
    if (!renderRows(src, doc, pageNo, path, w, h.cupsHeight, &shortRender)) {
        src.rows.reset();
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR,
                  "deduzevavaz: No memory for page %d (%ux%u pixels); its rows are left white",
                  pageNo, w, h.cupsHeight);
        tellPrintedShort(doc, pageNo, kPrintedBlank, log, ld);
    } else if (shortRender) {
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR,
                  "deduzevavaz: Page %d could not be rendered whole (%ux%u pixels); the rest is "
                  "left white",
                  pageNo, w, h.cupsHeight);
        tellPrintedShort(doc, pageNo, kPrintedInPart, log, ld);
    }
    return writeRows(raster, doc, pageNo, convert, src, lineBuf.get(), log, ld);
}
