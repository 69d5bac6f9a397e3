// The text editor window opening on a TEXT chunk of 47,000 strings (10
// languages of 4,700) beside the demo's 33 strings in 3 languages, in this
// process under Qt's offscreen platform: from reading the chunk to the window
// painted, pairs in alternating order, the ratio their median.
//   kel_editorbench [--rounds N]
//   kel_editorbench --open few|many   one opening of one of them after a first one,
//                                     untimed, for a profiler's counts

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/demo_image.h"
#include "app/string_editor.h"
#include "chunks/text_chunk.h"
#include "gui/string_editor_window.h"
#include "image/flash.h"
#include "large_text.h"

namespace {

double OpenSeconds(const CkelNokiaFlash_Chunk_Text& chunk) {
    QElapsedTimer timer;
    timer.start();
    StringEditorModel model(chunk);
    gui::StringEditorWindow window(model, nullptr);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::exit(1);
    window.repaint();
    QApplication::processEvents();
    return double(timer.nsecsElapsed()) * 1e-9;
}

// The opening a profiler counts (callgrind --toggle-collect='*ProfiledOpen*').
__attribute__((noinline)) void ProfiledOpen(const CkelNokiaFlash_Chunk_Text& chunk) {
    OpenSeconds(chunk);
}

// What the window cannot do without: the model reading the chunk's strings
// and one pass over the cells' texts (the window keeps them as it opened).
double ModelSeconds(const CkelNokiaFlash_Chunk_Text& chunk) {
    QElapsedTimer timer;
    timer.start();
    StringEditorModel model(chunk);
    size_t bytes = 0;
    for (int r = 0; r < model.RowCount(); ++r)
        for (int c = 0; c < model.ColumnCount(); ++c)
            bytes += model.CellText(r, c).size();
    return bytes > 0 ? double(timer.nsecsElapsed()) * 1e-9 : 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 11;
    const char* only = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--open") == 0)
            only = argv[i + 1];
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    CkelNokiaFlash small;
    CkelNokiaFlash large;
    if (!BuildDemoImage(small) || !BuildDemoImage(large))
        return 1;
    large.SetKelLength(2u << 20);
    if (!large.ReplaceTextLanguages(LargeTextLanguages()) || !small.GetTextChunk())
        return 1;
    const CkelNokiaFlash_Chunk_Text& few = *small.GetTextChunk();
    const CkelNokiaFlash_Chunk_Text& many = *large.GetTextChunk();
    if (only) {
        // After a first opening, which loads the fonts and styles.
        OpenSeconds(few);
        ProfiledOpen(std::strcmp(only, "many") == 0 ? many : few);
        return 0;
    }
    OpenSeconds(few);
    OpenSeconds(many);
    std::vector<double> a, b, ratios;
    for (int r = 0; r < rounds; ++r) {
        double x, y;
        if (r % 2 == 0) {
            x = OpenSeconds(many);
            y = OpenSeconds(few);
        } else {
            y = OpenSeconds(few);
            x = OpenSeconds(many);
        }
        a.push_back(x);
        b.push_back(y);
        ratios.push_back(x / y);
    }
    std::vector<double> floor;
    for (int r = 0; r < rounds; ++r)
        floor.push_back(ModelSeconds(many));
    const double ratio = Median(ratios);
    std::printf("\n### The text editor window, opened and painted (Qt offscreen, in one process, "
                "medians of %d pairs)\n\n",
                rounds);
    std::printf(
        "| strings | beside | ratio (median) | spread (min-max) | target | ms | beside ms "
        "| the model and one pass over its texts, ms |\n|---|---|---|---|---|---|---|---|\n");
    std::printf("| 47,000 (10 languages of 4,700) | the demo's 33 in 3 languages | %.2f%s | "
                "%.2f-%.2f | <= 1.5 | %.1f | %.1f | %.1f |\n",
                ratio, ratio <= 1.5 ? "" : " (over)",
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), Median(a) * 1e3, Median(b) * 1e3,
                Median(floor) * 1e3);
    return 0;
}
