// The filter function deduzevavaz: copies the job's PDF, reads its copy-count
// comments, loads it with poppler and writes every page as raster.
#include "filter.h"

#include "colour_setup.h"
#include "decimal_value.h"
#include "job_setup.h"
#include "page_output.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

namespace {

// The input is copied in blocks of this size.
constexpr size_t kCopyBlockSize = 8192;
// Room for the copy's path: its folder's name and a few characters.
constexpr size_t kCopyPathSize = 4096;
// The comment scan reads lines of at most this many bytes (newline included).
constexpr int kCommentLineSize = 4096;
// How many lines after the "%PDF" line may carry the comments.
constexpr int kCommentLines = 20;

// The raster stream's synchronisation word, the first bytes of the file.
constexpr uint64_t kSyncWordBytes = 4;

// What CUPS is told when the queue's PPD asks for raster that the filter
// cannot make.
const char kFormatRefusedForCups[] =
    "ERROR: The job cannot be printed: the printer's settings ask for a raster format that "
    "this driver cannot make; nothing is printed.";

const char kNumCopiesComment[] = "%%PDFTOPDFNumCopies";
const char kCollateComment[] = "%%PDFTOPDFCollate";

// True when `line` begins with `keyword`; then *rest is what follows its
// first ":" after the keyword, or null when there is none.
bool commentValue(const char *line, const char *keyword, const char **rest)
{
    size_t length = strlen(keyword);
    if (strncmp(line, keyword, length) != 0)
        return false;
    const char *colon = strchr(line + length, ':');
    *rest = colon ? colon + 1 : nullptr;
    return true;
}

}  // namespace

void parsePDFTOPDFComment(FILE *fp, int *deviceCopies, bool *deviceCollate)
{
    char line[kCommentLineSize];
    bool found = false;
    while (!found && fgets(line, sizeof line, fp))
        found = strncmp(line, "%PDF", 4) == 0;
    for (int i = 0; found && i < kCommentLines && fgets(line, sizeof line, fp); i++) {
        const char *value;
        // A comment without a ":" carries no value and changes nothing.
        if (commentValue(line, kNumCopiesComment, &value)) {
            if (value)
                *deviceCopies = decimalValue(value);
        } else if (commentValue(line, kCollateComment, &value) && value) {
            value += strspn(value, " \t");
            *deviceCollate = strncasecmp(value, "true", 4) == 0;
        }
    }
    fclose(fp);
}

namespace {

enum class CopyOutcome { kCopied, kReadFailed, kWriteFailed };

// Reads the whole input into `copyfd`, counting its bytes in *copied.
CopyOutcome copyInput(int inputfd, int copyfd, size_t *copied)
{
    char block[kCopyBlockSize];
    *copied = 0;
    for (;;) {
        ssize_t got = read(inputfd, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return CopyOutcome::kReadFailed;
        if (got == 0)
            return CopyOutcome::kCopied;
        if (write(copyfd, block, got) != got)
            return CopyOutcome::kWriteFailed;
        *copied += static_cast<size_t>(got);
    }
}

// Creates the temporary copy in TMPDIR ("/tmp" when unset), mode 0600, as
// a file without a name in the folder: it goes with the process however the
// process ends, a kill included. On a file system that cannot make such a
// file, a named one is removed as soon as it is made. -1, errno set, on
// failure.
int createUnnamedCopy()
{
    const char *tmpdir = getenv("TMPDIR");
    const char *dir = tmpdir ? tmpdir : "/tmp";
    int fd = open(dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR))
        return fd;
    char path[kCopyPathSize];
    snprintf(path, sizeof path, "%s/zr7copyXXXXXX", dir);
    fd = mkostemp(path, O_CLOEXEC);
    if (fd >= 0)
        unlink(path);
    return fd;
}

// Makes the temporary copy of the input, open on *copyfd; *empty tells
// whether the input held no bytes at all. 0, or after an ERROR line
// (nothing is left behind) kDocumentNotWritten when the copy cannot be
// created, the input cannot be read or the copy cannot be written whole: a
// part of a document is not printed as if it were all of it.
int makeCopy(int inputfd, int *copyfd, bool *empty, filter_logfunc_t log, void *ld)
{
    *copyfd = createUnnamedCopy();
    if (*copyfd < 0) {
        int createErrno = errno;
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR, "deduzevavaz: Can't create temporary file.");
        filterLog(log, ld, FILTER_LOGLEVEL_CONTROL,
                  "ERROR: The job cannot be printed: no copy of the document can be made in the "
                  "temporary folder (%s).",
                  strerror(createErrno));
        return kDocumentNotWritten;
    }
    size_t copied;
    CopyOutcome outcome = copyInput(inputfd, *copyfd, &copied);
    int copyErrno = errno;
    if (outcome != CopyOutcome::kCopied) {
        close(*copyfd);
        if (outcome == CopyOutcome::kWriteFailed) {
            filterLog(log, ld, FILTER_LOGLEVEL_ERROR,
                      "deduzevavaz: Can't copy input data to temporary file.");
            filterLog(log, ld, FILTER_LOGLEVEL_CONTROL,
                      "ERROR: The job cannot be printed: the document does not fit into the "
                      "temporary folder (%s); nothing is printed.",
                      strerror(copyErrno));
        } else {
            filterLog(log, ld, FILTER_LOGLEVEL_ERROR,
                      "deduzevavaz: Cannot read the input data (%s); nothing is printed.",
                      strerror(copyErrno));
            filterLog(log, ld, FILTER_LOGLEVEL_CONTROL,
                      "ERROR: The document cannot be read (%s); nothing is printed.",
                      strerror(copyErrno));
        }
        return kDocumentNotWritten;
    }
    *empty = copied == 0;
    return 0;
}

// Loads the copy, which poppler opens by the process's own link to the
// descriptor, then scans its leading comments and closes it (poppler keeps
// its own descriptor). 0, or kDocumentNotWritten after an ERROR line when
// the copy cannot be read for the scan.
int loadCopy(deduzevavaz_doc_t *doc, int copyfd, int *deviceCopies, bool *deviceCollate,
             filter_logfunc_t log, void *ld)
{
    char path[kCopyPathSize];
    snprintf(path, sizeof path, "/proc/self/fd/%d", copyfd);
    doc->poppler_doc = poppler::document::load_from_file(path, "", "");
    // poppler hands back a document locked with a user password, which it
    // cannot read a page of: it counts as one that did not load.
    if (doc->poppler_doc && doc->poppler_doc->is_locked()) {
        delete doc->poppler_doc;
        doc->poppler_doc = nullptr;
    }
    FILE *fp = lseek(copyfd, 0, SEEK_SET) == 0 ? fdopen(copyfd, "r") : nullptr;
    if (!fp) {
        int scanErrno = errno;
        close(copyfd);
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR, "deduzevavaz: Can't open input file.");
        filterLog(log, ld, FILTER_LOGLEVEL_CONTROL,
                  "ERROR: The job cannot be printed: its copy of the document cannot be read "
                  "(%s); nothing is printed.",
                  strerror(scanErrno));
        return kDocumentNotWritten;
    }
    parsePDFTOPDFComment(fp, deviceCopies, deviceCollate);
    return 0;
}

bool isCanceled(const filter_data_t *data)
{
    return data->iscanceledfunc && data->iscanceledfunc(data->iscanceleddata);
}

// Hands every page to the page step. 0, or kDocumentNotWritten when the
// document did not load (other than an empty input or a cancelled job) or
// a page step stopped the job.
int writePages(deduzevavaz_doc_t *doc, filter_data_t *data, cups_raster_t *raster,
               conversion_function_t *convert, bool emptyInput)
{
    if (!doc->poppler_doc) {
        if (emptyInput) {
            filterLog(data->logfunc, data->logdata, FILTER_LOGLEVEL_DEBUG,
                      "deduzevavaz: Input is empty outputting empty file.");
            return 0;
        }
        if (isCanceled(data))
            return 0;
        filterLog(data->logfunc, data->logdata, FILTER_LOGLEVEL_ERROR,
                  "deduzevavaz: Cannot load the document: not a readable PDF (damaged, cut "
                  "short or locked); nothing is printed.");
        filterLog(data->logfunc, data->logdata, FILTER_LOGLEVEL_CONTROL,
                  "ERROR: The document is not a readable PDF (damaged, cut short or locked); "
                  "nothing is printed.");
        return kDocumentNotWritten;
    }
    int npages = doc->poppler_doc->pages();
    // Whether its page tree is empty or poppler repaired a damaged one into
    // nothing, the user gets no label: the job is not done.
    if (npages <= 0) {
        filterLog(data->logfunc, data->logdata, FILTER_LOGLEVEL_ERROR,
                  "deduzevavaz: The document has no pages; nothing is printed.");
        filterLog(data->logfunc, data->logdata, FILTER_LOGLEVEL_CONTROL,
                  "ERROR: The document has no pages; nothing is printed.");
        return kDocumentNotWritten;
    }
    // A cancelled job's pages return at once, so the loop needs no check.
    for (int pageNo = 1; pageNo <= npages; pageNo++)
        if (outPage(doc, pageNo, data, raster, convert, data->logfunc, data->logdata,
                    data->iscanceledfunc, data->iscanceleddata) != 0)
            return kDocumentNotWritten;
    return 0;
}

// Colour set-up, raster stream, converters and pages. 0, or
// kDocumentNotWritten.
int writeRaster(deduzevavaz_doc_t *doc, filter_data_t *data, int outputfd, bool emptyInput)
{
    filter_logfunc_t log = data->logfunc;
    void *ld = data->logdata;
    if (checkColorSetup(doc, log, ld) != 0) {
        filterLog(log, ld, FILTER_LOGLEVEL_CONTROL, "%s", kFormatRefusedForCups);
        return kDocumentNotWritten;
    }
    cups_raster_t *raster =
        cupsRasterOpen(outputfd, doc->pwgraster ? CUPS_RASTER_WRITE_PWG : CUPS_RASTER_WRITE);
    if (!raster) {
        // Writing the synchronisation word failed (a full disk, say).
        int openErrno = errno;
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR, "deduzevavaz: Cannot open raster stream.");
        filterLog(log, ld, FILTER_LOGLEVEL_CONTROL,
                  "ERROR: The job cannot be printed: its raster cannot be written into the "
                  "temporary folder (%s); nothing is printed.",
                  strerror(openErrno));
        return kDocumentNotWritten;
    }
    doc->handOffBytes = kSyncWordBytes;
    conversion_function_t convert{};
    int ret;
    if (selectConvertFunc(raster, doc, &convert, log, ld) != 0) {
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR,
                  "deduzevavaz: Unable to select color conversion function.");
        filterLog(log, ld, FILTER_LOGLEVEL_CONTROL, "%s", kFormatRefusedForCups);
        ret = kDocumentNotWritten;
    } else {
        ret = writePages(doc, data, raster, &convert, emptyInput);
    }
    cupsRasterClose(raster);
    return ret;
}

// Releases what the state record owns; the record's PPD only when the
// set-up opened it itself.
void releaseDoc(deduzevavaz_doc_t *doc, filter_data_t *data)
{
    cms_profile_t *cms = &doc->colour_profile;
    if (cms->colorTransform)
        cmsDeleteTransform(cms->colorTransform);
    if (cms->popplerColorProfile && cms->popplerColorProfile != cms->colorProfile)
        cmsCloseProfile(cms->popplerColorProfile);
    if (cms->colorProfile)
        cmsCloseProfile(cms->colorProfile);
    delete doc->poppler_doc;
    if (doc->ppd && doc->ppd != data->ppd)
        ppdClose(doc->ppd);
}

}  // namespace

int deduzevavaz(int inputfd, int outputfd, int inputseekable, filter_data_t *data,
                void *parameters)
{
    (void)inputseekable;  // the input is always copied
    filter_logfunc_t log = data->logfunc;
    void *ld = data->logdata;
    deduzevavaz_doc_t doc{};
    int deviceCopies = 1;
    bool deviceCollate = false;

    cmsSetLogErrorHandler(lcmsErrorHandler);
    cups_file_t *input = cupsFileOpenFd(inputfd, "r");
    if (!input) {
        if (isCanceled(data))
            return 1;
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR, "deduzevavaz: Unable to open input data stream.");
        filterLog(log, ld, FILTER_LOGLEVEL_CONTROL,
                  "ERROR: The document cannot be read; nothing is printed.");
        return kDocumentNotWritten;
    }
    int copyfd;
    bool emptyInput = false;
    int copied = makeCopy(inputfd, &copyfd, &emptyInput, log, ld);
    if (copied != 0) {
        cupsFileClose(input);
        return copied;
    }
    parseOpts(data, parameters, &doc);
    int ret = loadCopy(&doc, copyfd, &deviceCopies, &deviceCollate, log, ld);
    cupsFileClose(input);  // closes inputfd as well
    if (ret == 0) {
        doc.header.NumCopies = deviceCopies;
        doc.header.Collate = deviceCollate ? CUPS_TRUE : CUPS_FALSE;
        doc.header.MirrorPrint = CUPS_FALSE;
        doc.header.Orientation = CUPS_ORIENT_0;
        ret = writeRaster(&doc, data, outputfd, emptyInput);
    }
    close(outputfd);
    releaseDoc(&doc, data);
    return ret;
}
