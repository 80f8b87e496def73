// The filter function deduzevavaz: copies the job's PDF, reads its copy-count
// comments, loads it with poppler and writes every page as raster.
#include "filter.h"

#include "colour_setup.h"
#include "decimal_value.h"
#include "job_setup.h"
#include "page_output.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

// Room for a log line with a system error's text.
constexpr size_t kReasonLineSize = 256;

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

// A failure that leaves the document unprinted, told twice: `logLine` in the
// shared log's wording, for its reader, then the line for CUPS in plain
// words, for the person at the printer. kDocumentNotWritten.
__attribute__((format(printf, 4, 5)))
int notWritten(filter_logfunc_t log, void *ld, const char *logLine, const char *cupsFormat, ...)
{
    filterLog(log, ld, FILTER_LOGLEVEL_ERROR, "%s", logLine);
    va_list ap;
    va_start(ap, cupsFormat);
    vfilterLog(log, ld, FILTER_LOGLEVEL_CONTROL, cupsFormat, ap);
    va_end(ap);
    return kDocumentNotWritten;
}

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

// Makes the temporary copy of the input, open on *copyfd, of *size bytes.
// 0, or after an ERROR line (nothing is left behind) kDocumentNotWritten
// when the copy cannot be created, the input cannot be read or the copy
// cannot be written whole: a part of a document is not printed as if it
// were all of it.
int makeCopy(int inputfd, int *copyfd, size_t *size, filter_logfunc_t log, void *ld)
{
    *copyfd = createUnnamedCopy();
    if (*copyfd < 0)
        return notWritten(log, ld, "deduzevavaz: Can't create temporary file.",
                          "ERROR: The job cannot be printed: no copy of the document can be made "
                          "in the temporary folder (%s).",
                          strerror(errno));
    CopyOutcome outcome = copyInput(inputfd, *copyfd, size);
    int copyErrno = errno;
    if (outcome == CopyOutcome::kCopied)
        return 0;
    close(*copyfd);
    if (outcome == CopyOutcome::kWriteFailed)
        return notWritten(log, ld, "deduzevavaz: Can't copy input data to temporary file.",
                          "ERROR: The job cannot be printed: the document does not fit into the "
                          "temporary folder (%s); nothing is printed.",
                          strerror(copyErrno));
    char logLine[kReasonLineSize];
    snprintf(logLine, sizeof logLine,
             "deduzevavaz: Cannot read the input data (%s); nothing is printed.",
             strerror(copyErrno));
    return notWritten(log, ld, logLine,
                      "ERROR: The document cannot be read (%s); nothing is printed.",
                      strerror(copyErrno));
}

// The copy mapped for poppler, where it cannot open the copy by a name.
struct CopyMap {
    void *data = nullptr;
    size_t length = 0;
};

// True when the process's own link to `copyfd` in /proc, at `selfPath`,
// names the copy: /proc is there (not so in some containers and chroots).
bool selfLinkNamesCopy(int copyfd, const char *selfPath)
{
    struct stat viaLink, copy;
    return stat(selfPath, &viaLink) == 0 && fstat(copyfd, &copy) == 0 &&
           viaLink.st_dev == copy.st_dev && viaLink.st_ino == copy.st_ino;
}

// Loads the copy of `size` bytes into doc->poppler_doc, or leaves it null
// when it is no readable PDF (or empty). poppler opens it by the process's
// own link to the descriptor, since the copy has no name; without /proc it
// reads a read-only map of the copy instead, which *map then holds and which
// must outlive the document. 0, or the errno of a copy that cannot be mapped
// (EFBIG: more than poppler reads from memory).
int loadDocument(deduzevavaz_doc_t *doc, int copyfd, size_t size, CopyMap *map)
{
    if (size == 0)
        return 0;
    char selfPath[kCopyPathSize];
    snprintf(selfPath, sizeof selfPath, "/proc/self/fd/%d", copyfd);
    if (selfLinkNamesCopy(copyfd, selfPath)) {
        doc->poppler_doc = poppler::document::load_from_file(selfPath, "", "");
    } else {
        if (size > static_cast<size_t>(INT_MAX))
            return EFBIG;
        void *data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, copyfd, 0);
        if (data == MAP_FAILED)
            return errno;
        *map = {data, size};
        doc->poppler_doc = poppler::document::load_from_raw_data(static_cast<const char *>(data),
                                                                 static_cast<int>(size), "", "");
    }
    // poppler hands back a document locked with a user password, which it
    // cannot read a page of: it counts as one that did not load.
    if (doc->poppler_doc && doc->poppler_doc->is_locked()) {
        delete doc->poppler_doc;
        doc->poppler_doc = nullptr;
    }
    return 0;
}

// Loads the copy of `size` bytes, then scans its leading comments and
// closes it (poppler keeps its own descriptor or the map). 0, or
// kDocumentNotWritten after an ERROR line when the copy cannot be read.
int loadCopy(deduzevavaz_doc_t *doc, int copyfd, size_t size, CopyMap *map, int *deviceCopies,
             bool *deviceCollate, filter_logfunc_t log, void *ld)
{
    int mapErrno = loadDocument(doc, copyfd, size, map);
    if (mapErrno != 0) {
        close(copyfd);
        return notWritten(log, ld,
                          "deduzevavaz: Cannot load the document: /proc is not mounted and the "
                          "copy cannot be mapped; nothing is printed.",
                          "ERROR: The job cannot be printed: without /proc the driver cannot read "
                          "its copy of the document (%s); nothing is printed.",
                          strerror(mapErrno));
    }
    FILE *fp = lseek(copyfd, 0, SEEK_SET) == 0 ? fdopen(copyfd, "r") : nullptr;
    if (!fp) {
        int scanErrno = errno;
        close(copyfd);
        return notWritten(log, ld, "deduzevavaz: Can't open input file.",
                          "ERROR: The job cannot be printed: its copy of the document cannot be "
                          "read (%s); nothing is printed.",
                          strerror(scanErrno));
    }
    parsePDFTOPDFComment(fp, deviceCopies, deviceCollate);
    return 0;
}

bool isCanceled(const filter_data_t *data)
{
    return data->iscanceledfunc && data->iscanceledfunc(data->iscanceleddata);
}

// Hands every page to the page step. 0, or kDocumentNotWritten when the
// document was empty or did not load (unless the job was cancelled), had
// no page that could be printed, or a page step stopped the job.
int writePages(deduzevavaz_doc_t *doc, filter_data_t *data, cups_raster_t *raster,
               conversion_function_t *convert, bool emptyInput)
{
    filter_logfunc_t log = data->logfunc;
    void *ld = data->logdata;
    if (!doc->poppler_doc) {
        if (isCanceled(data))
            return 0;
        // The log line is kept as it stands, though nothing is printed: log
        // readers match it.
        if (emptyInput)
            return notWritten(log, ld, "deduzevavaz: Input is empty outputting empty file.",
                              "ERROR: The document is empty; nothing is printed.");
        return notWritten(log, ld,
                          "deduzevavaz: Cannot load the document: not a readable PDF (damaged, "
                          "cut short or locked); nothing is printed.",
                          "ERROR: The document is not a readable PDF (damaged, cut short or "
                          "locked); nothing is printed.");
    }
    int npages = doc->poppler_doc->pages();
    // Whether its page tree is empty or poppler repaired a damaged one into
    // nothing, the user gets no label: the job is not done.
    if (npages <= 0)
        return notWritten(log, ld, "deduzevavaz: The document has no pages; nothing is printed.",
                          "ERROR: The document has no pages; nothing is printed.");
    // A cancelled job's pages return at once, so the loop needs no check.
    for (int pageNo = 1; pageNo <= npages; pageNo++)
        if (outPage(doc, pageNo, data, raster, convert, log, ld, data->iscanceledfunc,
                    data->iscanceleddata) != 0)
            return kDocumentNotWritten;
    return tellPageTroubles(doc, npages, log, ld) ? 0 : kDocumentNotWritten;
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
    // Writing the synchronisation word failed (a full disk, say).
    if (!raster)
        return notWritten(log, ld, "deduzevavaz: Cannot open raster stream.",
                          "ERROR: The job cannot be printed: its raster cannot be written into "
                          "the temporary folder (%s); nothing is printed.",
                          strerror(errno));
    doc->handOffBytes = kSyncWordBytes;
    conversion_function_t convert{};
    int ret;
    if (selectConvertFunc(raster, doc, &convert, log, ld) != 0)
        ret = notWritten(log, ld, "deduzevavaz: Unable to select color conversion function.", "%s",
                         kFormatRefusedForCups);
    else
        ret = writePages(doc, data, raster, &convert, emptyInput);
    cupsRasterClose(raster);
    return ret;
}

// Releases what the state record owns (the record's PPD only when the
// set-up opened it itself), then the copy's map, which the document reads.
void releaseDoc(deduzevavaz_doc_t *doc, filter_data_t *data, const CopyMap &map)
{
    cms_profile_t *cms = &doc->colour_profile;
    if (cms->colorTransform)
        cmsDeleteTransform(cms->colorTransform);
    if (cms->popplerColorProfile && cms->popplerColorProfile != cms->colorProfile)
        cmsCloseProfile(cms->popplerColorProfile);
    if (cms->colorProfile)
        cmsCloseProfile(cms->colorProfile);
    delete doc->poppler_doc;
    if (map.data)
        munmap(map.data, map.length);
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
        return notWritten(log, ld, "deduzevavaz: Unable to open input data stream.",
                          "ERROR: The document cannot be read; nothing is printed.");
    }
    int copyfd;
    size_t size = 0;
    int copied = makeCopy(inputfd, &copyfd, &size, log, ld);
    if (copied != 0) {
        cupsFileClose(input);
        return copied;
    }
    parseOpts(data, parameters, &doc);
    CopyMap map;
    int ret = loadCopy(&doc, copyfd, size, &map, &deviceCopies, &deviceCollate, log, ld);
    cupsFileClose(input);  // closes inputfd as well
    if (ret == 0) {
        doc.header.NumCopies = deviceCopies;
        doc.header.Collate = deviceCollate ? CUPS_TRUE : CUPS_FALSE;
        doc.header.MirrorPrint = CUPS_FALSE;
        doc.header.Orientation = CUPS_ORIENT_0;
        ret = writeRaster(&doc, data, outputfd, size == 0);
    }
    close(outputfd);
    releaseDoc(&doc, data, map);
    return ret;
}
