/*
 * Turns a document into the main window's strings in one pass: the header fields first, then the
 * MCU row if there is an MCU, the KEL row, and the chunks by index. The document is only read.
 * KelChecksumStale decides both the mark in the KEL cell and that row's stale flag, so the two
 * agree; chunk rows take the decision from CheckChunkChecksum. StaleToolTip words the warning for
 * both kinds of row.
 */
#include "app/window_texts.h"

#include "app/resources.h"
#include "base/text.h"
#include "chunks/chunk.h"
#include "image/flash.h"

namespace {

// The pop-ups and the item that lead to a command, as "Tools › Item"; empty
// when no item has it.
std::string MenuPathOf(const std::vector<frame::MenuItemResource>& items, int command) {
    for (const frame::MenuItemResource& item : items) {
        if (item.separator)
            continue;
        if (!item.IsPopup() && item.id == command)
            return base::WithoutMnemonics(item.text);
        // Searches depth first, so the first match in menu order wins. Each enclosing pop-up puts
        // its own text in front as the recursion returns; one without a match adds nothing and the
        // search goes on.
        if (item.IsPopup())
            if (std::string inner = MenuPathOf(item.items, command); !inner.empty())
                return base::WithoutMnemonics(item.text) + " \xE2\x80\xBA " + inner; // U+203A
    }
    return {};
}

// Why a row is marked: both values as the row's cell writes them, and the
// menu command that makes them agree.
std::string StaleToolTip(const std::string& stored, const std::string& computed) {
    // The menu is searched on the first call only; later calls reuse the path.
    static const std::string command = MenuPathOf(res::MainMenu().items, res::ID_UPDATE_ALL_CRCS);
    return "Stored checksum " + stored + ", computed " + computed + ": the checksum is stale.\n" +
           command + " puts it right.";
}

} // namespace

bool KelChecksumStale(uint32_t stored, uint32_t computed) {
    // A computed 0 means there is nothing to compare with, so stored 5 with computed 0 is not
    // stale, but stored 5 with computed 6 is.
    return computed != 0 && computed != stored;
}

std::string KelChecksumCell(uint32_t stored, uint32_t computed) {
    // Stored 5 and computed 6 give "0x00000006!"; with computed 0 the cell is "0x00000005".
    if (KelChecksumStale(stored, computed))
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

    // Two more than the chunks, for the MCU and KEL rows.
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
    const uint32_t storedImage = doc->GetStoredImageChecksum();
    kel.cells = {"KEL", "", KelChecksumCell(storedImage, t.imageChecksum), ""};
    if (KelChecksumStale(storedImage, t.imageChecksum)) {
        kel.stale = true;
        kel.storedChecksum = storedImage;
        kel.computedChecksum = t.imageChecksum;
        kel.toolTip = StaleToolTip(base::Format("0x%08X", storedImage),
                                   base::Format("0x%08X", t.imageChecksum));
    }
    t.rows.push_back(std::move(kel));

    for (size_t i = 0; i < doc->GetChunkCount(); ++i) {
        const CkelNokiaFlash_Chunk* chunk = doc->GetChunk(i);
        WindowListRow row;
        uint32_t length = chunk->GetLength();
        row.cells = {" - " + chunk->GetName(), chunk->GetVersion(),
                     "0x" + base::HexText(chunk->GetStoredChecksum(), false),
                     base::Format("0x%s (%i)", base::HexText(length, false).c_str(),
                                  static_cast<int>(length))};
        // Chunk 0 is row 2 with an MCU row and row 1 without, so the row's position cannot stand
        // for the chunk.
        row.itemData = static_cast<int>(i);
        // Unlike the KEL cell, the CRC cell keeps the stored value without a mark; the computed
        // one goes to the tool tip.
        if (const ChunkChecksumCheck check = CheckChunkChecksum(*chunk); check.IsStale()) {
            row.stale = true;
            row.storedChecksum = check.stored;
            row.computedChecksum = check.computed;
            row.toolTip = StaleToolTip("0x" + base::HexText(check.stored, false),
                                       "0x" + base::HexText(check.computed, false));
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}
