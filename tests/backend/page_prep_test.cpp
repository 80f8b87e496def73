// Page preparation as a whole: centring or cutting to the head, templates,
// turned and shifted pages, blank pages and pages outside the limits.
#include "debug_image.h"
#include "page_prep.h"
#include "rotation.h"

#include "prep_test_support.h"
#include "../memory_limit.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace prep_test;

namespace {

class PagePrep : public ::testing::Test {
protected:
    void SetUp() override
    {
        useHead(300);
        startLog();
    }
};

struct CentringCase {
    int32_t rowBytes;
    int32_t deviation;
};

// On the 72-byte head: narrower rows land at the even deviation, wider ones
// give their 72 bytes from it on.
TEST_F(PagePrep, RowsAreCentredOnOrCutToTheHead)
{
    const CentringCase cases[] = {{48, 12}, {53, 10}, {70, 2}, {71, 0}, {72, 0}, {74, 2}, {78, 4}, {102, 16}};
    for (const CentringCase &c : cases) {
        SCOPED_TRACE(c.rowBytes);
        startLog();
        Page page = markedPage(c.rowBytes, 3);
        PrintData pd = recordFor(page);
        ASSERT_EQ(procData(&pd), kPrepOk);
        EXPECT_EQ(pd.w, 576);
        EXPECT_EQ(pd.rowBytes, 72);
        EXPECT_EQ(pd.h, 3);
        ASSERT_EQ(dstDataLen, 3 * 72);
        for (int32_t r = 0; r < 3; ++r)
            for (int32_t j = 0; j < 72; ++j) {
                const int32_t from = c.rowBytes <= 72 ? j - c.deviation : j + c.deviation;
                const unsigned char want = from >= 0 && from < c.rowBytes ? markerByte(r, from) : 0;
                ASSERT_EQ(dstData[r * 72 + j], want) << "row " << r << " byte " << j;
            }
        const std::string log = readLog();
        const std::string deviationLine = "korvid_backend: procData, deviation = " + std::to_string(c.deviation) + "\n";
        EXPECT_EQ(countOccurrences(log, deviationLine), c.rowBytes <= 72 ? 1 : 0) << log;
        EXPECT_EQ(countOccurrences(log, "korvid_backend: memcpy data->h = 3, i="), c.rowBytes <= 72 ? 3 : 0);
        EXPECT_EQ(countOccurrences(log, "korvid_backend: dstData len=216\n"), 1);
        EXPECT_EQ(countOccurrences(log, "korvid_backend: procData end\n"), 1);
    }
}

TEST(CentringDeviation, HalfTheDifferenceMadeEven)
{
    EXPECT_EQ(centringDeviation(72, 53), 10);
    EXPECT_EQ(centringDeviation(53, 72), 10);
    EXPECT_EQ(centringDeviation(102, 72), 16);
}

struct TemplateCase {
    const char *name;
    int32_t templateCM, templateMM;
    int32_t rows;  // rows printed; the page's rows beyond them are cut, rows past the page blank
};

// A 200-row, 48-byte page with a label template on the 300 dpi head.
TEST_F(PagePrep, TemplateSetsTheRowsPrinted)
{
    const TemplateCase cases[] = {
        {"shorter than the page", 1, 0, 118},
        {"longer than the page", 3, 0, 354},
        {"0 cm 0 mm", 0, 0, 0},
    };
    for (const TemplateCase &c : cases) {
        SCOPED_TRACE(c.name);
        startLog();
        Page page = markedPage(48, 200);
        PrintData pd = recordFor(page);
        pd.templateCM = c.templateCM;
        pd.templateMM = c.templateMM;
        ASSERT_EQ(procData(&pd), kPrepOk);
        EXPECT_EQ(pd.h, c.rows);
        ASSERT_EQ(dstDataLen, c.rows * 72);
        ASSERT_NE(dstData, nullptr);
        for (int32_t r = 0; r < c.rows; ++r) {
            const unsigned char *row = dstData + r * 72;
            if (r >= 200) {
                ASSERT_TRUE(allZero(row, 72)) << r;
                continue;
            }
            ASSERT_TRUE(allZero(row, 12)) << r;
            ASSERT_EQ(memcmp(row + 12, page.bytes.data() + r * 48, 48), 0) << r;
            ASSERT_TRUE(allZero(row + 60, 12)) << r;
        }
        const std::string log = readLog();
        EXPECT_EQ(countOccurrences(log, "dstData len="), 0) << log;
        EXPECT_EQ(countOccurrences(log, "memcpy data->h"), 0) << log;
        // The prepared picture has the page's rows only, not the padding.
        EXPECT_EQ(readFile("/dev/shm/b.bmp").size(), 62u + 200 * 48);
    }
}

TEST_F(PagePrep, UnturnedPageSaysSoAndLeavesTheTurnBufferClear)
{
    memset(tmpData, 0x55, sizeof tmpData);
    Page page = markedPage(48, 20);
    PrintData pd = recordFor(page);
    ASSERT_EQ(procData(&pd), kPrepOk);
    EXPECT_TRUE(allZero(tmpData, sizeof tmpData));
    EXPECT_EQ(countOccurrences(readLog(), "korvid_backend: zrs7_Print, preProData = 2\n"), 1);
}

// 384 x 100 black dots turned a quarter: 384 rows of 16 bytes, picture in
// columns 0-99, centred at byte 16 on the 48-byte head.
TEST_F(PagePrep, TurnedPageIsCentredOnTheHead)
{
    useHead(203);
    Page page = markedPage(48, 100);
    memset(page.bytes.data(), 0xFF, page.bytes.size());
    PrintData pd = recordFor(page);
    pd.rotation = kRotateQuarterCounterClockwise;
    ASSERT_EQ(procData(&pd), kPrepOk);
    ASSERT_EQ(pd.h, 384);
    EXPECT_EQ(pd.rowBytes, 48);
    unsigned char want[48] = {};
    memset(want + 16, 0xFF, 12);
    want[28] = 0xF0;
    for (int32_t r = 0; r < 384; ++r)
        ASSERT_EQ(memcmp(dstData + r * 48, want, 48), 0) << r;
    const std::string log = readLog();
    EXPECT_EQ(countOccurrences(log, "preProData"), 0);
    EXPECT_EQ(countOccurrences(log, "korvid_backend: procData, deviation = 16\n"), 1);
}

TEST_F(PagePrep, SidewaysShiftedPageFitsWithoutFurtherCentring)
{
    Page page = markedPage(48, 5);
    PrintData pd = recordFor(page);
    pd.xOffset = 3;  // 5 bytes at 300 dpi
    ASSERT_EQ(procData(&pd), kPrepOk);
    for (int32_t r = 0; r < 5; ++r)
        ASSERT_EQ(memcmp(dstData + r * 72 + 17, page.bytes.data() + r * 48, 48), 0) << r;
    EXPECT_EQ(countOccurrences(readLog(), "korvid_backend: procData, deviation = 0\n"), 1);
}

TEST_F(PagePrep, PageMovedPastItsRowsComesOutBlank)
{
    Page page = markedPage(48, 200);
    PrintData pd = recordFor(page);
    pd.yOffset = 20;  // 236 rows
    ASSERT_EQ(procData(&pd), kPrepOk);
    EXPECT_EQ(pd.h, 200);
    ASSERT_EQ(dstDataLen, 200 * 72);
    EXPECT_TRUE(allZero(dstData, dstDataLen));
}

struct BadPage {
    const char *name;
    int32_t w, h, rowBytes;
    int8_t rotation;
    int32_t templateCM;
    int8_t xOffset;
    const char *line;
};

// None of these may read or write outside a buffer; each is refused with
// one line, and the next page is prepared as usual.
TEST_F(PagePrep, PagesOutsideTheLimitsAreRefusedAndTheJobGoesOn)
{
    const BadPage cases[] = {
        {"no width", 0, 10, 48, 0, kNoTemplate, 0, "is no one-bit page"},
        {"no rows", 384, 0, 48, 0, kNoTemplate, 0, "is no one-bit page"},
        {"no row bytes", 384, 10, 0, 0, kNoTemplate, 0, "is no one-bit page"},
        {"negative width", -384, 10, 48, 0, kNoTemplate, 0, "is no one-bit page"},
        {"negative rows", 384, -10, 48, 0, kNoTemplate, 0, "is no one-bit page"},
        {"rows shorter than the width", 385, 10, 48, 0, kNoTemplate, 0, "is no one-bit page"},
        {"huge width", INT32_MAX, 10, 48, 0, kNoTemplate, 0, "is no one-bit page"},
        {"huge rows", 384, INT32_MAX, 48, 0, kNoTemplate, 0, "exceeds the 2097152-byte work buffer"},
        {"huge row bytes", 384, 10, INT32_MAX, 0, kNoTemplate, 0, "exceeds the 2097152-byte work buffer"},
        {"32-bit overflow", 524288, 65536, 65536, 0, kNoTemplate, 0, "exceeds the 2097152-byte work buffer"},
        {"turned page too large", 4000, 5000, 500, kRotateQuarterClockwise, kNoTemplate, 0, "turned page of 4000 rows"},
        {"template too long", 384, 10, 48, 0, 400, 0, "working image of 47244 rows"},
        {"shifted image too large", 128, 30000, 16, 0, kNoTemplate, 5, "page shifted sideways"},
        {"negative template", 384, 10, 48, 0, -3, 0, "is negative"},
    };
    static std::vector<unsigned char> data(size_t(4) * 1024 * 1024);
    for (const BadPage &c : cases) {
        SCOPED_TRACE(c.name);
        startLog();
        PrintData pd = {};
        pd.w = c.w;
        pd.h = c.h;
        pd.rowBytes = c.rowBytes;
        pd.rotation = c.rotation;
        pd.templateCM = c.templateCM;
        pd.xOffset = c.xOffset;
        pd.data = data.data();
        EXPECT_EQ(procData(&pd), kPrepOutsideLimits);
        EXPECT_EQ(dstData, nullptr);
        EXPECT_EQ(dstDataLen, 0);
        EXPECT_EQ(pd.h, 0);
        const std::string log = readLog();
        EXPECT_EQ(countOccurrences(log, c.line), 1) << log;
        EXPECT_EQ(countOccurrences(log, "page not printed\n"), 1) << log;

        Page next = markedPage(48, 2);
        PrintData good = recordFor(next);
        ASSERT_EQ(procData(&good), kPrepOk);
        EXPECT_EQ(memcmp(dstData + 12, next.bytes.data(), 48), 0);
    }
}

// A 1-byte-wide page on a 1700 cm label: the working image fits, its
// 14 MB fitted page does not fit the memory left.
int prepareWithTightMemory()
{
    Page page = markedPage(1, 10);
    PrintData pd = recordFor(page);
    pd.templateCM = 1700;
    limitData(4 * 1024 * 1024);
    if (procData(&pd) != kPrepOutsideLimits || dstData != nullptr || pd.h != 0)
        return 1;
    if (countOccurrences(readLog(), "cannot allocate dstData of 14456664 bytes") != 1)
        return 2;
    Page next = markedPage(48, 2);
    PrintData good = recordFor(next);
    return procData(&good) == kPrepOk ? 0 : 3;
}

TEST_F(PagePrep, FittedPageThatCannotBeAllocatedIsRefused)
{
    if (kSanitized)
        GTEST_SKIP() << "the sanitizer's shadow memory needs more than the limit leaves";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(prepareWithTightMemory()), ::testing::ExitedWithCode(0), "");
}

// The backend runs as root: a link planted at the picture's name must not
// make it overwrite the link's target; the name gets the backend's own
// picture, and the page is prepared all the same.
TEST_F(PagePrep, LinkPlantedAtThePictureNameIsNotFollowed)
{
    ASSERT_TRUE(plantLink(kPreparedImagePath));
    Page page = markedPage(48, 2);
    PrintData pd = recordFor(page);
    EXPECT_EQ(procData(&pd), kPrepOk);
    EXPECT_EQ(readFile(victimPath()), kVictimText);
    struct stat st;
    ASSERT_EQ(lstat(kPreparedImagePath, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readFile("/dev/shm/384_2_48.data"), std::string(page.bytes.begin(), page.bytes.end()));
}

}  // namespace
