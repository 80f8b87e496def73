#include "front_end.h"

#include "decimal_value.h"
#include "filter.h"
#include "handoff_file.h"
#include "no_follow_open.h"
#include "ppd_marking.h"
#include "shared_log.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

// Argument counts of a CUPS filter, the program name included: without and
// with the input file.
constexpr int kArgsWithoutFile = 6;
constexpr int kArgsWithFile = 7;
// Shown where the log lines have no value to show.
static const char kNone[] = "(none)";

static const char *orNone(const char *text)
{
    return text ? text : kNone;
}

// Creates the hand-off file (mode 0600: the backend runs as root), or
// truncates an earlier one of this user's, without following a link
// planted under its name, and takes the writer's lock on it, which the
// descriptor keeps until the process ends. Someone else's file at the name
// is never written into. -1 when it cannot be created.
static int createHandOffFile(const char *rasterPath)
{
    UntrustedFile untrusted;
    int fd = openRegularNoFollow(rasterPath, O_WRONLY, true, FileOwners::kThisUser, &untrusted);
    logUntrustedFile(kFrontEndLogName, rasterPath, untrusted);
    if (fd >= 0)
        lockHandOffFile(fd);
    return fd;
}

// Opens the input and creates the hand-off file; the input file is opened
// first so that a missing one leaves no hand-off file behind. -1 on failure.
static int openJobFiles(int argc, char *argv[], int *inputfd, int *inputseekable)
{
    if (argc == kArgsWithoutFile)
        fprintf(stderr, "korvid_rasterFilterPDF:argc = %d\n", argc);
    char rasterPath[kHandOffPathSize];
    formatHandOffPath(rasterPath, sizeof rasterPath, decimalValue(argv[1]));
    fprintf(stderr, "korvid_rasterFilterPDF: destFile =  %s\n", rasterPath);

    *inputfd = STDIN_FILENO;
    *inputseekable = 0;
    if (argc == kArgsWithFile) {
        *inputfd = open(argv[6], O_RDONLY);
        *inputseekable = 1;
    }
    int handOffFd = *inputfd >= 0 ? createHandOffFile(rasterPath) : -1;
    if (handOffFd < 0)
        fputs("korvid_rasterFilterPDF:exit: open dstFile error\n", stderr);
    return handOffFd;
}

static void fillFilterData(filter_data_t *data, char *argv[], int num_options,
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

static void logFilterData(const filter_data_t *data)
{
    fprintf(stderr, "korvid_rasterFilterPDF:filter_data.printer = %s\n", data->printer);
    fprintf(stderr, "korvid_rasterFilterPDF:filter_data.job_id = %d\n", data->job_id);
    fprintf(stderr, "korvid_rasterFilterPDF:filter_data.job_title = %s\n", data->job_title);
    fprintf(stderr, "korvid_rasterFilterPDF:filter_data.copies = %d\n", data->copies);
    const cups_option_t *first = data->num_options > 0 ? &data->options[0] : nullptr;
    fprintf(stderr, "korvid_rasterFilterPDF:filter_data.options.name= %s,options.value = %s\n",
            first ? first->name : kNone, first ? first->value : kNone);
    fprintf(stderr, "korvid_rasterFilterPDF:filter_data.ppdfile = %s\n", orNone(data->ppdfile));
}

int filterCupsWrapper(int argc, char *argv[], filter_function_t filter, void *parameters,
                      volatile int *jobCanceled)
{
    openSharedLog(kFrontEndLogName);
    fputs("korvid_rasterFilterPDF:start\n", stderr);
    signal(SIGPIPE, SIG_IGN);
    if (argc < kArgsWithoutFile || argc > kArgsWithFile) {
        fprintf(stderr,
                "korvid_rasterFilterPDF:exit: argc = %d, Usage: %s ,job-id user title copies "
                "options [file]\n",
                argc, argc > 0 ? orNone(argv[0]) : kNone);
        return 1;
    }
    int inputfd, inputseekable;
    int handOffFd = openJobFiles(argc, argv, &inputfd, &inputseekable);
    if (handOffFd < 0)
        return 1;

    cups_option_t *options = nullptr;
    int num_options = cupsParseOptions(argv[5], 0, &options);
    filter_data_t data;
    fillFilterData(&data, argv, num_options, options, jobCanceled);
    logFilterData(&data);
    if (data.ppd) {
        ppdMarkDefaults(data.ppd);
        ppdMarkOptions(data.ppd, num_options, options);
    }

    int ret = 0;
    if (dup2(handOffFd, STDOUT_FILENO) < 0) {
        fputs("korvid_rasterFilterPDF:dup2 fail\n", stderr);
    } else {
        fputs("korvid_rasterFilterPDF:begin to convs\n", stderr);
        ret = filter(inputfd, STDOUT_FILENO, inputseekable, &data, parameters);
        cupsFreeOptions(num_options, options);
        if (data.ppd)
            ppdClose(data.ppd);
    }
    fprintf(stderr, "korvid_rasterFilterPDF:end retval = %d\n", ret);
    return ret;
}
