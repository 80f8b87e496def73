// Whole print jobs under a private CUPS scheduler: lp sends a PDF to a queue
// with the project's installed PPD, filter and backend, and the printer
// stand-in records what it received. Each test has its own scheduler and
// stand-in; printed labels are compared with the PDF rendered independently
// by pdftoppm and brought to the print head the way the driver does it.
#include "label_image.h"
#include "print_system.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

const std::vector<std::string> kBiLevel = {"-o", "print-color-mode=bi-level"};
constexpr int kJobSeconds = 90;
constexpr int kHead203Dots = 384;

struct Head {
    const char *emulatorType; // the stand-in's --head
    int dpi;
    int dots;
};
const Head kHead203 = {"0", 203, kHead203Dots};
const Head kHead300 = {"1", 300, 576};

void PrintTo(const Head &head, std::ostream *os) { *os << head.dpi << " dpi head"; }

// The label that page `page` of the PDF should give, with the dots that the
// fringe cleaning may have whitened, both still the page's own size.
struct ExpectedPage {
    DotImage dots;
    DotImage fringe;
};

// The shared log; the scheduler's children share this test's own /dev/shm.
std::string sharedLog()
{
    std::ifstream log("/dev/shm/zr7print.log");
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
}

class EndToEnd : public PrintSystemTest {
protected:
    // Starts the scheduler and stand-in and adds the queue.
    void start(const Head &head, const std::vector<std::string> &queueDefaults)
    {
        startWithQueue({"--head", head.emulatorType}, queueDefaults);
    }

    ExpectedPage expectedPage(const std::string &pdf, int page, int dpi)
    {
        GreyImage grey;
        EXPECT_TRUE(renderReference(pdf, page, dpi, sys.root + "/reference", &grey));
        return {thresholdBiLevel(grey), fringePixels(grey)};
    }

    // Prints the file and waits for the job to complete.
    void printAndWait(const std::string &file, const std::vector<std::string> &lpArgs)
    {
        int job = submitJob(sys, kQueue, file, lpArgs);
        ASSERT_GT(job, 0);
        ASSERT_EQ(waitJob(sys, job, kJobSeconds), "completed") << schedulerLog(sys);
    }

    std::vector<ExpectedPage> expectedPages(const std::string &pdf, int count, int dpi)
    {
        std::vector<ExpectedPage> pages;
        for (int p = 1; p <= count; p++)
            pages.push_back(expectedPage(pdf, p, dpi));
        return pages;
    }

    // Which page (from 1) each label shows, 0 for none.
    static std::vector<int> pagesOfLabels(const std::vector<PrintedLabel> &labels,
                                          const std::vector<ExpectedPage> &pages, int headDots)
    {
        std::vector<int> shown;
        for (const PrintedLabel &label : labels)
            shown.push_back(pageOfLabel(label, pages, headDots));
        return shown;
    }

    // Which page of `pages` (from 1) the label shows; 0 for none.
    static int pageOfLabel(const PrintedLabel &label, const std::vector<ExpectedPage> &pages,
                           int headDots)
    {
        DotImage printed;
        if (!readLabelPng(label.file, &printed))
            return 0;
        for (size_t i = 0; i < pages.size(); i++)
            if (compareLabels(printed, fitToHead(pages[i].dots, headDots),
                              fitToHead(pages[i].fringe, headDots)).empty())
                return int(i) + 1;
        return 0;
    }
};

// What differs between a printed label and the expected one; "" when
// nothing does. The expected picture is left beside a label that differs.
std::string labelDifference(const PrintedLabel &label, const DotImage &expected,
                            const DotImage &fringe)
{
    DotImage printed;
    if (!readLabelPng(label.file, &printed))
        return "cannot read " + label.file;
    std::string why = compareLabels(printed, expected, fringe);
    if (!why.empty() && writeLabelPng(label.file + ".expected.png", expected))
        why += "; expected picture: " + label.file + ".expected.png";
    return why;
}

// One 4x6 in label on each print head: the label is the PDF page, its
// middle cut out to the head's width.
class EndToEndFourBySix : public EndToEnd, public ::testing::WithParamInterface<Head> {};

TEST_P(EndToEndFourBySix, MatchesThePageRenderedByPoppler)
{
    const Head &head = GetParam();
    start(head, {"Resolution=" + std::to_string(head.dpi) + "dpi"});
    std::string pdf = samplePdf("shipping.pdf", {"--size", "4x6in"});
    printAndWait(pdf, kBiLevel);

    std::vector<PrintedLabel> labels = printedLabels(sys);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_TRUE(labels[0].complete);
    ExpectedPage page = expectedPage(pdf, 1, head.dpi);
    EXPECT_EQ(labelDifference(labels[0], fitToHead(page.dots, head.dots),
                              fitToHead(page.fringe, head.dots)), "");
    EXPECT_NE(sharedLog().find("korvid_backend: end, return = 0,"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Heads, EndToEndFourBySix, ::testing::Values(kHead203, kHead300),
                         [](const ::testing::TestParamInfo<Head> &test) {
                             return std::to_string(test.param.dpi) + "dpi";
                         });

// A letter page with a 40x30 mm label on it, cropped to the label by a qpdf
// rewrite, printed without naming a size: the label alone comes out, 320 x
// 240 dots centred on the 384-dot head, and nothing of the rest of the page.
TEST_F(EndToEnd, LetterPageCroppedToALabelPrintsAsThatLabel)
{
    start(kHead203, {});
    std::string pdf = std::string(ZR7_FIXTURES) + "/filter-pages/cropped/gs-letter-cropped.pdf";
    printAndWait(pdf, kBiLevel);
    std::vector<PrintedLabel> labels = printedLabels(sys);
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_TRUE(labels[0].complete);
    ExpectedPage page = expectedPage(pdf, 1, kHead203.dpi);
    EXPECT_EQ(page.dots.w, 320);
    EXPECT_EQ(page.dots.h, 240);
    EXPECT_EQ(labelDifference(labels[0], fitToHead(page.dots, kHead203.dots),
                              fitToHead(page.fringe, kHead203.dots)), "");
}

// Copies are made by the backend: every page, in order, as often as asked.
TEST_F(EndToEnd, EveryPageInOrderAsManyTimesAsTheCopiesSay)
{
    start(kHead203, {});
    constexpr int kPages = 5, kCopies = 2;
    std::string pdf = samplePdf("five.pdf", {"--pages", std::to_string(kPages)});
    std::vector<std::string> lpArgs = kBiLevel;
    lpArgs.insert(lpArgs.end(), {"-n", std::to_string(kCopies)});
    printAndWait(pdf, lpArgs);

    std::vector<int> wanted;
    for (int p = 1; p <= kPages; p++)
        wanted.insert(wanted.end(), kCopies, p);
    EXPECT_EQ(pagesOfLabels(printedLabels(sys), expectedPages(pdf, kPages, kHead203.dpi),
                            kHead203.dots),
              wanted);
}

// One job of two documents (two pages of one size, then a page of another)
// with two copies: every document prints, in order, each with the copies.
TEST_F(EndToEnd, EveryDocumentOfAJobInOrder)
{
    start(kHead203, {});
    std::string first = samplePdf("first.pdf", {"--size", "40x30mm", "--pages", "2"});
    std::string second = samplePdf("second.pdf", {"--size", "4x6in"});
    // lp takes the files after its options: the first one goes with them.
    printAndWait(second, {"-o", "print-color-mode=bi-level", "-n", "2", first});

    std::vector<PrintedLabel> labels = printedLabels(sys);
    std::vector<int> rows;
    for (const PrintedLabel &label : labels) {
        EXPECT_TRUE(label.complete) << label.file;
        rows.push_back(label.rows);
    }
    ASSERT_EQ(rows.size(), 6u) << schedulerLog(sys);
    const int a = rows[0], b = rows[4];
    EXPECT_NE(a, b);
    EXPECT_EQ(rows, (std::vector<int>{a, a, a, a, b, b}));
}

// Two queues for one printer (one a label size), a job of several pages on
// each, sent at once: the labels come out job by job, never mixed, and the
// job that waits for the other says so.
TEST_F(EndToEnd, TwoQueuesForOnePrinterPrintJobByJob)
{
    start(kHead203, {});
    const std::string small = "ZR7small";
    ASSERT_TRUE(addQueue(sys, small, {})) << schedulerLog(sys);
    constexpr int kPages = 5;
    const std::string pages = std::to_string(kPages);
    std::string tall = samplePdf("tall.pdf", {"--size", "40x30mm", "--pages", pages});
    std::string low = samplePdf("low.pdf", {"--size", "40x20mm", "--pages", pages});
    int first = submitJob(sys, kQueue, tall, kBiLevel);
    int second = submitJob(sys, small, low, kBiLevel);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(waitJob(sys, first, kJobSeconds), "completed") << schedulerLog(sys);
    EXPECT_EQ(waitJob(sys, second, kJobSeconds), "completed") << schedulerLog(sys);

    // 'a' for a label of the job that printed first, 'b' for the other's
    // (of another length).
    std::vector<PrintedLabel> labels = printedLabels(sys);
    ASSERT_FALSE(labels.empty());
    std::string jobs;
    for (const PrintedLabel &label : labels)
        jobs += label.rows == labels[0].rows ? 'a' : 'b';
    const std::string log = schedulerLog(sys);
    EXPECT_EQ(jobs, std::string(kPages, 'a') + std::string(kPages, 'b')) << log;
    EXPECT_NE(log.find("] The printer is in use by another job, this job waits for it"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("The printer cannot be reached"), std::string::npos) << log;
}

// The queue's PPD defaults, changed with lpadmin as an administrator would,
// reach the backend: label length, rotation, offsets. A 40x30 mm page at
// 203 dpi is 320 x 240 dots, narrower than the 384-dot head.
TEST_F(EndToEnd, QueueDefaultsShapeTheLabel)
{
    struct Case {
        const char *what;
        std::vector<std::string> defaults;
        DotImage (*shape)(const DotImage &page);
    };
    const Case cases[] = {
        {"4 cm label template: 319 rows, blank after the page",
         {"StpTemplateCM=4", "StpTemplateMM=0", "RotationAngle=0", "HorizontalOffsetValue=0",
          "VerticalOffsetValue=0"},
         [](const DotImage &page) { return withHeight(fitToHead(page, kHead203Dots), 319); }},
        {"quarter turn counter-clockwise",
         {"StpTemplateCM=999", "RotationAngle=1"},
         [](const DotImage &page) { return fitToHead(turnCounterClockwise(page), kHead203Dots); }},
        {"3 mm towards the row end (3 bytes), 2 mm up (15 rows)",
         {"RotationAngle=0", "HorizontalOffset=0", "HorizontalOffsetValue=3", "VerticalOffset=1",
          "VerticalOffsetValue=2"},
         [](const DotImage &page) {
             return shiftUp(shiftRightBytes(fitToHead(page, kHead203Dots), 3, kHead203Dots), 15);
         }},
    };
    start(kHead203, {});
    std::string pdf = samplePdf("product.pdf", {});
    ExpectedPage page = expectedPage(pdf, 1, kHead203.dpi);
    size_t printed = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(setQueueDefaults(sys, kQueue, c.defaults));
        printAndWait(pdf, kBiLevel);
        std::vector<PrintedLabel> labels = printedLabels(sys);
        ASSERT_EQ(labels.size(), ++printed);
        EXPECT_EQ(labelDifference(labels.back(), c.shape(page.dots), c.shape(page.fringe)), "");
    }
}

// A cancelled job: the page being printed may finish, nothing after it
// comes, both programs end by themselves, and the queue prints the next job.
TEST_F(EndToEnd, CancelStopsTheJobAndTheQueueGoesOn)
{
    start(kHead203, {});
    ASSERT_TRUE(slowDownFilter(sys, {"ZR7_SLOW_PAGES=1"}));
    constexpr int kPages = 10;
    std::string pdf = samplePdf("ten.pdf", {"--pages", std::to_string(kPages)});
    int job = submitJob(sys, kQueue, pdf, kBiLevel);
    ASSERT_GT(job, 0);
    ASSERT_TRUE(waitForLabels(sys, 2, kJobSeconds)) << schedulerLog(sys);
    auto cancelled = std::chrono::steady_clock::now();
    ASSERT_TRUE(cancelJob(sys, job));
    // The scheduler has signalled both programs when cancel returns.
    size_t atCancel = printedLabels(sys).size();
    ASSERT_LT(atCancel, size_t(kPages)) << "the job ended before the cancel";
    EXPECT_EQ(waitJob(sys, job, kJobSeconds), "canceled");
    // Ended by themselves, not killed when the scheduler's patience ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(10));
    EXPECT_EQ(schedulerLog(sys).find("signal 9"), std::string::npos);

    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::vector<PrintedLabel> labels = printedLabels(sys);
    EXPECT_LE(labels.size(), atCancel + 1) << "pages printed after the cancel";
    std::vector<int> wanted;
    for (size_t i = 0; i < labels.size(); i++)
        wanted.push_back(int(i) + 1);
    EXPECT_EQ(pagesOfLabels(labels, expectedPages(pdf, kPages, kHead203.dpi), kHead203.dots),
              wanted);

    std::string next = samplePdf("next.pdf", {});
    printAndWait(next, kBiLevel);
    EXPECT_EQ(printedLabels(sys).size(), labels.size() + 1);
}

// Looks the backend takes for the hand-off file, 0.1 s apart, before it
// gives up on a filter that never writes it.
constexpr int kBackendHandOffWaits = 200;

int countOf(const std::string &text, const std::string &line)
{
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        n++;
    return n;
}

// A document the filter cannot read: nothing prints, the job is stopped
// for the filter's error instead of being shown completed, the filter's
// plain ERROR line is in the scheduler's log, the backend ends as soon as
// the filter has, and the queue goes on with the next job.
TEST_F(EndToEnd, UnreadablePdfStopsTheJobWithItsErrorAndTheNextJobPrints)
{
    start(kHead203, {});
    const std::string random = sys.root + "/random.pdf";
    std::string bytes = "%PDF-1.7\n";
    for (unsigned i = 0, x = 7; i < 3000; i++, x = x * 1103515245 + 12345)
        bytes += char(x >> 16);
    std::ofstream(random, std::ios::binary) << bytes;
    const std::string text = sys.root + "/notes.txt";
    std::ofstream(text) << "Shipping notes, not a label.\n";
    struct Case {
        const char *name;
        std::string file;
        std::vector<std::string> lpArgs;
    } cases[] = {
        {"cut short", std::string(ZR7_FIXTURES) + "/e2e/unloadable.pdf", {}},
        {"random bytes after the header", random, {}},
        // The scheduler would refuse plain text itself: it is sent as a PDF.
        {"a text file", text, {"-o", "document-format=application/pdf"}},
    };
    const std::string line =
        "The document is not a readable PDF (damaged, cut short or locked); nothing is printed.";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int job = submitJob(sys, kQueue, c.file, c.lpArgs);
        ASSERT_GT(job, 0);
        // The deadline is a back stop; the job leaves the queue within seconds.
        EXPECT_EQ(waitJob(sys, job, kJobSeconds), "stopped") << schedulerLog(sys);
        std::string log = schedulerLog(sys);
        EXPECT_NE(log.find("[Job " + std::to_string(job) + "] " + line), std::string::npos) << log;
        // The backend's own account: it looked for the hand-off file only
        // while the filter ran. One that waited out its time-out would have
        // logged every look, and the filter's opening of the shared log, in
        // its first moments, takes away no more than the first few.
        ASSERT_TRUE(waitForBackendLine(sys, "korvid_backend: end, return = 0", kJobSeconds));
        std::string shared = sharedLog();
        EXPECT_LT(countOf(shared, "korvid_backend: Wait RasterFile"), kBackendHandOffWaits / 2)
            << shared;
    }
    EXPECT_TRUE(printedLabels(sys).empty());
    printAndWait(samplePdf("next.pdf", {}), kBiLevel);
    EXPECT_EQ(printedLabels(sys).size(), 1u);
}

// The scheduler itself refuses an empty file (lp: "No file in print
// request") and cancels the job it opened for it.
TEST_F(EndToEnd, EmptyFilePrintsNothingAndTheNextJobPrints)
{
    start(kHead203, {});
    std::string empty = sys.root + "/empty.pdf";
    std::ofstream{empty};
    EXPECT_EQ(submitJob(sys, kQueue, empty, {}), -1);
    printAndWait(samplePdf("next.pdf", {}), kBiLevel);
    EXPECT_EQ(printedLabels(sys).size(), 1u);
}

// The filter renders the first page for longer than the backend would wait
// for rows of an unlocked file: the page still prints, once.
TEST_F(EndToEnd, PageRenderedLongerThanTheBackendWaitsPrintsOnce)
{
    start(kHead203, {});
    ASSERT_TRUE(slowDownFilter(sys, {"ZR7_SLOW_FIRST_ROWS=25"}));
    std::string pdf = samplePdf("slow.pdf", {});
    printAndWait(pdf, kBiLevel);
    EXPECT_EQ(pagesOfLabels(printedLabels(sys), expectedPages(pdf, 1, kHead203.dpi),
                            kHead203.dots),
              std::vector<int>{1});
}

// Later pages reach the hand-off file only after the backend has printed
// the earlier ones (the filter holds each until the test has seen the label
// before it): every page prints, once, in order.
TEST_F(EndToEnd, PagesThatArriveLatePrintOnceEach)
{
    constexpr int kPages = 3;
    start(kHead203, {});
    std::string gate = sys.root + "/gate";
    ASSERT_EQ(mkdir(gate.c_str(), 0755), 0);
    ASSERT_TRUE(slowDownFilter(sys, {"ZR7_PAGE_GATE=" + gate}));
    std::string pdf = samplePdf("late.pdf", {"--pages", std::to_string(kPages)});
    int job = submitJob(sys, kQueue, pdf, kBiLevel);
    ASSERT_GT(job, 0);
    for (int page = 2; page <= kPages; page++) {
        ASSERT_TRUE(waitForLabels(sys, size_t(page - 1), kJobSeconds)) << schedulerLog(sys);
        std::ofstream{gate + "/" + std::to_string(page)};
    }
    ASSERT_EQ(waitJob(sys, job, kJobSeconds), "completed") << schedulerLog(sys);
    EXPECT_EQ(pagesOfLabels(printedLabels(sys), expectedPages(pdf, kPages, kHead203.dpi),
                            kHead203.dots),
              (std::vector<int>{1, 2, 3}));
}

// The documented device URI and its lower-case alias reach the backend;
// the scheduler refuses other spellings of the scheme.
TEST_F(EndToEnd, DeviceUriSchemeSpellings)
{
    start(kHead203, {});
    EXPECT_FALSE(addQueue(sys, "upper", {}, "ZR7KORVID:/"));
    ASSERT_TRUE(addQueue(sys, "lower", {}, "zr7korvid:/"));
    int job = submitJob(sys, "lower", samplePdf("label.pdf", {}), kBiLevel);
    ASSERT_GT(job, 0);
    EXPECT_EQ(waitJob(sys, job, kJobSeconds), "completed") << schedulerLog(sys);
    EXPECT_EQ(printedLabels(sys).size(), 1u);
}

std::string cacheValue(const std::string &name)
{
    std::ifstream cache(std::string(ZR7_BINARY_DIR) + "/CMakeCache.txt");
    std::string line, prefix = name + ":PATH=";
    while (std::getline(cache, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
    return "";
}

// What the scheduler needs of the installed files: owned by root, written
// by nobody else, the backend for root alone (so that it runs as root).
TEST(EndToEndInstall, PutsTheProgramsWhereCupsLooksForThem)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the files must be root's";
    char dir[] = "/tmp/zr7-install-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string destdir = dir;
    ASSERT_TRUE(installBuild(destdir));
    std::string serverbin = destdir + cacheValue("ZR7_CUPS_SERVERBIN");
    std::string datadir = destdir + cacheValue("ZR7_CUPS_DATADIR");

    struct stat filter {}, backend {}, ppd {};
    ASSERT_EQ(lstat((serverbin + "/filter/zr7RasterFilter").c_str(), &filter), 0);
    ASSERT_EQ(lstat((serverbin + "/backend/zr7Korvid").c_str(), &backend), 0);
    ASSERT_EQ(stat((datadir + "/model/zr7.ppd").c_str(), &ppd), 0);
    EXPECT_TRUE(S_ISREG(filter.st_mode) && S_ISREG(backend.st_mode));
    EXPECT_EQ(filter.st_uid, 0u);
    EXPECT_EQ(backend.st_uid, 0u);
    EXPECT_EQ(filter.st_mode & 07777, 0755u);
    EXPECT_EQ(backend.st_mode & 07777, 0700u);
    char alias[64] = "";
    EXPECT_GT(readlink((serverbin + "/backend/zr7korvid").c_str(), alias, sizeof alias - 1), 0);
    EXPECT_STREQ(alias, "zr7Korvid");
    std::ifstream installed(datadir + "/model/zr7.ppd"), source(ZR7_PPD);
    std::stringstream a, b;
    a << installed.rdbuf();
    b << source.rdbuf();
    EXPECT_EQ(a.str(), b.str());
    std::system(("rm -rf '" + destdir + "'").c_str());
}

} // namespace
