// The filter function deduzevavaz: copies the job's PDF, reads its copy-count
// comments, loads it with poppler and writes every page as raster.
#include "filter.h"

#include "colour_setup.h"
#include "decimal_value.h"
#include "job_setup.h"
#include "page_output.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace {

// The input is copied in blocks of this size; the copy's path buffer too.
constexpr size_t kCopyBlockSize = 8192;
// The comment scan reads lines of at most this many bytes (newline included).
constexpr int kCommentLineSize = 4096;
// How many lines after the "%PDF" line may carry the comments.
constexpr int kCommentLines = 20;

// The raster stream's synchronisation word, the first bytes of the file.
constexpr uint64_t kSyncWordBytes = 4;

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

// Makes the temporary copy of the input, its path in `copyPath`; *empty
// tells whether the input held no bytes at all. 0, or after an ERROR line
// (nothing is left behind) 1 when the copy cannot be created, and
// kDocumentNotWritten when the input cannot be read or the copy written
// whole: a part of a document is not printed as if it were all of it.
int makeCopy(int inputfd, char *copyPath, size_t size, bool *empty, filter_logfunc_t log, void *ld)
{
    int copyfd = cupsTempFd(copyPath, static_cast<int>(size));
    if (copyfd < 0) {
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR, "deduzevavaz: Can't create temporary file.");
        return 1;
    }
    size_t copied;
    CopyOutcome outcome = copyInput(inputfd, copyfd, &copied);
    int readErrno = errno;
    close(copyfd);
    if (outcome != CopyOutcome::kCopied) {
        if (outcome == CopyOutcome::kWriteFailed)
            filterLog(log, ld, FILTER_LOGLEVEL_ERROR,
                      "deduzevavaz: Can't copy input data to temporary file.");
        else
            filterLog(log, ld, FILTER_LOGLEVEL_ERROR,
                      "deduzevavaz: Cannot read the input data (%s); nothing is printed.",
                      strerror(readErrno));
        unlink(copyPath);
        return kDocumentNotWritten;
    }
    *empty = copied == 0;
    return 0;
}

// Loads the copy, scans its leading comments and removes it. 0, or 1 after
// an ERROR line when the copy cannot be opened for the scan.
int loadCopy(deduzevavaz_doc_t *doc, const char *copyPath, int *deviceCopies,
             bool *deviceCollate, filter_logfunc_t log, void *ld)
{
    doc->poppler_doc = poppler::document::load_from_file(copyPath, "", "");
    // poppler hands back a document locked with a user password, which it
    // cannot read a page of: it counts as one that did not load.
    if (doc->poppler_doc && doc->poppler_doc->is_locked()) {
        delete doc->poppler_doc;
        doc->poppler_doc = nullptr;
    }
    FILE *fp = fopen(copyPath, "r");
    if (fp)
        parsePDFTOPDFComment(fp, deviceCopies, deviceCollate);
    unlink(copyPath);
    if (!fp) {
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR, "deduzevavaz: Can't open input file.");
        return 1;
    }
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
        return kDocumentNotWritten;
    }
    int npages = doc->poppler_doc->pages();
    // A cancelled job's pages return at once, so the loop needs no check.
    for (int pageNo = 1; pageNo <= npages; pageNo++)
        if (outPage(doc, pageNo, data, raster, convert, data->logfunc, data->logdata,
                    data->iscanceledfunc, data->iscanceleddata) != 0)
            return kDocumentNotWritten;
    return 0;
}

// Colour set-up, raster stream, converters and pages. 0, or the failure's
// result.
int writeRaster(deduzevavaz_doc_t *doc, filter_data_t *data, int outputfd, bool emptyInput)
{
    filter_logfunc_t log = data->logfunc;
    void *ld = data->logdata;
    if (checkColorSetup(doc, log, ld) != 0)
        return 1;
    cups_raster_t *raster =
        cupsRasterOpen(outputfd, doc->pwgraster ? CUPS_RASTER_WRITE_PWG : CUPS_RASTER_WRITE);
    if (!raster) {
        // Writing the synchronisation word failed (a full disk, say).
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR, "deduzevavaz: Cannot open raster stream.");
        return kDocumentNotWritten;
    }
    doc->handOffBytes = kSyncWordBytes;
    conversion_function_t convert{};
    int ret;
    if (selectConvertFunc(raster, doc, &convert, log, ld) != 0) {
        filterLog(log, ld, FILTER_LOGLEVEL_ERROR,
                  "deduzevavaz: Unable to select color conversion function.");
        ret = 1;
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
        return kDocumentNotWritten;
    }
    char copyPath[kCopyBlockSize];
    bool emptyInput = false;
    int copied = makeCopy(inputfd, copyPath, sizeof copyPath, &emptyInput, log, ld);
    if (copied != 0) {
        cupsFileClose(input);
        return copied;
    }
    parseOpts(data, parameters, &doc);
    int ret = loadCopy(&doc, copyPath, &deviceCopies, &deviceCollate, log, ld);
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
