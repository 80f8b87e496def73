// zr7RasterFilter: renders a CUPS job's PDF into one-bit raster pages in the
// job's raster hand-off file, where the zr7Korvid backend picks them up.
// Its log lines are kept as they stand, spacing and wording ("not exist")
// included: log readers match these texts.
#include "filter.h"
#include "front_end.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <unistd.h>

static_assert(std::is_same<sig_atomic_t, int>::value,
              "the cancel callback reads the job-cancelled flag as an int");

namespace {

// Set by the SIGTERM handler; the filter function sees it through the cancel
// callback only.
volatile sig_atomic_t JobCanceled = 0;

// A cancelled job ends here and now, wherever the program is: poppler has
// no cancel hook and may go on loading a document, finding a page or
// rendering one for minutes, and the printer stays busy until the filter
// has ended. Nothing needs cleaning up: the input's copy has no name and
// goes with the process, as does the writer's lock on the hand-off file.
// What the file holds stays for the backend, which is cancelled too:
// complete pages, then at most one page's header and the start of its rows.
// Only calls that are safe in a handler.
void cancel_job(int signalNumber)
{
    (void)signalNumber;
    static const char line[] = "korvid_rasterFilter : cancel_job\n";
    ssize_t written = write(STDERR_FILENO, line, sizeof line - 1);
    (void)written;
    JobCanceled = 1;
    _exit(0);
}

void installCancelHandler()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = cancel_job;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
}

// One line on what CUPS asks for; the filter writes CUPS raster whatever it is.
void logFinalContentType()
{
    const char *type = getenv("FINAL_CONTENT_TYPE");
    if (!type)
        fputs("korvid_rasterFilter : FINAL_CONTENT_TYPE not exist\n", stderr);
    else if (strcasestr(type, "pwg"))
        fputs("korvid_rasterFilter : FINAL_CONTENT_TYPE pwg\n", stderr);
    else if (strcasestr(type, "cups"))
        fputs("korvid_rasterFilter : FINAL_CONTENT_TYPE cups\n", stderr);
    else
        fprintf(stderr, "korvid_rasterFilter : FINAL_CONTENT_TYPE = %s\n", type);
}

}  // namespace

int main(int argc, char *argv[])
{
    setvbuf(stderr, nullptr, _IONBF, 0);
    fputs("korvid_rasterFilter : start\n", stderr);
    for (int i = 0; i < argc; i++)
        fprintf(stderr, "korvid_rasterFilter: argv[%d] =  %s\n", i, argv[i]);
    installCancelHandler();
    logFinalContentType();
    filter_out_format_t outformat = OUTPUT_FORMAT_CUPS_RASTER;
    int ret = filterCupsWrapper(argc, argv, deduzevavaz, &outformat, &JobCanceled);
    fputs("korvid_rasterFilter : end\n", stderr);
    // Non-zero only when the job's document could not be written whole
    // (CUPS has been told why), so that CUPS marks the job stopped instead
    // of completed (a filter's failure stops the job, not the queue). Every
    // other outcome keeps the status 0 and shows in the logs.
    return ret == kDocumentNotWritten ? 1 : 0;
}
