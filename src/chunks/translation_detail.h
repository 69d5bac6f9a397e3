#pragma once
// What the PO and CSV codecs share inside chunks/: the reading of a file's
// text with the line of each byte, the causes and findings of a read, and the
// checks of an index and a length. Nothing outside the codecs includes it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "chunks/text_model.h"
#include "chunks/translation_codecs.h"

namespace translation_detail {

// U+2400 (SYMBOL FOR NULL) stands for the zero byte in the files.
constexpr uint32_t kNullSymbol = 0x2400;
// msgcat's marker where the files it merged disagree.
extern const char kMergeMarker[];

bool IsValidUtf8(const std::string& bytes);
// Text of the file quoted in a cause: at most 24 characters, one short line.
std::string Excerpt(const std::string& text);
std::string LineCause(int line, const std::string& text);
// The finding of a failure whose cause is "line N: text" (or the text alone).
TranslationFinding FindingOf(const base::Result& failure);

// Text read from a file, with the line each of its bytes came from: kept as
// the offsets where another line begins, since most texts are one line.
struct TrackedText {
    std::string bytes;
    std::vector<std::pair<size_t, int>> breaks; // (offset, line) from where bytes come from line
    int line = 0;                               // where it begins

    void Add(char c, int at) {
        if (at != (breaks.empty() ? line : breaks.back().second))
            breaks.emplace_back(bytes.size(), at);
        bytes += c;
    }
    int LineOf(size_t index) const {
        int at = line;
        for (const auto& [offset, from] : breaks) {
            if (offset > index)
                break;
            at = from;
        }
        return at;
    }
};

// The line each index was first seen on: a table for the indexes a TEXT
// chunk can hold, a map for the others.
class SeenIndexes {
public:
    // 0 and the index noted when it is new, else the line it was seen on.
    int Note(size_t index, int line) {
        if (index < kDense) {
            if (index >= lines_.size())
                lines_.resize(std::max(index + 1, lines_.size() * 2), 0);
            if (lines_[index] != 0)
                return lines_[index];
            lines_[index] = line;
            return 0;
        }
        auto [at, fresh] = others_.emplace(index, line);
        return fresh ? 0 : at->second;
    }

private:
    static constexpr size_t kDense = 1u << 20;
    std::vector<int> lines_;
    std::map<size_t, int> others_;
};

enum class Charset { utf8, latin1, ascii };

// The length of the run of ASCII other than the zero byte at the start of bytes.
size_t PlainAsciiPrefix(const char* bytes, size_t count);
// The single-byte text that a text of the file's charset stands for.
base::Result DecodeText(const TrackedText& text, Charset charset, std::string& out);
// A decimal number of at most 32 bits, digits only.
bool ParseDecimal(std::string_view text, size_t& value);
char AsciiLower(char c);
bool EqualsIgnoringCase(const std::string& a, const std::string& b);
std::string Trim(const std::string& s);
// The same, in place.
std::string_view TrimmedView(std::string_view s);

std::string LanguageLabel(const TextLanguage& language);
base::Result CheckIndex(const std::vector<TextLanguage>& languages, size_t language, size_t index,
                        int line);
base::Result CheckLength(const std::string& bytes, int line);

// Calls found with the value of each "Key: value" line of a PO header whose
// key is key (case ignored), both trimmed, until it returns false.
void FindHeaderFields(const std::string& header, const std::string& key,
                      const std::function<bool(const std::string& value)>& found);
size_t CountHeaderFields(const std::string& header, const std::string& key);
// "NUMBER NAME" of X-KEL-Source-Language: the language whose strings are the msgids.
bool SourceFromHeader(const std::string& value, const std::vector<TextLanguage>& languages,
                      size_t& source);
// Whether a file's source text stands for the source string at index, as
// MakePoText writes it.
bool SourceMatches(const TextLanguage& source, size_t index, const std::string& id);
std::string Quoted(const std::string& bytes);
std::string MismatchText(const TextLanguage& source, size_t index, const std::string& id);
void Add(std::vector<TranslationFinding>& to, const base::Result& failure);
// The first refusal of a read as a failure, "line N: text".
base::Result FirstRefusal(const TranslationRead& read);

// --- CSV rows, shared by the table and translate-toolkit's po2csv layout ---------

struct CsvRow {
    int line = 0;
    std::vector<TrackedText> cells;
};

// The single-byte text of a cell; invalid UTF-8 names the options that read
// the encodings spreadsheets save in.
base::Result DecodeCell(const TrackedText& cell, std::string& out);
bool IsBlank(const CsvRow& row);
std::string LowerTrimmed(const std::string& text);

// translate-toolkit's po2csv layout: location, source and target columns.
TranslationRead ReadPo2CsvRows(const std::vector<CsvRow>& rows,
                               const std::vector<TextLanguage>& languages,
                               const TranslationReadOptions& options);

} // namespace translation_detail
