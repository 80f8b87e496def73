// A filter job for the fuzz targets: the filter-data record with its options
// and the printer's PPD marked, its look-ups kept on this machine.
#include "fuzz_filter_job.h"

#include <cstdlib>
#include <cstring>

#include "ppd_marking.h"

// libcups marks its PPD interface deprecated; the filter is built on it.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

void keepFuzzFilterJobLocal()
{
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/zr7-fuzz-no-dbus", 1);
    setenv("TMPDIR", "/tmp", 1);
}

void openFuzzFilterJob(FuzzFilterJob *job, const char *options, bool withPpd)
{
    memset(job, 0, sizeof *job);
    filter_data_t &d = job->data;
    d.printer = const_cast<char *>("zr7-fuzz");
    d.job_id = 1;
    d.copies = 1;
    d.num_options = cupsParseOptions(options, 0, &d.options);
    if (withPpd) {
        d.ppdfile = const_cast<char *>(ZR7_PPD);
        d.ppd = ppdOpenFile(ZR7_PPD);
    }
    ppdMarkDefaults(d.ppd);
    ppdMarkOptions(d.ppd, d.num_options, d.options);
    d.back_pipe[0] = d.back_pipe[1] = -1;
    d.side_pipe[0] = d.side_pipe[1] = -1;
    d.iscanceledfunc = cups_iscanceledfunc;
    d.iscanceleddata = &job->canceled;
}

void closeFuzzFilterJob(FuzzFilterJob *job)
{
    cupsFreeOptions(job->data.num_options, job->data.options);
    if (job->data.ppd)
        ppdClose(job->data.ppd);
    // The set-up joins the job's options into attributes of its own.
    ippDelete(job->data.job_attrs);
    ippDelete(job->data.printer_attrs);
}
