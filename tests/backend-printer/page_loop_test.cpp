// The job driver's page loop on hand-off files written with the real libcups
// raster writer and read with the real reader: padding bits, buffer growth,
// a file still being written by the filter and one whose filter has gone,
// what else may stand at the file's name, unusable page headers and cancel.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "filter_user.h"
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

// The file's bytes; none when it is not there.
Bytes readFileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

    // Creates the hand-off file with the first `len` bytes of the stream, as
    // the filter's user does; the file stays open for writing while the
    // filter holds the descriptor that openFile returns.
    int openFile()
    {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(fchown(fd, filterUserId(), filterUserId()), 0);
        return fd;
    }
    void createFile(const Bytes &stream, size_t len)
    {
        int fd = openFile();
        ASSERT_EQ(write(fd, stream.data(), len), static_cast<ssize_t>(len));
        close(fd);
    }

    // Runs the page loop as the driver does; its log goes to `log`.
    int runJob()
    {
        testing::internal::CaptureStderr();
        HandOffReader rd;
        initHandOffReader(&rd, kJobId, 0);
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

// Once the filter has gone, what its file holds is all there is: the job
// goes on with it at once, without waiting for the file to grow or reading
// it again, and a page cut short ends the job.
TEST_F(PageLoop, AFileWhoseFilterHasGoneIsTakenAsItIs)
{
    const std::vector<RasterPage> pages = {{384, 20, 48}, {203, 30, 26}};
    const Bytes stream = rasterStream(pages);
    const std::string cutShort = "korvid_backend: len = 0, waitRasterTime = 0\n"
                                 "ERROR: Page 2 is cut short in the hand-off file, and the "
                                 "filter has ended; the job ends here\n";
    struct Case {
        const char *what;
        size_t length;
        int result;
        std::vector<int> printedPages;
        std::string line;
    } const cases[] = {
        {"nothing written (an unreadable input, or a failed copy of it)", 0, -1, {},
         "korvid_backend: RasterFile Size:..... 0\nkorvid_backend: cupsRasterOpen fail\n"},
        {"no page (the synchronisation word only)", 4, 0, {},
         "korvid_backend: RasterFile Size:..... 4\n"},
        {"page 2's header cut short", pageOffset(pages, 1) + 100, 0, {0}, ""},
        {"page 2's rows cut short (a full disk)",
         pageOffset(pages, 1) + sizeof(cups_page_header2_t) + 100, -1, {0}, cutShort},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        printed.clear();
        createFile(stream, c.length);
        EXPECT_EQ(runJob(), c.result);
        expectPrinted(pages, c.printedPages);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(countOf(log, "korvid_backend: Wait RasterFile"), 0u) << log;
        EXPECT_EQ(countOf(log, "korvid_backend: tmpfile = "), 1u) << "read once";
    }
}

// The filter's front end creates its file, open for writing, and takes its
// lock just after: a backend that looks in between must wait for it.
TEST_F(PageLoop, AFilterYetToTakeItsLockIsWaitedFor)
{
    const std::vector<RasterPage> pages = {{384, 20, 48}, {203, 7, 26}};
    const Bytes stream = rasterStream(pages);
    int fd = openFile();
    std::thread filter([&] {
        logGets("korvid_backend: Wait RasterFile..... " + path + "\n");
        EXPECT_EQ(flock(fd, LOCK_EX), 0);
        EXPECT_EQ(write(fd, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
        close(fd);
    });
    int result = runJob();
    filter.join();
    EXPECT_EQ(result, 0);
    expectPrinted(pages, {0, 1});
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

// What stands at the hand-off name counts as "not there yet" unless it is a
// regular file with one link of the filter's user: root's own files
// included, since the filter's user can move one it cannot read to the name.
// The wait goes on, with one line about it, and the filter's file that
// takes its place is printed; the planted file is left as it was.
TEST_F(PageLoop, WhatIsNotTheFiltersFileIsWaitedPast)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant files of other owners";
    const std::vector<RasterPage> pages = {{384, 20, 48}};
    const std::vector<RasterPage> planted = {{576, 9, 72}};
    const Bytes stream = rasterStream(pages);
    const Bytes plantedStream = rasterStream(planted);
    const std::string other = tmpdir + "/other";
    const std::string fileLine = "korvid_backend: refused untrusted file " + path;
    auto refused = [&](const char *type) {
        return "korvid_backend: refused untrusted " + std::string(type) + " " + path +
               " (owner uid 0, 1 links)\n";
    };
    auto writeOther = [&] {
        int fd = open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        bool ok = write(fd, plantedStream.data(), plantedStream.size()) ==
                  static_cast<ssize_t>(plantedStream.size());
        return close(fd) == 0 && ok ? 0 : -1;
    };
    auto ownedBy = [&](uid_t uid) {
        return [&, uid] { return writeOther() | chown(other.c_str(), uid, uid) |
                                 rename(other.c_str(), path.c_str()); };
    };
    struct Case {
        const char *what;
        std::function<int()> plant;  // 0 when planted
        std::string line;
        bool otherStays;             // the planted file is still at `other` afterwards
    };
    const Case cases[] = {
        {"a FIFO", [&] { return mkfifo(path.c_str(), 0666); }, refused("FIFO"), false},
        {"a link to a raster file",
         [&] { return writeOther() | symlink(other.c_str(), path.c_str()); }, refused("link"), true},
        {"a second name of a raster file",
         [&] { return writeOther() | link(other.c_str(), path.c_str()); },
         fileLine + " (owner uid 0, 2 links)\n", true},
        {"someone else's raster file", ownedBy(65534), fileLine + " (owner uid 65534, 1 links)\n",
         false},
        {"root's raster file", ownedBy(0), fileLine + " (owner uid 0, 1 links)\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(path.c_str());
        unlink(other.c_str());
        printed.clear();
        ASSERT_EQ(c.plant(), 0);
        std::thread filter([&] {
            // The filter replaces what it does not trust with its own file.
            logGets(c.line);
            unlink(path.c_str());
            createFile(stream, stream.size());
        });
        int result = runJob();
        filter.join();
        EXPECT_EQ(result, 0);
        expectPrinted(pages, {0});
        EXPECT_EQ(countOf(log, c.line), 1u) << log;
        EXPECT_EQ(countOf(log, "refused"), 1u) << "one line, not one a wait";
        EXPECT_GE(countOf(log, "korvid_backend: Wait RasterFile"), 1u);
        EXPECT_EQ(readFileBytes(other), c.otherStays ? plantedStream : Bytes());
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
    initHandOffReader(&rd, kJobId, 0);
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

// A header the filter never writes ends the job before its rows are read,
// with one line that CUPS shows: nothing it claims is buffered or read past.
TEST_F(PageLoop, AnUnusableHeaderEndsTheJob)
{
    struct Case {
        const char *name;
        RasterPage page;  // page 2, between two good ones
        uint32_t width;   // patched into its header, or 0
        const char *line;
    };
    const char *const kEnds = "ERROR: Page 2 cannot be printed, ";
    const Case cases[] = {
        {"rows longer than the width needs", {16, 4, 2}, 8,
         "bytes per line do not match the width (w = 8 h = 4 b = 2, 1 bits a pixel)"},
        {"rows shorter than the width needs", {16, 4, 2}, 0x80000000u,
         "bytes per line do not match the width (w = 2147483648 h = 4 b = 2, 1 bits a pixel)"},
        // 2 MiB and 16 bytes of rows, all of them in the file.
        {"over the work buffer", {384, 43691, 48}, 0,
         "page exceeds the work buffer (w = 384 h = 43691 b = 48, 1 bits a pixel)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RasterPage> pages = {{384, 20, 48}, c.page, {384, 10, 48}};
        Bytes stream = rasterStream(pages);
        if (c.width != 0)
            patchHeader(stream, pages, 1, offsetof(cups_page_header2_t, cupsWidth), c.width);
        createFile(stream, stream.size());
        printed.clear();
        bufferSizes.clear();
        EXPECT_EQ(runJob(), -1);
        expectPrinted(pages, {0});
        EXPECT_EQ(countOf(log, kEnds + std::string(c.line) + "; the job ends here\n"), 1u) << log;
        EXPECT_EQ(countOf(log, "ERROR:"), 1u);
    }
}

TEST(PageHeader, OnlyPagesTheFilterWritesWithinTheLimits)
{
    const char *const kRowBytes = "bytes per line do not match the width";
    const char *const kBuffer = "page exceeds the work buffer";
    struct {
        uint32_t w, h, bpl, bpp;
        const char *problem;
    } const cases[] = {
        {384, 1800, 48, 1, nullptr},
        {203, 10, 26, 1, nullptr},
        {203, 10, 25, 1, kRowBytes},
        {203, 10, 27, 1, kRowBytes},
        {8, 1, 2147483647, 1, kRowBytes},  // the compressed stream's claim
        {0, 1, 0, 1, kRowBytes},
        {100, 10, 800, 64, nullptr},
        {0x80000000u, 1, 0x10000000u, 1, kBuffer},  // 32-bit widths reach the buffer check
        {0xFFFFFFFFu, 1, 0xFFFFFFFFu, 8, kBuffer},
        {0x20000001u, 1, 1, 8, kRowBytes},          // w x bpp past 32 bits does not wrap
        {8, 65536, 1, 1, nullptr},  // a label's row count is page printing's to judge
        {8, 0x80000000u, 1, 1, kBuffer},
        {16384, 1024, 2048, 1, nullptr},  // exactly the work buffer
        {16384, 1025, 2048, 1, kBuffer},
        {8388608, 4096, 1048576, 1, kBuffer},    // the length wraps to 0 in 32 bits
    };
    for (const auto &c : cases) {
        cups_page_header2_t h;
        memset(&h, 0, sizeof h);
        h.cupsWidth = c.w;
        h.cupsHeight = c.h;
        h.cupsBytesPerLine = c.bpl;
        h.cupsBitsPerPixel = c.bpp;
        EXPECT_STREQ(pageHeaderProblem(&h), c.problem) << c.w << " " << c.h << " " << c.bpl;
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
