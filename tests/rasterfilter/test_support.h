// Test helpers for the filter: scratch directories, PPD variants of the
// printer's PPD, label PDFs made with cairo, the raster read back with the
// libcups reader, and the filter program started as CUPS starts it.
#pragma once

#include "filter_data.h"

#include <cairo.h>
#include <cups/raster.h>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

// A fresh directory under /tmp, removed with its contents when the test
// program exits.
std::string makeScratchDir();

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);

// The printer's PPD with `extra` lines appended; `dropFilters` takes its
// filter line out. Written into `dir`, the path returned.
std::string writePpd(const std::string &dir, const std::string &extra, bool dropFilters = false);

// cairo's write callback for a PDF kept in memory: appends to the
// std::string that `closure` points to.
cairo_status_t appendToString(void *closure, const unsigned char *data, unsigned int length);

// A PDF of `pages` pages of 144x72 points, each with a black bar, made by
// cairo; `afterFirstLine` is inserted right after the "%PDF" line.
std::string labelPdf(int pages, const std::string &afterFirstLine = "");
// cairo's one-page PDF with its page tree emptied: a PDF of 0 pages.
std::string zeroPagePdf();

// An ICC grey profile made by lcms2, written to `path`.
void writeGrayProfile(const std::string &path);

struct RasterPage {
    cups_page_header2_t header;
    size_t rowBytes;  // bytes of rows that followed the header
};

struct RasterFile {
    std::string sync;  // the first four bytes
    std::vector<RasterPage> pages;
};

// Reads a raster stream with libcups; an empty file gives no sync word.
RasterFile readRaster(const std::string &path);

// A filter-data record as the front end fills it: the options parsed from
// `optionText`, the PPD at `ppdPath` (none when empty) with its defaults and
// the options marked, lines going to captureLog and colord out of reach.
// Frees them all, job and printer attributes included.
struct JobRecord {
    cups_option_t *options = nullptr;
    filter_data_t data{};

    JobRecord(const char *optionText, const std::string &ppdPath);
    ~JobRecord();
    JobRecord(const JobRecord &) = delete;
    JobRecord &operator=(const JobRecord &) = delete;
};

// A log callback that keeps every line in capturedLog, one per line.
extern std::string capturedLog;
void captureLog(void *data, filter_loglevel_t level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// The filter program of this build, and the shared log that it writes.
extern const std::string kFilterProgram;
extern const std::string kSharedLogPath;

// The hand-off file that the filter of job `jobId` makes in `tmpdir`.
std::string handOffPathIn(const std::string &tmpdir, int jobId);

// Starts kFilterProgram as CUPS starts a filter: `args` after argv[0], the
// environment `env` only, standard input from `stdinFd` (/dev/null when -1),
// standard error into the file `stderrPath`, and as the user `user` when
// not 0 (the scheduler runs filters as lp). With `fileSizeLimit` its files
// can grow to that many bytes only, and a write beyond fails as on a full
// disk (EFBIG, with SIGXFSZ ignored). `inChild`, when given, runs in the
// child just before the user is switched: a restriction of the test's own.
// The child's process id.
pid_t startFilter(const std::vector<std::string> &args, const std::vector<std::string> &env,
                  const std::string &stderrPath, int stdinFd = -1, uid_t user = 0,
                  rlim_t fileSizeLimit = RLIM_INFINITY, void (*inChild)() = nullptr);
// Waits for the child to end: its exit status, or -1 when a signal ended it.
int waitForExit(pid_t pid);
