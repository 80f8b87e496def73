// The page-size lookup against a PPD's sizes and a printer's media list:
// the size the job asked for first, then the closest, and the page's own
// size when nothing is near.
#include "page_size_match.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Sizes in the order a label PPD might list them: 100x150 mm before 4x6 in,
// and two sizes the same distance from a 102 x 100 page.
const char kSizes[] = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "SIZES.PPD"
*Manufacturer: "Test"
*Product: "(Sizes)"
*ModelName: "Sizes"
*ShortNickName: "Sizes"
*NickName: "Sizes"
*PSVersion: "(3010.000) 0"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: w288h432
*PageSize w283h425/100x150mm: ""
*PageSize w288h432/4x6in: ""
*PageSize w100h100/Square: ""
*PageSize w104h100/Wider square: ""
*CloseUI: *PageSize
*DefaultImageableArea: w288h432
*ImageableArea w283h425/100x150mm: "0 0 283.46 425.2"
*ImageableArea w288h432/4x6in: "0 0 288 432"
*ImageableArea w100h100/Square: "0 0 100 100"
*ImageableArea w104h100/Wider square: "0 0 104 100"
*DefaultPaperDimension: w288h432
*PaperDimension w283h425/100x150mm: "283.46 425.2"
*PaperDimension w288h432/4x6in: "288 432"
*PaperDimension w100h100/Square: "100 100"
*PaperDimension w104h100/Wider square: "104 100"
)PPD";

// Holds a header carrying the page's size and the requested size name. The output slots start at
// -1, so each check shows that the lookup wrote them, and `landscape` stays -1 when no pointer to
// it is passed.
struct Lookup {
    cups_page_header2_t header{};
    double margins[4] = {-1, -1, -1, -1};
    double dimensions[2] = {-1, -1};
    int imageFit = 0;
    int landscape = -1;

    Lookup(unsigned w, unsigned h, const char *requested)
    {
        header.PageSize[0] = w;
        header.PageSize[1] = h;
        // `snprintf` with "%s" copies the request cut to the field's size and always terminated.
        snprintf(header.cupsPageSizeName, sizeof header.cupsPageSizeName, "%s", requested);
    }
};

class PageSizeLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string path = makeScratchDir() + "/sizes.ppd";
        writeFile(path, kSizes);
        // The PPD is written afresh for each test, and a failed open stops the test in `SetUp`.
        ppd = ppdOpenFile(path.c_str());
        ASSERT_TRUE(ppd);
    }
    void TearDown() override { ppdClose(ppd); }
    ppd_file_t *ppd = nullptr;
};

}  // namespace

TEST_F(PageSizeLookup, RequestedSizeThenClosestThenTheFirstOfEquallyClose)
{
    // 286 x 428 gets the requested w288h432 although, with no request, w283h425 wins. At 286 x 429
    // w288h432 is nearer. A request is matched regardless of letter case, but one as far off as
    // w288h432 from 101 x 100 is ignored. 102 x 100 is 2 points from both squares, so the first
    // listed wins unless one is requested. A 432 x 288 page matches w288h432 with its sides
    // exchanged.
    struct Case {
        const char *what;
        unsigned w, h;
        const char *requested;
        bool withLandscape;
        const char *name;
        double width, length;
        int landscape;
    } cases[] = {
        {"near the request, nearer another size", 286, 428, "w288h432", false, "w288h432", 288, 432, -1},
        {"request in other letter case", 286, 428, "W288H432", false, "w288h432", 288, 432, -1},
        {"no request: the closest", 286, 428, "", false, "w283h425", 283.46, 425.2, -1},
        {"closest though listed later", 286, 429, "", false, "w288h432", 288, 432, -1},
        {"request too far: the closest", 101, 100, "w288h432", false, "w100h100", 100, 100, -1},
        {"equally close: the first listed", 102, 100, "", false, "w100h100", 100, 100, -1},
        {"request breaks the tie", 102, 100, "w104h100", false, "w104h100", 104, 100, -1},
        {"landscape page, sides exchanged", 432, 288, "w288h432", true, "w288h432", 288, 432, 1},
        {"upright before exchanged", 100, 102, "", true, "w100h100", 100, 100, 0},
    };
    // Every case returns 0, with zero margins and `imageFit` left at 0.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Lookup l(c.w, c.h, c.requested);
        // `landscape` is passed only where the case allows exchanged sides; otherwise it must stay
        // -1.
        EXPECT_EQ(ppdRasterMatchPPDSize(&l.header, ppd, l.margins, l.dimensions, &l.imageFit,
                                        c.withLandscape ? &l.landscape : nullptr),
                  0);
        EXPECT_STREQ(l.header.cupsPageSizeName, c.name);
        EXPECT_NEAR(l.dimensions[0], c.width, 0.01);
        EXPECT_NEAR(l.dimensions[1], c.length, 0.01);
        EXPECT_EQ(l.landscape, c.landscape);
        EXPECT_EQ(l.imageFit, 0);
        for (double m : l.margins)
            EXPECT_EQ(m, 0);
    }
}

TEST_F(PageSizeLookup, NoSizeNearNamesThePagesOwnSize)
{
    // 500 x 300 is near no listed size: the result is -1, the name is built from the page's own
    // size, and the dimensions are that size.
    Lookup l(500, 300, "w288h432");
    EXPECT_EQ(ppdRasterMatchPPDSize(&l.header, ppd, l.margins, l.dimensions, &l.imageFit, nullptr), -1);
    EXPECT_STREQ(l.header.cupsPageSizeName, "w500h300");
    EXPECT_EQ(l.dimensions[0], 500);
    EXPECT_EQ(l.dimensions[1], 300);
    for (double m : l.margins)
        EXPECT_EQ(m, 0);
}

TEST(PrinterMediaLookup, RequestedSizeFirstAndThePagesOwnSizeWhenNothingIsNear)
{
    // 100x150 mm listed before 4x6 in, as in the PPD above.
    ipp_t *attrs = ippNew();
    // `db` is null until the first size creates `media-col-database`; each later size is appended
    // at the index `ippGetCount` returns.
    ipp_attribute_t *db = nullptr;
    // Dimensions are in hundredths of a millimetre, so 10000 x 15000 is 100 x 150 mm.
    const struct { int x, y; const char *key; } media[] = {
        {10000, 15000, "iso_a6-label_100x150mm"}, {10160, 15240, "na_index-4x6_4x6in"}};
    for (const auto &m : media) {
        ipp_t *size = ippNew();
        ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", m.x);
        ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", m.y);
        ipp_t *col = ippNew();
        ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
        ippAddString(col, IPP_TAG_ZERO, IPP_TAG_KEYWORD, "media-key", nullptr, m.key);
        if (db)
            ippSetCollection(attrs, &db, ippGetCount(db), col);
        else
            db = ippAddCollection(attrs, IPP_TAG_PRINTER, "media-col-database", col);
        ippDelete(size);
        ippDelete(col);
    }
    // Zeroed filter data, so the printer attributes are the only source of sizes.
    filter_data_t data{};
    data.printer_attrs = attrs;
    struct Case {
        unsigned w, h;
        const char *requested, *name;
        int result;
    } cases[] = {
        {286, 428, "na_index-4x6_4x6in", "na_index-4x6_4x6in", 0},
        {286, 428, "", "iso_a6-label_100x150mm", 0},
        {300, 300, "na_index-4x6_4x6in", "w300h300", -1},
    };
    // The first case's request wins over the closer 100x150 mm size. 300 x 300 is near neither
    // size, so the result is -1 and the name is w300h300.
    for (const Case &c : cases) {
        Lookup l(c.w, c.h, c.requested);
        EXPECT_EQ(ippRasterMatchIPPSize(&l.header, &data, l.margins, l.dimensions, &l.imageFit, nullptr),
                  c.result);
        EXPECT_STREQ(l.header.cupsPageSizeName, c.name) << c.w << "x" << c.h << " " << c.requested;
    }
    ippDelete(attrs);
}
