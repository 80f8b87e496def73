// Printer faults that the stand-in makes, each met by a job of two pages:
// the backend's result and log are what its printer protocol says, the job
// ends on its own, a page the fault did not cost prints once and complete,
// and every frame the backend sent was well-formed. The faults that keep a
// job waiting until it is cancelled are in backend_job_test.cpp.
#include "backend_harness.h"
#include "raster_fixture.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

constexpr int kJobLimitMs = 40000;
constexpr int kHealWaitMs = 15000;
// The pause before the backend tries to open the printer again.
constexpr long long kRetryPauseMs = 3000;
constexpr char kTraceEvent[] = "trace:";

bool stripes(unsigned x, unsigned y)
{
    return (x + y) % 13 < 5;
}

// 100 rows: three bands on the 203 dpi head; 61 rows: two bands.
const std::vector<RasterPage> &twoPages()
{
    static const std::vector<RasterPage> pages = {patternPage(384, 100, stripes),
                                                  patternPage(384, 61, stripes)};
    return pages;
}

struct FaultCase {
    const char *name;
    std::vector<std::string> args;   // the stand-in's fault
    const char *healAt;              // heal the stand-in once the log holds this,
                                     // or ("trace:EV") once its trace has an EV record
    int result;                      // the end line's result
    std::vector<long long> labels;   // rows of every complete label, in order
    size_t dataFrames;               // print-data frames sent, resends included
    const char *logHas;              // a line of the shared log, or null
    const char *stdoutHas;           // a line on standard output, or null
    long long atLeastMs;             // the job takes at least this long
    const char *copies = "1";
    std::vector<std::string> cupsHas = {};  // lines (or their starts) CUPS was given
    const char *cupsLacks = nullptr;        // and text it was not given
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class BackendFault : public testing::TestWithParam<FaultCase> {};

TEST_P(BackendFault, JobEndsAndEveryPageItCanPrintPrintsOnce)
{
    const FaultCase &c = GetParam();
    Emulator e;
    ASSERT_TRUE(startEmulator(e, c.args));
    Job job;
    job.tmpdir = makeTempDir("job");
    job.copies = c.copies;
    std::vector<uint8_t> bytes = rasterBytes(twoPages());
    ASSERT_TRUE(writeFileBytes(handOffPath(job), bytes.data(), bytes.size()));
    Backend b;
    ASSERT_TRUE(startBackend(b, e, job));
    if (c.healAt) {
        const std::string at = c.healAt;
        if (at.rfind(kTraceEvent, 0) == 0)
            ASSERT_TRUE(waitForTrace(e, at.substr(strlen(kTraceEvent)), kHealWaitMs));
        else
            ASSERT_TRUE(waitForLog(at, kHealWaitMs));
        ASSERT_TRUE(healEmulator(e));
    }
    BackendResult r = waitBackend(b, kJobLimitMs);
    int emulatorExit = stopEmulator(e);
    std::vector<TraceRec> trace = readTrace(e);
    ASSERT_TRUE(r.exited) << "the job hangs; its log:\n" << r.log;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(emulatorExit, 0) << "a malformed frame";
    EXPECT_EQ(endResult(r.log), c.result) << r.log;
    std::vector<long long> labels;
    for (const TraceRec &l : records(trace, "label", "complete", "1"))
        labels.push_back(l.num("rows"));
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(records(trace, "frame", "kind", "data").size(), c.dataFrames);
    if (c.logHas) {
        EXPECT_NE(r.log.find(c.logHas), std::string::npos) << r.log;
    }
    if (c.stdoutHas) {
        EXPECT_NE(r.out.find(c.stdoutHas), std::string::npos) << r.out;
    }
    EXPECT_GE(r.ms, c.atLeastMs);
    for (const std::string &line : c.cupsHas)
        EXPECT_NE(("\n" + r.err).find("\n" + line), std::string::npos) << line << " in:\n" << r.err;
    if (c.cupsLacks) {
        EXPECT_EQ(r.err.find(c.cupsLacks), std::string::npos) << r.err;
    }
}

const char kStopReason[] = "STATE: +other-warning\n";
const char kStopOverReason[] = "STATE: -other-warning\n";

const char kLateReplyTaken[] = "a late reply of 64 bytes taken as its frame's answer\n";
const char kLateReplyReadAway[] = "a late reply of 64 bytes read away\n";

const char kSetupFailed[] = "*** initial USB lib failed! \n";
const char kClaimFailed[] = "*** libusb_claim_interface failed!\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, BackendFault,
    testing::Values(
        // Every reply to the first two bands of page 1 asks for the band
        // again: ten transmissions a band, then the next band; page 2 is not
        // touched. The printer never took those two bands, so page 1's label
        // comes out short, and CUPS hears which.
        FaultCase{"SendAgainForEverOnTwoBands", {"--at", "data:1-20=flags:0x40"}, nullptr, 0,
                  {61}, 23, nullptr, "zr7IsFree .....", 0, "1",
                  {"ERROR: Page 1: copy 1 of 1 not printed whole (the printer refused a band 10"
                   " times)\n"}},
        // A stop in the middle of copy 1 of 2, ready again 2.5 s later: the
        // cut label is lost, copy 1 comes again whole, then copy 2, and the
        // stop shows only while it lasts.
        FaultCase{"StopInMidLabelThenReady",
                  {"--at", "data:2=state:0x60", "--at", "status:3-=state:0x60,for:2500"}, nullptr,
                  0, {100, 100, 61, 61}, 12, nullptr, nullptr, 2000, "2",
                  {kStopReason,
                   "INFO: The printer has stopped (out of labels or cover open), page 1 waits until"
                   " it is ready\n",
                   kStopOverReason, "INFO: The printer is ready again, page 1 goes on\n"},
                  "ERROR"},
        // A printer that stops at the same band whenever it is sent (ready
        // at each status wait) gives the page up after six tries.
        FaultCase{"StopAtABandEveryTime", {"--at", "band:1.2=state:0x60"}, nullptr, 0, {61}, 14,
                  nullptr, nullptr, 0, "1",
                  {"ERROR: Page 1: 1 of 1 copies not printed (the printer stopped during a label"
                   " again and again)\n"}},
        // Five stops in copy 1 of 2, then no status reply: copy 1 is skipped,
        // and copy 2 counts its own stops, so its one stop does not cost it.
        FaultCase{"StopsInASkippedCopyDoNotCountInTheNext",
                  {"--at", "data:1-6=state:0x60", "--at", "status:7-9=len:12"}, nullptr, 0,
                  {100, 61, 61}, 13, nullptr, nullptr, 0, "2",
                  {"ERROR: Page 1: 1 of 2 copies not printed (copy 1: no status reply from the"
                   " printer before a copy)\n"},
                  "again and again"},
        // Stop at the status wait: page 1 waits for the printer, asking again
        // after a pause, and prints once it is ready.
        FaultCase{"StopAtTheStatusWait", {"--at", "status:2=state:0x60"}, nullptr, 0, {100, 61}, 5,
                  "INFO: The printer has stopped (out of labels or cover open), page 1 waits",
                  nullptr, 2000, "1", {kStopReason, kStopOverReason}, "ERROR"},
        // A reply 2.5 s late, after the read's time-out, is waited for and
        // taken as its frame's answer: to the wait before copy 1 of 3, to a
        // band in the middle of copy 1, to copy 1's last band. Nothing is
        // lost, and every later reply answers its own frame.
        FaultCase{"LateReplyAtTheStatusWait", {"--at", "status:2=late:2500"}, nullptr, 0,
                  {100, 100, 100, 61, 61, 61}, 15, kLateReplyTaken, nullptr, 2000, "3", {},
                  "ERROR"},
        FaultCase{"LateReplyToABand", {"--at", "data:2=late:2500"}, nullptr, 0,
                  {100, 100, 100, 61, 61, 61}, 15, kLateReplyTaken, nullptr, 2000, "3", {},
                  "ERROR"},
        FaultCase{"LateReplyToACopysLastBand", {"--at", "data:3=late:2500"}, nullptr, 0,
                  {100, 100, 100, 61, 61, 61}, 15, kLateReplyTaken, nullptr, 2000, "3", {},
                  "ERROR"},
        // A reply later than the wait for it (6 s) is still owed when the
        // printer is closed, and the printer keeps it: the next opening reads
        // it away before its head query. The band refused once after it
        // shows that every reply answers its own frame: one out of step would
        // fall on the next band. Late to the head query, the opening fails
        // and is tried again; late to page 1's last band, that copy is not
        // confirmed, and page 2 prints.
        FaultCase{"HeadQueryReplyLaterThanItsWait",
                  {"--at", "status:1=late:7500", "--at", "data:1=flags:0x40"}, nullptr, 0,
                  {100, 61}, 6, kLateReplyReadAway, nullptr, 6000 + kRetryPauseMs},
        FaultCase{"PageEndReplyLaterThanItsWait",
                  {"--at", "data:3=late:7500", "--at", "data:4=flags:0x40"}, nullptr, 0,
                  {100, 61}, 6, kLateReplyReadAway, nullptr, 6000, "1",
                  {"ERROR: Page 1: copy 1 of 1 may not have printed (its last band was not"
                   " confirmed)\n"}},
        // Busy for 7 s at the wait before copy 1: CUPS hears of it after a
        // few seconds, and hears that printing goes on.
        FaultCase{"LongBusy", {"--at", "status:2-=flags:0x80,for:7000"}, nullptr, 0, {100, 61}, 5,
                  nullptr, nullptr, 7000, "1",
                  {"INFO: The printer is busy, the job waits for it\n",
                   "INFO: The printer is free again, printing goes on\n"},
                  "ERROR"},
        // Pages rendered for 203 dpi on a 300 dpi head: printed as the
        // rules say, with one warning that names both and the fix.
        FaultCase{"HeadOfTheOtherResolution", {"--head", "1"}, nullptr, 0, {100, 61}, 8, nullptr,
                  nullptr, 0, "1",
                  {"WARNING: Page 1 was rendered at 203x203 dpi, but the printer's head prints 300"
                   " dpi, so the label comes out at the wrong size; set the queue's Resolution to"
                   " 300dpi to match the printer\n"},
                  "Page 2 was rendered"},
        // Wait state for five polls of 200 ms, then ready.
        FaultCase{"WaitStateThenReady", {"--at", "status:2-6=state:0x20"}, nullptr, 0, {100, 61},
                  5, nullptr, nullptr, 800},
        // 13-byte replies are accepted; byte 35 was never sent, so ready.
        FaultCase{"ShortestRepliesThatCount", {"--reply-len", "13"}, nullptr, 0, {100, 61}, 5,
                  nullptr, nullptr, 0},
        // A 12-byte or a missing reply to the head query: the printer is
        // closed and opened again after the pause.
        FaultCase{"TwelveByteReplyToTheHeadQuery", {"--at", "status:1=len:12"}, nullptr, 0,
                  {100, 61}, 5, nullptr, nullptr, kRetryPauseMs},
        FaultCase{"NoReplyToTheHeadQuery", {"--at", "status:1=none"}, nullptr, 0, {100, 61}, 5,
                  nullptr, nullptr, kRetryPauseMs + 2000},
        // A status wait that fails once is asked again; a printer gone at it
        // fails every try, and page 1's only copy is skipped; page 2 prints.
        FaultCase{"NoReplyAtTheStatusWait", {"--at", "status:2=none"}, nullptr, 0, {100, 61}, 5,
                  nullptr, nullptr, 2000},
        FaultCase{"UnplugAtTheStatusWait", {"--at", "status:2=unplug"}, nullptr, 0, {61}, 2,
                  nullptr, nullptr, 0, "1",
                  {"ERROR: Page 1: 1 of 1 copies not printed (no status reply from the printer"
                   " before a copy)\n"}},
        FaultCase{"UnplugAtTheHeadQuery", {"--at", "status:1=unplug"}, nullptr, 0, {100, 61}, 5,
                  nullptr, nullptr, kRetryPauseMs},
        // A kernel driver is detached for every page.
        FaultCase{"KernelDriverBound", {"--kernel-driver"}, nullptr, 0, {100, 61}, 5, nullptr,
                  "USB Kernel Driver Active ", 0},
        // The interface is held by another program until it lets go: the
        // backend tries again every 3 seconds and then prints both pages.
        FaultCase{"InterfaceHeldThenFreed", {"--claimed"}, kClaimFailed, 0, {100, 61}, 5,
                  kClaimFailed, nullptr, 0},
        // Healed once the stand-in has answered the first head query.
        FaultCase{"UnknownPrintHeadThenKnown", {"--head", "5"}, "trace:reply", 0, {100, 61}, 5,
                  nullptr, nullptr, kRetryPauseMs},
        FaultCase{"AbsentThenPluggedIn", {"--absent", "1000"}, kSetupFailed, 0, {100, 61}, 5,
                  kSetupFailed, nullptr, 0}),
    [](const testing::TestParamInfo<FaultCase> &p) { return std::string(p.param.name); });

}  // namespace
