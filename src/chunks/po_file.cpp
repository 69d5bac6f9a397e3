#include "chunks/po_file.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string_view>

#include "base/charset.h"
#include "base/text.h"
#include "chunks/text_files.h"
#include "chunks/text_room.h"
#include "chunks/translation_detail.h"

using namespace translation_detail;

// --- PO files -------------------------------------------------------------------------

base::Result FindLanguage(const std::vector<TextLanguage>& languages, const std::string& lang,
                          size_t& index) {
    for (size_t i = 0; i < languages.size(); ++i)
        if (languages[i].name == lang) {
            index = i;
            return {};
        }
    size_t number = 0;
    if (ParseDecimal(lang, number))
        for (size_t i = 0; i < languages.size(); ++i)
            if (languages[i].number == number) {
                index = i;
                return {};
            }
    std::string names;
    for (const TextLanguage& l : languages)
        names += (names.empty() ? "" : ", ") + LanguageLabel(l);
    return base::Result::Failure("no language is named or numbered \"" + lang +
                                 "\" (the image has " + (names.empty() ? "none" : names) + ")");
}

std::vector<std::string> PoFileNames(const std::vector<TextLanguage>& languages) {
    std::vector<std::string> names;
    std::vector<std::string> taken;
    for (size_t i = 0; i < languages.size(); ++i) {
        std::string stem;
        for (char c : languages[i].name) {
            bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
            stem += plain ? c : '_';
        }
        if (stem.empty())
            stem = "unnamed";
        bool clash = std::any_of(taken.begin(), taken.end(),
                                 [&](const std::string& t) { return EqualsIgnoringCase(t, stem); });
        taken.push_back(stem);
        names.push_back(clash ? base::Format("%s.%zu.po", stem.c_str(), i + 1) : stem + ".po");
    }
    return names;
}

namespace {

// The most a PO string of n bytes takes with its keyword and quotes: four
// bytes a byte escaped, and three more a line.
size_t PoStringRoom(size_t n) {
    return 8 * n + 32;
}

// The length of the run at the start of bytes that a PO string holds as it
// is: printable ASCII other than the backslash and the quote.
size_t PoPlainRun(const char* bytes, size_t count) {
    // Eight bytes at a time: a byte below 0x20, from 0x7F, or one of the two.
    constexpr uint64_t kOnes = 0x0101010101010101u;
    constexpr uint64_t kTops = 0x8080808080808080u;
    auto zeroIn = [](uint64_t w) { return (w - kOnes) & ~w & kTops; };
    size_t at = 0;
    for (; at + 8 <= count; at += 8) {
        uint64_t w;
        std::memcpy(&w, bytes + at, 8);
        const uint64_t control = (w - 0x20 * kOnes) & ~w & kTops;
        const uint64_t high = (w + kOnes) | w;
        if (((control | high) & kTops) != 0 || zeroIn(w ^ ('"' * kOnes)) != 0 ||
            zeroIn(w ^ ('\\' * kOnes)) != 0)
            break;
    }
    while (at < count && static_cast<unsigned char>(bytes[at]) - 0x20u < 0x5Fu &&
           bytes[at] != '\\' && bytes[at] != '"')
        ++at;
    return at;
}

// The body of a PO string: C escapes for the control bytes, UTF-8 for the rest.
void PutPoEscaped(TextRoom& out, const char* bytes, size_t count) {
    static const char kOctal[] = "01234567";
    for (size_t i = 0; i < count; ++i) {
        // A run of printable ASCII goes in at once.
        const size_t end = i + PoPlainRun(bytes + i, count - i);
        if (end > i) {
            out.Put(bytes + i, end - i);
            i = end - 1;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
        case '\\':
            out.Put("\\\\", 2);
            break;
        case '"':
            out.Put("\\\"", 2);
            break;
        case '\n':
            out.Put("\\n", 2);
            break;
        case '\t':
            out.Put("\\t", 2);
            break;
        case '\r':
            out.Put("\\r", 2);
            break;
        case 0x07:
            out.Put("\\a", 2);
            break;
        case 0x08:
            out.Put("\\b", 2);
            break;
        case 0x0B:
            out.Put("\\v", 2);
            break;
        case 0x0C:
            out.Put("\\f", 2);
            break;
        case 0:
            // U+2400 in UTF-8.
            out.Put("\xE2\x90\x80", 3);
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                const char octal[4] = {'\\', kOctal[c >> 6], kOctal[(c >> 3) & 7], kOctal[c & 7]};
                out.Put(octal, 4);
            } else {
                out.Put(static_cast<char>(0xC0 | (c >> 6)));
                out.Put(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
    }
}

// keyword "text", or, when the text holds a line break before its end, keyword
// "" and one line per line of text, as gettext tools write them.
void PutPoString(TextRoom& out, std::string_view keyword, const std::string& bytes) {
    out.Put(keyword);
    const size_t lf = bytes.find('\n');
    if (lf == std::string::npos || lf + 1 == bytes.size()) {
        out.Put(" \"", 2);
        PutPoEscaped(out, bytes.data(), bytes.size());
        out.Put("\"\n", 2);
        return;
    }
    out.Put(" \"\"\n", 4);
    for (size_t start = 0; start < bytes.size();) {
        const size_t next = bytes.find('\n', start);
        const size_t end = next == std::string::npos ? bytes.size() : next + 1;
        out.Put('"');
        PutPoEscaped(out, bytes.data() + start, end - start);
        out.Put("\"\n", 2);
        start = end;
    }
}

// A header value: printable ASCII and valid UTF-8 stay, anything else becomes '?'.
std::string HeaderValue(const std::string& text) {
    std::string out;
    bool utf8 = IsValidUtf8(text);
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8))
            out += '?';
        else if (c == '\\' || c == '"')
            out += std::string("\\") + static_cast<char>(c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

bool StartsWithLf(const std::string& s) {
    return !s.empty() && s.front() == '\n';
}
bool EndsWithLf(const std::string& s) {
    return !s.empty() && s.back() == '\n';
}

const char kHeaderLanguage[] = "X-KEL-Language";
const char kHeaderName[] = "X-KEL-Language-Name";
const char kHeaderPosition[] = "X-KEL-Language-Position";
const char kHeaderSource[] = "X-KEL-Source-Language";
const char kHeaderImage[] = "X-KEL-Image";
const std::string kIdentityPrefix = "# X-KEL-Language: ";

void AppendHeaderField(std::string& out, const std::string& key, const std::string& value) {
    out += "\"" + key + ": " + value + "\\n\"\n";
}

// The header entry's opening and the fields a PO file and a template share:
// the image, the given dates in their order, the language, the encoding.
void AppendHeaderStart(std::string& out, const std::string& image,
                       std::initializer_list<std::pair<const char*, std::string>> dates,
                       const char* language) {
    out += "msgid \"\"\nmsgstr \"\"\n";
    AppendHeaderField(out, "Project-Id-Version", image);
    for (const auto& [key, value] : dates)
        AppendHeaderField(out, key, value);
    AppendHeaderField(out, "Last-Translator", "");
    AppendHeaderField(out, "Language-Team", "");
    AppendHeaderField(out, "Language", language);
    AppendHeaderField(out, "MIME-Version", "1.0");
    AppendHeaderField(out, "Content-Type", "text/plain; charset=UTF-8");
    AppendHeaderField(out, "Content-Transfer-Encoding", "8bit");
    AppendHeaderField(out, kHeaderImage, image);
}

} // namespace

std::string MakePoText(const std::vector<TextLanguage>& languages, size_t language, size_t source,
                       const PoExportInfo& info) {
    const TextLanguage& l = languages[language];
    const TextLanguage& s = languages[source];
    const std::string image = HeaderValue(info.imageName);
    std::string out;
    out += "# TEXT chunk of " + image + ", language " + LanguageLabel(l) + "; msgid is language " +
           LanguageLabel(s) + ".\n";
    out += "# msgctxt is the index of the string. An empty msgstr or a fuzzy entry leaves the\n"
           "# string in the image as it is; a string holds at most 255 bytes of Latin-1.\n";
    out += "# X-KEL-Language: " + base::Format("%u, position %zu, name ", l.number, language + 1) +
           EscapeText(reinterpret_cast<const uint8_t*>(l.name.data()), l.name.size()) + "\n";
    AppendHeaderStart(out, image, {{"PO-Revision-Date", HeaderValue(info.revisionDate)}}, "und");
    auto field = [&](const std::string& key, const std::string& value) {
        AppendHeaderField(out, key, value);
    };
    field(kHeaderLanguage, base::Format("%u", l.number));
    field(kHeaderName,
          HeaderValue(EscapeText(reinterpret_cast<const uint8_t*>(l.name.data()), l.name.size())));
    field("X-KEL-Language-Flags", base::Format("0x%08X", l.flags));
    field(kHeaderPosition, base::Format("%zu", language + 1));
    field(kHeaderSource, base::Format("%u ", s.number) +
                             HeaderValue(EscapeText(reinterpret_cast<const uint8_t*>(s.name.data()),
                                                    s.name.size())));

    // The entries go into the one buffer, reserved for about what they take.
    // The room an entry is written in comes on top: the largest one's.
    static constexpr std::string_view kFuzzy =
        "#. msgid and msgstr differ in a line break at their start or end\n#, fuzzy\n";
    size_t bytes = out.size();
    size_t largest = 0;
    for (size_t i = 0; i < l.strings.size(); ++i) {
        const size_t id = i < s.strings.size() ? s.strings[i].size() : 8;
        bytes += 40 + l.strings[i].size() + id;
        largest = std::max(largest, PoStringRoom(id) + PoStringRoom(l.strings[i].size()));
    }
    out.reserve(bytes + bytes / 8 + 160 + kFuzzy.size() + largest);
    static const std::string kNone = "<none>";
    static const std::string kEmpty = "<empty>";
    for (size_t i = 0; i < l.strings.size(); ++i) {
        const std::string& text = l.strings[i];
        const std::string* id = &kNone;
        const char* note = nullptr;
        if (i >= s.strings.size()) {
            note = "the source language has no string at this index";
        } else if (s.strings[i].empty()) {
            id = &kEmpty;
            note = "the source string is empty";
        } else {
            id = &s.strings[i];
        }
        bool fuzzy = !text.empty() && (StartsWithLf(*id) != StartsWithLf(text) ||
                                       EndsWithLf(*id) != EndsWithLf(text));
        TextRoom room(out,
                      160 + kFuzzy.size() + PoStringRoom(id->size()) + PoStringRoom(text.size()));
        room.Put('\n');
        if (note) {
            room.Put("#. ", 3);
            room.Put(note);
            room.Put('\n');
        }
        if (fuzzy)
            room.Put(kFuzzy);
        room.Put("msgctxt \"", 9);
        room.PutDecimal(i);
        room.Put("\"\n", 2);
        PutPoString(room, "msgid", *id);
        PutPoString(room, "msgstr", text);
    }
    return out;
}

namespace {

struct PoEntry {
    int line = 0; // the entry's first line
    bool fuzzy = false;
    bool hasContext = false;
    bool hasId = false;
    bool hasString = false;
    bool plural = false;
    bool broken = false; // holds a syntax error
    TrackedText context;
    TrackedText id;
    TrackedText string;

    // Empty again, keeping the storage of its texts for the next entry.
    void Reset() {
        line = 0;
        fuzzy = hasContext = hasId = hasString = plural = broken = false;
        for (TrackedText* t : {&context, &id, &string}) {
            t->bytes.clear();
            t->breaks.clear();
            t->line = 0;
        }
    }
};

using PoEntrySink = std::function<void(const PoEntry&)>;

// Reads the entries of a PO file. Obsolete entries (#~) and comments are
// skipped; flags are kept as far as fuzzy goes.
class PoParser {
public:
    // The first comment line "# X-KEL-Language: ..." (after the prefix), and its line.
    const std::string& Identity() const { return identity_; }
    int IdentityLine() const { return identityLine_; }

    // Every syntax error goes to errors; the entry it is in is left out and
    // reading goes on at the next line. Each complete entry goes to sink as
    // soon as it ends; its storage is reused for the next one.
    void Parse(const std::string& text, const PoEntrySink& sink,
               std::vector<TranslationFinding>& errors) {
        sink_ = &sink;
        errors_ = &errors;
        int line = 0;
        size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        while (start <= text.size()) {
            size_t lf = text.find('\n', start);
            size_t end = lf == std::string::npos ? text.size() : lf;
            std::string_view s(text.data() + start, end - start);
            ++line;
            if (!s.empty() && s.back() == '\r')
                s.remove_suffix(1);
            if (base::Result r = Line(s, line); !r) {
                errors_->push_back(FindingOf(r));
                current_.broken = true;
                open_ = nullptr;
            }
            if (lf == std::string::npos)
                break;
            start = lf + 1;
        }
        FinishEntry();
    }

private:
    base::Result Line(std::string_view raw, int line) {
        size_t p = 0;
        while (p < raw.size() && (raw[p] == ' ' || raw[p] == '\t'))
            ++p;
        if (p == raw.size() || raw.compare(p, 2, "#~") == 0) {
            open_ = nullptr;
            return {};
        }
        const std::string_view s = raw.substr(p);
        if (s[0] == '#') {
            open_ = nullptr;
            if (current_.hasId)
                FinishEntry();
            if (current_.line == 0)
                current_.line = line;
            if (identityLine_ == 0 && s.compare(0, kIdentityPrefix.size(), kIdentityPrefix) == 0) {
                identity_ = std::string(s.substr(kIdentityPrefix.size()));
                identityLine_ = line;
            }
            if (s.compare(0, 2, "#,") == 0) {
                size_t at = 2;
                while (at < s.size()) {
                    size_t comma = s.find(',', at);
                    size_t stop = comma == std::string::npos ? s.size() : comma;
                    if (Trim(std::string(s.substr(at, stop - at))) == "fuzzy")
                        current_.fuzzy = true;
                    at = stop + 1;
                }
            }
            return {};
        }
        if (s[0] == '"') {
            if (!open_)
                return base::Result::Failure(LineCause(line, "a string without a keyword"));
            return QuotedString(s, 0, line, *open_);
        }
        size_t k = 0;
        while (k < s.size() && s[k] != ' ' && s[k] != '\t' && s[k] != '"')
            ++k;
        const std::string_view keyword = s.substr(0, k);
        // Compared at lengths known here, which the compiler does in place.
        const bool msgctxt = k == 7 && std::memcmp(s.data(), "msgctxt", 7) == 0;
        const bool msgid = k == 5 && std::memcmp(s.data(), "msgid", 5) == 0;
        const bool msgstr = k == 6 && std::memcmp(s.data(), "msgstr", 6) == 0;
        TrackedText* into = nullptr;
        if (msgctxt || msgid) {
            if (current_.hasId)
                FinishEntry();
            if (msgctxt) {
                if (current_.hasContext)
                    return base::Result::Failure(LineCause(line, "a second msgctxt"));
                current_.hasContext = true;
                into = &current_.context;
            } else {
                current_.hasId = true;
                into = &current_.id;
            }
        } else if (keyword == "msgid_plural" || keyword.compare(0, 7, "msgstr[") == 0) {
            if (!current_.hasId)
                return base::Result::Failure(
                    LineCause(line, std::string(keyword) + " without msgid"));
            current_.plural = true;
            if (keyword != "msgid_plural")
                current_.hasString = true;
            ignored_ = TrackedText();
            into = &ignored_;
        } else if (msgstr) {
            if (!current_.hasId)
                return base::Result::Failure(LineCause(line, "msgstr without msgid"));
            if (current_.hasString)
                return base::Result::Failure(LineCause(line, "a second msgstr"));
            current_.hasString = true;
            into = &current_.string;
        } else {
            return base::Result::Failure(
                LineCause(line, "unknown keyword \"" + Excerpt(std::string(keyword)) + "\""));
        }
        if (current_.line == 0)
            current_.line = line;
        into->line = line;
        open_ = into;
        return QuotedString(s, k, line, *into);
    }

    // Appends the quoted string that starts at s[p] (blanks before it skipped).
    static base::Result QuotedString(std::string_view s, size_t p, int line, TrackedText& into) {
        while (p < s.size() && (s[p] == ' ' || s[p] == '\t'))
            ++p;
        if (p >= s.size() || s[p] != '"')
            return base::Result::Failure(LineCause(line, "a quoted string is missing"));
        ++p;
        // Most strings hold no escape: up to the closing quote at once.
        if (const void* quote = std::memchr(s.data() + p, '"', s.size() - p)) {
            const size_t end = static_cast<size_t>(static_cast<const char*>(quote) - s.data());
            if (end > p && !std::memchr(s.data() + p, '\\', end - p)) {
                into.Add(s[p], line);
                into.bytes.append(s.data() + p + 1, end - p - 1);
                p = end;
            }
        }
        for (;;) {
            if (p >= s.size())
                return base::Result::Failure(LineCause(line, "a string without its closing quote"));
            char c = s[p++];
            if (c == '"')
                break;
            if (c != '\\') {
                // A run of plain characters goes in at once.
                size_t end = p;
                while (end < s.size() && s[end] != '"' && s[end] != '\\')
                    ++end;
                into.Add(c, line);
                into.bytes.append(s.data() + p, end - p);
                p = end;
                continue;
            }
            if (p >= s.size())
                return base::Result::Failure(LineCause(line, "a string without its closing quote"));
            char e = s[p++];
            static const std::string kSimple = "ntrabfv\\\"'?";
            static const char kSimpleBytes[] = "\n\t\r\a\b\f\v\\\"'?";
            size_t simple = kSimple.find(e);
            if (simple != std::string::npos) {
                into.Add(kSimpleBytes[simple], line);
            } else if (e >= '0' && e <= '7') {
                unsigned value = static_cast<unsigned>(e - '0');
                for (int digits = 1; digits < 3 && p < s.size() && s[p] >= '0' && s[p] <= '7';
                     ++digits)
                    value = value * 8 + static_cast<unsigned>(s[p++] - '0');
                if (value > 0xFF)
                    return base::Result::Failure(
                        LineCause(line, base::Format("escape \\%o is beyond a byte", value)));
                into.Add(static_cast<char>(value), line);
            } else if (e == 'x') {
                unsigned value = 0;
                size_t digits = 0;
                while (p < s.size() && std::isxdigit(static_cast<unsigned char>(s[p]))) {
                    char d = AsciiLower(s[p++]);
                    value = value * 16 + static_cast<unsigned>(d <= '9' ? d - '0' : d - 'a' + 10);
                    if (value > 0xFF)
                        return base::Result::Failure(
                            LineCause(line, "escape \\x with a value beyond a byte"));
                    ++digits;
                }
                if (digits == 0)
                    return base::Result::Failure(
                        LineCause(line, "escape \\x without a hexadecimal digit"));
                into.Add(static_cast<char>(value), line);
            } else {
                return base::Result::Failure(LineCause(line, std::string("invalid escape \\") + e));
            }
        }
        while (p < s.size() && (s[p] == ' ' || s[p] == '\t'))
            ++p;
        if (p < s.size())
            return base::Result::Failure(LineCause(line, "text after the closing quote"));
        return {};
    }

    base::Result Finish() {
        open_ = nullptr;
        base::Result r;
        // Comments alone, or an entry whose error is told, make no entry.
        if (!current_.broken && (current_.hasId || current_.hasContext)) {
            if (!current_.hasId)
                r = base::Result::Failure(LineCause(current_.line, "msgctxt without msgid"));
            else if (!current_.hasString)
                r = base::Result::Failure(LineCause(current_.line, "entry without msgstr"));
            else
                (*sink_)(current_);
        }
        current_.Reset();
        return r;
    }

    // The entry read so far is complete; an error in it is told.
    void FinishEntry() {
        if (base::Result r = Finish(); !r)
            errors_->push_back(FindingOf(r));
    }

    const PoEntrySink* sink_ = nullptr;
    std::vector<TranslationFinding>* errors_ = nullptr;
    PoEntry current_;
    TrackedText ignored_;
    TrackedText* open_ = nullptr;
    std::string identity_;
    int identityLine_ = 0;
};

// The value of the header field key ("Key: value" lines), case ignored.
bool HeaderField(const std::string& header, const std::string& key, std::string& value) {
    bool seen = false;
    FindHeaderFields(header, key, [&](const std::string& text) {
        value = text;
        seen = true;
        return false;
    });
    return seen;
}

// The charset the header declares: one this reader knows, or in other the
// name of one for the system's converter.
base::Result CharsetOf(const std::string& header, int line, Charset& charset, std::string& other) {
    charset = Charset::utf8;
    other.clear();
    std::string type;
    if (!HeaderField(header, "Content-Type", type))
        return {};
    std::string lower;
    for (char c : type)
        lower += AsciiLower(c);
    size_t at = lower.find("charset=");
    if (at == std::string::npos)
        return {};
    std::string name = type.substr(at + 8);
    name = name.substr(0, name.find_first_of("; \t"));
    std::string key;
    for (char c : name)
        if (c != '-' && c != '_')
            key += AsciiLower(c);
    if (key == "utf8")
        charset = Charset::utf8;
    else if (key == "iso88591" || key == "latin1" || key == "l1")
        charset = Charset::latin1;
    else if (key == "ascii" || key == "usascii" || key == "ansix3.41968")
        charset = Charset::ascii;
    else if (key.empty() || key == "charset")
        return base::Result::Failure(LineCause(line, "the header's charset is not filled in "
                                                     "(msginit writes CHARSET): UTF-8 is meant?"));
    else
        other = name;
    return {};
}

// Which language a PO file names: its number, and its name and position where given.
struct LanguageId {
    size_t number = 0;
    bool named = false;
    std::string name;
    size_t position = 0; // from 1; 0 when not given
};

base::Result IdFromHeader(const std::string& fields, int line, LanguageId& id) {
    std::string numberText;
    if (!HeaderField(fields, kHeaderLanguage, numberText))
        return base::Result::Failure(LineCause(
            line, std::string("the header names no language (no ") + kHeaderLanguage + " field)"));
    if (!ParseDecimal(numberText, id.number))
        return base::Result::Failure(LineCause(line, std::string(kHeaderLanguage) + " \"" +
                                                         Excerpt(numberText) +
                                                         "\" is not a number"));
    std::string nameText;
    id.named = HeaderField(fields, kHeaderName, nameText);
    std::vector<uint8_t> name;
    if (id.named && !UnescapeText(nameText, name))
        return base::Result::Failure(
            LineCause(line, std::string(kHeaderName) + " holds a bad \\x escape"));
    id.name.assign(name.begin(), name.end());
    std::string positionText;
    if (!HeaderField(fields, kHeaderPosition, positionText) ||
        !ParseDecimal(positionText, id.position))
        id.position = 0;
    return {};
}

// "NUMBER, position POSITION, name NAME", as MakePoText writes it after "# X-KEL-Language: ".
base::Result IdFromComment(const std::string& text, int line, LanguageId& id) {
    const std::string positionKey = ", position ";
    const std::string nameKey = ", name ";
    size_t p = text.find(positionKey);
    size_t n = text.find(nameKey);
    std::vector<uint8_t> name;
    if (p == std::string::npos || n == std::string::npos || n < p ||
        !ParseDecimal(Trim(text.substr(0, p)), id.number) ||
        !ParseDecimal(Trim(text.substr(p + positionKey.size(), n - p - positionKey.size())),
                      id.position) ||
        !UnescapeText(text.substr(n + nameKey.size()), name))
        return base::Result::Failure(LineCause(line, "the language comment cannot be read"));
    id.named = true;
    id.name.assign(name.begin(), name.end());
    return {};
}

base::Result FindNamedLanguage(const std::vector<TextLanguage>& languages, const LanguageId& id,
                               int line, const char* where, size_t& language) {
    std::vector<size_t> candidates;
    for (size_t i = 0; i < languages.size(); ++i)
        if (languages[i].number == id.number && (!id.named || languages[i].name == id.name))
            candidates.push_back(i);
    const std::string wanted = base::Format("%zu", id.number) +
                               (id.named ? " \"" + TextToUtf8(id.name) + "\"" : std::string());
    if (candidates.empty())
        return base::Result::Failure(LineCause(line, std::string(where) + " names language " +
                                                         wanted +
                                                         ", which the image does not have"));
    language = candidates.front();
    if (candidates.size() > 1) {
        auto at = std::find(candidates.begin(), candidates.end(), id.position - 1);
        if (id.position == 0 || at == candidates.end())
            return base::Result::Failure(
                LineCause(line, "the image has several languages " + wanted + ", and " + where +
                                    " gives the position of none of them"));
        language = *at;
    }
    return {};
}

} // namespace

namespace {

// What the header and its surroundings tell of a PO file being read.
struct PoFile {
    PoParser parser;
    bool hasHeader = false;
    std::string fields; // the header's text
    int headerLine = 1;
    Charset charset = Charset::utf8;
    bool syntaxErrors = false;
    bool known = false; // the language the file goes to is known
    size_t source = 0;  // the language whose strings the msgids are
    bool keepChanges = true;
};

// A file that msgcat merged from several holds its markers where the files
// disagree, in the header as in the entries, or its language field twice.
void CheckNotMerged(const PoEntry& e, std::vector<TranslationFinding>& errors) {
    for (const TrackedText* t : {&e.context, &e.id, &e.string})
        if (size_t at = t->bytes.find(kMergeMarker); at != std::string::npos) {
            errors.push_back({t->LineOf(at), "a conflict marker #-#-#-#-# of msgcat: the file "
                                             "merges several; import each language's file on "
                                             "its own"});
            return;
        }
}

void CheckHeaderNotMerged(const PoFile& file, std::vector<TranslationFinding>& errors) {
    if (CountHeaderFields(file.fields, kHeaderLanguage) > 1)
        errors.push_back({file.headerLine, std::string("the header holds ") + kHeaderLanguage +
                                               " more than once: the file merges several"});
}

// The language the file goes to: the one --language names, else the header's
// (or, where a filter changed the header's text, the comment's above it).
void ChooseLanguage(PoFile& file, const std::vector<TextLanguage>& languages,
                    const TranslationReadOptions& options, TranslationRead& read) {
    if (!options.language.empty()) {
        base::Result r = FindLanguage(languages, options.language, read.language);
        Add(read.errors, r);
        file.known = r.Ok();
        return;
    }
    if (!file.hasHeader) {
        if (!file.syntaxErrors)
            read.errors.push_back({0, "no header entry (msgid \"\")"});
        return;
    }
    std::string value;
    LanguageId id;
    base::Result named;
    if (HeaderField(file.fields, kHeaderLanguage, value) || file.parser.IdentityLine() == 0) {
        named = IdFromHeader(file.fields, file.headerLine, id);
        if (named)
            named = FindNamedLanguage(languages, id, file.headerLine, "the header", read.language);
        if (!named && !HeaderField(file.fields, kHeaderLanguage, value))
            named = base::Result::Failure(named.Cause() +
                                          "; --language N|NAME names the language it goes to");
    } else {
        named = IdFromComment(file.parser.Identity(), file.parser.IdentityLine(), id);
        if (named)
            named = FindNamedLanguage(languages, id, file.parser.IdentityLine(), "the comment",
                                      read.language);
    }
    Add(read.errors, named);
    file.known = named.Ok();
}

// The source language the header names, and the file msginit made from the
// export of the source language, which keeps its language fields and gets a
// Language of its own.
void CheckSource(PoFile& file, const std::vector<TextLanguage>& languages,
                 const TranslationReadOptions& options, TranslationRead& read) {
    if (std::string value; HeaderField(file.fields, kHeaderSource, value) &&
                           !SourceFromHeader(value, languages, file.source))
        read.mismatches.push_back({file.headerLine, std::string(kHeaderSource) + " \"" +
                                                        Excerpt(value) +
                                                        "\" is no language of this image"});
    if (std::string value; file.known && options.language.empty() && read.language == file.source &&
                           HeaderField(file.fields, "Language", value) && !value.empty() &&
                           value != "und")
        read.errors.push_back(
            {file.headerLine, "the header's Language is \"" + Excerpt(value) + "\", but " +
                                  kHeaderLanguage + " names the source language " +
                                  LanguageLabel(languages[file.source]) +
                                  ", as in a file msginit made from its export; --language "
                                  "N|NAME names the language it goes to"});
}

// One entry of the file: a change, a skipped entry, a mismatch or a mistake.
// The texts an entry is decoded into on its way, kept from entry to entry.
struct PoScratch {
    std::string context;
    std::string id;
    std::string string;
};

// The single-byte text of t in out: its own bytes where they are plain ASCII,
// which stand for themselves, else what they decode to in scratch. False,
// the mistake told, where they decode to none.
bool TextOf(const TrackedText& t, Charset charset, std::string& scratch, const std::string*& out,
            TranslationRead& read) {
    if (PlainAsciiPrefix(t.bytes.data(), t.bytes.size()) == t.bytes.size()) {
        out = &t.bytes;
        return true;
    }
    out = &scratch;
    if (base::Result decoded = DecodeText(t, charset, scratch); !decoded) {
        Add(read.errors, decoded);
        return false;
    }
    return true;
}

void ReadPoEntry(const PoEntry& e, const PoFile& file, const std::vector<TextLanguage>& languages,
                 SeenIndexes& seen, PoScratch& scratch, TranslationRead& read) {
    if (e.plural) {
        read.errors.push_back({e.line, "plural forms have no place in a TEXT chunk"});
        return;
    }
    if (!e.hasContext) {
        read.errors.push_back({e.line, "entry without an index (msgctxt)"});
        return;
    }
    const std::string* contextText = nullptr;
    if (!TextOf(e.context, file.charset, scratch.context, contextText, read))
        return;
    const std::string& context = *contextText;
    size_t index = 0;
    if (!ParseDecimal(TrimmedView(context), index)) {
        read.errors.push_back({e.context.line, "index \"" + Excerpt(TextToUtf8(context)) +
                                                   "\" (msgctxt) is not a number"});
        return;
    }
    if (const int previous = seen.Note(index, e.context.line); previous != 0) {
        read.errors.push_back({e.context.line, base::Format("index %zu appears twice (first on "
                                                            "line %d)",
                                                            index, previous)});
        return;
    }
    if (e.fuzzy) {
        ++read.fuzzy;
        read.skipped.push_back(
            {e.line, base::Format("index %zu is fuzzy: the import leaves it as it is", index)});
        return;
    }
    if (e.string.bytes.empty()) {
        ++read.empty;
        read.skipped.push_back(
            {e.line,
             base::Format("index %zu is not translated: the import leaves it as it is", index)});
        return;
    }
    if (file.known) {
        if (base::Result inRange = CheckIndex(languages, read.language, index, e.context.line);
            !inRange) {
            Add(read.errors, inRange);
            return;
        }
    }
    const std::string* text = nullptr;
    if (!TextOf(e.string, file.charset, scratch.string, text, read))
        return;
    if (text->size() > kMaxTextStringBytes) {
        Add(read.errors, CheckLength(*text, e.string.line));
        return;
    }
    const std::string* idText = nullptr;
    if (!TextOf(e.id, file.charset, scratch.id, idText, read))
        return;
    const std::string& id = *idText;
    if (!languages.empty() && !SourceMatches(languages[file.source], index, id)) {
        read.mismatches.push_back({e.id.line, MismatchText(languages[file.source], index, id)});
        ++read.unmatched;
        return;
    }
    if (file.known && file.keepChanges)
        read.changes.push_back(TextChange{read.language, index, *text});
}

} // namespace

namespace {

// A file in a charset of the system's converter is read again as the UTF-8
// that the converter makes of it; its lines stay where they were, since the
// single-byte sets keep LF as it is.
TranslationRead ReadConverted(const std::string& text, const std::string& charset,
                              const PoFile& file, TranslationRead read,
                              const std::vector<TextLanguage>& languages,
                              const TranslationReadOptions& options);

bool IsHeader(const PoEntry& e) {
    return !e.hasContext && !e.plural && e.id.bytes.empty();
}

// The findings of each step of a read, gathered apart while the entries pass
// and told in the order of the steps: the syntax, the charset, msgcat's
// markers, the language and its source, then the entries.
struct PoSteps {
    std::vector<TranslationFinding> syntax;
    std::vector<TranslationFinding> charset;
    std::vector<TranslationFinding> markers;
    TranslationRead setup; // the language the file goes to, and its source
    TranslationRead body;  // the entries
    bool otherImage = false;
    std::string imageValue;
};

// The read of the whole file: the findings of its steps in their order.
TranslationRead Joined(PoSteps& steps, const PoFile& file, const TranslationReadOptions& options) {
    TranslationRead read = std::move(steps.body);
    auto join = [](std::vector<TranslationFinding>& to,
                   std::initializer_list<std::vector<TranslationFinding>*> parts) {
        std::vector<TranslationFinding> tail = std::move(to);
        to.clear();
        size_t n = tail.size();
        for (const auto* part : parts)
            n += part->size();
        to.reserve(n);
        for (auto* part : parts)
            std::move(part->begin(), part->end(), std::back_inserter(to));
        std::move(tail.begin(), tail.end(), std::back_inserter(to));
    };
    CheckHeaderNotMerged(file, steps.markers);
    join(read.errors, {&steps.syntax, &steps.charset, &steps.markers, &steps.setup.errors});
    join(read.mismatches, {&steps.setup.mismatches});
    read.language = steps.setup.language;
    if (steps.otherImage && !read.mismatches.empty())
        read.mismatches.push_back({file.headerLine, std::string(kHeaderImage) + " names " +
                                                        Excerpt(steps.imageValue) + ", not " +
                                                        Excerpt(options.imageName)});
    return read;
}

TranslationRead ReadPoText(const std::string& text, const std::vector<TextLanguage>& languages,
                           const TranslationReadOptions& options, bool converted) {
    PoFile file;
    PoSteps steps;
    SeenIndexes seen;
    PoScratch scratch;
    std::string other;
    // Entries are read as they come once the header has told what the file
    // is; those before it (a header that is not the first entry, or one whose
    // language only a later comment names) wait until the whole file is read.
    std::vector<PoEntry> held;
    bool ready = false;
    bool convert = false; // the converted text is read instead
    auto setUp = [&] {
        Add(steps.charset, CharsetOf(file.fields, file.headerLine, file.charset, other));
        if (converted) {
            file.charset = Charset::utf8;
        } else if (!other.empty()) {
            convert = true;
            return;
        }
        ChooseLanguage(file, languages, options, steps.setup);
        CheckSource(file, languages, options, steps.setup);
        steps.body.language = steps.setup.language;
        steps.otherImage = !options.imageName.empty() &&
                           HeaderField(file.fields, kHeaderImage, steps.imageValue) &&
                           steps.imageValue != HeaderValue(options.imageName);
        ready = true;
    };
    auto takeHeader = [&](const PoEntry& e) {
        file.hasHeader = true;
        file.fields = e.string.bytes;
        file.headerLine = e.string.line;
    };
    file.keepChanges = options.keepChanges;
    // Room for a change an entry, reserved (not touched) at once.
    if (file.keepChanges)
        steps.body.changes.reserve(text.size() / 48 + 1);
    const PoEntrySink sink = [&](const PoEntry& e) {
        if (convert)
            return;
        if (ready) {
            CheckNotMerged(e, steps.markers);
            ReadPoEntry(e, file, languages, seen, scratch, steps.body);
            return;
        }
        std::string value;
        if (held.empty() && IsHeader(e) &&
            (!options.language.empty() || file.parser.IdentityLine() != 0 ||
             HeaderField(e.string.bytes, kHeaderLanguage, value))) {
            takeHeader(e);
            setUp();
            if (ready)
                CheckNotMerged(e, steps.markers);
            return;
        }
        held.push_back(e);
    };
    file.parser.Parse(text, sink, steps.syntax);
    if (!ready && !convert) {
        file.syntaxErrors = !steps.syntax.empty();
        auto header = std::find_if(held.begin(), held.end(), IsHeader);
        if (header != held.end())
            takeHeader(*header);
        setUp();
        if (ready)
            for (auto e = held.begin(); e != held.end(); ++e) {
                CheckNotMerged(*e, steps.markers);
                if (e != header)
                    ReadPoEntry(*e, file, languages, seen, scratch, steps.body);
            }
    }
    if (convert) {
        TranslationRead read;
        read.errors = std::move(steps.syntax);
        read.errors.insert(read.errors.end(), steps.charset.begin(), steps.charset.end());
        return ReadConverted(text, other, file, std::move(read), languages, options);
    }
    return Joined(steps, file, options);
}

TranslationRead ReadConverted(const std::string& text, const std::string& charset,
                              const PoFile& file, TranslationRead read,
                              const std::vector<TextLanguage>& languages,
                              const TranslationReadOptions& options) {
    std::string utf8;
    size_t bad = 0;
    switch (base::ConvertToUtf8(charset, text, utf8, bad)) {
    case base::CharsetConversion::done:
        return ReadPoText(utf8, languages, options, true);
    case base::CharsetConversion::unknown:
        // One line for the file: its entries cannot be read without it.
        read.errors.push_back({file.headerLine, "charset " + Excerpt(charset) +
                                                    " is not known to this system's converter "
                                                    "(msgconv --to-code=UTF-8 converts it)"});
        break;
    case base::CharsetConversion::invalid:
        read.errors.push_back(
            {static_cast<int>(
                 std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(bad), '\n')) +
                 1,
             base::Format("byte 0x%02X is no character of the header's charset ",
                          static_cast<unsigned char>(text[bad])) +
                 Excerpt(charset)});
        break;
    }
    return read;
}

} // namespace

TranslationRead ReadPoFile(const std::string& text, const std::vector<TextLanguage>& languages,
                           const TranslationReadOptions& options) {
    return ReadPoText(text, languages, options, false);
}

base::Result ReadPoChanges(const std::string& text, const std::vector<TextLanguage>& languages,
                           std::vector<TextChange>& changes, size_t& language) {
    TranslationRead read = ReadPoFile(text, languages);
    if (base::Result r = FirstRefusal(read); !r)
        return r;
    language = read.language;
    changes.insert(changes.end(), read.changes.begin(), read.changes.end());
    return {};
}

std::string MakePotText(const std::vector<TextLanguage>& languages, size_t source,
                        const PoExportInfo& info) {
    const TextLanguage& s = languages[source];
    const std::string image = HeaderValue(info.imageName);
    std::string out;
    out += "# TEXT chunk of " + image + ": template of the strings of language " +
           LanguageLabel(s) + ".\n";
    out += "# msgctxt is the index of the string. A string holds at most 255 bytes of Latin-1.\n"
           "# A file made from this template names no language: import it with\n"
           "# kelman import-po IMAGE FILE.po --language N|NAME.\n";
    AppendHeaderStart(out, image,
                      {{"POT-Creation-Date", HeaderValue(info.revisionDate)},
                       {"PO-Revision-Date", "YEAR-MO-DA HO:MI+ZONE"}},
                      "");
    AppendHeaderField(out, kHeaderSource,
                      base::Format("%u ", s.number) +
                          HeaderValue(EscapeText(reinterpret_cast<const uint8_t*>(s.name.data()),
                                                 s.name.size())));
    static const std::string kEmpty = "<empty>";
    for (size_t i = 0; i < s.strings.size(); ++i) {
        const std::string& id = s.strings[i].empty() ? kEmpty : s.strings[i];
        TextRoom room(out, 128 + PoStringRoom(id.size()));
        room.Put('\n');
        if (s.strings[i].empty())
            room.Put("#. the source string is empty\n");
        room.Put("msgctxt \"", 9);
        room.PutDecimal(i);
        room.Put("\"\n", 2);
        PutPoString(room, "msgid", id);
        room.Put("msgstr \"\"\n", 10);
    }
    return out;
}
