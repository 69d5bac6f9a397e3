/*
 * Turns the bytes of a TEXT chunk into languages and back. Decoding walks the records, finds where
 * the strings of each lie, and only then copies them, so a caller that needs no copies can stop
 * after the walk. Encoding checks every string's length first, then writes record after record and
 * fills in each record length once its strings are down. Both rest on records starting at
 * multiples of 4, as the parity of the chunk offset tells whether a pad byte follows the lengths.
 */
#include "chunks/text_model.h"

#include <cstring>

#include "base/text.h"
#include "chunks/chunk.h"
#include "chunks/record_walk.h"

std::string TextStringLengthCause(size_t bytes, const char* what) {
    if (bytes <= kMaxTextStringBytes)
        return {};
    return base::Format("%s of %zu bytes, at most %zu", what, bytes, kMaxTextStringBytes);
}

// Stored bytes such as 'a', 0, 'b', 0 read as "a" and go back whole while name is still "a". The
// four zeros appended give a short or empty name enough bytes to make a code from.
uint32_t TextLanguage::NameBytes() const {
    if (nameCode != 0 && base::NameCodeText(nameCode) == name)
        return nameCode;
    return base::NameCodeOf((name + std::string(4, '\0')).c_str());
}

TextRecordStrings FindStringLengths(const uint8_t* data, uint32_t end, uint32_t start,
                                    uint32_t recordLength) {
    TextRecordStrings found;
    // Lengths follow the 16 header bytes; a byte whose string would not fit
    // into the record is not a length (that is how the pad byte shows).
    uint64_t total = 16;
    uint64_t at = uint64_t{start} + 16;
    // The number of strings is not stored, so total adds up header, length bytes and string bytes
    // until the record is used up. One string of 3 bytes makes a record of 16 + 1 + 1 pad + 3 =
    // 21: after its length total is 20, and the pad 0xFF would take it to 276, which ends the
    // loop.
    while (total < recordLength && at < end) {
        uint8_t b = data[at];
        if (total + b + 1 > recordLength)
            break;
        found.lengths.push_back(b);
        total += b + 1;
        ++at;
    }
    if (at % 2 != 0)
        ++at;
    // Strings that would reach past the chunk's bytes are left out.
    uint64_t stringsEnd = at;
    size_t fit = 0;
    for (uint8_t length : found.lengths) {
        if (stringsEnd + length > end)
            break;
        stringsEnd += length;
        ++fit;
    }
    found.lengths.resize(fit);
    found.stringsStart = static_cast<uint32_t>(at);
    return found;
}

std::vector<TextLanguageRecord> DecodeTextLanguageRecords(const uint8_t* data, uint32_t length) {
    std::vector<TextLanguageRecord> records;
    if (!data)
        return records;
    // The walk of every chunk kind's records, which also gives the record that
    // ends it by reaching past the chunk: its header is the language's all the same.
    uint64_t pos = 20;
    while (pos + 16 <= length) {
        const uint8_t* p = data + pos;
        TextLanguageRecord record;
        TextLanguage& language = record.header;
        language.number = base::ReadU32BE(p);
        if (language.number == 0)
            break;
        language.recordLength = base::ReadU32BE(p + 4);
        std::memcpy(&language.nameCode, p + 8, 4);
        language.name = base::FieldText(p + 8, 4);
        language.flags = base::ReadU32BE(p + 12);
        // A record length of 0 gives next == pos, at which the walk would stay for good; next >
        // pos marks such a record as not whole and so ends it.
        const uint64_t next = RoundUpTo4(pos + language.recordLength);
        language.whole = next <= length && next > pos;
        if (language.whole)
            record.strings =
                FindStringLengths(data, length, static_cast<uint32_t>(pos), language.recordLength);
        const bool whole = language.whole;
        records.push_back(std::move(record));
        if (!whole)
            break;
        pos = next;
    }
    return records;
}

std::vector<TextLanguage> DecodeTextLanguages(const uint8_t* data, uint32_t length) {
    std::vector<TextLanguage> languages;
    for (TextLanguageRecord& record : DecodeTextLanguageRecords(data, length)) {
        TextLanguage& language = record.header;
        // Only lengths whose strings end within the chunk were kept, so at stays inside data; a
        // record that is not whole has none.
        uint32_t at = record.strings.stringsStart;
        language.strings.reserve(record.strings.lengths.size());
        for (uint8_t n : record.strings.lengths) {
            language.strings.emplace_back(reinterpret_cast<const char*>(data + at), n);
            at += n;
        }
        languages.push_back(std::move(language));
    }
    return languages;
}

namespace {

const uint8_t kFiller[4] = {0xFF, 0xFF, 0xFF, 0xFF};

void PadTo4(base::MemFile& file) {
    const uint64_t position = file.GetPosition();
    if (position % 4 != 0)
        file.Write(kFiller, 4 - position % 4);
}

} // namespace

base::Result EncodeTextChunk(const uint8_t* header, const std::vector<TextLanguage>& languages,
                             std::unique_ptr<base::MemFile>& out) {
    uint64_t stringBytes = 0;
    for (const TextLanguage& language : languages)
        for (const std::string& s : language.strings) {
            // Checked before anything is written, because the cast to one byte below would turn a
            // length of 256 into 0.
            if (std::string cause = TextStringLengthCause(s.size()); !cause.empty())
                return base::Result::Failure(
                    base::Format("language %u \"", static_cast<unsigned>(language.number)) +
                    language.name + "\": " + cause);
            stringBytes += s.size() + 1;
        }
    try {
        // Room for the strings and their lengths, and a half more for the rest,
        // so that the buffer grows only a few times.
        auto file = std::make_unique<base::MemFile>(static_cast<size_t>(stringBytes * 3 / 2));
        file->Write(header, kChunkHeaderSize);
        std::vector<uint8_t> lengths;
        for (const TextLanguage& language : languages) {
            // Padding is written before start is taken, so it counts in no record's length; the
            // decoder rounds up to step over it.
            PadTo4(*file);
            const uint64_t start = file->GetPosition();
            uint8_t head[16] = {};
            base::WriteU32BE(head, language.number);
            const uint32_t name = language.NameBytes();
            std::memcpy(head + 8, &name, 4);
            base::WriteU32BE(head + 12, language.flags);
            file->Write(head, sizeof head);
            lengths.clear();
            for (const std::string& s : language.strings)
                lengths.push_back(static_cast<uint8_t>(s.size()));
            file->Write(lengths.data(), lengths.size());
            // As start is a multiple of 4, an odd position means an odd number of lengths. The pad
            // must be 0xFF: FindStringLengths would take a 0 for one more empty string.
            if (file->GetPosition() % 2 != 0)
                file->Write(kFiller, 1);
            for (const std::string& s : language.strings)
                file->Write(s.data(), s.size());
            // The buffer may have moved while it grew, so Data() is asked for only now.
            base::WriteU32BE(file->Data() + start + 4,
                             static_cast<uint32_t>(file->GetPosition() - start));
        }
        PadTo4(*file);
        file->Write(kEndRecord, sizeof kEndRecord);
        if (!FinishChunkBytes(*file))
            return base::Result::Failure("the TEXT chunk would be larger than 4 GiB");
        out = std::move(file);
        return {};
    } catch (const base::FileException& e) {
        return base::Result::FromException(e);
    }
}
