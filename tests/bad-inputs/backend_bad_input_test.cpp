// zr7Korvid on what a queue's PPD or a raster hand-off file can hold:
// absurd printer settings, raster headers and rows the printer cannot take,
// garbage after the pages, and links planted under the backend's fixed
// names in /dev/shm. The backend ends on its own with status 0 and its end
// line, logs why a page was not printed, prints every page it can once and
// complete, and sends only well-formed frames.
#include "backend_harness.h"
#include "raster_fixture.h"

#include <cstddef>
#include <cstring>
#include <cups/raster.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A back stop only: every job here ends on its own at once.
constexpr int kJobLimitMs = 60000;

bool ladder(unsigned x, unsigned y)
{
    return x % 16 < 3 || y % 20 == 0;
}

RasterPage pageOf(unsigned rows)
{
    return patternPage(384, rows, ladder);
}

// The printer's PPD with the default choice of each named option replaced.
std::string ppdWithDefaults(const std::string &dir,
                            const std::vector<std::pair<std::string, std::string>> &defaults)
{
    std::string ppd = readFile(ZR7_PPD);
    for (const auto &d : defaults) {
        const std::string key = "*Default" + d.first + ":";
        for (size_t at = ppd.find(key); at != std::string::npos; at = ppd.find(key, at + 1)) {
            size_t end = ppd.find('\n', at);
            ppd.replace(at, (end == std::string::npos ? ppd.size() : end) - at, key + " " + d.second);
        }
    }
    std::string path = dir + "/absurd.ppd";
    std::ofstream(path) << ppd;
    return path;
}

struct Outcome {
    BackendResult r;
    std::vector<TraceRec> trace;
    int emulatorExit;
};

Outcome runJob(const Job &job, const std::vector<uint8_t> &bytes)
{
    Outcome o{};
    EXPECT_TRUE(writeFileBytes(handOffPath(job), bytes.data(), bytes.size()));
    Emulator e;
    if (!startEmulator(e, {})) {
        ADD_FAILURE() << "the printer stand-in did not start";
        return o;
    }
    o.r = runBackend(e, job, kJobLimitMs);
    o.emulatorExit = stopEmulator(e);
    o.trace = readTrace(e);
    return o;
}

void expectCleanEnd(const Outcome &o)
{
    ASSERT_TRUE(o.r.exited) << "the job hangs; its log:\n" << o.r.log;
    EXPECT_EQ(o.r.status, 0);
    EXPECT_NE(endResult(o.r.log), kNoEndLine) << o.r.log;
    EXPECT_EQ(o.emulatorExit, 0) << "a malformed frame";
}

struct PpdCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> defaults;
    std::vector<long long> labels;   // rows of the complete labels, in order
    const char *logHas;              // a line of the log, or null
};

void PrintTo(const PpdCase &c, std::ostream *os)
{
    *os << c.name;
}

class BackendAbsurdPpd : public testing::TestWithParam<PpdCase> {};

TEST_P(BackendAbsurdPpd, EndsCleanlyAndPrintsWhatTheSettingsAllow)
{
    const PpdCase &c = GetParam();
    Job job;
    job.tmpdir = makeTempDir("job");
    job.ppd = ppdWithDefaults(job.tmpdir, c.defaults);
    Outcome o = runJob(job, rasterBytes({pageOf(100), pageOf(61)}));
    expectCleanEnd(o);
    EXPECT_EQ(completeLabels(o.trace), c.labels) << o.r.log;
    if (c.logHas) {
        EXPECT_NE(o.r.log.find(c.logHas), std::string::npos) << o.r.log;
    }
}

const char kNotPrinted[] = "page not printed";
const char kLabelTooLong[] = "rows exceeds the printer's 65535 rows, page not printed";

INSTANTIATE_TEST_SUITE_P(
    Cases, BackendAbsurdPpd,
    testing::Values(
        PpdCase{"NonNumericChoices",
                {{"RotationAngle", "upright"}, {"Blackness", "dark"}, {"CutterSet", "yes"},
                 {"StpTemplateMM", "lots"}},
                {100, 61}, "korvid_getCupsParm: Blackness (Darkness):dark(0)"},
        PpdCase{"NegativeRotationAndDarkness", {{"RotationAngle", "-7"}, {"Blackness", "-1"}},
                {100, 61}, "korvid_getCupsParm: RotationAngle (Rotation):-7(-7)"},
        PpdCase{"HugeNumbersSaturate",
                {{"RotationAngle", "99999999999999"}, {"CutterSet", "4294967297"}},
                {100, 61}, "(2147483647)"},
        PpdCase{"NegativeOffsets",
                {{"HorizontalOffsetValue", "-30"}, {"VerticalOffsetValue", "-5"}}, {100, 61},
                "xOffset = -30 is negative, no horizontal shift"},
        // 127 mm are 126 bytes on the 48-byte head: every dot is pushed off
        // the row, so the labels come out blank (and nothing is written
        // outside a row).
        PpdCase{"SideShiftWiderThanTheLabel", {{"HorizontalOffsetValue", "127"}}, {100, 61},
                nullptr},
        // 300 mm reach the record as its low byte, 44 mm: past both pages,
        // which come out blank.
        PpdCase{"DownShiftLongerThanThePage", {{"VerticalOffsetValue", "300"}}, {100, 61},
                "korvid_backend-jxOffset: yOffsetLines = 351, pd->h = 100"},
        // 6 m: beyond the work buffer on either head, beyond a label's rows
        // on the 300 dpi one.
        PpdCase{"TemplateLongerThanTheWorkBuffer", {{"StpTemplateCM", "600"}}, {}, kNotPrinted},
        PpdCase{"TemplateLongerThanALabel", {{"StpTemplateCM", "100000"}}, {}, kLabelTooLong},
        PpdCase{"NegativeTemplate", {{"StpTemplateCM", "-3"}, {"StpTemplateMM", "-4"}}, {},
                kNotPrinted},
        PpdCase{"TemplateMillimetresOverflow",
                {{"StpTemplateCM", "2147483647"}, {"StpTemplateMM", "2147483647"}}, {},
                kLabelTooLong}),
    [](const testing::TestParamInfo<PpdCase> &p) { return std::string(p.param.name); });

TEST(BackendBadPpd, MissingOrUnreadablePpdPrintsWithTheBuiltInSettings)
{
    for (const char *ppd : {"/nonexistent/zr7.ppd", "/dev/null"}) {
        Job job;
        job.tmpdir = makeTempDir("job");
        job.ppd = ppd;
        Outcome o = runJob(job, rasterBytes({pageOf(100), pageOf(61)}));
        expectCleanEnd(o);
        EXPECT_EQ(completeLabels(o.trace), (std::vector<long long>{100, 61})) << ppd;
    }
}

// A page whose header says it is `width` dots but whose rows are shorter.
RasterPage rowsShorterThanTheWidth()
{
    RasterPage p = pageOf(40);
    p.width = 1000;
    return p;
}

std::vector<uint8_t> withGarbageAfter(std::vector<uint8_t> bytes)
{
    for (int i = 0; i < 3000; i++)
        bytes.push_back(static_cast<uint8_t>(i * 131 + 7));
    return bytes;
}

// A compressed stream whose first page claims rows of 2 GiB for 8 dots:
// compressed white shrinks 16,384:1, so a small file could make them.
std::vector<uint8_t> compressedHugeRowClaim()
{
    std::vector<uint8_t> bytes = rasterBytes({patternPage(8, 4, ladder), pageOf(61)}, true);
    const uint32_t claim = 2147483647;
    memcpy(bytes.data() + 4 + offsetof(cups_page_header2_t, cupsBytesPerLine), &claim,
           sizeof claim);
    return bytes;
}

struct RasterCase {
    const char *name;
    std::vector<uint8_t> (*bytes)();
    std::vector<long long> labels;
    int result;              // the end line's result
    const char *logHas;      // a line of the log, or null
    const char *cupsHas;     // a line that reaches CUPS as well, or null
};

void PrintTo(const RasterCase &c, std::ostream *os)
{
    *os << c.name;
}

class BackendBadRaster : public testing::TestWithParam<RasterCase> {};

TEST_P(BackendBadRaster, EndsCleanlyAndPrintsEveryPageItCanOnce)
{
    const RasterCase &c = GetParam();
    Job job;
    job.tmpdir = makeTempDir("job");
    Outcome o = runJob(job, c.bytes());
    expectCleanEnd(o);
    EXPECT_EQ(completeLabels(o.trace), c.labels) << o.r.log;
    EXPECT_EQ(endResult(o.r.log), c.result) << o.r.log;
    EXPECT_NE(access(handOffPath(job).c_str(), F_OK), 0) << "the hand-off file is removed";
    if (c.logHas) {
        EXPECT_NE(o.r.log.find(c.logHas), std::string::npos) << o.r.log;
    }
    if (c.cupsHas) {
        EXPECT_EQ(countOf(o.r.log, c.cupsHas), 1) << o.r.log;
        EXPECT_EQ(countOf(o.r.err, c.cupsHas), 1) << o.r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackendBadRaster,
    testing::Values(
        RasterCase{"GarbageAfterTheLastPage",
                   [] { return withGarbageAfter(rasterBytes({pageOf(100), pageOf(61)})); },
                   {100, 61}, 0, nullptr, nullptr},
        // A header the filter never writes ends the job before its rows are
        // read: nothing it claims is buffered, decompressed or read past.
        RasterCase{"RowsShorterThanTheWidth",
                   [] { return rasterBytes({pageOf(100), rowsShorterThanTheWidth(), pageOf(61)}); },
                   {100}, -1, nullptr,
                   "ERROR: Page 2 cannot be printed, bytes per line do not match the width "
                   "(w = 1000 h = 40 b = 48, 1 bits a pixel); the job ends here\n"},
        RasterCase{"CompressedRowsClaimingGigabytes", compressedHugeRowClaim, {}, -1, nullptr,
                   "ERROR: Page 1 cannot be printed, bytes per line do not match the width "
                   "(w = 8 h = 4 b = 2147483647, 1 bits a pixel); the job ends here\n"},
        RasterCase{"PageLargerThanTheWorkBuffer",
                   [] { return rasterBytes({pageOf(100), pageOf(60000), pageOf(61)}); },
                   {100}, -1, nullptr,
                   "ERROR: Page 2 cannot be printed, page exceeds the work buffer "
                   "(w = 384 h = 60000 b = 48, 1 bits a pixel); the job ends here\n"},
        // 8 dots a row fit the work buffer, but 70,000 rows are more than
        // the printer counts: refused before preparation, the next page prints.
        RasterCase{"LabelOverTheRowCount",
                   [] { return rasterBytes({pageOf(100), patternPage(8, 70000, ladder), pageOf(61)}); },
                   {100, 61}, 0, "korvid_backend: label of 70000 rows exceeds the printer's 65535 rows",
                   nullptr}),
    [](const testing::TestParamInfo<RasterCase> &p) { return std::string(p.param.name); });

// Links planted under the shared log's and the debug pictures' names point
// at a file of someone else's: it stays as it was, and the job prints.
TEST(BackendPlantedLinks, AreNotFollowedAndTheJobPrints)
{
    Job job;
    job.tmpdir = makeTempDir("job");
    std::string victim = job.tmpdir + "/victim";
    std::ofstream(victim) << "keep me";
    // 384 dots, 100 rows, stride 48: the fitted label's raw dump.
    for (const char *name : {"/dev/shm/zr7print.log", "/dev/shm/b.bmp", "/dev/shm/c.bmp",
                             "/dev/shm/384_100_48.data"}) {
        unlink(name);
        ASSERT_EQ(symlink(victim.c_str(), name), 0) << name;
    }
    Outcome o = runJob(job, rasterBytes({pageOf(100)}));
    ASSERT_TRUE(o.r.exited);
    EXPECT_EQ(o.r.status, 0);
    EXPECT_EQ(o.emulatorExit, 0);
    EXPECT_EQ(completeLabels(o.trace), (std::vector<long long>{100}));
    EXPECT_EQ(readFile(victim), "keep me");
}

// Debug files that another user made first, for everyone to read: each
// name gets a new private file, with one line apiece, the planted files
// (still held open by their maker) get nothing, and the job prints.
TEST(BackendPlantedFiles, AreReplacedNotWrittenAndTheJobPrints)
{
    Job job;
    job.tmpdir = makeTempDir("job");
    const char *const names[] = {"/dev/shm/b.bmp", "/dev/shm/c.bmp", "/dev/shm/384_100_48.data"};
    std::vector<int> held;
    for (const char *name : names) {
        unlink(name);
        std::ofstream(name) << "planted";
        ASSERT_EQ(chown(name, 65534, 65534), 0) << name;
        ASSERT_EQ(chmod(name, 0666), 0);
        held.push_back(open(name, O_RDONLY));
    }
    Outcome o = runJob(job, rasterBytes({pageOf(100)}));
    expectCleanEnd(o);
    EXPECT_EQ(completeLabels(o.trace), (std::vector<long long>{100}));
    for (size_t i = 0; i < held.size(); i++) {
        SCOPED_TRACE(names[i]);
        char bytes[16];
        EXPECT_EQ(pread(held[i], bytes, sizeof bytes, 0), 7) << "the planted file was written";
        close(held[i]);
        struct stat st = {};
        ASSERT_EQ(stat(names[i], &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_GT(st.st_size, 0);
        EXPECT_EQ(countOf(o.r.log, std::string("korvid_backend: replaced untrusted file ") +
                                       names[i] + " (owner uid 65534, 1 links)\n"),
                  1)
            << o.r.log;
    }
}

}  // namespace
