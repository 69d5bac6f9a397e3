#include "app/window_texts.h"

#include "base/text.h"
#include "image/flash.h"

std::string KelChecksumCell(uint32_t stored, uint32_t computed) {
    if (computed != 0 && computed != stored)
        return base::Format("0x%08X!", computed);
    return base::Format("0x%08X", stored);
}

WindowTexts ComputeWindowTexts(const CkelNokiaFlash* doc) {
    WindowTexts t;
    if (!doc || !doc->HasChunks())
        return t;
    t.loaded = true;
    t.pathName = doc->GetPathName();
    const std::string version = doc->GetHeaderLine(0);
    const std::string code = doc->GetHeaderLine(2);
    t.version = version;
    t.model = base::Format("%s (%s)", doc->GetModelName().c_str(), code.c_str());
    t.date = doc->GetHeaderLine(1);
    t.package = doc->GetPackage();

    t.rows.reserve(doc->GetChunkCount() + 2);
    if (doc->HasMcu()) {
        WindowListRow mcu;
        uint32_t length = doc->GetMcuLength();
        mcu.cells = {"MCU", base::Format("%s (%s)", code.c_str(), version.c_str()),
                     base::Format("0x%04X", doc->GetMcuChecksum()),
                     base::Format("0x%s (%i)", base::HexText(length, false).c_str(),
                                  static_cast<int>(length))};
        t.rows.push_back(std::move(mcu));
    }
    WindowListRow kel;
    t.imageChecksum = doc->ComputeImageChecksum();
    kel.cells = {"KEL", "", KelChecksumCell(doc->GetStoredImageChecksum(), t.imageChecksum), ""};
    t.rows.push_back(std::move(kel));

    for (size_t i = 0; i < doc->GetChunkCount(); ++i) {
        const CkelNokiaFlash_Chunk* chunk = doc->GetChunk(i);
        WindowListRow row;
        uint32_t length = chunk->GetLength();
        row.cells = {" - " + chunk->GetName(), chunk->GetVersion(),
                     "0x" + base::HexText(chunk->GetStoredChecksum(), false),
                     base::Format("0x%s (%i)", base::HexText(length, false).c_str(),
                                  static_cast<int>(length))};
        row.itemData = static_cast<int>(i);
        t.rows.push_back(std::move(row));
    }
    return t;
}
