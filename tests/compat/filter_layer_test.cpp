// The filter-function layer over libcups2 and libcupsfilters1: log and
// cancel callbacks, job attributes, colour manager, PPD marking and the
// raster header.
#include "colour_manager.h"
#include "filter_data.h"
#include "job_attributes.h"
#include "ppd_marking.h"
#include "raster_header.h"
#include "test_support.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Runs `body` with stderr going into a file and returns what it wrote.
template <typename Body> std::string stderrOf(Body body)
{
    std::string path = makeScratchDir() + "/stderr";
    // Keeps a duplicate of the real standard error so it can be put back after `body`; without it,
    // every later test's output would go into this file.
    int saved = dup(STDERR_FILENO);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptor 2 now refers to the file on its own, so closing `fd` right after does not end the
    // capture.
    dup2(fd, STDERR_FILENO);
    close(fd);
    body();
    // Flushes the stream before descriptor 2 is switched back, so anything `body` left buffered in
    // `stderr` lands in the file and not on the real standard error.
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // Read only after the restore, when the file holds everything `body` wrote.
    return readFile(path);
}

TEST(LogCallback, PrefixesEachLevelAndEndsTheLine)
{
    // Levels 3 and 4 both print ERROR, level 5 gets no prefix, and 6 and -1 fall back to DEBUG.
    // Every case expects "n=7" plus a newline, so the callback formats the arguments and ends the
    // line itself.
    struct Case {
        int level;
        const char *prefix;
    } cases[] = {{0, "DEBUG: "}, {1, "INFO: "}, {2, "WARN: "}, {3, "ERROR: "},
                 {4, "ERROR: "}, {5, ""},       {6, "DEBUG: "}, {-1, "DEBUG: "}};
    for (const Case &c : cases) {
        // Each level gets its own capture, so one case's output cannot leak into the next case's
        // comparison.
        std::string out = stderrOf(
            [&] { cups_logfunc(nullptr, static_cast<filter_loglevel_t>(c.level), "n=%d", 7); });
        EXPECT_EQ(out, std::string(c.prefix) + "n=7\n") << "level " << c.level;
    }
}

TEST(CancelCallback, ReadsTheFlag)
{
    int flag = 0;
    EXPECT_EQ(cups_iscanceledfunc(&flag), 0);
    // Any nonzero flag, such as 5, reads as 1, and a null pointer reads as not cancelled.
    flag = 5;
    EXPECT_EQ(cups_iscanceledfunc(&flag), 1);
    EXPECT_EQ(cups_iscanceledfunc(nullptr), 0);
}

TEST(FilterLog, FormatsThroughTheCallbackAndIsSilentWithoutOne)
{
    // `capturedLog` is shared state that `captureLog` appends to, so it is emptied before the
    // checks.
    capturedLog.clear();
    filterLog(captureLog, nullptr, FILTER_LOGLEVEL_DEBUG, "page %d of %s", 2, "job");
    // With no callback the call must add nothing, so the log holds only the first formatted line
    // with its newline.
    filterLog(nullptr, nullptr, FILTER_LOGLEVEL_ERROR, "never %s", "seen");
    EXPECT_EQ(capturedLog, "page 2 of job\n");
}

TEST(JoinJobOptionsAndAttrs, OptionsFirstThenAttributesNotAlreadyNamed)
{
    JobRecord record("media=w144h72 sides=one-sided", "");
    filter_data_t &data = record.data;
    // The attributes repeat `sides` with another value and add `copies`. The count of 3 is `media`
    // and `sides` from the options plus `copies`, so the attribute for a name the options already
    // give is skipped.
    data.job_attrs = ippNew();
    ippAddString(data.job_attrs, IPP_TAG_JOB, IPP_TAG_KEYWORD, "sides", nullptr,
                 "two-sided-long-edge");
    ippAddInteger(data.job_attrs, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", 3);

    cups_option_t *options = nullptr;
    // Starts from an empty list: zero options and a null array.
    int count = joinJobOptionsAndAttrs(&data, 0, &options);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(cupsGetOption("media", count, options), "w144h72");
    EXPECT_STREQ(cupsGetOption("sides", count, options), "one-sided");
    // The integer attribute comes back as the string "3".
    EXPECT_STREQ(cupsGetOption("copies", count, options), "3");

    // The joined list belongs to the caller and is released with `cupsFreeOptions`.
    cupsFreeOptions(count, options);
}

TEST(GetPrintRenderIntent, RequestedIntentIfSupportedElsePrinterDefault)
{
    // The IPP keyword is turned into the header's form, so relative-bpc becomes RelativeBpc, and
    // the PPD-style name PrintRenderingIntent is read too. A request the printer does not list
    // (saturation against perceptual) falls back to the printer default. An unknown value such as
    // fancy, or no request and no default, leaves the field empty.
    struct Case {
        const char *options;
        const char *supported;  // null: the printer lists none
        const char *printerDefault;
        const char *expected;
    } cases[] = {
        {"print-rendering-intent=relative", nullptr, nullptr, "Relative"},
        {"print-rendering-intent=relative-bpc", nullptr, nullptr, "RelativeBpc"},
        {"PrintRenderingIntent=Saturation", nullptr, nullptr, "Saturation"},
        {"print-rendering-intent=saturation", "perceptual", "perceptual", "Perceptual"},
        {"", nullptr, "absolute", "Absolute"},
        {"print-rendering-intent=fancy", nullptr, nullptr, ""},
        {"", nullptr, nullptr, ""},
    };
    for (const Case &c : cases) {
        JobRecord record(c.options, "");
        filter_data_t &data = record.data;
        // Printer attributes are built only when a case gives one of the two, so the all-null
        // cases run with `printer_attrs` as `JobRecord` leaves it.
        if (c.supported || c.printerDefault) {
            data.printer_attrs = ippNew();
            if (c.supported)
                ippAddString(data.printer_attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD,
                             "print-rendering-intent-supported", nullptr, c.supported);
            if (c.printerDefault)
                ippAddString(data.printer_attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD,
                             "print-rendering-intent-default", nullptr, c.printerDefault);
        }
        // Zero-initialised, so the cases where no intent is chosen compare against an empty
        // string.
        cups_page_header2_t header{};
        getPrintRenderIntent(&data, &header);
        EXPECT_STREQ(header.cupsRenderingIntent, c.expected) << c.options;
    }
}

TEST(GetBackSideAndHeaderDuplex, ReadsSheetBackOrUrfAndClearsDuplexOnSimplexPrinters)
{
    cups_page_header2_t header{};
    header.Duplex = CUPS_TRUE;
    // With no attributes the result is -1, and a Duplex that was already set is left as it is.
    EXPECT_EQ(getBackSideAndHeaderDuplex(nullptr, &header), -1);
    EXPECT_TRUE(header.Duplex);

    ipp_t *attrs = ippNew();
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back",
                 nullptr, "flipped");
    const char *sides[] = {"one-sided", "two-sided-long-edge"};
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "sides-supported", 2, nullptr, sides);
    // A `pwg-raster-document-sheet-back` of flipped gives `BACKSIDE_FLIPPED`. Duplex stays set
    // because `sides-supported` lists a two-sided value.
    EXPECT_EQ(getBackSideAndHeaderDuplex(attrs, &header), BACKSIDE_FLIPPED);
    EXPECT_TRUE(header.Duplex);
    ippDelete(attrs);

    attrs = ippNew();
    const char *urf[] = {"V1.4", "W8", "DM3"};
    ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "urf-supported", 3, nullptr, urf);
    ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "sides-supported", nullptr, "one-sided");
    // Without a sheet-back attribute, the `urf-supported` list gives `BACKSIDE_ROTATED`. A
    // `sides-supported` of only one-sided clears Duplex.
    EXPECT_EQ(getBackSideAndHeaderDuplex(attrs, &header), BACKSIDE_ROTATED);
    EXPECT_FALSE(header.Duplex);
    ippDelete(attrs);
}

// Without colord every question has the harmless answer.
class ColourManager : public ::testing::Test {
protected:
    // Points the D-Bus system bus at a socket path that does not exist, so colord cannot be
    // reached. The last argument of 1 overrides any address already in the environment.
    void SetUp() override { setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent", 1); }
};

TEST_F(ColourManager, CalibrationModeFollowsTheOption)
{
    JobRecord record("cm-calibration=anything", "");
    filter_data_t &data = record.data;
    // Any value of `cm-calibration` enables calibration; with no options at all it is disabled.
    EXPECT_EQ(cmGetCupsColorCalibrateMode(&data, data.options, data.num_options),
              CM_CALIBRATION_ENABLED);
    EXPECT_EQ(cmGetCupsColorCalibrateMode(&data, nullptr, 0), CM_CALIBRATION_DISABLED);
}

TEST_F(ColourManager, WithoutColordNothingIsInhibitedAndOnlyThePpdGivesAProfile)
{
    filter_data_t data{};
    data.printer = const_cast<char *>("zr7");
    EXPECT_EQ(cmIsPrinterCmDisabled(&data), 0);

    ppd_file_t *ppd = ppdOpenFile(ZR7_PPD);
    ppdMarkDefaults(ppd);
    // Starts `profile` at a non-null value, so the check below shows that the call writes null
    // when the marked defaults name no profile.
    char *profile = reinterpret_cast<char *>(1);
    cmGetPrinterIccProfile(&data, &profile, ppd);
    EXPECT_EQ(profile, nullptr);
    ppdClose(ppd);

    std::string dir = makeScratchDir();
    std::string icc = dir + "/black.icc";
    writeGrayProfile(icc);
    ppd = ppdOpenFile(
        writePpd(dir, "*cupsICCProfile Black..203dpi/Label: \"" + icc + "\"\n").c_str());
    ppdMarkDefaults(ppd);
    data.printer = nullptr;  // no queue name: only the PPD can answer
    cmGetPrinterIccProfile(&data, &profile, ppd);
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(std::string(profile), icc);
    // The returned path belongs to the caller and is released with `free`.
    free(profile);
    ppdClose(ppd);
}

TEST(PpdMarkOptions, MarksPpdAndIppNamesAndToleratesNoPpd)
{
    // A null PPD with no options returns 0 instead of failing.
    EXPECT_EQ(ppdMarkOptions(nullptr, 0, nullptr), 0);
    ppd_file_t *ppd = ppdOpenFile(ZR7_PPD);
    ppdMarkDefaults(ppd);
    cups_option_t *options = nullptr;
    // `media` is an IPP name and `Resolution` a PPD option; both get marked, with `media` landing
    // on the PageSize choice.
    int count = cupsParseOptions("media=w144h72 Resolution=300dpi", 0, &options);
    ppdMarkOptions(ppd, count, options);
    EXPECT_STREQ(ppdFindMarkedChoice(ppd, "PageSize")->choice, "w144h72");
    EXPECT_STREQ(ppdFindMarkedChoice(ppd, "Resolution")->choice, "300dpi");
    cupsFreeOptions(count, options);
    ppdClose(ppd);
}

// The header of the printer's PPD after marking its defaults and `optionText`.
cups_page_header2_t ppdHeader(const char *optionText, filter_out_format_t final_outformat,
                              const char *ppdPath = ZR7_PPD)
{
    JobRecord record(optionText, ppdPath);
    filter_data_t &data = record.data;
    cups_page_header2_t h;
    // Starts at -1, so the check after the call shows that the function wrote the colour space it
    // put in the header.
    int cspace = -1;
    EXPECT_EQ(cupsRasterPrepareHeader(&h, &data, final_outformat, OUTPUT_FORMAT_CUPS_RASTER, 0,
                                      &cspace),
              0);
    EXPECT_EQ(cspace, int(h.cupsColorSpace));
    return h;
}

TEST(RasterPrepareHeader, PrinterPpdGivesOneBitBlackAtTheMarkedSizeAndResolution)
{
    // With no options, the PPD's default size w113h85 gives an imaging box of 113.39 by 85.04,
    // while the sizes chosen by option give whole-point boxes. Every case must be 1-bit black,
    // chunked and simplex.
    struct Case {
        const char *options;
        unsigned dpi;
        unsigned width, height;
        float bboxWidth, bboxHeight;
        const char *sizeName;
    } cases[] = {
        {"", 203, 113, 85, 113.39f, 85.04f, "w113h85"},
        {"PageSize=w288h432", 203, 288, 432, 288, 432, "w288h432"},
        {"PageSize=w144h72 Resolution=300dpi", 300, 144, 72, 144, 72, "w144h72"},
    };
    for (const Case &c : cases) {
        cups_page_header2_t h = ppdHeader(c.options, OUTPUT_FORMAT_CUPS_RASTER);
        EXPECT_EQ(h.HWResolution[0], c.dpi);
        EXPECT_EQ(h.HWResolution[1], c.dpi);
        EXPECT_EQ(h.cupsBitsPerColor, 1u);
        EXPECT_EQ(h.cupsBitsPerPixel, 1u);
        EXPECT_EQ(h.cupsColorOrder, CUPS_ORDER_CHUNKED);
        EXPECT_EQ(h.cupsColorSpace, CUPS_CSPACE_K);
        EXPECT_EQ(h.cupsNumColors, 1u);
        EXPECT_FALSE(h.Duplex);
        EXPECT_EQ(h.PageSize[0], c.width);
        EXPECT_EQ(h.PageSize[1], c.height);
        EXPECT_FLOAT_EQ(h.cupsImagingBBox[2], c.bboxWidth);
        EXPECT_FLOAT_EQ(h.cupsImagingBBox[3], c.bboxHeight);
        EXPECT_STREQ(h.cupsPageSizeName, c.sizeName);
    }
}

TEST(RasterPrepareHeader, PwgLikeFinalFormatsGetChunkedPixels)
{
    // A PPD whose only ColorModel sets banded order and 8 bits per colour, so each case shows what
    // the output format does to that choice.
    std::string ppd = writePpd(makeScratchDir(),
                               "*OpenUI *ColorModel/Color Mode: PickOne\n"
                               "*DefaultColorModel: Banded\n"
                               "*ColorModel Banded/Banded: \"<</cupsColorOrder 1/cupsColorSpace "
                               "1/cupsBitsPerColor 8>>setpagedevice\"\n"
                               "*CloseUI: *ColorModel\n");
    // For CUPS raster output the banded order is kept, and a pixel is 8 bits, the same as one
    // colour.
    cups_page_header2_t cups = ppdHeader("ColorModel=Banded", OUTPUT_FORMAT_CUPS_RASTER, ppd.c_str());
    EXPECT_EQ(cups.cupsColorOrder, CUPS_ORDER_BANDED);
    EXPECT_EQ(cups.cupsBitsPerPixel, 8u);
    // For PWG, Apple raster and PCLm the header is switched to chunked, with three 8-bit colours
    // packed into a 24-bit pixel, so a line takes `cupsWidth` * 3 bytes.
    for (filter_out_format_t format :
         {OUTPUT_FORMAT_PWG_RASTER, OUTPUT_FORMAT_APPLE_RASTER, OUTPUT_FORMAT_PCLM}) {
        cups_page_header2_t h = ppdHeader("ColorModel=Banded", format, ppd.c_str());
        EXPECT_EQ(h.cupsColorOrder, CUPS_ORDER_CHUNKED);
        EXPECT_EQ(h.cupsBitsPerPixel, 24u);
        EXPECT_EQ(h.cupsBytesPerLine, h.cupsWidth * 3);
    }
}

TEST(RasterPrepareHeader, WithoutPpdJobOptionsWinOverPrinterDefaults)
{
    JobRecord record("media=iso_a6_105x148mm", "");
    filter_data_t &data = record.data;
    // The printer defaults to 300 dpi and letter, while the job asks for A6.
    data.printer_attrs = ippNew();
    ippAddResolution(data.printer_attrs, IPP_TAG_PRINTER, "printer-resolution-default",
                     IPP_RES_PER_INCH, 300, 300);
    ippAddString(data.printer_attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-default", nullptr,
                 "na_letter_8.5x11in");
    cups_page_header2_t h;
    cupsRasterPrepareHeader(&h, &data, OUTPUT_FORMAT_CUPS_RASTER, OUTPUT_FORMAT_CUPS_RASTER, 0,
                            nullptr);
    // The job gives no resolution, so the printer default is used; the size comes from the job
    // instead of `media-default`.
    EXPECT_EQ(h.HWResolution[0], 300u);
    EXPECT_STREQ(h.cupsPageSizeName, "iso_a6_105x148mm");
    // 105 mm is 105 / 25.4 * 72 = 297.6 points, and the header stores 297.
    EXPECT_EQ(h.PageSize[0], 297u);  // 105 mm
}

TEST(RasterPrepareHeader, PwgHeaderImagesTheWholePageAndARequestedSpaceIsTaken)
{
    JobRecord record("media=iso_a6_105x148mm", "");
    filter_data_t &data = record.data;
    cups_page_header2_t h;
    int cspace = CUPS_CSPACE_K;
    cupsRasterPrepareHeader(&h, &data, OUTPUT_FORMAT_PWG_RASTER, OUTPUT_FORMAT_PWG_RASTER, 1,
                            &cspace);
    // The colour space passed in is kept and written back unchanged.
    EXPECT_EQ(cspace, int(CUPS_CSPACE_K));
    EXPECT_EQ(h.cupsColorSpace, CUPS_CSPACE_K);
    EXPECT_EQ(h.cupsNumColors, 1u);
    // With one colour, a pixel is as wide as a colour, and a line is `cupsWidth` times that many
    // bits over 8.
    EXPECT_EQ(h.cupsBitsPerPixel, h.cupsBitsPerColor);
    EXPECT_EQ(h.cupsBytesPerLine, h.cupsWidth * h.cupsBitsPerColor / 8);
    // The imaging box covers the whole page, from 0 to the page size.
    EXPECT_FLOAT_EQ(h.cupsImagingBBox[0], 0);
    EXPECT_FLOAT_EQ(h.cupsImagingBBox[2], h.PageSize[0]);
    EXPECT_FLOAT_EQ(h.cupsImagingBBox[3], h.PageSize[1]);
    EXPECT_STREQ(h.MediaClass, "PwgRaster");
}

}  // namespace
