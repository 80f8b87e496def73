// The printer model: band assembly into labels, geometry and resend checks,
// the reply layout and the scripted rules.
#include "frame_builder.h"
#include "frame_decoder.h"
#include "printer_model.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Each test gets its own printer model, with a trace file in a temporary directory that the
// destructor removes. The constructor parses each rule text, fails the test on any rule it
// refuses, and ends with the printer connected on connection 1.
struct Model {
    TraceLog trace{};
    PrinterState s{};
    std::string dir;

    explicit Model(const std::vector<std::string> &rules = {}, int head = 0)
    {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // string literal.
        char templ[] = "/tmp/zr7-model-XXXXXX";
        dir = mkdtemp(templ);
        traceOpen(trace, (dir + "/trace.jsonl").c_str());
        PrinterConfig c{head, kMaxReply, {}, dir};
        for (const std::string &text : rules) {
            ReplyRule r;
            EXPECT_EQ(parseReplyRule(text.c_str(), r), "");
            c.rules.push_back(r);
        }
        printerInit(s, c, &trace);
        printerConnected(s, 1);
    }
    ~Model()
    {
        traceClose(trace);
        std::filesystem::remove_all(dir);
    }

    PrinterReply send(const std::vector<uint8_t> &frame, int conn = 1)
    {
        return printerTakeFrame(s, conn, 2, frame.data(), frame.size());
    }
    // Sends the six-byte fixed status query on connection 1.
    PrinterReply status() { return send(std::vector<uint8_t>(kStatusQuery, kStatusQuery + 6)); }
    std::string traceText() const
    {
        // Flushes the model's buffered trace lines before reading the file back by name; without
        // the flush the newest lines could be missing.
        fflush(trace.file);
        FILE *f = fopen((dir + "/trace.jsonl").c_str(), "r");
        std::string t;
        for (int c; (c = fgetc(f)) != EOF;)
            t += static_cast<char>(c);
        fclose(f);
        return t;
    }
};

// Counts each occurrence of the exact text "resend":1 in the trace. Each search starts one past
// the last hit, so consecutive hits are all found.
int countOfResends(const std::string &trace)
{
    int n = 0;
    for (size_t at = trace.find("\"resend\":1"); at != std::string::npos;
         at = trace.find("\"resend\":1", at + 1))
        n++;
    return n;
}

// The printed rows of a 100-row page on the 48-byte head.
std::vector<uint8_t> page(int rows)
{
    // Makes rows × 48 bytes in a pattern that changes at every byte and every row, so a misplaced
    // band or a swap left undone changes the label.
    std::vector<uint8_t> p(static_cast<size_t>(rows) * 48);
    for (size_t i = 0; i < p.size(); i++)
        p[i] = static_cast<uint8_t>(i * 13 + i / 48);
    return p;
}

std::vector<uint8_t> band(const std::vector<uint8_t> &pg, int first, int rows)
{
    // Returns rows first to first + rows − 1 at 48 bytes each. For example, first 72 and rows 28
    // give bytes 3456 to 4799.
    return {pg.begin() + first * 48, pg.begin() + (first + rows) * 48};
}

// The three bands of a 100-row copy, as the backend sends them.
std::vector<std::vector<uint8_t>> copyFrames(const std::vector<uint8_t> &pg, uint16_t copy,
                                             uint16_t copies)
{
    std::vector<std::vector<uint8_t>> frames;
    // 36 + 36 + 28 = 100 rows, and bandsRemaining counts down 2, 1, 0.
    const int rows[] = {36, 36, 28};
    for (int j = 0; j < 3; j++) {
        // The fields are in BandSpec order: totalCopies, copyNumber, totalRows, bandRows,
        // bandsRemaining.
        BandSpec b{copies, copy, 100, static_cast<uint16_t>(rows[j]), static_cast<uint8_t>(2 - j)};
        frames.push_back(dataFrame(b, band(pg, 36 * j, rows[j])));
    }
    return frames;
}

TEST(PrinterModel, AssemblesBandsIntoTheLabelWithTheSwapUndone)
{
    Model m;
    // Each data test in this file sends one status query before any print data.
    m.status();
    std::vector<uint8_t> pg = page(100);
    for (const std::vector<uint8_t> &f : copyFrames(pg, 1, 1))
        m.send(f);
    EXPECT_EQ(m.s.errors, 0) << m.traceText();
    ASSERT_EQ(m.s.labels, 1);
    LabelImage label;
    // label-001.png is the first label the model writes into its directory.
    ASSERT_EQ(readLabelPng((m.dir + "/label-001.png").c_str(), label), 0);
    EXPECT_EQ(label.rowBytes, 48);
    EXPECT_EQ(label.rows, 100);
    // The label's bits equal the page as it was before the builder swapped it, which shows the
    // model undid the swap.
    EXPECT_EQ(label.bits, pg);
    EXPECT_NE(m.traceText().find("\"complete\":1"), std::string::npos);
}

TEST(PrinterModel, ReplyCarriesFlagsHeadAndStateAtTheirPlaces)
{
    // Uses head 1 and a rule for the first status query that sets the flags to 0x83 and the state
    // to 0x20.
    Model m({"status:1=flags:0x83,state:0x20"}, 1);
    PrinterReply r = m.status();
    ASSERT_EQ(r.len, kMaxReply);
    EXPECT_EQ(r.bytes[kReplyFlagsByte], 0x83);
    EXPECT_EQ(r.bytes[kReplyHeadByte], 1);
    EXPECT_EQ(r.bytes[kReplyStateByte], 0x20);
    // The reply's bytes sum to 0, the same rule fixChecksum restores for frames.
    EXPECT_EQ(frameByteSum(r.bytes, r.len), 0);
    r = m.status();
    EXPECT_EQ(r.bytes[kReplyFlagsByte], 0) << "the rule covered the first query only";
}

TEST(PrinterModel, RulesShortenWithholdOrPullTheReply)
{
    // Status query 1 is untouched and full length, query 2 is cut to 12 bytes, query 3 gets no
    // reply, and queries 4 onward unplug.
    Model m({"status:2=len:12", "status:3=none", "status:4-=unplug"});
    EXPECT_EQ(m.status().len, kMaxReply);
    EXPECT_EQ(m.status().len, 12);
    EXPECT_TRUE(m.status().none);
    EXPECT_TRUE(m.status().unplug);
    EXPECT_TRUE(m.status().unplug) << "open-ended range";
}

TEST(PrinterModel, WrongBandGeometryIsReported)
{
    Model m;
    m.status();
    std::vector<uint8_t> pg = page(100);
    m.send(dataFrame({1, 1, 100, 36, 1}, band(pg, 0, 36)));   // says 1 band remaining, not 2
    m.send(dataFrame({1, 1, 100, 30, 1}, band(pg, 36, 30)));  // 30 rows where 36 belong
    // Each wrongly shaped band counts as one error.
    EXPECT_EQ(m.s.errors, 2) << m.traceText();
    EXPECT_NE(m.traceText().find("expected 2"), std::string::npos);
    EXPECT_NE(m.traceText().find("has 30 rows, expected 36"), std::string::npos);
}

// The printer takes a band only with a reply that accepts it: a band it asks
// for again is taken from the resend it accepts, never twice, and one that
// the backend gives up stays white in the label, which is then incomplete.
TEST(PrinterModel, ABandIsTakenOnlyWithAReplyThatAcceptsIt)
{
    struct {
        const char *name;
        const char *rule;             // the replies that ask for a band again
        std::vector<int> sent;        // the bands (from 0) of the copy as sent, resends included
        int resends;
        std::vector<int> white;       // bands never taken
    } const cases[] = {
        {"refused 3 times, then taken", "data:1-3=flags:0x40", {0, 0, 0, 0, 1, 2}, 3, {}},
        {"last band refused once, then taken", "data:3=flags:0x40", {0, 1, 2, 2}, 1, {}},
        {"refused 10 times, given up", "band:1.2=flags:0x40",
         {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}, 9, {1}},
        {"last band refused 10 times, given up", "band:1.3=flags:0x40",
         {0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, 9, {2}},
    };
    // These are the row bounds of the three bands, with 100 closing the last, so band j spans rows
    // firstRow[j] up to firstRow[j + 1].
    const int firstRow[] = {0, 36, 72, 100};
    std::vector<uint8_t> pg = page(100);
    std::vector<std::vector<uint8_t>> frames = copyFrames(pg, 1, 1);
    // A band sent n times counts n − 1 resends. In "refused 3 times", band 0 goes out four times,
    // giving 3; in "refused 10 times", band 1 goes out ten times, giving 9.
    for (const auto &c : cases) {
        Model m({c.rule});
        m.status();
        for (int band : c.sent)
            m.send(frames[static_cast<size_t>(band)]);
        printerFinish(m.s);
        std::string trace = m.traceText();
        EXPECT_EQ(m.s.errors, 0) << c.name << trace;
        EXPECT_EQ(countOfResends(trace), c.resends) << c.name;
        ASSERT_EQ(m.s.labels, 1) << c.name;
        std::vector<uint8_t> want = pg;
        // A band that was never taken is expected as zero bytes over its rows.
        for (int band : c.white)
            std::fill(want.begin() + firstRow[band] * 48, want.begin() + firstRow[band + 1] * 48, 0);
        LabelImage label;
        ASSERT_EQ(readLabelPng((m.dir + "/label-001.png").c_str(), label), 0);
        EXPECT_EQ(label.bits, want) << c.name;
        const char *complete = c.white.empty() ? "\"complete\":1" : "\"complete\":0";
        EXPECT_NE(trace.find(complete), std::string::npos) << c.name << trace;
    }
}

TEST(PrinterModel, ResendFaultsAreReported)
{
    // The rule is written copy.band and counts bands from 1, so band:1.1 refuses frames[0].
    Model m({"band:1.1=flags:0x40"});
    m.status();
    std::vector<std::vector<uint8_t>> frames = copyFrames(page(100), 1, 1);
    m.send(frames[0]);
    m.send(frames[0]);
    m.send(frames[1]);  // given up after two transmissions
    m.send(frames[1]);  // sent again unasked
    EXPECT_NE(m.traceText().find("given up after 2 transmissions"), std::string::npos);
    EXPECT_NE(m.traceText().find("without a send-again request"), std::string::npos);
}

TEST(PrinterModel, CopyCutShortIsWrittenAsIncomplete)
{
    Model m;
    m.status();
    std::vector<uint8_t> pg = page(100);
    // Only the first band of copy 1 of 2 arrives before copy 2 begins. Copy 1 is still written as
    // a label, with 36 of its 100 rows received and complete 0, and no error is counted. Its width
    // of 384 is 48 bytes × 8.
    m.send(copyFrames(pg, 1, 2)[0]);
    for (const std::vector<uint8_t> &f : copyFrames(pg, 2, 2))
        m.send(f);
    EXPECT_EQ(m.s.errors, 0);
    EXPECT_EQ(m.s.labels, 2);
    std::string t = m.traceText();
    EXPECT_NE(t.find("\"copy\":1,\"totalCopies\":2,\"rows\":100,\"width\":384,\"received\":36,"
                     "\"complete\":0"),
              std::string::npos)
        << t;
}

TEST(PrinterModel, PrintDataNeedsAKnownHead)
{
    // With head 2 in the config, the model reports the head and writes no label from the band.
    Model m({}, 2);
    m.status();
    m.send(copyFrames(page(100), 1, 1)[0]);
    EXPECT_NE(m.traceText().find("known print head"), std::string::npos);
    EXPECT_EQ(m.s.labels, 0);
}

// A rule with a time lasts that long from the first reply it changes: the
// printer's clock is the frame's time.
TEST(ReplyRules, ARuleForATimeEndsWhenItRunsOut)
{
    ReplyRule r;
    ASSERT_EQ(parseReplyRule("status:2-=state:0x60,for:3000", r), "");
    EXPECT_EQ(r.forMs, 3000);
    // Builds a status event numbered `number` at frame time `ms`, with the other fields set to 0.
    auto status = [](int number, long long ms) { return ReplyEvent{true, number, 0, 0, 0, ms}; };
    EXPECT_FALSE(ruleApplies(r, status(1, 500))) << "not yet matched: the time has not begun";
    // The rule's time starts at its first match, 1000 ms, so it holds until 1000 + 3000 = 4000
    // exclusive: 3999 applies and 4000 does not.
    EXPECT_TRUE(ruleApplies(r, status(2, 1000)));
    EXPECT_TRUE(ruleApplies(r, status(3, 3999)));
    EXPECT_FALSE(ruleApplies(r, status(4, 4000)));
    EXPECT_FALSE(ruleApplies(r, status(9, 60000)));

    ASSERT_EQ(parseReplyRule("status:2-=state:0x60", r), "");
    EXPECT_TRUE(ruleApplies(r, status(9, 60000))) << "without a time, for good";
    // A time of 65536 ms is refused.
    EXPECT_NE(parseReplyRule("status:1=state:0x60,for:65536", r), "");
}

TEST(ReplyRules, ParseAndRefuse)
{
    ReplyRule r;
    // The text reads as band copy.band@page, followed by the actions. A field that is not given,
    // such as state here, stays −1.
    EXPECT_EQ(parseReplyRule("band:2.3@4=flags:0x40,len:20", r), "");
    EXPECT_EQ(r.kind, kEventBand);
    EXPECT_EQ(r.copy, 2);
    EXPECT_EQ(r.band, 3);
    EXPECT_EQ(r.page, 4);
    EXPECT_EQ(r.flags, 0x40);
    EXPECT_EQ(r.len, 20);
    EXPECT_EQ(r.state, -1);
    EXPECT_EQ(parseReplyRule("data:3-5=none", r), "");
    EXPECT_EQ(r.from, 3);
    EXPECT_EQ(r.to, 5);
    EXPECT_TRUE(r.none);
    // Each of these is refused for one fault: number 0, a reversed range, no action, len too
    // large, flags above a byte, band without a copy, copy 0, an unknown kind, an unknown action,
    // a negative number, or an empty value.
    for (const char *bad : {"status:0=none", "status:5-3=none", "status:1", "status:1=len:65",
                            "status:1=flags:256", "band:1=none", "band:0.1=none", "disk:1=none",
                            "status:1=none,bogus", "status:-1=none", "status:1=flags:"})
        EXPECT_NE(parseReplyRule(bad, r), "") << bad;
}

}  // namespace
