/*
 * Reads country records with their operators out of a chunk's bytes and presents them as a details
 * table and as diff records. ParseCountries does the reading and refills the country list;
 * PlmnTable and PlmnRecords each call it before they use the list, so both work on the bytes as
 * they stand at that moment. The network codes stay raw in the records and become text when
 * GetMccText or GetMncText is called. PlmnKind bundles these functions with one that creates the
 * chunk object.
 */
#include "chunks/plmn_chunk.h"

#include <algorithm>

#include "base/text.h"
#include "chunks/record_walk.h"
#include "chunks/text_files.h"

std::string CkelNokiaFlash_Chunk_PLMN::Sub::GetCountryName() const {
    return base::FieldText(countryNameCode, 4);
}

std::string CkelNokiaFlash_Chunk_PLMN::Sub::GetMccText() const {
    // The bytes 0x62 and 0xF2 give "26" and "2", together "262"; the F nibble adds nothing.
    return BcdByteToText(mcc[0]) + BcdByteToText(mcc[1]);
}

std::string CkelNokiaFlash_Chunk_PLMN::Sub::GetMncText(size_t index) const {
    return MncText(mncs[index]);
}

CkelNokiaFlash_Chunk_PLMN::~CkelNokiaFlash_Chunk_PLMN() {
    countries_.DeleteAll();
}

std::string CkelNokiaFlash_Chunk_PLMN::BcdByteToText(uint8_t b) {
    auto digit = [](int n) { return static_cast<char>(n < 10 ? '0' + n : 0x41 + n); };
    std::string text;
    if ((b & 0x0F) != 0x0F)
        text += digit(b & 0x0F);
    if ((b >> 4) != 0x0F)
        text += digit(b >> 4);
    return text;
}

std::string CkelNokiaFlash_Chunk_PLMN::MncText(uint16_t mnc) {
    auto m0 = static_cast<uint8_t>(mnc & 0xFF);
    auto m1 = static_cast<uint8_t>(mnc >> 8);
    // With a high byte of 0xF0 both digits come from m0: 0xF010 has m0 = 0x10 and gives "01".
    // Otherwise setting the low nibbles to F silences them, and each byte gives its high nibble
    // alone: m0 = 0x13 and m1 = 0x20 give "12".
    if (m1 == 0xF0)
        return BcdByteToText(m0);
    return BcdByteToText(m0 | 0x0F) + BcdByteToText(m1 | 0x0F);
}

bool CkelNokiaFlash_Chunk_PLMN::ParseCountries() {
    base::MemFile* mem = GetSegment().GetMemFile();
    if (!mem)
        return false;
    // Emptied first, or a second call would list the countries twice.
    countries_.DeleteAll();
    SeekPastHeader(*mem);
    const uint8_t* data = mem->Data();
    WalkSubChunkRecords(data, GetLength(), 16, [&](const SubChunkRecord& r) {
        // The header size of 16 given to the walk covers the reads of p[8] to p[14].
        const uint8_t* p = data + r.start;
        auto country = std::make_unique<Sub>();
        country->length = r.length;
        std::copy(p + 8, p + 12, country->countryNameCode);
        country->mcc[0] = p[12];
        country->mcc[1] = p[13];
        uint8_t count = p[14];
        // Entries are read inside the record only: one whose fixed four bytes
        // would reach past the record's end ends the operator list, and a name
        // is cut at the record's end.
        uint64_t recordEnd = uint64_t{r.start} + r.length;
        // A record with a stored length below 20 has no room for an entry: the loop does not run
        // and the country is kept without operators.
        uint64_t entry = uint64_t{r.start} + 16;
        country->mncs.reserve(count);
        country->operatorNames.reserve(count);
        for (int i = 0; i < count && entry + 4 <= recordEnd; ++i) {
            const uint8_t* e = data + entry;
            country->mncs.push_back(static_cast<uint16_t>(e[1] | (e[2] << 8)));
            // The loop condition keeps entry + 4 at or below recordEnd, so this subtraction cannot
            // wrap.
            uint64_t nameLength = std::min<uint64_t>(e[3], recordEnd - (entry + 4));
            country->operatorNames.push_back(
                base::FieldText(e + 4, static_cast<size_t>(nameLength)));
            // The step counts from the entry's first byte. The loop also ends by count, so a step
            // of 0 cannot keep it running.
            entry += e[0];
        }
        country->operatorCount = static_cast<uint8_t>(country->mncs.size());
        countries_.Add(std::move(country));
    });
    return true;
}

namespace {

DetailsTable PlmnTable(CkelNokiaFlash_Chunk* chunk) {
    using Align = DetailsColumn::Align;
    DetailsTable table;
    table.columns = {{"Country", Align::right, 80},
                     {"Operator", Align::left, 120},
                     {"MCC-MNC", Align::right, 120}};
    size_t countries = 0;
    auto* plmn = dynamic_cast<CkelNokiaFlash_Chunk_PLMN*>(chunk);
    // For a chunk of another class or without a buffer the table keeps its columns, has no rows,
    // and the summary says 0/0.
    if (plmn && plmn->ParseCountries()) {
        countries = plmn->GetSubChunks().GetSize();
        for (const auto& country : plmn->GetSubChunks()) {
            std::string mcc = country->GetMccText();
            // The country cell only on the country's first operator row.
            std::string countryCell =
                base::Format("%s (%s)", country->GetCountryName().c_str(), mcc.c_str());
            // A country without operators gets no row but still counts in the summary: two
            // countries with three and no operators give 2/3.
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
    return table;
}

std::vector<ChunkRecord> PlmnRecords(CkelNokiaFlash_Chunk& chunk) {
    std::vector<ChunkRecord> out;
    auto* plmn = dynamic_cast<CkelNokiaFlash_Chunk_PLMN*>(&chunk);
    const base::MemFile* mem = chunk.GetSegment().GetMemFile();
    if (!plmn || !mem || !plmn->ParseCountries())
        return out;
    // The same walk as the country list's, for the records' places.
    std::vector<SubChunkRecord> places;
    // The bytes, length and header size must match those in ParseCountries; only then does
    // places[i] belong to countries[i].
    WalkSubChunkRecords(mem->Data(), chunk.GetLength(), 16,
                        [&](const SubChunkRecord& s) { places.push_back(s); });
    const auto& countries = plmn->GetSubChunks();
    for (size_t i = 0; i < countries.GetSize() && i < places.size(); ++i) {
        const CkelNokiaFlash_Chunk_PLMN::Sub& c = *countries[i];
        ChunkRecord r;
        r.name = c.GetCountryName();
        r.id = EscapeText(reinterpret_cast<const uint8_t*>(r.name.data()), r.name.size()) + " (" +
               c.GetMccText() + ")";
        // The key holds the name unescaped, unlike the id, with a line break between name and
        // code.
        r.key = r.name + "\n" + c.GetMccText();
        r.start = places[i].start;
        r.length = places[i].length;
        for (size_t k = 0; k < c.mncs.size(); ++k)
            r.operators.emplace_back(c.GetMccText() + "-" + c.GetMncText(k), c.operatorNames[k]);
        out.push_back(std::move(r));
    }
    return out;
}

} // namespace

const ChunkKind& PlmnKind() {
    // Built at the first call; later calls return the same object.
    static const ChunkKind kind = {"PLMN",
                                   DetailsKind::plmn,
                                   [] {
                                       return std::unique_ptr<CkelNokiaFlash_Chunk>(
                                           std::make_unique<CkelNokiaFlash_Chunk_PLMN>());
                                   },
                                   PlmnTable,
                                   "country",
                                   PlmnRecords,
                                   nullptr};
    return kind;
}
