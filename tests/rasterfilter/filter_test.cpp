// The filter function: input copy, comment scan, raster stream and its
// failures, driven in-process with real PDFs and read back with libcups.
#include "filter.h"
#include "test_support.h"

#include <cstdlib>
#include <dirent.h>
#include <set>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One call of the filter function on `input`, as the front end makes it.
struct DriverRun : JobRecord {
    // A fresh scratch directory for each run, which becomes TMPDIR, so the filter's temporary copy
    // lands here and entriesOf can see what is left behind.
    std::string dir = makeScratchDir();
    // Reached through data.iscanceleddata by cups_iscanceledfunc; setting it to 1 before a run
    // makes the job count as cancelled.
    int canceled = 0;
    // Kept so tests can check whether the filter closed it: it is closed after a good run and
    // still open when the temporary file cannot be made.
    int outputfd = -1;
    int result = -1;

    DriverRun(const char *optionText, const std::string &ppdPath) : JobRecord(optionText, ppdPath)
    {
        setenv("TMPDIR", dir.c_str(), 1);
        data.iscanceledfunc = cups_iscanceledfunc;
        data.iscanceleddata = &canceled;
    }
    std::string outputPath() const { return dir + "/out"; }
    void runOnFd(int inputfd)
    {
        // The output file is truncated on each open, so one DriverRun can run several times, as
        // the TMPDIR test does.
        outputfd = open(outputPath().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        filter_out_format_t format = OUTPUT_FORMAT_CUPS_RASTER;
        // The requested format is always CUPS raster, so only the sync word at the start of the
        // output shows which stream was actually written.
        result = deduzevavaz(inputfd, outputfd, 1, &data, &format);
    }
    void run(const std::string &input)
    {
        std::string inputPath = dir + "/input.pdf";
        writeFile(inputPath, input);
        // The result of open is passed straight in, so a failed open would arrive as −1, the case
        // that InputThatCannotBeOpened tests directly.
        runOnFd(open(inputPath.c_str(), O_RDONLY));
    }
    RasterFile raster() const { return readRaster(outputPath()); }
};

// Collects the names in dir, skipping those that start with a dot; a directory that cannot be
// opened gives an empty set.
std::set<std::string> entriesOf(const std::string &dir)
{
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *entry = d ? readdir(d) : nullptr)
        if (entry->d_name[0] != '.')
            names.insert(entry->d_name);
    if (d)
        closedir(d);
    return names;
}

bool logHas(const std::string &line)
{
    // Requires a newline after the text, so the match ends at a line end; the argument may itself
    // join several lines with \n.
    return capturedLog.find(line + "\n") != std::string::npos;
}

TEST(Driver, EmptyInputGivesTheSyncWordOnlyAndIsNotDone)
{
    DriverRun run("", ZR7_PPD);
    // Empty input still writes the 4-byte sync word, yet the run returns kDocumentNotWritten.
    run.run("");
    EXPECT_EQ(run.result, kDocumentNotWritten);
    EXPECT_EQ(readFile(run.outputPath()), "3SaR");
    EXPECT_TRUE(logHas("deduzevavaz: Input is empty outputting empty file.\n"
                       "ERROR: The document is empty; nothing is printed."))
        << capturedLog;
}

TEST(Driver, UnreadableInputIsReportedAndNothingIsWritten)
{
    DriverRun run("", ZR7_PPD);
    run.runOnFd(open(run.dir.c_str(), O_RDONLY));  // reading a directory fails at once
    EXPECT_EQ(run.result, kDocumentNotWritten);
    EXPECT_EQ(readFile(run.outputPath()), "");
    EXPECT_TRUE(logHas("deduzevavaz: Cannot read the input data (Is a directory); nothing is "
                       "printed."))
        << capturedLog;
    // The filter's copy of the input is removed on failure too, so only the output file remains.
    EXPECT_EQ(entriesOf(run.dir), (std::set<std::string>{"out"})) << "the copy is removed";
}

TEST(Driver, ZeroPagePdfGivesTheSyncWordOnlyAndIsNotDone)
{
    DriverRun run("", ZR7_PPD);
    run.run(zeroPagePdf());
    EXPECT_EQ(run.result, kDocumentNotWritten);
    EXPECT_EQ(readFile(run.outputPath()), "3SaR");
    EXPECT_TRUE(logHas("deduzevavaz: The document has no pages; nothing is printed.")) << capturedLog;
    // A PDF with no pages gets its own message, not the one for empty input.
    EXPECT_FALSE(logHas("deduzevavaz: Input is empty outputting empty file."));
}

TEST(Driver, DocumentThatDoesNotLoadIsReportedUnlessCancelled)
{
    const std::string notLoaded =
        "deduzevavaz: Cannot load the document: not a readable PDF (damaged, cut short or "
        "locked); nothing is printed.";
    // A document that fails to load returns kDocumentNotWritten and logs why. If the job is
    // cancelled, it returns 0 and logs nothing. Either way the sync word is already written.
    for (int canceled : {0, 1}) {
        DriverRun run("", ZR7_PPD);
        run.canceled = canceled;
        // A PDF header followed by bytes that hold no objects.
        run.run("%PDF-1.4\n\x8e\x13\xf7 random bytes, no objects\n");
        EXPECT_EQ(run.result, canceled ? 0 : kDocumentNotWritten);
        EXPECT_EQ(logHas(notLoaded), !canceled) << capturedLog;
        EXPECT_FALSE(logHas("deduzevavaz: Input is empty outputting empty file."));
        EXPECT_EQ(readFile(run.outputPath()), "3SaR");
    }
}

TEST(Driver, EveryPageGetsItsHeaderAndAllItsRows)
{
    DriverRun run("PageSize=w144h72", ZR7_PPD);
    run.run(labelPdf(3));
    EXPECT_EQ(run.result, 0);
    RasterFile raster = run.raster();
    EXPECT_EQ(raster.sync, "3SaR");
    ASSERT_EQ(raster.pages.size(), 3u);
    // Starts from 4 for the sync word, then adds each page's header struct and its rows; the file
    // size must match exactly.
    size_t expectedSize = 4;
    for (const RasterPage &page : raster.pages) {
        EXPECT_EQ(page.header.cupsBitsPerColor, 1u);
        EXPECT_EQ(page.header.cupsColorSpace, CUPS_CSPACE_K);
        EXPECT_EQ(page.header.HWResolution[0], 203u);
        EXPECT_EQ(page.rowBytes, size_t(page.header.cupsHeight) * page.header.cupsBytesPerLine);
        expectedSize += sizeof(cups_page_header2_t) + page.rowBytes;
    }
    EXPECT_EQ(readFile(run.outputPath()).size(), expectedSize);
    // The output descriptor is closed and the copy in TMPDIR is gone.
    EXPECT_EQ(fcntl(run.outputfd, F_GETFD), -1);
    EXPECT_EQ(entriesOf(run.dir), (std::set<std::string>{"input.pdf", "out"}));
}

TEST(Driver, CommentsSetCopiesAndCollateAndMirroringIsNeverAsked)
{
    // The PPD makes mirroring the default, with Orientation 1, yet the pages come out unmirrored
    // at orientation 0. The PDF's comments alone supply 3 copies, collated.
    std::string ppd = writePpd(makeScratchDir(),
                               "*OpenUI *MirrorPrint/Mirror: Boolean\n*DefaultMirrorPrint: True\n"
                               "*MirrorPrint True/Yes: \"<</MirrorPrint true/Orientation 1>>"
                               "setpagedevice\"\n*MirrorPrint False/No: \"\"\n"
                               "*CloseUI: *MirrorPrint\n");
    DriverRun run("PageSize=w144h72", ppd);
    ASSERT_TRUE(run.data.ppd);
    run.run(labelPdf(2, "%%PDFTOPDFNumCopies : 3\n%%PDFTOPDFCollate : True\n"));
    EXPECT_EQ(run.result, 0);
    RasterFile raster = run.raster();
    ASSERT_EQ(raster.pages.size(), 2u);
    for (const RasterPage &page : raster.pages) {
        EXPECT_EQ(page.header.NumCopies, 3u);
        EXPECT_TRUE(page.header.Collate);
        EXPECT_FALSE(page.header.MirrorPrint);
        EXPECT_EQ(page.header.Orientation, CUPS_ORIENT_0);
    }
}

// Without a PPD the job's options alone keep the page small.
#define kSmallMonochrome "media=oe_2x1-label_2x1in printer-resolution=203dpi print-color-mode=monochrome"

TEST(Driver, StreamIsPwgRasterByPpdAttributeOrWithoutPpdUnlessTheMediaClassSaysOtherwise)
{
    struct Case {
        const char *ppdExtra;  // null: no PPD
        const char *options;
        const char *sync;
    } cases[] = {
        {"", "", "3SaR"},
        {"*PWGRaster: \"true\"\n", "", "RaS2"},
        {nullptr, kSmallMonochrome, "RaS2"},
        {nullptr, kSmallMonochrome " media-class=plain", "3SaR"},
        {nullptr, kSmallMonochrome " MediaClass=PwgRaster", "RaS2"},
    };
    for (const Case &c : cases) {
        // An empty PPD path means the run has no PPD, and the options alone set the page.
        std::string ppd = c.ppdExtra ? writePpd(makeScratchDir(), c.ppdExtra) : "";
        DriverRun run(c.options, ppd);
        run.run(labelPdf(1));
        EXPECT_EQ(run.result, 0) << c.options << capturedLog;
        RasterFile raster = run.raster();
        EXPECT_EQ(raster.sync, c.sync) << c.options;
        EXPECT_EQ(raster.pages.size(), 1u) << c.options << capturedLog;
    }
}

TEST(Driver, TemporaryDirectoryThatCannotBeWrittenFailsBeforeAnyOutput)
{
    DriverRun run("", ZR7_PPD);
    // A regular file stands where TMPDIR should be a directory; the other case names a directory
    // that does not exist.
    std::string notADirectory = run.dir + "/file";
    writeFile(notADirectory, "x");
    for (const std::string &tmpdir : {run.dir + "/missing", notADirectory}) {
        setenv("TMPDIR", tmpdir.c_str(), 1);
        // Cleared for each case so that logHas sees only this run's lines.
        capturedLog.clear();
        run.run(labelPdf(1));
        EXPECT_EQ(run.result, kDocumentNotWritten) << tmpdir;
        EXPECT_TRUE(logHas("deduzevavaz: Can't create temporary file.")) << tmpdir;
        EXPECT_EQ(readFile(run.outputPath()), "") << tmpdir;
        EXPECT_NE(fcntl(run.outputfd, F_GETFD), -1) << "the output stays open";
        // A failed run leaves the output open, so the test closes it before the next case reopens
        // it.
        close(run.outputfd);
    }
}

TEST(Driver, InputThatCannotBeOpenedIsReportedUnlessCancelled)
{
    DriverRun run("", ZR7_PPD);
    // An input descriptor of −1 fails. Cancelled, the same call returns 1 and logs nothing.
    run.runOnFd(-1);
    EXPECT_EQ(run.result, kDocumentNotWritten);
    EXPECT_TRUE(logHas("deduzevavaz: Unable to open input data stream."));

    capturedLog.clear();
    run.canceled = 1;
    run.runOnFd(-1);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(capturedLog, "");
}

TEST(Driver, CancelledBeforeTheStartWritesTheSyncWordAndSkipsEveryPage)
{
    DriverRun run("", ZR7_PPD);
    run.canceled = 1;
    // Cancelled from the start, the run returns 0 and the output holds only the sync word.
    run.run(labelPdf(2));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(readFile(run.outputPath()), "3SaR");
}

TEST(CommentScan, ReadsTheTwentyLinesAfterThePdfLine)
{
    // 19 lines of 8 bytes each.
    std::string filler;
    for (int i = 0; i < 19; i++)
        filler += "%filler\n";
    std::string longLine(5000, 'x');  // read as two pieces, two lines
    struct Case {
        std::string text;
        int copies;
        bool collate;
    } cases[] = {
        {"%PDF-1.5\n%%PDFTOPDFNumCopies : 3\n%%PDFTOPDFCollate : True\n", 3, true},
        {"%%PDFTOPDFNumCopies : 3\n%%PDFTOPDFCollate : True\n%PDF-1.5\n", 1, false},
        {"junk\n%PDF-1.4\n" + filler + "%%PDFTOPDFNumCopies: 4\n", 4, false},
        {"%PDF-1.4\n" + filler + "%x\n%%PDFTOPDFNumCopies: 4\n", 1, false},
        {"%PDF-1.4\n" + longLine + "\n" + filler.substr(8 * 2) + "%%PDFTOPDFNumCopies: 5\n", 5,
         false},
        {"%PDF-1.4\n" + longLine + "\n" + filler.substr(8) + "%%PDFTOPDFNumCopies: 5\n", 1, false},
        {"%PDF-1.5\n%%PDFTOPDFCollate:no\n", 1, false},
        {"%PDF-1.5\n%%PDFTOPDFCollate: \t TRUEly\n", 1, true},
        {"%PDF-1.5\n%%PDFTOPDFCollate true\n%%PDFTOPDFNumCopies 7\n", 1, false},
        {"%PDF-1.5\n%%PDFTOPDFNumCopies: 2\n%%PDFTOPDFNumCopies: 6\n", 6, false},
        {"%PDF-1.5\n%%PDFTOPDFNumCopies: 99999999999\n", 2147483647, false},
        {"%%PDFTOPDFNumCopies: 2\n", 1, false},
        {"", 1, false},
    };
    // Only the 20 lines after the %PDF line are read. A count as the 20th line (19 filler lines,
    // then the count) is read, and as the 21st it is ignored. The long line counts as two, so
    // filler.substr(16) leaves 17 lines and the count is 20th, while substr(8) makes it 21st. The
    // last count wins, a count beyond int is clamped to 2147483647, and a line without a colon is
    // ignored.
    for (const Case &c : cases) {
        std::string text = c.text;
        // The buffer includes the string's terminating NUL; an empty text passes a null buffer of
        // size 1.
        FILE *fp = fmemopen(text.empty() ? nullptr : &text[0], text.size() + 1, "r");
        ASSERT_NE(fp, nullptr);
        int copies = 1;
        bool collate = false;
        // Copies and collate start at 1 and false, and they keep those values when no matching
        // comment is found.
        parsePDFTOPDFComment(fp, &copies, &collate);
        EXPECT_EQ(copies, c.copies) << c.text.substr(0, 60);
        EXPECT_EQ(collate, c.collate) << c.text.substr(0, 60);
    }
}

}  // namespace
