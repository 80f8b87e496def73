// Times zr7RasterFilter on a 4x6 in label and an A4 page at 203 and 300 dpi
// beside poppler's `pdftoppm -mono` on the same PDF and resolution, and
// prints the time ratio and the peak memory of each program for its one page
// (median and range over the rounds).
//
//   filter_bench [rounds]        (default 5; at least 3)
//
// The filter writes its shared log to /dev/shm/zr7print.log as in a job.
#include <cairo-pdf.h>
#include <cairo.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Run {
    double seconds;
    long peakKiB;
};

// Runs argv with `env` added to the environment; wall time and peak RSS.
Run runProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    struct timeval start, end;
    fflush(stdout);  // the child must not repeat what is still buffered
    gettimeofday(&start, nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        for (const std::string &e : env)
            putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr))
            _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    gettimeofday(&end, nullptr);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fprintf(stderr, "filter_bench: %s failed (status %d)\n", argv[0].c_str(), status);
    return {(end.tv_sec - start.tv_sec) + (end.tv_usec - start.tv_usec) / 1e6, usage.ru_maxrss};
}

// A shipping label (or a text page): address lines, rules, a barcode, a box.
void drawPage(const char *path, double w, double h, int textLines)
{
    cairo_surface_t *surface = cairo_pdf_surface_create(path, w, h);
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 11);
    for (int i = 0; i < textLines; i++) {
        cairo_move_to(cr, 18, 30 + i * 14);
        cairo_show_text(cr, "Consignee 0042 - Unit 7, Harbour Road Industrial Estate, DOCK 12");
    }
    double y = 40 + textLines * 14;
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, 10, y);
    cairo_line_to(cr, w - 10, y);
    cairo_stroke(cr);
    for (int i = 0; i < 60 && 20 + i * 4.2 < w - 20; i++)
        cairo_rectangle(cr, 20 + i * 4.2, y + 10, (i % 4 + 1) * 0.9, 90);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    cairo_rectangle(cr, 20, y + 120, w / 3, 60);
    cairo_fill(cr);
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

struct Stats {
    double median, low, high;
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? std::max(3, atoi(argv[1])) : 5;
    char dirTemplate[] = "/tmp/filter-bench-XXXXXX";
    if (!mkdtemp(dirTemplate)) {
        perror("filter_bench: mkdtemp");
        return 1;
    }
    std::string dir = dirTemplate;
    std::string filter = std::string(ZR7_BINARY_DIR) + "/rasterfilter/zr7RasterFilter";
    struct Doc { const char *name; double w, h; int textLines; } docs[] = {
        {"4x6 label", 288, 432, 12},
        {"A4 page", 595.276, 841.89, 40},
    };
    printf("%-10s %4s | %-22s | %-22s | %-16s | %-16s | %s\n", "page", "dpi", "filter s (median, range)",
           "pdftoppm s", "filter peak MiB", "pdftoppm MiB", "time ratio");
    for (const Doc &d : docs) {
        std::string pdf = dir + "/" + (d.w < 300 ? "label" : "a4") + ".pdf";
        drawPage(pdf.c_str(), d.w, d.h, d.textLines);
        for (int dpi : {203, 300}) {
            std::vector<double> ft, fm, pt, pm, ratio;
            for (int r = 0; r < rounds; r++) {
                Run f = runProgram({filter, "1", "bench", "bench", "1",
                                    "Resolution=" + std::to_string(dpi) + "dpi", pdf},
                                   {"TMPDIR=" + dir, std::string("PPD=") + ZR7_PPD});
                Run p = runProgram({"pdftoppm", "-mono", "-r", std::to_string(dpi), pdf, dir + "/ref"}, {});
                ft.push_back(f.seconds);
                fm.push_back(f.peakKiB / 1024.0);
                pt.push_back(p.seconds);
                pm.push_back(p.peakKiB / 1024.0);
                ratio.push_back(f.seconds / p.seconds);
            }
            Stats a = stats(ft), b = stats(pt), c = stats(fm), e = stats(pm), q = stats(ratio);
            printf("%-10s %4d | %.3f (%.3f-%.3f)    | %.3f (%.3f-%.3f)    | %5.1f (%.1f-%.1f) | %5.1f (%.1f-%.1f) | %.2f (%.2f-%.2f)\n",
                   d.name, dpi, a.median, a.low, a.high, b.median, b.low, b.high, c.median, c.low,
                   c.high, e.median, e.low, e.high, q.median, q.low, q.high);
        }
    }
    std::string cleanup = "rm -rf '" + dir + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
