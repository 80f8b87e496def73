// The printer's packet protocol: frame and reply exchanges kept in step, the
// status query and its reply, the busy and ready polls, the print-head
// query, and opening and closing the printer.
#include "printer_protocol.h"

#include <cstdio>
#include <unistd.h>

#include "cancel_grace.h"
#include "job_state.h"
#include "monotonic_clock.h"
#include "printer_notices.h"
#include "shared_log.h"
#include "usb_transport.h"

const unsigned char heartBeat[6] = {kFrameStart, 0x06, 0x00, kCmdStatus, 0x00, 0x84};
unsigned char sendBuff[kSendBuffSize];
unsigned char *pHeader = sendBuff;
unsigned char *pData1b = sendBuff + kFramePayloadOffset;
unsigned char recvBuff[kReplyMax];
unsigned char *replayData = recvBuff;
int recvedLen = 0;

namespace {

constexpr useconds_t kFreePollPauseUs = 50000;
constexpr useconds_t kReadyPollPauseUs = 200000;
// A printer busy this long in one wait is told to CUPS.
constexpr int64_t kBusyNoticeMs = 5000;
// A printer answers every frame it takes, so a reply that misses a read's
// time-out is still waited for, up to this long from its frame (three
// reads): a reply some seconds late still counts, yet a printer that has
// gone silent costs each exchange no more than this, well short of the time
// a cancelled job still gives the label being sent and of the scheduler's
// 30 s kill after a cancel.
constexpr int32_t kReplyWaitMs = 6000;
constexpr int kReplyReads = kReplyWaitMs / kUsbTimeoutMs;
static_assert(kReplyReads >= 2, "a late reply gets at least one read of its own");

// The two print heads the printer can carry, by head type.
struct PrintHead {
    int32_t dpi;
    int32_t rowBytes;
    int32_t splitRows;
};
constexpr PrintHead kPrintHeads[] = {
    {203, 48, 36},  // head type 0
    {300, 72, 24},  // head type 1
};
constexpr unsigned kPrintHeadCount = sizeof kPrintHeads / sizeof kPrintHeads[0];

// A reply not come by kReplyWaitMs may still come, and would then be read as
// the answer to the next frame: every later reply one frame out of step. The
// printer keeps it until it is read, whether or not the printer is closed
// and opened again between, so the debt outlives the connection.
bool replyOwed = false;

// Reads the owed reply away, or times out: the printer owes nothing more. A
// transfer that fails otherwise leaves the debt for the next frame, whose
// own exchange then shows the failure.
void readLateReply()
{
    if (!replyOwed)
        return;
    unsigned char late[kReplyMax];
    int32_t count = 0;
    int32_t result = usbRead(late, kReplyMax, &count);
    if (result == 0)
        fprintf(stderr, "%s: a late reply of %d bytes read away\n", kBackendLogName, count);
    if (result == 0 || result == LIBUSB_ERROR_TIMEOUT)
        replyOwed = false;
}

// Reads the frame's reply into recvBuff, waiting out a reply that comes
// after a read's time-out, unless a cancelled job's grace is over: the
// libusb result of the last read.
int32_t readReply()
{
    int32_t result = LIBUSB_ERROR_TIMEOUT;
    int32_t count = 0;
    for (int read = 1; result == LIBUSB_ERROR_TIMEOUT && read <= kReplyReads &&
                       (read == 1 || !cancelGraceOver());
         read++) {
        count = 0;
        result = usbRead(recvBuff, kReplyMax, &count);
        if (result == 0 && read > 1)
            fprintf(stderr, "%s: a late reply of %d bytes taken as its frame's answer\n",
                    kBackendLogName, count);
    }
    recvedLen = count;
    replyOwed = result == LIBUSB_ERROR_TIMEOUT;
    return result;
}

bool busyOrError(uint8_t flags)
{
    return (flags & (kStatusBusyErrorBits | kStatusBusyBit)) != 0;
}

bool stateReady(uint8_t state)
{
    uint8_t s = state & kPrinterStateMask;
    return s != kPrinterStateWait && s != kPrinterStateStop;
}

// One wait for a busy printer: CUPS hears that the job waits for it once it
// has lasted kBusyNoticeMs, and how the wait ended.
struct BusySpell {
    int64_t startMs;
    PassingNotice notice;
};

BusySpell startBusySpell()
{
    return BusySpell{monotonicMs(), PassingNotice{}};
}

void pauseWhileBusy(BusySpell *spell, useconds_t pauseUs)
{
    usleep(pauseUs);
    if (monotonicMs() - spell->startMs >= kBusyNoticeMs)
        showBusy(&spell->notice);
}

// The poll's result, once CUPS has heard how the spell ended: free again,
// or -1 when the printer stopped answering or the job was cancelled. A
// stop (kPrinterStopped) is told by its own notice, which follows at once.
int endBusySpell(BusySpell *spell, int result)
{
    if (result == 0)
        endBusy(&spell->notice);
    else if (result == -1)
        abandonPassing(&spell->notice, bSysCancel ? WaitEnd::kCancelled : WaitEnd::kNoAnswer);
    return result;
}

}  // namespace

int frameExchange(const unsigned char *frame, int32_t len)
{
    readLateReply();
    int32_t count = 0;
    if (usbWrite(frame, len, &count) != 0 || count != len)
        return kNoFrameSent;
    return readReply() == 0 && recvedLen >= kReplyMin ? 0 : kNoReply;
}

int statusExchange()
{
    return frameExchange(heartBeat, sizeof heartBeat) == 0 ? 0 : -1;
}

uint8_t GetCheckSum(const unsigned char *data, int len)
{
    uint8_t sum = 0;
    for (int i = 0; i < len; i++)
        sum = static_cast<uint8_t>(sum - data[i]);
    return sum;
}

uint16_t bswap_16(uint16_t value)
{
    return static_cast<uint16_t>((value << 8) | (value >> 8));
}

// Its two lines go to standard output, not to the log: kept as they stand,
// since readers of the backend's output look for them there.
int zr7IsFree()
{
    replayData = recvBuff;
    BusySpell spell = startBusySpell();
    for (;;) {
        printf("zr7IsFree .....\n");
        if (statusExchange() != 0)
            return endBusySpell(&spell, -1);
        uint8_t flags = replayData[kStatusFlagsByte];
        if (!busyOrError(flags))
            return endBusySpell(&spell, 0);
        printf("zr7IsFree .....%d   %d\n", flags & kStatusBusyErrorBits, flags >> 7);
        // No time limit while the printer is busy (it may wait for its
        // user); after a cancel, the grace that lets the label being sent
        // finish.
        if (cancelGraceOver())
            return endBusySpell(&spell, -1);
        pauseWhileBusy(&spell, kFreePollPauseUs);
    }
}

int waitZR7IsOK()
{
    replayData = recvBuff;
    BusySpell spell = startBusySpell();
    for (;;) {
        if (statusExchange() != 0)
            return endBusySpell(&spell, -1);
        uint8_t flags = replayData[kStatusFlagsByte];
        uint8_t state = replayData[kPrinterStateByte];
        if (!busyOrError(flags) && stateReady(state))
            return endBusySpell(&spell, 0);
        if ((state & kPrinterStateMask) == kPrinterStateStop)
            return endBusySpell(&spell, kPrinterStopped);
        if (bSysCancel)
            return endBusySpell(&spell, -1);
        pauseWhileBusy(&spell, kReadyPollPauseUs);
    }
}

int getDot_ZR7()
{
    replayData = recvBuff;
    if (statusExchange() != 0)
        return -1;
    unsigned type = replayData[kHeadTypeByte] & kHeadTypeMask;
    if (type >= kPrintHeadCount)
        return -1;
    xDpi = kPrintHeads[type].dpi;
    yDpi = kPrintHeads[type].dpi;
    zr7RowBytes = kPrintHeads[type].rowBytes;
    zr7SplitRows = kPrintHeads[type].splitRows;
    return 0;
}

// A reply owed from before is read away at the head query's exchange.
int init_zr7()
{
    if (init_libusb(kPrinterVendorId, kPrinterProductId, kUsbTimeoutMs) != 0)
        return 1;
    if (openJxUsb() != 0)
        return 1;
    if (getDot_ZR7() != 0) {
        closeJxUsb();
        return 1;
    }
    return 0;
}

void close_zr7()
{
    closeJxUsb();
}
