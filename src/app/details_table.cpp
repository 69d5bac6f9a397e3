#include "app/details_table.h"

#include "base/text.h"
#include "chunks/ldb_chunk.h"
#include "chunks/plmn_chunk.h"
#include "chunks/text_chunk.h"
#include "chunks/tone_chunk.h"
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

namespace {

using Align = DetailsColumn::Align;

std::string LengthCell(uint32_t length) {
    return base::Format("0x%s (%i)", base::HexText(length, false).c_str(),
                        static_cast<int>(length));
}

std::string FlagsCell(uint32_t flags) {
    return base::Format("0x%s", base::HexText(flags, true).c_str());
}

std::string SignedCell(uint32_t number) {
    return base::Format("%i", static_cast<int>(number));
}

void FillTone(const CkelNokiaFlash* doc, DetailsTable& table) {
    table.columns = {{"ID", Align::right, 40},
                     {"Tone Name", Align::left, 100},
                     {"Tone Desc", Align::left, 80},
                     {"Length", Align::right, 100}};
    auto* chunk = doc ? dynamic_cast<CkelNokiaFlash_Chunk_Tone*>(doc->FindChunk("TONE")) : nullptr;
    if (chunk && chunk->ParseTones())
        for (const auto& tone : chunk->GetSubChunks())
            table.rows.push_back({SignedCell(tone->number), tone->GetDisplayName(),
                                  tone->GetDescriptionText(), LengthCell(tone->length)});
    table.summary = base::Format("Total count of tone: %i", static_cast<int>(table.rows.size()));
}

void FillText(const CkelNokiaFlash* doc, DetailsTable& table) {
    table.columns = {{"Lang No.", Align::right, 70},
                     {"Lang Name", Align::left, 70},
                     {"Flags", Align::right, 90},
                     {"Length", Align::right, 120}};
    auto* chunk = doc ? dynamic_cast<CkelNokiaFlash_Chunk_Text*>(doc->FindChunk("TEXT")) : nullptr;
    if (chunk && chunk->ParseLanguages())
        for (const auto& language : chunk->GetSubChunks())
            table.rows.push_back({SignedCell(language->number), language->name,
                                  FlagsCell(language->flags), LengthCell(language->length)});
    table.summary =
        base::Format("Total count of languages: %i", static_cast<int>(table.rows.size()));
}

void FillLdb(const CkelNokiaFlash* doc, DetailsTable& table) {
    table.columns = {{"Lang No.", Align::right, 70},
                     {"Lang Name", Align::left, 70},
                     {"Flags", Align::right, 90},
                     {"Length", Align::right, 120}};
    auto* chunk = doc ? dynamic_cast<CkelNokiaFlash_Chunk_Ldb*>(doc->FindChunk("LDB")) : nullptr;
    if (chunk && chunk->ParseDictionaries())
        for (const auto& dictionary : chunk->GetSubChunks())
            table.rows.push_back({SignedCell(dictionary->number), dictionary->name,
                                  FlagsCell(dictionary->flags), LengthCell(dictionary->length)});
    table.summary =
        base::Format("Total count of T9 dictionaries: %i", static_cast<int>(table.rows.size()));
}

void FillPlmn(const CkelNokiaFlash* doc, DetailsTable& table) {
    table.columns = {{"Country", Align::right, 80},
                     {"Operator", Align::left, 120},
                     {"MCC-MNC", Align::right, 120}};
    size_t countries = 0;
    auto* chunk = doc ? dynamic_cast<CkelNokiaFlash_Chunk_PLMN*>(doc->FindChunk("PLMN")) : nullptr;
    if (chunk && chunk->ParseCountries()) {
        countries = chunk->GetSubChunks().GetSize();
        for (const auto& country : chunk->GetSubChunks()) {
            std::string mcc = country->GetMccText();
            // The country cell only on the country's first operator row.
            std::string countryCell =
                base::Format("%s (%s)", country->GetCountryName().c_str(), mcc.c_str());
            for (size_t i = 0; i < country->mncs.size(); ++i) {
                std::string mnc = country->GetMncText(i);
                table.rows.push_back(
                    {i == 0 ? countryCell : std::string(),
                     base::Format("%s (%s)", country->operatorNames[i].c_str(), mnc.c_str()),
                     base::Format("%s-%s", mcc.c_str(), mnc.c_str())});
            }
        }
    }
    table.summary = base::Format("Total count of countries/operators: %i/%i",
                                 static_cast<int>(countries), static_cast<int>(table.rows.size()));
}

} // namespace

DetailsTable BuildDetailsTable(const CkelNokiaFlash* doc, DetailsKind kind) {
    DetailsTable table;
    switch (kind) {
    case DetailsKind::tone:
        FillTone(doc, table);
        break;
    case DetailsKind::text:
        FillText(doc, table);
        break;
    case DetailsKind::ldb:
        FillLdb(doc, table);
        break;
    case DetailsKind::plmn:
        FillPlmn(doc, table);
        break;
    }
    return table;
}
