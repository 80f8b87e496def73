// The pure page geometry: print-head units, the work-buffer limit, the
// blank-page rule and the row moves, each checked byte by byte on marked
// pages written over a dirty destination.
#include "page_geometry.h"

#include "prep_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using namespace prep_test;

namespace {

constexpr unsigned char kDirt = 0x55;

PageImage imageOf(const Page &page)
{
    return PageImage{page.bytes.data(), page.w, page.h, page.rowBytes};
}

// The byte of `page` at (row, k), blank outside its rows or row.
unsigned char pageByte(const Page &page, int64_t row, int64_t k)
{
    if (row < 0 || row >= page.h || k < 0 || k >= page.rowBytes)
        return 0;
    return markerByte(row, k);
}

TEST(PageGeometry, CentringDeviationIsHalfTheDifferenceMadeEven)
{
    struct {
        int32_t a, b, deviation;
    } const cases[] = {
        {48, 72, 12}, {53, 72, 10}, {70, 72, 2}, {71, 72, 0}, {72, 72, 0}, {74, 72, 2},
        {75, 72, 2},  {78, 72, 4},  {102, 72, 16}, {72, 102, 16}, {1, 48, 24}, {0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " onto " << c.b);
        EXPECT_EQ(centringDeviation(c.a, c.b), c.deviation);
    }
}

TEST(PageGeometry, SettingsBecomeShiftsInHeadUnits)
{
    struct {
        int32_t xMm, yMm, dpi;
        PageShift shift;
    } const cases[] = {
        {0, 0, 300, {false, 0, false, 0}},
        {1, 0, 203, {true, 1, false, 0}},
        {1, 0, 300, {true, 2, false, 0}},
        {0, 2, 203, {false, 0, true, 15}},
        {3, 5, 300, {true, 5, true, 59}},
        {127, 127, 300, {true, 188, true, 1500}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.xMm << " x " << c.yMm << " mm at " << c.dpi);
        const PageShift got = pageShiftFor(c.xMm, c.yMm, c.dpi, c.dpi);
        EXPECT_EQ(got.sideways, c.shift.sideways);
        EXPECT_EQ(got.xBytes, c.shift.xBytes);
        EXPECT_EQ(got.vertical, c.shift.vertical);
        EXPECT_EQ(got.yLines, c.shift.yLines);
    }
}

TEST(PageGeometry, BlankPageRuleTreatsTheDirectionsApartWithATemplate)
{
    struct {
        const char *name;
        int32_t yLines, dir, h;
        bool hasTemplate;
        int32_t templateLines;
        bool blank;
    } const cases[] = {
        {"no template, down within the page", 199, 0, 200, false, 0, false},
        {"no template, down past the page", 200, 0, 200, false, 0, true},
        {"no template, up past the page", 200, 1, 200, false, 0, true},
        {"no template, direction 2 past the page", 200, 2, 200, false, 0, true},
        {"down past a shorter template", 118, 0, 200, true, 118, true},
        {"down within a longer template", 300, 0, 200, true, 354, false},
        {"up past the page within a longer template", 200, 1, 200, true, 354, true},
        {"up past a shorter template, within the page", 150, 1, 200, true, 118, false},
        {"direction 2 past the template", 129, 2, 200, true, 118, false},
        {"0-row template, down", 0, 0, 200, true, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isBlankPage(c.yLines, c.dir, c.h, c.hasTemplate, c.templateLines), c.blank);
    }
}

TEST(PageGeometry, WorkBufferLimitHoldsWithoutOverflow)
{
    struct {
        int64_t rows, rowBytes;
        bool fits;
    } const cases[] = {
        {0, 0, true},
        {kWorkBufferSize, 1, true},
        {1, kWorkBufferSize, true},
        {29127, 72, true},
        {29128, 72, false},
        {kWorkBufferSize + 1, 1, false},
        {-1, 72, false},
        {72, -1, false},
        {int64_t{1} << 32, int64_t{1} << 32, false},
        {INT64_MAX, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.rowBytes);
        EXPECT_EQ(withinWorkBuffer(c.rows, c.rowBytes), c.fits);
    }
}

TEST(PageGeometry, RowsAreCentredOnOrCutToAnotherLength)
{
    struct {
        int32_t fromRowBytes, toRowBytes;
        int32_t start;  // byte of the new row where the old row's byte 0 lands
    } const cases[] = {
        {48, 72, 12}, {53, 72, 10}, {71, 72, 0}, {72, 72, 0},
        {73, 72, 0},  {74, 72, -2}, {102, 72, -16}, {1, 48, 24},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fromRowBytes << " onto " << c.toRowBytes);
        const Page page = markedPage(c.fromRowBytes, 3);
        std::vector<unsigned char> to(size_t(3) * c.toRowBytes, kDirt);
        const PageImage got = centreOrCropRows(imageOf(page), c.toRowBytes, to.data());
        EXPECT_EQ(got.bytes, to.data());
        EXPECT_EQ(got.w, 8 * c.toRowBytes);
        EXPECT_EQ(got.h, 3);
        EXPECT_EQ(got.rowBytes, c.toRowBytes);
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t j = 0; j < c.toRowBytes; ++j)
                ASSERT_EQ(to[size_t(r) * c.toRowBytes + j], pageByte(page, r, j - c.start))
                    << "row " << r << " byte " << j;
    }
}

TEST(PageGeometry, RowsShiftSidewaysLosingWhatLeavesTheRow)
{
    struct {
        int64_t shift;
        bool towardsRowEnd;
        int64_t delta;  // new byte j is old byte j + delta
    } const cases[] = {
        {0, true, 0},    {5, true, -5},   {5, false, 5},     {47, true, -47},
        {48, true, -48}, {48, false, 48}, {188, false, 188}, {-3, true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.shift << (c.towardsRowEnd ? " towards the end" : " towards the start"));
        const Page page = markedPage(48, 3);
        std::vector<unsigned char> to(page.bytes.size(), kDirt);
        const PageImage got = shiftRowsSideways(imageOf(page), c.shift, c.towardsRowEnd, to.data());
        EXPECT_EQ(got.w, page.w);
        EXPECT_EQ(got.h, 3);
        EXPECT_EQ(got.rowBytes, 48);
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t j = 0; j < 48; ++j)
                ASSERT_EQ(to[size_t(r) * 48 + j], pageByte(page, r, j + c.delta)) << "row " << r << " byte " << j;
    }
}

TEST(PageGeometry, RowsShiftUpOrDownLosingWhatLeavesTheImage)
{
    struct {
        int64_t lines;
        bool up;
        int64_t delta;  // new row i is old row i + delta
    } const cases[] = {
        {0, false, 0}, {3, false, -3}, {3, true, 3}, {9, false, -9}, {10, true, 10}, {500, false, -500}, {-2, true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lines << (c.up ? " up" : " down"));
        const Page page = markedPage(16, 10);
        std::vector<unsigned char> to(page.bytes.size(), kDirt);
        const PageImage got = shiftRowsVertically(imageOf(page), c.lines, c.up, to.data());
        EXPECT_EQ(got.h, 10);
        EXPECT_EQ(got.rowBytes, 16);
        for (int32_t i = 0; i < 10; ++i)
            for (int32_t k = 0; k < 16; ++k)
                ASSERT_EQ(to[size_t(i) * 16 + k], pageByte(page, i + c.delta, k)) << "row " << i << " byte " << k;
    }
}

}  // namespace
