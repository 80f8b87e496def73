// The job's page loop: page headers and rows from the hand-off file into the
// job record, and each page printed.
#include "page_loop.h"

#include "cups_report.h"
#include "shared_log.h"

#include <cstdio>
#include <cstring>

namespace {

void fillRecord(PrintData *pd, const cups_page_header2_t *header, unsigned char *rows,
                int32_t pageNumber)
{
    pd->pageNumber = pageNumber;
    pd->w = static_cast<int32_t>(header->cupsWidth);
    pd->h = static_cast<int32_t>(header->cupsHeight);
    pd->rowBytes = static_cast<int32_t>(header->cupsBytesPerLine);
    pd->data = rows;
    pd->xRes = static_cast<int32_t>(header->HWResolution[0]);
    pd->yRes = static_cast<int32_t>(header->HWResolution[1]);
    fprintf(stderr, "%s: Print, w = %d h = %d b = %d\n", kBackendLogName, pd->w, pd->h,
            pd->rowBytes);
}

// Reads and prints the page whose header was just read. False when the job
// ends with it: cancelled, or (with *result -1) a page that cannot be taken,
// whose rows are not read; the pages after it are lost with it, since the
// file offers no way past rows it does not trust.
bool handlePage(HandOffReader *rd, PrintData *pd, const cups_page_header2_t *header,
                PagePrinter printPage, int *result)
{
    const char *problem = pageHeaderProblem(header);
    if (problem != nullptr) {
        reportToCups("ERROR: Page %d cannot be printed, %s (w = %u h = %u b = %u, %u bits a "
                     "pixel); the job ends here\n",
                     rd->pageIndex, problem, header->cupsWidth, header->cupsHeight,
                     header->cupsBytesPerLine, header->cupsBitsPerPixel);
        *result = -1;
        return false;
    }
    switch (readPage(rd, header)) {
    case kPageCancelled:
        return false;
    case kPageIncomplete:
        reportToCups("ERROR: Page %d is cut short in the hand-off file, and the filter has "
                     "ended; the job ends here\n",
                     rd->pageIndex);
        *result = -1;
        return false;
    case kPageNoBuffer:
        *result = -1;
        return false;
    }
    clearPadding(pBuf, header->cupsBytesPerLine, header->cupsHeight, header->cupsWidth);
    fillRecord(pd, header, pBuf, rd->pageIndex);
    printPage(pd, result);
    return true;
}

}  // namespace

int runHandOffJob(HandOffReader *rd, PrintData *pd, PagePrinter printPage)
{
    int opened = openHandOff(rd);
    if (opened != 0)
        return opened == kHandOffCancelled ? 0 : -1;
    int result = 0;
    cups_page_header2_t header;
    for (;;) {
        memset(&header, 0, sizeof header);
        if (bSysCancel || cupsRasterReadHeader2(rd->ras, &header) == 0)
            break;
        rd->pageIndex++;
        if (!handlePage(rd, pd, &header, printPage, &result))
            break;
    }
    closeHandOffStream(rd);
    return result;
}
