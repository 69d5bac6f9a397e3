// Any bytes as a flash image: load them, show everything the windows show,
// update the checksums, write the image, export its parts, explode it and
// reopen the description. Whatever loads must come back byte for byte.

#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "image/flash.h"

using fuzz::Bytes;
using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Sandbox& box = fuzz::Sandbox::Get();
    box.Clear();

    CkelNokiaFlash doc;
    if (!fuzz::LoadFromBytes(doc, Bytes(data, data + size))) {
        Check(!doc.HasChunks(), "a refused image left chunks behind");
        fuzz::ShowEverything(doc);
        return 0;
    }
    Check(doc.HasChunks(), "a loaded image without chunks");
    Check(doc.GetKelOffset() % kKelAlignment == 0, "a KEL area off its alignment");
    fuzz::ShowEverything(doc);

    // A saved image loads again as the same image.
    Bytes written;
    const bool writable = fuzz::WrittenImage(doc, written);
    if (writable) {
        Check(written.size() == size, "a saved image of another length");
        Check(std::memcmp(written.data(), data, doc.GetMcuLength() + kKelHeaderSize) == 0,
              "the MCU part or the KEL header changed on saving");
        CkelNokiaFlash again;
        Check(fuzz::LoadFromBytes(again, written), "a saved image does not load");
        Bytes rewritten;
        Check(fuzz::WrittenImage(again, rewritten) && rewritten == written,
              "a saved image does not save the same again");
    }

    // The part exports hold what a save would write, or fail without a file.
    const std::string mcuPath = box.File("image.mcu");
    const std::string kelPath = box.File("image.kel");
    bool mcuOk = doc.ExportMcu(mcuPath).Ok();
    Check(mcuOk == doc.HasMcu(), "the MCU export failed, or succeeded without an MCU part");
    Check(mcuOk == fuzz::FileExists(mcuPath), "a failed MCU export left a file");
    if (mcuOk)
        Check(fuzz::ReadFile(mcuPath) == Bytes(data, data + doc.GetMcuLength()),
              "the MCU export differs from the MCU part");
    bool kelOk = doc.ExportKel(kelPath).Ok();
    Check(kelOk == writable, "the KEL export and the save disagree");
    Check(kelOk == fuzz::FileExists(kelPath), "a failed KEL export left a file");
    if (kelOk)
        Check(fuzz::ReadFile(kelPath) == Bytes(written.begin() + doc.GetMcuLength(), written.end()),
              "the KEL export differs from the saved KEL area");

    fuzz::CheckExplodeRoundTrip(doc);

    // Updating every checksum changes no byte but the checksums; it fails,
    // changing nothing, only when the image checksum cannot be computed.
    Bytes before;
    const bool wasWritable = fuzz::WrittenImage(doc, before);
    const bool updatedAll = doc.UpdateAllChecksums().Ok();
    Check(updatedAll == (!doc.HasMcu() || wasWritable), "the checksum update failed");
    if (!updatedAll) {
        Bytes after;
        Check(fuzz::WrittenImage(doc, after) == wasWritable && after == before,
              "a failed checksum update changed the image");
    }
    fuzz::ShowEverything(doc);
    Bytes updated;
    Check(fuzz::WrittenImage(doc, updated) == writable,
          "updating the checksums changed the layout");
    if (writable && doc.HasMcu())
        Check(doc.ComputeImageChecksum() == doc.GetStoredImageChecksum(),
              "the image checksum is stale right after its update");

    box.CheckClean();
    return 0;
}
