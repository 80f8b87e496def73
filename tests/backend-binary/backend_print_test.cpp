// Pages printed by the real backend as the stand-in receives them: band
// geometry, copies, the reply bits and the label that comes out.
#include "backend_harness.h"
#include "label_png.h"
#include "printer_limits.h"
#include "raster_fixture.h"

#include <gtest/gtest.h>

namespace {

// Asymmetric in both directions, so a flip, shift or byte swap shows.
bool pattern(unsigned x, unsigned y)
{
    return (x * 7 + y * 3) % 11 < 4 || x == y;
}

bool allSet(unsigned, unsigned)
{
    return true;
}

std::vector<long long> field(const std::vector<TraceRec> &recs, const char *key)
{
    std::vector<long long> v;
    for (const TraceRec &r : recs)
        v.push_back(r.num(key));
    return v;
}

// The frame kinds in order: S for a status query, D for print data.
std::string frameKinds(const PrintRun &run)
{
    std::string kinds;
    for (const TraceRec &r : records(run.trace, "frame"))
        kinds += r.is("kind", "status") ? 'S' : 'D';
    return kinds;
}

TEST(BackendPrint, BandsOf203DpiHeadAndThePrintedLabel)
{
    // 203 dots: 26 bytes a row, centred on the 48-byte head at the even
    // distance 12, the set padding bits after dot 203 cleared.
    RasterPage page = patternPage(203, 100, pattern);
    PrintRun run = printJob({"--head", "0"}, {page});
    ASSERT_TRUE(run.r.exited);
    EXPECT_EQ(run.emulatorExit, 0) << "the stand-in found malformed frames";
    EXPECT_EQ(endResult(run.r.log), 0);

    std::vector<TraceRec> data = dataFrames(run);
    EXPECT_EQ(field(data, "bandRows"), (std::vector<long long>{36, 36, 28}));
    EXPECT_EQ(field(data, "bandsRemaining"), (std::vector<long long>{2, 1, 0}));
    EXPECT_EQ(field(data, "totalRows"), (std::vector<long long>{100, 100, 100}));
    EXPECT_EQ(field(data, "copyNumber"), (std::vector<long long>{1, 1, 1}));
    EXPECT_EQ(data[0].num("b4"), 0xE0 | 8) << "Blackness 8 of the PPD";
    EXPECT_EQ(data[0].num("cutter"), 0);
    EXPECT_EQ(frameKinds(run), "SSDDD") << "head query, status wait, three bands";

    std::vector<TraceRec> labels = records(run.trace, "label");
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].num("complete"), 1);
    LabelImage label;
    ASSERT_EQ(readLabelPng((run.e.out + "/" + labels[0].f.at("file")).c_str(), label), 0);
    ASSERT_EQ(label.rowBytes, 48);
    ASSERT_EQ(label.rows, 100);
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 384; x++) {
            bool want = x >= 96 && x < 96 + 203 && pattern(x - 96, y);
            bool got = label.bits[y * 48 + x / 8] & (0x80 >> (x % 8));
            ASSERT_EQ(got, want) << "dot " << x << " of row " << y;
        }
}

// A backend that leaked a handle, or never released the interface, would
// print every page all the same: the stand-in sees the release and the close.
TEST(BackendPrint, EveryPagesOpeningIsReleasedAndClosed)
{
    PrintRun run = printJob({}, {patternPage(384, 30, pattern), patternPage(384, 20, pattern),
                                 patternPage(384, 10, pattern)});
    ASSERT_TRUE(run.r.exited);
    EXPECT_EQ(records(run.trace, "label", "complete", "1").size(), 3u);
    std::vector<TraceRec> claims = records(run.trace, "claim", "result", "0");
    ASSERT_EQ(claims.size(), 3u) << "one opening a page";
    for (const TraceRec &claim : claims) {
        const std::string conn = claim.f.at("conn");
        int released = -1, closed = -1, at = 0;
        for (const TraceRec &rec : run.trace) {
            if (rec.is("conn", conn) && rec.is("ev", "release") && rec.is("iface", claim.f.at("iface")) &&
                rec.is("result", "0"))
                released = at;
            if (rec.is("conn", conn) && rec.is("ev", "close"))
                closed = at;
            at++;
        }
        EXPECT_GE(released, 0) << "connection " << conn << " kept its interface";
        EXPECT_GT(closed, released) << "connection " << conn << " not closed after the release";
    }
    EXPECT_EQ(records(run.trace, "open").size(), records(run.trace, "close").size())
        << "every device node opened is closed";
}

TEST(BackendPrint, BandsRemainingWrapsOn300DpiHead)
{
    PrintRun run = printJob({"--head", "1"}, {patternPage(576, 6150, pattern)});
    ASSERT_TRUE(run.r.exited);
    EXPECT_EQ(run.emulatorExit, 0);
    std::vector<TraceRec> data = dataFrames(run);
    ASSERT_EQ(data.size(), 257u);
    EXPECT_EQ(data[0].num("bandsRemaining"), 0) << "256 modulo 256";
    EXPECT_EQ(data[1].num("bandsRemaining"), 255);
    EXPECT_EQ(data[256].num("bandsRemaining"), 0);
    EXPECT_EQ(data[256].num("bandRows"), 6150 - 256 * 24);
    std::vector<TraceRec> labels = records(run.trace, "label");
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].num("rows"), 6150);
    EXPECT_EQ(labels[0].num("width"), 576);
    EXPECT_EQ(labels[0].num("complete"), 1);
}

TEST(BackendPrint, TwoCopiesSendTheSameBandsTwice)
{
    PrintRun run = printJob({}, {patternPage(384, 50, pattern)}, "2");
    EXPECT_EQ(run.emulatorExit, 0);
    std::vector<TraceRec> data = dataFrames(run);
    EXPECT_EQ(field(data, "copyNumber"), (std::vector<long long>{1, 1, 2, 2}));
    EXPECT_EQ(field(data, "totalCopies"), (std::vector<long long>{2, 2, 2, 2}));
    EXPECT_EQ(frameKinds(run), "SSDDSDD") << "a status wait before every copy";
    std::vector<TraceRec> labels = records(run.trace, "label");
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(readFile(run.e.out + "/label-001.png"), readFile(run.e.out + "/label-002.png"));
}

std::string repeat(const char *text, int times)
{
    std::string s;
    while (times-- > 0)
        s += text;
    return s;
}

// Replies that change how the backend goes on, and the result it ends with.
struct ReplyCase {
    const char *name;
    std::vector<std::string> script;
    const char *copies;
    std::string kinds;            // frames the stand-in receives, in order
    std::vector<long long> copyNumbers;
    int result;
    const char *stdoutHas = "";
};

void PrintTo(const ReplyCase &c, std::ostream *os)
{
    *os << c.name;
}

class BackendReplies : public testing::TestWithParam<ReplyCase> {};

TEST_P(BackendReplies, FramesAndResult)
{
    const ReplyCase &c = GetParam();
    // 100 rows at 203 dpi: three bands.
    PrintRun run = printJob(c.script, {patternPage(384, 100, allSet)}, c.copies);
    ASSERT_TRUE(run.r.exited) << run.r.log;
    EXPECT_EQ(run.emulatorExit, 0);
    EXPECT_EQ(frameKinds(run), c.kinds);
    EXPECT_EQ(field(dataFrames(run), "copyNumber"), c.copyNumbers);
    EXPECT_EQ(endResult(run.r.log), c.result);
    EXPECT_NE(run.r.out.find(c.stdoutHas), std::string::npos) << run.r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackendReplies,
    testing::Values(
        // The status wait before copy 1 of 3 gets a reply too short to
        // count: it is asked again, and a third failure skips the copy.
        ReplyCase{"FailedStatusWaitAskedAgain", {"--at", "status:2=len:12"}, "3",
                  "SSSDDDSDDDSDDD", {1, 1, 1, 2, 2, 2, 3, 3, 3}, 0},
        ReplyCase{"FailedStatusWaitSkipsCopy1", {"--at", "status:2-4=len:12"}, "3",
                  "SSSSSDDDSDDD", {2, 2, 2, 3, 3, 3}, 0},
        // Every transmission of band 1 asks for it again: ten of them, each
        // followed by a free poll, then band 2.
        ReplyCase{"TenResendsThenTheNextBand", {"--at", "band:1.1=flags:0x40"}, "1",
                  "SS" + repeat("DS", 10) + "DD", std::vector<long long>(12, 1), 0},
        // Busy in the wait (0x80), busy bits after band 1 (0x03 then 0x01 in
        // the free poll), and 0x80 alone after band 2, which causes no wait.
        ReplyCase{"BusyBits",
                  {"--at", "status:2=flags:0x80", "--at", "band:1.1=flags:0x03", "--at",
                   "status:4=flags:0x01", "--at", "band:1.2=flags:0x80"},
                  "1", "SSSDSSDD", {1, 1, 1}, 0, "zr7IsFree .....1   0\nzr7IsFree .....\n"},
        // A stop in the reply to the first band: once the printer is ready,
        // copy 1 comes again from its first band, then copy 2.
        ReplyCase{"StopInReplyToBand", {"--at", "data:1=state:0x60"}, "2", "SSDSDDDSDDD",
                  {1, 1, 1, 1, 2, 2, 2}, 0},
        // The stopped printer is asked again, and both copies follow once it is ready.
        ReplyCase{"StopAtStatusWait", {"--at", "status:2=state:0x60"}, "2", "SSSDDDSDDD",
                  {1, 1, 1, 2, 2, 2}, 0},
        ReplyCase{"TwelveByteReplyToBand", {"--at", "data:1=len:12"}, "1", "SSD", {1}, 1},
        ReplyCase{"NoReplyToBand", {"--at", "data:2=none"}, "1", "SSDD", {1, 1}, 1}),
    [](const testing::TestParamInfo<ReplyCase> &param) { return std::string(param.param.name); });

// A job of more pages too long for the printer than CUPS takes lines: each
// page costs its one line in the shared log, but CUPS hears of the first
// pages only, then once where the others are told; the job completes.
TEST(BackendPrint, LinesToCupsOfManyPagesOutsideTheLimitsAreBounded)
{
    const int pages = kMaxCupsMessages + 10;
    PrintRun run = printJob({}, std::vector<RasterPage>(pages, patternPage(8, 65536, pattern)));
    ASSERT_TRUE(run.r.exited);
    EXPECT_EQ(run.r.status, 0);
    EXPECT_TRUE(dataFrames(run).empty());
    const std::string lost = ": 1 of 1 copies not printed (the page is outside the printer's limits)\n";
    const std::string closing =
        "ERROR: Further messages of this job are only in the shared log /dev/shm/zr7print.log.\n";
    EXPECT_EQ(countOf(run.r.log, lost), pages);
    EXPECT_EQ(countOf(run.r.err, lost), kMaxCupsMessages);
    EXPECT_NE(run.r.err.find("ERROR: Page 100" + lost + closing), std::string::npos) << run.r.err;
    EXPECT_EQ(run.r.err.find("Page 101:"), std::string::npos);
    EXPECT_EQ(countOf(run.r.err, "ERROR: "), kMaxCupsMessages + 1);
}

}  // namespace
