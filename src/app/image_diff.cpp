#include "app/image_diff.h"

#include <algorithm>
#include <limits>
#include <map>

#include "app/differing_bytes.h"
#include "base/text.h"
#include "chunks/chunk_kinds.h"
#include "chunks/text_chunk.h"
#include "chunks/text_files.h"
#include "image/flash.h"

namespace {

// Stands for "no item on this side" in a pair. It must be tested before a pair's number is used as
// an index.
constexpr size_t kNone = std::numeric_limits<size_t>::max();

// A text as the strings file escapes it, its bytes 0x80 to 0xFF as the UTF-8
// of U+0080 to U+00FF (as details shows them), so that each stays one line.
std::string Escaped(const std::string& bytes) {
    std::string out;
    size_t run = 0;
    // Runs one step past the last byte so that the final ASCII run is flushed too. For the bytes
    // a, b, 0xE9, c the output is the escaped run "ab", then U+00E9 in UTF-8, then the escaped run
    // "c".
    for (size_t i = 0; i <= bytes.size(); ++i) {
        // The cast matters where char is signed: without it 0xE9 would be negative and pass as
        // below 0x80.
        if (i < bytes.size() && static_cast<uint8_t>(bytes[i]) < 0x80)
            continue;
        out += EscapeText(reinterpret_cast<const uint8_t*>(bytes.data()) + run, i - run);
        if (i < bytes.size())
            base::AppendUtf8(out, static_cast<uint8_t>(bytes[i]));
        run = i + 1;
    }
    return out;
}

std::string Hex32(uint32_t v) {
    return base::Format("0x%08X", v);
}

// Compares the raw values and escapes only what is stored. Equal values add nothing, so an empty
// list means that no field differs, which DiffHeader and the state of languages and operators rely
// on.
void AddField(std::vector<FieldDiff>& fields, const std::string& field, const std::string& a,
              const std::string& b, bool text) {
    if (a != b)
        fields.push_back({field, text ? Escaped(a) : a, text ? Escaped(b) : b, text});
}

// Pairs the items of a and b that carry the same key, the n-th of a key in a
// with the n-th in b. The pairs come in a's order, each item that only b has
// placed before the next item of a that comes after it in b.
std::vector<std::pair<size_t, size_t>> MatchByKey(const std::vector<std::string>& a,
                                                  const std::vector<std::string>& b) {
    // Positions in b under each key, in ascending order. Example for the whole method: a = X, Y, X
    // and b = X, Z, X, X give the pairs (0,0), (1,none), (none,1), (2,2), (none,3).
    std::map<std::string, std::vector<size_t>> inB;
    for (size_t j = 0; j < b.size(); ++j)
        inB[b[j]].push_back(j);
    std::map<std::string, size_t> used;
    std::vector<size_t> partner(a.size(), kNone);
    std::vector<bool> taken(b.size(), false);
    for (size_t i = 0; i < a.size(); ++i) {
        // Counts how often the key has come up in a so far, starting from 0, so the second X of a
        // looks for the second X of b.
        size_t n = used[a[i]]++;
        auto it = inB.find(a[i]);
        if (it != inB.end() && n < it->second.size()) {
            partner[i] = it->second[n];
            taken[partner[i]] = true;
        }
    }
    std::vector<std::pair<size_t, size_t>> pairs;
    std::vector<bool> done(b.size(), false);
    // j only moves forward over b. When items have changed places, a later partner can lie behind
    // j, and then nothing is put before it: a = P, Q and b = Q, P give (0,1), (1,0).
    size_t j = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (partner[i] != kNone) {
            // What b has on its own before this partner comes first.
            for (; j < partner[i]; ++j)
                if (!taken[j] && !done[j]) {
                    pairs.emplace_back(kNone, j);
                    done[j] = true;
                }
            done[partner[i]] = true;
        }
        pairs.emplace_back(i, partner[i]);
    }
    // Adds what only b has after the last partner reached. The done marks keep out the items that
    // were already placed above.
    for (j = 0; j < b.size(); ++j)
        if (!taken[j] && !done[j])
            pairs.emplace_back(kNone, j);
    return pairs;
}

// A missing side decides before differ is looked at. MatchByKey never leaves both sides empty, so
// the order of the two tests does not matter.
DiffState StateOf(size_t a, size_t b, bool differ) {
    if (a == kNone)
        return DiffState::added;
    if (b == kNone)
        return DiffState::removed;
    return differ ? DiffState::changed : DiffState::same;
}

BytesDiff CompareBytes(const uint8_t* a, uint64_t aLength, const uint8_t* b, uint64_t bLength) {
    BytesDiff d;
    d.aLength = aLength;
    d.bLength = bLength;
    // Only the common length is compared byte by byte; the excess of the longer run counts as
    // differing. With lengths 10 and 12 and one difference at offset 3, differing is 3 and
    // firstOffset 3; with none in common, differing is 2 and firstOffset 10.
    const uint64_t common = std::min(aLength, bLength);
    const DifferingBytes inCommon = CountDifferingBytes(a, b, common);
    d.differing = inCommon.count;
    if (inCommon.count > 0)
        d.firstOffset = inCommon.first;
    if (aLength != bLength) {
        if (inCommon.count == 0)
            d.firstOffset = common;
        d.differing += std::max(aLength, bLength) - common;
    }
    return d;
}

// The bytes of a chunk, or of a segment; none for an empty one.
const uint8_t* BytesOf(const CkelNokiaFlash_Segment& segment) {
    const base::MemFile* mem = segment.GetMemFile();
    return mem ? mem->Data() : nullptr;
}

// The lengths are compared first so that std::equal cannot read past the end of b. Two empty runs
// are equal without touching the pointers, which BytesOf may give as null.
bool SameBytes(const uint8_t* a, uint64_t aLength, const uint8_t* b, uint64_t bLength) {
    return aLength == bLength && (aLength == 0 || std::equal(a, a + aLength, b));
}

// --- TEXT ----------------------------------------------------------------------------

std::vector<LanguageDiff> DiffLanguages(const CkelNokiaFlash_Chunk_Text& a,
                                        const CkelNokiaFlash_Chunk_Text& b) {
    const std::vector<TextLanguage> la = ReadTextLanguages(a);
    const std::vector<TextLanguage> lb = ReadTextLanguages(b);
    auto keys = [](const std::vector<TextLanguage>& languages) {
        std::vector<std::string> k;
        for (const TextLanguage& l : languages)
            k.push_back(base::Format("%u ", l.number) + l.name);
        return k;
    };
    std::vector<std::pair<size_t, size_t>> pairs = MatchByKey(keys(la), keys(lb));
    // A language only a has and one only b has, of one number: the same
    // language renamed, matched in the order they come.
    for (auto& [i, j] : pairs) {
        if (j != kNone || i == kNone)
            continue;
        for (auto& other : pairs)
            if (other.first == kNone && other.second != kNone &&
                lb[other.second].number == la[i].number) {
                j = other.second;
                other.second = kNone;
                break;
            }
    }
    std::vector<LanguageDiff> out;
    for (auto [i, j] : pairs) {
        if (i == kNone && j == kNone)
            continue;
        const TextLanguage& one = i != kNone ? la[i] : lb[j];
        LanguageDiff d;
        d.number = one.number;
        d.name = Escaped(one.name);
        d.bName = j != kNone ? Escaped(lb[j].name) : d.name;
        d.aStrings = i != kNone ? la[i].strings.size() : 0;
        d.bStrings = j != kNone ? lb[j].strings.size() : 0;
        if (i != kNone && j != kNone) {
            if (la[i].name != lb[j].name)
                AddField(d.fields, "name", la[i].name, lb[j].name, true);
            AddField(d.fields, "flags", Hex32(la[i].flags), Hex32(lb[j].flags), false);
            const auto& sa = la[i].strings;
            const auto& sb = lb[j].strings;
            for (size_t k = 0; k < std::max(sa.size(), sb.size()); ++k) {
                StringDiff s;
                s.index = k;
                s.inA = k < sa.size();
                s.inB = k < sb.size();
                if (s.inA && s.inB && sa[k] == sb[k]) {
                    ++d.unchanged;
                    continue;
                }
                if (s.inA)
                    s.a = Escaped(sa[k]);
                if (s.inB)
                    s.b = Escaped(sb[k]);
                d.strings.push_back(std::move(s));
            }
        }
        d.state = StateOf(i, j, !d.fields.empty() || !d.strings.empty());
        if (d.state != DiffState::same)
            out.push_back(std::move(d));
    }
    return out;
}

// --- records of the other kinds --------------------------------------------------

std::vector<RecordDiff> DiffOperators(const ChunkRecord& a, const ChunkRecord& b) {
    // The first member of each pair is the key and the second the name, so a matched operator can
    // differ only in its name.
    auto keys = [](const ChunkRecord& r) {
        std::vector<std::string> k;
        for (const auto& op : r.operators)
            k.push_back(op.first);
        return k;
    };
    std::vector<RecordDiff> out;
    for (auto [i, j] : MatchByKey(keys(a), keys(b))) {
        const auto& one = i != kNone ? a.operators[i] : b.operators[j];
        RecordDiff d;
        d.kind = "operator";
        d.id = one.first;
        // The name comes from b when b has the operator, otherwise from a. A renamed one therefore
        // shows its new name in d.name and both names in the field.
        d.name = Escaped(j != kNone ? b.operators[j].second : one.second);
        if (i != kNone && j != kNone)
            AddField(d.fields, "name", a.operators[i].second, b.operators[j].second, true);
        d.state = StateOf(i, j, !d.fields.empty());
        if (d.state != DiffState::same)
            out.push_back(std::move(d));
    }
    return out;
}

// Expects aData and bData to be the bytes of the chunks the records were read from, because each
// record's start is used as an offset into them.
std::vector<RecordDiff> DiffRecords(const char* kind, const std::vector<ChunkRecord>& a,
                                    const uint8_t* aData, const std::vector<ChunkRecord>& b,
                                    const uint8_t* bData) {
    auto keys = [](const std::vector<ChunkRecord>& records) {
        std::vector<std::string> k;
        for (const ChunkRecord& r : records)
            k.push_back(r.key);
        return k;
    };
    std::vector<RecordDiff> out;
    for (auto [i, j] : MatchByKey(keys(a), keys(b))) {
        const ChunkRecord& one = j != kNone ? b[j] : a[i];
        RecordDiff d;
        d.kind = kind;
        d.id = one.id;
        d.name = Escaped(one.name);
        d.aLength = i != kNone ? a[i].length : 0;
        d.bLength = j != kNone ? b[j].length : 0;
        bool differ = false;
        if (i != kNone && j != kNone) {
            const ChunkRecord& ra = a[i];
            const ChunkRecord& rb = b[j];
            // Fields are paired by position, as far as both records have them. Every field except
            // "flags" is treated as text, and so escaped and quoted.
            for (size_t f = 0; f < ra.fields.size() && f < rb.fields.size(); ++f)
                AddField(d.fields, ra.fields[f].first, ra.fields[f].second, rb.fields[f].second,
                         ra.fields[f].first != "flags");
            d.operators = DiffOperators(ra, rb);
            // The bytes alone decide whether a record has changed; fields and operators only
            // explain it. A changed record may therefore list no field at all.
            differ = !SameBytes(aData + ra.start, ra.length, bData + rb.start, rb.length);
        }
        d.state = StateOf(i, j, differ);
        if (d.state != DiffState::same)
            out.push_back(std::move(d));
    }
    return out;
}

// Chunks matched by name are of one kind: its records are compared.
std::vector<RecordDiff> DiffChunkRecords(CkelNokiaFlash_Chunk& a, CkelNokiaFlash_Chunk& b) {
    const uint8_t* aData = BytesOf(a.GetSegment());
    const uint8_t* bData = BytesOf(b.GetSegment());
    const ChunkKind* kind = FindChunkKind(a.GetNameCode());
    // Both name codes must lead to the same registry entry, compared by address, because only one
    // kind's reader is used for both chunks. Empty chunks, unknown names and kinds without a
    // record reader give an empty list.
    if (!aData || !bData || !kind || !kind->records || kind != FindChunkKind(b.GetNameCode()))
        return {};
    return DiffRecords(kind->recordKind, kind->records(a), aData, kind->records(b), bData);
}

// --- the image ----------------------------------------------------------------------

std::string HeaderWord(const CkelNokiaFlash& doc) {
    // Reads the four bytes at offset 36 as a big-endian number: 00 01 02 03 gives 0x00010203. A
    // header too short for it gives an empty string, so two such headers count as equal here.
    uint8_t word[4] = {};
    if (doc.GetKelHeaderSegment().Read(word, 36, 4) != 4)
        return {};
    return Hex32(base::ReadU32BE(word));
}

// Shows the first two tail bytes in stored order, 12 34 as 0x1234; a shorter tail gives an empty
// string.
std::string TailStart(const CkelNokiaFlash& doc) {
    uint8_t start[2] = {};
    if (doc.GetTailSegment().Read(start, 0, 2) != 2)
        return {};
    return base::Format("0x%02X%02X", start[0], start[1]);
}

std::vector<FieldDiff> DiffHeader(const CkelNokiaFlash& a, const CkelNokiaFlash& b) {
    std::vector<FieldDiff> fields;
    AddField(fields, "version", a.GetHeaderLine(0), b.GetHeaderLine(0), true);
    AddField(fields, "date", a.GetHeaderLine(1), b.GetHeaderLine(1), true);
    AddField(fields, "product code", a.GetHeaderLine(2), b.GetHeaderLine(2), true);
    AddField(fields, "package", a.GetPackage(), b.GetPackage(), true);
    AddField(fields, "header word", HeaderWord(a), HeaderWord(b), false);
    const CkelNokiaFlash_Segment& ha = a.GetKelHeaderSegment();
    const CkelNokiaFlash_Segment& hb = b.GetKelHeaderSegment();
    // A fallback for headers that differ only outside the fields above. It has to run before the
    // KEL length, checksum and tail are added, because fields.empty() must speak for the header
    // alone. The entry leaves a empty and puts the whole message in b.
    if (fields.empty() && !SameBytes(BytesOf(ha), ha.GetLength(), BytesOf(hb), hb.GetLength())) {
        BytesDiff d = CompareBytes(BytesOf(ha), ha.GetLength(), BytesOf(hb), hb.GetLength());
        fields.push_back({"header bytes", "",
                          base::Format("%llu differ, the first at offset %llu",
                                       static_cast<unsigned long long>(d.differing),
                                       static_cast<unsigned long long>(d.firstOffset)),
                          false});
    }
    AddField(fields, "KEL length", base::Format("%u", a.GetKelLength()),
             base::Format("%u", b.GetKelLength()), false);
    AddField(fields, "image checksum", Hex32(a.GetStoredImageChecksum()),
             Hex32(b.GetStoredImageChecksum()), false);
    AddField(fields, "tail start", TailStart(a), TailStart(b), false);
    return fields;
}

// At least one of a and b must be non-null. The index of a missing side is expected to be -1.
ChunkDiff DiffChunk(CkelNokiaFlash_Chunk* a, int aIndex, CkelNokiaFlash_Chunk* b, int bIndex) {
    ChunkDiff d;
    CkelNokiaFlash_Chunk* one = b ? b : a;
    d.name = one->GetName();
    d.aIndex = aIndex;
    d.bIndex = bIndex;
    d.aLength = a ? a->GetLength() : 0;
    d.bLength = b ? b->GetLength() : 0;
    if (!a) {
        d.state = DiffState::added;
        return d;
    }
    if (!b) {
        d.state = DiffState::removed;
        return d;
    }
    const uint8_t* aData = BytesOf(a->GetSegment());
    const uint8_t* bData = BytesOf(b->GetSegment());
    // Equal bytes settle the chunk without parsing it. The indexes may still differ, so a chunk
    // that only moved is the same.
    if (SameBytes(aData, d.aLength, bData, d.bLength)) {
        d.state = DiffState::same;
        return d;
    }
    d.state = DiffState::changed;
    AddField(d.fields, "version", a->GetVersion(), b->GetVersion(), true);
    AddField(d.fields, "checksum", Hex32(a->GetStoredChecksum()), Hex32(b->GetStoredChecksum()),
             false);
    auto* ta = dynamic_cast<CkelNokiaFlash_Chunk_Text*>(a);
    auto* tb = dynamic_cast<CkelNokiaFlash_Chunk_Text*>(b);
    // Both chunks must be of the text class to be compared by language. Any other pair goes to
    // DiffChunkRecords, which may return nothing; the chunk then stays changed without details.
    if (ta && tb)
        d.languages = DiffLanguages(*ta, *tb);
    else
        d.records = DiffChunkRecords(*a, *b);
    return d;
}

// --- the text form -------------------------------------------------------------------

char Mark(DiffState state) {
    switch (state) {
    case DiffState::same:
        return '=';
    case DiffState::changed:
        return '~';
    case DiffState::added:
        return '+';
    case DiffState::removed:
        return '-';
    }
    return '?';
}

std::string Value(const FieldDiff& f, const std::string& v) {
    return f.text ? "\"" + v + "\"" : v;
}

// A non-text field with an empty a prints b alone, while an empty text still prints as "" -> "x".
void FieldLines(std::string& out, const std::vector<FieldDiff>& fields, const std::string& indent) {
    for (const FieldDiff& f : fields)
        out += indent + "~ " + f.field + ": " +
               (f.a.empty() && !f.text ? f.b : Value(f, f.a) + " -> " + Value(f, f.b)) + "\n";
}

// A changed item whose length stayed the same shows one number: 120 and 120 give "120 bytes", 120
// and 128 give "120 -> 128 bytes".
std::string Lengths(uint64_t a, uint64_t b, DiffState state) {
    if (state == DiffState::added)
        return base::Format("%llu bytes", static_cast<unsigned long long>(b));
    if (state == DiffState::removed || a == b)
        return base::Format("%llu bytes", static_cast<unsigned long long>(a));
    return base::Format("%llu -> %llu bytes", static_cast<unsigned long long>(a),
                        static_cast<unsigned long long>(b));
}

// Calls itself for a country's operators, one indent deeper; DiffOperators gives those no
// operators of their own, so it stops there. Operators print no length because theirs are never
// set, and a country prints its id without the name.
void RecordLines(std::string& out, const RecordDiff& r, const std::string& indent) {
    out += indent + Mark(r.state) + " " + r.kind + " " + r.id;
    if (r.kind != "country")
        out += " \"" + r.name + "\"";
    if (r.kind != "operator")
        out += ": " + Lengths(r.aLength, r.bLength, r.state);
    out += "\n";
    FieldLines(out, r.fields, indent + "    ");
    for (const RecordDiff& op : r.operators)
        RecordLines(out, op, indent + "    ");
}

} // namespace

const char* DiffStateName(DiffState state) {
    switch (state) {
    case DiffState::same:
        return "same";
    case DiffState::changed:
        return "changed";
    case DiffState::added:
        return "added";
    case DiffState::removed:
        return "removed";
    }
    return "";
}

// Positions are not looked at: chunks that only changed places do not make this false by
// themselves.
bool ImageDiff::Same() const {
    return header.empty() && mcu.differing == 0 &&
           std::all_of(chunks.begin(), chunks.end(),
                       [](const ChunkDiff& c) { return c.state == DiffState::same; });
}

ImageDiff DiffImages(const CkelNokiaFlash& a, const CkelNokiaFlash& b) {
    ImageDiff diff;
    diff.header = DiffHeader(a, b);
    diff.mcu = CompareBytes(BytesOf(a.GetMcuSegment()), a.GetMcuLength(),
                            BytesOf(b.GetMcuSegment()), b.GetMcuLength());
    auto names = [](const CkelNokiaFlash& doc) {
        std::vector<std::string> n;
        for (size_t i = 0; i < doc.GetChunkCount(); ++i)
            n.push_back(doc.GetChunk(i)->GetName());
        return n;
    };
    // Turns kNone into a null chunk and index -1, the form DiffChunk and ImageDiff use for a
    // missing side.
    for (auto [i, j] : MatchByKey(names(a), names(b)))
        diff.chunks.push_back(
            DiffChunk(i != kNone ? a.GetChunk(i) : nullptr, i != kNone ? static_cast<int>(i) : -1,
                      j != kNone ? b.GetChunk(j) : nullptr, j != kNone ? static_cast<int>(j) : -1));
    return diff;
}

std::string DiffText(const ImageDiff& diff, const std::string& aName, const std::string& bName) {
    std::string out = "--- " + aName + "\n+++ " + bName + "\n";
    for (const FieldDiff& f : diff.header)
        out += "~ header " + f.field + ": " +
               (f.a.empty() && !f.text ? f.b : Value(f, f.a) + " -> " + Value(f, f.b)) + "\n";
    const BytesDiff& m = diff.mcu;
    if (m.aLength > 0 || m.bLength > 0) {
        if (m.differing == 0)
            out += base::Format("= MCU: %llu bytes\n", static_cast<unsigned long long>(m.aLength));
        else
            out +=
                "~ MCU: " + base::Format("%llu of ", static_cast<unsigned long long>(m.differing)) +
                Lengths(m.aLength, m.bLength, DiffState::changed) +
                base::Format(" differ, the first at offset 0x%llX",
                             static_cast<unsigned long long>(m.firstOffset)) +
                "\n";
    }
    for (const ChunkDiff& c : diff.chunks) {
        std::string index;
        if (c.aIndex >= 0 && c.bIndex >= 0 && c.aIndex != c.bIndex)
            index = base::Format("%d -> %d", c.aIndex, c.bIndex);
        else
            index = base::Format("%d", c.aIndex >= 0 ? c.aIndex : c.bIndex);
        out += std::string(1, Mark(c.state)) + " chunk " + index + " " + Escaped(c.name);
        if (c.state != DiffState::same || c.aLength != c.bLength)
            out += ": " + Lengths(c.aLength, c.bLength, c.state);
        out += "\n";
        FieldLines(out, c.fields, "    ");
        for (const LanguageDiff& l : c.languages) {
            out += std::string("    ") + Mark(l.state) + base::Format(" language %u \"", l.number) +
                   l.name + "\": ";
            if (l.state == DiffState::changed && l.aStrings != l.bStrings)
                out += base::Format("%zu -> %zu strings", l.aStrings, l.bStrings);
            else
                out += base::Format("%zu strings",
                                    l.state == DiffState::added ? l.bStrings : l.aStrings);
            out += "\n";
            FieldLines(out, l.fields, "        ");
            for (const StringDiff& s : l.strings) {
                if (s.inA && s.inB)
                    out += base::Format("        ~ string %zu: \"", s.index) + s.a + "\" -> \"" +
                           s.b + "\"\n";
                else if (s.inB)
                    out += base::Format("        + string %zu: \"", s.index) + s.b + "\"\n";
                else
                    out += base::Format("        - string %zu: \"", s.index) + s.a + "\"\n";
            }
            // Whether a renamed language holds its new texts or its old ones.
            if (l.Renamed())
                out +=
                    base::Format("        %zu of %zu strings unchanged\n", l.unchanged, l.bStrings);
        }
        for (const RecordDiff& r : c.records)
            RecordLines(out, r, "    ");
    }
    return out;
}
