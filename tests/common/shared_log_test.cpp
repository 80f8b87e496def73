// The shared log: truncated and installed over standard error, links and
// planted files at its name.
#include "shared_log.h"

#include "file_text.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

const char *const kLogPath = "/dev/shm/zr7print.log";
const char *const kVictim = "/dev/shm/victim";

// Each case runs in a child, since the shared log takes over standard error.
class SharedLog : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

int logIntoSharedLog()
{
    writeFile(kLogPath, "lines of the program before\n");
    openSharedLog(kBackendLogName);
    fprintf(stderr, "korvid_backend: start,argc = 6\n");
    return readFile(kLogPath) == "korvid_backend: start,argc = 6\n" ? 0 : 1;
}

TEST_F(SharedLog, TruncatesTheLogAndTakesOverStandardError)
{
    EXPECT_EXIT(exit(logIntoSharedLog()), ::testing::ExitedWithCode(0), "");
}

// With a link planted at the log's name, standard error stays where it was
// and the link's target is untouched.
int logBesideAPlantedLink()
{
    writeFile(kVictim, "keep me");
    unlink(kLogPath);
    if (symlink(kVictim, kLogPath) != 0)
        return 2;
    openSharedLog(kBackendLogName);
    fprintf(stderr, "still on the old standard error\n");
    return readFile(kVictim) == "keep me" ? 0 : 1;
}

TEST_F(SharedLog, LinkPlantedAtTheLogIsNotFollowed)
{
    EXPECT_EXIT(exit(logBesideAPlantedLink()), ::testing::ExitedWithCode(0),
                "still on the old standard error");
}

// A log that another user made first, for everyone to read: the lines go
// into a new log of the program's own, and the planted file, which its
// maker still holds open, gets none of them.
int logBesideAPlantedFile()
{
    writeFile(kLogPath, "planted\n");
    if (chown(kLogPath, 65534, 65534) != 0 || chmod(kLogPath, 0666) != 0)
        return 2;
    FILE *planted = fopen(kLogPath, "r");
    openSharedLog(kBackendLogName);
    fprintf(stderr, "korvid_backend: start,argc = 6\n");
    char line[64] = {};
    bool untouched = planted && fgets(line, sizeof line, planted) && std::string(line) == "planted\n" &&
                     !fgets(line, sizeof line, planted);
    return untouched && readFile(kLogPath) == "korvid_backend: start,argc = 6\n" ? 0 : 1;
}

TEST_F(SharedLog, PlantedFileIsReplacedWithOneLine)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a file of another owner";
    EXPECT_EXIT(exit(logBesideAPlantedFile()), ::testing::ExitedWithCode(0),
                "^korvid_backend: replaced untrusted file /dev/shm/zr7print.log "
                "\\(owner uid 65534, 1 links\\)\n$");
}

}  // namespace
