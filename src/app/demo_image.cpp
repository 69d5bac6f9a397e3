#include "app/demo_image.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/stream.h"
#include "base/text.h"
#include "chunks/chunk.h"
#include "chunks/chunk_kinds.h"
#include "chunks/text_chunk.h"
#include "image/flash.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Both parts are 1 MiB, so the KEL area begins at offset 1048576, which is a 64 KiB boundary.
constexpr uint32_t kMcuSize = 1u << 20;
constexpr uint32_t kKelSize = 1u << 20;

// A fixed xorshift generator: the same bytes on every machine.
class DemoRandom {
public:
    // The seed must not be 0: shifts and exclusive ors would keep the state at 0, and Next would
    // return nothing else.
    explicit DemoRandom(uint32_t seed) : state_(seed) {}
    uint8_t Next() {
        // The three shifts and their order define the sequence, so changing one changes the demo's
        // bytes. From state 1 they give 0x2001, again 0x2001 and then 0x42021; the top byte, 0x00,
        // is returned.
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<uint8_t>(state_ >> 24);
    }

private:
    uint32_t state_;
};

void PutU32(Bytes& out, uint32_t value) {
    uint8_t b[4];
    base::WriteU32BE(b, value);
    out.insert(out.end(), b, b + 4);
}

// Longer text is cut and shorter text filled with zeros, so the offsets after the field stay
// fixed. Text that fills the whole width has no terminator.
void PutField(Bytes& out, const std::string& text, size_t width) {
    for (size_t i = 0; i < width; ++i)
        out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

void PadTo4(Bytes& out, uint8_t filler) {
    while (out.size() % 4 != 0)
        out.push_back(filler);
}

void PutEndRecord(Bytes& out) {
    out.insert(out.end(), kEndRecord, kEndRecord + sizeof kEndRecord);
}

// A chunk's 20-byte header; checksum and length are set when the chunk is finished.
Bytes ChunkHeader(const std::string& name, const std::string& version) {
    Bytes out;
    // Checksum and length, both 0 for now. FinishChunkBytes writes the length at offset 4 and
    // leaves the checksum alone.
    PutU32(out, 0);
    PutU32(out, 0);
    PutField(out, name, 4);
    PutField(out, version, 8);
    return out;
}

// Closes a chunk composed in out: end record, length field.
void FinishChunkBytes(Bytes& out) {
    // The filler comes first so that the end record starts at a multiple of 4, and the length last
    // because it counts both.
    PadTo4(out, 0xFF);
    PutEndRecord(out);
    base::WriteU32BE(out.data() + 4, static_cast<uint32_t>(out.size()));
}

Bytes McuPart() {
    Bytes mcu(kMcuSize);
    DemoRandom random(0x4B454C31);
    for (uint8_t& b : mcu)
        b = random.Next();
    // A plausible start: a jump at the reset vector and the checksum word at 34.
    const uint8_t start[] = {0xEA, 0x00, 0x00, 0x1E};
    std::memcpy(mcu.data(), start, sizeof start);
    mcu[34] = 0x5D;
    mcu[35] = 0xA7;
    // The KEL area magic must stand nowhere in the MCU part at a 64 KiB boundary.
    for (uint32_t at = 0; at < kMcuSize; at += kKelAlignment)
        if (std::memcmp(mcu.data() + at, "KEL\0V", 5) == 0)
            mcu[at] = 0;
    return mcu;
}

Bytes KelHeader() {
    Bytes out;
    // This field ends in a NUL and the next one starts with V; together they form the "KEL\0V"
    // that McuPart keeps away from its boundaries. The header adds up to 4 + 32 + 4 + 4 = 44
    // bytes.
    PutField(out, std::string("KEL", 4), 4);
    PutField(out, "V 4.27\n18-05-03\nNSM-1", 32);
    PutU32(out, 0);
    PutField(out, "KMDM", 4);
    return out;
}

// --- TEXT: three languages of user-interface strings ----------------------------

struct DemoLanguage {
    uint32_t number;
    const char* name;
    uint32_t flags;
    std::vector<std::string> strings;
};

// Each language has 33 strings, and the first 32 carry the same meaning at the same index, so a
// new string belongs in all three lists. Characters above 0x7F are Latin-1 escapes. A literal is
// split where a hex digit follows, as in "dr\xFC" "cken", because the c would otherwise be taken
// into the escape.
std::vector<DemoLanguage> DemoLanguages() {
    return {
        {1,
         "Engl",
         0x00000001,
         {"Menu",
          "Messages",
          "Call register",
          "Settings",
          "Phone book",
          "Tones",
          "Games",
          "Calculator",
          "Clock",
          "Alarm clock",
          "Calendar",
          "Profiles",
          "Write message",
          "Inbox",
          "Outbox",
          "Delete all?",
          "Deleted",
          "Saved",
          "Not saved",
          "Memory full",
          "Enter PIN code:",
          "PIN code accepted",
          "Wrong PIN code",
          "Searching for network",
          "No network",
          "Emergency calls only",
          "Battery low",
          "Keypad locked",
          "Press Menu then * to unlock",
          "Ringing volume",
          "Warning tones",
          "Folder \\ Subfolder",
          "Caf\xE9 menu"}},
        {2,
         "Deut",
         0x00000002,
         {"Men\xFC",
          "Mitteilungen",
          "Anrufliste",
          "Einstellungen",
          "Telefonbuch",
          "T\xF6ne",
          "Spiele",
          "Rechner",
          "Uhr",
          "Wecker",
          "Kalender",
          "Profile",
          "Mitteilung schreiben",
          "Eingang",
          "Ausgang",
          "Alle l\xF6schen?",
          "Gel\xF6scht",
          "Gespeichert",
          "Nicht gespeichert",
          "Speicher voll",
          "PIN-Code eingeben:",
          "PIN-Code akzeptiert",
          "Falscher PIN-Code",
          "Netzsuche",
          "Kein Netz",
          "Nur Notrufe",
          "Akku fast leer",
          "Tastensperre aktiv",
          "Men\xFC und dann * dr\xFC"
          "cken",
          "Ruftonlautst\xE4rke",
          "Warnt\xF6ne",
          "Ordner \\ Unterordner",
          "Gr\xFC\xDF"
          "e"}},
        {3,
         "Fran",
         0x00000003,
         {"Menu",
          "Messages",
          "Journal",
          "Param\xE8tres",
          "R\xE9pertoire",
          "Sonneries",
          "Jeux",
          "Calculatrice",
          "Horloge",
          "R\xE9veil",
          "Agenda",
          "Modes",
          "\xC9"
          "crire message",
          "Re\xE7us",
          "Envoy\xE9s",
          "Tout effacer ?",
          "Effac\xE9",
          "Enregistr\xE9",
          "Non enregistr\xE9",
          "M\xE9moire pleine",
          "Entrez le code PIN :",
          "Code PIN accept\xE9",
          "Code PIN erron\xE9",
          "Recherche du r\xE9seau",
          "Pas de r\xE9seau",
          "Appels d'urgence seulement",
          "Batterie faible",
          "Clavier verrouill\xE9",
          "Menu puis * pour d\xE9verrouiller",
          "Volume de la sonnerie",
          "Bips d'avertissement",
          "Dossier \\ Sous-dossier",
          "\xC0 bient\xF4t"}},
    };
}

// Fills the TEXT chunk's language list and regenerates it with the chunk's own Rebuild.
base::Result FillTextChunk(CkelNokiaFlash_Chunk_Text& chunk) {
    std::vector<TextLanguage> languages;
    for (const DemoLanguage& demo : DemoLanguages())
        languages.push_back({demo.number, demo.name, demo.flags, demo.strings});
    return chunk.ReplaceLanguages(languages);
}

// --- LDB: two T9 dictionaries -----------------------------------------------

Bytes DictionaryRecord(uint32_t number, const std::string& name, uint32_t flags,
                       const std::vector<std::string>& words) {
    Bytes out;
    PutU32(out, number);
    // Placeholder for the length, filled in once the words are added. For "en", 16 header bytes,
    // 16 word lengths and 70 characters give 102.
    PutU32(out, 0);
    PutField(out, name, 4);
    PutU32(out, flags);
    for (const std::string& word : words) {
        out.push_back(static_cast<uint8_t>(word.size()));
        out.insert(out.end(), word.begin(), word.end());
    }
    base::WriteU32BE(out.data() + 4, static_cast<uint32_t>(out.size()));
    return out;
}

Bytes LdbChunk() {
    Bytes out = ChunkHeader(std::string("LDB", 4), "T9 1.2");
    const std::vector<Bytes> records = {
        DictionaryRecord(1, "en", 0x00000001,
                         {"call", "good", "home", "late", "meet", "night", "soon", "today",
                          "tomorrow", "thanks", "where", "when", "see", "you", "later", "ok"}),
        DictionaryRecord(2, "de", 0x00000003,
                         {"bald", "danke", "gut", "heute", "morgen", "nacht", "sp\xE4ter",
                          "treffen", "wann", "wo", "zu", "hause",
                          "gr\xFC\xDF"
                          "e",
                          "bis", "dann"}),
    };
    for (const Bytes& record : records) {
        // Padding before a record aligns it and keeps the filler out of the previous record's
        // length: "en" ends at 20 + 102 = 122, so two 0xFF bytes put "de" at 124. After the last
        // record FinishChunkBytes does the padding.
        PadTo4(out, 0xFF);
        out.insert(out.end(), record.begin(), record.end());
    }
    FinishChunkBytes(out);
    return out;
}

// --- PLMN: countries and operators with their public MCC and MNC codes --------

struct DemoOperator {
    const char* mnc; // two digits
    const char* name;
};

struct DemoCountry {
    const char* name;
    const char* mcc; // three digits
    std::vector<DemoOperator> operators;
};

// Digit nibbles, the first digit in the low nibble; 0xF stands for no digit.
uint8_t Nibbles(char low, char high) {
    // A zero char means no digit, unlike the digit '0'. The MCC 244 is thus stored as 0x42 and
    // 0xF4.
    uint8_t lo = low ? static_cast<uint8_t>(low - '0') : 0xF;
    uint8_t hi = high ? static_cast<uint8_t>(high - '0') : 0xF;
    return static_cast<uint8_t>(lo | (hi << 4));
}

Bytes CountryRecord(uint32_t number, const DemoCountry& country) {
    Bytes out;
    PutU32(out, number);
    PutU32(out, 0);
    PutField(out, country.name, 4);
    out.push_back(Nibbles(country.mcc[0], country.mcc[1]));
    out.push_back(Nibbles(country.mcc[2], 0));
    out.push_back(static_cast<uint8_t>(country.operators.size()));
    out.push_back(0);
    for (const DemoOperator& op : country.operators) {
        const size_t nameLength = std::strlen(op.name);
        // The entry size counts these four bytes and the name: 14 for "Aurora Net". It is a single
        // byte, so a name can have at most 251 characters.
        out.push_back(static_cast<uint8_t>(4 + nameLength));
        out.push_back(Nibbles(op.mnc[0], op.mnc[1]));
        out.push_back(0xF0);
        out.push_back(static_cast<uint8_t>(nameLength));
        out.insert(out.end(), op.name, op.name + nameLength);
    }
    // For "FI", 16 bytes up to the first operator and entries of 14, 15 and 17 make 62. PlmnChunk
    // adds the filler later, outside this length.
    base::WriteU32BE(out.data() + 4, static_cast<uint32_t>(out.size()));
    return out;
}

Bytes PlmnChunk() {
    const std::vector<DemoCountry> countries = {
        {"FI", "244", {{"05", "Aurora Net"}, {"12", "Pohjola GSM"}, {"91", "Saimaa Mobile"}}},
        {"DE", "262", {{"01", "Rhein Funk"}, {"02", "Nordlicht"}, {"03", "Elbe Mobil"}}},
        {"CZ", "230", {{"01", "Vltava GSM"}, {"02", "Morava Net"}}},
        {"FR", "208", {{"01", "R\xE9seau Azur"}, {"10", "Loire Mobile"}, {"20", "Alpes GSM"}}},
        {"UK", "234", {{"10", "Thames Cell"}, {"15", "Pennine Mobile"}, {"30", "Highland Net"}}},
        {"IT", "222", {{"01", "Tevere Mobile"}, {"10", "Laguna GSM"}}},
    };
    Bytes out = ChunkHeader("PLMN", "3.05");
    uint32_t number = 1;
    for (const DemoCountry& country : countries) {
        PadTo4(out, 0xFF);
        // Numbers follow the list order from 1, so inserting a country renumbers those after it.
        Bytes record = CountryRecord(number++, country);
        out.insert(out.end(), record.begin(), record.end());
    }
    FinishChunkBytes(out);
    return out;
}

// --- a chunk of another kind, carried as it is ----------------------------------

Bytes OtherChunk() {
    Bytes out = ChunkHeader("ANIM", "1.0");
    DemoRandom random(0x414E494D);
    for (int i = 0; i < 1200; ++i)
        out.push_back(random.Next());
    FinishChunkBytes(out);
    return out;
}

// --- TONE: melody records, each a multiple of 4 bytes long ----------------------

struct DemoTone {
    uint32_t number;
    const char* description;
    const char* name;
    std::vector<uint8_t> notes; // pairs of pitch and duration
};

Bytes ToneRecord(const DemoTone& tone) {
    Bytes out;
    PutU32(out, tone.number);
    PutU32(out, 0);
    PutField(out, tone.description, 4);
    PutU32(out, 0x00010000);
    const size_t nameLength = std::strlen(tone.name);
    out.push_back(static_cast<uint8_t>(nameLength));
    out.insert(out.end(), tone.name, tone.name + nameLength);
    out.push_back(0);
    // Tempo, then the notes; a rest pads the record to a multiple of 4 bytes.
    out.push_back(0x78);
    out.insert(out.end(), tone.notes.begin(), tone.notes.end());
    // This padding is counted in the length, unlike that of the dictionary and country records,
    // because AddMelodyRecords adds no filler between records. "Morning Bell" has 16 + 1 + 12 + 1
    // + 1 + 12 = 43 bytes, so one zero makes it 44.
    while (out.size() % 4 != 0)
        out.push_back(0x00);
    base::WriteU32BE(out.data() + 4, static_cast<uint32_t>(out.size()));
    return out;
}

std::vector<Bytes> MelodyRecords() {
    const std::vector<DemoTone> tones = {
        {1, "RING", "Morning Bell", {0x40, 4, 0x44, 4, 0x47, 4, 0x4C, 8, 0x47, 4, 0x4C, 12}},
        {2, "RING", "Tick Tock", {0x3C, 2, 0x00, 2, 0x43, 2, 0x00, 2, 0x3C, 2, 0x00, 2, 0x43, 2}},
        {3,
         "MELO",
         "Harbour Waltz",
         {0x41, 6, 0x45, 3, 0x48, 3, 0x4D, 6, 0x48, 3, 0x45, 3, 0x41, 12}},
        {4, "MELO", "Kel March", {0x43, 4, 0x43, 4, 0x48, 8, 0x47, 4, 0x45, 4, 0x43, 8, 0x40, 16}},
        {5, "BEEP", "", {0x54, 1, 0x00, 1, 0x54, 1}},
        {6, "MELO", "Quiet Chime", {0x4F, 8, 0x4C, 8, 0x48, 8, 0x43, 16}},
    };
    std::vector<Bytes> records;
    for (const DemoTone& tone : tones)
        records.push_back(ToneRecord(tone));
    return records;
}

// Regenerates the TONE chunk as the melody operations do: the header copy, the
// melody records back to back, the end record, then length and checksum.
base::Result AddMelodyRecords(CkelNokiaFlash_Chunk& chunk, const std::vector<Bytes>& records) {
    auto file = std::make_unique<base::MemFile>(20000);
    try {
        // The chunk's present header is reused, which keeps its name and version; the old length
        // and checksum are replaced below.
        file->Write(chunk.GetHeaderCopy(), kChunkHeaderSize);
        for (const Bytes& record : records)
            file->Write(record.data(), record.size());
        file->Write(kEndRecord, sizeof kEndRecord);
    } catch (const base::FileException& e) {
        return base::Result::FromException(e);
    }
    // The leading :: selects the function declared outside the unnamed namespace, which works on a
    // MemFile; the one above takes a byte vector. It runs after the end record is written, so that
    // the length covers it.
    if (!::FinishChunkBytes(*file))
        return base::Result::Failure("the TONE chunk cannot hold the demo tones");
    // The chunk is changed only here, so a failure before this point leaves it as it was.
    // Ownership of the file passes to the call.
    chunk.ReplaceBytes(std::move(file));
    return {};
}

// A chunk of only its header and the end record, to be filled by the chunk's own code.
Bytes EmptyChunk(const std::string& name, const std::string& version) {
    Bytes out = ChunkHeader(name, version);
    FinishChunkBytes(out);
    return out;
}

base::Result FillText(CkelNokiaFlash_Chunk& chunk) {
    auto* text = dynamic_cast<CkelNokiaFlash_Chunk_Text*>(&chunk);
    if (!text)
        return base::Result::Failure("the demo image's TEXT chunk is no TEXT chunk");
    return FillTextChunk(*text);
}

base::Result FillTone(CkelNokiaFlash_Chunk& chunk) {
    return AddMelodyRecords(chunk, MelodyRecords());
}

// The demo's chunk of each kind, by the kind's name: its bytes as the image
// holds them when it is loaded, and what the kind's own code then fills in
// (none: the bytes are the chunk). A kind missing here gets a chunk of no
// records, which the registry's test refuses.
struct DemoChunk {
    const char* kind;
    Bytes (*bytes)();
    base::Result (*fill)(CkelNokiaFlash_Chunk& chunk);
};

const std::vector<DemoChunk>& DemoChunks() {
    static const std::vector<DemoChunk> chunks = {
        {"TEXT", [] { return EmptyChunk("TEXT", "v2.10"); }, FillText},
        {"TONE", [] { return EmptyChunk("TONE", "v1.31"); }, FillTone},
        {"LDB", LdbChunk, nullptr},
        {"PLMN", PlmnChunk, nullptr},
    };
    return chunks;
}

const DemoChunk* FindDemoChunk(const ChunkKind& kind) {
    for (const DemoChunk& chunk : DemoChunks())
        if (std::string(chunk.kind) == kind.name)
            return &chunk;
    return nullptr;
}

} // namespace

namespace {

base::Result BuildDemo(CkelNokiaFlash& doc) {
    // A chunk of every kind in the registry's order, then one of no kind, as
    // the image stands before the kinds' own code fills them.
    std::vector<Bytes> chunks;
    for (const ChunkKind* kind : ChunkKinds()) {
        const DemoChunk* demo = FindDemoChunk(*kind);
        chunks.push_back(demo ? demo->bytes() : EmptyChunk(kind->name, "1.0"));
    }
    chunks.push_back(OtherChunk());
    base::MemFile image(kMcuSize + kKelSize);
    try {
        Bytes mcu = McuPart();
        image.Write(mcu.data(), mcu.size());
        Bytes header = KelHeader();
        image.Write(header.data(), header.size());
        for (const Bytes& chunk : chunks)
            image.Write(chunk.data(), chunk.size());
        image.Write(kEndRecord, sizeof kEndRecord);
        const uint64_t tailAt = kMcuSize + kKelSize - kTailSize;
        Bytes fill(tailAt - image.GetPosition(), 0xFF);
        image.Write(fill.data(), fill.size());
        const uint8_t tail[kTailSize] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
        image.Write(tail, sizeof tail);
        image.SeekToBegin();
    } catch (const base::FileException& e) {
        return base::Result::FromException(e);
    }
    doc.DeleteContents();
    if (base::Result loaded = doc.LoadImage(image); !loaded)
        return loaded;
    for (const ChunkKind* kind : ChunkKinds()) {
        const DemoChunk* demo = FindDemoChunk(*kind);
        if (!demo || !demo->fill)
            continue;
        CkelNokiaFlash_Chunk* chunk = doc.FindChunk(kind->name);
        if (!chunk)
            return base::Result::Failure(std::string("the demo image lacks its ") + kind->name +
                                         " chunk");
        if (base::Result filled = demo->fill(*chunk); !filled)
            return filled;
    }
    if (base::Result updated = doc.UpdateAllChecksums(); !updated)
        return updated;
    doc.ClearPathName();
    return {};
}

} // namespace

base::Result BuildDemoImage(CkelNokiaFlash& doc) {
    // The demo is made by no document operation: an allocation failure on
    // the way ends here, with the document left empty.
    try {
        return BuildDemo(doc);
    } catch (const std::bad_alloc&) {
        // BuildDemo may have stopped midway with the document half filled. Failures that it
        // returns as a Result do not pass through here.
        doc.DeleteContents();
        return base::Result::OutOfMemory();
    }
}
