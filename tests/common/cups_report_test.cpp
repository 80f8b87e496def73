// Lines for CUPS: on the standard error CUPS gave the program, and in the
// shared log once it has taken standard error's place.
#include "cups_report.h"

#include "file_text.h"
#include "shared_log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Before the shared log is installed, standard error is CUPS's: the line
// goes there once. A line too long for the buffer is cut but keeps its end.
TEST(CupsReport, OnceOnStandardErrorBeforeTheLog)
{
    const std::string longName(600, 'n');
    testing::internal::CaptureStderr();
    reportToCups("ERROR: Page %d cannot be printed\n", 3);
    reportToCups("ERROR: %s\n", longName.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    const size_t first = sizeof "ERROR: Page 3 cannot be printed\n" - 1;
    ASSERT_GT(err.size(), first);
    EXPECT_EQ(err.substr(0, first), "ERROR: Page 3 cannot be printed\n");
    const std::string cut = err.substr(first);
    EXPECT_EQ(cut.size(), 511u);
    EXPECT_EQ(cut.compare(0, 10, "ERROR: nnn"), 0);
    EXPECT_EQ(cut.back(), '\n');
}

int reportWithTheLogInstalled()
{
    openSharedLog(kBackendLogName);
    reportToCups("STATE: +media-empty-error\n");
    tellCups("ERROR: Page %d is not printed.\n", 2);
    return readFile("/dev/shm/zr7print.log") == "STATE: +media-empty-error\n" ? 0 : 1;
}

// With the log in standard error's place, a reported line goes into both,
// once; a line told to CUPS goes to CUPS alone.
TEST(CupsReport, IntoTheLogAndToCups)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(reportWithTheLogInstalled()), ::testing::ExitedWithCode(0),
                "^STATE: \\+media-empty-error\nERROR: Page 2 is not printed.\n$");
}

// Before the log is installed, a line told to CUPS goes to standard error,
// which is CUPS's, cut to the same length as a reported one.
TEST(CupsReport, ToldOnStandardErrorBeforeTheLog)
{
    const std::string longName(600, 'n');
    testing::internal::CaptureStderr();
    tellCups("ERROR: %s\n", longName.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "ERROR: " + longName.substr(0, 511 - 8) + "\n");
}

}  // namespace
