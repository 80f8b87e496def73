// The shared log: truncated and installed over standard error, links and
// planted files at its name, held to its size.
#include "shared_log.h"

#include "busy_names.h"
#include "cups_report.h"
#include "file_text.h"
#include "filter_user.h"
#include "printer_limits.h"

#include <gtest/gtest.h>

#include <fcntl.h>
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
enum class Planted {
    kLink,
    kFifo,
    kFifoWithReader,  // someone blocked in opening it for reading
    kFolder,
    kFileOfAnother,
    kLeasedFile,      // the filter's user's file, under its read lease
    kRunningProgram,  // root's file, being executed
};

// The process that a plant leaves holding the name busy, or -1.
pid_t busyHolder = -1;

bool plant(Planted planted)
{
    busyHolder = -1;
    switch (planted) {
    case Planted::kLink:
        return symlink(kVictim, kLogPath) == 0;
    case Planted::kFifo:
        return mkfifo(kLogPath, 0666) == 0;
    case Planted::kFifoWithReader:
        return mkfifo(kLogPath, 0666) == 0 &&
               (busyHolder = busy_names::startBlockedReader(kLogPath)) > 0;
    case Planted::kFolder:
        return mkdir(kLogPath, 0777) == 0;
    case Planted::kFileOfAnother:
        return rename(kVictim, kLogPath) == 0 && chown(kLogPath, 65534, 65534) == 0 &&
               chmod(kLogPath, 0666) == 0;
    case Planted::kLeasedFile:
        return rename(kVictim, kLogPath) == 0 &&
               chown(kLogPath, filterUserId(), filterUserId()) == 0 &&
               (busyHolder = busy_names::startLeaseHolder(kLogPath)) > 0;
    case Planted::kRunningProgram:
        return (busyHolder = busy_names::startProgramAt(kLogPath)) > 0;
    }
    return false;
}

// Plants it, opens the log and writes a line: whatever stands at the name
// but a folder gives its name up to a new log of the program's own, and the
// link's target, or the planted file that its maker still holds open, gets
// none of the lines; a FIFO is never opened, so a reader blocked on it
// stays blocked; a folder is left as it is, and the lines stay on the
// standard error in place.
int logBeside(Planted planted)
{
    writeFile(kVictim, "keep me");
    unlink(kLogPath);
    if (!plant(planted))
        return 2;
    FILE *victim = fopen(planted == Planted::kFileOfAnother || planted == Planted::kLeasedFile
                             ? kLogPath
                             : kVictim,
                         "r");
    openSharedLog(kBackendLogName);
    fprintf(stderr, "korvid_backend: start,argc = 6\n");
    char text[64] = {};
    bool untouched = victim && fgets(text, sizeof text, victim) && std::string(text) == "keep me" &&
                     !fgets(text, sizeof text, victim);
    bool helperHeld = busyHolder < 0 || busy_names::stillBlockedThenEnd(busyHolder);
    if (planted == Planted::kFolder)
        return untouched && rmdir(kLogPath) == 0 ? 0 : 1;
    return untouched && helperHeld && readFile(kLogPath) == "korvid_backend: start,argc = 6\n" ? 0
                                                                                                 : 1;
}

TEST_F(SharedLog, WhatIsPlantedAtTheLogIsReplacedOrRefusedWithOneLine)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a file of another owner";
    const std::string lp = std::to_string(filterUserId());
    struct {
        Planted planted;
        std::string standardError;
    } const cases[] = {
        {Planted::kLink, "^korvid_backend: replaced untrusted link /dev/shm/zr7print.log "
                         "\\(owner uid 0, 1 links\\)\n$"},
        {Planted::kFifo, "^korvid_backend: replaced untrusted FIFO /dev/shm/zr7print.log "
                         "\\(owner uid 0, 1 links\\)\n$"},
        {Planted::kFifoWithReader, "^korvid_backend: replaced untrusted FIFO /dev/shm/zr7print.log "
                                   "\\(owner uid 0, 1 links\\)\n$"},
        {Planted::kFolder, "^korvid_backend: refused untrusted folder /dev/shm/zr7print.log "
                           "\\(owner uid 0, 2 links\\)\nkorvid_backend: start,argc = 6\n$"},
        {Planted::kFileOfAnother, "^korvid_backend: replaced untrusted file /dev/shm/zr7print.log "
                                  "\\(owner uid 65534, 1 links\\)\n$"},
        {Planted::kLeasedFile, "^korvid_backend: replaced untrusted file /dev/shm/zr7print.log "
                               "\\(owner uid " + lp + ", 1 links, held under a lease\\)\n$"},
        {Planted::kRunningProgram, "^korvid_backend: replaced untrusted file /dev/shm/zr7print.log "
                                   "\\(owner uid 0, 1 links, being executed\\)\n$"},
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

namespace {

// With a folder at the log's name the lines stay on the standard error in
// place, which is held to the log's bound all the same: the notice once,
// and the second opening (the backend's) does not start the count afresh.
// A line for the user is CUPS's, and still reaches it past the bound.
int standInPastTheBound()
{
    unlink(kLogPath);
    const char *standIn = "/dev/shm/stand-in";
    int fd = open(standIn, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (mkdir(kLogPath, 0777) != 0 || fd < 0 || dup2(fd, STDERR_FILENO) < 0)
        return 2;
    close(fd);
    openSharedLog(kBackendLogName);
    const std::string line = std::string(kLineLength - 1, 'x') + "\n";
    for (size_t i = 0; i < kWholeLines + 100; ++i)
        fputs(line.c_str(), stderr);
    openSharedLog(kBackendLogName);
    fputs("korvid_backend: after the second opening\n", stderr);
    const std::string forCups = "ERROR: past the bound\n";
    reportToCups("%s", forCups.c_str());
    std::string text = readFile(standIn);
    bool reachedCups = text.size() >= forCups.size() &&
                       text.compare(text.size() - forCups.size(), forCups.size(), forCups) == 0;
    text.resize(text.size() - (reachedCups ? forCups.size() : 0));
    const std::string notice = kNotice;
    bool bounded = text.size() <= static_cast<size_t>(kMaxSharedLogBytes) &&
                   text.size() > static_cast<size_t>(kMaxSharedLogBytes) - kLineLength - notice.size();
    bool oneNotice = text.find(notice) == text.size() - notice.size();
    bool refusedFirst = text.rfind("korvid_backend: refused untrusted folder", 0) == 0;
    return rmdir(kLogPath) == 0 && reachedCups && bounded && oneNotice && refusedFirst ? 0 : 1;
}

TEST_F(SharedLog, TheStandardErrorInItsPlaceIsHeldToTheSameBound)
{
    EXPECT_EXIT(exit(standInPastTheBound()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
