// Test helpers for the page steps: label PDFs drawn with cairo, a hand-made
// PDF for rotated pages, a job state record driven through outPage, the
// rows read back with the libcups raster reader and poppler's own pdftoppm
// as the peer renderer.
#pragma once

#include "filter_data.h"
#include "filter_state.h"

#include <cups/raster.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// What a label page shows; every PDF below draws its pages with it.
enum LabelContent {
    TEXT_LINES_BARCODE,  // text, a thin and a thick line, a barcode, a grey box
    GREY_BOX,            // one grey box of the given level over most of the page
};

struct PdfPage {
    double width, height;  // points
    LabelContent content;
    double grey;  // grey level of GREY_BOX, 0 black .. 1 white
};

// A PDF made by cairo with these pages, written to `path`.
void writeCairoPdf(const std::string &path, const std::vector<PdfPage> &pages);

// A one-page PDF written by hand: its boxes (x1 y1 x2 y2; no crop box when
// all four are 0), its /Rotate and its content stream.
struct HandMadePage {
    double media[4];
    double crop[4];
    int rotate;
    std::string content;
};
void writeHandMadePdf(const std::string &path, const HandMadePage &page);

// A one-page PDF with the given media box and /Rotate, a black bar on it.
void writeRotatedPdf(const std::string &path, double x1, double y1, double x2, double y2,
                     int rotate);

// A content stream of black bars along the edges of `box` (x1 y1 x2 y2), a
// block in its top left corner, a slanted line and a bar crossing its left
// edge: any shift or cut of the box shows.
std::string barsInside(const double box[4]);

struct RasterImage {
    cups_page_header2_t header;
    std::vector<unsigned char> rows;  // cupsHeight rows of cupsBytesPerLine
};

// Every page of a raster stream, rows included.
std::vector<RasterImage> readRasterImages(const std::string &path);

// Bit x of row y of a one-bit page.
bool rasterBit(const RasterImage &page, unsigned x, unsigned y);

// A state record as the job set-up leaves it for a one-colour page (or
// for the colour space, depth and order given), with the PPD and PDF opened.
struct PageJob {
    deduzevavaz_doc_t doc;
    conversion_function_t convert;
};
void setUpJob(PageJob *job, const std::string &pdf, const std::string &ppd, unsigned dpi,
              cups_cspace_t cspace = CUPS_CSPACE_K, unsigned bitsPerColor = 1,
              cups_order_t order = CUPS_ORDER_CHUNKED, unsigned numColors = 1);
// Colour checks and converter choice; both must succeed.
void chooseConverters(PageJob *job);
// Releases the profiles and the transform the colour set-up left.
void releaseColourProfiles(cms_profile_t *cp);
void tearDownJob(PageJob *job);

// Runs outPage for every page of the job into the raster file `out` (PWG
// raster when the record says so), logging into capturedLog; the result of
// each call is appended to `results`.
void writeJobPages(PageJob *job, const std::string &out, std::vector<int> *results,
                   filter_data_t *data = nullptr);

// The visible page (its crop box) rendered by pdftoppm in grey over the given
// region: w x h bytes.
std::vector<unsigned char> pdftoppmGrey(const std::string &pdf, int page, unsigned dpi,
                                        unsigned x, unsigned y, unsigned w, unsigned h);

// A scratch directory, PDFs in it, and one job at a time run through outPage.
class PageJobTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A PDF of these pages in the scratch directory.
    std::string pdf(const std::vector<PdfPage> &pages);

    // Sets the job up afresh (configure() runs before the converters are
    // chosen), writes every page into dir/out.ras and reads them back.
    std::vector<RasterImage> runJob(const std::string &pdf, const std::string &ppd, unsigned dpi,
                                    cups_cspace_t cs = CUPS_CSPACE_K, unsigned bits = 1,
                                    cups_order_t order = CUPS_ORDER_CHUNKED, unsigned colours = 1);

    std::function<void()> configure = [] {};
    bool biLevel = false;
    filter_data_t *data = nullptr;
    std::string dir;
    PageJob job{};
    std::vector<int> results;
    int pdfs = 0;
};
