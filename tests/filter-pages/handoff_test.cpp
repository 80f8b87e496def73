// What the filter program leaves in the hand-off file, read back with the
// libcups raster reader.
#include "page_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {

class HandOffFile : public ::testing::Test {
protected:
    void SetUp() override { dir = makeScratchDir(); }

    // Runs the filter on `pdf` as job 7 with the given PPD and options;
    // `status` is the exit status it must end with.
    void filter(const std::string &pdf, const std::string &ppd, const std::string &options = "",
                int status = 0)
    {
        // Writes the PDF text into the scratch directory, so each run reads a fresh job file.
        writeFile(dir + "/job.pdf", pdf);
        std::string cmd = "TMPDIR='" + dir + "' PPD='" + ppd + "' '" + ZR7_BINARY_DIR +
                          "/rasterfilter/zr7RasterFilter' 7 user title 1 '" + options + "' '" + dir +
                          "/job.pdf' 2>/dev/null";
        // system returns a wait status. WIFEXITED rejects a run that ended by a signal before the
        // exit code is compared.
        int ended = system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(ended)) << cmd;
        ASSERT_EQ(WEXITSTATUS(ended), status) << cmd;
    }
    std::string handOff() const { return dir + "/ras-d00007-001"; }
    // A log outside the scratch directory that persists across runs, so callers search it for a
    // message rather than comparing it whole.
    static std::string sharedLog() { return readFile("/dev/shm/zr7print.log"); }

    // The printer's PPD with its colour model's raster settings replaced.
    std::string ppdWithColourModel(const std::string &settings)
    {
        std::string text = readFile(ZR7_PPD);
        // The raster settings of the printer's colour model as the PPD states them. Their first
        // occurrence is replaced, and the edited copy is written beside the job.
        const std::string model = "/cupsColorOrder 0/cupsColorSpace 3/cupsBitsPerColor 1/cupsBitsPerPixel 1";
        size_t at = text.find(model);
        EXPECT_NE(at, std::string::npos);
        text.replace(at, model.size(), settings);
        writeFile(dir + "/variant.ppd", text);
        return dir + "/variant.ppd";
    }

    std::string dir;
};

unsigned blackInRow(const RasterImage &page, unsigned y)
{
    unsigned n = 0;
    for (unsigned x = 0; x < page.header.cupsWidth; x++)
        n += rasterBit(page, x, y);
    return n;
}

}  // namespace

TEST_F(HandOffFile, EveryPageOnceCompleteAndInOrder)
{
    for (int count : {1, 3, 20}) {
        SCOPED_TRACE(count);
        filter(labelPdf(count), ZR7_PPD, "print-color-mode=bi-level");
        EXPECT_EQ(readFile(handOff()).substr(0, 4), "3SaR");
        std::vector<RasterImage> pages = readRasterImages(handOff());
        ASSERT_EQ(pages.size(), static_cast<size_t>(count));
        for (int i = 0; i < count; i++) {
            const cups_page_header2_t &h = pages[i].header;
            // A 144 by 72 point label at 203 dpi is 144 x 203 / 72 = 406 pixels by 203 rows, and
            // 406 one-bit pixels need 51 bytes a row.
            EXPECT_EQ(h.cupsWidth, 406u);
            EXPECT_EQ(h.cupsHeight, 203u);
            EXPECT_EQ(h.cupsBytesPerLine, 51u);
            EXPECT_EQ(h.cupsBitsPerPixel, 1u);
            EXPECT_EQ(h.cupsColorSpace, CUPS_CSPACE_K);
            EXPECT_EQ(h.HWResolution[0], 203u);
            EXPECT_STREQ(h.cupsPageSizeName, "w144h72");
            // Page i's bar is 100 + i points long (labelPdf).
            EXPECT_NEAR(blackInRow(pages[i], 100), (100 + i) * 203 / 72.0, 2) << "page " << i + 1;
        }
        // Nothing follows the last page's rows.
        EXPECT_EQ(readFile(handOff()).size(), 4 + count * (1796 + 203 * 51u));
    }
}

TEST_F(HandOffFile, RefusedColourFormatsLeaveItEmpty)
{
    struct Case { const char *settings, *message; } cases[] = {
        {"/cupsColorOrder 0/cupsColorSpace 3/cupsBitsPerColor 3/cupsBitsPerPixel 3",
         "ERROR: deduzevavaz: Specified color format is not supported."},
        {"/cupsColorOrder 0/cupsColorSpace 25/cupsBitsPerColor 8/cupsBitsPerPixel 8",
         "ERROR: deduzevavaz: Specified ColorSpace is not supported."},
    };
    for (const Case &c : cases) {
        // Exit status 1 is required. The hand-off file must exist yet hold no bytes, and the
        // shared log must carry the refusal.
        filter(labelPdf(2), ppdWithColourModel(c.settings), "", 1);
        EXPECT_EQ(readFile(handOff()).size(), 0u) << c.settings;
        EXPECT_NE(sharedLog().find(c.message), std::string::npos) << sharedLog();
    }
}

TEST_F(HandOffFile, WhiteColourSpaceWritesLightBitsSet)
{
    filter(labelPdf(1), ppdWithColourModel("/cupsColorOrder 0/cupsColorSpace 0/cupsBitsPerColor 1/cupsBitsPerPixel 1"),
           "print-color-mode=bi-level");
    std::vector<RasterImage> pages = readRasterImages(handOff());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].header.cupsColorSpace, CUPS_CSPACE_W);
    // In the W space the bar is written as clear bits, so 406 minus the set bits in the row gives
    // the bar's length.
    EXPECT_NEAR(406 - blackInRow(pages[0], 100), 100 * 203 / 72.0, 2);  // the bar is clear bits
    // Byte 50 is the last of row 0 and holds pixels 400 to 407. Its low two bits are pixels 406
    // and 407, which lie past the width and stay clear even though white is set bits here.
    EXPECT_EQ(pages[0].rows[50] & 0x03, 0);  // the padding after pixel 406 is clear
}
