// A scripted printer behind the USB transport's functions, linked into the
// protocol and page-printing tests in place of the real transport, with a
// clock that its frames step in place of the real monotonic clock.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

using Bytes = std::vector<uint8_t>;

// One answer of the printer: the bytes it sends, or a failed transfer.
struct FakeReply {
    Bytes bytes;
    int result = 0;
    int lateReads = 0;  // reads that time out before the bytes come
};

// A reply of `len` bytes with the status flags, printer state and head type.
FakeReply statusReply(uint8_t flags, uint8_t state = 0, uint8_t headType = 1, int len = 64);
// A reply that never comes: the reads for it time out.
FakeReply failedReply();
// A reply that comes after `reads` reads have timed out.
FakeReply lateReply(FakeReply reply, int reads = 1);

struct FakePrinter {
    std::vector<Bytes> written;         // every frame the backend sent
    std::deque<FakeReply> statusReplies;  // answers to status queries, in order
    std::deque<FakeReply> printReplies;   // answers to print-data frames
    FakeReply defaultReply;             // when a queue is empty
    int writeResult = 0;                // usbWrite's result
    int writeShortBy = 0;               // bytes usbWrite leaves untransferred of print data
    int initResult = 0;                 // init_libusb's result
    size_t cancelAtFrame = 0;           // the job is cancelled as this frame (from 1) is sent
    std::deque<FakeReply> inEndpoint;   // replies given and not yet read, oldest
                                        // first; kept while the printer is closed
    int reads = 0;                      // every read the backend made
    int opens = 0;
    int closes = 0;
    int64_t clockMs = 0;                // the monotonic clock the backend reads
    int64_t msPerFrame = 0;             // how far each frame sent moves it on
};

// Like a real printer, it answers each frame it takes once, and a read gets
// the oldest reply not yet read once it is due, whichever frame came last; a
// read with no reply due times out.
// The one printer the fake transport talks to; reset before every test.
extern FakePrinter fakePrinter;
void resetFakePrinter();

// The frames sent with a given command byte.
std::vector<Bytes> framesWithCommand(uint8_t command);
