// The shared log: truncated and installed over standard error, links and
// planted files at its name, held to its size.
#include "shared_log.h"

#include "cups_report.h"
#include "file_text.h"
#include "printer_limits.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <sys/stat.h>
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

// What may stand at the log's name before the program opens it.
enum class Planted { kLink, kFifo, kFolder, kFileOfAnother };

// Plants it, opens the log and writes a line: a link, a FIFO or a file that
// another user made first for everyone to read gives its name up to a new
// log of the program's own, and the link's target, or the planted file that
// its maker still holds open, gets none of the lines; a folder is left as
// it is, and the lines stay on the standard error in place.
int logBeside(Planted planted)
{
    writeFile(kVictim, "keep me");
    unlink(kLogPath);
    bool made = planted == Planted::kLink     ? symlink(kVictim, kLogPath) == 0
                : planted == Planted::kFifo   ? mkfifo(kLogPath, 0666) == 0
                : planted == Planted::kFolder ? mkdir(kLogPath, 0777) == 0
                                              : rename(kVictim, kLogPath) == 0 &&
                                                    chown(kLogPath, 65534, 65534) == 0 &&
                                                    chmod(kLogPath, 0666) == 0;
    if (!made)
        return 2;
    FILE *victim = fopen(planted == Planted::kFileOfAnother ? kLogPath : kVictim, "r");
    openSharedLog(kBackendLogName);
    fprintf(stderr, "korvid_backend: start,argc = 6\n");
    char text[64] = {};
    bool untouched = victim && fgets(text, sizeof text, victim) && std::string(text) == "keep me" &&
                     !fgets(text, sizeof text, victim);
    if (planted == Planted::kFolder)
        return untouched && rmdir(kLogPath) == 0 ? 0 : 1;
    return untouched && readFile(kLogPath) == "korvid_backend: start,argc = 6\n" ? 0 : 1;
}

TEST_F(SharedLog, WhatIsPlantedAtTheLogIsReplacedOrRefusedWithOneLine)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a file of another owner";
    struct {
        Planted planted;
        const char *standardError;
    } const cases[] = {
        {Planted::kLink, "^korvid_backend: replaced untrusted link /dev/shm/zr7print.log "
                         "\\(owner uid 0, 1 links\\)\n$"},
        {Planted::kFifo, "^korvid_backend: replaced untrusted FIFO /dev/shm/zr7print.log "
                         "\\(owner uid 0, 1 links\\)\n$"},
        {Planted::kFolder, "^korvid_backend: refused untrusted folder /dev/shm/zr7print.log "
                           "\\(owner uid 0, 2 links\\)\nkorvid_backend: start,argc = 6\n$"},
        {Planted::kFileOfAnother, "^korvid_backend: replaced untrusted file /dev/shm/zr7print.log "
                                  "\\(owner uid 65534, 1 links\\)\n$"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.standardError);
        EXPECT_EXIT(exit(logBeside(c.planted)), ::testing::ExitedWithCode(0), c.standardError);
    }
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
// then the notice once on a line of its own; lines that a library writes
// through std::cerr (as poppler does) are dropped with the rest. A line for
// the user still reaches CUPS, and the backend's second opening starts the
// count afresh.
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
    std::cerr << "poppler/Syntax Error: past the bound" << std::endl;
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
