// Writes one of the program's icons as a PNG: render_icon ICON SIZE FILE.
#include <cstdio>
#include <cstdlib>

#include "gui/icons.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ICON SIZE FILE\n", argv[0]);
        return 2;
    }
    const int icon = std::atoi(argv[1]);
    const int size = std::atoi(argv[2]);
    if (size < 1 || size > 1024) {
        std::fprintf(stderr, "bad size: %s\n", argv[2]);
        return 2;
    }
    if (!gui::DrawIcon(icon, size).save(QString::fromLocal8Bit(argv[3]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
