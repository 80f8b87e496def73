// Test helpers for the filter: scratch directories, PPD variants, cairo-made
// PDFs, ICC profiles, the raster reader, job records and the filter program
// started as CUPS starts it.
#include "test_support.h"

#include "ppd_marking.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <fstream>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// Built from the compile-time ZR7_BINARY_DIR, so the tests run the filter program from the build
// tree.
const std::string kFilterProgram = ZR7_BINARY_DIR "/rasterfilter/zr7RasterFilter";
const std::string kSharedLogPath = "/dev/shm/zr7print.log";

// Collects every message passed to captureLog. Each JobRecord construction clears it, so it holds
// only the messages since the newest record was made.
std::string capturedLog;

namespace {

// Every directory made by makeScratchDir, removed together at process exit.
std::vector<std::string> scratchDirs;

// With FTW_DEPTH, nftw visits a directory's entries before the directory itself, so remove finds
// it empty. A non-zero return stops the walk.
int removeEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

void removeScratchDirs()
{
    // FTW_PHYS keeps the walk from following symbolic links. 16 caps the descriptors nftw holds
    // open.
    for (const std::string &dir : scratchDirs)
        nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

std::string makeScratchDir()
{
    // mkdtemp replaces the six X characters in place and creates the directory with owner-only
    // access.
    char tmpl[] = "/tmp/zr7test-XXXXXX";
    if (!mkdtemp(tmpl))
        ADD_FAILURE() << "mkdtemp failed";
    // Registered once, on the first directory, so the cleanup runs a single time however many
    // directories are made.
    if (scratchDirs.empty())
        atexit(removeScratchDirs);
    scratchDirs.push_back(tmpl);
    return tmpl;
}

// Reads the whole file as bytes. A file that cannot be opened yields an empty string.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string &path, const std::string &bytes)
{
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file.
    std::ofstream(path, std::ios::binary) << bytes;
}

// The copy is always named test.ppd, so a later call with the same directory replaces the earlier
// file.
std::string writePpd(const std::string &dir, const std::string &extra, bool dropFilters)
{
    std::string text = readFile(ZR7_PPD);
    if (dropFilters) {
        size_t at = text.find("*cupsFilter2:");
        text.erase(at, text.find('\n', at) + 1 - at);
    }
    std::string path = dir + "/test.ppd";
    writeFile(path, text + extra);
    return path;
}

// cairo's write callback: each chunk of PDF output is appended to the string passed as closure.
cairo_status_t appendToString(void *closure, const unsigned char *data, unsigned int length)
{
    static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Pages are 144 by 72 points. Page i holds a 100+i point wide filled bar, so the pages differ.
// afterFirstLine is inserted just after the PDF header line.
std::string labelPdf(int pages, const std::string &afterFirstLine)
{
    std::string pdf;
    cairo_surface_t *surface = cairo_pdf_surface_create_for_stream(appendToString, &pdf, 144, 72);
    cairo_t *cr = cairo_create(surface);
    for (int i = 0; i < pages; i++) {
        cairo_rectangle(cr, 10, 20, 100 + i, 30);
        cairo_fill(cr);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    pdf.insert(pdf.find('\n') + 1, afterFirstLine);
    return pdf;
}

namespace {

// Only the first occurrence is replaced. A missing text or a length change records a test failure
// and leaves the PDF untouched.
void replaceSameLength(std::string &text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    if (at == std::string::npos || from.size() != to.size()) {
        ADD_FAILURE() << "unexpected PDF layout: " << from;
        return;
    }
    text.replace(at, from.size(), to);
}

}  // namespace

std::string zeroPagePdf()
{
    // Same-length edits keep cairo's cross-reference offsets right.
    std::string pdf = labelPdf(1);
    // Empties the page tree's kid list while the page object itself stays in the file.
    replaceSameLength(pdf, "/Kids [ 2 0 R ]", "/Kids [       ]");
    replaceSameLength(pdf, "/Count 1", "/Count 0");
    return pdf;
}

void writeGrayProfile(const std::string &path)
{
    // A gray profile with a 2.2 gamma curve and a D50 white point. Both lcms objects are freed
    // once the file is saved.
    cmsToneCurve *gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE gray = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsSaveProfileToFile(gray, path.c_str());
    cmsCloseProfile(gray);
    cmsFreeToneCurve(gamma);
}

RasterFile readRaster(const std::string &path)
{
    RasterFile file;
    // The first four bytes are kept as the sync word, and a file shorter than that is not opened
    // as raster.
    file.sync = readFile(path).substr(0, 4);
    int fd = open(path.c_str(), O_RDONLY);
    cups_raster_t *raster = file.sync.size() == 4 ? cupsRasterOpen(fd, CUPS_RASTER_READ) : nullptr;
    RasterPage page;
    while (raster && cupsRasterReadHeader2(raster, &page.header)) {
        std::vector<unsigned char> row(page.header.cupsBytesPerLine);
        page.rowBytes = 0;
        // rowBytes sums what was read and stops at the first short row. For example, 100 bytes per
        // line over 50 lines gives 5000 when the page is complete, and less when it is truncated.
        for (unsigned y = 0; y < page.header.cupsHeight; y++) {
            unsigned got = cupsRasterReadPixels(raster, row.data(), row.size());
            page.rowBytes += got;
            if (got != row.size())
                break;
        }
        file.pages.push_back(page);
    }
    if (raster)
        cupsRasterClose(raster);
    close(fd);
    return file;
}

JobRecord::JobRecord(const char *optionText, const std::string &ppdPath)
{
    // Each record points the D-Bus system bus at a socket path that does not exist, before
    // parseOpts runs.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    // The field is a non-const char pointer, hence the cast on the literal.
    data.printer = const_cast<char *>("zr7");
    // The parsed options belong to the record and are freed in its destructor.
    data.num_options = cupsParseOptions(optionText, 0, &options);
    data.options = options;
    data.logfunc = captureLog;
    // An empty path leaves the record without a PPD. Otherwise defaults are marked first and the
    // job options then override them.
    if (!ppdPath.empty()) {
        data.ppd = ppdOpenFile(ppdPath.c_str());
        ppdMarkDefaults(data.ppd);
        ppdMarkOptions(data.ppd, data.num_options, data.options);
    }
    capturedLog.clear();
}

JobRecord::~JobRecord()
{
    if (data.ppd)
        ppdClose(data.ppd);
    // Both attribute sets are deleted here, including printer attributes handed in through JobRun.
    ippDelete(data.job_attrs);
    ippDelete(data.printer_attrs);
    cupsFreeOptions(data.num_options, options);
}

// The level is ignored. Each message is formatted into a 4096-byte buffer, longer ones are cut
// short, and a newline is appended.
void captureLog(void *data, filter_loglevel_t level, const char *format, ...)
{
    (void)data;
    (void)level;
    char line[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    capturedLog += line;
    capturedLog += '\n';
}

std::string handOffPathIn(const std::string &tmpdir, int jobId)
{
    char path[512];
    // The job id is zero-padded to five digits and the sequence is always 001, so job 42 gives
    // ras-d00042-001.
    snprintf(path, sizeof path, "%s/ras-d%05d-%03d", tmpdir.c_str(), jobId, 1);
    return path;
}

// Forks and, in the child, redirects stderr to a file and stdin to stdinFd or /dev/null. It then
// runs the inChild hook, switches group and user to the same number when user is non-zero, sets
// the file-size limit, and execs with exactly env. Exit 126, 125 and 127 mark a failed identity
// change, limit or exec.
pid_t startFilter(const std::vector<std::string> &args, const std::vector<std::string> &env,
                  const std::string &stderrPath, int stdinFd, uid_t user, rlim_t fileSizeLimit,
                  void (*inChild)())
{
    // argv[0] is the program path itself, followed by the caller's arguments.
    std::vector<std::string> argStore = {kFilterProgram};
    argStore.insert(argStore.end(), args.begin(), args.end());
    // Copied so that the child can take non-const char pointers into the strings for execve.
    std::vector<std::string> envStore = env;
    pid_t pid = fork();
    if (pid == 0) {
        // O_CLOEXEC: only what dup2 puts on 0 and 2 reaches the program.
        int err = open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(err, STDERR_FILENO);
        dup2(stdinFd >= 0 ? stdinFd : open("/dev/null", O_RDONLY | O_CLOEXEC), STDIN_FILENO);
        if (inChild)
            inChild();
        if (user != 0 && (setgid(user) != 0 || setuid(user) != 0))
            _exit(126);
        if (fileSizeLimit != RLIM_INFINITY) {
            struct rlimit limit = {fileSizeLimit, fileSizeLimit};
            // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
            // filter.
            signal(SIGXFSZ, SIG_IGN);  // ignored stays ignored across exec
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(125);
        }
        std::vector<char *> argv, envp;
        for (std::string &a : argStore)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        for (std::string &e : envStore)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        execve(kFilterProgram.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// Returns the exit status, or -1 if waiting failed or the process ended by a signal.
int waitForExit(pid_t pid)
{
    int status = -1;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
