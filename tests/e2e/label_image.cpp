// Label pictures for the end-to-end tests: the stand-in's PNGs read back, and
// pdftoppm's reference render brought to the print head as the driver does.
#include "label_image.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// A run counts as long only when it has more than this many black pixels, so at least 61.
constexpr int kLongRun = 60;       // the fringe cleaning acts on longer runs
// Grey values from 0 up to and including 128 become dots; 129 and lighter stay white.
constexpr int kBiLevelDark = 128;  // the highest grey value that prints
constexpr int kQuarterTurnAlign = 32;

// Pixels are stored row by row, so (x, y) is at y * w + x; the size_t cast keeps the product from
// overflowing int on large pages.
uint8_t &at(DotImage &img, int x, int y) { return img.px[size_t(y) * img.w + x]; }
uint8_t at(const DotImage &img, int x, int y) { return img.px[size_t(y) * img.w + x]; }
uint8_t at(const GreyImage &img, int x, int y) { return img.px[size_t(y) * img.w + x]; }

// Every pixel starts at 0, which is a white dot.
DotImage blank(int w, int h)
{
    DotImage img;
    img.w = w;
    img.h = h;
    img.px.assign(size_t(w) * h, 0);
    return img;
}

// Copies `src` into `dst` with its column 0 at column `dx` (negative cuts).
void paste(const DotImage &src, DotImage *dst, int dx)
{
    // Rows past the bottom of `dst` are dropped and columns falling outside it are skipped, so
    // `dst` keeps its own size.
    for (int y = 0; y < src.h && y < dst->h; y++)
        for (int x = 0; x < src.w; x++)
            if (x + dx >= 0 && x + dx < dst->w)
                at(*dst, x + dx, y) = at(src, x, y);
}

bool readPgm(const std::string &path, GreyImage *out)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> out->w >> out->h >> maxval;
    // Consumes the single whitespace byte after maxval so the read below starts at the first
    // pixel.
    in.get();
    // Only 8-bit P5 with maxval 255 is accepted, which gives one byte per pixel.
    if (!in || magic != "P5" || maxval != 255 || out->w <= 0 || out->h <= 0)
        return false;
    out->px.resize(size_t(out->w) * out->h);
    in.read(reinterpret_cast<char *>(out->px.data()), std::streamsize(out->px.size()));
    return bool(in);
}

// Marks the neighbours of every long black run in one line of pixels.
// `pixel(i)` reads position i of the line, `mark(i)` marks both neighbours
// across the line at position i.
template <typename Pixel, typename Mark>
void markRunNeighbours(int length, Pixel pixel, Mark mark)
{
    // A run is only checked when a non-black pixel ends it, so a run that reaches the end of the
    // line is never marked.
    int start = 0, run = 0;
    for (int i = 0; i < length; i++) {
        if (pixel(i) == 0) {
            // The first black pixel of a run sets `start`; with 61 black pixels at 10..70 and a
            // lighter one at 71, positions 10..70 are marked.
            if (run++ == 0)
                start = i;
            continue;
        }
        if (run > kLongRun)
            for (int k = start; k < i; k++)
                mark(k);
        run = 0;
    }
}

} // namespace

bool readLabelPng(const std::string &path, DotImage *out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // libpng's simplified API converts any PNG to 8-bit grey here; stride 0 below means tightly
    // packed rows.
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> grey(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr))
        return false;
    out->w = int(image.width);
    out->h = int(image.height);
    out->px.resize(grey.size());
    for (size_t i = 0; i < grey.size(); i++)
        out->px[i] = grey[i] < 128 ? 1 : 0;
    return true;
}

bool writeLabelPng(const std::string &path, const DotImage &img)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(img.w);
    image.height = png_uint_32(img.h);
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> grey(img.px.size());
    for (size_t i = 0; i < grey.size(); i++)
        grey[i] = img.px[i] ? 0 : 255;
    return png_image_write_to_file(&image, path.c_str(), 0, grey.data(), 0, nullptr) != 0;
}

bool renderReference(const std::string &pdf, int page, int dpi, const std::string &scratch,
                     GreyImage *out)
{
    std::ostringstream cmd;
    // With -gray and -singlefile, pdftoppm writes exactly `scratch` plus ".pgm" for the one page,
    // which readPgm then loads; -cropbox renders the crop box rather than the media box.
    cmd << "pdftoppm -cropbox -gray -r " << dpi << " -f " << page << " -l " << page
        << " -singlefile '" << pdf << "' '" << scratch << "'";
    return system(cmd.str().c_str()) == 0 && readPgm(scratch + ".pgm", out);
}

DotImage thresholdBiLevel(const GreyImage &grey)
{
    DotImage img = blank(grey.w, grey.h);
    for (size_t i = 0; i < grey.px.size(); i++)
        img.px[i] = grey.px[i] <= kBiLevelDark ? 1 : 0;
    return img;
}

DotImage fringePixels(const GreyImage &grey)
{
    // Only pixels beside a long run that are not fully black (grey not 0) are marked;
    // compareLabels forgives these when they are expected black but printed white.
    DotImage mask = blank(grey.w, grey.h);
    auto markIfGrey = [&](int x, int y) {
        if (x >= 0 && y >= 0 && x < grey.w && y < grey.h && at(grey, x, y) != 0)
            at(mask, x, y) = 1;
    };
    // Runs along rows mark the pixels above and below; runs down columns then mark the pixels to
    // the left and right.
    for (int y = 0; y < grey.h; y++)
        markRunNeighbours(grey.w, [&](int x) { return at(grey, x, y); },
                          [&](int x) { markIfGrey(x, y - 1); markIfGrey(x, y + 1); });
    for (int x = 0; x < grey.w; x++)
        markRunNeighbours(grey.h, [&](int y) { return at(grey, x, y); },
                          [&](int y) { markIfGrey(x - 1, y); markIfGrey(x + 1, y); });
    return mask;
}

DotImage fitToHead(const DotImage &page, int headDots)
{
    // Widths are rounded up to whole bytes. For a 320-dot page on the 384-dot head, 40 and 48
    // bytes differ by 8, the deviation is 4, and the page starts at dot 32. For an 812-dot page,
    // 102 against 48 bytes gives 27, which is raised to 28, so the columns from 224 onward are
    // kept.
    int rowBytes = (page.w + 7) / 8, headBytes = headDots / 8;
    int diff = rowBytes > headBytes ? rowBytes - headBytes : headBytes - rowBytes;
    int deviation = diff / 2 + (diff / 2) % 2; // raised to even
    DotImage label = blank(headDots, page.h);
    paste(page, &label, rowBytes > headBytes ? -8 * deviation : 8 * deviation);
    return label;
}

DotImage turnCounterClockwise(const DotImage &page)
{
    // The turned width is the old height rounded up to 32, so 240 rows become 256 columns, and the
    // extra columns on the right stay blank.
    int newW = (page.h + kQuarterTurnAlign - 1) / kQuarterTurnAlign * kQuarterTurnAlign;
    DotImage turned = blank(newW, page.w);
    for (int y = 0; y < page.h; y++)
        for (int x = 0; x < page.w; x++)
            at(turned, y, page.w - 1 - x) = at(page, x, y);
    return turned;
}

DotImage shiftRightBytes(const DotImage &page, int bytes, int headDots)
{
    // The result is exactly the head's width, so dots pushed past the right edge are lost.
    DotImage moved = blank(headDots, page.h);
    paste(page, &moved, 8 * bytes);
    return moved;
}

DotImage shiftUp(const DotImage &page, int rows)
{
    DotImage moved = blank(page.w, page.h);
    // The top `rows` rows are dropped and the same number of blank rows fills the bottom.
    for (int y = rows; y < page.h; y++)
        for (int x = 0; x < page.w; x++)
            at(moved, x, y - rows) = at(page, x, y);
    return moved;
}

DotImage withHeight(const DotImage &page, int rows)
{
    // Keeps the width; a taller page is cut at the bottom, and a shorter one is padded with blank
    // rows.
    DotImage cut = blank(page.w, rows);
    paste(page, &cut, 0);
    return cut;
}

std::string compareLabels(const DotImage &printed, const DotImage &expected,
                          const DotImage &allowedBlank)
{
    std::ostringstream why;
    // A size mismatch is reported on its own, before any dots are compared.
    if (printed.w != expected.w || printed.h != expected.h) {
        why << "printed " << printed.w << "x" << printed.h << ", expected " << expected.w << "x"
            << expected.h;
        return why.str();
    }
    long wrong = 0, dots = 0;
    int firstX = -1, firstY = -1;
    for (int y = 0; y < expected.h; y++) {
        for (int x = 0; x < expected.w; x++) {
            uint8_t got = at(printed, x, y), want = at(expected, x, y);
            dots += want;
            // An empty mask forgives nothing, and a mask can only forgive a missing black dot,
            // never an extra one.
            bool forgiven = want && !got && !allowedBlank.px.empty() && at(allowedBlank, x, y);
            // The first difference is recorded in row-major order, top row first.
            if (got != want && !forgiven && wrong++ == 0) {
                firstX = x;
                firstY = y;
            }
        }
    }
    if (wrong == 0)
        return "";
    why << wrong << " of " << expected.w * expected.h << " dots differ (" << dots
        << " expected black), first at x=" << firstX << " y=" << firstY;
    return why.str();
}
