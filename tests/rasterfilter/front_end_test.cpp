// zr7RasterFilter run as CUPS runs it: arguments, entry lines, the shared
// log, the hand-off file and its lock, cancel, and links planted under the
// program's fixed names.
#include "handoff_file.h"
#include "test_support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

struct Job {
    std::string tmpdir = makeScratchDir();
    std::string stderrPath = tmpdir + "/inherited-stderr";
    std::vector<std::string> env = {"PPD=" ZR7_PPD, "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent",
                                    "TMPDIR=" + tmpdir};
    pid_t pid = -1;
    uid_t user = 0;  // run as this user when not 0 (the scheduler runs filters as lp)

    std::string handOffPath(int jobId) const { return handOffPathIn(tmpdir, jobId); }
    std::string inherited() const { return readFile(stderrPath); }

    // Starts the program with `args` after argv[0]; stdin from `stdinFd`.
    void start(const std::vector<std::string> &args, int stdinFd = -1)
    {
        pid = startFilter(args, env, stderrPath, stdinFd, user);
    }
    int wait() { return waitForExit(pid); }
    int run(const std::vector<std::string> &args)
    {
        start(args);
        return wait();
    }
};

// Waits up to ten seconds for `done`.
bool eventually(const std::function<bool()> &done)
{
    for (int i = 0; i < 1000; i++) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool contains(const std::string &text, const std::string &line)
{
    return text.find(line) != std::string::npos;
}

off_t sizeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string writeInput(const Job &job, const std::string &pdf)
{
    std::string path = job.tmpdir + "/job.pdf";
    writeFile(path, pdf);
    return path;
}

TEST(FrontEnd, WrongArgumentCountsEndBeforeAnyFile)
{
    for (int argc : {5, 8}) {
        Job job;
        writeFile(kSharedLogPath, "an earlier job's lines\n");
        std::vector<std::string> args = {"42", "user", "title", "1", "", "file", "extra"};
        args.resize(argc - 1);
        EXPECT_EQ(job.run(args), 0);

        std::string inherited = job.inherited();
        EXPECT_TRUE(contains(inherited, "korvid_rasterFilter : start\n"));
        EXPECT_TRUE(contains(inherited, "korvid_rasterFilter: argv[0] =  " + kFilterProgram + "\n"));
        EXPECT_TRUE(contains(inherited, "korvid_rasterFilter: argv[1] =  42\n"));
        EXPECT_TRUE(contains(inherited, "korvid_rasterFilter : FINAL_CONTENT_TYPE not exist\n"));
        EXPECT_EQ(readFile(kSharedLogPath),
                  "korvid_rasterFilterPDF:start\n"
                  "korvid_rasterFilterPDF:exit: argc = " + std::to_string(argc) + ", Usage: " +
                      kFilterProgram + " ,job-id user title copies options [file]\n"
                  "korvid_rasterFilter : end\n");
        EXPECT_EQ(sizeOf(job.handOffPath(42)), -1) << argc;
    }
}

// An earlier run's file gives its name up to a new one, which is never that
// file truncated: a backend that took the earlier file would still read
// the earlier pages, and nothing of this run.
TEST(FrontEnd, StandardInputJobMakesAndLocksANewHandOffFileBeforeReadingAnything)
{
    Job job;
    std::string handOff = job.handOffPath(42);
    writeFile(handOff, std::string(5000, 'x'));  // left by an earlier run
    int earlier = open(handOff.c_str(), O_RDONLY | O_CLOEXEC);
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    job.start({"42", "user", "title", "1", "PageSize=w144h72"}, input[0]);
    close(input[0]);

    // The input is still open and unwritten: the file must be empty already,
    // and the writer's lock held.
    ASSERT_TRUE(eventually([&] { return sizeOf(handOff) == 0; }));
    int probe = open(handOff.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_TRUE(eventually([&] { return handOffWriter(probe) == HandOffWriter::kAtWork; }));

    std::string pdf = labelPdf(2);
    ASSERT_EQ(write(input[1], pdf.data(), pdf.size()), ssize_t(pdf.size()));
    close(input[1]);
    EXPECT_EQ(job.wait(), 0);
    EXPECT_EQ(handOffWriter(probe), HandOffWriter::kGone);
    close(probe);
    struct stat st;
    ASSERT_EQ(fstat(earlier, &st), 0);
    EXPECT_EQ(st.st_size, 5000) << "the earlier file is left as it was";
    EXPECT_EQ(st.st_nlink, 0u);
    close(earlier);

    std::string log = readFile(kSharedLogPath);
    EXPECT_TRUE(contains(log, "korvid_rasterFilterPDF:argc = 6\n"));
    EXPECT_TRUE(contains(log, "korvid_rasterFilterPDF: destFile =  " + handOff + "\n"));
    EXPECT_TRUE(contains(log, "korvid_rasterFilterPDF:end retval = 0\n"));
    RasterFile raster = readRaster(handOff);
    EXPECT_EQ(raster.sync, "3SaR");
    EXPECT_EQ(raster.pages.size(), 2u);
}

TEST(FrontEnd, NamedFileJobWritesItsPagesIntoAPrivateHandOffFile)
{
    Job job;
    std::string input = writeInput(job, labelPdf(1));
    EXPECT_EQ(job.run({"123456", "user", "title", "2", "PageSize=w144h72 Resolution=300dpi", input}),
              0);

    std::string handOff = job.handOffPath(123456);
    EXPECT_TRUE(contains(handOff, "/ras-d123456-001"));
    struct stat st;
    ASSERT_EQ(stat(handOff.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    RasterFile raster = readRaster(handOff);
    ASSERT_EQ(raster.pages.size(), 1u);
    const cups_page_header2_t &h = raster.pages[0].header;
    EXPECT_EQ(h.HWResolution[0], 300u);
    EXPECT_EQ(h.cupsBitsPerColor, 1u);
    EXPECT_EQ(h.cupsColorSpace, CUPS_CSPACE_K);
    EXPECT_EQ(h.cupsWidth, 600u);  // 2 inches at 300 dpi
    EXPECT_EQ(raster.pages[0].rowBytes, size_t(h.cupsHeight) * h.cupsBytesPerLine);

    std::string log = readFile(kSharedLogPath);
    EXPECT_FALSE(contains(log, "korvid_rasterFilterPDF:argc"));
    EXPECT_TRUE(contains(log, "korvid_rasterFilterPDF:filter_data.printer = " + kFilterProgram + "\n"));
    EXPECT_TRUE(contains(log, "korvid_rasterFilterPDF:filter_data.job_id = 123456\n"));
    EXPECT_TRUE(contains(log, "korvid_rasterFilterPDF:filter_data.copies = 2\n"));
    EXPECT_TRUE(contains(log, "korvid_rasterFilterPDF:filter_data.options.name= PageSize,"
                              "options.value = w144h72\n"));
    EXPECT_TRUE(contains(log, "korvid_rasterFilterPDF:filter_data.ppdfile = " ZR7_PPD "\n"));
    EXPECT_TRUE(contains(log, "korvid_rasterFilter : end\n"));
}

TEST(FrontEnd, FinalContentTypeIsLoggedAndTheOutputStaysCupsRaster)
{
    struct Case {
        const char *type;  // null: unset
        const char *line;
    } cases[] = {
        {"image/PWG-raster", "korvid_rasterFilter : FINAL_CONTENT_TYPE pwg\n"},
        {"application/vnd.cups-raster", "korvid_rasterFilter : FINAL_CONTENT_TYPE cups\n"},
        {"application/vnd.cups-pwg-raster", "korvid_rasterFilter : FINAL_CONTENT_TYPE pwg\n"},
        {"application/octet-stream",
         "korvid_rasterFilter : FINAL_CONTENT_TYPE = application/octet-stream\n"},
        {nullptr, "korvid_rasterFilter : FINAL_CONTENT_TYPE not exist\n"},
    };
    for (const Case &c : cases) {
        Job job;
        if (c.type)
            job.env.push_back(std::string("FINAL_CONTENT_TYPE=") + c.type);
        std::string input = writeInput(job, "");
        EXPECT_EQ(job.run({"7", "user", "title", "1", "", input}), 1) << "an empty document";
        EXPECT_TRUE(contains(job.inherited(), c.line)) << job.inherited();
        EXPECT_EQ(readFile(job.handOffPath(7)), "3SaR") << c.line;
    }
}

TEST(FrontEnd, MissingInputFileLeavesNoHandOffFile)
{
    Job job;
    EXPECT_EQ(job.run({"42", "user", "title", "1", "", job.tmpdir + "/missing.pdf"}), 1);
    std::string log = readFile(kSharedLogPath);
    EXPECT_TRUE(contains(log, "korvid_rasterFilterPDF: destFile =  " + job.handOffPath(42) + "\n"));
    EXPECT_TRUE(contains(log, "korvid_rasterFilterPDF:exit: open dstFile error\n"));
    EXPECT_TRUE(contains(job.inherited(), "\nERROR: The job cannot be printed: its document "
                                          "cannot be opened (No such file or directory).\n"))
        << job.inherited();
    EXPECT_EQ(sizeOf(job.handOffPath(42)), -1);
}

TEST(FrontEnd, WithoutPpdTheFilterFunctionStillRuns)
{
    Job job;
    job.env.erase(job.env.begin());  // PPD
    std::string input = writeInput(job, "");
    EXPECT_EQ(job.run({"42", "user", "title", "1", "", input}), 1) << "an empty document";
    std::string log = readFile(kSharedLogPath);
    EXPECT_TRUE(contains(log, "korvid_rasterFilterPDF:filter_data.ppdfile = (none)\n"));
    EXPECT_TRUE(contains(log, "korvid_rasterFilterPDF:filter_data.options.name= (none),"
                              "options.value = (none)\n"));
    EXPECT_TRUE(contains(log, "korvid_rasterFilterPDF:begin to convs\n"));
    EXPECT_TRUE(contains(log, "DEBUG: deduzevavaz: PPD file is not specified.\n"));
    // An IPP printer without a PPD is sent PWG raster.
    EXPECT_EQ(readFile(job.handOffPath(42)), "RaS2");
}

// A PDF of the given objects (object 1 its catalogue), with a correct
// cross-reference table.
std::string pdfOfObjects(const std::vector<std::string> &objects)
{
    std::string pdf = "%PDF-1.4\n";
    std::string xref = "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t i = 0; i < objects.size(); i++) {
        char entry[32];
        snprintf(entry, sizeof entry, "%010zu 00000 n \n", pdf.size());
        xref += entry;
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    size_t at = pdf.size();
    return pdf + xref + "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
}

std::string streamObject(const std::string &dict, const std::string &content)
{
    return "<< " + dict + " /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
           "\nendstream";
}

// Two 144x72 pt pages: a plain bar, then a page whose content draws a form
// that draws the next form twice, 40 forms deep: 2^40 rectangles, a few
// hundred bytes that poppler would render for days.
std::string pdfWithASlowSecondPage()
{
    constexpr int kDepth = 40;
    constexpr int kFirstForm = 7;  // object number of the outermost form
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [ 3 0 R 5 0 R ] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 144 72 ] /Contents 4 0 R >>",
        streamObject("", "0 0 0 rg 10 20 100 30 re f"),
        "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 144 72 ] /Contents 6 0 R"
        " /Resources << /XObject << /F 7 0 R >> >> >>",
        streamObject("", "/F Do"),
    };
    for (int i = 0; i < kDepth; i++) {
        const std::string form = "/Type /XObject /Subtype /Form /BBox [ 0 0 144 72 ]";
        if (i + 1 == kDepth) {
            objects.push_back(streamObject(form, "0 0 0 rg 10 20 100 30 re f"));
            break;
        }
        std::string next = std::to_string(kFirstForm + i + 1) + " 0 R";
        objects.push_back(streamObject(form + " /Resources << /XObject << /F " + next + " >> >>",
                                       "/F Do /F Do"));
    }
    return pdfOfObjects(objects);
}

// One page, its cross-reference table followed by `sections` empty updates,
// each chained to the one before: poppler reads them all as it loads the
// document, in a time that grows faster than their count (300,000 take it
// well over 15 s here).
std::string pdfWithChainedXrefSections(int sections)
{
    std::string pdf = pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>",
                                    "<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 144 72 ] >>"});
    size_t at = pdf.rfind("startxref\n");
    std::string prev = pdf.substr(at + 10, pdf.find('\n', at + 10) - at - 10);
    pdf.resize(at);
    for (int i = 0; i < sections; i++) {
        std::string here = std::to_string(pdf.size());
        pdf += "xref\n0 0\ntrailer\n<< /Size 4 /Root 1 0 R /Prev " + prev + " >>\n";
        prev = here;
    }
    return pdf + "startxref\n" + prev + "\n%%EOF\n";
}

// One page at the foot of a page tree `depth` levels deep: poppler walks
// down to it when it looks the page up, in a time that grows with the
// square of the depth (300,000 levels take it well over 15 s here).
std::string pdfWithADeepPageTree(int depth)
{
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    for (int i = 0; i < depth; i++)
        objects.push_back("<< /Type /Pages /Kids [ " + std::to_string(i + 3) + " 0 R ] /Count 1 >>");
    objects.push_back("<< /Type /Page /MediaBox [ 0 0 144 72 ] >>");
    return pdfOfObjects(objects);
}

// Page 1 of a 144x72 pt label at 203 dpi: its header and rows.
constexpr off_t kLabelPageBytes = 1796 + 203 * 51;

struct CancelMoment {
    const char *name;
    std::string (*pdf)();
    bool ppdIsFifo;         // the queue's PPD is a FIFO nobody writes, which holds the
                            // front end after it has made the hand-off file, before
                            // it calls the filter function
    off_t handOffSize;      // the hand-off file's size that shows the moment is reached
    const char *logLine;    // and the shared log's line that does, or null
};

std::ostream &operator<<(std::ostream &os, const CancelMoment &c)
{
    return os << c.name;
}

class FrontEndCancel : public testing::TestWithParam<CancelMoment> {};

// A SIGTERM ends the program at once wherever it is, poppler's long calls
// included, and the hand-off file holds what it held then: whole pages, then
// at most one page's header.
TEST_P(FrontEndCancel, SigtermEndsTheProgramAtOnce)
{
    const CancelMoment &c = GetParam();
    Job job;
    std::string handOff = job.handOffPath(42);
    writeFile(handOff, "old");
    if (c.ppdIsFifo) {
        const std::string ppd = job.tmpdir + "/queue.ppd";
        ASSERT_EQ(mkfifo(ppd.c_str(), 0600), 0);
        job.env[0] = "PPD=" + ppd;
    }
    std::string input = writeInput(job, c.pdf());
    job.start({"42", "user", "title", "1", "PageSize=w144h72", input});
    ASSERT_TRUE(eventually([&] {
        return sizeOf(handOff) == c.handOffSize &&
               (!c.logLine || contains(readFile(kSharedLogPath), c.logLine));
    })) << readFile(kSharedLogPath);
    kill(job.pid, SIGTERM);
    // Generous: the program ends as soon as the signal comes, and without
    // the cancel poppler would go on for a minute or more, the front end
    // for as long as nobody writes the PPD.
    bool ended = false;
    for (int i = 0; i < 1500 && !ended; i++) {
        ended = waitpid(job.pid, nullptr, WNOHANG) == job.pid;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        kill(job.pid, SIGKILL);
        job.wait();
    }
    EXPECT_TRUE(ended) << "still running 15 s after the cancel";
    EXPECT_TRUE(contains(readFile(kSharedLogPath), "korvid_rasterFilter : cancel_job\n"));
    EXPECT_EQ(sizeOf(handOff), c.handOffSize);
    if (c.handOffSize > 4) {
        RasterFile raster = readRaster(handOff);
        ASSERT_EQ(raster.pages.size(), 2u);
        EXPECT_EQ(raster.pages[0].rowBytes, size_t(kLabelPageBytes - 1796));
        EXPECT_EQ(raster.pages[1].rowBytes, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, FrontEndCancel,
    testing::Values(
        CancelMoment{"BeforeTheFilterFunction", [] { return labelPdf(2); }, true, 0, nullptr},
        CancelMoment{"WhilePopplerLoadsTheDocument",
                     [] { return pdfWithChainedXrefSections(300000); }, false, 0,
                     "deduzevavaz: Page size requested: "},
        CancelMoment{"WhilePopplerFindsAPage", [] { return pdfWithADeepPageTree(300000); }, false,
                     4, nullptr},
        // Page 2's header is written just before its rendering begins.
        CancelMoment{"WhilePopplerRendersAPage", pdfWithASlowSecondPage, false,
                     4 + kLabelPageBytes + 1796, nullptr}),
    [](const testing::TestParamInfo<CancelMoment> &param) { return std::string(param.param.name); });

// The largest file that `pid` holds open in `dir` without a name there.
off_t unnamedFileSize(pid_t pid, const std::string &dir)
{
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    off_t largest = -1;
    DIR *d = opendir(fds.c_str());
    while (struct dirent *entry = d ? readdir(d) : nullptr) {
        char target[4096];
        std::string link = fds + "/" + entry->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        std::string name(target, static_cast<size_t>(n));
        struct stat st;
        if (name.compare(0, dir.size() + 1, dir + "/") == 0 && contains(name, " (deleted)") &&
            stat(link.c_str(), &st) == 0)
            largest = std::max(largest, st.st_size);
    }
    if (d)
        closedir(d);
    return largest;
}

// The copy of the input that the filter makes in TMPDIR never has a name
// there, so a filter killed while it copies a large input leaves none of it
// behind: the folder holds the hand-off file alone.
TEST(FrontEnd, FilterKilledWhileCopyingItsInputLeavesNoCopy)
{
    Job job;
    int input[2];
    ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
    job.start({"42", "user", "title", "1", ""}, input[0]);
    close(input[0]);
    constexpr size_t kSent = 8 << 20;
    const std::string block(1 << 16, '\n');
    std::string head = labelPdf(1);
    ASSERT_EQ(write(input[1], head.data(), head.size()), ssize_t(head.size()));
    for (size_t sent = 0; sent < kSent; sent += block.size())
        ASSERT_EQ(write(input[1], block.data(), block.size()), ssize_t(block.size()));
    // The filter has taken all but what the pipe holds, and is waiting for more.
    EXPECT_TRUE(eventually([&] { return unnamedFileSize(job.pid, job.tmpdir) >= off_t(kSent / 2); }));
    kill(job.pid, SIGKILL);
    job.wait();
    close(input[1]);
    std::vector<std::string> names;
    DIR *d = opendir(job.tmpdir.c_str());
    while (struct dirent *entry = d ? readdir(d) : nullptr)
        if (entry->d_name[0] != '.' && job.stderrPath != job.tmpdir + "/" + entry->d_name)
            names.push_back(entry->d_name);
    if (d)
        closedir(d);
    EXPECT_EQ(names, std::vector<std::string>{"ras-d00042-001"});
}

TEST(FrontEnd, LinksPlantedUnderTheFixedNamesAreNotFollowed)
{
    struct Case {
        bool atLog;
    } cases[] = {{true}, {false}};
    for (const Case &c : cases) {
        Job job;
        std::string victim = job.tmpdir + "/victim";
        writeFile(victim, "precious");
        std::string planted = c.atLog ? kSharedLogPath : job.handOffPath(42);
        unlink(planted.c_str());
        ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
        std::string input = writeInput(job, labelPdf(1));
        EXPECT_EQ(job.run({"42", "user", "title", "1", "PageSize=w144h72", input}), 0);
        EXPECT_EQ(readFile(victim), "precious") << planted;
        // The name is given up to a new file of the program's own, and the
        // job is done.
        struct stat st = {};
        ASSERT_EQ(lstat(planted.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << planted;
        EXPECT_TRUE(contains(readFile(kSharedLogPath), "korvid_rasterFilterPDF:end retval = 0\n"));
        EXPECT_EQ(readRaster(job.handOffPath(42)).pages.size(), 1u);
        unlink(planted.c_str());
    }
}

// A file that another user made at the hand-off name first, in a folder
// that anyone may write: the filter never writes into it. Run as lp it
// cannot remove the name, so the job ends with its lines; run as root the
// name gets a new private file.
TEST(FrontEnd, SomeoneElsesFileAtTheHandOffNameIsNotWritten)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a file of another owner";
    const struct passwd *lp = getpwnam("lp");
    ASSERT_NE(lp, nullptr);
    const std::string refused = "korvid_rasterFilterPDF: refused untrusted file ";
    const std::string replaced = "korvid_rasterFilterPDF: replaced untrusted file ";
    for (uid_t user : {lp->pw_uid, uid_t{0}}) {
        SCOPED_TRACE(user);
        Job job;
        job.user = user;
        ASSERT_EQ(chmod(job.tmpdir.c_str(), 01777), 0);
        std::string planted = job.handOffPath(42);
        writeFile(planted, "planted");
        ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chmod(planted.c_str(), 0666), 0);
        int held = open(planted.c_str(), O_RDONLY);
        std::string input = writeInput(job, labelPdf(1));
        EXPECT_EQ(job.run({"42", "user", "title", "1", "PageSize=w144h72", input}), user != 0);
        const std::string log = readFile(kSharedLogPath);
        char bytes[16] = {};
        EXPECT_EQ(pread(held, bytes, sizeof bytes, 0), 7) << "the planted file was written";
        close(held);
        struct stat st = {};
        ASSERT_EQ(lstat(planted.c_str(), &st), 0);
        if (user != 0) {
            EXPECT_TRUE(contains(log, refused + planted + " (owner uid 65534, 1 links)\n")) << log;
            EXPECT_TRUE(contains(log, "korvid_rasterFilterPDF:exit: open dstFile error\n"));
            EXPECT_EQ(readFile(planted), "planted");
        } else {
            EXPECT_TRUE(contains(log, replaced + planted + " (owner uid 65534, 1 links)\n")) << log;
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            EXPECT_EQ(readRaster(planted).pages.size(), 1u);
        }
    }
}

TEST(FrontEnd, WithoutTmpdirTheHandOffFileGoesToTmp)
{
    Job job;
    job.env.pop_back();  // TMPDIR
    int jobId = 7000000 + getpid() % 1000000;
    std::string handOff = "/tmp/ras-d" + std::to_string(jobId) + "-001";
    std::string input = writeInput(job, "");
    EXPECT_EQ(job.run({std::to_string(jobId), "user", "title", "1", "", input}), 1)
        << "an empty document";
    EXPECT_EQ(readFile(handOff), "3SaR");
    unlink(handOff.c_str());
}

}  // namespace
