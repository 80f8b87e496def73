// Printer settings from the PPD's default choices: leading integers, the
// shipped PPD, missing options or PPD, and the shared log opened afresh.
#include "settings.h"
#include "decimal_value.h"

#include "prep_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace prep_test;

namespace {

const std::string kFixtures = std::string(ZR7_FIXTURES) + "/backend/";

class Settings : public ::testing::Test {
protected:
    void SetUp() override { resetSettings(); }
    void TearDown() override { unsetenv("PPD"); }

    // Reads the settings from `ppd` (nullptr: "PPD" unset) and returns the
    // shared log as getCupsParm leaves it.
    std::string readSettings(const char *ppd)
    {
        if (ppd)
            setenv("PPD", ppd, 1);
        else
            unsetenv("PPD");
        getCupsParm();
        return readLog();
    }
};

TEST_F(Settings, DefaultChoicesAreReadByTheirLeadingInteger)
{
    const std::string log = readSettings((kFixtures + "settings-values.ppd").c_str());
    EXPECT_EQ(log,
              "korvid_getCupsParm: RotationAngle (Rotation):1(1)\n"
              "korvid_getCupsParm: blackness (Darkness):260(260)\n"
              "korvid_getCupsParm: CutterSet (Cutter):Off(0)\n"
              "korvid_getCupsParm: HorizontalOffset (Horizontal Offset Direction):1(1)\n"
              "korvid_getCupsParm: HorizontalOffsetValue (Horizontal Offset (mm)):3mm(3)\n"
              "korvid_getCupsParm: VERTICALOFFSET (Vertical Offset Direction):1(1)\n"
              "korvid_getCupsParm: VerticalOffsetValue (Vertical Offset (mm)):-2(-2)\n"
              "korvid_getCupsParm: IsDebug (Debug Log):1(1)\n"
              "korvid_getCupsParm: StpTemplateCM (Label Length (cm)):5(5)\n"
              "korvid_getCupsParm: StpTemplateMM (Label Length (extra mm)):3(3)\n");

    PrintData pd = {};
    copySettingsToRecord(&pd);
    EXPECT_EQ(pd.rotation, 1);
    EXPECT_EQ(pd.blackness, 4);  // 260's low 8 bits
    EXPECT_EQ(pd.cutterSet, 0);
    EXPECT_EQ(pd.xOffsetDir, 1);
    EXPECT_EQ(pd.xOffset, 3);
    EXPECT_EQ(pd.yOffsetDir, 1);
    EXPECT_EQ(pd.yOffset, -2);
    EXPECT_EQ(pd.templateCM, 5);
    EXPECT_EQ(pd.templateMM, 3);
}

TEST_F(Settings, ShippedPpdGivesItsDefaults)
{
    const std::string log = readSettings(ZR7_PPD);
    EXPECT_EQ(countLines(log), 10) << log;
    EXPECT_EQ(countOccurrences(log, "korvid_getCupsParm: Blackness (Darkness):8(8)\n"), 1) << log;
    EXPECT_EQ(blackness, 8);
    EXPECT_EQ(rotationAngle, 0);
    EXPECT_EQ(stpTemplateCM, kNoTemplate);
    EXPECT_EQ(stpTemplateMM, 0);
}

TEST_F(Settings, MissingOptionsKeepTheirValues)
{
    const std::string log = readSettings((kFixtures + "settings-no-template-cm.ppd").c_str());
    EXPECT_EQ(log, "korvid_getCupsParm: StpTemplateMM (Label Length (extra mm)):4(4)\n");
    EXPECT_EQ(stpTemplateCM, kNoTemplate);
    EXPECT_EQ(stpTemplateMM, 4);
    EXPECT_EQ(blackness, 0);
}

// Unset, missing and unparsable PPDs: nothing logged, every setting as it was.
TEST_F(Settings, NoPpdLeavesEverySetting)
{
    const std::string missing = kFixtures + "no-such.ppd";
    const std::string invalid = kFixtures + "not-a-ppd.ppd";
    for (const char *ppd : {static_cast<const char *>(nullptr), missing.c_str(), invalid.c_str()}) {
        SCOPED_TRACE(ppd ? ppd : "PPD unset");
        resetSettings();
        EXPECT_EQ(readSettings(ppd), "");
        PrintData pd = {};
        copySettingsToRecord(&pd);
        EXPECT_EQ(pd.rotation, 0);
        EXPECT_EQ(pd.blackness, 0);
        EXPECT_EQ(pd.xOffset, 0);
        EXPECT_EQ(pd.templateCM, kNoTemplate);
    }
}

// The job driver's start lines are gone once the settings are read.
TEST_F(Settings, SharedLogStartsAfresh)
{
    startLog();
    fprintf(stderr, "korvid_backend: start,argc = 6\n");
    const std::string log = readSettings((kFixtures + "settings-no-template-cm.ppd").c_str());
    EXPECT_EQ(countOccurrences(log, "korvid_backend: start"), 0) << log;
}

// The backend runs as root; a link planted at the log's fixed name in the
// world-writable /dev/shm must not truncate its target.
TEST_F(Settings, LinkPlantedAtTheSharedLogIsNotFollowed)
{
    ASSERT_TRUE(plantLink(sharedLogPath()));
    setenv("PPD", (kFixtures + "settings-values.ppd").c_str(), 1);
    getCupsParm();
    EXPECT_EQ(readFile(victimPath()), kVictimText);
    struct stat st;
    ASSERT_EQ(lstat(sharedLogPath(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link's name goes to a log of the backend's own";
    EXPECT_EQ(stpTemplateCM, 5);
}

TEST(ChoiceValue, LeadingIntegerOfTheName)
{
    struct {
        const char *name;
        int value;
    } const cases[] = {
        {"3mm", 3}, {"-2", -2}, {"Off", 0}, {"", 0}, {" 7", 7}, {"+5", 5}, {"999", 999},
        {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decimalValue(c.name), c.value) << '"' << c.name << '"';
}

}  // namespace
