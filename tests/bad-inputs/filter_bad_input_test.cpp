// zr7RasterFilter on inputs a user can hand it by mistake or on purpose:
// damaged, cut and locked PDFs, pages too large to render or to keep, a
// full disk and a missing temporary directory. Whatever comes in, the
// program ends by itself, says in the shared log what it made of the input
// (and on the standard error CUPS gave it what the user must know), and the
// hand-off file holds every page that poppler itself can still render, each
// complete. Only a document that could not be written whole ends with a
// non-zero status, which makes CUPS stop the job instead of completing it.
#include "../common/hidden_proc.h"
#include "page_test_support.h"
#include "test_support.h"

#include <cstddef>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kJobId = 31;
constexpr int kLimitMs = 60000;

using PageSize = std::pair<double, double>;
const PageSize kSmall{144, 72};
// 200 in square: some 40,000 pixels a side at the printer's resolution.
const PageSize kHuge{14400, 14400};

// A PDF made by cairo with one label page of each size.
std::string pdfOfPages(const std::vector<PageSize> &sizes)
{
    std::vector<PdfPage> pages;
    for (const PageSize &size : sizes)
        pages.push_back({size.first, size.second, TEXT_LINES_BARCODE, 0});
    std::string path = makeScratchDir() + "/pages.pdf";
    writeCairoPdf(path, pages);
    return readFile(path);
}

std::string threePages()
{
    return pdfOfPages({kSmall, kSmall, kSmall});
}

std::string cutAt(std::string pdf, double fraction)
{
    pdf.resize(static_cast<size_t>(pdf.size() * fraction));
    return pdf;
}

// A wrong offset after "startxref": poppler must rebuild the table itself.
std::string wrongXrefOffset(std::string pdf)
{
    size_t at = pdf.rfind("startxref\n");
    size_t end = pdf.find('\n', at + 10);
    pdf.replace(at + 10, end - at - 10, "17");
    return pdf;
}

// Garbage over the middle of the first content stream.
std::string garbageInContent(std::string pdf)
{
    size_t at = pdf.find("stream\n") + 7;
    for (size_t i = 0; i < 24 && at + i < pdf.size(); i++)
        pdf[at + i] = static_cast<char>(0xA5 ^ (i * 37));
    return pdf;
}

// The three labels rewritten by qpdf with their objects packed into
// compressed object streams.
std::string qpdfObjectStreams(const std::string &dir)
{
    writeFile(dir + "/plain.pdf", threePages());
    std::string cmd = "qpdf --object-streams=generate " + dir + "/plain.pdf " + dir + "/packed.pdf";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return readFile(dir + "/packed.pdf");
}

// The same, cut: what is left holds no readable object at all.
std::string qpdfObjectStreamsCut(const std::string &dir)
{
    return cutAt(qpdfObjectStreams(dir), 0.5);
}

// A page of `width` x `height` points with a box on it, made by
// ghostscript's ps2pdf as dir/NAME.pdf; its path.
std::string ghostscriptPage(const std::string &dir, const std::string &name, int width, int height)
{
    writeFile(dir + "/" + name + ".ps", "%!PS\n<< /PageSize [" + std::to_string(width) + " " +
                                            std::to_string(height) +
                                            "] >> setpagedevice\n10 20 100 30 rectfill showpage\n");
    std::string cmd = "ps2pdf " + dir + "/" + name + ".ps " + dir + "/" + name + ".pdf";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return dir + "/" + name + ".pdf";
}

// A label made by ghostscript, cut before its cross-reference table.
std::string ghostscriptCut(const std::string &dir)
{
    return cutAt(readFile(ghostscriptPage(dir, "label", 144, 72)), 0.5);
}

// An A0 page (2384 x 3370 pt) by ghostscript.
std::string ghostscriptA0(const std::string &dir)
{
    return readFile(ghostscriptPage(dir, "a0", 2384, 3370));
}

// 299 copies of ghostscript's A0 page and, as page 151, one label, put
// together by qpdf.
std::string manyA0PagesAndALabel(const std::string &dir)
{
    std::string a0 = ghostscriptPage(dir, "a0", 2384, 3370);
    std::string label = ghostscriptPage(dir, "label", 144, 72);
    auto copies = [](int n) {
        std::string pages = "1";
        for (int i = 1; i < n; i++)
            pages += ",1";
        return pages;
    };
    std::string cmd = "qpdf --empty --pages " + a0 + " " + copies(150) + " " + label + " 1 " + a0 +
                      " " + copies(149) + " -- " + dir + "/many.pdf";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return readFile(dir + "/many.pdf");
}

std::string randomAfterPdfHeader(const std::string &)
{
    std::string pdf = "%PDF-1.7\n";
    unsigned x = 12345;
    for (int i = 0; i < 4000; i++) {
        x = x * 1103515245 + 12345;
        pdf += static_cast<char>(x >> 16);
    }
    return pdf;
}

// cairo's three labels with the root of their page tree overwritten and a
// wrong cross-reference offset: poppler rebuilds the table, loads the
// document and finds no page in it.
std::string pageTreeDestroyed(const std::string &)
{
    std::string pdf = threePages();
    size_t at = pdf.find("<< /Type /Pages");
    size_t end = pdf.find("endobj", at);
    std::string blank(end - at, ' ');
    blank.replace(0, 4, "null");
    pdf.replace(at, end - at, blank);
    return wrongXrefOffset(pdf);
}

// The same document locked with a user password, by qpdf.
std::string encrypted(const std::string &dir)
{
    writeFile(dir + "/plain.pdf", threePages());
    std::string cmd = "qpdf --encrypt secret owner 256 -- " + dir + "/plain.pdf " + dir + "/locked.pdf";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    return readFile(dir + "/locked.pdf");
}

struct FilterRun {
    int status = -1;
    std::string log;
    std::string cupsStderr;  // the standard error that CUPS would read
    RasterFile handOff;
    bool handOffExists = false;
};

// How the program is started, besides its input and TMPDIR.
struct Start {
    std::string ppd = ZR7_PPD;
    rlim_t fileSizeLimit = RLIM_INFINITY;
    uid_t user = 0;
    bool inputOnStdin = false;        // else named by the last argument
    void (*inChild)() = nullptr;      // see startFilter
};

FilterRun runFilter(const std::string &dir, const std::string &input, const std::string &tmpdir,
                    const Start &start = {})
{
    std::string inputPath = dir + "/job.pdf";
    writeFile(inputPath, input);
    std::vector<std::string> args = {std::to_string(kJobId), "user", "title", "1", ""};
    int stdinFd = start.inputOnStdin ? open(inputPath.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (!start.inputOnStdin)
        args.push_back(inputPath);
    std::vector<std::string> env = {"PPD=" + start.ppd, "TMPDIR=" + tmpdir,
                                    "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent",
                                    "FINAL_CONTENT_TYPE=application/vnd.cups-raster"};
    FilterRun run;
    pid_t pid = startFilter(args, env, dir + "/stderr", stdinFd, start.user, start.fileSizeLimit,
                            start.inChild);
    if (stdinFd >= 0)
        close(stdinFd);
    if (pid < 0)
        return run;
    run.status = waitForExit(pid);
    run.log = readFile(kSharedLogPath);
    run.cupsStderr = readFile(dir + "/stderr");
    const std::string handOff = handOffPathIn(tmpdir, kJobId);
    run.handOffExists = access(handOff.c_str(), F_OK) == 0;
    if (run.handOffExists)
        run.handOff = readRaster(handOff);
    return run;
}

// Pages that poppler's own pdftoppm renders from the same file.
int pagesPdftoppmRenders(const std::string &dir, const std::string &input)
{
    writeFile(dir + "/oracle.pdf", input);
    std::string cmd = "pdftoppm -r 10 -mono " + dir + "/oracle.pdf " + dir + "/oracle 2>/dev/null;"
                      " ls " + dir + " | grep -c '^oracle-'";
    FILE *p = popen(cmd.c_str(), "r");
    int n = 0;
    if (p == nullptr || fscanf(p, "%d", &n) != 1)
        n = -1;
    if (p != nullptr)
        pclose(p);
    return n;
}

const char kNotLoaded[] = "deduzevavaz: Cannot load the document: not a readable PDF (damaged, "
                          "cut short or locked); nothing is printed.";
const char kNotLoadedForCups[] =
    "The document is not a readable PDF (damaged, cut short or locked); nothing is printed.";
const char kNoPages[] = "deduzevavaz: The document has no pages; nothing is printed.";
const char kNoPagesForCups[] = "The document has no pages; nothing is printed.";
const char kDone[] = "korvid_rasterFilterPDF:end retval = 0";

// What the standard error CUPS gave the program holds beyond the entry's
// own first lines: every line that CUPS shows the user.
std::string linesForCups(const std::string &cupsStderr)
{
    std::string kept;
    size_t at = 0;
    while (at < cupsStderr.size()) {
        size_t end = cupsStderr.find('\n', at);
        end = end == std::string::npos ? cupsStderr.size() : end + 1;
        std::string line = cupsStderr.substr(at, end - at);
        if (line.compare(0, 19, "korvid_rasterFilter") != 0)
            kept += line;
        at = end;
    }
    return kept;
}

struct BadPdf {
    const char *name;
    std::string (*make)(const std::string &dir);
    int pagesKept;           // pages the hand-off file must hold, each complete
    bool pdftoppmAgrees;     // pdftoppm renders exactly as many
    const char *logLine;     // what the shared log says about it
    const char *cupsLine;    // the one ERROR line CUPS gets, after "ERROR: "; null: none
    int status;              // the program's exit status
};

std::ostream &operator<<(std::ostream &os, const BadPdf &c)
{
    return os << c.name;
}

class FilterBadPdf : public testing::TestWithParam<BadPdf> {};

TEST_P(FilterBadPdf, EndsCleanlyAndKeepsEveryPageThatCanBeRendered)
{
    const BadPdf &c = GetParam();
    std::string dir = makeScratchDir();
    std::string pdf = c.make(dir);
    FilterRun run = runFilter(dir, pdf, dir);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.log.find(c.logLine), std::string::npos) << run.log;
    // A plain sentence for the person at the printer, without the log's names.
    EXPECT_EQ(linesForCups(run.cupsStderr),
              c.cupsLine ? std::string("ERROR: ") + c.cupsLine + "\n" : std::string());
    EXPECT_NE(run.log.find("korvid_rasterFilter : end"), std::string::npos);
    ASSERT_TRUE(run.handOffExists);
    EXPECT_EQ(run.handOff.sync, "3SaR");
    ASSERT_EQ(static_cast<int>(run.handOff.pages.size()), c.pagesKept);
    for (const RasterPage &p : run.handOff.pages) {
        EXPECT_EQ(p.rowBytes, size_t{p.header.cupsBytesPerLine} * p.header.cupsHeight);
    }
    if (c.pdftoppmAgrees) {
        EXPECT_EQ(pagesPdftoppmRenders(dir, pdf), c.pagesKept);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterBadPdf,
    testing::Values(
        BadPdf{"CutInTheMiddle", [](const std::string &) { return cutAt(threePages(), 0.6); }, 0,
               true, kNotLoaded, kNotLoadedForCups, 1},
        BadPdf{"CutBeforeTheTrailer", [](const std::string &) { return cutAt(threePages(), 0.97); },
               0, true, kNotLoaded, kNotLoadedForCups, 1},
        BadPdf{"QpdfObjectStreamsCut", qpdfObjectStreamsCut, 0, true, kNotLoaded,
               kNotLoadedForCups, 1},
        BadPdf{"GhostscriptCut", ghostscriptCut, 0, true, kNotLoaded, kNotLoadedForCups, 1},
        BadPdf{"RandomBytesAfterThePdfHeader", randomAfterPdfHeader, 0, true, kNotLoaded,
               kNotLoadedForCups, 1},
        BadPdf{"WrongCrossReferenceOffset",
               [](const std::string &) { return wrongXrefOffset(threePages()); }, 3, true, kDone,
               nullptr, 0},
        BadPdf{"GarbageInAContentStream",
               [](const std::string &) { return garbageInContent(threePages()); }, 3, true, kDone,
               nullptr, 0},
        BadPdf{"LockedWithAUserPassword", encrypted, 0, true, kNotLoaded, kNotLoadedForCups, 1},
        BadPdf{"NotAPdfAtAll", [](const std::string &) { return std::string("hello, printer\n"); },
               0, true, kNotLoaded, kNotLoadedForCups, 1},
        BadPdf{"EmptyPageTree", [](const std::string &) { return zeroPagePdf(); }, 0, true,
               kNoPages, kNoPagesForCups, 1},
        BadPdf{"PageTreeDestroyed", pageTreeDestroyed, 0, true, kNoPages, kNoPagesForCups, 1},
        BadPdf{"HugeMiddlePageIsSkippedTheOthersPrint",
               [](const std::string &) { return pdfOfPages({kSmall, kHuge, kSmall}); }, 2, false,
               "deduzevavaz: Page 2 is too large to render",
               "Page 2 is not printed: it is too large (40600x40600 dots).", 0},
        // 2 x 40,000 pt: 6 dots wide and 112,778 rows, 1 byte each. More rows
        // than a label can count, but a quarter turn or the label template
        // brings it to the printer: the backend decides.
        BadPdf{"TallNarrowPageIsKeptForTheBackend",
               [](const std::string &) { return pdfOfPages({kSmall, {2, 40000}, kSmall}); }, 3,
               true, kDone, nullptr, 0},
        // 136 x 16,000 pt: 48 bytes a row, 45,111 rows: more than the
        // backend's 2 MiB work buffer holds.
        BadPdf{"PageOverTheWorkBufferIsSkippedTheOthersPrint",
               [](const std::string &) { return pdfOfPages({kSmall, {136, 16000}, kSmall}); }, 2,
               false, "deduzevavaz: Page 2 is too large to render for the printer",
               "Page 2 is not printed: it is too large for the printer (384x45112 dots).", 0},
        // Nothing prints: the job is not done. CUPS hears of the first page
        // and of the count.
        BadPdf{"OnlyHugePages",
               [](const std::string &) { return pdfOfPages({kHuge, kHuge}); }, 0, false,
               "deduzevavaz: Not one of the document's pages can be printed (2 skipped); nothing "
               "is printed.",
               "Page 1 is not printed: it is too large (40600x40600 dots).\n"
               "ERROR: None of the document's 2 pages can be printed; the first is page 1: it is "
               "too large (40600x40600 dots).",
               1}),
    [](const testing::TestParamInfo<BadPdf> &param) { return std::string(param.param.name); });

// Restrictions of the program's process, made in the child before it
// starts; a restriction that cannot be made ends the child with status 124.

// No /proc, as in some containers and chroots (needs root).
void withoutProc()
{
    if (!hidden_proc::hideInNewNamespace()) {
        perror("cannot hide /proc");
        _exit(124);
    }
}

// The program's dup2 (dup3 where there is no dup2) onto standard output
// fails with EBUSY, as it may in a race with another thread's open: a
// seccomp filter. The descriptor is the low word of the argument (a
// little-endian machine).
void failBindingOntoStandardOutput()
{
#ifdef __NR_dup2
    constexpr unsigned kDup2 = __NR_dup2;
#else
    constexpr unsigned kDup2 = __NR_dup3;
#endif
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kDup2, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_dup3, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, STDOUT_FILENO, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EBUSY),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        perror("cannot install the seccomp filter");
        _exit(124);
    }
}

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Whether the job printed anything shows in the exit status (1: CUPS stops
// the job) and in the lines for CUPS: one plain line when nothing prints,
// and never a line a page for a document of many pages that cannot print.
struct Outcome {
    const char *name;
    std::string (*make)(const std::string &dir);
    bool inputOnStdin;
    void (*inChild)();      // a restriction of the process; null: none
    int status;
    const char *logLine;    // in the shared log, `logLines` times
    size_t logLines;
    const char *cupsLines;  // every line CUPS gets
    size_t pagesKept;
};

std::ostream &operator<<(std::ostream &os, const Outcome &c)
{
    return os << c.name;
}

class FilterOutcome : public testing::TestWithParam<Outcome> {};

TEST_P(FilterOutcome, StatusAndLinesForCupsSayWhetherTheDocumentPrinted)
{
    const Outcome &c = GetParam();
    std::string dir = makeScratchDir();
    Start start;
    start.inputOnStdin = c.inputOnStdin;
    start.inChild = c.inChild;
    FilterRun run = runFilter(dir, c.make(dir), dir, start);
    EXPECT_EQ(run.status, c.status) << run.cupsStderr;
    EXPECT_EQ(linesForCups(run.cupsStderr), c.cupsLines);
    EXPECT_EQ(occurrences(run.log, c.logLine), c.logLines) << run.log.substr(0, 4000);
    ASSERT_TRUE(run.handOffExists);
    ASSERT_EQ(run.handOff.pages.size(), c.pagesKept);
    for (const RasterPage &p : run.handOff.pages)
        EXPECT_EQ(p.rowBytes, size_t{p.header.cupsBytesPerLine} * p.header.cupsHeight);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterOutcome,
    testing::Values(
        Outcome{"EmptyDocumentOnStandardInput", [](const std::string &) { return std::string(); },
                true, nullptr, 1, "ERROR: deduzevavaz: Input is empty outputting empty file.", 1,
                "ERROR: The document is empty; nothing is printed.\n", 0},
        Outcome{"OnlyPageIsTooLarge", ghostscriptA0, false, nullptr, 1,
                "deduzevavaz: Not one of the document's pages can be printed (1 skipped); nothing "
                "is printed.",
                1, "ERROR: Page 1 is not printed: it is too large for the printer (6722x9502 dots).\n",
                0},
        // The shared log keeps each page's line; CUPS gets the first and the
        // count.
        Outcome{"ManyPagesAreTooLarge", manyA0PagesAndALabel, false, nullptr, 0,
                "is too large to render for the printer", 299,
                "ERROR: Page 1 is not printed: it is too large for the printer (6722x9502 dots).\n"
                "ERROR: 299 of the document's 300 pages are not printed; the first of them is "
                "page 1: it is too large for the printer (6722x9502 dots).\n",
                1},
        Outcome{"BindingOntoStandardOutputFails",
                [](const std::string &) { return labelPdf(1); }, false,
                failBindingOntoStandardOutput, 1, "korvid_rasterFilterPDF:dup2 fail\n", 1,
                "ERROR: The job cannot be printed: its raster file cannot be written (Device or "
                "resource busy).\n",
                0},
        Outcome{"WithoutProc", qpdfObjectStreams, false, withoutProc, 0,
                "korvid_rasterFilterPDF:end retval = 0\n", 1, "", 3}),
    [](const testing::TestParamInfo<Outcome> &param) { return std::string(param.param.name); });

// The printer's PPD with 8-bit RGB raster in place of its one-bit black.
std::string rgbPpd(const std::string &dir)
{
    std::string text = readFile(ZR7_PPD);
    const std::string model = "/cupsColorOrder 0/cupsColorSpace 3/cupsBitsPerColor 1/cupsBitsPerPixel 1";
    size_t at = text.find(model);
    EXPECT_NE(at, std::string::npos);
    text.replace(at, model.size(), "/cupsColorOrder 0/cupsColorSpace 1/cupsBitsPerColor 8/cupsBitsPerPixel 24");
    writeFile(dir + "/rgb.ppd", text);
    return dir + "/rgb.ppd";
}

// The hand-off file's limit is far above what a test may write, so the
// program reaches it with one page that alone would cross it: 7,000 pt
// square at 203 dpi in 8-bit RGB (within the PPD's margins) is 1.17 GB of
// rows, and still within what poppler can render. The check comes before the
// rendering: nothing of that page is rendered or written, the job stops
// there, and the pages before it stay.
TEST(FilterHandOffLimit, PageThatWouldCrossTheLimitStopsTheJobBeforeItIsRendered)
{
    std::string dir = makeScratchDir();
    FilterRun run = runFilter(dir, pdfOfPages({kSmall, {7000, 7000}, kSmall}), dir, {rgbPpd(dir)});
    const std::string line = "ERROR: deduzevavaz: Page 2 (1168530884 bytes) would take the "
                             "hand-off file past its limit of 1073741824 bytes; it and the later "
                             "pages are not written\n";
    EXPECT_NE(run.log.find(line), std::string::npos) << run.log;
    EXPECT_EQ(linesForCups(run.cupsStderr),
              "ERROR: Page 2 and the pages after it are not printed: the job is larger than the "
              "driver takes (1024 MiB of raster).\n");
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.handOff.pages.size(), 1u);
    const RasterPage &p = run.handOff.pages[0];
    EXPECT_EQ(p.header.cupsBitsPerPixel, 24u);
    EXPECT_EQ(p.rowBytes, size_t{p.header.cupsBytesPerLine} * p.header.cupsHeight);
    EXPECT_EQ(readFile(handOffPathIn(dir, kJobId)).size(), 4 + 1796 + p.rowBytes);
}

// A full disk, as a file size limit the program cannot raise: a write beyond
// it fails (EFBIG). The program says so once, writes nothing more, and what
// it wrote before reads back as whole pages, the cut one last.
TEST(FilterFullDisk, FailedWriteIsReportedOnceAndStopsTheJob)
{
    constexpr rlim_t kLimit = 64 * 1024;
    struct Case {
        const char *name;
        std::string input;
        const char *line;      // the ERROR line in the shared log
        const char *cupsLine;  // the one line CUPS gets
        size_t wholePages;     // complete pages in the hand-off file
    } cases[] = {
        // Twenty pages of 12 KB raster each: the sixth cannot be written whole.
        {"raster", labelPdf(20), "deduzevavaz: Cannot write row ",
         "ERROR: Page 6 and the pages after it are not printed: the temporary folder takes no "
         "more (File too large).\n",
         5},
        // An input larger than the limit: its copy in TMPDIR fails.
        {"copy", labelPdf(1) + std::string(2 * kLimit, '\n'),
         "deduzevavaz: Can't copy input data to temporary file.",
         "ERROR: The job cannot be printed: the document does not fit into the temporary folder "
         "(File too large); nothing is printed.\n",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = makeScratchDir();
        FilterRun run = runFilter(dir, c.input, dir, {ZR7_PPD, kLimit});
        EXPECT_EQ(run.status, 1);
        std::string error = std::string("ERROR: ") + c.line;
        size_t at = run.log.find(error);
        EXPECT_NE(at, std::string::npos) << run.log;
        EXPECT_EQ(run.log.find("ERROR: ", at + 1), std::string::npos) << "one line only\n" << run.log;
        EXPECT_EQ(linesForCups(run.cupsStderr), c.cupsLine);
        size_t whole = 0;
        for (const RasterPage &p : run.handOff.pages)
            whole += p.rowBytes == size_t{p.header.cupsBytesPerLine} * p.header.cupsHeight;
        EXPECT_EQ(whole, c.wholePages);
        EXPECT_LE(run.handOff.pages.size(), c.wholePages + 1);
    }
}

// Default choices that name no choice of their option, or nothing sane:
// the job is set up from what the PPD still says, and its page comes out.
TEST(FilterAbsurdPpd, DefaultsThatNameNoChoiceStillGiveTheLabel)
{
    std::string dir = makeScratchDir();
    std::string ppdText = readFile(ZR7_PPD);
    for (const char *line : {"*DefaultResolution: 100000dpi", "*DefaultResolution: -203dpi",
                             "*DefaultResolution: abcdpi", "*DefaultPageSize: nonsense",
                             "*DefaultColorModel: Nothing", "*DefaultColorSpace: Purple"}) {
        std::string key = std::string(line).substr(0, std::string(line).find(':') + 1);
        std::string ppd = ppdText;
        size_t at = ppd.find("\n" + key);
        ASSERT_NE(at, std::string::npos) << key;
        ppd.replace(at + 1, ppd.find('\n', at + 1) - at - 1, line);
        writeFile(dir + "/absurd.ppd", ppd);
        FilterRun run = runFilter(dir, pdfOfPages({kSmall}), dir, {dir + "/absurd.ppd"});
        EXPECT_EQ(run.status, 0) << line;
        EXPECT_NE(run.log.find("korvid_rasterFilterPDF:end retval = 0"), std::string::npos)
            << line << "\n" << run.log;
        ASSERT_EQ(run.handOff.pages.size(), 1u) << line;
        const RasterPage &p = run.handOff.pages[0];
        EXPECT_EQ(p.rowBytes, size_t{p.header.cupsBytesPerLine} * p.header.cupsHeight) << line;
    }
}

// A temporary folder the filter cannot use: the job cannot be printed at
// all, which CUPS hears of, and the program ends with status 1 (CUPS then
// stops the job instead of completing it) leaving nothing in the folder.
TEST(FilterBadEnvironment, MissingTemporaryDirectoryEndsWithItsLogLine)
{
    const struct passwd *lp = getpwnam("lp");
    struct Case {
        const char *name;
        bool asLp;          // run as lp in a folder that only root may write
        bool ownHandOff;    // lp's own hand-off file from an earlier run is there
        const char *line;   // in the shared log
        const char *cupsLine;
    } cases[] = {
        {"missing", false, false, "korvid_rasterFilterPDF:exit: open dstFile error",
         "ERROR: The job cannot be printed: its raster file cannot be made in the temporary "
         "folder (No such file or directory).\n"},
        {"not writable", true, false, "korvid_rasterFilterPDF:exit: open dstFile error",
         "ERROR: The job cannot be printed: its raster file cannot be made in the temporary "
         "folder (Permission denied).\n"},
        // The filter makes its file anew, so an earlier one that it may not
        // remove is neither reused nor truncated.
        {"earlier file the filter may not replace", true, true,
         "korvid_rasterFilterPDF:exit: open dstFile error",
         "ERROR: The job cannot be printed: its raster file cannot be made in the temporary "
         "folder (Operation not permitted).\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asLp && (geteuid() != 0 || lp == nullptr)) {
            ADD_FAILURE() << "needs root and the user lp";
            continue;
        }
        std::string dir = makeScratchDir();
        std::string tmpdir = dir + "/tmp";
        unlink(kSharedLogPath.c_str());  // an earlier case's, which lp may not open
        if (c.asLp) {
            ASSERT_EQ(mkdir(tmpdir.c_str(), 0755), 0);
            ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        }
        std::string handOff = handOffPathIn(tmpdir, kJobId);
        if (c.ownHandOff) {
            writeFile(handOff, "old");
            ASSERT_EQ(chown(handOff.c_str(), lp->pw_uid, lp->pw_gid), 0);
            ASSERT_EQ(chmod(handOff.c_str(), 0600), 0);
        }
        FilterRun run =
            runFilter(dir, threePages(), tmpdir, {ZR7_PPD, RLIM_INFINITY, c.asLp ? lp->pw_uid : 0});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.log.find(c.line), std::string::npos) << run.log;
        EXPECT_EQ(linesForCups(run.cupsStderr), c.cupsLine);
        EXPECT_EQ(run.handOffExists, c.ownHandOff);
        if (c.ownHandOff) {
            EXPECT_EQ(readFile(handOff), "old") << "left as it was";
        }
    }
}

}  // namespace
