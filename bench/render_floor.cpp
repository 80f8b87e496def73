// The floor of the filter's own design: loads a PDF with poppler-cpp and
// renders every page with page_renderer at the given resolution and with
// the filter's render hints (antialiasing and text antialiasing), into the
// same 32-bit ARGB images, and does nothing else with them.
//
//   render_floor PDF DPI [plain|load]
//     plain  renders without the antialiasing hints
//     load   loads the document and renders nothing (the poppler base)
#include <poppler-document.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: render_floor PDF DPI [plain|load]\n");
        return 2;
    }
    const char *mode = argc > 3 ? argv[3] : "";
    double dpi = atof(argv[2]);
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(argv[1], "", ""));
    if (!doc || doc->is_locked())
        return 1;
    if (strcmp(mode, "load") == 0)
        return 0;
    poppler::page_renderer renderer;
    bool hints = strcmp(mode, "plain") != 0;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, hints);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, hints);
    long checksum = 0;
    for (int i = 0; i < doc->pages(); i++) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        poppler::image image = renderer.render_page(page.get(), dpi, dpi);
        if (!image.is_valid())
            return 1;
        checksum += static_cast<unsigned char>(image.const_data()[0]);
    }
    return checksum < 0;
}
