// The lines for CUPS of the printer's passing conditions.
#include "printer_notices.h"

namespace {

// The printer-state reasons: `lpstat -l -p` shows them as its "Alerts:".
// A job waits with connecting-to-device both while the printer cannot be
// opened and while another job holds it: the registered reason for waiting
// for an output device that others may be using. The two waits come one
// after the other, so one's end never takes away the other's reason.
constexpr char kWaitingForDeviceReason[] = "connecting-to-device";
// The printer's status cannot tell an empty roll from an open cover, so
// the reason claims neither.
constexpr char kStoppedReason[] = "other-warning";

}  // namespace

void showUnreachable(PassingNotice *notice)
{
    showPassing(notice, kWaitingForDeviceReason,
                "The printer cannot be reached (not connected, switched off or not answering),"
                " the job waits for it");
}

void endUnreachable(PassingNotice *notice)
{
    endPassing(notice, "The printer is reached, printing goes on");
}

void showStopped(PassingNotice *notice, int page)
{
    showPassing(notice, kStoppedReason,
                "The printer has stopped (out of labels or cover open), page %d waits until it is"
                " ready",
                page);
}

void endStopped(PassingNotice *notice, int page)
{
    endPassing(notice, "The printer is ready again, page %d goes on", page);
}

void showInUse(PassingNotice *notice)
{
    showPassing(notice, kWaitingForDeviceReason,
                "The printer is in use by another job, this job waits for it");
}

void endInUse(PassingNotice *notice)
{
    endPassing(notice, "The printer is free, this job prints");
}

// A busy spell has no reason of its own: CUPS has none for it, and it
// passes by itself.
void showBusy(PassingNotice *notice)
{
    showPassing(notice, nullptr, "The printer is busy, the job waits for it");
}

void endBusy(PassingNotice *notice)
{
    endPassing(notice, "The printer is free again, printing goes on");
}
