// The job's page loop: page headers and rows from the hand-off file into the
// job record, each page printed, and the file read again while rows are missing.
#include "page_loop.h"

#include "shared_log.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// How one pass over the open file ended.
constexpr int kPassEnded = 0;    // cancelled, or no further page header
constexpr int kPassRestart = 1;  // a page was incomplete: read the file again
constexpr int kPassFailed = 2;   // the driver failed: the job ends with -1
constexpr int kPassGoesOn = 3;   // the page was handled: read the next one

void fillRecord(PrintData *pd, const cups_page_header2_t *header, unsigned char *rows,
                int32_t pageNumber)
{
    pd->pageNumber = pageNumber;
    pd->w = static_cast<int32_t>(header->cupsWidth);
    pd->h = static_cast<int32_t>(header->cupsHeight);
    pd->rowBytes = static_cast<int32_t>(header->cupsBytesPerLine);
    pd->data = rows;
    fprintf(stderr, "%s: Print, w = %d h = %d b = %d\n", kBackendLogName, pd->w, pd->h,
            pd->rowBytes);
}

void logSkippedPage(const HandOffReader *rd, const cups_page_header2_t *header,
                    const char *problem)
{
    fprintf(stderr, "%s: page %d skipped, %s: w = %u h = %u b = %u\n",
            kBackendLogName, rd->pageIndex, problem, header->cupsWidth, header->cupsHeight,
            header->cupsBytesPerLine);
}

// After an incomplete page: lets go of the raster reader (the file stays
// open, to be read again from its start) and says whether to restart.
int giveUpPass(HandOffReader *rd)
{
    usleep(kHandOffWaitUs);
    closeHandOffStream(rd);
    rd->waitRasterTime++;
    return rd->waitRasterTime <= kMaxRasterRestarts ? kPassRestart : kPassFailed;
}

// Handles one page whose header was just read.
int handlePage(HandOffReader *rd, PrintData *pd, const cups_page_header2_t *header,
               PagePrinter printPage, int *result)
{
    // Pages handled before the file was read again are read past: their
    // copies were sent (or they were skipped) already.
    bool done = rd->pageIndex < rd->pagesDone;
    rd->pageIndex++;
    const char *problem = pageHeaderProblem(header);
    if (problem != nullptr) {
        if (!done) {
            logSkippedPage(rd, header, problem);
            rd->pagesDone = rd->pageIndex;
        }
        discardPage(rd, header);
        return kPassGoesOn;
    }
    int read = readPage(rd, header);
    if (read == kPageNoBuffer) {
        closeHandOffStream(rd);
        return kPassFailed;
    }
    if (read == kPageIncomplete)
        return giveUpPass(rd);
    if (read == kPageCancelled) {
        closeHandOffStream(rd);
        return kPassEnded;
    }
    if (done)
        return kPassGoesOn;
    clearPadding(pBuf, header->cupsBytesPerLine, header->cupsHeight, header->cupsWidth);
    fillRecord(pd, header, pBuf, rd->pageIndex);
    printPage(pd, result);
    rd->pagesDone = rd->pageIndex;
    return kPassGoesOn;
}

// One pass over the open file, from its first page header on.
int readPass(HandOffReader *rd, PrintData *pd, PagePrinter printPage, int *result)
{
    cups_page_header2_t header;
    for (;;) {
        memset(&header, 0, sizeof header);
        if (bSysCancel || cupsRasterReadHeader2(rd->ras, &header) == 0) {
            closeHandOffStream(rd);
            return kPassEnded;
        }
        int outcome = handlePage(rd, pd, &header, printPage, result);
        if (outcome != kPassGoesOn)
            return outcome;
    }
}

}  // namespace

int runHandOffJob(HandOffReader *rd, PrintData *pd, PagePrinter printPage)
{
    int result = 0;
    for (;;) {
        if (openHandOff(rd) != 0)
            return -1;
        int outcome = readPass(rd, pd, printPage, &result);
        if (outcome == kPassEnded)
            return result;
        if (outcome == kPassFailed)
            return -1;
    }
}
