// A passing condition's lines for CUPS: shown once while it lasts, and
// closed once, however its wait ends.
#include "passing_notice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PassingNotice, ShownOnceAndClosedOnceHoweverTheWaitEnds)
{
    testing::internal::CaptureStderr();
    PassingNotice held = {};
    // Zero-initialised, a notice counts as never shown, so this endPassing writes nothing.
    endPassing(&held, "never shown, so never closed");
    showPassing(&held, "other-warning", "Page %d waits", 2);
    // While the notice is shown, a second showPassing writes nothing, even with new text.
    showPassing(&held, "other-warning", "said once while it lasts");
    endPassing(&held, "Page %d goes on", 2);
    // Once closed, the notice takes no further endPassing lines.
    endPassing(&held, "closed once");
    PassingNotice busy = {};
    // With no state reason only the INFO line is written, so abandoning it writes no STATE line
    // either.
    showPassing(&busy, nullptr, "Busy");
    abandonPassing(&busy, WaitEnd::kNoAnswer);
    PassingNotice unreachable = {};
    showPassing(&unreachable, "connecting-to-device", "Waits");
    abandonPassing(&unreachable, WaitEnd::kCancelled);
    // The second abandon writes nothing, so the expected output has one cancelled INFO line.
    abandonPassing(&unreachable, WaitEnd::kCancelled);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "STATE: +other-warning\nINFO: Page 2 waits\n"
              "STATE: -other-warning\nINFO: Page 2 goes on\n"
              "INFO: Busy\n"
              "INFO: The printer does not answer, the job no longer waits for it\n"
              "STATE: +connecting-to-device\nINFO: Waits\n"
              "STATE: -connecting-to-device\n"
              "INFO: The job is cancelled, it no longer waits for the printer\n");
}

}  // namespace
