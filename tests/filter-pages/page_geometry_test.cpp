// Page geometry and page header, written by outPage and read back with the
// libcups raster reader.
#include "page_output.h"
#include "page_test_support.h"
#include "printer_limits.h"
#include "test_support.h"

#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

// Runs jobs through the filter against a test PPD and checks three things: the raster headers read
// back from the output, the offsets and bytes per line the document records, and the filter's log
// lines. Each PageJobTest case builds a PDF and calls runJob, which returns the pages decoded from
// the output; some cases first set configure to change job.doc settings. Dots come from points /
// 72 x dpi, rounded: at 203 dpi a 288 pt side is 812 dots and 432 pt is 1218, and 812 one-bit dots
// pack into 102 bytes. The hand-off case calls handOffHasRoom directly, with no job.
const std::string kPpd = std::string(ZR7_FIXTURES) + "/filter-pages/geometry.ppd";

typedef PageJobTest PageGeometry;

// Builds a page of the given size in points filled with GREY_BOX content; the last field is the
// grey level, and the banded test's 0.5 reads back as mid grey 128.
PdfPage blank(double w, double h)
{
    return {w, h, GREY_BOX, 1.0};
}

}  // namespace

TEST_F(PageGeometry, LabelSizesAtTheHeadResolutions)
{
    // Expected results per size: the header's integer PageSize, Margins and ImagingBoundingBox are
    // rounded points, and cupsPageSize is the same size as floats.
    struct Case {
        double w, h;
        unsigned dpi;
        unsigned width, height, bytesPerLine, offsetX, offsetY;
        unsigned pageSize[2], margins[2], bbox[4];
        const char *name;
    } cases[] = {
        {288, 432, 203, 812, 1218, 102, 0, 0, {288, 432}, {0, 0}, {0, 0, 288, 432}, "w288h432"},
        {144, 72, 300, 563, 263, 71, 18, 18, {144, 72}, {5, 5}, {5, 5, 140, 68}, "w144h72"},
        {595.276, 841.89, 203, 1678, 2374, 210, 0, 0, {595, 842}, {0, 0}, {0, 0, 595, 842}, "A4"},
    };
    // Worked case w144h72 at 300 dpi: the box 5..140 by 5..68 is 135 x 63 pt, so 562.5 x 262.5
    // dots, rounded to 563 x 263, and 71 bytes per line; the 18-dot offset is 4.5 pt at 300 dpi
    // (18.75) taken down. A4's 595.276 x 841.89 pt become 1678 x 2374 dots and 210 bytes per line
    // (1678 / 8 = 209.75, rounded up).
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RasterImage> pages = runJob(pdf({blank(c.w, c.h)}), kPpd, c.dpi);
        ASSERT_EQ(pages.size(), 1u);
        const cups_page_header2_t &h = pages[0].header;
        EXPECT_EQ(h.cupsWidth, c.width);
        EXPECT_EQ(h.cupsHeight, c.height);
        EXPECT_EQ(h.cupsBytesPerLine, c.bytesPerLine);
        // The document's bytesPerLine must agree with the header's, because both describe the same
        // packed rows.
        EXPECT_EQ(job.doc.bytesPerLine, c.bytesPerLine);
        EXPECT_EQ(job.doc.bitmapoffset[0], c.offsetX);
        EXPECT_EQ(job.doc.bitmapoffset[1], c.offsetY);
        EXPECT_EQ(h.PageSize[0], c.pageSize[0]);
        EXPECT_EQ(h.PageSize[1], c.pageSize[1]);
        EXPECT_FLOAT_EQ(h.cupsPageSize[0], c.pageSize[0]);
        EXPECT_FLOAT_EQ(h.cupsPageSize[1], c.pageSize[1]);
        EXPECT_EQ(h.Margins[0], c.margins[0]);
        EXPECT_EQ(h.Margins[1], c.margins[1]);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(h.ImagingBoundingBox[i], c.bbox[i]) << i;
        EXPECT_STREQ(h.cupsPageSizeName, c.name);
        // Only the media box's origin is matched here, not its other corner.
        EXPECT_NE(capturedLog.find("deduzevavaz: mediabox = [ 0.000000 0.000000"), std::string::npos);
    }
}

TEST_F(PageGeometry, QuarterTurnedPagesAreLookedUpWithTheirSidesExchanged)
{
    // A 612 x 792 page turned by 90 or 270 is looked up as 792 x 612 and is 2233 dots wide (792 pt
    // at 203 dpi). At 0 or 180 it keeps 1726 (612 x 203 / 72 = 1725.5, rounded up).
    struct Case { int rotate; const char *name; unsigned width; } cases[] = {
        {90, "w792h612", 2233}, {270, "w792h612", 2233}, {0, "w612h792", 1726}, {180, "w612h792", 1726},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rotate);
        std::string path = dir + "/rot.pdf";
        writeRotatedPdf(path, 0, 0, 612, 792, c.rotate);
        std::vector<RasterImage> pages = runJob(path, kPpd, 203);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_STREQ(pages[0].header.cupsPageSizeName, c.name);
        EXPECT_EQ(pages[0].header.cupsWidth, c.width);
        // The log must show the /Rotate value that was read from the page.
        EXPECT_NE(capturedLog.find("rotate = " + std::to_string(c.rotate)), std::string::npos);
    }
}

TEST_F(PageGeometry, TheVisiblePageIsTheCropBoxClippedToTheMediaBox)
{
    const double letter[4] = {0, 0, 612, 792}, label4x6[4] = {0, 0, 288, 432};
    // The visible box is the crop box clipped to the media box. {144,216,400,600} on the 288 x 432
    // label becomes 144..288 by 216..432, which is 144 x 216 pt and 406 x 609 dots. A crop box
    // wholly outside the media falls back to the media box and logs no cropbox.
    struct Case {
        const char *name;
        const double *media;
        double crop[4];
        int rotate;
        unsigned width, height;
        const char *sizeName;
        const char *cropLog;  // none when the visible page is the media box
    } cases[] = {
        {"letter page cropped to a 4x6 label", letter, {162, 180, 450, 612}, 0, 812, 1218,
         "w288h432", "cropbox = [ 162.000000 180.000000 450.000000 612.000000 ]"},
        {"crop box off the origin", label4x6, {30, 20, 260, 416}, 0, 648, 1117, "w230h396",
         "cropbox = [ 30.000000 20.000000 260.000000 416.000000 ]"},
        {"crop box with /Rotate 90", letter, {162, 180, 450, 612}, 90, 1218, 812, "w432h288",
         "cropbox = [ 162.000000 180.000000 450.000000 612.000000 ]"},
        {"crop box past one corner", label4x6, {144, 216, 400, 600}, 0, 406, 609, "w144h216",
         "cropbox = [ 144.000000 216.000000 288.000000 432.000000 ]"},
        {"crop box larger than the media box", label4x6, {-50, -50, 400, 500}, 0, 812, 1218,
         "w288h432", nullptr},
        {"crop box equal to the media box", label4x6, {0, 0, 288, 432}, 0, 812, 1218, "w288h432",
         nullptr},
        {"crop box that misses the media box", letter, {700, 800, 900, 1000}, 0, 1726, 2233, "w612h792",
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared for each case, so the check that no cropbox line appears sees only
        // this case's lines.
        capturedLog.clear();
        std::string path = dir + "/crop.pdf";
        writeHandMadePdf(path, {{c.media[0], c.media[1], c.media[2], c.media[3]},
                                {c.crop[0], c.crop[1], c.crop[2], c.crop[3]}, c.rotate, barsInside(c.crop)});
        std::vector<RasterImage> pages = runJob(path, kPpd, 203);
        ASSERT_EQ(pages.size(), 1u);
        const cups_page_header2_t &h = pages[0].header;
        EXPECT_EQ(h.cupsWidth, c.width);
        EXPECT_EQ(h.cupsHeight, c.height);
        EXPECT_STREQ(h.cupsPageSizeName, c.sizeName);
        // Cropped pages render from the visible box's corner, so there is no bitmap offset even
        // when the crop box starts at 162,180.
        EXPECT_EQ(job.doc.bitmapoffset[0], 0u);
        EXPECT_EQ(job.doc.bitmapoffset[1], 0u);
        // std::to_string prints six decimals, the same form as the log's media box numbers.
        EXPECT_NE(capturedLog.find("deduzevavaz: mediabox = [ " + std::to_string(c.media[0])), std::string::npos)
            << capturedLog;
        if (c.cropLog)
            EXPECT_NE(capturedLog.find(std::string("deduzevavaz: ") + c.cropLog), std::string::npos) << capturedLog;
        else
            EXPECT_EQ(capturedLog.find("cropbox"), std::string::npos) << capturedLog;
    }
}

TEST_F(PageGeometry, PagesFromOtherProducersTakeTheirVisibleSize)
{
    // Fixtures from other producers. The 40 x 30 mm label is about 113.4 x 85 pt, which is 320 x
    // 240 dots at 203 dpi; the letter page cropped by qpdf must give the same header.
    const std::string cropped = std::string(ZR7_FIXTURES) + "/filter-pages/cropped/";
    struct Case {
        const char *file;
        unsigned width, height;
        const char *name;
    } cases[] = {
        {"gs-label-40x30.pdf", 320, 240, "w113h85"},
        {"gs-letter-cropped.pdf", 320, 240, "w113h85"},
        {"gs-letter-cropped-rot90.pdf", 240, 319, "w85h113"},  // own size, truncated
        {"cairo-4x6-cropped-rot270.pdf", 908, 648, "w322h230"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // These pages run against ZR7_PPD instead of the geometry PPD.
        std::vector<RasterImage> pages = runJob(cropped + c.file, ZR7_PPD, 203);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages[0].header.cupsWidth, c.width);
        EXPECT_EQ(pages[0].header.cupsHeight, c.height);
        EXPECT_STREQ(pages[0].header.cupsPageSizeName, c.name);
    }
}

TEST_F(PageGeometry, EveryPagePrefersTheSizeTheJobAskedFor)
{
    // The printer's PPD lists 100x150 mm (283.46 x 425.2) before 4x6 in; a
    // 286 x 428 page is near both. The 2x1 in page between them renames the
    // header's size, which must not decide for the third page.
    configure = [this] { snprintf(job.doc.requestedPageSize, sizeof job.doc.requestedPageSize, "w288h432"); };
    // Pages 1 and 3 must both take w288h432, so the requested size is used for each page. Page 2
    // at 144 x 72 pt takes its own size and is 406 dots wide.
    std::vector<RasterImage> pages = runJob(pdf({blank(286, 428), blank(144, 72), blank(286, 428)}), ZR7_PPD, 203);
    ASSERT_EQ(pages.size(), 3u);
    const char *names[] = {"w288h432", "w144h72", "w288h432"};
    const unsigned widths[] = {812, 406, 812};
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(pages[i].header.cupsPageSizeName, names[i]) << i;
        EXPECT_EQ(pages[i].header.cupsWidth, widths[i]) << i;
    }
    // 1218 dots is 432 pt at 203 dpi, the 4x6 in length, while 425.2 pt would give about 1199.
    EXPECT_EQ(pages[2].header.cupsHeight, 1218u);
}

TEST_F(PageGeometry, PwgRasterCoversTheWholePaper)
{
    configure = [this] { job.doc.pwgraster = 1; };
    std::vector<RasterImage> pages = runJob(pdf({blank(144, 72)}), kPpd, 300);
    // With pwgraster set, the output starts with the PWG sync word and the page covers the whole
    // paper. At 300 dpi, 144 x 72 pt is 600 x 300 dots, with no offset, margins or imaging box.
    EXPECT_EQ(readFile(dir + "/out.ras").substr(0, 4), "RaS2");
    ASSERT_EQ(pages.size(), 1u);
    const cups_page_header2_t &h = pages[0].header;
    EXPECT_EQ(h.cupsWidth, 600u);
    EXPECT_EQ(h.cupsHeight, 300u);
    EXPECT_EQ(job.doc.bitmapoffset[0], 0u);
    EXPECT_EQ(job.doc.bitmapoffset[1], 0u);
    EXPECT_EQ(h.Margins[0], 0u);
    EXPECT_EQ(h.ImagingBoundingBox[2], 0u);
}

TEST_F(PageGeometry, ImageableAreaMatchRendersFromTheCorner)
{
    // 154 x 100 points is the imageable area of the lopsided 200 x 100 size.
    std::vector<RasterImage> pages = runJob(pdf({blank(154, 100)}), kPpd, 203);
    ASSERT_EQ(pages.size(), 1u);
    // A page exactly the size of w200h100's imageable area is matched to w200h100 and drawn from
    // the corner with no offset; 434 dots is 154 pt x 203 / 72 = 434.2, while PageSize keeps the
    // full 200 pt.
    EXPECT_STREQ(pages[0].header.cupsPageSizeName, "w200h100");
    EXPECT_EQ(job.doc.bitmapoffset[0], 0u);
    EXPECT_EQ(pages[0].header.cupsWidth, 434u);  // margins still taken off
    EXPECT_EQ(pages[0].header.PageSize[0], 200u);
}

TEST_F(PageGeometry, DuplexBackSidesExchangeTheirMargins)
{
    configure = [this] {
        job.doc.header.Duplex = CUPS_TRUE;
        job.doc.swap_margin_x = true;
    };
    // With Duplex and swap_margin_x set, the second page is a back side and its left and right
    // margins are swapped: its imaging box starts at 10 pt, not 36. 36 + 10 = 46 pt, which is 200
    // - 154 from the imageable-area case.
    std::vector<RasterImage> pages = runJob(pdf({blank(200, 100), blank(200, 100), blank(200, 100)}), kPpd, 203);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_FLOAT_EQ(pages[0].header.cupsImagingBBox[0], 36);
    EXPECT_FLOAT_EQ(pages[1].header.cupsImagingBBox[0], 10);
    EXPECT_FLOAT_EQ(pages[2].header.cupsImagingBBox[0], 36);
}

TEST_F(PageGeometry, BandedRowsHoldEveryColourBand)
{
    // At 72 dpi one dot is one point, so a 100 x 50 pt page is 100 dots wide. Banded order with
    // three colours puts three 100-byte bands in each 300-byte line; job.doc.bytesPerLine counts
    // only one band.
    std::vector<RasterImage> pages =
        runJob(pdf({{100, 50, GREY_BOX, 0.5}}), "", 72, CUPS_CSPACE_RGB, 8, CUPS_ORDER_BANDED, 3);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(job.doc.bytesPerLine, 100u);
    EXPECT_EQ(pages[0].header.cupsBytesPerLine, 300u);
    EXPECT_EQ(pages[0].header.cupsHeight, 50u);
    // Each row: the red band, then the green, then the blue, all mid grey.
    for (size_t i = 0; i < pages[0].rows.size(); i++)
        ASSERT_NEAR(pages[0].rows[i], 128, 1) << i;
}

TEST_F(PageGeometry, PrinterMediaWithoutPpd)
{
    ipp_t *attrs = ippNew();
    ipp_t *size = ippNew();
    // Without a PPD the size comes from the printer's media-col-database, whose dimensions are in
    // hundredths of a millimetre: 5080 x 2540 is 50.8 x 25.4 mm, or 144 x 72 pt. Each margin of
    // 300 is 3 mm, 8.5 pt, shown as 9 in Margins.
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", 5080);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", 2540);
    ipp_t *col = ippNew();
    ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
    ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-key", nullptr, "oe_2x1-label_2x1in");
    for (const char *m : {"media-left-margin", "media-right-margin", "media-top-margin", "media-bottom-margin"})
        ippAddInteger(col, IPP_TAG_ZERO, IPP_TAG_INTEGER, m, 300);
    ippAddCollection(attrs, IPP_TAG_PRINTER, "media-col-database", col);
    filter_data_t withAttrs{};
    withAttrs.printer_attrs = attrs;
    // runJob takes its filter data from this pointer; withAttrs lives on this test's stack.
    data = &withAttrs;
    std::vector<RasterImage> pages = runJob(pdf({blank(144, 72)}), "", 203);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_STREQ(pages[0].header.cupsPageSizeName, "oe_2x1-label_2x1in");
    EXPECT_EQ(pages[0].header.cupsWidth, 358u);  // (144 - 2 x 8.5) / 72 x 203, rounded
    EXPECT_EQ(pages[0].header.Margins[0], 9u);
    ippDelete(size);
    ippDelete(col);
    ippDelete(attrs);
}

TEST_F(PageGeometry, PagesWithoutImageableAreaOrTooLargeAreSkipped)
{
    // Page 2's margins are wider than the label, page 4 is 200 inches square.
    std::vector<RasterImage> pages =
        runJob(pdf({blank(288, 432), blank(100, 50), blank(144, 72), blank(14400, 14400), blank(288, 432)}), kPpd, 300);
    // Skipped pages do not fail the job: every per-page result is 0, and only the three printable
    // pages reach the raster. The 100 x 50 pt page has no imageable area under the geometry PPD,
    // and the 14400 pt page is refused.
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0, 0}));
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_STREQ(pages[0].header.cupsPageSizeName, "w288h432");
    EXPECT_STREQ(pages[1].header.cupsPageSizeName, "w144h72");
    EXPECT_STREQ(pages[2].header.cupsPageSizeName, "w288h432");
    EXPECT_NE(capturedLog.find("deduzevavaz: Page 2 has no imageable area"), std::string::npos) << capturedLog;
    EXPECT_NE(capturedLog.find("deduzevavaz: Page 4 is too large to render"), std::string::npos) << capturedLog;
}

TEST_F(PageGeometry, OneBitPagesOverTheWorkBufferAreSkippedBeforeRendering)
{
    // At 203 dpi: page 2 is 6 dots wide and 112,778 rows long, more rows than
    // a label counts but 112,778 bytes (the backend may turn it); page 3
    // holds 20,300 rows of 102 bytes (2,070,600, within 2 MiB), page 4 20,864
    // rows (2,128,128); page 5 is 23,119 dots square, within the render limit.
    std::vector<RasterImage> pages = runJob(
        pdf({blank(288, 432), blank(2, 40000), blank(288, 7200), blank(288, 7400), blank(8200, 8200),
             blank(144, 72)}),
        kPpd, 203);
    // All six results are 0 although two pages are dropped. Page 4's 20,864 rows of 102 bytes come
    // to 2,128,128 bytes, past 2 MiB (2,097,152), and page 5 is refused too.
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(pages.size(), 4u) << capturedLog;
    EXPECT_EQ(pages[0].header.cupsHeight, 1218u);
    EXPECT_EQ(pages[1].header.cupsHeight, 112778u);
    EXPECT_EQ(pages[1].header.cupsBytesPerLine, 1u);
    EXPECT_EQ(pages[2].header.cupsHeight, 20300u);
    EXPECT_EQ(pages[3].header.cupsHeight, 178u);  // the PPD's margins
    // Counts overlapping matches as well, because each search restarts one character after the
    // last hit.
    auto countOf = [](const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    };
    // Each of the two refused pages must have exactly one log line of its own.
    for (int skipped : {4, 5}) {
        std::string line = "deduzevavaz: Page " + std::to_string(skipped) + " is too large to render for the printer";
        EXPECT_EQ(countOf(capturedLog, line), 1u) << capturedLog;
    }
    // The first with its plain line for CUPS (the document's end counts the
    // rest), and no other page is refused.
    EXPECT_EQ(countOf(capturedLog, "ERROR: Page 4 is not printed: it is too large for the printer"),
              1u);
    // Three hits in all: the two per-page log lines and the single ERROR line for page 4.
    EXPECT_EQ(countOf(capturedLog, "too large"), 3u) << capturedLog;
    // The skip record must hold two pages with page 4 first, matching the log lines above.
    EXPECT_EQ(job.doc.skipped.count, 2);
    EXPECT_EQ(job.doc.skipped.first, 4);
}

TEST(HandOffLimit, APageIsWrittenOnlyWhenTheFileStaysWithinTheLimit)
{
    const uint64_t limit = kMaxHandOffBytes;
    // 1796 bytes is the size of a version 2 CUPS raster page header; the page adds 1218 rows of 48
    // bytes.
    const uint64_t page = 1796 + 1218 * 48;  // a 48x152 mm label at 203 dpi
    struct Case {
        uint64_t written, page;
        bool room;
    } cases[] = {
        {4, page, true},
        {limit - page, page, true},  // exactly at the limit
        {limit - page + 1, page, false},
        {0, limit, true},
        {0, limit + 1, false},
        {4, UINT64_MAX, false},  // no wrap-around of the sum
        {UINT64_MAX, page, false},
    };
    // A page fits when written + page is at most the limit: limit - page fits, and one byte more
    // does not. An empty file takes a page of exactly the limit. The UINT64_MAX cases would wrap a
    // plain sum to a small value and must still be refused.
    for (const Case &c : cases)
        EXPECT_EQ(handOffHasRoom(c.written, c.page), c.room) << c.written << " + " << c.page;
}

TEST_F(PageGeometry, LargeColourPageIsRenderedNotRefused)
{
    // 17x22 in at 300 dpi: 5100x6600 RGB pixels, 135 MB rendered, well within
    // what the renderer can hold, though its 24-bit rows are 15300 bytes.
    std::vector<RasterImage> pages =
        runJob(pdf({blank(1224, 1584)}), "", 300, CUPS_CSPACE_RGB, 8, CUPS_ORDER_CHUNKED, 3);
    ASSERT_EQ(pages.size(), 1u) << capturedLog;
    // 5100 is 1224 pt x 300 / 72, and 15300 is 5100 x 3 bytes. The page must print with no
    // too-large message, so the size limits that refuse one-bit pages above must not refuse this
    // colour page.
    EXPECT_EQ(pages[0].header.cupsWidth, 5100u);
    EXPECT_EQ(pages[0].header.cupsBytesPerLine, 15300u);
    EXPECT_EQ(capturedLog.find("too large"), std::string::npos) << capturedLog;
}

TEST_F(PageGeometry, HeaderWriteFailureAndCancel)
{
    setUpJob(&job, pdf({blank(288, 432), blank(288, 432)}), kPpd, 203);
    chooseConverters(&job);
    filter_data_t none{};
    int fd = open((dir + "/out.ras").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    cups_raster_t *raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    ASSERT_TRUE(raster);
    // The cancel callback reads this flag. Because it is 1, outPage returns 0 for page 1 without
    // writing anything, leaving only the 4-byte sync word in the file.
    int cancelled = 1;
    EXPECT_EQ(outPage(&job.doc, 1, &none, raster, &job.convert, captureLog, nullptr,
                      cups_iscanceledfunc, &cancelled), 0);
    EXPECT_EQ(readFile(dir + "/out.ras").size(), 4u);  // nothing after the sync word
    // Every later write fails: the header's failure stops the page.
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    // dup2 points the raster's descriptor at /dev/full, where writes fail with ENOSPC. Page 2's
    // header write then fails, outPage returns nonzero, and both log lines appear in order.
    dup2(full, fd);
    capturedLog.clear();
    EXPECT_NE(outPage(&job.doc, 2, &none, raster, &job.convert, captureLog, nullptr, nullptr, nullptr), 0);
    EXPECT_NE(capturedLog.find("deduzevavaz: Cannot write page 2 header\n"
                               "deduzevavaz: Unable to output page 2.\n"),
              std::string::npos) << capturedLog;
    // The raster is closed before the descriptors it writes through.
    cupsRasterClose(raster);
    close(full);
    close(fd);
}
