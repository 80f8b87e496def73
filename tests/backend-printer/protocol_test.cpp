// The packet protocol against a scripted printer: checksum, byte swap, the
// two status polls, the print-head query and opening the printer.
#include <gtest/gtest.h>

#include <string>

#include "fake_usb.h"
#include "cancel_grace.h"
#include "job_state.h"
#include "printer_protocol.h"

namespace {

class Protocol : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetFakePrinter();
        bSysCancel = 0;
    }
    void TearDown() override { bSysCancel = 0; }
};

TEST(Checksum, MakesEveryFrameSumToZero)
{
    EXPECT_EQ(GetCheckSum(heartBeat, 5), 0x84);
    EXPECT_EQ(GetCheckSum(heartBeat, 6), 0);
    EXPECT_EQ(GetCheckSum(heartBeat, 0), 0);
    EXPECT_EQ(GetCheckSum(heartBeat, -3), 0);
    const unsigned char wraps[] = {0xFF, 0xFF, 0x03};
    EXPECT_EQ(GetCheckSum(wraps, 3), 0xFF);  // 0 - 0x201 modulo 256
}

TEST(ByteSwap, ExchangesTheTwoBytes)
{
    EXPECT_EQ(bswap_16(0x00FF), 0xFF00);
    EXPECT_EQ(bswap_16(0x1234), 0x3412);
}

struct PollCase {
    const char *name;
    std::vector<FakeReply> replies;
    int expected;
    size_t exchanges;
};

void runPoll(int (*poll)(), const PollCase &c)
{
    for (const FakeReply &r : c.replies)
        fakePrinter.statusReplies.push_back(r);
    EXPECT_EQ(poll(), c.expected) << c.name;
    EXPECT_EQ(fakePrinter.written.size(), c.exchanges) << c.name;
    for (const Bytes &frame : fakePrinter.written)
        EXPECT_EQ(frame, Bytes(heartBeat, heartBeat + 6)) << c.name;
}

TEST_F(Protocol, FreePollWaitsOutBusyAndErrorBitsOnly)
{
    const PollCase cases[] = {
        {"free at once", {statusReply(0x00)}, 0, 1},
        {"send-again bit is not busy", {statusReply(0x40)}, 0, 1},
        {"stop state is not looked at", {statusReply(0x00, 0x60)}, 0, 1},
        {"busy bit, then free", {statusReply(0x80), statusReply(0x00)}, 0, 2},
        {"error bits twice", {statusReply(0x21), statusReply(0x01), statusReply(0x40)}, 0, 3},
        {"13 bytes are a reply", {statusReply(0x00, 0, 1, 13)}, 0, 1},
        {"12 bytes are not", {statusReply(0x00, 0, 1, 12)}, -1, 1},
        {"busy, then a failed transfer", {statusReply(0x80), failedReply()}, -1, 2},
    };
    for (const PollCase &c : cases) {
        resetFakePrinter();
        runPoll(zr7IsFree, c);
    }
}

TEST_F(Protocol, FreePollPrintsItsLinesOnStandardOutput)
{
    fakePrinter.statusReplies = {statusReply(0x80), statusReply(0x05), statusReply(0x00)};
    testing::internal::CaptureStdout();
    EXPECT_EQ(zr7IsFree(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "zr7IsFree .....\nzr7IsFree .....0   1\n"
              "zr7IsFree .....\nzr7IsFree .....5   0\n"
              "zr7IsFree .....\n");
}

TEST_F(Protocol, ReadyPollWaitsForReadyOrStop)
{
    const PollCase cases[] = {
        {"ready", {statusReply(0x00, 0x00)}, 0, 1},
        {"state 0x40 is ready", {statusReply(0x00, 0x40)}, 0, 1},
        {"send-again bit is not busy", {statusReply(0x40, 0x00)}, 0, 1},
        {"stop", {statusReply(0x00, 0x60)}, kPrinterStopped, 1},
        {"stop whatever the flags", {statusReply(0x05, 0x60)}, kPrinterStopped, 1},
        {"wait state, then ready", {statusReply(0x00, 0x20), statusReply(0x00, 0x00)}, 0, 2},
        {"busy, then ready", {statusReply(0x80, 0x00), statusReply(0x00, 0x00)}, 0, 2},
        {"busy, then stop", {statusReply(0x01, 0x00), statusReply(0x01, 0xE0)}, kPrinterStopped, 2},
        {"failed transfer", {failedReply()}, -1, 1},
        {"short reply", {statusReply(0x00, 0, 1, 12)}, -1, 1},
        // A reply shorter than 36 bytes leaves byte 35 as the last long one set it.
        {"stale printer state",
         {statusReply(0x00, 0x20), statusReply(0x00, 0x00, 1, 13), statusReply(0x00, 0x00)}, 0, 3},
    };
    for (const PollCase &c : cases) {
        resetFakePrinter();
        runPoll(waitZR7IsOK, c);
    }
}

TEST_F(Protocol, ACancelEndsTheWaitBeforeACopyButNotTheFreePoll)
{
    // A printer that stays not ready no longer holds a cancelled job at the
    // wait before a copy; the free poll inside a copy waits for the printer
    // (up to 20 s), so that the label being sent is finished.
    fakePrinter.defaultReply = statusReply(0x80, 0x20);
    markCancelled();
    EXPECT_EQ(waitZR7IsOK(), -1);
    EXPECT_EQ(fakePrinter.written.size(), 1u);
    fakePrinter.written.clear();
    fakePrinter.statusReplies.assign(60, statusReply(0x80));
    fakePrinter.defaultReply = statusReply(0x00, 0x00);
    testing::internal::CaptureStdout();
    EXPECT_EQ(zr7IsFree(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fakePrinter.written.size(), 61u);
    EXPECT_EQ(waitZR7IsOK(), 0);
}

// A busy spell of 5 s or more is told to CUPS, and closed however the poll
// ends; a shorter one is not told. Each status query takes a second here.
TEST_F(Protocol, ALongBusySpellIsToldAndClosedHoweverItEnds)
{
    struct Case {
        const char *name;
        int (*poll)();
        std::vector<FakeReply> replies;  // after the busy ones
        size_t cancelAtFrame;
        int result;
        const char *closing;  // the INFO line after the busy one; null: none told
    };
    const char kBusy[] = "INFO: The printer is busy, the job waits for it";
    const Case cases[] = {
        {"free again", zr7IsFree, {statusReply(0x00)}, 0, 0,
         "INFO: The printer is free again, printing goes on"},
        {"silent", zr7IsFree, {failedReply()}, 0, -1,
         "INFO: The printer does not answer, the job no longer waits for it"},
        {"cancelled while not ready", waitZR7IsOK, {}, 8, -1,
         "INFO: The job is cancelled, it no longer waits for the printer"},
        {"stopped: the stop's own notice follows", waitZR7IsOK, {statusReply(0x00, 0x60)}, 0,
         kPrinterStopped, nullptr},
    };
    for (const Case &c : cases) {
        resetFakePrinter();
        bSysCancel = 0;
        fakePrinter.msPerFrame = 1000;
        fakePrinter.statusReplies.assign(7, statusReply(0x80, 0x20));
        for (const FakeReply &r : c.replies)
            fakePrinter.statusReplies.push_back(r);
        fakePrinter.defaultReply = statusReply(0x80, 0x20);
        fakePrinter.cancelAtFrame = c.cancelAtFrame;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.poll(), c.result) << c.name;
        testing::internal::GetCapturedStdout();
        std::string wanted = std::string(kBusy) + "\n" + (c.closing ? c.closing + std::string("\n") : "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), wanted) << c.name;
    }
    // Four seconds of it are not told.
    resetFakePrinter();
    fakePrinter.msPerFrame = 1000;
    fakePrinter.statusReplies.assign(4, statusReply(0x80));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(zr7IsFree(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A reply that comes after a read's time-out is waited for, up to three
// reads, and taken as its frame's answer; one later still is read away
// before the next frame. Either way the next frame gets its own reply, not
// the one before, and a reply that never comes costs one read more.
TEST_F(Protocol, ALateReplyAnswersItsOwnFrame)
{
    struct {
        const char *name;
        FakeReply first;
        int firstResult;
        uint8_t firstFlags;  // recvBuff after the first exchange, when it succeeded
        int reads;           // by both exchanges
    } const cases[] = {
        {"in time", statusReply(0x80, 0x60), 0, 0x80, 2},
        {"one read late", lateReply(statusReply(0x80, 0x60)), 0, 0x80, 3},
        {"two reads late", lateReply(statusReply(0x80, 0x60), 2), 0, 0x80, 4},
        {"three reads late", lateReply(statusReply(0x80, 0x60), 3), -1, 0, 5},
        {"never", failedReply(), -1, 0, 5},
    };
    for (const auto &c : cases) {
        resetFakePrinter();
        fakePrinter.statusReplies = {c.first, statusReply(0x01)};
        EXPECT_EQ(statusExchange(), c.firstResult) << c.name;
        if (c.firstResult == 0) {
            EXPECT_EQ(recvBuff[kStatusFlagsByte], c.firstFlags) << c.name;
        }
        EXPECT_EQ(statusExchange(), 0) << c.name;
        EXPECT_EQ(recvBuff[kStatusFlagsByte], 0x01) << c.name << ": the second query's answer";
        EXPECT_EQ(fakePrinter.written.size(), 2u) << c.name;
        EXPECT_EQ(fakePrinter.reads, c.reads) << c.name;
    }
}

// The printer keeps a reply it has made until it is read, also while it is
// closed and opened again: a head query whose reply comes too late fails the
// opening, and the next opening reads that reply away before its own query.
TEST_F(Protocol, AReplyOwedOutlivesTheConnection)
{
    fakePrinter.statusReplies = {lateReply(statusReply(0x00, 0x00, 0), 3),
                                 statusReply(0x00, 0x00, 1)};
    EXPECT_EQ(init_zr7(), 1);
    EXPECT_EQ(fakePrinter.closes, 1);
    EXPECT_EQ(init_zr7(), 0);
    EXPECT_EQ(zr7RowBytes, 72) << "the 300 dpi head of the second query, not the first's";
    EXPECT_EQ(fakePrinter.written.size(), 2u);
}

TEST_F(Protocol, HeadQuerySetsThePrintHeadGlobals)
{
    struct {
        uint8_t headByte;
        int result;
        int32_t dpi, rowBytes, splitRows;
    } const cases[] = {
        {0x09, 0, 300, 72, 24},  // type 1, bit 3 ignored
        {0x08, 0, 203, 48, 36},  // type 0
        {0x02, -1, 203, 48, 36},  // unknown type: globals as the last query left them
        {0x01, 0, 300, 72, 24},
        {0x07, -1, 300, 72, 24},
    };
    for (const auto &c : cases) {
        fakePrinter.statusReplies = {statusReply(0x80, 0x60, c.headByte)};
        EXPECT_EQ(getDot_ZR7(), c.result) << int(c.headByte);
        EXPECT_EQ(xDpi, c.dpi);
        EXPECT_EQ(yDpi, c.dpi);
        EXPECT_EQ(zr7RowBytes, c.rowBytes);
        EXPECT_EQ(zr7SplitRows, c.splitRows);
    }
    fakePrinter.statusReplies = {failedReply()};
    EXPECT_EQ(getDot_ZR7(), -1);
    EXPECT_EQ(zr7RowBytes, 72);
}

TEST_F(Protocol, OpeningLeavesNothingOpenWhenItFails)
{
    fakePrinter.initResult = -1;
    EXPECT_EQ(init_zr7(), 1);
    EXPECT_EQ(fakePrinter.opens, 0);

    resetFakePrinter();
    fakePrinter.statusReplies = {statusReply(0x00, 0x00, 0x03)};
    EXPECT_EQ(init_zr7(), 1);
    EXPECT_EQ(fakePrinter.opens, 1);
    EXPECT_EQ(fakePrinter.closes, 1);

    resetFakePrinter();
    fakePrinter.statusReplies = {statusReply(0x00, 0x00, 0x00)};
    EXPECT_EQ(init_zr7(), 0);
    EXPECT_EQ(fakePrinter.closes, 0);
    EXPECT_EQ(zr7RowBytes, 48);
    close_zr7();
    EXPECT_EQ(fakePrinter.closes, 1);
}

}  // namespace
