// The job set-up: output format, PWG raster choice, rendering intent,
// duplex back-side flags, colour-management switches, bi-level mode and the
// page-region marking.
#include "job_setup.h"
#include "ppd_marking.h"
#include "test_support.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// A duplex option whose choices set the header's Duplex and Tumble.
const char kDuplexOption[] =
    "*OpenUI *Duplex/2-Sided: PickOne\n"
    "*DefaultDuplex: None\n"
    "*Duplex None/Off: \"<</Duplex false>>setpagedevice\"\n"
    "*Duplex DuplexNoTumble/Long Edge: \"<</Duplex true/Tumble false>>setpagedevice\"\n"
    "*Duplex DuplexTumble/Short Edge: \"<</Duplex true/Tumble true>>setpagedevice\"\n"
    "*CloseUI: *Duplex\n";

// One set-up run on a record and a fresh state record.
struct JobRun : JobRecord {
    // Zero-initialised so that each run starts from an empty state record, which parseOpts then
    // fills.
    deduzevavaz_doc_t doc{};

    // JobRecord parses the options and opens and marks the PPD. The printer attributes are handed
    // over to the record, whose destructor deletes them with ippDelete.
    JobRun(const char *optionText, const std::string &ppdPath, ipp_t *printerAttrs = nullptr)
        : JobRecord(optionText, ppdPath)
    {
        data.printer_attrs = printerAttrs;
    }
    // parseOpts may load an lcms profile into the state record. It is closed here because nothing
    // else in the test releases it.
    ~JobRun()
    {
        if (doc.colour_profile.colorProfile)
            cmsCloseProfile(doc.colour_profile.colorProfile);
    }
    // The parameters pointer is passed through to parseOpts unchanged. OutputFormatParameter
    // points it at an int. A non-zero return fails the test but does not stop it.
    void run(void *parameters = nullptr) { EXPECT_EQ(parseOpts(&data, parameters, &doc), 0); }
};

// Each message ends with a newline added by captureLog. So this matches text that ends a logged
// line, including a longer line that ends with it.
bool hasLine(const std::string &line)
{
    return capturedLog.find(line + "\n") != std::string::npos;
}

TEST(ParseOpts, OutputFormatParameter)
{
    struct Case {
        // A negative value runs parseOpts with a null parameters pointer instead of a pointer to
        // the number.
        int format;  // -1: no parameter
        const char *logged;
        int pwgraster;
        bool pwgHeader;
    } cases[] = {
        {-1, "CUPS Raster", 0, false}, {0, "CUPS Raster", 0, false}, {1, "CUPS Raster", 0, false},
        {6, "CUPS Raster", 0, false},  {7, "CUPS Raster", 0, false}, {3, "CUPS Raster", 0, false},
        {4, "PWG Raster", 1, true},    {2, "PWG Raster", 0, false},  {5, "PWG Raster", 0, false},
    };
    for (const Case &c : cases) {
        // A mutable copy, because parseOpts takes a non-const pointer to the parameter.
        int format = c.format;
        JobRun withPpd("", ZR7_PPD);
        withPpd.run(c.format < 0 ? nullptr : &format);
        EXPECT_TRUE(hasLine(std::string("deduzevavaz: Output format: ") + c.logged)) << c.format;
        EXPECT_EQ(withPpd.doc.pwgraster, c.pwgraster) << c.format;
        // Without a PPD libcups marks a PWG header by its media class.
        JobRun withoutPpd("", "");
        // withoutPpd's constructor has cleared capturedLog, so the log check above must come
        // before this point.
        withoutPpd.run(c.format < 0 ? nullptr : &format);
        EXPECT_EQ(std::string(withoutPpd.doc.header.MediaClass) == "PwgRaster", c.pwgHeader)
            << c.format;
    }
}

// The PPD's *PWGRaster value turns PWG output on only for yes, on and true in any letter case.
// "1", "false" and an empty value leave it off.
TEST(ParseOpts, PwgRasterByPpdAttribute)
{
    struct Case {
        const char *value;
        int pwgraster;
    } cases[] = {{"Yes", 1}, {"ON", 1}, {"true", 1}, {"1", 0}, {"false", 0}, {"", 0}};
    // One directory serves every case. writePpd rewrites the same test.ppd each time, and JobRun
    // opens it before the next case overwrites it.
    std::string dir = makeScratchDir();
    for (const Case &c : cases) {
        JobRun s("", writePpd(dir, std::string("*PWGRaster: \"") + c.value + "\"\n"));
        s.run();
        EXPECT_EQ(s.doc.pwgraster, c.pwgraster) << c.value;
    }
}

// Without a PPD, PWG raster is the default. A media-class or MediaClass of plain turns it off, and
// media-class wins when both are given.
TEST(ParseOpts, PwgRasterWithoutPpdFollowsTheMediaClass)
{
    struct Case {
        const char *options;
        int pwgraster;
    } cases[] = {
        {"", 1},
        {"media-class=plain", 0},
        {"media-class=PwgRaster", 1},
        {"MediaClass=pwg", 1},
        {"media-class=plain MediaClass=pwg", 0},
    };
    for (const Case &c : cases) {
        JobRun s(c.options, "");
        s.run();
        EXPECT_EQ(s.doc.pwgraster, c.pwgraster) << c.options;
        // Every PPD-less run logs that no PPD was given.
        EXPECT_TRUE(hasLine("deduzevavaz: PPD file is not specified."));
    }
}

TEST(ParseOpts, RenderingIntent)
{
    // The PPD spellings are taken as written: "relative" in lower case gives 0, while
    // RELATIVE_COLORIMETRIC gives 1. From the job option, relative gives 1, relative-bpc 0,
    // absolute 3, and no option 0, logged with an empty name.
    struct Case {
        const char *ppdValue;  // null: no PPD, the job option instead
        const char *option;
        int intent;
        const char *logged;  // the PPD-less intent line
    } cases[] = {
        {"Saturation", "", 2, nullptr},
        {"relative", "", 0, nullptr},
        {"RELATIVE_COLORIMETRIC", "", 1, nullptr},
        {nullptr, "print-rendering-intent=relative", 1, "Print rendering intent = Relative"},
        {nullptr, "print-rendering-intent=relative-bpc", 0, "Print rendering intent = RelativeBpc"},
        {nullptr, "print-rendering-intent=absolute", 3, "Print rendering intent = Absolute"},
        {nullptr, "", 0, "Print rendering intent = "},
    };
    std::string dir = makeScratchDir();
    for (const Case &c : cases) {
        // An empty path makes JobRun open no PPD, so the intent comes from the job option alone.
        std::string ppd = c.ppdValue ? writePpd(dir, std::string("*deduzevavazRenderingIntent: \"") +
                                                         c.ppdValue + "\"\n")
                                     : "";
        JobRun s(c.option, ppd);
        s.run();
        EXPECT_EQ(s.doc.colour_profile.renderingIntent, c.intent) << c.ppdValue << c.option;
        if (c.logged) {
            EXPECT_TRUE(hasLine(c.logged)) << capturedLog;
        }
    }
}

struct Swaps {
    bool imageX, imageY, marginX, marginY;
};

// Compares all four swap flags, each labelled with the case so that a failure names its PPD
// attributes and sides.
void expectSwaps(const deduzevavaz_doc_t &doc, Swaps expected, const std::string &what)
{
    EXPECT_EQ(doc.swap_image_x, expected.imageX) << what;
    EXPECT_EQ(doc.swap_image_y, expected.imageY) << what;
    EXPECT_EQ(doc.swap_margin_x, expected.marginX) << what;
    EXPECT_EQ(doc.swap_margin_y, expected.marginY) << what;
}

TEST(ParseOpts, DuplexBackSideFlagsFromThePpd)
{
    struct Case {
        const char *attributes;
        const char *duplex;
        Swaps swaps;
    } cases[] = {
        {"*cupsBackSide: Rotated\n*APDuplexRequiresFlippedMargin: true\n", "DuplexNoTumble",
         {true, true, true, false}},
        {"*cupsBackSide: Rotated\n", "DuplexTumble", {false, false, false, false}},
        {"*cupsBackSide: Flipped\n*APDuplexRequiresFlippedMargin: false\n", "DuplexNoTumble",
         {false, true, false, true}},
        {"*cupsBackSide: Flipped\n*APDuplexRequiresFlippedMargin: false\n", "DuplexTumble",
         {true, false, true, false}},
        {"*cupsBackSide: Flipped\n", "DuplexTumble", {true, false, true, true}},
        {"*cupsBackSide: ManualTumble\n", "DuplexTumble", {true, true, true, true}},
        {"*cupsBackSide: ManualTumble\n", "DuplexNoTumble", {false, false, false, false}},
        {"*cupsFlipDuplex: True\n", "DuplexNoTumble", {true, true, true, true}},
        {"*cupsBackSide: Rotated\n", "None", {false, false, false, false}},
        {"*cupsBackSide: Normal\n", "DuplexNoTumble", {false, false, false, false}},
    };
    std::string dir = makeScratchDir();
    for (const Case &c : cases) {
        std::string what = std::string(c.attributes) + c.duplex;
        JobRun s((std::string("Duplex=") + c.duplex).c_str(),
                writePpd(dir, std::string(kDuplexOption) + c.attributes));
        s.run();
        expectSwaps(s.doc, c.swaps, what);
        // When *cupsBackSide is present, flip_duplex must be left at 0, so that the back-side
        // handling comes from cupsBackSide alone.
        if (std::string(c.attributes).find("cupsBackSide") != std::string::npos) {
            EXPECT_EQ(s.data.ppd->flip_duplex, 0) << what;
        }
    }
}

TEST(ParseOpts, DuplexBackSideFlagsFromPrinterAttributes)
{
    // The same back-side rules, taken from the printer attributes' pwg-raster-document-sheet-back
    // and the sides option, with no PPD. Here rotated long-edge also swaps the y margin.
    struct Case {
        const char *sheetBack;
        const char *sides;
        Swaps swaps;
    } cases[] = {
        {"rotated", "two-sided-long-edge", {true, true, true, true}},
        {"rotated", "two-sided-short-edge", {false, false, false, false}},
        {"flipped", "two-sided-long-edge", {false, true, false, false}},
        {"flipped", "two-sided-short-edge", {true, false, true, true}},
        {"manual-tumble", "two-sided-short-edge", {true, true, true, true}},
        {"rotated", "one-sided", {false, false, false, false}},
    };
    for (const Case &c : cases) {
        // Owned by JobRun from here on and freed by JobRecord's destructor, so it is not deleted
        // in the loop.
        ipp_t *attrs = ippNew();
        ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back",
                     nullptr, c.sheetBack);
        JobRun s((std::string("sides=") + c.sides).c_str(), "", attrs);
        s.run();
        expectSwaps(s.doc, c.swaps, std::string(c.sheetBack) + " " + c.sides);
    }
}

TEST(ParseOpts, ColourManagementSwitches)
{
    std::string dir = makeScratchDir();
    std::string icc = dir + "/black.icc";
    writeGrayProfile(icc);
    // The profile is keyed by the qualifiers Black..203dpi, matching the PPD's one-bit K header,
    // so parseOpts can find it for the default page setup.
    std::string ppd = writePpd(dir, "*cupsICCProfile Black..203dpi/Label: \"" + icc + "\"\n");

    // Setting cm-calibration turns calibration on and colour management off, and no profile is
    // loaded.
    JobRun calibrating("cm-calibration=0", ppd);
    calibrating.run();
    EXPECT_EQ(calibrating.doc.colour_profile.cm_calibrate, CM_CALIBRATION_ENABLED);
    EXPECT_EQ(calibrating.doc.colour_profile.cm_disabled, 1);
    EXPECT_EQ(calibrating.doc.colour_profile.colorProfile, nullptr);

    // Without the option, the ICC file named in the PPD is opened. JobRun's destructor closes it.
    JobRun managed("", ppd);
    managed.run();
    EXPECT_EQ(managed.doc.colour_profile.cm_calibrate, CM_CALIBRATION_DISABLED);
    EXPECT_EQ(managed.doc.colour_profile.cm_disabled, 0);
    EXPECT_NE(managed.doc.colour_profile.colorProfile, nullptr);

    // The unmodified printer PPD names no ICC profile, so none is loaded.
    JobRun plain("", ZR7_PPD);
    plain.run();
    EXPECT_EQ(plain.doc.colour_profile.colorProfile, nullptr);
}

TEST(ParseOpts, BiLevelIsAPrefixMatch)
{
    struct Case {
        const char *mode;
        int biLevel;
    } cases[] = {{"Bi-Level", 1}, {"bi-level-dither", 1}, {"monochrome", 0},
                 {"process-bi-level", 0}, {"bi-lev", 0}};
    for (const Case &c : cases) {
        JobRun s((std::string("print-color-mode=") + c.mode).c_str(), ZR7_PPD);
        s.run();
        EXPECT_EQ(s.doc.bi_level, c.biLevel) << c.mode;
    }
}

TEST(ParseOpts, PrinterPpdGivesTheOneBitHeaderAndLogsThePageSize)
{
    JobRun s("PageSize=w144h72", ZR7_PPD);
    s.run();
    // The state record reuses the record's open PPD rather than opening its own.
    EXPECT_EQ(s.doc.ppd, s.data.ppd);
    EXPECT_EQ(s.doc.header.cupsBitsPerColor, 1u);
    EXPECT_EQ(s.doc.header.cupsColorSpace, CUPS_CSPACE_K);
    EXPECT_EQ(s.doc.pwgraster, 0);
    // The requested size is both logged and copied into requestedPageSize.
    EXPECT_TRUE(hasLine("deduzevavaz: Page size requested: w144h72")) << capturedLog;
    EXPECT_STREQ(s.doc.requestedPageSize, "w144h72");
}

// Feed and page-region options for the marking rules.
std::string feedOptions(const char *tray1Code, const char *extra)
{
    // One InputSlot choice, Tray1, whose PostScript code the caller supplies, plus a Boolean
    // ManualFeed that defaults to False. Then come the caller's extra lines, such as
    // *RequiresPageRegion.
    return std::string("*OpenUI *InputSlot/Source: PickOne\n*DefaultInputSlot: Tray1\n"
                       "*InputSlot Tray1/Tray 1: \"") +
           tray1Code +
           "\"\n*CloseUI: *InputSlot\n"
           "*OpenUI *ManualFeed/Manual Feed: Boolean\n*DefaultManualFeed: False\n"
           "*ManualFeed True/Yes: \"\"\n*ManualFeed False/No: \"\"\n*CloseUI: *ManualFeed\n" +
           extra;
}

// Custom sizes from 36 to 864 points wide and 36 to 8640 high, with zero hardware margins, so the
// option value Custom.200x300 is accepted.
const char kCustomSize[] =
    "*VariablePaperSize: True\n*MaxMediaWidth: \"864\"\n*MaxMediaHeight: \"8640\"\n"
    "*HWMargins: 0 0 0 0\n"
    "*CustomPageSize True: \"pop pop pop <</PageSize[5 -2 roll]/ImagingBBox null>>setpagedevice\"\n"
    "*ParamCustomPageSize Width: 1 points 36 864\n*ParamCustomPageSize Height: 2 points 36 8640\n"
    "*ParamCustomPageSize WidthOffset: 3 points 0 0\n"
    "*ParamCustomPageSize HeightOffset: 4 points 0 0\n"
    "*ParamCustomPageSize Orientation: 5 int 0 0\n";

// Marks a choice beside whatever else is marked.
void forceMark(ppd_file_t *ppd, const char *keyword, const char *choiceName)
{
    // An unknown keyword or choice gives null and is skipped. An already marked choice is not
    // added to the marked array a second time. Unlike ppdMarkOption, no conflicting choice gets
    // unmarked.
    ppd_choice_t *choice = ppdFindChoice(ppdFindOption(ppd, keyword), choiceName);
    if (choice && !choice->marked) {
        choice->marked = 1;
        cupsArrayAdd(ppd->marked, choice);
    }
}

TEST(HandleRequiresPageRegion, MarksPageSizePageRegionOrNeither)
{
    struct Case {
        std::string extra;
        const char *options;
        bool dropFilters;
        const char *expected;  // "PageSize", "PageRegion" or "" for neither
    } cases[] = {
        {"", "", false, "PageSize"},
        {feedOptions("<</MediaPosition 1>>setpagedevice",
                     "*RequiresPageRegion Tray1: True\n") + kCustomSize,
         "ManualFeed=True InputSlot=Tray1 PageSize=Custom.200x300", false, "PageSize"},
        {feedOptions("<</MediaPosition 1>>setpagedevice", "*RequiresPageRegion Tray1: True\n"),
         "ManualFeed=True InputSlot=Tray1", false, "PageRegion"},
        {feedOptions("<</MediaPosition 1>>setpagedevice", "*RequiresPageRegion Tray1: False\n"),
         "ManualFeed=True InputSlot=Tray1", false, ""},
        {feedOptions("<</MediaPosition 1>>setpagedevice", "*RequiresPageRegion All: True\n"),
         "ManualFeed=True", false, "PageRegion"},
        {feedOptions("", "*RequiresPageRegion Tray1: True\n"), "ManualFeed=False", false,
         "PageSize"},
        {feedOptions("<</MediaPosition 1>>setpagedevice", ""), "ManualFeed=True InputSlot=Tray1",
         false, "PageSize"},
        {feedOptions("<</MediaPosition 1>>setpagedevice", ""), "ManualFeed=True InputSlot=Tray1",
         true, ""},
    };
    std::string dir = makeScratchDir();
    for (const Case &c : cases) {
        std::string what = c.extra + c.options;
        deduzevavaz_doc_t doc{};
        // With dropFilters set, writePpd removes the first *cupsFilter2 line from the copied PPD.
        doc.ppd = ppdOpenFile(writePpd(dir, c.extra, c.dropFilters).c_str());
        ASSERT_NE(doc.ppd, nullptr) << what;
        // Defaults first, then the case's options, in the same order JobRecord uses.
        ppdMarkDefaults(doc.ppd);
        cups_option_t *options = nullptr;
        int count = cupsParseOptions(c.options, 0, &options);
        ppdMarkOptions(doc.ppd, count, options);
        // libcups lets a manual feed unmark the input slot: put back what the
        // case names, and the page region, so that unmarking shows.
        for (int i = 0; i < count; i++)
            forceMark(doc.ppd, options[i].name, options[i].value);
        // Both PageSize and PageRegion start out marked, so the result shows which one
        // handleRqeuiresPageRegion unmarks.
        forceMark(doc.ppd, "PageRegion", "w288h432");

        handleRqeuiresPageRegion(&doc);
        std::string expected = c.expected;
        // Exactly the named choice must remain marked, and for "" neither.
        EXPECT_EQ(ppdFindMarkedChoice(doc.ppd, "PageSize") != nullptr, expected == "PageSize")
            << what;
        EXPECT_EQ(ppdFindMarkedChoice(doc.ppd, "PageRegion") != nullptr, expected == "PageRegion")
            << what;
        cupsFreeOptions(count, options);
        ppdClose(doc.ppd);
    }
}

}  // namespace
