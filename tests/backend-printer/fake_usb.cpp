// A scripted printer in place of the USB transport: it keeps every frame the
// backend sends and answers with the replies queued for it. Its frames also
// move the backend's clock on.
#include "fake_usb.h"

#include <cstring>

#include "cancel_grace.h"
#include "job_state.h"
#include "monotonic_clock.h"
#include "printer_protocol.h"
#include "usb_transport.h"

FakePrinter fakePrinter;

FakeReply statusReply(uint8_t flags, uint8_t state, uint8_t headType, int len)
{
    FakeReply reply;
    reply.bytes.assign(kReplyMax, 0);
    reply.bytes[kStatusFlagsByte] = flags;
    reply.bytes[kHeadTypeByte] = headType;
    reply.bytes[kPrinterStateByte] = state;
    reply.bytes.resize(static_cast<size_t>(len));
    return reply;
}

FakeReply failedReply()
{
    FakeReply reply;
    reply.result = LIBUSB_ERROR_TIMEOUT;
    return reply;
}

FakeReply lateReply(FakeReply reply, int reads)
{
    reply.lateReads = reads;
    return reply;
}

void resetFakePrinter()
{
    fakePrinter = FakePrinter();
    fakePrinter.defaultReply = statusReply(0);
    memset(recvBuff, 0, sizeof recvBuff);
}

std::vector<Bytes> framesWithCommand(uint8_t command)
{
    std::vector<Bytes> frames;
    for (const Bytes &f : fakePrinter.written)
        if (f.size() > kFrameCommandOffset && f[kFrameCommandOffset] == command)
            frames.push_back(f);
    return frames;
}

int32_t init_libusb(uint16_t, uint16_t, int32_t)
{
    return fakePrinter.initResult;
}

int openJxUsb()
{
    fakePrinter.opens++;
    return 0;
}

namespace {

// The reply to a frame the printer took whole, from the queue for its
// command; a reply that never comes is not given at all.
void answer(const unsigned char *frame)
{
    std::deque<FakeReply> &queue = frame[kFrameCommandOffset] == kCmdStatus
                                       ? fakePrinter.statusReplies
                                       : fakePrinter.printReplies;
    FakeReply reply = fakePrinter.defaultReply;
    if (!queue.empty()) {
        reply = queue.front();
        queue.pop_front();
    }
    if (reply.result != LIBUSB_ERROR_TIMEOUT)
        fakePrinter.inEndpoint.push_back(reply);
}

}  // namespace

int32_t usbWrite(const unsigned char *buf, int32_t len, int32_t *transferred)
{
    fakePrinter.written.emplace_back(buf, buf + len);
    fakePrinter.clockMs += fakePrinter.msPerFrame;
    if (fakePrinter.written.size() == fakePrinter.cancelAtFrame)
        markCancelled();  // as the SIGTERM handler does
    bool printData = len > kFrameCommandOffset && buf[kFrameCommandOffset] == kCmdPrintData;
    *transferred = len - (printData ? fakePrinter.writeShortBy : 0);
    if (fakePrinter.writeResult == 0 && *transferred == len && len > kFrameCommandOffset)
        answer(buf);
    return fakePrinter.writeResult;
}

// Like a real transfer it overwrites only as many bytes as the reply brings.
int32_t usbRead(unsigned char *buf, int32_t len, int32_t *transferred)
{
    fakePrinter.reads++;
    std::deque<FakeReply> &pending = fakePrinter.inEndpoint;
    FakeReply reply = failedReply();
    if (!pending.empty() && pending.front().lateReads > 0) {
        pending.front().lateReads--;
    } else if (!pending.empty()) {
        reply = pending.front();
        pending.pop_front();
    }
    size_t n = reply.bytes.size() < static_cast<size_t>(len) ? reply.bytes.size()
                                                             : static_cast<size_t>(len);
    if (n > 0)
        memcpy(buf, reply.bytes.data(), n);
    *transferred = static_cast<int32_t>(n);
    return reply.result;
}

int64_t monotonicMs()
{
    return fakePrinter.clockMs;
}

void closeJxUsb()
{
    fakePrinter.closes++;
}

void exitJxUsb() {}
