// zr7Korvid, the CUPS backend of the label printer: one job per process.
// It reads the pages that the filter of the same job leaves in the raster
// hand-off file and prints each of them, as many times as the job asks.
// The backend's log texts are kept as they stand, spelling and spacing
// included: log readers match them.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "cancel_grace.h"
#include "cancel_pause.h"
#include "decimal_value.h"
#include "handoff_reader.h"
#include "job_state.h"
#include "page_loop.h"
#include "page_print.h"
#include "printer_lock.h"
#include "printer_notices.h"
#include "printer_protocol.h"
#include "settings.h"
#include "shared_log.h"

namespace {

// CUPS passes URI JOB USER TITLE COPIES OPTIONS [FILE]; with fewer it is
// asking its backends for devices, which this one has none to report.
constexpr int kMinArgc = 6;
constexpr int kOpenRetryPauseMs = 3000;
// Written whole by the signal handler, so spelt out with the backend's name.
constexpr char kCancelLine[] = "korvid_backend: cancel_job\n";

void cancel_job(int)
{
    markCancelled();
    ssize_t written = write(STDERR_FILENO, kCancelLine, sizeof kCancelLine - 1);
    (void)written;  // nothing else a signal handler could do about it
}

void logArguments(int argc, char **argv)
{
    fprintf(stderr, "%s: start,argc = %d\n", kBackendLogName, argc);
    for (int i = 0; i < argc; i++)
        fprintf(stderr, "%s: argv[%d] =  %s\n", kBackendLogName, i, argv[i]);
}

// Held from the job's first opening of the printer to the job's end.
PrinterHold printerHold;

// Holds the printer for the job, opens it (every kOpenRetryPauseMs until it
// opens or the job is cancelled), prints the page's copies and closes the
// printer. While the printer cannot be opened, its queue shows why the job
// waits.
void printOnPrinter(PrintData *pd, int *result)
{
    if (!holdPrinter(&printerHold))
        return;
    PassingNotice unreachable = {};
    while (!bSysCancel) {
        if (init_zr7() == 0) {
            endUnreachable(&unreachable);
            *result = zr7_Print(pd->copies, pd);
            close_zr7();
            return;
        }
        showUnreachable(&unreachable);
        pauseUnlessCancelled(kOpenRetryPauseMs);
    }
    abandonPassing(&unreachable, WaitEnd::kCancelled);
}

}  // namespace

int main(int argc, char **argv)
{
    // First of all: a cancel that comes while the log or the PPD is opened
    // must still end the job through the driver, which cleans up after it.
    signal(SIGTERM, cancel_job);
    if (argc < kMinArgc)
        return 0;
    // A write to a pipe whose reader has gone (the scheduler's end of
    // standard error or output) fails instead of ending the job unseen,
    // which would leave the hand-off file behind.
    signal(SIGPIPE, SIG_IGN);
    openSharedLog(kBackendLogName);
    logArguments(argc, argv);

    int result = 0;
    // Job id and copies follow the same leading-integer rule as the PPD's
    // choice values.
    HandOffReader reader;
    initHandOffReader(&reader, decimalValue(argv[1]), jobRunStart(argv[5]));
    PrintData *pJs = static_cast<PrintData *>(calloc(1, sizeof(PrintData)));
    if (pJs == nullptr) {
        fprintf(stderr, "%s: not enough buf for pJs\n", kBackendLogName);
    } else {
        getCupsParm();
        pJs->copies = decimalValue(argv[4]);
        copySettingsToRecord(pJs);
        result = runHandOffJob(&reader, pJs, printOnPrinter);
        releasePrinter(&printerHold);
        free(pJs);
    }
    removeHandOffFile(&reader);
    closeHandOffFile(&reader);
    fprintf(stderr, "%s: end, return = %d, fd = %d\n", kBackendLogName, result, reader.fd);
    // Always 0, kept as it stands: the outcome shows only in the shared log,
    // and a failed job must not make CUPS stop the queue.
    return 0;
}
