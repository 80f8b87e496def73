// The offset and label template step: offsets in head units, vertical and
// sideways shifts, templates, blank pages, negative offsets and the limits.
#include "offset.h"
#include "page_prep.h"

#include "prep_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

using namespace prep_test;

namespace {

// Each test starts on the 300 dpi head with the work buffer zeroed and a fresh log, so the log
// checks see only the call under test.
class Offset : public ::testing::Test {
protected:
    void SetUp() override
    {
        useHead(300);
        memset(pdData, 0, sizeof pdData);
        startLog();
    }
};

// The expected rows are the dots a setting spans with the fraction dropped, and the bytes are
// those dots over eight rounded up: 10 mm at 300 dpi is 118.1 dots, so 118 rows and 15 bytes,
// while at 203 dpi it is 79.9 dots, so 79 rows and 10 bytes.
TEST(OffsetFigures, MillimetresBecomeBytesAndRowsOfEachHead)
{
    struct {
        int32_t mm, bytes203, bytes300, lines203, lines300;
    } const offsets[] = {
        {1, 1, 2, 7, 11}, {2, 2, 3, 15, 23}, {3, 3, 5, 23, 35}, {5, 5, 8, 39, 59}, {10, 10, 15, 79, 118},
    };
    for (const auto &o : offsets) {
        SCOPED_TRACE(o.mm);
        EXPECT_EQ(xOffsetBytesFor(o.mm, 203), o.bytes203);
        EXPECT_EQ(xOffsetBytesFor(o.mm, 300), o.bytes300);
        EXPECT_EQ(yOffsetLinesFor(o.mm, 203), o.lines203);
        EXPECT_EQ(yOffsetLinesFor(o.mm, 300), o.lines300);
    }
    struct {
        int32_t cm, mm, lines203, lines300;
    } const templates[] = {{1, 0, 79, 118}, {3, 0, 239, 354}, {0, 0, 0, 0}, {5, 3, 423, 625}};
    // Centimetres and millimetres count together: 5 cm 3 mm is 53 mm, 423.6 dots at 203 dpi and
    // 625.98 at 300, so 423 and 625 rows.
    for (const auto &t : templates) {
        SCOPED_TRACE(testing::Message() << t.cm << " cm " << t.mm << " mm");
        EXPECT_EQ(templateLinesFor(t.cm, t.mm, 203), t.lines203);
        EXPECT_EQ(templateLinesFor(t.cm, t.mm, 300), t.lines300);
    }
    // Settings far outside any label must not overflow on the way.
    EXPECT_EQ(templateLinesFor(INT32_MAX, 9, 300), INT32_MAX);
    // The limit holds at the negative end too: the most negative centimetre count comes back as
    // INT32_MIN rather than wrapping.
    EXPECT_EQ(templateLinesFor(INT32_MIN, 0, 300), INT32_MIN);
}

struct VerticalCase {
    const char *name;
    int32_t templateCM, templateMM;
    // A signed byte, so a setting above 127 reads as negative here.
    int8_t yOffset;
    int32_t yDir;
    int result;
    int32_t workRows;  // rows of pdData checked
    int32_t dstStart, srcStart, count;  // where the page's rows land; the rest is blank
};

// A 200-row page, 48 bytes a row, on the 300 dpi head.
TEST_F(Offset, VerticalShiftsTemplatesAndBlankPages)
{
    // Worked through: 2 mm at 300 dpi is 23 rows, so moving down puts page row 0 at row 23 and
    // drops the 23 rows that would pass row 199; 20 mm is 236 rows, past the 200-row page, so the
    // page is blank; 11 mm is 129 rows, past a 1 cm template of 118 rows.
    const VerticalCase cases[] = {
        {"nothing set", kNoTemplate, 0, 0, 0, kOffsetUnshifted, 200, 0, 0, 200},
        {"3 cm template pads", 3, 0, 0, 0, kOffsetUnshifted, 354, 0, 0, 200},
        {"3 cm template, 2 mm down", 3, 0, 2, 0, kOffsetVertical, 354, 23, 0, 200},
        {"2 mm down loses the last rows", kNoTemplate, 0, 2, 0, kOffsetVertical, 200, 23, 0, 177},
        {"2 mm up loses the first rows", kNoTemplate, 0, 2, 1, kOffsetVertical, 200, 0, 23, 177},
        {"down past the page", kNoTemplate, 0, 20, 0, kOffsetBlankOrSideways, 200, 0, 0, 0},
        {"up past the page", kNoTemplate, 0, 20, 1, kOffsetBlankOrSideways, 200, 0, 0, 0},
        {"past a shorter template", 1, 0, 11, 0, kOffsetBlankOrSideways, 200, 0, 0, 0},
        {"0 cm 0 mm template", 0, 0, 0, 0, kOffsetBlankOrSideways, 200, 0, 0, 0},
        // Direction 2 escapes the blank-page test but moves the picture past the label.
        {"direction 2 past the template", 1, 0, 11, 2, kOffsetVertical, 200, 129, 0, 71},
        {"negative offset is none", kNoTemplate, 0, -5, 0, kOffsetUnshifted, 200, 0, 0, 200},
    };
    for (const VerticalCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Dirty the buffer so that rows the step leaves blank must really be written as zeros.
        memset(pdData, 0x55, sizeof pdData);
        Page page = markedPage(48, 200);
        PrintData pd = recordFor(page);
        pd.templateCM = c.templateCM;
        pd.templateMM = c.templateMM;
        pd.yOffset = c.yOffset;
        pd.yOffsetDir = c.yDir;
        ASSERT_EQ(jxOffset(&pd, page.bytes.data(), pdData), c.result);
        // Padding to a template or moving rows leaves the record's size alone: a 3 cm template
        // fills 354 rows of pdData, yet pd.h stays 200.
        EXPECT_EQ(pd.w, 384);
        EXPECT_EQ(pd.h, 200);
        EXPECT_EQ(pd.rowBytes, 48);
        for (int32_t row = 0; row < c.workRows; ++row) {
            const unsigned char *got = pdData + size_t(row) * 48;
            // Rows in the landing band hold the page row shifted by srcStart minus dstStart, so
            // row 0 of the 2 mm up case is page row 23; every other row, template padding
            // included, must be zero.
            if (row >= c.dstStart && row < c.dstStart + c.count)
                ASSERT_EQ(memcmp(got, page.bytes.data() + size_t(row - c.dstStart + c.srcStart) * 48, 48), 0)
                    << "row " << row;
            else
                ASSERT_TRUE(allZero(got, 48)) << "row " << row;
        }
    }
}

// With no offset or template set, only the line written on entry is logged and the page is
// reported unshifted.
TEST_F(Offset, LogsOnlyItsHeadLineWhenNothingIsSet)
{
    Page page = markedPage(48, 10);
    PrintData pd = recordFor(page);
    EXPECT_EQ(jxOffset(&pd, page.bytes.data(), pdData), kOffsetUnshifted);
    EXPECT_EQ(readLog(), "korvid_backend-jxOffset: jxOffset\n");
}

TEST_F(Offset, NegativeOffsetsAreNoShiftWithOneLineEach)
{
    Page page = markedPage(48, 10);
    PrintData pd = recordFor(page);
    pd.xOffset = -128;  // a setting of 128
    pd.yOffset = -1;    // a setting of 255
    EXPECT_EQ(jxOffset(&pd, page.bytes.data(), pdData), kOffsetUnshifted);
    EXPECT_EQ(memcmp(pdData, page.bytes.data(), page.bytes.size()), 0);
    EXPECT_EQ(pd.rowBytes, 48);
    const std::string log = readLog();
    const char xLine[] = "xOffset = -128 is negative, no horizontal shift\n";
    const char yLine[] = "yOffset = -1 is negative, no vertical shift\n";
    EXPECT_EQ(countOccurrences(log, xLine), 1) << log;
    EXPECT_EQ(countOccurrences(log, yLine), 1) << log;
    // The settings are read in the order of the page's axes, x first.
    EXPECT_LT(log.find(xLine), log.find(yLine)) << log;
    // Three lines: the entry line plus one for each negative setting.
    EXPECT_EQ(countLines(log), 3) << log;
}

struct SidewaysCase {
    const char *name;
    int dpi;
    int32_t rowBytes;
    int8_t xOffset;
    int32_t xDir;
    // Byte j of every row of the result is byte j + delta of the page's row,
    // or blank where that lies outside the page's row.
    int32_t delta;
};

// Every case takes the sideways path, which fits each row to the head's row length: a narrow row
// is centred and then moved, a wider row is moved and then its middle kept. For the 102-byte page,
// a 5-byte move towards the end makes byte j come from j - 5, and keeping 72 of 102 bytes from
// byte 16 on gives j + 16 - 5 = j + 11.
TEST_F(Offset, SidewaysShiftsCentreOrCutToTheHead)
{
    const SidewaysCase cases[] = {
        // Centred at 12, then moved 5 bytes towards the row end: starts at 17.
        {"narrow page towards the end", 300, 48, 3, 0, -17},
        {"narrow page towards the start", 300, 48, 3, 1, -7},
        {"as wide as the head", 300, 72, 3, 0, -5},
        // Shifted first (its last 5 bytes lost), then its middle 72 bytes from 16 on.
        {"wider page towards the end", 300, 102, 3, 0, 11},
        {"wider page towards the start", 300, 102, 3, 1, 21},
        {"1 mm is one byte at 203 dpi", 203, 48, 1, 0, -1},
        {"1 mm is two bytes at 300 dpi", 300, 72, 1, 0, -2},
        // 127 mm is 188 bytes: longer than any row, which comes out blank.
        {"narrow row shifted past its end", 300, 48, 127, 0, -1000},
        {"narrow row shifted past its start", 300, 48, 127, 1, 1000},
        {"wide row shifted past its end", 300, 102, 127, 0, -1000},
        {"wide row shifted past its start", 203, 102, 127, 1, 1000},
    };
    for (const SidewaysCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The head is set per case, so the row length d below is 72 at 300 dpi and 48 at 203 dpi.
        useHead(c.dpi);
        memset(pdData, 0x55, sizeof pdData);
        startLog();
        Page page = markedPage(c.rowBytes, 4);
        PrintData pd = recordFor(page);
        pd.xOffset = c.xOffset;
        pd.xOffsetDir = c.xDir;
        ASSERT_EQ(jxOffset(&pd, page.bytes.data(), pdData), kOffsetBlankOrSideways);
        const int32_t d = zr7RowBytes;
        EXPECT_EQ(pd.w, 8 * d);
        EXPECT_EQ(pd.rowBytes, d);
        EXPECT_EQ(pd.h, 4);
        for (int32_t r = 0; r < 4; ++r)
            for (int32_t j = 0; j < d; ++j) {
                const int32_t from = j + c.delta;
                // Bytes moved in from outside the page's row must be blank, so the 127 mm cases,
                // moved further than any row is long, come out all zero.
                const unsigned char want = from >= 0 && from < c.rowBytes ? markerByte(r, from) : 0;
                ASSERT_EQ(pdData[r * d + j], want) << "row " << r << " byte " << j;
            }
        // Only a narrow row moved towards its end takes the logged per-row copy, once for each of
        // the 4 rows.
        const bool narrowTowardsEnd = c.rowBytes < d && c.xDir == 0;
        EXPECT_EQ(countOccurrences(readLog(), "korvid_backend-jxOffset: move copy i="), narrowTowardsEnd ? 4 : 0);
    }
}

TEST_F(Offset, SidewaysThenDownKeepsBothShifts)
{
    // The sideways step widens rows to 72 bytes before the vertical step moves them down: 5 bytes
    // added to the centring start of 12 gives 17, so page row r - 11 lands at row r in bytes 17 to
    // 64, with bytes 65 to 71 blank.
    Page page = markedPage(48, 100);
    PrintData pd = recordFor(page);
    pd.xOffset = 3;  // 5 bytes
    pd.yOffset = 1;  // 11 rows
    ASSERT_EQ(jxOffset(&pd, page.bytes.data(), pdData), kOffsetVertical);
    ASSERT_EQ(pd.rowBytes, 72);
    for (int32_t r = 0; r < 100; ++r) {
        const unsigned char *row = pdData + r * 72;
        if (r < 11) {
            ASSERT_TRUE(allZero(row, 72)) << r;
            continue;
        }
        ASSERT_TRUE(allZero(row, 17)) << r;
        ASSERT_EQ(memcmp(row + 17, page.bytes.data() + (r - 11) * 48, 48), 0) << r;
        ASSERT_TRUE(allZero(row + 65, 7)) << r;
    }
}

// A blank page keeps its width, even with a horizontal offset set.
TEST_F(Offset, BlankPageIgnoresTheHorizontalOffset)
{
    Page page = markedPage(48, 50);
    PrintData pd = recordFor(page);
    pd.xOffset = 3;
    pd.yOffset = 10;  // 118 rows
    // 118 rows of shift is past the 50-row page, so the blank result comes back without the
    // sideways fit, and the row length stays 48.
    EXPECT_EQ(jxOffset(&pd, page.bytes.data(), pdData), kOffsetBlankOrSideways);
    EXPECT_EQ(pd.rowBytes, 48);
    EXPECT_TRUE(allZero(pdData, sizeof pdData));
    EXPECT_EQ(countOccurrences(readLog(), "korvid_backend-jxOffset: yOffsetLines = 118, pd->h = 50\n"), 1);
}

struct LimitCase {
    const char *name;
    int32_t h, rowBytes;
    int32_t templateCM;
    int8_t xOffset;
    const char *line;  // what the one log line says
};

// Each refusal leaves pd.rowBytes as it came in and logs one reason plus the not-printed line. For
// example, 30000 rows of 72 bytes is 2,160,000 bytes, past the buffer; a 300 cm template is 35433
// rows at 300 dpi; and a 16-byte page that fits on its own fails once the sideways shift widens
// its rows to the head's 72 bytes.
TEST_F(Offset, ImagesBeyondTheWorkBufferAreRefused)
{
    const LimitCase cases[] = {
        {"page", 30000, 72, kNoTemplate, 0, "page of 30000 rows x 72 bytes exceeds"},
        {"template rows", 100, 72, 300, 0, "working image of 35433 rows x 72 bytes exceeds"},
        {"template overflowing 32 bits", 100, 72, INT32_MAX, 0, "working image of 2147483647 rows"},
        {"shifted to the head's rows", 30000, 16, kNoTemplate, 5, "page shifted sideways of 30000 rows x 72 bytes"},
        {"negative template", 100, 72, -1, 0, "label template of -118 rows (templateCM=-1, templateMM=0) is negative"},
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.name);
        startLog();
        Page page = markedPage(c.rowBytes, c.h);
        PrintData pd = recordFor(page);
        pd.templateCM = c.templateCM;
        pd.xOffset = c.xOffset;
        EXPECT_EQ(jxOffset(&pd, page.bytes.data(), pdData), kPrepOutsideLimits);
        EXPECT_EQ(pd.rowBytes, c.rowBytes);
        const std::string log = readLog();
        EXPECT_EQ(countOccurrences(log, c.line), 1) << log;
        EXPECT_EQ(countOccurrences(log, "page not printed\n"), 1) << log;
    }
}

}  // namespace
