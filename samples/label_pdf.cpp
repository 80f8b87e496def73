// Writes a sample label PDF with cairo: a shipping or product label with a
// black title bar, a bar code, lines of text and the page number, one label
// a page, so that every printed page can be told apart.
//
//   zr7-sample-label OUT.pdf [--size 40x30mm|4x6in|WxHpt] [--pages N]
#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kPointsPerInch = 72.0;
constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr int kMaxPages = 999;

struct LabelJob {
    const char *out;
    double width;  // points
    double height; // points
    int pages;
};

// Reads "40x30mm", "4x6in" or "288x432pt" into points; 0 on success.
int parseSize(const char *text, double *w, double *h)
{
    char unit[4] = "";
    if (sscanf(text, "%lfx%lf%3s", w, h, unit) != 3 || *w <= 0 || *h <= 0)
        return -1;
    double scale = 0;
    if (strcmp(unit, "mm") == 0)
        scale = kPointsPerMm;
    else if (strcmp(unit, "in") == 0)
        scale = kPointsPerInch;
    else if (strcmp(unit, "pt") == 0)
        scale = 1;
    else
        return -1;
    *w *= scale;
    *h *= scale;
    return 0;
}

int parseArgs(int argc, char **argv, LabelJob *job)
{
    if (argc < 2)
        return -1;
    *job = LabelJob{argv[1], 40 * kPointsPerMm, 30 * kPointsPerMm, 1};
    for (int i = 2; i < argc; i++) {
        bool hasValue = i + 1 < argc;
        if (strcmp(argv[i], "--size") == 0 && hasValue) {
            if (parseSize(argv[++i], &job->width, &job->height) != 0)
                return -1;
        } else if (strcmp(argv[i], "--pages") == 0 && hasValue) {
            job->pages = atoi(argv[++i]);
            if (job->pages < 1 || job->pages > kMaxPages)
                return -1;
        } else {
            return -1;
        }
    }
    return 0;
}

void showText(cairo_t *cr, double x, double y, double size, bool bold, const char *text)
{
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, text);
}

// Bars whose widths follow the digits of the text, like a bar code: tall
// black runs whose grey edges the filter's fringe cleaning acts on.
void drawBarCode(cairo_t *cr, double x, double y, double w, double h, const char *digits)
{
    size_t n = strlen(digits);
    double unit = w / (n * 6.0);
    double pos = x;
    for (size_t i = 0; i < n; i++) {
        int d = digits[i] - '0';
        double bar = unit * (1 + d % 3);
        double gap = unit * (1 + (d / 3) % 3);
        cairo_rectangle(cr, pos, y, bar, h);
        pos += bar + gap;
    }
    cairo_fill(cr);
}

void drawLabel(cairo_t *cr, const LabelJob *job, int page)
{
    double w = job->width, h = job->height;
    // Type and bars scale with the smaller side, the layout being drawn for
    // a 4:3 label; a taller label gets more space between the parts.
    double t = h < w * 0.75 ? h : w * 0.75;
    double m = t * 0.04; // margin and line unit
    cairo_set_source_rgb(cr, 0, 0, 0);

    cairo_set_line_width(cr, m * 0.5);
    cairo_rectangle(cr, m, m, w - 2 * m, h - 2 * m);
    cairo_stroke(cr);

    // Title bar, white text on black.
    double bar = t * 0.18;
    cairo_rectangle(cr, m, m, w - 2 * m, bar);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    showText(cr, 2.5 * m, m + bar * 0.72, bar * 0.6, true, "KORVID ZR7");
    cairo_set_source_rgb(cr, 0, 0, 0);

    char line[64];
    snprintf(line, sizeof line, "LABEL %d OF %d", page, job->pages);
    showText(cr, 2.5 * m, m + bar + t * 0.12, t * 0.09, true, line);
    showText(cr, 2.5 * m, m + bar + t * 0.21, t * 0.06, false, "Thermal label test print");

    snprintf(line, sizeof line, "4006381%03d%03d", page, job->pages);
    drawBarCode(cr, 2.5 * m, h - 2 * m - t * 0.4, w - 5 * m, t * 0.28, line);
    showText(cr, 2.5 * m, h - 2 * m, t * 0.06, false, line);
}

} // namespace

int main(int argc, char **argv)
{
    LabelJob job;
    if (parseArgs(argc, argv, &job) != 0) {
        fprintf(stderr, "usage: %s OUT.pdf [--size 40x30mm|4x6in|WxHpt] [--pages N]\n",
                argv[0]);
        return 2;
    }
    cairo_surface_t *surface = cairo_pdf_surface_create(job.out, job.width, job.height);
    cairo_t *cr = cairo_create(surface);
    for (int page = 1; page <= job.pages; page++) {
        drawLabel(cr, &job, page);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        fprintf(stderr, "%s: %s: %s\n", argv[0], job.out, cairo_status_to_string(status));
        return 1;
    }
    return 0;
}
