// The real backend on its hand-off file as the filter leaves it, or as it
// may be found instead: a filter that has gone, one still writing, a file at
// the name that is not the filter's or not of this run, a folder the
// backend may pass through but not list, and a cancel while the file is
// awaited.
#include "../common/busy_names.h"
#include "backend_harness.h"
#include "filter_user.h"
#include "raster_fixture.h"

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file wait (200 waits of 100 ms) and the run after it.
constexpr int kJobLimitMs = 40000;
constexpr int kEventLimitMs = 15000;

bool stripes(unsigned x, unsigned y)
{
    return (x + 2 * y) % 11 < 4;
}

RasterPage pageOf(unsigned rows)
{
    return patternPage(384, rows, stripes);
}

std::vector<long long> labels(const Emulator &e)
{
    return completeLabels(readTrace(e));
}

bool removed(const Job &job)
{
    struct stat st;
    return lstat(handOffPath(job).c_str(), &st) != 0;
}

// The filter has gone: its file holds all it ever will, and the backend
// goes on with that at once, never waiting for more or reading it again.
struct GoneCase {
    const char *name;
    std::vector<uint8_t> (*bytes)();
    std::vector<long long> labels;
    int result;
    const char *logHas;
    const char *cupsHas;  // a line that reaches CUPS, or null
};

void PrintTo(const GoneCase &c, std::ostream *os)
{
    *os << c.name;
}

class BackendFilterGone : public testing::TestWithParam<GoneCase> {};

TEST_P(BackendFilterGone, TheJobGoesOnAtOnceWithWhatTheFileHolds)
{
    const GoneCase &c = GetParam();
    Emulator e;
    ASSERT_TRUE(startEmulator(e, {}));
    Job job = freshJob();
    const std::vector<uint8_t> bytes = c.bytes();
    ASSERT_TRUE(writeFileBytes(handOffPath(job), bytes.data(), bytes.size()));
    BackendResult r = runBackend(e, job, kJobLimitMs);
    stopEmulator(e);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(countOf(r.log, "korvid_backend: Wait RasterFile"), 0) << r.log;
    EXPECT_EQ(countOf(r.log, "korvid_backend: tmpfile = "), 1) << "the file is read once";
    EXPECT_EQ(labels(e), c.labels);
    EXPECT_EQ(endResult(r.log), c.result) << r.log;
    EXPECT_NE(r.log.find(c.logHas), std::string::npos) << r.log;
    if (c.cupsHas) {
        EXPECT_EQ(countOf(r.err, c.cupsHas), 1) << r.err;
    }
    EXPECT_TRUE(removed(job));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackendFilterGone,
    testing::Values(
        // An input the filter could not read, or a copy of it that failed:
        // the file stays empty (a PDF it cannot load still gets the
        // synchronisation word).
        GoneCase{"NothingWritten", [] { return std::vector<uint8_t>(); }, {}, -1,
                 "korvid_backend: RasterFile Size:..... 0\nkorvid_backend: cupsRasterOpen fail\n",
                 nullptr},
        GoneCase{"OnlyTheSynchronisationWord", [] { return rasterBytes({}); }, {}, 0,
                 "korvid_backend: RasterFile Size:..... 4\n", nullptr},
        // A full disk: the filter's writes stopped inside page 2's rows.
        GoneCase{"RowsCutShort",
                 [] {
                     std::vector<uint8_t> bytes = rasterBytes({pageOf(40), pageOf(61)});
                     bytes.resize(bytes.size() - 500);
                     return bytes;
                 },
                 {40}, -1, "korvid_backend: len = 0, waitRasterTime = 0\n",
                 "ERROR: Page 2 is cut short in the hand-off file, and the filter has ended; "
                 "the job ends here\n"}),
    [](const testing::TestParamInfo<GoneCase> &p) { return std::string(p.param.name); });

// An earlier run of the same job id (a killed backend or filter, a job
// restarted) can leave its file at the name, the filter's user's as this
// run's is. It is not this run's: the job's options say when the run began,
// and the file was last changed before. The backend waits past it with one
// line, and prints the file that this run's filter makes in its place; the
// earlier pages never print.
struct LeftoverCase {
    const char *name;
    std::vector<uint8_t> (*leftover)();  // null: no earlier file
};

void PrintTo(const LeftoverCase &c, std::ostream *os)
{
    *os << c.name;
}

class BackendEarlierRun : public testing::TestWithParam<LeftoverCase> {};

// The first second after the file at `path` was last changed.
time_t secondAfterChangeOf(const std::string &path)
{
    struct stat st = {};
    stat(path.c_str(), &st);
    return st.st_ctim.tv_sec + 1;
}

TEST_P(BackendEarlierRun, OnlyThisRunsFilePrints)
{
    const LeftoverCase &c = GetParam();
    Emulator e;
    ASSERT_TRUE(startEmulator(e, {}));
    Job job = freshJob();
    const std::string path = handOffPath(job);
    time_t runStart = time(nullptr);
    if (c.leftover != nullptr) {
        const std::vector<uint8_t> earlier = c.leftover();
        ASSERT_TRUE(writeFileBytes(path, earlier.data(), earlier.size()));
        runStart = secondAfterChangeOf(path);
        while (time(nullptr) < runStart)
            usleep(10000);
    }
    job.options = "job-uuid=urn:uuid:6f1c2a7e-0b3d-4e5f-8a9b-1c2d3e4f5a6b time-at-processing=" +
                  std::to_string(runStart) + " PageSize=w144h72";
    const std::string refused = "korvid_backend: refused untrusted file " + path +
                                " (owner uid " + std::to_string(filterUserId()) +
                                ", 1 links, made before this run of the job)\n";
    Backend b;
    ASSERT_TRUE(startBackend(b, e, job));
    if (c.leftover != nullptr) {
        ASSERT_TRUE(waitForLog(refused, kEventLimitMs));
    }
    // This run's filter makes its file anew at the name.
    const std::vector<uint8_t> own = rasterBytes({pageOf(40)});
    unlink(path.c_str());
    ASSERT_TRUE(writeFileBytes(path, own.data(), own.size()));
    BackendResult r = waitBackend(b, kJobLimitMs);
    stopEmulator(e);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(labels(e), (std::vector<long long>{40})) << r.log;
    EXPECT_EQ(countOf(r.log, refused), c.leftover != nullptr ? 1 : 0) << r.log;
    EXPECT_EQ(endResult(r.log), 0) << r.log;
    EXPECT_TRUE(removed(job));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackendEarlierRun,
    testing::Values(LeftoverCase{"NoEarlierFile", nullptr},
                    LeftoverCase{"EarlierPages", [] { return rasterBytes({pageOf(61)}); }},
                    LeftoverCase{"EarlierEmptyFile", [] { return std::vector<uint8_t>(); }},
                    LeftoverCase{"EarlierSynchronisationWordOnly", [] { return rasterBytes({}); }}),
    [](const testing::TestParamInfo<LeftoverCase> &p) { return std::string(p.param.name); });

// A filter that is still writing is waited for, however long it takes: the
// rest of page 2 comes only once page 1 has printed.
TEST(BackendHandOff, AFilterStillWritingIsWaitedFor)
{
    Emulator e;
    ASSERT_TRUE(startEmulator(e, {}));
    Job job = freshJob();
    const std::vector<uint8_t> bytes = rasterBytes({pageOf(40), pageOf(61)});
    const size_t cut = bytes.size() - 500;
    int filter = openFilterFile(handOffPath(job));
    ASSERT_GE(filter, 0);
    ASSERT_EQ(write(filter, bytes.data(), cut), static_cast<ssize_t>(cut));
    Backend b;
    ASSERT_TRUE(startBackend(b, e, job));
    EXPECT_TRUE(waitForTrace(e, "label", kEventLimitMs));
    ASSERT_EQ(write(filter, bytes.data() + cut, bytes.size() - cut),
              static_cast<ssize_t>(bytes.size() - cut));
    close(filter);
    BackendResult r = waitBackend(b, kJobLimitMs);
    stopEmulator(e);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(labels(e), (std::vector<long long>{40, 61})) << r.log;
    EXPECT_EQ(countOf(r.log, "waitRasterTime"), 0) << r.log;
    EXPECT_EQ(endResult(r.log), 0);
}

// A raster file of root's at the hand-off name, as the filter's user can
// move one there that it cannot read: it is no more the job's file than a
// missing one. The wait goes on with one line about it, and the filter's
// own file that replaces it prints.
TEST(BackendHandOff, RootsFileAtTheNameIsWaitedPast)
{
    Emulator e;
    ASSERT_TRUE(startEmulator(e, {}));
    Job job = freshJob();
    const std::string path = handOffPath(job);
    const std::vector<uint8_t> planted = rasterBytes({pageOf(61)});
    ASSERT_TRUE(writeFileBytes(path, planted.data(), planted.size()));
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
    const std::string refused =
        "korvid_backend: refused untrusted file " + path + " (owner uid 0, 1 links)\n";
    Backend b;
    ASSERT_TRUE(startBackend(b, e, job));
    ASSERT_TRUE(waitForLog(refused, kEventLimitMs));
    const std::vector<uint8_t> own = rasterBytes({pageOf(40)});
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_TRUE(writeFileBytes(path, own.data(), own.size()));
    BackendResult r = waitBackend(b, kJobLimitMs);
    stopEmulator(e);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(countOf(r.log, refused), 1) << r.log;
    EXPECT_EQ(countOf(r.log, "refused"), 1) << "one line, not one a wait";
    EXPECT_EQ(labels(e), (std::vector<long long>{40}));
    EXPECT_EQ(endResult(r.log), 0) << r.log;
    EXPECT_TRUE(removed(job));
}

// A file at the name that is never replaced by one the backend takes: the
// wait runs its course, nothing prints, the file is left as it is, and
// CUPS is told why in one line.
struct NeverTakenCase {
    const char *name;
    uid_t owner;
    long long runStartAhead;  // seconds from now to the job's time-at-processing
    std::string why;          // after "ERROR: Nothing is printed: the raster file PATH
                              // is not taken, as "
};

void PrintTo(const NeverTakenCase &c, std::ostream *os)
{
    *os << c.name;
}

class BackendFileNeverTaken : public testing::TestWithParam<NeverTakenCase> {};

TEST_P(BackendFileNeverTaken, NothingPrintsAndCupsIsToldWhy)
{
    const NeverTakenCase &c = GetParam();
    Emulator e;
    ASSERT_TRUE(startEmulator(e, {}));
    Job job = freshJob();
    const std::string path = handOffPath(job);
    job.options = "time-at-processing=" + std::to_string(time(nullptr) + c.runStartAhead);
    const std::vector<uint8_t> planted = rasterBytes({pageOf(61)});
    ASSERT_TRUE(writeFileBytes(path, planted.data(), planted.size()));
    ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
    BackendResult r = runBackend(e, job, kJobLimitMs);
    stopEmulator(e);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(countOf(r.log, "korvid_backend: Wait RasterFile"), 200);
    EXPECT_NE(r.log.find("korvid_backend: fd < 0\n"), std::string::npos) << r.log;
    EXPECT_EQ(endResult(r.log), -1) << r.log;
    const std::string why =
        "ERROR: Nothing is printed: the raster file " + path + " is not taken, as " + c.why + "\n";
    EXPECT_EQ(countOf(r.err, why), 1) << r.err;
    EXPECT_EQ(countOf(r.err, "ERROR:"), 1) << r.err;
    EXPECT_TRUE(labels(e).empty());
    EXPECT_EQ(readFile(path), std::string(planted.begin(), planted.end())) << "left as it was";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackendFileNeverTaken,
    testing::Values(
        NeverTakenCase{"RootsFile", 0, 0,
                       "it belongs to uid 0, not to the user CUPS runs filters as (uid " +
                           std::to_string(filterUserId()) +
                           "; after a change of User in cups-files.conf, restart CUPS)"},
        // The filter's file of a run whose time-at-processing is later than
        // its last change, as with a clock set back: its filter has gone.
        NeverTakenCase{"ChangedBeforeTheRunBegan", filterUserId(), 3600,
                       "it was last changed before this run of the job began (is the system "
                       "clock set back, or the temporary folder on another machine's file "
                       "system?)"}),
    [](const testing::TestParamInfo<NeverTakenCase> &p) { return std::string(p.param.name); });

// A file whose writer still holds its lock is this run's, whatever the
// clocks say: an earlier run's filter has ended, and its lock with it.
TEST(BackendHandOff, AFileStillBeingWrittenIsTakenWhenTheClockWasSetBack)
{
    Emulator e;
    ASSERT_TRUE(startEmulator(e, {}));
    Job job = freshJob();
    job.options = "time-at-processing=" + std::to_string(time(nullptr) + 3600);
    const std::vector<uint8_t> bytes = rasterBytes({pageOf(40)});
    int filter = openFilterFile(handOffPath(job));
    ASSERT_GE(filter, 0);
    ASSERT_EQ(write(filter, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    Backend b;
    ASSERT_TRUE(startBackend(b, e, job));
    EXPECT_TRUE(waitForTrace(e, "label", kEventLimitMs));
    close(filter);
    BackendResult r = waitBackend(b, kJobLimitMs);
    stopEmulator(e);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(labels(e), (std::vector<long long>{40})) << r.log;
    EXPECT_EQ(countOf(r.log, "refused"), 0) << r.log;
    EXPECT_EQ(endResult(r.log), 0) << r.log;
    EXPECT_TRUE(removed(job));
}

// The backend needs only to pass through TMPDIR, not to list it: its file
// is found, printed and removed in a folder it may not read. (Root may read
// any folder, so the backend runs as the filter's user here.)
TEST(BackendHandOff, AFolderThatMayNotBeListed)
{
    Emulator e;
    ASSERT_TRUE(startEmulator(e, {"--share"}));
    Job job = freshJob();
    job.asFilterUser = true;
    const std::vector<uint8_t> bytes = rasterBytes({pageOf(40)});
    ASSERT_TRUE(writeFileBytes(handOffPath(job), bytes.data(), bytes.size()));
    ASSERT_EQ(chmod(job.tmpdir.c_str(), 0733), 0);
    BackendResult r = runBackend(e, job, kJobLimitMs);
    stopEmulator(e);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(countOf(r.log, "korvid_backend: Wait RasterFile"), 0) << r.log;
    EXPECT_EQ(labels(e), (std::vector<long long>{40})) << r.log;
    EXPECT_EQ(endResult(r.log), 0) << r.log;
    EXPECT_TRUE(removed(job));
}

// Where /proc is not mounted (a container or a chroot without it) the job
// goes on all the same: the filter's file is taken, read and removed, and
// the shared log that the filter made is written, not replaced. (The
// printer stand-in's USB needs /proc itself, so the job is cancelled once
// it looks for the printer.)
TEST(BackendHandOff, WithoutProcTheFilesAreUsed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a mount namespace of the backend's own";
    const char *const log = "/dev/shm/zr7print.log";
    Emulator e;
    ASSERT_TRUE(startEmulator(e, {}));
    Job job = freshJob();
    job.withoutProc = true;
    job.keepSharedLog = true;
    unlink(log);
    ASSERT_TRUE(writeFileBytes(log, nullptr, 0));
    struct stat made = {}, used = {};
    stat(log, &made);
    const std::vector<uint8_t> bytes = rasterBytes({pageOf(40)});
    ASSERT_TRUE(writeFileBytes(handOffPath(job), bytes.data(), bytes.size()));
    Backend b;
    ASSERT_TRUE(startBackend(b, e, job));
    EXPECT_TRUE(waitForLog("korvid_backend: Print, w = 384 h = 40 b = 48\n", kEventLimitMs));
    kill(b.pid, SIGTERM);
    BackendResult r = waitBackend(b, kJobLimitMs);
    stopEmulator(e);
    ASSERT_TRUE(r.exited);
    ASSERT_NE(r.status, 125) << "no mount namespace without /proc could be made";
    EXPECT_EQ(countOf(r.log, "korvid_backend: Wait RasterFile"), 0) << r.log;
    EXPECT_EQ(countOf(r.log + r.err, "untrusted"), 0) << r.log << r.err;
    EXPECT_EQ(countOf(r.err, "ERROR:"), 0) << r.err;
    EXPECT_NE(r.log.find("korvid_backend: end, return = 0, fd = "), std::string::npos) << r.log;
    stat(log, &used);
    EXPECT_EQ(used.st_ino, made.st_ino) << "the filter's log was replaced";
    EXPECT_TRUE(removed(job));
}

// A cancel while the file is awaited ends the job at once.
TEST(BackendHandOff, ACancelEndsTheWaitForTheFile)
{
    Emulator e;
    ASSERT_TRUE(startEmulator(e, {}));
    Job job = freshJob();
    Backend b;
    ASSERT_TRUE(startBackend(b, e, job));
    ASSERT_TRUE(waitForLog("korvid_backend: Wait RasterFile", kEventLimitMs));
    kill(b.pid, SIGTERM);
    BackendResult r = waitBackend(b, kJobLimitMs);
    stopEmulator(e);
    ASSERT_TRUE(r.exited);
    size_t cancel = r.log.find("korvid_backend: cancel_job\n");
    ASSERT_NE(cancel, std::string::npos) << r.log;
    const std::string after = r.log.substr(cancel);
    EXPECT_LE(countOf(after, "korvid_backend: Wait RasterFile"), 1) << after;
    EXPECT_NE(after.find("korvid_backend: end, return = 0, fd = -1\n"), std::string::npos) << after;
    EXPECT_EQ(countOf(r.log, "fd < 0"), 0);
}

// A cancel that comes just after the filter has made its file, before the
// backend's next look at the name (it looks every 100 ms): the file it
// would have taken is removed all the same, whether its writer has ended
// or is still at work; a file it would not take is left as it is.
TEST(BackendHandOff, ACancelJustAfterTheFileIsMadeRemovesIt)
{
    struct {
        const char *what;
        uid_t owner;
        bool writerAtWork;
        bool removed;
    } const cases[] = {
        {"the filter's file", filterUserId(), false, true},
        {"the filter's file, still being written", filterUserId(), true, true},
        {"root's file", 0, false, false},
    };
    const std::vector<uint8_t> bytes = rasterBytes({pageOf(40)});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Emulator e;
        ASSERT_TRUE(startEmulator(e, {}));
        Job job = freshJob();
        const std::string path = handOffPath(job);
        Backend b;
        ASSERT_TRUE(startBackend(b, e, job));
        ASSERT_TRUE(waitForLog("korvid_backend: Wait RasterFile", kEventLimitMs));
        int writer = -1;
        if (c.writerAtWork) {
            writer = openFilterFile(path);
            ASSERT_GE(writer, 0);
            ASSERT_EQ(write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        } else {
            ASSERT_TRUE(writeFileBytes(path, bytes.data(), bytes.size()));
            ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
        }
        kill(b.pid, SIGTERM);
        BackendResult r = waitBackend(b, kJobLimitMs);
        if (writer >= 0)
            close(writer);
        stopEmulator(e);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(removed(job), c.removed) << r.log;
        EXPECT_TRUE(labels(e).empty());
        EXPECT_EQ(endResult(r.log), 0) << r.log;
        EXPECT_EQ(countOf(r.err, "ERROR:"), 0) << r.err;
    }
}

// A cancel in the backend's first moments, here while it still reads a PPD
// that is slow to come, ends the job through the driver as any other
// cancel does: the backend exits with its end line, never killed by the
// signal.
TEST(BackendHandOff, ACancelWhileTheSettingsAreReadEndsTheJobCleanly)
{
    Emulator e;
    ASSERT_TRUE(startEmulator(e, {}));
    Job job = freshJob();
    job.ppd = job.tmpdir + "/slow.ppd";
    ASSERT_EQ(mkfifo(job.ppd.c_str(), 0600), 0);
    Backend b;
    ASSERT_TRUE(startBackend(b, e, job));
    ASSERT_TRUE(waitForLog("korvid_backend: start,argc = 6\n", kEventLimitMs));
    for (int i = 0; busy_names::processState(b.pid) != 'S' && i < 1000; i++)
        usleep(10000);
    kill(b.pid, SIGTERM);
    const std::string ppd = readFile(ZR7_PPD);
    int fifo = open(job.ppd.c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(write(fifo, ppd.data(), ppd.size()), static_cast<ssize_t>(ppd.size()));
    close(fifo);
    BackendResult r = waitBackend(b, kJobLimitMs);
    stopEmulator(e);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << "ended by the signal";
    EXPECT_NE(r.log.find("korvid_backend: end, return = 0, fd = -1\n"), std::string::npos) << r.log;
    EXPECT_EQ(countOf(r.log, "korvid_backend: Wait RasterFile"), 0) << r.log;
}

}  // namespace
