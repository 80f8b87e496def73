// Times zr7RasterFilter on a 1-page and a 20-page 4x6 in label and an A4
// page at 203 and 300 dpi, side by side in every round with
//   floor     render_floor: poppler-cpp's page_renderer alone, with the
//             filter's render hints (the floor of the filter's design),
//   pdftoppm  poppler's own renderer, in colour and with -mono,
// and prints per page the median and range over the rounds, the filter's
// time against the floor, and the peak memory of the filter, the floor and
// pdftoppm, the filter's against the floor's.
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
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Run {
    double seconds;     // wall clock
    double cpuSeconds;  // user and system time of the process
    long peakKiB;
};

// Runs argv with `env` added to the environment; wall and CPU time, peak RSS.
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
    double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return {(end.tv_sec - start.tv_sec) + (end.tv_usec - start.tv_usec) / 1e6, cpu, usage.ru_maxrss};
}

// One page of a shipping label (or a text page): address lines, rules, a
// barcode, a grey box.
void drawPage(cairo_t *cr, double w, int textLines)
{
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
}

// A PDF of `pages` such pages.
void drawPages(const char *path, double w, double h, int textLines, int pages)
{
    cairo_surface_t *surface = cairo_pdf_surface_create(path, w, h);
    cairo_t *cr = cairo_create(surface);
    for (int page = 0; page < pages; page++)
        drawPage(cr, w, textLines);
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

constexpr double kMiB = 1024.0 * 1024.0;

struct Doc {
    const char *name;
    const char *file;
    double w, h;  // points
    int textLines;
    int pages;
};

// What one round measures for a document at one resolution.
struct Round {
    Run filter, floor, colour, mono;
};

Round measure(const std::string &dir, const std::string &pdf, int dpi)
{
    const std::string bin = ZR7_BINARY_DIR;
    const std::string res = std::to_string(dpi);
    Round r;
    r.filter = runProgram({bin + "/rasterfilter/zr7RasterFilter", "1", "bench", "bench", "1",
                           "Resolution=" + res + "dpi", pdf},
                          {"TMPDIR=" + dir, std::string("PPD=") + ZR7_PPD});
    r.floor = runProgram({bin + "/bench/render_floor", pdf, res}, {});
    r.colour = runProgram({"pdftoppm", "-r", res, pdf, dir + "/ref"}, {});
    r.mono = runProgram({"pdftoppm", "-mono", "-r", res, pdf, dir + "/ref"}, {});
    return r;
}

// "median (low-high)" with `decimals` decimals.
std::string figure(const std::vector<double> &v, int decimals)
{
    Stats s = stats(v);
    char text[96];
    snprintf(text, sizeof text, "%.*f (%.*f-%.*f)", decimals, s.median, decimals, s.low, decimals,
             s.high);
    return text;
}

double mib(long kib)
{
    return kib * 1024.0 / kMiB;
}

void benchDoc(const std::string &dir, const Doc &d, int dpi, int rounds)
{
    std::string pdf = dir + "/" + d.file;
    std::vector<double> ft, fl, co, mo, ratio, peak, floorPeak, ppmPeak, share;
    for (int i = 0; i < rounds; i++) {
        Round r = measure(dir, pdf, dpi);
        ft.push_back(r.filter.cpuSeconds * 1000 / d.pages);
        fl.push_back(r.floor.cpuSeconds * 1000 / d.pages);
        co.push_back(r.colour.cpuSeconds * 1000 / d.pages);
        mo.push_back(r.mono.cpuSeconds * 1000 / d.pages);
        ratio.push_back(r.filter.cpuSeconds / r.floor.cpuSeconds);
        peak.push_back(mib(r.filter.peakKiB));
        floorPeak.push_back(mib(r.floor.peakKiB));
        ppmPeak.push_back(mib(r.colour.peakKiB));
        share.push_back(static_cast<double>(r.filter.peakKiB) / r.floor.peakKiB);
    }
    printf("%-16s %3d | %-21s | %-21s | %-21s | %-21s | %-18s | %-18s | %-18s | %-18s | %s\n",
           d.name, dpi, figure(ft, 1).c_str(), figure(fl, 1).c_str(), figure(co, 1).c_str(),
           figure(mo, 1).c_str(), figure(ratio, 2).c_str(), figure(peak, 1).c_str(),
           figure(floorPeak, 1).c_str(), figure(ppmPeak, 1).c_str(), figure(share, 2).c_str());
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
    const Doc docs[] = {
        {"4x6 label", "label.pdf", 288, 432, 12, 1},
        {"4x6 label x20", "label20.pdf", 288, 432, 12, 20},
        {"A4 page", "a4.pdf", 595.276, 841.89, 40, 1},
    };
    printf("Per page, median (range) over %d rounds; times in ms of CPU (user + system) per\n"
           "page, each program a process of its own (start-up included); floor =\n"
           "render_floor (page_renderer, same hints); peaks are the whole process's resident memory.\n\n",
           rounds);
    printf("%-16s %3s | %-21s | %-21s | %-21s | %-21s | %-18s | %-18s | %-18s | %-18s | %s\n",
           "page", "dpi", "filter ms", "floor ms", "pdftoppm ms", "pdftoppm -mono ms",
           "filter/floor", "filter peak MiB", "floor peak MiB", "pdftoppm peak MiB",
           "peak filter/floor");
    for (const Doc &d : docs) {
        drawPages((dir + "/" + d.file).c_str(), d.w, d.h, d.textLines, d.pages);
        for (int dpi : {203, 300})
            benchDoc(dir, d, dpi, rounds);
    }
    std::string cleanup = "rm -rf '" + dir + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
