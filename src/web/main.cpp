// The page's module: kelmanager as the desktop starts it, drawn by the page.
#include <emscripten.h>

#include <string>
#include <vector>

#include "app/demo_image.h"
#include "app/kel_app.h"
#include "image/flash.h"
#include "web/web_ports.h"

// clang-format off
EM_JS(int, kel_page_asks_demo, (), {
    return new URLSearchParams(location.search).has('demo') ? 1 : 0;
});
// clang-format on

namespace {

// The demo image written where an opened file would be, so that it opens as
// an image named on the desktop's command line does; empty when it cannot be
// built (the start then opens no image).
std::string WriteDemoImage(web::WebPorts& ports) {
    const std::string folder = ports.Files().NewFolder("demo");
    const std::string path = folder + "/demo.fls";
    CkelNokiaFlash doc;
    if (!BuildDemoImage(doc) || !doc.OnSaveDocument(path))
        return "";
    ports.Files().Watch(folder, "", false);
    return path;
}

} // namespace

int main() {
    web::WebPorts ports;
    std::vector<std::string> args;
    if (kel_page_asks_demo())
        if (std::string demo = WriteDemoImage(ports); !demo.empty())
            args.push_back(demo);
    // A page cannot close itself: Exit ends the program's run (with its
    // questions about unsaved changes), and it starts again, empty.
    for (;;) {
        CKELApp app(ports);
        // The page's files are copies in its memory, let go when their image
        // closes: it keeps no recent files, and the menu shows its placeholder.
        app.SetRecentFileCount(0);
        ports.SetAppName([&app] { return app.GetAppName(); });
        ports.SetOpenDocument([&app] {
            const CkelNokiaFlash* doc = app.GetDocument();
            return doc ? doc->GetPathName() : std::string();
        });
        app.Run(args);
        ports.SetOpenDocument(nullptr);
        ports.SetAppName(nullptr);
        ports.Files().Release("");
        args.clear();
    }
}
