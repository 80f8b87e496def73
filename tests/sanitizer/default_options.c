/* Sanitizer defaults compiled into every program of a sanitized build.
 * The CUPS scheduler starts the filter and the backend with an environment
 * of its own making (no ASAN_ or LD_ variables survive it), so the options
 * that the test run relies on travel inside the programs: AddressSanitizer
 * and LeakSanitizer reports go to files that scripts/test.sh collects,
 * library-internal leaks are suppressed from tests/sanitizer/lsan.supp, and
 * the umockdev preload may come before the sanitizer runtime.
 * UndefinedBehaviorSanitizer stops the program at its first report (on
 * standard error, which is the shared log for both programs), so a fault
 * shows as a crash. Options in the environment still override these. */

#include <sanitizer/common_interface_defs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

const char *__asan_default_options(void);
const char *__lsan_default_options(void);
const char *__ubsan_default_options(void);

const char *__asan_default_options(void)
{
    return "log_exe_name=1:verify_asan_link_order=0:detect_leaks=1:handle_abort=1"
           ":detect_stack_use_after_return=1";
}

const char *__lsan_default_options(void)
{
    return "suppressions=" ZR7_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

const char *__ubsan_default_options(void)
{
    return "print_stacktrace=1:halt_on_error=1";
}

/* The report path is set once the libraries are initialised, not through
 * log_path: the runtime makes the path's folders when it starts, and under
 * umockdev's preload library that mkdir would run before the library is
 * ready for it.
 * Each user has a folder of its own under the report folder, "uid-N",
 * owned by that user and closed to everyone else (scripts/test.sh makes
 * them for root and lp, the scheduler's children), since the runtime
 * creates its files there by name. A program whose folder is missing or
 * open to others keeps its reports on standard error. */
/* Not instrumented: its stack buffers would tie the object to the runtime's
 * own variables, which the shared preload modules cannot link against. */
__attribute__((constructor, no_sanitize("address"))) static void setReportPath(void)
{
    char folder[sizeof ZR7_SANITIZER_REPORT_DIR + 32];
    char path[sizeof folder + 16];
    struct stat st;
    snprintf(folder, sizeof folder, "%s/uid-%u", ZR7_SANITIZER_REPORT_DIR, (unsigned)geteuid());
    mkdir(folder, 0700);
    if (lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0)
        return;
    snprintf(path, sizeof path, "%s/report", folder);
    __sanitizer_set_report_path(path);
}
