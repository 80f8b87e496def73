// The printer's packet protocol: the status query and its reply, the busy
// and ready polls, the print-head query, and opening and closing the printer.
#include "printer_protocol.h"

#include <cstdio>
#include <unistd.h>

#include "job_state.h"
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
// Once the job is cancelled, a busy printer is given this many more free
// polls (about 2 s) to finish the label it is printing.
constexpr int kFreePollsAfterCancel = 40;
constexpr useconds_t kReadyPollPauseUs = 200000;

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

// Sends the status query and reads the reply into recvBuff: 0, or -1 when a
// transfer failed or the reply is too short to hold the status fields.
int statusExchange()
{
    int32_t count = 0;
    if (usbWrite(heartBeat, sizeof heartBeat, &count) != 0)
        return -1;
    count = 0;
    int32_t result = usbRead(recvBuff, kReplyMax, &count);
    recvedLen = count;
    return result == 0 && recvedLen >= kReplyMin ? 0 : -1;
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

}  // namespace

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
    int pollsAfterCancel = 0;
    for (;;) {
        printf("zr7IsFree .....\n");
        if (statusExchange() != 0)
            return -1;
        uint8_t flags = replayData[kStatusFlagsByte];
        if (!busyOrError(flags))
            return 0;
        printf("zr7IsFree .....%d   %d\n", flags & kStatusBusyErrorBits, flags >> 7);
        // No time limit while the printer is busy (it may wait for its user),
        // but a cancelled job must be able to end.
        if (bSysCancel && pollsAfterCancel++ == kFreePollsAfterCancel)
            return -1;
        usleep(kFreePollPauseUs);
    }
}

int waitZR7IsOK()
{
    replayData = recvBuff;
    for (;;) {
        if (statusExchange() != 0)
            return -1;
        uint8_t flags = replayData[kStatusFlagsByte];
        uint8_t state = replayData[kPrinterStateByte];
        if (!busyOrError(flags) && stateReady(state))
            return 0;
        if ((state & kPrinterStateMask) == kPrinterStateStop)
            return kPrinterStopped;
        if (bSysCancel)
            return -1;
        usleep(kReadyPollPauseUs);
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
