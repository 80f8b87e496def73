// Printing one prepared page: the byte swap, bands compressed with LZO1X-1 in
// print-data frames, the printer's reply to each band, and the copies.
#include "page_print.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <lzo/lzo1x.h>

#include "cancel_grace.h"
#include "cancel_pause.h"
#include "copy_tally.h"
#include "cups_report.h"
#include "debug_image.h"
#include "little_endian.h"
#include "page_buffer.h"
#include "page_prep.h"
#include "printer_limits.h"
#include "printer_notices.h"
#include "printer_protocol.h"
#include "rotation.h"
#include "shared_log.h"
#include "usb_transport.h"

namespace {

constexpr int kFrameClearBytes = 32;
constexpr uint8_t kDarknessFixedBits = 0xE0;
constexpr uint8_t kDarknessMask = 0x1F;
constexpr uint8_t kCutterMask = 0x07;

// The compressor's work memory, reused for every band.
constexpr size_t kWorkMemSize = 131072;
static_assert(kWorkMemSize >= LZO1X_1_MEM_COMPRESS, "LZO1X-1 work memory too small");
alignas(sizeof(lzo_align_t)) unsigned char wrkmem[kWorkMemSize];

// Outcomes of a band or a copy besides the zr7_Print results.
constexpr int kBandStopped = -100;     // the reply carried the printer's stop state
constexpr int kBandGivenUp = -101;     // refused kMaxTransmissions times
constexpr int kBandNoReply = -102;     // sent, and its reply did not come
constexpr int kCopyNotWhole = -103;    // sent to its end with a band given up
constexpr int kCopyUnconfirmed = -104;  // every band sent, the last one unanswered
constexpr int kCopySkipped = -105;      // not sent: its status wait failed
constexpr int kCopyCancelled = -106;    // not sent: the job was cancelled

// While the printer is stopped it is asked again this often.
constexpr int kStoppedAskPauseMs = 2000;
// A status wait that fails is tried this many times before its copy is
// given up; once the page has given a copy up so, a silent printer would
// cost every later copy that many reply time-outs, so they try once.
constexpr int kStatusWaitTries = 3;
// A copy the printer stops in the middle of is sent again from its first
// band; at this many stops in one copy, the copy and the page's copies
// after it are given up.
constexpr int kMaxStopsInACopy = 6;

void startFrame()
{
    memset(sendBuff, 0, kFrameClearBytes);
    sendBuff[0] = kFrameStart;
    sendBuff[kFrameCommandOffset] = kCmdPrintData;
    pHeader = sendBuff;
    pData1b = sendBuff + kFramePayloadOffset;
}

bool compressorReady()
{
    static const bool ready = lzo_init() == LZO_E_OK;
    return ready;
}

// Sends the frame until the printer takes it (at most kMaxTransmissions
// times): kPrintOk, kBandGivenUp, kBandStopped, kBandNoReply,
// kPrintTransferFailed (not sent) or kPrintFreeWaitFailed.
int transmitFrame(int32_t frameLen)
{
    for (int sent = 1;; sent++) {
        int exchange = frameExchange(sendBuff, frameLen);
        if (exchange == kNoFrameSent)
            return kPrintTransferFailed;
        if (exchange == kNoReply)
            return kBandNoReply;
        replayData = recvBuff;
        if ((replayData[kPrinterStateByte] & kPrinterStateMask) == kPrinterStateStop)
            return kBandStopped;
        uint8_t flags = replayData[kStatusFlagsByte];
        if (!(flags & kStatusSendAgainBit)) {
            if ((flags & kStatusBusyErrorBits) && zr7IsFree() == -1)
                return kPrintFreeWaitFailed;
            return kPrintOk;
        }
        if (zr7IsFree() == -1)
            return kPrintFreeWaitFailed;
        // A band the printer keeps refusing is given up, not the page.
        if (sent == kMaxTransmissions)
            return kBandGivenUp;
    }
}

// Sends every band of one copy: kPrintOk, kCopyNotWhole, kCopyUnconfirmed
// (every band went out, and only the last one's reply or the wait after it
// failed: it may have printed; the failure's result in *failure),
// kBandStopped, kCopyCancelled once a cancelled job's grace is over, or a
// failure result.
int sendCopy(const PrintData *pd, int copyNumber, int32_t bands, int *failure)
{
    bool gaveUp = false;
    for (int32_t band = 0; band < bands; band++) {
        if (cancelGraceOver())
            return kCopyCancelled;
        int32_t frameLen = 0;
        int result = buildBandFrame(pd, copyNumber, band, bands, &frameLen);
        if (result == kPrintOk)
            result = transmitFrame(frameLen);
        bool sentUnconfirmed = result == kBandNoReply || result == kPrintFreeWaitFailed;
        if (result == kBandNoReply)
            result = kPrintTransferFailed;
        if (sentUnconfirmed && band == bands - 1) {
            *failure = result;
            return kCopyUnconfirmed;
        }
        if (result == kBandGivenUp)
            gaveUp = true;
        else if (result != kPrintOk)
            return result;
    }
    return gaveUp ? kCopyNotWhole : kPrintOk;
}

// The label's rows that procData will make of the page: the template length,
// or the page's height after any quarter turn.
int64_t labelRowsOf(const PrintData *pd)
{
    if (pd->templateCM != kNoTemplate)
        return templateLinesFor(pd->templateCM, pd->templateMM, yDpi);
    return isQuarterTurn(pd->rotation) ? pd->w : pd->h;
}

// The printer counts a label's rows in 16 bits: a longer label would reach it
// as broken ones. Logs one line for a label it cannot take.
bool labelRowsFit(int64_t rows)
{
    if (rows <= kMaxLabelRows)
        return true;
    fprintf(stderr,
            "%s: label of %" PRId64 " rows exceeds the printer's %d rows, page not"
            " printed\n",
            kBackendLogName, rows, kMaxLabelRows);
    return false;
}

// The prepared page must lie wholly inside dstData and be one label.
bool preparedPageFits(const PrintData *pd)
{
    int64_t len = static_cast<int64_t>(pd->h) * zr7RowBytes;
    return pd->h >= 0 && len <= dstDataLen && labelRowsFit(pd->h);
}

// The printer counts copies in 16 bits too; the record keeps the held count,
// so that the line is logged once a job.
int holdCopies(int copies, PrintData *pd)
{
    if (pd->copies > kMaxCopies) {
        fprintf(stderr, "%s: copies = %d, held to %d\n", kBackendLogName, pd->copies, kMaxCopies);
        pd->copies = kMaxCopies;
    }
    return copies < kMaxCopies ? copies : kMaxCopies;
}

// A page rendered at another resolution than the head's prints too large or
// too small; said once a job, as every page of it is alike.
void warnOfResolution(const PrintData *pd)
{
    static bool warned = false;
    bool known = pd->xRes > 0 && pd->yRes > 0;
    if (warned || !known || (pd->xRes == xDpi && pd->yRes == yDpi))
        return;
    reportToCups("WARNING: Page %d was rendered at %dx%d dpi, but the printer's head prints %d"
                 " dpi, so the label comes out at the wrong size; set the queue's Resolution to"
                 " %ddpi to match the printer\n",
                 pd->pageNumber, pd->xRes, pd->yRes, xDpi, xDpi);
    warned = true;
}

// Millimetres of `dots` at `dpi`, to the nearest.
long millimetres(int64_t dots, int32_t dpi)
{
    return std::lround(static_cast<double>(dots) * kMmPerInch / dpi);
}

// A page wider than the head loses both its sides: only its middle prints
// (the width that meets the head is the one after any quarter turn). Said
// once a document, as for the resolution.
void warnOfWidth(const PrintData *pd)
{
    static bool warned = false;
    bool quarterTurn = isQuarterTurn(pd->rotation);
    int64_t rowBytes = quarterTurn ? (quarterTurnWidth(pd->h) + 7) / 8
                                   : pd->rowBytes;
    if (warned || rowBytes <= zr7RowBytes)
        return;
    int32_t res = quarterTurn ? pd->yRes : pd->xRes;
    long headMm = static_cast<long>(8 * zr7RowBytes * kMmPerInch / xDpi);
    reportToCups("WARNING: Page %d is %ld mm wide, wider than the printer's %ld mm head, so only"
                 " the middle %ld mm of it print; a PDF of the label's size, or cropped to it,"
                 " prints whole\n",
                 pd->pageNumber, millimetres(quarterTurn ? pd->h : pd->w, res > 0 ? res : xDpi),
                 headMm, headMm);
    warned = true;
}

// Why the page ended at a copy, for the line that tells the user.
const char *lossReason(int result)
{
    switch (result) {
    case kPrintTransferFailed:
        return "a band or its reply did not get through";
    case kPrintFreeWaitFailed:
        return "no status reply from the printer while it was busy";
    case kBandStopped:
        return "the printer stopped during a label again and again";
    default:
        return "a band could not be compressed";
    }
}

// The status wait before a copy. A printer in its stop state (out of labels,
// cover open) has taken nothing of the copy, so the page waits for it,
// asking again every kStoppedAskPauseMs, until it is ready or the job is
// cancelled (kPrintCancelledWhileStopped). A wait that fails is tried up
// to `tries` times. Otherwise waitZR7IsOK's 0 or -1.
int waitForCopy(const PrintData *pd, PassingNotice *stop, int tries)
{
    for (int tried = 1;;) {
        int wait = waitZR7IsOK();
        if (wait == 0) {
            endStopped(stop, pd->pageNumber);
            return 0;
        }
        if (wait == kPrinterStopped) {
            showStopped(stop, pd->pageNumber);
            if (!pauseUnlessCancelled(kStoppedAskPauseMs)) {
                abandonPassing(stop, WaitEnd::kCancelled);
                return kPrintCancelledWhileStopped;
            }
            continue;
        }
        if (bSysCancel || tried++ >= tries)
            return wait;
    }
}

// One copy: its status wait, then its bands, sent again from the first band
// after each stop in its middle (the label cut short is lost) once the
// printer is ready, up to kMaxStopsInACopy stops. kCopySkipped,
// kCopyCancelled, kPrintCancelledWhileStopped, or what sendCopy returned.
int printCopy(const PrintData *pd, int copyNumber, int32_t bands, PassingNotice *stop, int tries,
              int *failure)
{
    for (int stops = 0;;) {
        if (bSysCancel)
            return kCopyCancelled;
        int wait = waitForCopy(pd, stop, tries);
        if (wait == kPrintCancelledWhileStopped)
            return wait;
        if (bSysCancel)
            return kCopyCancelled;
        if (wait != 0)
            return kCopySkipped;
        int sent = sendCopy(pd, copyNumber, bands, failure);
        if (sent != kBandStopped || ++stops == kMaxStopsInACopy)
            return sent;
        showStopped(stop, pd->pageNumber);
    }
}

// Sends the page's copies from dstData; the tally says what became of them.
// A cancel ends the page between copies: never in the middle of a label.
int sendEachCopy(const PrintData *pd, int copies, PassingNotice *stop, CopyTally *tally)
{
    int32_t bands = bandCount(pd->h);
    for (int c = 1; c <= copies; c++) {
        int tries = tally->skipped.count > 0 ? 1 : kStatusWaitTries;
        int failure = kPrintOk;
        int outcome = printCopy(pd, c, bands, stop, tries, &failure);
        switch (outcome) {
        case kPrintOk:
            break;
        case kCopySkipped:
            addCopy(&tally->skipped, c);  // the next copy asks again
            break;
        case kCopyNotWhole:
            addCopy(&tally->notWhole, c);
            break;
        case kCopyUnconfirmed:
            addCopy(&tally->unconfirmed, c);
            endCopies(tally, c + 1, lossReason(failure));
            return failure;
        case kCopyCancelled:
            return kPrintOk;
        case kPrintCancelledWhileStopped:
            return outcome;
        case kBandStopped:
            endCopies(tally, c, lossReason(outcome));
            return kPrintStoppedTooOften;
        default:
            endCopies(tally, c, lossReason(outcome));
            return outcome;
        }
    }
    return kPrintOk;
}

int sendCopies(const PrintData *pd, int copies, CopyTally *tally)
{
    PassingNotice stop = {};
    int result = sendEachCopy(pd, copies, &stop, tally);
    // Shown still when the printer stopped answering after a stop, or the
    // job was cancelled.
    abandonPassing(&stop, bSysCancel ? WaitEnd::kCancelled : WaitEnd::kNoAnswer);
    return result;
}

}  // namespace

int32_t bandCount(int32_t rows)
{
    return (rows + zr7SplitRows - 1) / zr7SplitRows;
}

void swapWords(unsigned char *page, int32_t len)
{
    for (int32_t k = 0; k < len / 2; k++) {
        uint16_t word;
        memcpy(&word, page + 2 * k, sizeof word);
        word = bswap_16(word);
        memcpy(page + 2 * k, &word, sizeof word);
    }
}

int buildBandFrame(const PrintData *pd, int copyNumber, int32_t band, int32_t bands,
                   int32_t *frameLen)
{
    int32_t firstRow = band * zr7SplitRows;
    int32_t rows = pd->h - firstRow < zr7SplitRows ? pd->h - firstRow : zr7SplitRows;
    pData1b[kData1bDarkness] =
        static_cast<unsigned char>(kDarknessFixedBits | (pd->blackness & kDarknessMask));
    pData1b[kData1bCutter] = static_cast<unsigned char>(pd->cutterSet & kCutterMask);
    putLe16(pData1b + kData1bTotalCopies, static_cast<uint32_t>(pd->copies));
    putLe16(pData1b + kData1bCopyNumber, static_cast<uint32_t>(copyNumber));
    pData1b[kData1bConstOne] = 1;
    putLe16(pData1b + kData1bTotalRows, static_cast<uint32_t>(pd->h));
    putLe16(pData1b + kData1bBandRows, static_cast<uint32_t>(rows));
    // The printer counts the bands still to come in one byte.
    pData1b[kData1bBandsRemaining] = static_cast<unsigned char>((bands - band - 1) & 0xFF);
    pData1b[kData1bConstZero] = 0;

    lzo_uint packed = 0;
    const unsigned char *src = dstData + static_cast<size_t>(firstRow) * zr7RowBytes;
    if (!compressorReady() ||
        lzo1x_1_compress(src, static_cast<lzo_uint>(rows) * zr7RowBytes,
                         sendBuff + kBandDataOffset, &packed, wrkmem) != LZO_E_OK)
        return kPrintCompressFailed;
    int32_t len = static_cast<int32_t>(packed) + kPrintFrameOverhead;
    putLe16(sendBuff + kFrameLengthOffset, static_cast<uint32_t>(len));
    sendBuff[len - 1] = GetCheckSum(sendBuff, len - 1);
    *frameLen = len;
    return kPrintOk;
}

int zr7_Print(int copies, PrintData *pd)
{
    startFrame();
    copies = holdCopies(copies, pd);
    warnOfResolution(pd);
    warnOfWidth(pd);
    unsigned allocationFailures = pageBufferFailures();
    // Checked before preparation too, which would log a line for every row.
    if (!labelRowsFit(labelRowsOf(pd)) || procData(pd) != kPrepOk || !preparedPageFits(pd)) {
        reportCopiesLost(pd->pageNumber, copies, pageBufferFailures() != allocationFailures
                                         ? "not enough memory to prepare the page"
                                         : "the page is outside the printer's limits");
        return kPrintOutsideLimits;
    }
    saveImage(dstData, pd->h * pd->rowBytes, pd->w, pd->h, kFittedImagePath);
    swapWords(dstData, pd->h * zr7RowBytes);
    CopyTally tally = {};
    tally.copies = copies;
    int result = sendCopies(pd, copies, &tally);
    // What the user cancelled is no loss to report.
    if (!bSysCancel)
        reportCopyTally(pd->pageNumber, &tally);
    return result;
}
