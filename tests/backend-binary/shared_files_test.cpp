// What the real backend leaves in /dev/shm and whose hand-off file it
// trusts: the shared log held to its bound, the dumps of one job only,
// names planted before the job, and the user that cups-files.conf in
// CUPS_SERVERROOT makes the filters' user.
#include "backend_harness.h"
#include "printer_limits.h"
#include "raster_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kLp = 7;
constexpr uid_t kDaemon = 1;
constexpr uid_t kNobody = 65534;
const char *const kVictim = "/dev/shm/victim";
// A back stop only: the tests wait for lines and exits.
constexpr int kEventLimitMs = 30000;

bool stripes(unsigned, unsigned y)
{
    return y % 3 == 0;
}

std::vector<TraceRec> labels(const std::vector<TraceRec> &trace)
{
    return records(trace, "label", "complete", "1");
}

bool exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

bool plantVictim()
{
    FILE *fp = fopen(kVictim, "w");
    return fp != nullptr && fputs("keep me", fp) >= 0 && fclose(fp) == 0;
}

// A job of tall, narrow pages without copies: each page still logs a line
// for every row it centres, some 4 MiB a page, and the log stops at its
// bound with the notice as its last line.
TEST(SharedFiles, LogOfTallPagesStopsAtItsBound)
{
    const RasterPage tall = patternPage(8, 65535, stripes);
    PrintRun run = printJob({}, std::vector<RasterPage>(9, tall), "0");
    ASSERT_TRUE(run.r.exited);
    EXPECT_LE(static_cast<int64_t>(run.r.log.size()), kMaxSharedLogBytes);
    // The first pages' lines are kept as written, the last pages' dropped.
    const int pagesLogged =
        countOf(run.r.log, "korvid_backend: memcpy data->h = 65535, i=0, data->rowBytes=1\n");
    EXPECT_GE(pagesLogged, 1);
    EXPECT_LT(pagesLogged, 9);
    const std::string notice =
        "korvid_backend: shared log reached its limit of 32 MiB, further lines dropped\n";
    ASSERT_GE(run.r.log.size(), notice.size());
    EXPECT_EQ(run.r.log.substr(run.r.log.size() - notice.size()), notice);
    EXPECT_EQ(countOf(run.r.log, notice), 1);
}

// Every job leaves the dumps of its last page, and only those.
TEST(SharedFiles, DumpsOfTheLastJobOnly)
{
    PrintRun first = printJob({}, {patternPage(384, 40, stripes)});
    ASSERT_EQ(labels(first.trace).size(), 1u);
    ASSERT_TRUE(exists("/dev/shm/384_40_48.data"));
    PrintRun second = printJob({}, {patternPage(384, 61, stripes)});
    ASSERT_EQ(labels(second.trace).size(), 1u);
    EXPECT_FALSE(exists("/dev/shm/384_40_48.data"));
    EXPECT_TRUE(exists("/dev/shm/384_61_48.data"));
}

// What someone put at a picture's name before the job: a link, a FIFO or
// a file of theirs gives the name up to the backend's picture (the link's
// target is untouched), a folder is refused; one line says which, and the
// label prints either way.
TEST(SharedFiles, WhatIsPlantedAtAPicturesNameIsReplacedOrRefused)
{
    const char *const picture = "/dev/shm/c.bmp";
    struct {
        const char *line;
        bool (*plant)(const char *path);
        bool replaced;
    } const cases[] = {
        {"replaced untrusted link /dev/shm/c.bmp (owner uid 0, 1 links)",
         [](const char *p) { return symlink(kVictim, p) == 0; }, true},
        {"replaced untrusted FIFO /dev/shm/c.bmp (owner uid 0, 1 links)",
         [](const char *p) { return mkfifo(p, 0666) == 0; }, true},
        {"replaced untrusted file /dev/shm/c.bmp (owner uid 65534, 1 links)",
         [](const char *p) { return link(kVictim, p) == 0 && unlink(kVictim) == 0 &&
                                    chown(p, kNobody, kNobody) == 0; }, true},
        {"refused untrusted folder /dev/shm/c.bmp (owner uid 0, 2 links)",
         [](const char *p) { return mkdir(p, 0777) == 0; }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        unlink(picture);
        rmdir(picture);
        ASSERT_TRUE(plantVictim());
        ASSERT_TRUE(c.plant(picture));
        PrintRun run = printJob({}, {patternPage(384, 40, stripes)});
        EXPECT_EQ(labels(run.trace).size(), 1u);
        EXPECT_EQ(countOf(run.r.log, std::string("korvid_backend: ") + c.line + "\n"), 1) << run.r.log;
        struct stat st = {};
        ASSERT_EQ(lstat(picture, &st), 0);
        if (!c.replaced) {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            continue;
        }
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_size, 62 + 48 * 40);
        if (exists(kVictim)) {
            EXPECT_EQ(readFile(kVictim), "keep me");
        }
    }
}

// CUPS runs filters as the User of its cups-files.conf, lp when it names
// none: the hand-off file of that user prints, another's is refused (and
// waited on until the job is cancelled, as a file the filter has yet to
// replace).
TEST(SharedFiles, HandOffFileOfTheUserCupsRunsFiltersAs)
{
    struct {
        const char *config;  // nullptr: no cups-files.conf
        uid_t owner;
        bool printed;
    } const cases[] = {
        {"# the spool's owner\nUser daemon\n", kDaemon, true},
        {"User daemon\n", kLp, false},
        {nullptr, kLp, true},
        {nullptr, kDaemon, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.config ? c.config : "no cups-files.conf") + ", owner " +
                     std::to_string(c.owner));
        Job job;
        job.tmpdir = makeTempDir("job");
        job.serverRoot = makeTempDir("serverroot");
        if (c.config) {
            FILE *fp = fopen((job.serverRoot + "/cups-files.conf").c_str(), "w");
            ASSERT_NE(fp, nullptr);
            fputs(c.config, fp);
            fclose(fp);
        }
        const std::vector<uint8_t> bytes = rasterBytes({patternPage(384, 40, stripes)});
        ASSERT_TRUE(writeFileBytes(handOffPath(job), bytes.data(), bytes.size()));
        ASSERT_EQ(chown(handOffPath(job).c_str(), c.owner, c.owner), 0);
        Emulator e;
        ASSERT_TRUE(startEmulator(e, {}));
        Backend b;
        ASSERT_TRUE(startBackend(b, e, job));
        const std::string refusal = "korvid_backend: refused untrusted file " + handOffPath(job);
        if (!c.printed) {
            EXPECT_TRUE(waitForLog(refusal, kEventLimitMs));
            kill(b.pid, SIGTERM);
        }
        BackendResult r = waitBackend(b, kEventLimitMs);
        stopEmulator(e);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(labels(readTrace(e)).size(), c.printed ? 1u : 0u) << r.log;
        EXPECT_EQ(r.log.find(refusal) != std::string::npos, !c.printed) << r.log;
    }
}

}  // namespace
