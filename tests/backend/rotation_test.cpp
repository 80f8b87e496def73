// Rotation: where each code turns a dot, the 32-dot width of quarter turns
// and the padding bits dropped.
#include "page_prep.h"
#include "rotation.h"

#include "prep_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace prep_test;

namespace {

// Dots are packed most significant bit first: dot x sits in byte x / 8 under mask 0x80 >> (x % 8),
// so x = 9 is byte 1, mask 0x40. The row offset is widened to 64 bits before multiplying.
bool dotAt(const unsigned char *image, int32_t rowBytes, int32_t x, int32_t y)
{
    return image[int64_t{y} * rowBytes + x / 8] & (0x80 >> (x % 8));
}

// Sets a dot with the same bit order dotAt reads.
void setDot(Page &page, int32_t x, int32_t y)
{
    page.bytes[size_t(y) * page.rowBytes + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
}

// Counts set bits in every byte up to `len`. Given the whole work buffer, it also catches stray
// bits far from the picture.
int64_t countDots(const unsigned char *image, int64_t len)
{
    int64_t dots = 0;
    for (int64_t i = 0; i < len; ++i)
        dots += __builtin_popcount(image[i]);
    return dots;
}

// Row bytes round up: 20 dots take 3 bytes, and 203 dots take 26, leaving 5 unused bits per row.
Page blankPage(int32_t w, int32_t h)
{
    const int32_t rowBytes = (w + 7) / 8;
    return Page{w, h, rowBytes, std::vector<unsigned char>(size_t(rowBytes) * h)};
}

// Every byte is 0xFF, so the unused bits past the width are set too. The padding test depends on
// this.
Page blackPage(int32_t w, int32_t h)
{
    Page page = blankPage(w, h);
    memset(page.bytes.data(), 0xFF, page.bytes.size());
    return page;
}

// Clears the work buffer so whole-buffer dot counts see only what bitmapProc writes, and truncates
// the log.
class Rotation : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(tmpData, 0, sizeof tmpData);
        startLog();
    }
};

struct CornerCase {
    int8_t code;
    int32_t newW, newH, newRowBytes;
    int32_t x, y;  // where the top-left dot goes
};

// A 20 x 10 page with one dot at its top-left corner.
TEST_F(Rotation, CornerDotGoesWhereEachCodeTurnsIt)
{
    // A quarter turn makes the 10 rows the new width, padded to 32 dots (4 bytes), and the 20 dots
    // the new height. Counterclockwise, the corner lands bottom-left. Clockwise, it lands at
    // column 31, the last padded column, not column 9. A half turn keeps 20 x 10.
    const CornerCase cases[] = {
        {kRotateQuarterCounterClockwise, 32, 20, 4, 0, 19},
        {kRotateHalf, 20, 10, 3, 19, 9},
        {kRotateQuarterClockwise, 32, 20, 4, 31, 0},
    };
    for (const CornerCase &c : cases) {
        SCOPED_TRACE(int(c.code));
        // Cleared per case: the fixture clears only once.
        memset(tmpData, 0, sizeof tmpData);
        Page page = blankPage(20, 10);
        setDot(page, 0, 0);
        PrintData pd = recordFor(page);
        pd.w = 20;
        pd.rotation = c.code;
        // 1 means the page was turned.
        ASSERT_EQ(bitmapProc(&pd, page.bytes.data(), tmpData), 1);
        EXPECT_EQ(pd.w, c.newW);
        EXPECT_EQ(pd.h, c.newH);
        EXPECT_EQ(pd.rowBytes, c.newRowBytes);
        EXPECT_TRUE(dotAt(tmpData, pd.rowBytes, c.x, c.y));
        // Exactly one dot in the whole buffer: nothing else was set.
        EXPECT_EQ(countDots(tmpData, sizeof tmpData), 1);
    }
}

struct ColumnsCase {
    int32_t h;
    int8_t code;
    int32_t newW;
    int32_t firstColumn, lastColumn;  // the picture's columns; all others blank
};

// A black 384-dot page: the turned rows hold the picture in these columns.
TEST_F(Rotation, QuarterTurnsPadRowsToWholeGroupsOf32Dots)
{
    // 100 rows pad to 128 columns. Counterclockwise keeps the picture in columns 0-99, while
    // clockwise puts it in 28-127 (128 - 100 = 28). 96 rows are three whole groups, so no padding.
    const ColumnsCase cases[] = {
        {100, kRotateQuarterCounterClockwise, 128, 0, 99},
        {100, kRotateQuarterClockwise, 128, 28, 127},
        {96, kRotateQuarterCounterClockwise, 96, 0, 95},
        {96, kRotateQuarterClockwise, 96, 0, 95},
    };
    for (const ColumnsCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "h " << c.h << " code " << int(c.code));
        memset(tmpData, 0, sizeof tmpData);
        Page page = blackPage(384, c.h);
        PrintData pd = recordFor(page);
        pd.rotation = c.code;
        ASSERT_EQ(bitmapProc(&pd, page.bytes.data(), tmpData), 1);
        ASSERT_EQ(pd.w, c.newW);
        ASSERT_EQ(pd.h, 384);
        ASSERT_EQ(pd.rowBytes, c.newW / 8);
        for (int32_t y = 0; y < pd.h; ++y)
            for (int32_t x = 0; x < pd.w; ++x)
                ASSERT_EQ(dotAt(tmpData, pd.rowBytes, x, y), x >= c.firstColumn && x <= c.lastColumn)
                    << "x " << x << " y " << y;
        // Together with the column check, this shows every padding column stayed blank.
        EXPECT_EQ(countDots(tmpData, sizeof tmpData), int64_t{384} * c.h);
    }
}

// 203 dots leave 5 padding bits in each 26-byte row; set, they must vanish.
TEST_F(Rotation, PaddingBitsAfterTheLastDotAreDropped)
{
    // The set padding bits must not turn into dots, so the count must be 203 * 50 = 10150 for each
    // code.
    for (int8_t code : {kRotateQuarterCounterClockwise, kRotateHalf, kRotateQuarterClockwise}) {
        SCOPED_TRACE(int(code));
        memset(tmpData, 0, sizeof tmpData);
        Page page = blackPage(203, 50);
        PrintData pd = recordFor(page);
        pd.w = 203;
        pd.rotation = code;
        ASSERT_EQ(bitmapProc(&pd, page.bytes.data(), tmpData), 1);
        EXPECT_EQ(countDots(tmpData, sizeof tmpData), 203 * 50);
    }
}

// Turning back and forth must give every dot of a random page back.
TEST_F(Rotation, TurnsUndoneGiveThePageBack)
{
    // A fixed seed keeps the page the same on every run.
    std::mt19937 random(7);
    Page page = blankPage(64, 40);
    for (unsigned char &byte : page.bytes)
        byte = static_cast<unsigned char>(random());
    struct {
        int8_t first, second;
    } const pairs[] = {
        {kRotateQuarterCounterClockwise, kRotateQuarterClockwise},
        {kRotateQuarterClockwise, kRotateQuarterCounterClockwise},
        {kRotateHalf, kRotateHalf},
    };
    // Static so a work-buffer-sized array stays off the stack.
    static unsigned char turned[kWorkBufferSize];
    for (const auto &pair : pairs) {
        SCOPED_TRACE(testing::Message() << int(pair.first) << " then " << int(pair.second));
        // Both buffers are cleared per pair, since dots are counted over the whole output buffer.
        memset(turned, 0, sizeof turned);
        memset(tmpData, 0, sizeof tmpData);
        PrintData pd = recordFor(page);
        pd.rotation = pair.first;
        ASSERT_EQ(bitmapProc(&pd, page.bytes.data(), turned), 1);
        // The second turn starts from the w, h and rowBytes the first one left in the record.
        pd.rotation = pair.second;
        ASSERT_EQ(bitmapProc(&pd, turned, tmpData), 1);
        ASSERT_EQ(pd.w, 64);
        ASSERT_EQ(pd.rowBytes, 8);
        // The first 40 rows must match byte for byte. The dot count over the whole buffer shows
        // nothing else is set.
        EXPECT_EQ(memcmp(tmpData, page.bytes.data(), page.bytes.size()), 0);
        EXPECT_EQ(countDots(tmpData, sizeof tmpData), countDots(page.bytes.data(), page.bytes.size()));
    }
}

TEST_F(Rotation, OtherCodesLeaveRecordAndBufferAlone)
{
    // Codes that are not a turn must return 0, keep the record, leave the buffer clear and log
    // only the begin and end lines.
    for (int8_t code : {int8_t{0}, int8_t{4}, int8_t{-1}}) {
        SCOPED_TRACE(int(code));
        // Restarted per code so the log holds just this call's two lines.
        startLog();
        Page page = blackPage(384, 100);
        PrintData pd = recordFor(page);
        pd.rotation = code;
        EXPECT_EQ(bitmapProc(&pd, page.bytes.data(), tmpData), 0);
        EXPECT_EQ(pd.w, 384);
        EXPECT_EQ(pd.h, 100);
        EXPECT_EQ(pd.rowBytes, 48);
        EXPECT_TRUE(allZero(tmpData, sizeof tmpData));
        const std::string rotation = "rotation=" + std::to_string(code) + ",pd->w=384,pd->h=100\n";
        EXPECT_EQ(readLog(), "korvid_backend-bitmapProc begin: " + rotation +
                                 "korvid_backend-bitmapProc end: " + rotation);
    }
}

TEST_F(Rotation, TurnedPageLargerThanTheWorkBufferIsRefused)
{
    struct {
        int32_t w, h;
        int8_t code;
    } const cases[] = {
        {4000, 5000, kRotateQuarterCounterClockwise},  // 4000 rows of 632 bytes
        {40000, 500, kRotateHalf},                      // 500 rows of 5000 bytes
        {8, 2147483647, kRotateQuarterClockwise},       // the width would overflow 32 bits
    };
    // Only 16 bytes: each claimed page must be refused before any of its rows are read, since
    // reading them would run far past this array.
    unsigned char untouched[16] = {};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        startLog();
        PrintData pd = {};
        pd.w = c.w;
        pd.h = c.h;
        // Width rounded up to whole bytes, so the 8-dot case has 1 byte per row.
        pd.rowBytes = (c.w + 7) / 8;
        pd.rotation = c.code;
        // Refusal leaves w and h as given and the work buffer untouched, with one line naming the
        // 2097152-byte limit.
        EXPECT_EQ(bitmapProc(&pd, untouched, tmpData), kPrepOutsideLimits);
        EXPECT_EQ(pd.w, c.w);
        EXPECT_EQ(pd.h, c.h);
        const std::string log = readLog();
        EXPECT_EQ(countOccurrences(log, "exceeds the 2097152-byte work buffer"), 1) << log;
        EXPECT_TRUE(allZero(tmpData, sizeof tmpData));
    }
}

}  // namespace
