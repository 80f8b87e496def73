// The filter's front end: the shared log, argument checks, the hand-off file,
// the filter-data record, then one run of the filter function. Its log texts
// are kept as they stand, spacing included: log readers match them.
#include "front_end.h"

#include "cups_report.h"
#include "decimal_value.h"
#include "filter.h"
#include "handoff_file.h"
#include "no_follow_open.h"
#include "ppd_marking.h"
#include "shared_log.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Argument counts of a CUPS filter, the program name included: without and
// with the input file.
constexpr int kArgsWithoutFile = 6;
constexpr int kArgsWithFile = 7;
// Shown where the log lines have no value to show.
const char kNone[] = "(none)";

const char *orNone(const char *text)
{
    return text ? text : kNone;
}

// Creates the hand-off file anew (mode 0600: the backend runs as root), in
// place of whatever stands at its name, and takes the writer's lock on it,
// which the descriptor keeps until the process ends. An earlier run's file
// is never reused, so that the backend can tell this run's file by its age;
// nor is a link planted under the name followed, or someone else's file
// written into. -1 when it cannot be created.
int createHandOffFile(const char *rasterPath)
{
    UntrustedFile untrusted;
    int fd = createReplacing(rasterPath, O_WRONLY, FileOwners::kThisUser, &untrusted);
    int createErrno = errno;  // the caller tells CUPS why, after the log line below
    logUntrustedFile(kFrontEndLogName, rasterPath, untrusted);
    errno = createErrno;
    if (fd >= 0)
        lockHandOffFile(fd);
    return fd;
}

// Opens the input and creates the hand-off file; the input file is opened
// first so that a missing one leaves no hand-off file behind. -1 on
// failure, after the log line and the line that tells CUPS why.
int openJobFiles(int argc, char *argv[], int *inputfd, int *inputseekable)
{
    if (argc == kArgsWithoutFile)
        fprintf(stderr, "%s:argc = %d\n", kFrontEndLogName, argc);
    char rasterPath[kHandOffPathSize];
    formatHandOffPath(rasterPath, sizeof rasterPath, decimalValue(argv[1]));
    fprintf(stderr, "%s: destFile =  %s\n", kFrontEndLogName, rasterPath);

    *inputfd = STDIN_FILENO;
    *inputseekable = 0;
    if (argc == kArgsWithFile) {
        *inputfd = open(argv[6], O_RDONLY);
        *inputseekable = 1;
    }
    if (*inputfd < 0) {
        int openErrno = errno;
        fprintf(stderr, "%s:exit: open dstFile error\n", kFrontEndLogName);
        tellCups("ERROR: The job cannot be printed: its document cannot be opened (%s).\n",
                 strerror(openErrno));
        return -1;
    }
    int handOffFd = createHandOffFile(rasterPath);
    if (handOffFd < 0) {
        int createErrno = errno;
        fprintf(stderr, "%s:exit: open dstFile error\n", kFrontEndLogName);
        tellCups("ERROR: The job cannot be printed: its raster file cannot be made in the "
                 "temporary folder (%s).\n",
                 strerror(createErrno));
    }
    return handOffFd;
}

void fillFilterData(filter_data_t *data, char *argv[], int num_options,
                    cups_option_t *options, volatile int *jobCanceled)
{
    char *printer = getenv("PRINTER");
    data->printer = printer ? printer : argv[0];
    data->job_id = decimalValue(argv[1]);
    data->job_user = argv[2];
    data->job_title = argv[3];
    data->copies = decimalValue(argv[4]);
    data->job_attrs = nullptr;
    data->printer_attrs = nullptr;
    data->num_options = num_options;
    data->options = options;
    data->ppdfile = getenv("PPD");
    data->ppd = data->ppdfile ? ppdOpenFile(data->ppdfile) : nullptr;
    // No back or side channel: the raster goes into the hand-off file.
    data->back_pipe[0] = data->back_pipe[1] = -1;
    data->side_pipe[0] = data->side_pipe[1] = -1;
    data->logfunc = cups_logfunc;
    data->logdata = nullptr;
    data->iscanceledfunc = cups_iscanceledfunc;
    data->iscanceleddata = const_cast<int *>(jobCanceled);
}

void logFilterData(const filter_data_t *data)
{
    fprintf(stderr, "%s:filter_data.printer = %s\n", kFrontEndLogName, data->printer);
    fprintf(stderr, "%s:filter_data.job_id = %d\n", kFrontEndLogName, data->job_id);
    fprintf(stderr, "%s:filter_data.job_title = %s\n", kFrontEndLogName, data->job_title);
    fprintf(stderr, "%s:filter_data.copies = %d\n", kFrontEndLogName, data->copies);
    const cups_option_t *first = data->num_options > 0 ? &data->options[0] : nullptr;
    fprintf(stderr, "%s:filter_data.options.name= %s,options.value = %s\n",
            kFrontEndLogName, first ? first->name : kNone, first ? first->value : kNone);
    fprintf(stderr, "%s:filter_data.ppdfile = %s\n", kFrontEndLogName, orNone(data->ppdfile));
}

}  // namespace

int filterCupsWrapper(int argc, char *argv[], filter_function_t filter, void *parameters,
                      volatile int *jobCanceled)
{
    openSharedLog(kFrontEndLogName);
    fprintf(stderr, "%s:start\n", kFrontEndLogName);
    signal(SIGPIPE, SIG_IGN);
    if (argc < kArgsWithoutFile || argc > kArgsWithFile) {
        fprintf(stderr,
                "%s:exit: argc = %d, Usage: %s ,job-id user title copies "
                "options [file]\n",
                kFrontEndLogName, argc, argc > 0 ? orNone(argv[0]) : kNone);
        return 1;
    }
    int inputfd, inputseekable;
    int handOffFd = openJobFiles(argc, argv, &inputfd, &inputseekable);
    if (handOffFd < 0)
        return kDocumentNotWritten;

    cups_option_t *options = nullptr;
    int num_options = cupsParseOptions(argv[5], 0, &options);
    filter_data_t data;
    fillFilterData(&data, argv, num_options, options, jobCanceled);
    logFilterData(&data);
    if (data.ppd) {
        ppdMarkDefaults(data.ppd);
        ppdMarkOptions(data.ppd, num_options, options);
    }

    int ret = kDocumentNotWritten;
    if (dup2(handOffFd, STDOUT_FILENO) < 0) {
        int bindErrno = errno;
        fprintf(stderr, "%s:dup2 fail\n", kFrontEndLogName);
        tellCups("ERROR: The job cannot be printed: its raster file cannot be written (%s).\n",
                 strerror(bindErrno));
    } else {
        fprintf(stderr, "%s:begin to convs\n", kFrontEndLogName);
        ret = filter(inputfd, STDOUT_FILENO, inputseekable, &data, parameters);
        cupsFreeOptions(num_options, options);
        if (data.ppd)
            ppdClose(data.ppd);
    }
    fprintf(stderr, "%s:end retval = %d\n", kFrontEndLogName, ret);
    return ret;
}
