// The job driver of the real backend: waiting for a hand-off file that never
// comes, copies, the banner pause, and cancelling a job stuck on a printer
// fault. The hand-off file's own cases are in backend_handoff_test.cpp.
#include "backend_harness.h"
#include "raster_fixture.h"

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The file wait: 200 waits of 100 ms, and the run after it.
constexpr int kFileWaitLimitMs = 40000;
// A cancelled job must end within this, whatever the printer does.
constexpr int kCancelLimitMs = 10000;
constexpr int kFaultLimitMs = 15000;
// How long a cancelled job still waits for a busy printer to finish a label.
constexpr int kFreeWaitAfterCancelMs = 20000;

bool checker(unsigned x, unsigned y)
{
    return (x / 8 + y / 8) % 2 == 0;
}

bool diagonal(unsigned x, unsigned y)
{
    return x % 97 == y % 97;
}

RasterPage pageOf(unsigned rows)
{
    return patternPage(384, rows, rows % 2 ? diagonal : checker);
}

void writeJobFile(const Job &job, const std::vector<uint8_t> &bytes)
{
    ASSERT_TRUE(writeFileBytes(handOffPath(job), bytes.data(), bytes.size()));
}

TEST(BackendJob, FileReadyAtOnceThroughTheWrapperBackend)
{
    Emulator e;
    ASSERT_TRUE(startEmulator(e, {}));
    Job job = freshJob();
    job.viaWrapper = true;
    writeJobFile(job, rasterBytes({pageOf(40), pageOf(61)}));
    BackendResult r = runBackend(e, job);
    stopEmulator(e);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(countOf(r.log, "korvid_backend: RasterFile Size:..... "), 1) << r.log;
    EXPECT_EQ(countOf(r.log, "korvid_backend: Wait RasterFile"), 0);
    EXPECT_EQ(countOf(r.log, "PID:a4b6 VID:0525\n"), 2) << "the devices are listed once a page";
    EXPECT_EQ(completeLabels(readTrace(e)), (std::vector<long long>{40, 61}));
    EXPECT_EQ(endResult(r.log), 0);
    EXPECT_NE(access(handOffPath(job).c_str(), F_OK), 0) << "the hand-off file is removed";
}

TEST(BackendJob, FileNeverCreated)
{
    Emulator e;
    ASSERT_TRUE(startEmulator(e, {}));
    const Job job = freshJob();
    BackendResult r = runBackend(e, job, kFileWaitLimitMs);
    stopEmulator(e);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(countOf(r.log, "korvid_backend: Wait RasterFile....."), 200);
    EXPECT_EQ(countOf(r.log, "RasterFile Size"), 0);
    EXPECT_NE(r.log.find("korvid_backend: fd < 0\n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("korvid_backend: end, return = -1, fd = -1\n"), std::string::npos)
        << r.log;
    EXPECT_EQ(r.err, "ERROR: Nothing is printed: the filter made no raster file " +
                         handOffPath(job) + " within 20 s\n");
    EXPECT_TRUE(records(readTrace(e), "open").empty());
}

TEST(BackendJob, CopiesZeroOpensThePrinterButSendsNothing)
{
    PrintRun run = printJob({}, {pageOf(40)}, "0");
    ASSERT_TRUE(run.r.exited);
    EXPECT_EQ(records(run.trace, "frame").size(), 1u) << "only the head query";
    EXPECT_EQ(records(run.trace, "open").size(), 1u);
    EXPECT_EQ(endResult(run.r.log), 0);
}

TEST(BackendJob, BannerPausesOneSecond)
{
    Emulator e;
    ASSERT_TRUE(startEmulator(e, {}));
    Job job = freshJob();
    job.contentType = "application/vnd.cups-pdf-banner";
    writeJobFile(job, rasterBytes({pageOf(40)}));
    BackendResult r = runBackend(e, job);
    stopEmulator(e);
    ASSERT_TRUE(r.exited);
    EXPECT_GE(r.ms, 1000);
    EXPECT_EQ(completeLabels(readTrace(e)), (std::vector<long long>{40}));
}

// Page 1 has more rows than a label can (4, nothing sent); page 2 never
// gets its print head answered. The cancel gives page 2 up, and the end
// line keeps page 1's result.
TEST(BackendJob, SigtermWhileThePrinterCannotBeOpened)
{
    Emulator e;
    ASSERT_TRUE(startEmulator(e, {"--at", "status:2-=len:12"}));
    Job job = freshJob();
    writeJobFile(job, rasterBytes({patternPage(8, 70000, checker), pageOf(61)}));
    Backend b;
    ASSERT_TRUE(startBackend(b, e, job));
    EXPECT_TRUE(waitForLog("PID:a4b6 VID:0525\nPID:a4b6 VID:0525\n", kFaultLimitMs));
    kill(b.pid, SIGTERM);
    BackendResult r = waitBackend(b, kFaultLimitMs + kCancelLimitMs);
    stopEmulator(e);
    ASSERT_TRUE(r.exited);
    EXPECT_NE(r.log.find("korvid_backend: cancel_job\n"), std::string::npos);
    EXPECT_EQ(endResult(r.log), 4) << r.log;
    EXPECT_TRUE(records(readTrace(e), "frame", "kind", "data").empty());
}

// The scheduler's end of standard error has gone when the backend has a
// line for it (copy 1 of page 1 is lost): the backend goes on, prints page
// 2 and cleans up, not ended by SIGPIPE half-way.
TEST(BackendJob, StandardErrorWithNoReaderDoesNotEndTheJob)
{
    Emulator e;
    ASSERT_TRUE(startEmulator(e, {"--at", "status:2-4=len:12"}));
    Job job = freshJob();
    job.cupsStderrGone = true;
    writeJobFile(job, rasterBytes({pageOf(100), pageOf(61)}));
    Backend b;
    ASSERT_TRUE(startBackend(b, e, job));
    BackendResult r = waitBackend(b, kFaultLimitMs);
    stopEmulator(e);
    ASSERT_TRUE(r.exited) << r.log;
    EXPECT_EQ(r.status, 0) << "ended by a signal";
    EXPECT_NE(r.log.find("ERROR: Page 1: 1 of 1 copies not printed"), std::string::npos) << r.log;
    EXPECT_EQ(endResult(r.log), 0) << r.log;
    EXPECT_EQ(completeLabels(readTrace(e)), (std::vector<long long>{61}));
    EXPECT_NE(access(handOffPath(job).c_str(), F_OK), 0) << "the hand-off file is removed";
}

TEST(BackendJob, UnplugDuringAPageThenTheNextPagePrints)
{
    PrintRun run = printJob({"--at", "band:1.2=unplug"}, {pageOf(100), pageOf(61)});
    ASSERT_TRUE(run.r.exited);
    EXPECT_EQ(run.emulatorExit, 0);
    EXPECT_EQ(records(run.trace, "unplug").size(), 1u);
    EXPECT_EQ(completeLabels(run.trace), (std::vector<long long>{61}));
    EXPECT_EQ(records(run.trace, "label", "complete", "0").size(), 1u) << "page 1, cut short";
    EXPECT_EQ(endResult(run.r.log), 0) << "the last page's result";
}

// A printer fault that keeps the backend waiting: the job is cancelled and
// must end; once the fault is gone, the next job prints.
struct StuckCase {
    const char *name;
    std::vector<std::string> args;
    size_t stuckAfterFrames;   // the fault is reached with this many frames
    const char *stuckLog;      // or with this in the log
    int cancelLimitMs = kCancelLimitMs;
    bool notified = false;     // CUPS was told of the wait, which the cancel must close
};

// The last INFO line that CUPS was given: the printer's message once the
// job has ended.
std::string lastInfoLine(const std::string &err)
{
    size_t at = ("\n" + err).rfind("\nINFO: ");
    if (at == std::string::npos)
        return "";
    return err.substr(at, err.find('\n', at) - at);
}

void PrintTo(const StuckCase &c, std::ostream *os)
{
    *os << c.name;
}

class BackendCancel : public testing::TestWithParam<StuckCase> {};

std::string logTail(const std::string &log)
{
    constexpr size_t kTail = 2000;
    return log.size() > kTail ? log.substr(log.size() - kTail) : log;
}

bool reached(const Emulator &e, const StuckCase &c)
{
    for (int waited = 0; waited < kFaultLimitMs; waited += 50) {
        if (c.stuckLog ? waitForLog(c.stuckLog, 50)
                       : records(readTrace(e), "frame").size() >= c.stuckAfterFrames)
            return true;
        usleep(50000);
    }
    return false;
}

TEST_P(BackendCancel, EndsAndTheNextJobPrints)
{
    const StuckCase &c = GetParam();
    Emulator e;
    ASSERT_TRUE(startEmulator(e, c.args));
    Job job = freshJob();
    writeJobFile(job, rasterBytes({pageOf(100)}));
    Backend b;
    ASSERT_TRUE(startBackend(b, e, job));
    ASSERT_TRUE(reached(e, c));
    kill(b.pid, SIGTERM);
    // The time limit counts from the cancel.
    b.startMs = nowMs();
    BackendResult r = waitBackend(b, c.cancelLimitMs);
    EXPECT_TRUE(r.exited) << "the cancelled job hangs; its log ends:\n" << logTail(r.log);
    EXPECT_NE(endResult(r.log), kNoEndLine);
    EXPECT_NE(access(handOffPath(job).c_str(), F_OK), 0) << "the hand-off file is removed";
    if (c.notified) {
        EXPECT_EQ(lastInfoLine(r.err),
                  "INFO: The job is cancelled, it no longer waits for the printer")
            << r.err;
    }

    ASSERT_TRUE(healEmulator(e));
    size_t labelsBefore = records(readTrace(e), "label", "complete", "1").size();
    Job next = freshJob();
    next.jobId = 8;
    writeJobFile(next, rasterBytes({pageOf(61)}));
    BackendResult r2 = runBackend(e, next);
    stopEmulator(e);
    ASSERT_TRUE(r2.exited) << r2.log;
    EXPECT_EQ(endResult(r2.log), 0) << r2.log;
    std::vector<TraceRec> labels = records(readTrace(e), "label", "complete", "1");
    ASSERT_EQ(labels.size(), labelsBefore + 1);
    EXPECT_EQ(labels.back().num("rows"), 61);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackendCancel,
    testing::Values(StuckCase{"BusyAtTheStatusWait", {"--at", "status:2-=flags:0x80"}, 4, nullptr},
                    StuckCase{"WaitStateAtTheStatusWait", {"--at", "status:2-=state:0x20"}, 4, nullptr},
                    // The label being sent is waited for 20 s more, then
                    // the job ends all the same.
                    StuckCase{"BusyInTheFreePoll",
                              {"--at", "band:1.1=flags:0x01", "--at", "status:3-=flags:0x01"}, 6,
                              nullptr, kCancelLimitMs + kFreeWaitAfterCancelMs},
                    StuckCase{"UnknownPrintHead", {"--head", "2"}, 1, nullptr, kCancelLimitMs, true},
                    StuckCase{"NoReplyToAnyBand", {"--at", "data:1-=none"}, 3, nullptr},
                    StuckCase{"PrinterNotPluggedIn", {"--absent", "1000"}, 0,
                              "*** initial USB lib failed! \n", kCancelLimitMs, true}),
    [](const testing::TestParamInfo<StuckCase> &p) { return std::string(p.param.name); });

// A printer that has stopped answering costs each copy's status wait its
// reply time-out; once the job is cancelled, the first such wait ends the
// page instead of every copy left waiting in turn.
TEST(BackendCancel, ASilentPrinterDoesNotHoldACancelledJobOverItsCopies)
{
    Emulator e;
    ASSERT_TRUE(startEmulator(e, {"--at", "status:2-=none"}));
    Job job = freshJob();
    job.copies = "15";
    writeJobFile(job, rasterBytes({pageOf(100)}));
    Backend b;
    ASSERT_TRUE(startBackend(b, e, job));
    ASSERT_TRUE(waitForTrace(e, "timeout", kFaultLimitMs)) << "the wait before copy 1 times out";
    kill(b.pid, SIGTERM);
    BackendResult r = waitBackend(b, kFaultLimitMs);
    stopEmulator(e);
    EXPECT_TRUE(r.exited) << logTail(r.log);
    EXPECT_EQ(endResult(r.log), 0) << logTail(r.log);
    // The head query, the wait before copy 1 and at most the one under way
    // at the cancel; not one for each of the 15 copies.
    EXPECT_LE(records(readTrace(e), "frame", "kind", "status").size(), 3u);
    EXPECT_TRUE(records(readTrace(e), "frame", "kind", "data").empty());
}

// A cancel while the printer is busy after a band of the copy being sent:
// the copy is finished once the printer is free, and nothing more is sent.
TEST(BackendCancel, ACancelWhileBusyAfterABandFinishesTheLabel)
{
    Emulator e;
    ASSERT_TRUE(startEmulator(e, {"--at", "band:1.1=flags:0x01", "--at",
                                  "status:3-=flags:0x80,for:4000"}));
    Job job = freshJob();
    job.copies = "3";
    writeJobFile(job, rasterBytes({pageOf(100)}));
    Backend b;
    ASSERT_TRUE(startBackend(b, e, job));
    // The head query, the wait before copy 1, its first band, a free poll.
    for (int waited = 0; records(readTrace(e), "frame").size() < 4 && waited < kFaultLimitMs;
         waited += 50)
        usleep(50000);
    kill(b.pid, SIGTERM);
    BackendResult r = waitBackend(b, kFaultLimitMs);
    stopEmulator(e);
    std::vector<TraceRec> trace = readTrace(e);
    ASSERT_TRUE(r.exited) << logTail(r.log);
    EXPECT_EQ(completeLabels(trace), (std::vector<long long>{100}));
    EXPECT_EQ(records(trace, "frame", "kind", "data").size(), 3u);
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
}

}  // namespace
