// Lines for CUPS: on the standard error CUPS gave the program, and in the
// shared log once it has taken standard error's place.
#include "cups_report.h"

#include "file_text.h"
#include "printer_limits.h"
#include "shared_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

// Where the bound test's child finds the standard error CUPS gave it.
std::string cupsStderrPath()
{
    return testing::TempDir() + "cups_report_bound_stderr";
}

// Sends ERROR and WARNING lines, reported and told, past the bound, a STATE
// and an INFO line among each ten of them.
int floodWithTheLogInstalled()
{
    int cups = open(cupsStderrPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (cups < 0 || dup2(cups, STDERR_FILENO) < 0)
        return 1;
    close(cups);
    openSharedLog(kBackendLogName);
    for (int i = 1; i <= kMaxCupsMessages + 20; i++) {
        if (i % 2 == 0)
            reportToCups("WARNING: Line %d\n", i);
        else
            tellCups("ERROR: Line %d\n", i);
        if (i % 10 == 0) {
            reportToCups("STATE: +media-empty-error\n");
            reportToCups("INFO: Waiting %d\n", i);
        }
    }
    return 0;
}

// CUPS hears the first kMaxCupsMessages ERROR and WARNING lines, then one
// line in place of the next that says where the rest are, and every STATE
// and INFO line; the shared log holds every reported line, the closing one,
// and the told ones past the bound.
TEST(CupsReport, LinesToCupsAreBounded)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(floodWithTheLogInstalled()), ::testing::ExitedWithCode(0), "");
    const std::string closing =
        "ERROR: Further messages of this job are only in the shared log /dev/shm/zr7print.log.\n";
    std::string cups, log;
    for (int i = 1; i <= kMaxCupsMessages + 20; i++) {
        const std::string line = (i % 2 == 0 ? "WARNING: Line " : "ERROR: Line ") +
                                 std::to_string(i) + "\n";
        if (i <= kMaxCupsMessages)
            cups += line;
        else if (i == kMaxCupsMessages + 1)
            cups += closing;
        if (i % 2 == 0 || i > kMaxCupsMessages)
            log += line;
        if (i == kMaxCupsMessages + 1)
            log += closing;
        if (i % 10 == 0) {
            const std::string passing =
                "STATE: +media-empty-error\nINFO: Waiting " + std::to_string(i) + "\n";
            cups += passing;
            log += passing;
        }
    }
    EXPECT_EQ(readFile(cupsStderrPath().c_str()), cups);
    EXPECT_EQ(readFile("/dev/shm/zr7print.log"), log);
}

}  // namespace
