// Page rendering and row output, checked against poppler's own pdftoppm.
#include "fringe.h"
#include "page_output.h"
#include "page_render.h"
#include "page_test_support.h"
#include "test_support.h"

#include <cupsfilters/image.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Renders pages through the filter and compares the output rows with poppler's pdftoppm rendering
// of the same region, covering the one-bit, white-space, dithered, grey, colour, duplex and
// unrenderable-page paths. The PageRender fixture's run sets biLevel before each runJob: true for
// the thresholded one-bit pages, false for the dithered and grey ones. peerGrey gets pdftoppm grey
// exactly as wide as the filter's padded rows and can pass it through removeAreaPixel; mismatches
// thresholds it at 128 and compares bit by bit. The last two tests call rgbToWhite and poppler's
// renderer directly, without a job.
const std::string kPpd = std::string(ZR7_FIXTURES) + "/filter-pages/geometry.ppd";
// PDFs made by ghostscript and rewritten by qpdf (see make-fixtures.sh there).
const std::string kProducers = std::string(ZR7_FIXTURES) + "/filter-pages/cropped/";

class PageRender : public PageJobTest {
protected:
    std::vector<RasterImage> run(const std::string &pdf, const std::string &ppd, unsigned dpi,
                                 cups_cspace_t cs, unsigned bits, bool biLevelMode,
                                 cups_order_t order = CUPS_ORDER_CHUNKED, unsigned colours = 1)
    {
        biLevel = biLevelMode;
        return runJob(pdf, ppd, dpi, cs, bits, order, colours);
    }
};

// pdftoppm's grey of the page's region, as wide as the filter renders it,
// fringe-cleaned the same way.
std::vector<unsigned char> peerGrey(const std::string &pdf, int pageNo, const RasterImage &page,
                                    unsigned offsetX, unsigned offsetY, bool clean)
{
    const cups_page_header2_t &h = page.header;
    // Includes the padding bits after cupsWidth, so the grey row stride matches the raster's bit
    // stride: 102 bytes x 8 = 816 pixels for an 812-dot row.
    unsigned w = h.cupsBytesPerLine * 8;
    std::vector<unsigned char> grey = pdftoppmGrey(pdf, pageNo, h.HWResolution[0], offsetX, offsetY, w, h.cupsHeight);
    // Cleaning runs only when asked and when pdftoppm returned pixels; an empty result goes back
    // to the caller, which rejects it.
    if (clean && !grey.empty())
        removeAreaPixel(grey.data(), static_cast<int>(w), static_cast<int>(h.cupsHeight));
    return grey;
}

// Pixels of the one-bit K page that differ from the thresholded peer.
unsigned mismatches(const RasterImage &page, const std::vector<unsigned char> &peer)
{
    const cups_page_header2_t &h = page.header;
    unsigned w = h.cupsBytesPerLine * 8, bad = 0;
    for (unsigned y = 0; y < h.cupsHeight; y++)
        for (unsigned x = 0; x < h.cupsWidth; x++)
            bad += rasterBit(page, x, y) != (peer[y * w + x] <= 128);
    return bad;
}

PdfPage label(double w, double h)
{
    return {w, h, TEXT_LINES_BARCODE, 0};
}

}  // namespace

TEST_F(PageRender, BiLevelRowsMatchPdftoppmApartFromTheCleanedFringe)
{
    std::string rotated = dir + "/rotated.pdf";
    writeRotatedPdf(rotated, 0, 0, 288, 432, 90);
    // Writes a hand-made PDF with a media box from the origin, the given crop box and /Rotate, and
    // bars drawn inside the crop box.
    auto cropped = [this](const char *name, double mx2, double my2, const double crop[4], int rotate) {
        std::string path = dir + "/" + name + ".pdf";
        writeHandMadePdf(path, {{0, 0, mx2, my2}, {crop[0], crop[1], crop[2], crop[3]}, rotate,
                                barsInside(crop)});
        return path;
    };
    const double label4x6[4] = {162, 180, 450, 612}, offOrigin[4] = {30, 20, 260, 416};
    struct Case {
        const char *name;
        std::string pdf;
        unsigned dpi;
        unsigned offset;  // of the region, both axes
        bool longLines;   // lines long enough to be cleaned
    } cases[] = {
        {"4x6 label at 203 dpi", pdf({label(288, 432)}), 203, 0, true},
        {"4x6 label at 300 dpi", pdf({label(288, 432)}), 300, 0, true},
        {"landscape page", pdf({label(432, 288)}), 203, 0, true},
        {"page turned by /Rotate", rotated, 203, 0, false},
        {"odd size", pdf({label(123.4, 211.7)}), 203, 0, true},
        {"2x1 label with 4.5 pt margins", pdf({label(144, 72)}), 300, 18, true},
        {"letter page cropped to a 4x6 label", cropped("letter", 612, 792, label4x6, 0), 203, 0, false},
        {"crop box off the origin", cropped("off", 288, 432, offOrigin, 0), 300, 0, false},
        {"crop box with /Rotate 90", cropped("turned", 612, 792, label4x6, 90), 203, 0, false},
        {"crop box with /Rotate 270", cropped("seascape", 612, 792, offOrigin, 270), 300, 0, false},
        {"ghostscript 40x30 mm label", kProducers + "gs-label-40x30.pdf", 300, 0, true},
        {"ghostscript letter page cropped by qpdf", kProducers + "gs-letter-cropped.pdf", 203, 0, true},
        {"the same turned by qpdf", kProducers + "gs-letter-cropped-rot90.pdf", 203, 0, true},
        {"cairo 4x6 label cropped and turned by qpdf", kProducers + "cairo-4x6-cropped-rot270.pdf", 203, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RasterImage> pages = run(c.pdf, kPpd, c.dpi, CUPS_CSPACE_K, 1, true);
        ASSERT_EQ(pages.size(), 1u);
        const RasterImage &page = pages[0];
        // Both the raw and the cleaned peer renderings are taken. The filter must match the
        // cleaned one exactly, and for long-line pages it must differ from the raw one, which
        // shows the cleaning changed something.
        std::vector<unsigned char> raw = peerGrey(c.pdf, 1, page, c.offset, c.offset, false);
        std::vector<unsigned char> cleaned = peerGrey(c.pdf, 1, page, c.offset, c.offset, true);
        ASSERT_FALSE(cleaned.empty());
        EXPECT_EQ(mismatches(page, cleaned), 0u);
        unsigned black = 0;
        for (unsigned y = 0; y < page.header.cupsHeight; y++)
            for (unsigned x = 0; x < page.header.cupsWidth; x++)
                black += rasterBit(page, x, y);
        EXPECT_GT(black, 100u) << "the page must show something";
        if (c.longLines) {
            EXPECT_GT(mismatches(page, raw), 0u);
        }
        // The bits after cupsWidth are set in every row (black space).
        for (unsigned y = 0; y < page.header.cupsHeight; y++)
            for (unsigned x = page.header.cupsWidth; x < page.header.cupsBytesPerLine * 8; x++)
                ASSERT_TRUE(rasterBit(page, x, y)) << x << "," << y;
    }
}

TEST_F(PageRender, WhiteSpacesWriteTheBitsUninverted)
{
    std::string path = pdf({label(288, 432)});
    std::vector<RasterImage> k = run(path, kPpd, 203, CUPS_CSPACE_K, 1, true);
    // The W, SW and White spaces invert K's bits. Each must equal the K raster's complement,
    // except that padding bits, which are set in K, are clear here.
    for (cups_cspace_t cs : {CUPS_CSPACE_W, CUPS_CSPACE_SW, CUPS_CSPACE_WHITE}) {
        std::vector<RasterImage> w = run(path, kPpd, 203, cs, 1, true);
        ASSERT_EQ(w.size(), 1u);
        ASSERT_EQ(w[0].rows.size(), k[0].rows.size());
        for (size_t i = 0; i < w[0].rows.size(); i++) {
            bool last = (i + 1) % 102 == 0;  // 812 pixels: 4 padding bits, clear here
            unsigned char expected = static_cast<unsigned char>(~k[0].rows[i] & (last ? 0xF0 : 0xFF));
            ASSERT_EQ(w[0].rows[i], expected) << cs << " byte " << i;
        }
    }
}

TEST_F(PageRender, DitherKeepsTheMeanGreyInA16PixelPattern)
{
    for (double level : {0.25, 0.5, 0.75}) {
        SCOPED_TRACE(level);
        std::string path = pdf({{288, 432, GREY_BOX, level}});
        std::vector<RasterImage> pages = run(path, kPpd, 203, CUPS_CSPACE_K, 1, false);
        ASSERT_EQ(pages.size(), 1u);
        const RasterImage &page = pages[0];
        // The top-left pdftoppm pixel, grey[0], is taken as the box's grey.
        std::vector<unsigned char> grey = pdftoppmGrey(path, 1, 203, 0, 0, 16, 16);
        ASSERT_FALSE(grey.empty());
        unsigned black = 0, total = 0;
        for (unsigned y = 0; y < 800; y++) {
            for (unsigned x = 0; x < 800; x++) {
                black += rasterBit(page, x, y);
                total++;
                // Every pixel of the 800 x 800 corner must equal the pixel at the same place in
                // the top-left 16 x 16 tile, so the pattern repeats with period 16.
                ASSERT_EQ(rasterBit(page, x, y), rasterBit(page, x % 16, y % 16)) << x << "," << y;
            }
        }
        // The share of black pixels must be within 1% of the darkness pdftoppm gives for that
        // grey.
        EXPECT_NEAR(static_cast<double>(black) / total, 1 - grey[0] / 255.0, 0.01);
    }
}

TEST_F(PageRender, GreyAndColourPagesCarryThePeersGreyValues)
{
    std::string path = pdf({label(288, 432)});
    std::vector<RasterImage> grey = run(path, kPpd, 203, CUPS_CSPACE_W, 8, false);
    ASSERT_EQ(grey.size(), 1u);
    const cups_page_header2_t &h = grey[0].header;
    // 8-bit grey uses one byte per dot: 812 bytes for 812 dots.
    EXPECT_EQ(h.cupsBytesPerLine, 812u);
    std::vector<unsigned char> peer = pdftoppmGrey(path, 1, 203, 0, 0, h.cupsWidth, h.cupsHeight);
    EXPECT_EQ(grey[0].rows, peer);  // no cleaning, no dither on the grey path

    // RGB rows hold three bytes per pixel, and each must be within 1 of pdftoppm's grey for that
    // pixel.
    std::vector<RasterImage> rgb = run(path, kPpd, 203, CUPS_CSPACE_RGB, 8, false, CUPS_ORDER_CHUNKED, 3);
    ASSERT_EQ(rgb.size(), 1u);
    ASSERT_EQ(rgb[0].rows.size(), 3 * peer.size());
    unsigned off = 0;
    for (size_t i = 0; i < peer.size(); i++)
        for (int c = 0; c < 3; c++)
            off += std::abs(rgb[0].rows[3 * i + c] - peer[i]) > 1;
    EXPECT_EQ(off, 0u);
}

TEST_F(PageRender, MirroredAndFlippedBackSides)
{
    std::string path = pdf({label(144, 72), label(144, 72), label(144, 72)});
    configure = [this] {
        job.doc.header.Duplex = CUPS_TRUE;
        job.doc.swap_image_y = true;
    };
    // With swap_image_y on a duplex job, the back side (page 2) must hold page 1's rows in reverse
    // order, and page 3, a front side, must equal page 1.
    std::vector<RasterImage> flipped = run(path, "", 203, CUPS_CSPACE_K, 1, true);
    ASSERT_EQ(flipped.size(), 3u);
    const cups_page_header2_t &h = flipped[0].header;
    size_t bpl = h.cupsBytesPerLine;
    EXPECT_EQ(flipped[2].rows, flipped[0].rows);
    for (unsigned y = 0; y < h.cupsHeight; y++)
        ASSERT_TRUE(std::equal(flipped[1].rows.begin() + y * bpl, flipped[1].rows.begin() + (y + 1) * bpl,
                               flipped[0].rows.begin() + (h.cupsHeight - 1 - y) * bpl)) << y;

    configure = [this] {
        job.doc.header.Duplex = CUPS_TRUE;
        job.doc.swap_image_x = true;
    };
    // With swap_image_x instead, the back side's pixel x must match page 1's pixel cupsWidth - 1 -
    // x.
    std::vector<RasterImage> mirrored = run(path, "", 203, CUPS_CSPACE_K, 1, true);
    ASSERT_EQ(mirrored.size(), 3u);
    for (unsigned y = 0; y < h.cupsHeight; y++)
        for (unsigned x = 0; x < h.cupsWidth; x++)
            ASSERT_EQ(rasterBit(mirrored[1], x, y), rasterBit(mirrored[0], h.cupsWidth - 1 - x, y)) << x << "," << y;
}

// Pages past the document's end cannot be rendered: each still gets all its
// rows, white, and its own log line; CUPS hears of the first, and of the
// others only as a count at the document's end.
TEST_F(PageRender, PagesThatCannotBeRenderedStillGetAllTheirRowsWhite)
{
    std::string path = pdf({label(288, 432)});
    setUpJob(&job, path, kPpd, 203);
    chooseConverters(&job);
    std::vector<int> unused;
    writeJobPages(&job, dir + "/first.ras", &unused);  // settles page 1's geometry

    int fd = open((dir + "/out.ras").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    cups_raster_t *raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    capturedLog.clear();
    std::string expected;
    constexpr int kFirst = 7, kLast = 30;
    for (int pageNo = kFirst; pageNo <= kLast; pageNo++) {
        // Each missing page gets page 1's header written by hand; writePageImage must then fill
        // all of its rows even though the document has only one page.
        ASSERT_TRUE(cupsRasterWriteHeader2(raster, &job.doc.header));
        writePageImage(raster, &job.doc, pageNo, &job.convert, nullptr, nullptr, captureLog, nullptr);
        expected += "deduzevavaz: Page " + std::to_string(pageNo) +
                    " could not be rendered whole (816x1218 pixels); the rest is left white\n";
        if (pageNo == kFirst)
            expected += "ERROR: Page 7 is printed in part: it could not be rendered whole, and the "
                        "rest of it is left blank.\n";
    }
    cupsRasterClose(raster);
    close(fd);
    // tellPageTroubles must return true for these 24 troubled pages and write the summary that
    // names page 7.
    EXPECT_TRUE(tellPageTroubles(&job.doc, kLast, captureLog, nullptr));
    expected += "ERROR: 24 of the document's 30 pages are printed blank or in part; the first of "
                "them is page 7, printed in part: it could not be rendered whole, and the rest of "
                "it is left blank.\n";
    EXPECT_EQ(capturedLog, expected);
    std::vector<RasterImage> pages = readRasterImages(dir + "/out.ras");
    ASSERT_EQ(pages.size(), 24u);
    for (const RasterImage &page : pages) {
        // 816 x 1218 pixels is 102 bytes per row over 1218 rows. White one-bit K rows are zero
        // except the last byte, 0x0F, where the four padding bits for pixels 812 to 815 are set.
        ASSERT_EQ(page.rows.size(), 102u * 1218);
        for (size_t i = 0; i < page.rows.size(); i++)
            ASSERT_EQ(page.rows[i], (i + 1) % 102 == 0 ? 0x0F : 0x00) << i;
    }
}

TEST(RgbToWhite, EveryColourAsTheLibraryConvertsIt)
{
    std::vector<unsigned char> rgb(3 * 256 * 256), ours(256 * 256), library(256 * 256);
    // Covers every 24-bit colour: red is fixed for each outer pass, and green and blue come from
    // the high and low bytes of i, 65,536 colours at a time.
    for (unsigned r = 0; r < 256; r++) {
        for (unsigned i = 0; i < 256 * 256; i++) {
            rgb[3 * i] = static_cast<unsigned char>(r);
            rgb[3 * i + 1] = static_cast<unsigned char>(i >> 8);
            rgb[3 * i + 2] = static_cast<unsigned char>(i);
        }
        // A count that is no multiple of the blocks taken at once.
        rgbToWhite(rgb.data(), ours.data(), ours.size() - 3);
        cupsImageRGBToWhite(rgb.data(), library.data(), static_cast<int>(library.size() - 3));
        // The last three outputs were never converted, so they are left out of the comparison.
        ASSERT_TRUE(std::equal(ours.begin(), ours.end() - 3, library.begin())) << "red " << r;
    }
}

TEST(PopplerRender, RgbImagesHoldTheArgbImagesColours)
{
    // Pages are rendered as 24-bit RGB: poppler's colours must be those of
    // its 32-bit ARGB form, with images, gradients, groups and blending.
    const std::string pages = std::string(ZR7_FIXTURES) + "/filter-pages/pages/";
    for (const char *file : {"mixed-content.pdf", "label-4x6-gs.pdf", "grey-boxes.pdf"}) {
        std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pages + file, "", ""));
        ASSERT_TRUE(doc) << file;
        poppler::page_renderer argb, rgb;
        for (poppler::page_renderer *r : {&argb, &rgb}) {
            r->set_render_hint(poppler::page_renderer::antialiasing, true);
            r->set_render_hint(poppler::page_renderer::text_antialiasing, true);
        }
        rgb.set_image_format(poppler::image::format_rgb24);
        std::unique_ptr<poppler::page> page(doc->create_page(0));
        // Both renders use the same page, resolution and hints, so any difference comes from the
        // image format alone.
        poppler::image a = argb.render_page(page.get(), 203, 203), b = rgb.render_page(page.get(), 203, 203);
        ASSERT_EQ(a.format(), poppler::image::format_argb32);
        ASSERT_EQ(b.format(), poppler::image::format_rgb24);
        ASSERT_EQ(a.width(), b.width());
        ASSERT_EQ(a.height(), b.height());
        unsigned differ = 0;
        for (int y = 0; y < a.height(); y++) {
            const unsigned char *pa = reinterpret_cast<const unsigned char *>(a.const_data()) + y * a.bytes_per_row();
            const unsigned char *pb = reinterpret_cast<const unsigned char *>(b.const_data()) + y * b.bytes_per_row();
            for (int x = 0; x < a.width(); x++)  // B, G, R, A against R, G, B
                differ += pa[4 * x + 2] != pb[3 * x] || pa[4 * x + 1] != pb[3 * x + 1] || pa[4 * x] != pb[3 * x + 2];
        }
        EXPECT_EQ(differ, 0u) << file;
    }
}
