#include "app/details_table.h"

#include "base/text.h"
#include "image/flash.h"

bool DetailsKindForName(uint32_t nameCode, DetailsKind& kind) {
    if (base::NameEquals(nameCode, "TONE"))
        kind = DetailsKind::tone;
    else if (base::NameEquals(nameCode, "TEXT"))
        kind = DetailsKind::text;
    else if (base::NameEquals(nameCode, "LDB"))
        kind = DetailsKind::ldb;
    else if (base::NameEquals(nameCode, "PLMN"))
        kind = DetailsKind::plmn;
    else
        return false;
    return true;
}

std::string DetailsClipboardText(const DetailsTable& table) {
    std::string text;
    for (const auto& row : table.rows) {
        for (size_t c = 0; c < table.columns.size(); ++c) {
            if (c > 0)
                text += '\t';
            if (c < row.size())
                text.append(row[c], 0, 1023);
        }
        text += "\r\n";
    }
    return text;
}

// Filled in with the chunk kinds.
DetailsTable BuildDetailsTable(const CkelNokiaFlash* doc, DetailsKind kind) {
    (void)doc;
    (void)kind;
    return {};
}
