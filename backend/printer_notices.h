// What CUPS hears while a job waits for the printer: each condition that
// passes, with the lines that tell it and the line that takes it back once
// it has passed (passing_notice.h ends a wait that a cancel or a silent
// printer cuts short).
#pragma once

#include "passing_notice.h"

// The printer cannot be opened (not connected, switched off, not answering).
void showUnreachable(PassingNotice *notice);
void endUnreachable(PassingNotice *notice);  // it has opened
// The printer has stopped (out of labels, cover open), and page `page` waits.
void showStopped(PassingNotice *notice, int page);
void endStopped(PassingNotice *notice, int page);  // it is ready again
// Another job holds the printer (another queue for it, say).
void showInUse(PassingNotice *notice);
void endInUse(PassingNotice *notice);  // this job holds it now
// The printer has answered busy for a while.
void showBusy(PassingNotice *notice);
void endBusy(PassingNotice *notice);  // it is free again
