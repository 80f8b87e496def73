// The shared log: truncated and installed over standard error, links and
// planted files at its name, held to its size.
#include "shared_log.h"

#include "cups_report.h"
#include "file_text.h"
#include "printer_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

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

// Writes of these lengths against a bound of 100 with a 20-byte notice:
// what becomes of each, and how much is in the log after them.
TEST(SharedLogBudget, WritesUntilOnlyTheNoticeFitsThenDrops)
{
    using W = LogWrite;
    struct {
        const char *what;
        std::vector<size_t> lengths;
        std::vector<LogWrite> fates;
        int64_t written;
    } const cases[] = {
        {"within the bound", {50, 30}, {W::kWrite, W::kWrite}, 80},
        {"the notice just fits", {40, 40, 1}, {W::kWrite, W::kWrite, W::kDropWithNotice}, 100},
        {"a long write past it", {50, 31, 1}, {W::kWrite, W::kDropWithNotice, W::kDrop}, 70},
        {"a first write too long", {200}, {W::kDropWithNotice}, 20},
        {"a short write after the notice", {60, 30, 1}, {W::kWrite, W::kDropWithNotice, W::kDrop}, 80},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LogBudget budget{};
        for (size_t i = 0; i < c.lengths.size(); ++i)
            EXPECT_EQ(admitLogWrite(budget, c.lengths[i], 20, 100), c.fates[i]) << i;
        EXPECT_EQ(budget.written, c.written);
        EXPECT_LE(budget.written, 100);
    }
}

constexpr char kNotice[] =
    "korvid_backend: shared log reached its limit of 32 MiB, further lines dropped\n";
constexpr char kPrefix[] = "DEBUG: ";
constexpr size_t kLineLength = 1000;
// Room is kept for the notice and a newline before it; the line that
// crosses the bound is cut after its prefix.
constexpr size_t kWholeLines = (kMaxSharedLogBytes - sizeof kNotice) / kLineLength;
static_assert((kMaxSharedLogBytes - sizeof kNotice) % kLineLength >= sizeof kPrefix - 1,
              "the line at the bound keeps its prefix");

// Lines written in pieces, as the filter's log callback writes them, until
// well past the bound: the log holds the whole lines that fit, as written,
// then the notice once on a line of its own. A line for the user still
// reaches CUPS, and the backend's second opening starts the count afresh.
int logPastTheBound()
{
    unlink(kLogPath);
    openSharedLog(kBackendLogName);
    const std::string text(kLineLength - sizeof kPrefix, 'x');
    for (size_t i = 0; i < kWholeLines + 100; ++i) {
        fputs(kPrefix, stderr);
        fputs(text.c_str(), stderr);
        fputc('\n', stderr);
    }
    reportToCups("ERROR: past the bound\n");
    std::string want;
    for (size_t i = 0; i < kWholeLines; ++i)
        want += kPrefix + text + "\n";
    want += kPrefix + std::string("\n") + kNotice;
    if (readFile(kLogPath) != want)
        return 1;
    openSharedLog(kBackendLogName);
    fprintf(stderr, "korvid_backend: start,argc = 6\n");
    return readFile(kLogPath) == "korvid_backend: start,argc = 6\n" ? 0 : 2;
}

TEST_F(SharedLog, HeldToItsBoundWithOneNotice)
{
    EXPECT_EXIT(exit(logPastTheBound()), ::testing::ExitedWithCode(0), "^ERROR: past the bound\n$");
}

}  // namespace
