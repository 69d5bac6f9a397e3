/*
 * Holds what reading and writing translation files have in common: the conversion between a file's
 * characters and the single-byte strings, the search of header fields, the checks against the
 * image's languages, and the wording of mistakes. A failure travels as a cause that begins with
 * "line N: ", put there by LineCause; FindingOf takes it apart again into a line number and a
 * text, so the two must keep the same form. A zero byte in a string is shown as kNullSymbol by
 * TextToUtf8 and made zero again by DecodeText.
 */
#include "chunks/translation_codecs.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "base/stream.h"
#include "base/text.h"
#include "base/whole_file.h"
#include "chunks/text_files.h"
#include "chunks/translation_detail.h"

namespace translation_detail {

// Translation files are small; a larger file is refused before it fills memory.
constexpr size_t kMaxFileBytes = 16u << 20;

// --- UTF-8 ------------------------------------------------------------------------

bool IsValidUtf8(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        uint32_t cp;
        size_t length;
        if (!base::DecodeUtf8(bytes, at, cp, length))
            return false;
        at += length;
    }
    return true;
}

// Text of the file quoted in a cause: at most 24 characters, control bytes and
// bytes that are not UTF-8 as '?', so that the cause stays one short line.
std::string Excerpt(const std::string& text) {
    // A byte that does not decode counts as one character and is stepped over alone, so decoding
    // picks up again at the next byte. A text of exactly 24 characters is given whole; with 25,
    // the first 24 are followed by "...".
    std::string out;
    size_t at = 0;
    for (size_t characters = 0; at < text.size() && characters < 24; ++characters) {
        uint32_t cp;
        size_t length;
        if (!base::DecodeUtf8(text, at, cp, length)) {
            out += '?';
            ++at;
            continue;
        }
        out += cp < 0x20 || cp == 0x7F ? std::string("?") : text.substr(at, length);
        at += length;
    }
    return at < text.size() ? out + "..." : out;
}

std::string LineCause(int line, const std::string& text) {
    return base::Format("line %d: ", line) + text;
}

// The finding of a failure whose cause is "line N: text" (or the text alone).
TranslationFinding FindingOf(const base::Result& failure) {
    const std::string& cause = failure.Cause();
    int line = 0;
    size_t at = 0;
    if (cause.compare(0, 5, "line ") == 0) {
        at = 5;
        while (at < cause.size() && cause[at] >= '0' && cause[at] <= '9' && line < 100000000)
            line = line * 10 + (cause[at++] - '0');
        if (cause.compare(at, 2, ": ") == 0)
            return {line, cause.substr(at + 2)};
    }
    return {0, cause};
}

size_t PlainAsciiPrefix(const char* bytes, size_t count) {
    // Eight bytes at a time: none has its top bit set and none is zero.
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kTops = 0x8080808080808080u;
    size_t at = 0;
    for (; at + 8 <= count; at += 8) {
        uint64_t w;
        std::memcpy(&w, bytes + at, 8);
        // A zero byte shows itself by the subtraction: 0x00 - 0x01 borrows and sets the top bit,
        // while 0x41 gives 0x40, which ~w clears. A borrow can also mark the byte above a zero,
        // but only in a word that does hold a zero, so the answer for the word is right and the
        // loop below finds the exact place.
        if (((w | ((w - kOnes) & ~w)) & kTops) != 0)
            break;
    }
    // Subtracting 1 unsigned makes one comparison do for both ends: 0 wraps to a huge value and
    // 0x80 gives 0x7F, so just 0x01 to 0x7F pass.
    while (at < count && static_cast<uint8_t>(bytes[at]) - 1u < 0x7Fu)
        ++at;
    return at;
}

// The single-byte text that a text of the file's charset stands for.
base::Result DecodeText(const TrackedText& text, Charset charset, std::string& out) {
    const std::string& in = text.bytes;
    if (PlainAsciiPrefix(in.data(), in.size()) == in.size()) {
        out.assign(in);
        return {};
    }
    out.clear();
    out.reserve(in.size());
    for (size_t at = 0; at < in.size();) {
        // A run of ASCII other than the zero byte stands for itself.
        size_t end = at;
        while (end < in.size() && static_cast<uint8_t>(in[end]) - 1u < 0x7Fu)
            ++end;
        if (end > at) {
            out.append(in, at, end - at);
            at = end;
            continue;
        }
        // With neither ascii nor utf8 the byte is its own code point and length stays 1. In UTF-8,
        // C3 A9 decodes to U+00E9 and adds the one byte 0xE9, while U+20AC is refused by the
        // Latin-1 check. After a failure, out holds the part converted so far.
        uint32_t cp = static_cast<uint8_t>(in[at]);
        size_t length = 1;
        if (charset == Charset::ascii && cp >= 0x80)
            return base::Result::Failure(
                LineCause(text.LineOf(at), base::Format("byte 0x%02X in a file of ASCII", cp)));
        if (charset == Charset::utf8 && !base::DecodeUtf8(in, at, cp, length))
            return base::Result::Failure(LineCause(text.LineOf(at), "invalid UTF-8"));
        if (cp == kNullSymbol) {
            out += '\0';
        } else if (!IsTextCharacter(cp)) {
            return base::Result::Failure(
                LineCause(text.LineOf(at), "character " + in.substr(at, length) +
                                               base::Format(" (U+%04X) is not in Latin-1", cp)));
        } else {
            out += static_cast<char>(cp);
        }
        at += length;
    }
    return {};
}

// A decimal number of at most 32 bits, digits only.
bool ParseDecimal(std::string_view text, size_t& value) {
    // Ten digits cannot overflow 64 bits, so the sum is compared with the 32-bit limit only at the
    // end: 4294967295 passes, 4294967296 does not. Leading zeros count towards the ten. On failure
    // value is left as it was.
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFu)
        return false;
    value = static_cast<size_t>(v);
    return true;
}

// Changes only A to Z, whatever the locale, so bytes from 0x80 must match exactly in
// EqualsIgnoringCase.
char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

// The result points into s, whose bytes must outlive it; Trim gives a copy instead. Both take off
// spaces and tabs only, so a carriage return stays.
std::string_view TrimmedView(std::string_view s) {
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && (s[begin] == ' ' || s[begin] == '\t'))
        ++begin;
    while (end > begin && (s[end - 1] == ' ' || s[end - 1] == '\t'))
        --end;
    return s.substr(begin, end - begin);
}

std::string Trim(const std::string& s) {
    size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    size_t end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

// --- files ------------------------------------------------------------------------

std::string LanguageLabel(const TextLanguage& language) {
    return base::Format("%u \"", language.number) + TextToUtf8(language.name) + "\"";
}

base::Result CheckIndex(const std::vector<TextLanguage>& languages, size_t language, size_t index,
                        int line) {
    // language is a position in languages, not a language number, and must be in range. For index
    // 5 of 3 strings the cause ends in "has 3 strings (0 to 2)"; the range is left out for an
    // empty language, where size() - 1 would wrap.
    const TextLanguage& l = languages[language];
    if (index < l.strings.size())
        return {};
    return base::Result::Failure(LineCause(
        line,
        base::Format("index %zu, but language ", index) + LanguageLabel(l) +
            base::Format(" has %zu string%s", l.strings.size(), l.strings.size() == 1 ? "" : "s") +
            (l.strings.empty() ? "" : base::Format(" (0 to %zu)", l.strings.size() - 1))));
}

base::Result CheckLength(const std::string& bytes, int line) {
    if (bytes.size() <= kMaxTextStringBytes)
        return {};
    const std::string cause = TextStringLengthCause(bytes.size());
    return cause.empty() ? base::Result() : base::Result::Failure(LineCause(line, cause));
}

// A const at namespace scope is private to its source file unless declared extern, so without the
// word other files could not link to it.
extern const char kMergeMarker[] = "#-#-#-#-#";

size_t CountHeaderFields(const std::string& header, const std::string& key) {
    size_t count = 0;
    // Returning true keeps the search going, so that repeated fields are counted too.
    FindHeaderFields(header, key, [&](const std::string&) {
        ++count;
        return true;
    });
    return count;
}

void FindHeaderFields(const std::string& header, const std::string& key,
                      const std::function<bool(const std::string& value)>& found) {
    size_t start = 0;
    while (start < header.size()) {
        size_t lf = header.find('\n', start);
        size_t end = lf == std::string::npos ? header.size() : lf;
        std::string line = header.substr(start, end - start);
        // The first colon parts key from value, so a value may hold colons itself. Lines without a
        // colon are passed over, and the search ends as soon as found returns false.
        size_t colon = line.find(':');
        if (colon != std::string::npos && EqualsIgnoringCase(Trim(line.substr(0, colon)), key) &&
            !found(Trim(line.substr(colon + 1))))
            return;
        start = end + 1;
    }
}

// "NUMBER NAME" of X-KEL-Source-Language: the language whose strings are the msgids.
bool SourceFromHeader(const std::string& value, const std::vector<TextLanguage>& languages,
                      size_t& source) {
    size_t space = value.find(' ');
    size_t number = 0;
    std::vector<uint8_t> name;
    if (!ParseDecimal(value.substr(0, space), number))
        return false;
    // A name that is missing or cannot be unescaped leaves the number alone to decide. With
    // languages numbered 1 and 2, "2" sets source to 1, the position and not the number; the first
    // match wins, and without one source is untouched.
    bool named = space != std::string::npos && UnescapeText(value.substr(space + 1), name);
    const std::string nameText(name.begin(), name.end());
    for (size_t i = 0; i < languages.size(); ++i)
        if (languages[i].number == number && (!named || languages[i].name == nameText)) {
            source = i;
            return true;
        }
    return false;
}

// Whether a msgid stands for the source string at index, as MakePoText writes it.
bool SourceMatches(const TextLanguage& source, size_t index, const std::string& id) {
    if (index >= source.strings.size())
        return id == "<none>";
    const std::string& expected = source.strings[index];
    return id == expected || (expected.empty() && id == "<empty>");
}

std::string Quoted(const std::string& bytes) {
    // Converted first because Excerpt expects UTF-8: a lone byte 0xE9 would otherwise come out as
    // '?'.
    return "\"" + Excerpt(TextToUtf8(bytes)) + "\"";
}

std::string MismatchText(const TextLanguage& source, size_t index, const std::string& id) {
    if (index >= source.strings.size())
        return base::Format("index %zu: the image's source has no string there, this file's is ",
                            index) +
               Quoted(id);
    return base::Format("index %zu: the image's source is ", index) +
           Quoted(source.strings[index]) + ", this file's is " + Quoted(id);
}

void Add(std::vector<TranslationFinding>& to, const base::Result& failure) {
    // A success adds nothing, so the result of a check can be handed over untested.
    if (!failure)
        to.push_back(FindingOf(failure));
}

// The first refusal of a read as a failure, "line N: text".
base::Result FirstRefusal(const TranslationRead& read) {
    std::vector<TranslationFinding> refusals = read.Refusals(false);
    if (refusals.empty())
        return {};
    const TranslationFinding& f = refusals.front();
    return base::Result::Failure(f.line > 0 ? LineCause(f.line, f.text) : f.text);
}

} // namespace translation_detail

using namespace translation_detail;

std::string TextToUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    // Taken as unsigned, since a signed char 0xE9 would become a negative number and not U+00E9.
    for (unsigned char c : bytes)
        base::AppendUtf8(out, c == 0 ? kNullSymbol : c);
    return out;
}

std::string FindingLine(const std::string& path, const TranslationFinding& finding) {
    return finding.line > 0 ? path + base::Format(":%d: ", finding.line) + finding.text
                            : path + ": " + finding.text;
}

base::Result MistakesFailure(const std::vector<std::string>& lines) {
    // An empty list still gives a failure, "0 mistakes:", so callers ask only when there are some.
    std::string text = base::Format("%zu mistake%s:", lines.size(), lines.size() == 1 ? "" : "s");
    for (const std::string& line : lines)
        text += "\n" + line;
    return base::Result::Failure(text);
}

base::Result ReadTranslationFile(const std::string& path, std::string& text) {
    return base::ReadWholeFile(path, text, kMaxFileBytes, "too large for a translation file");
}

base::Result ApplyTextChanges(std::vector<TextLanguage>& languages,
                              const std::vector<TextChange>& changes, bool& changed) {
    changed = false;
    // Changes are made in order, so the last one for a string wins. A failure does not take back
    // those before it: they stay in languages, and changed may already be true. Bytes equal to the
    // present ones neither set changed nor have their length checked.
    for (const TextChange& c : changes) {
        if (c.language >= languages.size() || c.index >= languages[c.language].strings.size())
            return base::Result::Failure(
                base::Format("no string %zu in language %zu", c.index, c.language));
        std::string& s = languages[c.language].strings[c.index];
        if (s != c.bytes) {
            if (std::string cause = TextStringLengthCause(c.bytes.size()); !cause.empty())
                return base::Result::Failure(cause);
            s = c.bytes;
            changed = true;
        }
    }
    return {};
}

std::vector<TranslationFinding> TranslationRead::Refusals(bool force) const {
    // force lifts only the mismatches; errors are given either way. The stable sort keeps errors
    // ahead of mismatches that compare equal to them.
    std::vector<TranslationFinding> all = errors;
    if (!force)
        all.insert(all.end(), mismatches.begin(), mismatches.end());
    std::stable_sort(all.begin(), all.end());
    return all;
}
