// Helpers of the page tests: PDFs from cairo and by hand, the filter's raster
// pages read back, and page jobs set up as the filter function sets them up.
#include "page_test_support.h"

#include "bit_packing.h"
#include "colour_setup.h"
#include "page_output.h"
#include "test_support.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

// Every position is a fraction of w and h, so each page size gets the same layout scaled to it;
// black is set once for the text, both lines, the bars and the tall line, and the grey for the
// last box only.
void drawTextLinesBarcode(cairo_t *cr, double w, double h)
{
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, h / 20);
    cairo_move_to(cr, w * 0.07, h * 0.1);
    cairo_show_text(cr, "SHIP TO: 221B Baker St 0123456789");
    cairo_set_line_width(cr, 0.5);  // thinner than a dot at 203 dpi
    cairo_move_to(cr, w * 0.03, h * 0.22);
    cairo_line_to(cr, w * 0.95, h * 0.22);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 3.2);
    // The 0.3 pt offset keeps the thick line off whole points, and the end lies 1.7 pt lower than
    // the start.
    cairo_move_to(cr, w * 0.03 + 0.3, h * 0.27 + 0.3);
    cairo_line_to(cr, w * 0.95 + 0.3, h * 0.27 + 2);  // slightly slanted
    cairo_stroke(cr);
    // Bars sit every 5.7 pt and are 1.35, 2.7 or 4.05 pt wide as i % 3 is 0, 1 or 2; all 40
    // rectangles build one path filled by the single cairo_fill below.
    for (int i = 0; i < 40; i++)  // barcode bars of 1 to 3 modules
        cairo_rectangle(cr, w * 0.07 + i * 5.7, h * 0.33, (i % 3 + 1) * 1.35, h * 0.2);
    cairo_fill(cr);
    cairo_move_to(cr, w * 0.6, h * 0.6);  // a tall vertical line
    cairo_line_to(cr, w * 0.6, h * 0.95);
    cairo_set_line_width(cr, 1.1);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    cairo_rectangle(cr, w * 0.07, h * 0.6, w * 0.35, h * 0.25);
    cairo_fill(cr);
}

}  // namespace

// pages must not be empty, since pages[0] gives the surface's first size; appendToString collects
// the PDF bytes into pdf as cairo emits them.
void writeCairoPdf(const std::string &path, const std::vector<PdfPage> &pages)
{
    std::string pdf;
    cairo_surface_t *surface =
        cairo_pdf_surface_create_for_stream(appendToString, &pdf, pages[0].width, pages[0].height);
    cairo_t *cr = cairo_create(surface);
    for (const PdfPage &p : pages) {
        // The size is set before anything is drawn on the page, so each page keeps its own width
        // and height.
        cairo_pdf_surface_set_size(surface, p.width, p.height);
        if (p.content == TEXT_LINES_BARCODE) {
            drawTextLinesBarcode(cr, p.width, p.height);
        } else {
            cairo_set_source_rgb(cr, p.grey, p.grey, p.grey);
            cairo_rectangle(cr, 0, 0, p.width, p.height);
            cairo_fill(cr);
        }
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing the surface makes cairo emit the rest of the PDF into pdf, so the file is written
    // only after it.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    writeFile(path, pdf);
}

// Objects 1 to 4 are the catalog, the page tree, the page and its content stream; the page's
// references point at these numbers.
void writeHandMadePdf(const std::string &path, const HandMadePage &page)
{
    char boxes[256];
    int n = snprintf(boxes, sizeof boxes, "/MediaBox [ %g %g %g %g ] ", page.media[0], page.media[1],
                     page.media[2], page.media[3]);
    // The crop box is added only when one of its four values is nonzero, appended after the media
    // box text at offset n.
    if (page.crop[0] || page.crop[1] || page.crop[2] || page.crop[3])
        snprintf(boxes + n, sizeof boxes - n, "/CropBox [ %g %g %g %g ] ", page.crop[0],
                 page.crop[1], page.crop[2], page.crop[3]);
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R " + std::string(boxes) + "/Rotate " +
            std::to_string(page.rotate) + " /Contents 4 0 R /Resources << >> >>",
        "<< /Length " + std::to_string(page.content.size()) + " >>\nstream\n" + page.content +
            "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    // Each offset is the byte position where "N 0 obj" starts, which the cross-reference table
    // needs.
    for (size_t i = 0; i < 4; i++) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t xref = pdf.size();
    // "0 5" covers the free entry 0 and the four objects; every entry below is 20 bytes, e.g. an
    // object at byte 9 gives "0000000009 00000 n " and a newline.
    pdf += "xref\n0 5\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char entry[32];
        snprintf(entry, sizeof entry, "%010zu 00000 n \n", off);
        pdf += entry;
    }
    // startxref gives the byte offset of the "xref" keyword, taken before the table was appended.
    pdf += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    writeFile(path, pdf);
}

void writeRotatedPdf(const std::string &path, double x1, double y1, double x2, double y2,
                     int rotate)
{
    writeHandMadePdf(path, {{x1, y1, x2, y2}, {0, 0, 0, 0}, rotate, "0 0 0 rg 20 20 100 30 re f"});
}

// For box 0 0 200 100: bars of 194 x 2.5 at y 3 and y 94.5, so the top one ends at 97, 3 pt
// inside; the block is 50 x 20 at 10,70; the bar at -40,50 is 90 pt long and reaches x 50; the
// slanted line runs from 8,8 to 192,33.3.
std::string barsInside(const double box[4])
{
    double w = box[2] - box[0], h = box[3] - box[1];
    char content[512];
    // A frame 3 pt inside the box, a block in its top left corner, a thin
    // slanted bar and a bar that runs off the box to the left.
    snprintf(content, sizeof content,
             "0 0 0 rg %g %g %g 2.5 re %g %g %g 2.5 re %g %g 2.5 %g re %g %g 2.5 %g re "
             "%g %g %g %g re %g %g 90 0.6 re f 0.5 w %g %g m %g %g l S",
             box[0] + 3, box[1] + 3, w - 6, box[0] + 3, box[3] - 5.5, w - 6, box[0] + 3, box[1] + 3,
             h - 6, box[2] - 5.5, box[1] + 3, h - 6, box[0] + 10, box[3] - 10 - h / 5, w / 4, h / 5,
             box[0] - 40, box[1] + h / 2, box[0] + 8, box[1] + 8, box[2] - 8, box[1] + h / 3);
    return content;
}

std::vector<RasterImage> readRasterImages(const std::string &path)
{
    std::vector<RasterImage> pages;
    int fd = open(path.c_str(), O_RDONLY);
    // If the file cannot be opened the raster is null and no page is read.
    cups_raster_t *raster = cupsRasterOpen(fd, CUPS_RASTER_READ);
    RasterImage page;
    // One RasterImage is reused: its header is read over, its rows reset to zeros, and a copy is
    // pushed for each page; the loop stops at the first header that cannot be read.
    while (raster && cupsRasterReadHeader2(raster, &page.header)) {
        const cups_page_header2_t &h = page.header;
        page.rows.assign(static_cast<size_t>(h.cupsBytesPerLine) * h.cupsHeight, 0);
        for (unsigned y = 0; y < h.cupsHeight; y++) {
            unsigned got = cupsRasterReadPixels(raster, page.rows.data() + y * h.cupsBytesPerLine,
                                                h.cupsBytesPerLine);
            // A short row is reported with its number and the reading goes on, so one bad row does
            // not hide the rest of the page.
            EXPECT_EQ(got, h.cupsBytesPerLine) << "row " << y;
        }
        pages.push_back(page);
    }
    if (raster)
        cupsRasterClose(raster);
    close(fd);
    return pages;
}

bool rasterBit(const RasterImage &page, unsigned x, unsigned y)
{
    // Bits run from the most significant bit of each byte: x 10 reads byte 1 of row y with mask
    // 0x80 >> 2, i.e. 0x20.
    return page.rows[y * page.header.cupsBytesPerLine + x / 8] & (0x80 >> (x % 8));
}

void setUpJob(PageJob *job, const std::string &pdf, const std::string &ppd, unsigned dpi,
              cups_cspace_t cspace, unsigned bitsPerColor, cups_order_t order, unsigned numColors)
{
    // Both records start value-initialised, so nothing from an earlier job carries over.
    job->doc = deduzevavaz_doc_t{};
    job->convert = conversion_function_t{};
    cups_page_header2_t &h = job->doc.header;
    h.HWResolution[0] = h.HWResolution[1] = dpi;
    h.cupsColorSpace = cspace;
    h.cupsBitsPerColor = bitsPerColor;
    h.cupsColorOrder = order;
    h.cupsNumColors = numColors;
    // Banded and planar orders hold one colour per plane, so a pixel there is as deep as one
    // colour.
    h.cupsBitsPerPixel = order == CUPS_ORDER_CHUNKED ? chunkedPixelBits(numColors, bitsPerColor)
                                                     : bitsPerColor;
    job->doc.ppd = ppd.empty() ? nullptr : ppdOpenFile(ppd.c_str());
    job->doc.poppler_doc = poppler::document::load_from_file(pdf, "", "");
    // On failure ASSERT_TRUE returns from this function at once and fails the test.
    ASSERT_TRUE(job->doc.poppler_doc) << pdf;
}

void chooseConverters(PageJob *job)
{
    // The colour check runs before the converter choice; a failure streams the log captured so
    // far.
    ASSERT_EQ(checkColorSetup(&job->doc, captureLog, nullptr), 0) << capturedLog;
    ASSERT_EQ(selectConvertFunc(nullptr, &job->doc, &job->convert, captureLog, nullptr), 0);
}

void releaseColourProfiles(cms_profile_t *cp)
{
    // The transform is deleted before the profiles.
    if (cp->colorTransform)
        cmsDeleteTransform(cp->colorTransform);
    // The poppler profile may be the very same profile as colorProfile; it is closed here only
    // when it differs, so no profile is closed twice.
    if (cp->popplerColorProfile && cp->popplerColorProfile != cp->colorProfile)
        cmsCloseProfile(cp->popplerColorProfile);
    if (cp->colorProfile)
        cmsCloseProfile(cp->colorProfile);
    *cp = cms_profile_t{};
}

void tearDownJob(PageJob *job)
{
    // Profiles, document and PPD are released and the record reset, so a second call finds null
    // pointers and releases nothing; runJob and TearDown can both call it.
    releaseColourProfiles(&job->doc.colour_profile);
    delete job->doc.poppler_doc;
    if (job->doc.ppd)
        ppdClose(job->doc.ppd);
    job->doc = deduzevavaz_doc_t{};
}

void writeJobPages(PageJob *job, const std::string &out, std::vector<int> *results,
                   filter_data_t *data)
{
    // With no filter data given, outPage gets this value-initialised record.
    filter_data_t none{};
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    cups_raster_t *raster =
        cupsRasterOpen(fd, job->doc.pwgraster ? CUPS_RASTER_WRITE_PWG : CUPS_RASTER_WRITE);
    ASSERT_TRUE(raster);
    // Pages are numbered from 1; results are appended, so a caller running several jobs clears
    // them first.
    for (int p = 1; p <= job->doc.poppler_doc->pages(); p++)
        results->push_back(outPage(&job->doc, p, data ? data : &none, raster, &job->convert,
                                   captureLog, nullptr, nullptr, nullptr));
    // The raster stream is closed before its descriptor, so its last bytes reach the file.
    cupsRasterClose(raster);
    close(fd);
}

std::vector<unsigned char> pdftoppmGrey(const std::string &pdf, int page, unsigned dpi,
                                        unsigned x, unsigned y, unsigned w, unsigned h)
{
    char cmd[1024];
    // The single quotes around the path let paths with spaces through the shell.
    snprintf(cmd, sizeof cmd, "pdftoppm -cropbox -gray -r %u -f %d -l %d -x %u -y %u -W %u -H %u '%s'", dpi,
             page, page, x, y, w, h, pdf.c_str());
    FILE *p = popen(cmd, "r");
    // pdftoppm stops at the page's edge; beyond it lies white paper.
    std::vector<unsigned char> grey(static_cast<size_t>(w) * h, 255);
    unsigned pw = 0, ph = 0, maxval = 0;
    // fgetc takes the single whitespace after maxval, so the rows start at the next byte; an image
    // wider or taller than the region fails the call.
    bool ok = p && fscanf(p, "P5 %u %u %u", &pw, &ph, &maxval) == 3 && fgetc(p) != EOF &&
              pw <= w && ph <= h;
    std::vector<unsigned char> row(pw);
    for (unsigned r = 0; ok && r < ph; r++) {
        ok = fread(row.data(), 1, pw, p) == pw;
        // Each row of pw bytes goes to the start of row r of the w-wide region: with w 100 and pw
        // 80, columns 80 to 99 stay white.
        std::copy(row.begin(), row.end(), grey.begin() + static_cast<size_t>(r) * w);
    }
    if (p)
        pclose(p);
    EXPECT_TRUE(ok) << cmd << " gave " << pw << "x" << ph;
    // A failed render gives an empty vector, so comparisons against it cannot pass unnoticed.
    if (!ok)
        grey.clear();
    return grey;
}

void PageJobTest::SetUp()
{
    dir = makeScratchDir();
    // Each test starts with an empty log.
    capturedLog.clear();
}

void PageJobTest::TearDown()
{
    tearDownJob(&job);
}

std::string PageJobTest::pdf(const std::vector<PdfPage> &pages)
{
    // The counter names the files in0.pdf, in1.pdf and so on, so several PDFs in one test do not
    // overwrite each other.
    std::string path = dir + "/in" + std::to_string(pdfs++) + ".pdf";
    writeCairoPdf(path, pages);
    return path;
}

std::vector<RasterImage> PageJobTest::runJob(const std::string &pdf, const std::string &ppd,
                                             unsigned dpi, cups_cspace_t cs, unsigned bits,
                                             cups_order_t order, unsigned colours)
{
    // The previous job of the same test is released first; results then holds only this job's
    // return values.
    tearDownJob(&job);
    results.clear();
    setUpJob(&job, pdf, ppd, dpi, cs, bits, order, colours);
    // biLevel is set before configure() runs, so configure() can still change it or anything else
    // in the record before the converters are chosen.
    job.doc.bi_level = biLevel;
    configure();
    chooseConverters(&job);
    // The same out.ras is truncated and rewritten on every run.
    writeJobPages(&job, dir + "/out.ras", &results, data);
    return readRasterImages(dir + "/out.ras");
}
