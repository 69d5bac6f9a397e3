// Any bytes as an "Exploded" description with its part files: the first piece
// of the input is the description, each further piece the part file under the
// next part name the description lists. The open must never read or write
// outside the description's folder, and whatever loads must save and explode
// again byte for byte (in place, unless the description names no image).

#include <cstdint>
#include <string>

#include "base/path.h"
#include "fuzz_support.h"
#include "image/flash.h"

using fuzz::Bytes;
using fuzz::Check;

namespace {

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Sandbox& box = fuzz::Sandbox::Get();
    box.Clear();

    std::vector<Bytes> pieces = fuzz::SplitPieces(data, size);
    const std::string description = box.File("d.Exploded");
    box.PutInput("d.Exploded", pieces[0]);
    std::vector<std::string> lines = fuzz::Lines(pieces[0]);
    size_t next = 1;
    for (size_t i = 0; i + 1 < lines.size() && next < pieces.size(); i += 2) {
        std::string key = Lower(lines[i]);
        const std::string& name = lines[i + 1];
        if ((key == "[mcu]" || key == "[kel_header]" || key == "[chunks]" || key == "[crc]") &&
            base::IsPlainFileName(name) && name != "d.Exploded" &&
            !fuzz::FileExists(box.File(name)))
            if (box.PutInput(name, pieces[next]))
                ++next;
    }

    CkelNokiaFlash doc;
    bool opened = doc.OnOpenDocument(description).Ok();
    box.CheckClean();
    Check(opened == doc.HasChunks(), "an open that disagrees with the chunk list");
    if (!opened)
        return 0;
    // A file that is no description opens as a flash image and bears no path.
    const bool fromParts = !doc.GetPathName().empty();
    // A description that names no image bears its folder's path.
    const bool namesNoImage = fromParts && doc.GetPathName() + "/" == box.Work();
    if (fromParts) {
        Check(namesNoImage || base::FolderOf(doc.GetPathName()) == box.Work(),
              "a reopened image bears a path outside the description's folder");
        Check(doc.IsModified(), "an image opened from its parts is not marked modified");
    }
    const std::string target = fromParts ? doc.GetPathName() : box.File("image.fls");
    fuzz::ShowEverything(doc);
    fuzz::CheckExplodeRoundTrip(doc);
    if (namesNoImage) {
        Check(!doc.OnSaveDocument(target).Ok(), "a save in place of a description naming no image");
        box.CheckClean();
        return 0;
    }

    // Saving goes to the image path the description names, inside its folder.
    Bytes written;
    bool writable = fuzz::WrittenImage(doc, written);
    box.Expect(base::FileNameOf(target));
    bool saved = doc.OnSaveDocument(target).Ok();
    // A description may name an image no file can bear (a name over 255 bytes);
    // the browser's file system in memory bears names of any length.
#ifdef __EMSCRIPTEN__
    const bool nameFits = true;
#else
    const bool nameFits = base::FileNameOf(target).size() <= 255;
#endif
    Check(saved == (writable && nameFits), "a save that disagrees with writing the image");
    if (saved)
        Check(fuzz::ReadFile(target) == written, "a saved image differs from the written one");
    box.CheckClean();
    return 0;
}
