// zr7RasterFilter on inputs a user can hand it by mistake or on purpose:
// damaged, cut and locked PDFs, pages too large to render, and a missing
// temporary directory. Whatever comes in, the program ends with status 0,
// says in the shared log what it made of the input, and the hand-off file
// holds every page that poppler itself can still render, each complete.
#include "page_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>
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
    RasterFile handOff;
    bool handOffExists = false;
};

FilterRun runFilter(const std::string &dir, const std::string &input, const std::string &tmpdir,
                    const std::string &ppd = ZR7_PPD)
{
    std::string inputPath = dir + "/job.pdf";
    writeFile(inputPath, input);
    std::vector<std::string> args = {std::to_string(kJobId), "user", "title", "1", "", inputPath};
    std::vector<std::string> env = {"PPD=" + ppd, "TMPDIR=" + tmpdir,
                                    "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent",
                                    "FINAL_CONTENT_TYPE=application/vnd.cups-raster"};
    FilterRun run;
    pid_t pid = startFilter(args, env, dir + "/stderr");
    if (pid < 0)
        return run;
    run.status = waitForExit(pid);
    run.log = readFile(kSharedLogPath);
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

struct BadPdf {
    const char *name;
    std::string (*make)(const std::string &dir);
    int pagesKept;           // pages the hand-off file must hold, each complete
    bool pdftoppmAgrees;     // pdftoppm renders exactly as many
    const char *logLine;     // what the shared log says about it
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
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.log.find(c.logLine), std::string::npos) << run.log;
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
               true, "deduzevavaz: Input is empty outputting empty file."},
        BadPdf{"CutBeforeTheTrailer", [](const std::string &) { return cutAt(threePages(), 0.97); },
               0, true, "deduzevavaz: Input is empty outputting empty file."},
        BadPdf{"WrongCrossReferenceOffset",
               [](const std::string &) { return wrongXrefOffset(threePages()); }, 3, true,
               "korvid_rasterFilterPDF:end retval = 0"},
        BadPdf{"GarbageInAContentStream",
               [](const std::string &) { return garbageInContent(threePages()); }, 3, true,
               "korvid_rasterFilterPDF:end retval = 0"},
        BadPdf{"LockedWithAUserPassword", encrypted, 0, true,
               "deduzevavaz: Input is empty outputting empty file."},
        BadPdf{"NotAPdfAtAll", [](const std::string &) { return std::string("hello, printer\n"); },
               0, true, "deduzevavaz: Input is empty outputting empty file."},
        BadPdf{"HugeMiddlePageIsSkippedTheOthersPrint",
               [](const std::string &) { return pdfOfPages({kSmall, kHuge, kSmall}); }, 2, false,
               "deduzevavaz: Page 2 is too large to render"},
        // 2 x 40,000 pt: a few dots wide, far more rows than a label has.
        BadPdf{"TallNarrowPageIsSkippedTheOthersPrint",
               [](const std::string &) { return pdfOfPages({kSmall, {2, 40000}, kSmall}); }, 2,
               false, "deduzevavaz: Page 2 is too large to render for the printer"},
        BadPdf{"OnlyHugePages",
               [](const std::string &) { return pdfOfPages({kHuge, kHuge}); }, 0, false,
               "deduzevavaz: Page 1 is too large to render"}),
    [](const testing::TestParamInfo<BadPdf> &param) { return std::string(param.param.name); });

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
        FilterRun run = runFilter(dir, pdfOfPages({kSmall}), dir, dir + "/absurd.ppd");
        EXPECT_EQ(run.status, 0) << line;
        EXPECT_NE(run.log.find("korvid_rasterFilterPDF:end retval = 0"), std::string::npos)
            << line << "\n" << run.log;
        ASSERT_EQ(run.handOff.pages.size(), 1u) << line;
        const RasterPage &p = run.handOff.pages[0];
        EXPECT_EQ(p.rowBytes, size_t{p.header.cupsBytesPerLine} * p.header.cupsHeight) << line;
    }
}

TEST(FilterBadEnvironment, MissingTemporaryDirectoryEndsWithItsLogLine)
{
    std::string dir = makeScratchDir();
    FilterRun run = runFilter(dir, threePages(), dir + "/gone");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.log.find("korvid_rasterFilterPDF:exit: open dstFile error"), std::string::npos)
        << run.log;
    EXPECT_FALSE(run.handOffExists);
}

}  // namespace
