// Printing one prepared page: the byte swap, bands compressed with LZO1X-1 in
// print-data frames, the printer's reply to each band, and the copies.
#include "page_print.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <lzo/lzo1x.h>

#include "cancel_pause.h"
#include "cups_report.h"
#include "debug_image.h"
#include "little_endian.h"
#include "page_prep.h"
#include "printer_limits.h"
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

// A band's reply carried the printer's stop state (not a zr7_Print result).
constexpr int kBandStopped = -100;

// While the printer is stopped it is asked again this often.
constexpr int kStoppedAskPauseMs = 2000;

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
// times): kPrintOk, kBandStopped or a failure result of zr7_Print.
int transmitFrame(int32_t frameLen)
{
    for (int sent = 1;; sent++) {
        int32_t count = 0;
        if (usbWrite(sendBuff, frameLen, &count) != 0 || count != frameLen)
            return kPrintTransferFailed;
        count = 0;
        if (usbRead(recvBuff, kReplyMax, &count) != 0 || count < kReplyMin)
            return kPrintTransferFailed;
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
            return kPrintOk;
    }
}

// Sends every band of one copy: kPrintOk, kBandStopped or a failure.
int sendCopy(const PrintData *pd, int copyNumber, int32_t bands)
{
    for (int32_t band = 0; band < bands; band++) {
        int32_t frameLen = 0;
        int result = buildBandFrame(pd, copyNumber, band, bands, &frameLen);
        if (result == kPrintOk)
            result = transmitFrame(frameLen);
        if (result != kPrintOk)
            return result;
    }
    return kPrintOk;
}

// The label's rows that procData will make of the page: the template length,
// or the page's height after any quarter turn.
int64_t labelRowsOf(const PrintData *pd)
{
    if (pd->templateCM != kNoTemplate)
        return templateLinesFor(pd->templateCM, pd->templateMM, yDpi);
    bool quarterTurn = pd->rotation == kRotateQuarterCounterClockwise ||
                       pd->rotation == kRotateQuarterClockwise;
    return quarterTurn ? pd->w : pd->h;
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

// Why copies of a page were lost, for the line that tells the user.
constexpr char kNoStatusReply[] = "no status reply from the printer before a copy";

const char *lossReason(int sendResult)
{
    switch (sendResult) {
    case kBandStopped:
        return "the printer stopped during a label: out of labels or cover open";
    case kPrintTransferFailed:
        return "a band or its reply did not get through";
    case kPrintFreeWaitFailed:
        return "no status reply from the printer while it was busy";
    default:
        return "a band could not be compressed";
    }
}

// One line that reaches CUPS for a page whose copies did not all come out.
void reportCopiesLost(const PrintData *pd, int lostCopies, int copies, const char *why)
{
    if (lostCopies > 0)
        reportToCups("ERROR: Page %d: %d of %d copies not printed (%s)\n", pd->pageNumber,
                     lostCopies, copies, why);
}

// The status wait before a copy. A printer in its stop state (out of labels,
// cover open) has taken nothing of the copy, so the page waits for it,
// asking again every kStoppedAskPauseMs, until it is ready or the job is
// cancelled (kPrintCancelledWhileStopped). The user is told once that it stopped and once
// that printing goes on. Otherwise waitZR7IsOK's 0 or -1.
int waitForCopy(const PrintData *pd)
{
    bool stopped = false;
    for (;;) {
        int wait = waitZR7IsOK();
        if (wait != kPrinterStopped) {
            if (stopped && wait == 0)
                reportToCups("INFO: The printer is ready again, page %d goes on\n",
                             pd->pageNumber);
            return wait;
        }
        if (!stopped)
            reportToCups("ERROR: The printer has stopped (out of labels or cover open), page %d"
                         " waits until it is ready\n",
                         pd->pageNumber);
        stopped = true;
        if (!pauseUnlessCancelled(kStoppedAskPauseMs))
            return kPrintCancelledWhileStopped;
    }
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
    // Checked before preparation too, which would log a line for every row.
    if (!labelRowsFit(labelRowsOf(pd)) || procData(pd) != kPrepOk || !preparedPageFits(pd)) {
        reportCopiesLost(pd, copies, copies, "the page is outside the printer's limits");
        return kPrintOutsideLimits;
    }
    saveImage(dstData, pd->h * pd->rowBytes, pd->w, pd->h, kFittedImagePath);
    int32_t bands = bandCount(pd->h);
    swapWords(dstData, pd->h * zr7RowBytes);
    int result = kPrintOk;
    int printed = 0;
    const char *lost = nullptr;
    // A cancel ends the page between copies: never in the middle of a label.
    for (int c = 0; c < copies && !bSysCancel; c++) {
        int wait = waitForCopy(pd);
        if (wait == kPrintCancelledWhileStopped)
            return kPrintCancelledWhileStopped;
        if (bSysCancel)
            break;
        if (wait != 0) {
            lost = kNoStatusReply;
            continue;  // this copy is skipped; the next one asks again
        }
        int sent = sendCopy(pd, c + 1, bands);
        if (sent == kPrintOk) {
            printed++;
            continue;
        }
        lost = lossReason(sent);
        result = sent == kBandStopped ? kPrintOk : sent;
        break;
    }
    // What the user cancelled is no loss to report.
    if (!bSysCancel)
        reportCopiesLost(pd, copies - printed, copies, lost);
    return result;
}
