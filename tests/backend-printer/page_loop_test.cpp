// The job driver's page loop on hand-off files written with the real libcups
// raster writer and read with the real reader: padding bits, buffer growth,
// restarts after an incomplete page, a file still being written under the
// filter's lock, unusable page headers and cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <functional>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "handoff_reader.h"
#include "job_state.h"
#include "page_loop.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct RasterPage {
    uint32_t w, h, bpl;
};

struct PrintedPage {
    int32_t w, h, rowBytes;
    Bytes data;
};

std::vector<PrintedPage> printed;
std::vector<int> printResults;  // what each printed page returns, in order
std::vector<int32_t> bufferSizes;  // the read buffer's size as each page prints

void recordPage(PrintData *pd, int *result)
{
    printed.push_back({pd->w, pd->h, pd->rowBytes,
                       Bytes(pd->data, pd->data + static_cast<size_t>(pd->h) * pd->rowBytes)});
    bufferSizes.push_back(pBufSize);
    *result = printed.size() <= printResults.size() ? printResults[printed.size() - 1] : 0;
}

// Row bytes of page `index`: different on every page and row.
Bytes pageRows(const RasterPage &p, int index)
{
    Bytes rows(static_cast<size_t>(p.bpl) * p.h);
    for (size_t i = 0; i < rows.size(); i++)
        rows[i] = static_cast<uint8_t>(i * 31 + index * 17 + 1);
    return rows;
}

// A raster stream of these pages as the filter writes it.
Bytes rasterStream(const std::vector<RasterPage> &pages)
{
    char path[] = "/tmp/zr7-raster-XXXXXX";
    int fd = mkstemp(path);
    cups_raster_t *ras = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
    for (size_t i = 0; i < pages.size(); i++) {
        cups_page_header2_t h;
        memset(&h, 0, sizeof h);
        h.cupsWidth = pages[i].w;
        h.cupsHeight = pages[i].h;
        h.cupsBytesPerLine = pages[i].bpl;
        h.cupsBitsPerColor = 1;
        h.cupsBitsPerPixel = 1;
        h.cupsNumColors = 1;
        h.cupsColorSpace = CUPS_CSPACE_K;
        h.cupsColorOrder = CUPS_ORDER_CHUNKED;
        h.HWResolution[0] = h.HWResolution[1] = 300;
        EXPECT_EQ(cupsRasterWriteHeader2(ras, &h), 1u);
        Bytes rows = pageRows(pages[i], static_cast<int>(i));
        EXPECT_EQ(cupsRasterWritePixels(ras, rows.data(), static_cast<unsigned>(rows.size())),
                  rows.size());
    }
    cupsRasterClose(ras);
    Bytes stream(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
    EXPECT_EQ(pread(fd, stream.data(), stream.size(), 0), static_cast<ssize_t>(stream.size()));
    close(fd);
    unlink(path);
    return stream;
}

// Where page `index` of an uncompressed stream starts (its header).
size_t pageOffset(const std::vector<RasterPage> &pages, size_t index)
{
    size_t at = 4;
    for (size_t i = 0; i < index; i++)
        at += sizeof(cups_page_header2_t) + static_cast<size_t>(pages[i].bpl) * pages[i].h;
    return at;
}

// Overwrites one 32-bit header field of page `index` in the stream.
void patchHeader(Bytes &stream, const std::vector<RasterPage> &pages, size_t index,
                 size_t fieldOffset, uint32_t value)
{
    memcpy(stream.data() + pageOffset(pages, index) + fieldOffset, &value, sizeof value);
}

void appendBytes(const std::string &path, const Bytes &stream, size_t from, size_t to)
{
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, stream.data() + from, to - from), static_cast<ssize_t>(to - from));
    close(fd);
}

size_t countOf(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// While runJob captures standard error: whether the log so far holds
// `text`, waiting up to 30 s for it.
bool logGets(const std::string &text)
{
    for (int polls = 0; polls < 3000; polls++, usleep(10000)) {
        // Until runJob has taken it over, standard error is no file to read.
        struct stat st;
        if (stat("/proc/self/fd/2", &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        std::ifstream in("/proc/self/fd/2");
        std::string sofar((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (sofar.find(text) != std::string::npos)
            return true;
    }
    return false;
}

// Whether this process holds `path` open, waiting up to 30 s for it.
bool openHere(const std::string &path)
{
    for (int polls = 0; polls < 3000; polls++, usleep(10000))
        for (int fd = 3; fd < 64; fd++) {
            char target[512] = {};
            std::string link = "/proc/self/fd/" + std::to_string(fd);
            if (readlink(link.c_str(), target, sizeof target - 1) > 0 && path == target)
                return true;
        }
    return false;
}

class PageLoop : public ::testing::Test {
protected:
    static constexpr int kJobId = 42;

    void SetUp() override
    {
        char dir[] = "/tmp/zr7-handoff-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        tmpdir = dir;
        setenv("TMPDIR", dir, 1);
        unsetenv("CONTENT_TYPE");
        path = tmpdir + "/ras-d00042-001";
        printed.clear();
        printResults.clear();
        bufferSizes.clear();
        bSysCancel = 0;
    }

    void TearDown() override
    {
        bSysCancel = 0;
        unlink(path.c_str());
        rmdir(tmpdir.c_str());
    }

    // Creates the hand-off file with the first `len` bytes of the stream.
    void createFile(const Bytes &stream, size_t len)
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, stream.data(), len), static_cast<ssize_t>(len));
        close(fd);
    }

    // Runs the page loop as the driver does; its log goes to `log`.
    int runJob()
    {
        testing::internal::CaptureStderr();
        HandOffReader rd;
        initHandOffReader(&rd, kJobId);
        PrintData pd = PrintData();
        pd.copies = 1;
        int result = runHandOffJob(&rd, &pd, recordPage);
        removeHandOffFile(&rd);
        closeHandOffFile(&rd);
        log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(pBuf, nullptr) << "read buffer released";
        return result;
    }

    // The pages printed must be exactly these pages of the stream, once each.
    void expectPrinted(const std::vector<RasterPage> &pages, const std::vector<int> &indexes)
    {
        ASSERT_EQ(printed.size(), indexes.size()) << log;
        for (size_t i = 0; i < indexes.size(); i++) {
            const RasterPage &p = pages[static_cast<size_t>(indexes[i])];
            EXPECT_EQ(printed[i].w, static_cast<int32_t>(p.w));
            EXPECT_EQ(printed[i].h, static_cast<int32_t>(p.h));
            Bytes rows = pageRows(p, indexes[i]);
            if (p.w % 8 != 0)
                clearPadding(rows.data(), p.bpl, p.h, p.w);
            EXPECT_EQ(printed[i].data, rows) << "page " << indexes[i];
        }
    }

    std::string tmpdir, path, log;
};

TEST_F(PageLoop, PrintsEveryPageOnceWithItsPaddingCleared)
{
    const std::vector<RasterPage> pages = {{203, 10, 26}, {384, 5, 48}, {9, 4, 2}};
    Bytes stream = rasterStream(pages);
    ASSERT_EQ(stream.size(), pageOffset(pages, 3)) << "uncompressed stream";
    createFile(stream, stream.size());
    printResults = {1, 0, 3};
    EXPECT_EQ(runJob(), 3) << "the last page's result";
    expectPrinted(pages, {0, 1, 2});
    Bytes raw = pageRows(pages[0], 0);
    for (uint32_t r = 0; r < 10; r++) {
        EXPECT_EQ(printed[0].data[r * 26 + 25], raw[r * 26 + 25] & 0xE0);
        EXPECT_EQ(printed[0].data[r * 26 + 24], raw[r * 26 + 24]);
    }
    EXPECT_EQ(printed[1].data, pageRows(pages[1], 1)) << "384 dots: no byte changed";
    EXPECT_NE(log.find("korvid_backend: tmpfile = " + path + "\n"), std::string::npos);
    EXPECT_NE(log.find("korvid_backend: Print, w = 203 h = 10 b = 26\n"), std::string::npos);
    EXPECT_EQ(countOf(log, "korvid_backend: Wait RasterFile"), 0u);
}

TEST_F(PageLoop, ALaterLargerPageGetsABiggerReadBuffer)
{
    const std::vector<RasterPage> pages = {{16, 2, 2}, {576, 300, 72}, {16, 3, 2}};
    Bytes stream = rasterStream(pages);
    createFile(stream, stream.size());
    EXPECT_EQ(runJob(), 0);
    expectPrinted(pages, {0, 1, 2});
}

TEST_F(PageLoop, AnIncompletePageIsReadAgainWithoutPrintingEarlierPagesTwice)
{
    // Nobody holds the writer's lock: the driver restarts from the file's
    // beginning until the rest of page 3 is there.
    std::vector<RasterPage> pages = {{384, 20, 48}, {16, 2, 2}, {384, 30, 48}};
    Bytes stream = rasterStream(pages);
    patchHeader(stream, pages, 1, offsetof(cups_page_header2_t, cupsWidth), 0x80000000u);
    size_t partial = pageOffset(pages, 2) + sizeof(cups_page_header2_t) + 100;
    createFile(stream, partial);
    std::thread writer([&] {
        logGets("korvid_backend: len = 0, waitRasterTime = 1\n");  // restarted once
        appendBytes(path, stream, partial, stream.size());
    });
    int result = runJob();
    writer.join();
    EXPECT_EQ(result, 0);
    expectPrinted(pages, {0, 2});
    EXPECT_NE(log.find("korvid_backend: len = 0, waitRasterTime = 0\n"), std::string::npos);
    EXPECT_NE(log.find("korvid_backend: len = 0, waitRasterTime = 1\n"), std::string::npos);
    EXPECT_EQ(countOf(log, "skipped"), 1u) << "a skipped page is not logged again";
}

TEST_F(PageLoop, AFileStillBeingWrittenIsReadOn)
{
    const std::vector<RasterPage> pages = {{384, 20, 48}, {384, 40, 48}, {203, 7, 26}};
    Bytes stream = rasterStream(pages);
    size_t midPage2 = pageOffset(pages, 1) + sizeof(cups_page_header2_t) + 500;
    size_t midHeader3 = pageOffset(pages, 2) + 100;
    createFile(stream, midPage2);
    int lockFd = open(path.c_str(), O_WRONLY);
    ASSERT_EQ(flock(lockFd, LOCK_EX), 0);
    std::thread writer([&] {
        usleep(300000);
        appendBytes(path, stream, midPage2, midHeader3);
        usleep(300000);
        appendBytes(path, stream, midHeader3, stream.size());
        usleep(200000);
        close(lockFd);  // the filter exits
    });
    int result = runJob();
    writer.join();
    EXPECT_EQ(result, 0);
    expectPrinted(pages, {0, 1, 2});
    EXPECT_EQ(countOf(log, "waitRasterTime"), 0u) << "no restart while the filter writes";
}

// A cancel while the filter still writes ends the wait for more at once,
// whether the next page header or the rest of a page's rows is awaited:
// no restart, no second opening, no restart line.
TEST_F(PageLoop, CancelEndsTheWaitOnAFileStillBeingWritten)
{
    const std::vector<RasterPage> pages = {{384, 20, 48}, {384, 40, 48}};
    Bytes stream = rasterStream(pages);
    const size_t cuts[] = {pageOffset(pages, 1),
                           pageOffset(pages, 1) + sizeof(cups_page_header2_t) + 500};
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        printed.clear();
        bSysCancel = 0;
        createFile(stream, cut);
        int lockFd = open(path.c_str(), O_WRONLY);
        ASSERT_EQ(flock(lockFd, LOCK_EX), 0);  // a filter that never finishes
        std::thread canceller([] {
            logGets("korvid_backend: Print, w = 384 h = 20 b = 48\n");
            usleep(300000);  // into the wait for what comes after page 1
            bSysCancel = 1;
        });
        int result = runJob();
        canceller.join();
        close(lockFd);
        EXPECT_EQ(result, 0);
        expectPrinted(pages, {0});
        EXPECT_EQ(countOf(log, "waitRasterTime"), 0u) << log;
        EXPECT_EQ(countOf(log, "korvid_backend: tmpfile = "), 1u) << "opened once";
    }
}

// After an incomplete page the file is read again on the descriptor it was
// opened on: a file put at its name meanwhile is never read.
TEST_F(PageLoop, ARestartReadsTheFileItOpenedNotTheName)
{
    const std::vector<RasterPage> pages = {{384, 20, 48}, {384, 30, 48}};
    const std::vector<RasterPage> decoy = {{576, 9, 72}};
    Bytes stream = rasterStream(pages);
    size_t partial = pageOffset(pages, 1) + sizeof(cups_page_header2_t) + 100;
    createFile(stream, partial);
    const std::string moved = path + ".moved";
    std::thread swapper([&] {
        openHere(path);
        rename(path.c_str(), moved.c_str());
        createFile(rasterStream(decoy), pageOffset(decoy, 1));
        logGets("korvid_backend: len = 0, waitRasterTime = 0\n");
        appendBytes(moved, stream, partial, stream.size());
    });
    int result = runJob();
    swapper.join();
    EXPECT_EQ(result, 0);
    expectPrinted(pages, {0, 1});
    EXPECT_NE(log.find("korvid_backend: len = 0, waitRasterTime = 0\n"), std::string::npos);
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << "the file at the name now is not the job's";
    unlink(moved.c_str());
}

// What stands at the hand-off name is read only when it is a regular file
// with one link of the filter's user or root; anything else ends the job
// at once with its line, and is left where it is.
TEST_F(PageLoop, OnlyTheFiltersOwnFileIsRead)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant files of other owners";
    const std::vector<RasterPage> pages = {{384, 20, 48}};
    const Bytes stream = rasterStream(pages);
    const std::string other = tmpdir + "/other";
    const std::string fileLine = "korvid_backend: refused untrusted file " + path;
    const std::string notRegular = "korvid_backend: refused " + path + ": not a regular file\n";
    struct Case {
        const char *what;
        std::function<int()> plant;  // 0 when planted
        std::string line;            // empty: the file is read
    };
    auto ownedBy = [&](uid_t uid) {
        return [&, uid] {
            createFile(stream, stream.size());
            return chown(path.c_str(), uid, uid);
        };
    };
    const Case cases[] = {
        {"a FIFO", [&] { return mkfifo(path.c_str(), 0666); }, notRegular},
        {"a link to a raster file",
         [&] {
             createFile(stream, stream.size());
             return rename(path.c_str(), other.c_str()) | symlink(other.c_str(), path.c_str());
         },
         notRegular},
        {"a second name of a raster file",
         [&] {
             createFile(stream, stream.size());
             return link(path.c_str(), other.c_str());
         },
         fileLine + " (owner uid 0, 2 links)\n"},
        {"someone else's raster file", ownedBy(65534), fileLine + " (owner uid 65534, 1 links)\n"},
        {"the filter user's raster file", ownedBy(getpwnam("lp")->pw_uid), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(path.c_str());
        unlink(other.c_str());
        printed.clear();
        ASSERT_EQ(c.plant(), 0);
        int result = runJob();
        if (c.line.empty()) {
            EXPECT_EQ(result, 0);
            expectPrinted(pages, {0});
            continue;
        }
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(printed.empty());
        EXPECT_NE(log.find(c.line + "korvid_backend: fd < 0\n"), std::string::npos) << log;
        EXPECT_EQ(countOf(log, "Wait RasterFile"), 0u);
        struct stat st;
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << "left in place";
    }
    unlink(other.c_str());
}

// The job's file goes when the job ends, whether it printed or was
// cancelled; a file put at its name meanwhile stays.
TEST_F(PageLoop, TheJobsFileIsRemovedAtItsEnd)
{
    const std::vector<RasterPage> pages = {{384, 20, 48}};
    Bytes stream = rasterStream(pages);
    struct stat st;
    for (int cancelled = 0; cancelled < 2; cancelled++) {
        createFile(stream, stream.size());
        bSysCancel = cancelled;
        runJob();
        EXPECT_NE(stat(path.c_str(), &st), 0) << "cancelled " << cancelled;
    }
    bSysCancel = 0;

    createFile(stream, stream.size());
    testing::internal::CaptureStderr();
    HandOffReader rd;
    initHandOffReader(&rd, kJobId);
    ASSERT_EQ(openHandOff(&rd), 0);
    closeHandOffStream(&rd);
    const std::string moved = path + ".moved";
    ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
    createFile(stream, 4);
    removeHandOffFile(&rd);
    closeHandOffFile(&rd);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stat(path.c_str(), &st), 0) << "another file at the name stays";
    EXPECT_NE(log.find("korvid_backend: " + path + " not removed\n"), std::string::npos) << log;
    unlink(moved.c_str());
}

TEST_F(PageLoop, ACancelledJobPrintsNothing)
{
    const std::vector<RasterPage> pages = {{384, 20, 48}};
    Bytes stream = rasterStream(pages);
    createFile(stream, stream.size());
    bSysCancel = 1;
    EXPECT_EQ(runJob(), 0);
    EXPECT_TRUE(printed.empty());
}

TEST_F(PageLoop, PagesWithUnusableHeadersAreSkipped)
{
    struct Case {
        const char *name;
        size_t field;
        uint32_t value;
        std::vector<int> printedPages;
        const char *line;
    };
    const Case cases[] = {
        // The rows are all there: the page after it prints.
        {"width out of range", offsetof(cups_page_header2_t, cupsWidth), 0x80000000u, {0, 2},
         "korvid_backend: page 2 skipped, page size out of range: w = 2147483648 h = 4 b = 2\n"},
        // 65536 x 65536 wraps to 0 in 32 bits; its rows run past the end.
        {"page length overflows", offsetof(cups_page_header2_t, cupsHeight), 65536u, {0},
         "korvid_backend: page 2 skipped, page exceeds the work buffer: w = 16 h = 65536 b = 65536\n"},
    };
    for (const Case &c : cases) {
        std::vector<RasterPage> pages = {{384, 20, 48}, {16, 4, 2}, {384, 10, 48}};
        Bytes stream = rasterStream(pages);
        patchHeader(stream, pages, 1, c.field, c.value);
        if (c.field == offsetof(cups_page_header2_t, cupsHeight))
            patchHeader(stream, pages, 1, offsetof(cups_page_header2_t, cupsBytesPerLine), 65536u);
        createFile(stream, stream.size());
        printed.clear();
        EXPECT_EQ(runJob(), 0) << c.name;
        expectPrinted(pages, c.printedPages);
        EXPECT_NE(log.find(c.line), std::string::npos) << c.name << "\n" << log;
    }
}

TEST_F(PageLoop, APageOverTheWorkBufferIsReadPastWithoutBeingBuffered)
{
    // 2 MiB and 2 bytes of rows, all of them in the file.
    const std::vector<RasterPage> pages = {{384, 20, 48}, {16, 1048577, 2}, {384, 10, 48}};
    Bytes stream = rasterStream(pages);
    createFile(stream, stream.size());
    EXPECT_EQ(runJob(), 0);
    expectPrinted(pages, {0, 2});
    EXPECT_EQ(countOf(log, "korvid_backend: page 2 skipped, page exceeds the work buffer: "
                           "w = 16 h = 1048577 b = 2\n"), 1u) << log;
    // The buffer that page 1 sized still holds page 3: page 2 never grew it.
    EXPECT_EQ(bufferSizes, (std::vector<int32_t>{1152, 1152}));
}

TEST(PageHeader, SizesMustFitTheRecordAndTheWorkBuffer)
{
    struct {
        uint32_t w, h, bpl;
        const char *problem;
    } const cases[] = {
        {384, 1800, 48, nullptr},
        {0x7FFFFFFF, 1, 2, nullptr},
        {0x80000000u, 1, 2, "page size out of range"},
        {8, 0x80000000u, 1, "page size out of range"},
        {8, 1, 0x80000000u, "page size out of range"},
        {8, 65536, 65536, "page exceeds the work buffer"},  // wraps to 0 in 32 bits
        {8, 45000, 45000, "page exceeds the work buffer"},
        {8, 1000, 1000, nullptr},
        {8, 1024, 2048, nullptr},  // exactly the work buffer
        {8, 1025, 2048, "page exceeds the work buffer"},
    };
    for (const auto &c : cases) {
        cups_page_header2_t h;
        memset(&h, 0, sizeof h);
        h.cupsWidth = c.w;
        h.cupsHeight = c.h;
        h.cupsBytesPerLine = c.bpl;
        const char *problem = pageHeaderProblem(&h);
        EXPECT_STREQ(problem, c.problem) << c.w << " " << c.h << " " << c.bpl;
    }
}

TEST(Padding, MaskKeepsTheDotsOfTheLastByte)
{
    const uint8_t masks[] = {0xFF, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
    for (uint32_t w = 0; w < 16; w++)
        EXPECT_EQ(paddingMask(w), masks[w % 8]) << w;
    EXPECT_EQ(paddingMask(203), 0xE0);
    Bytes rows(2 * 3, 0xFF);
    clearPadding(rows.data(), 3, 2, 17);  // one dot in the last byte of each row
    EXPECT_EQ(rows, Bytes({0xFF, 0xFF, 0x80, 0xFF, 0xFF, 0x80}));
}

}  // namespace
