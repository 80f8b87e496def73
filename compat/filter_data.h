// The filter-function convention: the filter-data record, its callbacks and
// the output formats. Debian 12's libcupsfilters (1.28) predates it.
#pragma once

#include <cups/cups.h>
#include <cups/ppd.h>
#include <cups/ipp.h>

#include <cstdarg>

enum filter_loglevel_t {
    FILTER_LOGLEVEL_UNSPEC = -1,
    FILTER_LOGLEVEL_DEBUG = 0,
    FILTER_LOGLEVEL_INFO = 1,
    FILTER_LOGLEVEL_WARN = 2,
    FILTER_LOGLEVEL_ERROR = 3,
    FILTER_LOGLEVEL_FATAL = 4,
    FILTER_LOGLEVEL_CONTROL = 5
};

typedef void (*filter_logfunc_t)(void *data, filter_loglevel_t level, const char *message, ...);
typedef int (*filter_iscanceledfunc_t)(void *data);

struct filter_data_t {
    char *printer;
    int job_id;
    char *job_user;
    char *job_title;
    int copies;
    ipp_t *job_attrs;
    ipp_t *printer_attrs;
    int num_options;
    cups_option_t *options;
    char *ppdfile;
    ppd_file_t *ppd;
    int back_pipe[2];
    int side_pipe[2];
    filter_logfunc_t logfunc;
    void *logdata;
    filter_iscanceledfunc_t iscanceledfunc;
    void *iscanceleddata;
};

typedef int (*filter_function_t)(int inputfd, int outputfd, int inputseekable,
                                 filter_data_t *data, void *parameters);

enum filter_out_format_t {
    OUTPUT_FORMAT_PDF = 0,
    OUTPUT_FORMAT_PDF_IMAGE = 1,
    OUTPUT_FORMAT_PCLM = 2,
    OUTPUT_FORMAT_CUPS_RASTER = 3,
    OUTPUT_FORMAT_PWG_RASTER = 4,
    OUTPUT_FORMAT_APPLE_RASTER = 5,
    OUTPUT_FORMAT_PXL = 6
};

// Log callback: a prefix by level, the message, a newline, stderr flushed.
// Control lines (no prefix) go to the standard error CUPS gave the program
// (tellCups) instead, so that CUPS reads them once the shared log has taken
// standard error's place; the other levels stay in the shared log.
void cups_logfunc(void *data, filter_loglevel_t level, const char *message, ...)
    __attribute__((format(printf, 3, 4)));

// Cancel callback: 1 when the int that `data` points to is non-zero.
int cups_iscanceledfunc(void *data);

// Formats one line and hands it to `log`; does nothing when `log` is null.
// vfilterLog takes the arguments as a va_list.
void filterLog(filter_logfunc_t log, void *ld, filter_loglevel_t level, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void vfilterLog(filter_logfunc_t log, void *ld, filter_loglevel_t level, const char *format,
                va_list ap) __attribute__((format(printf, 4, 0)));
