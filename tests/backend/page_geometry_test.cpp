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

// Destination fill: any byte the function under test leaves unwritten stays 0x55 and fails the
// check against a blank.
constexpr unsigned char kDirt = 0x55;

// The image points at the page's own bytes, so the page must outlive it.
PageImage imageOf(const Page &page)
{
    return PageImage{page.bytes.data(), page.w, page.h, page.rowBytes};
}

// The byte of `page` at (row, k), blank outside its rows or row.
unsigned char pageByte(const Page &page, int64_t row, int64_t k)
{
    // Positions outside the page read as blank, which is what a move or crop must leave there.
    if (row < 0 || row >= page.h || k < 0 || k >= page.rowBytes)
        return 0;
    return markerByte(row, k);
}

// Checks every byte of the rows x rowBytes image in `to` against want(row, byte).
template <typename Want>
void expectBytes(const std::vector<unsigned char> &to, int32_t rows, int32_t rowBytes, Want want)
{
    // Stops at the first wrong byte and reports its row and byte.
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t k = 0; k < rowBytes; ++k)
            ASSERT_EQ(to[size_t(r) * rowBytes + k], want(r, k)) << "row " << r << " byte " << k;
}

TEST(PageGeometry, CentringDeviationIsHalfTheDifferenceMadeEven)
{
    // Half the difference, rounded up to an even number: 53 onto 72 differs by 19, half is 9, made
    // even 10; 75 onto 72 differs by 3, half 1, giving 2. The order of the two lengths does not
    // matter.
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
        // Both axes use the same dpi. A zero setting leaves its shift off, and 127 mm at 300 dpi
        // is 1500.0 dots, so 1500 rows and 188 bytes.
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

// Without a template, every direction is blank once the shift reaches the page height. With one, a
// downward shift is measured against the template's rows and an upward one against the page
// height, and direction 2 is never blank: 129 rows past a 118-row template still prints.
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

// The limit lies between 29127 and 29128 rows of 72 bytes, that is between 2,097,144 and 2,097,216
// bytes. Negative sizes, a product of 2^64 that would wrap, and too many rows, even of zero bytes,
// are all refused.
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

// A positive start centres the old row between blank margins, and a negative one crops it: 102
// onto 72 starts at -16, so new byte 0 is old byte 16. 73 onto 72 starts at 0 and drops the last
// byte.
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
        // New byte j is the old row's byte j - start, blank where that falls outside the old row.
        expectBytes(to, 3, c.toRowBytes,
                    [&](int32_t r, int32_t j) { return pageByte(page, r, j - c.start); });
    }
}

// A 10-row page of 16-byte rows, moved sideways or up and down.
TEST(PageGeometry, RowsShiftLosingWhatLeavesTheImage)
{
    struct {
        const char *name;
        bool vertical;
        int64_t amount;
        bool towardsStart;  // towards row 0 or byte 0: up, or towards the row's start
        int64_t delta;      // the new byte is the old one delta rows (vertical) or bytes further on
    } const cases[] = {
        {"no sideways shift", false, 0, false, 0},
        {"towards the row end", false, 5, false, -5},
        {"towards the row start", false, 5, true, 5},
        {"all but one byte", false, 15, false, -15},
        {"the whole row towards its end", false, 16, false, -16},
        {"the whole row towards its start", false, 16, true, 16},
        {"far past the row", false, 188, true, 188},
        {"negative sideways is none", false, -3, false, 0},
        {"no vertical shift", true, 0, false, 0},
        {"down", true, 3, false, -3},
        {"up", true, 3, true, 3},
        {"down to the last row", true, 9, false, -9},
        {"up past the image", true, 10, true, 10},
        {"far down past the image", true, 500, false, -500},
        {"negative vertical is none", true, -2, true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Page page = markedPage(16, 10);
        std::vector<unsigned char> to(page.bytes.size(), kDirt);
        // The two functions take opposite flags: the vertical one is told whether to move towards
        // row 0, the sideways one whether to move towards the row's end, hence the negation.
        const PageImage got = c.vertical ? shiftRowsVertically(imageOf(page), c.amount, c.towardsStart, to.data())
                                         : shiftRowsSideways(imageOf(page), c.amount, !c.towardsStart, to.data());
        EXPECT_EQ(got.bytes, to.data());
        EXPECT_EQ(got.w, page.w);
        EXPECT_EQ(got.h, 10);
        EXPECT_EQ(got.rowBytes, 16);
        // For example, when moving 3 rows down, row 5 comes from old row 2 and rows 0 to 2 are
        // blank; a negative amount leaves every byte where it was.
        expectBytes(to, 10, 16, [&](int32_t r, int32_t k) {
            return c.vertical ? pageByte(page, r + c.delta, k) : pageByte(page, r, k + c.delta);
        });
    }
}

}  // namespace
