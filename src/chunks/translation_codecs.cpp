#include "chunks/translation_codecs.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <new>

#include "base/stream.h"
#include "base/text.h"
#include "chunks/text_files.h"

namespace {

// Translation files are small; a larger file is refused before it fills memory.
constexpr size_t kMaxFileBytes = 16u << 20;
constexpr uint32_t kNullSymbol = 0x2400;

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

// Text read from a file, with the line each of its bytes came from.
struct TrackedText {
    std::string bytes;
    std::vector<int> lines;
    int line = 0; // where it begins

    void Add(char c, int at) {
        bytes += c;
        lines.push_back(at);
    }
    int LineOf(size_t index) const { return index < lines.size() ? lines[index] : line; }
};

enum class Charset { utf8, latin1, ascii };

// The single-byte text that a text of the file's charset stands for.
base::Result DecodeText(const TrackedText& text, Charset charset, std::string& out) {
    out.clear();
    const std::string& in = text.bytes;
    for (size_t at = 0; at < in.size();) {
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
bool ParseDecimal(const std::string& text, size_t& value) {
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

std::string Trim(const std::string& s) {
    size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    size_t end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

// --- files ------------------------------------------------------------------------

base::Result ReadWholeFileImpl(const std::string& path, std::string& text) {
    try {
        std::unique_ptr<base::Stream> in = base::OpenStream(path, base::DiskFile::Mode::read);
        text.clear();
        char block[65536];
        while (size_t n = in->Read(block, sizeof block)) {
            if (text.size() + n > kMaxFileBytes) {
                in->Abort();
                return base::Result::Failure(
                    base::Format("larger than %zu MiB, too large for a translation file",
                                 kMaxFileBytes >> 20),
                    path);
            }
            text.append(block, n);
        }
        in->Close();
        return {};
    } catch (const base::FileException& e) {
        return base::Result::FromException(e).WithPath(path);
    } catch (const std::bad_alloc&) {
        return base::Result::OutOfMemory().WithPath(path);
    }
}

std::string LanguageLabel(const TextLanguage& language) {
    return base::Format("%u \"", language.number) + TextToUtf8(language.name) + "\"";
}

base::Result CheckIndex(const std::vector<TextLanguage>& languages, size_t language, size_t index,
                        int line) {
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
    const std::string cause = TextStringLengthCause(bytes.size());
    return cause.empty() ? base::Result() : base::Result::Failure(LineCause(line, cause));
}

} // namespace

std::string TextToUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (unsigned char c : bytes)
        base::AppendUtf8(out, c == 0 ? kNullSymbol : c);
    return out;
}

base::Result ReadTranslationFile(const std::string& path, std::string& text) {
    return ReadWholeFileImpl(path, text);
}

base::Result ApplyTextChanges(std::vector<TextLanguage>& languages,
                              const std::vector<TextChange>& changes, bool& changed) {
    changed = false;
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

// The body of a PO string: C escapes for the control bytes, UTF-8 for the rest.
std::string PoEscape(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case 0x07:
            out += "\\a";
            break;
        case 0x08:
            out += "\\b";
            break;
        case 0x0B:
            out += "\\v";
            break;
        case 0x0C:
            out += "\\f";
            break;
        case 0:
            base::AppendUtf8(out, kNullSymbol);
            break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += base::Format("\\%03o", c);
            else
                base::AppendUtf8(out, c);
        }
    }
    return out;
}

// keyword "text", or, when the text holds a line break before its end, keyword
// "" and one line per line of text, as gettext tools write them.
void AppendPoString(std::string& out, const char* keyword, const std::string& bytes) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t lf = bytes.find('\n', start);
        size_t end = lf == std::string::npos ? bytes.size() : lf + 1;
        pieces.push_back(bytes.substr(start, end - start));
        start = end;
    }
    out += keyword;
    if (pieces.size() <= 1) {
        out += " \"" + PoEscape(bytes) + "\"\n";
        return;
    }
    out += " \"\"\n";
    for (const std::string& piece : pieces)
        out += "\"" + PoEscape(piece) + "\"\n";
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
const std::string kIdentityPrefix = "# X-KEL-Language: ";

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
    out += "msgid \"\"\nmsgstr \"\"\n";
    auto field = [&](const std::string& key, const std::string& value) {
        out += "\"" + key + ": " + value + "\\n\"\n";
    };
    field("Project-Id-Version", image);
    field("PO-Revision-Date", HeaderValue(info.revisionDate));
    field("Last-Translator", "");
    field("Language-Team", "");
    field("Language", "und");
    field("MIME-Version", "1.0");
    field("Content-Type", "text/plain; charset=UTF-8");
    field("Content-Transfer-Encoding", "8bit");
    field("X-KEL-Image", image);
    field(kHeaderLanguage, base::Format("%u", l.number));
    field(kHeaderName,
          HeaderValue(EscapeText(reinterpret_cast<const uint8_t*>(l.name.data()), l.name.size())));
    field("X-KEL-Language-Flags", base::Format("0x%08X", l.flags));
    field(kHeaderPosition, base::Format("%zu", language + 1));
    field("X-KEL-Source-Language",
          base::Format("%u ", s.number) +
              HeaderValue(
                  EscapeText(reinterpret_cast<const uint8_t*>(s.name.data()), s.name.size())));

    for (size_t i = 0; i < l.strings.size(); ++i) {
        const std::string& text = l.strings[i];
        std::string id;
        std::string note;
        if (i >= s.strings.size()) {
            id = "<none>";
            note = "the source language has no string at this index";
        } else if (s.strings[i].empty()) {
            id = "<empty>";
            note = "the source string is empty";
        } else {
            id = s.strings[i];
        }
        bool fuzzy = !text.empty() &&
                     (StartsWithLf(id) != StartsWithLf(text) || EndsWithLf(id) != EndsWithLf(text));
        out += "\n";
        if (!note.empty())
            out += "#. " + note + "\n";
        if (fuzzy)
            out += "#. msgid and msgstr differ in a line break at their start or end\n#, fuzzy\n";
        out += base::Format("msgctxt \"%zu\"\n", i);
        AppendPoString(out, "msgid", id);
        AppendPoString(out, "msgstr", text);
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
    TrackedText context;
    TrackedText id;
    TrackedText string;
};

// Reads the entries of a PO file. Obsolete entries (#~) and comments are
// skipped; flags are kept as far as fuzzy goes.
class PoParser {
public:
    // The first comment line "# X-KEL-Language: ..." (after the prefix), and its line.
    const std::string& Identity() const { return identity_; }
    int IdentityLine() const { return identityLine_; }

    base::Result Parse(const std::string& text, std::vector<PoEntry>& entries) {
        entries_ = &entries;
        int line = 0;
        size_t start = 0;
        while (start <= text.size()) {
            size_t lf = text.find('\n', start);
            size_t end = lf == std::string::npos ? text.size() : lf;
            std::string s = text.substr(start, end - start);
            ++line;
            if (!s.empty() && s.back() == '\r')
                s.pop_back();
            base::Result r = Line(s, line);
            if (!r)
                return r;
            if (lf == std::string::npos)
                break;
            start = lf + 1;
        }
        return Finish();
    }

private:
    base::Result Line(const std::string& raw, int line) {
        size_t p = raw.find_first_not_of(" \t");
        if (p == std::string::npos || raw.compare(p, 2, "#~") == 0) {
            open_ = nullptr;
            return {};
        }
        const std::string s = raw.substr(p);
        if (s[0] == '#') {
            open_ = nullptr;
            if (current_.hasId) {
                base::Result r = Finish();
                if (!r)
                    return r;
            }
            if (current_.line == 0)
                current_.line = line;
            if (identityLine_ == 0 && s.compare(0, kIdentityPrefix.size(), kIdentityPrefix) == 0) {
                identity_ = s.substr(kIdentityPrefix.size());
                identityLine_ = line;
            }
            if (s.compare(0, 2, "#,") == 0) {
                size_t at = 2;
                while (at < s.size()) {
                    size_t comma = s.find(',', at);
                    size_t stop = comma == std::string::npos ? s.size() : comma;
                    if (Trim(s.substr(at, stop - at)) == "fuzzy")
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
        const std::string keyword = s.substr(0, k);
        TrackedText* into = nullptr;
        if (keyword == "msgctxt" || keyword == "msgid") {
            if (current_.hasId) {
                base::Result r = Finish();
                if (!r)
                    return r;
            }
            if (keyword == "msgctxt") {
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
                return base::Result::Failure(LineCause(line, keyword + " without msgid"));
            current_.plural = true;
            if (keyword != "msgid_plural")
                current_.hasString = true;
            ignored_ = TrackedText();
            into = &ignored_;
        } else if (keyword == "msgstr") {
            if (!current_.hasId)
                return base::Result::Failure(LineCause(line, "msgstr without msgid"));
            if (current_.hasString)
                return base::Result::Failure(LineCause(line, "a second msgstr"));
            current_.hasString = true;
            into = &current_.string;
        } else {
            return base::Result::Failure(
                LineCause(line, "unknown keyword \"" + Excerpt(keyword) + "\""));
        }
        if (current_.line == 0)
            current_.line = line;
        into->line = line;
        open_ = into;
        return QuotedString(s, k, line, *into);
    }

    // Appends the quoted string that starts at s[p] (blanks before it skipped).
    static base::Result QuotedString(const std::string& s, size_t p, int line, TrackedText& into) {
        while (p < s.size() && (s[p] == ' ' || s[p] == '\t'))
            ++p;
        if (p >= s.size() || s[p] != '"')
            return base::Result::Failure(LineCause(line, "a quoted string is missing"));
        ++p;
        for (;;) {
            if (p >= s.size())
                return base::Result::Failure(LineCause(line, "a string without its closing quote"));
            char c = s[p++];
            if (c == '"')
                break;
            if (c != '\\') {
                into.Add(c, line);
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
        PoEntry done = std::move(current_);
        current_ = PoEntry();
        if (!done.hasId && !done.hasContext)
            return {}; // comments alone
        if (!done.hasId)
            return base::Result::Failure(LineCause(done.line, "msgctxt without msgid"));
        if (!done.hasString)
            return base::Result::Failure(LineCause(done.line, "entry without msgstr"));
        entries_->push_back(std::move(done));
        return {};
    }

    std::vector<PoEntry>* entries_ = nullptr;
    PoEntry current_;
    TrackedText ignored_;
    TrackedText* open_ = nullptr;
    std::string identity_;
    int identityLine_ = 0;
};

// The value of the header field key ("Key: value" lines), case ignored.
bool HeaderField(const std::string& header, const std::string& key, std::string& value) {
    size_t start = 0;
    while (start < header.size()) {
        size_t lf = header.find('\n', start);
        size_t end = lf == std::string::npos ? header.size() : lf;
        std::string line = header.substr(start, end - start);
        size_t colon = line.find(':');
        if (colon != std::string::npos && EqualsIgnoringCase(Trim(line.substr(0, colon)), key)) {
            value = Trim(line.substr(colon + 1));
            return true;
        }
        start = end + 1;
    }
    return false;
}

base::Result CharsetOf(const std::string& header, int line, Charset& charset) {
    charset = Charset::utf8;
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
    else
        return base::Result::Failure(
            LineCause(line, "charset " + Excerpt(name) +
                                " is not supported (msgconv --to-code=UTF-8 converts it)"));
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

base::Result ReadPoChanges(const std::string& text, const std::vector<TextLanguage>& languages,
                           std::vector<TextChange>& changes, size_t& language) {
    std::vector<PoEntry> entries;
    PoParser parser;
    base::Result parsed = parser.Parse(text, entries);
    if (!parsed)
        return parsed;
    auto header = std::find_if(entries.begin(), entries.end(), [](const PoEntry& e) {
        return !e.hasContext && !e.plural && e.id.bytes.empty();
    });
    const bool hasHeader = header != entries.end();
    const std::string fields = hasHeader ? header->string.bytes : std::string();
    const int headerLine = hasHeader ? header->string.line : 1;
    Charset charset;
    base::Result known = CharsetOf(fields, headerLine, charset);
    if (!known)
        return known;

    // The header fields name the language; the comment line above the header
    // names it again, for when a filter has changed the header (msgfilter
    // filters the header's text too).
    LanguageId id;
    base::Result named = hasHeader ? IdFromHeader(fields, headerLine, id)
                                   : base::Result::Failure("no header entry (msgid \"\")");
    if (named)
        named = FindNamedLanguage(languages, id, headerLine, "the header", language);
    if (!named && parser.IdentityLine() > 0) {
        LanguageId again;
        base::Result byComment = IdFromComment(parser.Identity(), parser.IdentityLine(), again);
        if (byComment)
            byComment =
                FindNamedLanguage(languages, again, parser.IdentityLine(), "the comment", language);
        if (byComment)
            named = byComment;
    }
    if (!named)
        return named;

    std::map<size_t, int> seen;
    std::vector<TextChange> found;
    for (const PoEntry& e : entries) {
        if (hasHeader && &e == &*header)
            continue;
        if (e.plural)
            return base::Result::Failure(
                LineCause(e.line, "plural forms have no place in a TEXT chunk"));
        if (!e.hasContext)
            return base::Result::Failure(LineCause(e.line, "entry without an index (msgctxt)"));
        std::string context;
        base::Result decoded = DecodeText(e.context, charset, context);
        if (!decoded)
            return decoded;
        size_t index = 0;
        if (!ParseDecimal(Trim(context), index))
            return base::Result::Failure(
                LineCause(e.context.line, "index \"" + Excerpt(TextToUtf8(context)) +
                                              "\" (msgctxt) is not a number"));
        auto [previous, fresh] = seen.emplace(index, e.context.line);
        if (!fresh)
            return base::Result::Failure(
                LineCause(e.context.line, base::Format("index %zu appears twice (first on line %d)",
                                                       index, previous->second)));
        if (e.fuzzy || e.string.bytes.empty())
            continue;
        base::Result inRange = CheckIndex(languages, language, index, e.context.line);
        if (!inRange)
            return inRange;
        TextChange change{language, index, {}};
        decoded = DecodeText(e.string, charset, change.bytes);
        if (!decoded)
            return decoded;
        base::Result fits = CheckLength(change.bytes, e.string.line);
        if (!fits)
            return fits;
        found.push_back(std::move(change));
    }
    changes.insert(changes.end(), found.begin(), found.end());
    return {};
}

// --- CSV ------------------------------------------------------------------------------

namespace {

std::string CsvCell(const std::string& utf8) {
    bool quote = !utf8.empty() && (utf8.front() == ' ' || utf8.back() == ' ');
    for (unsigned char c : utf8)
        quote = quote || c < 0x20 || c == ',' || c == '"';
    if (!quote)
        return utf8;
    std::string out = "\"";
    for (char c : utf8) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

struct CsvRow {
    int line = 0;
    std::vector<TrackedText> cells;
};

// RFC 4180, lenient about line ends (LF or CR LF) and a leading byte-order mark.
base::Result ParseCsv(const std::string& text, std::vector<CsvRow>& rows) {
    size_t p = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    int line = 1;
    while (p < text.size()) {
        CsvRow row;
        row.line = line;
        for (;;) {
            TrackedText cell;
            cell.line = line;
            if (p < text.size() && text[p] == '"') {
                ++p;
                for (;;) {
                    if (p >= text.size())
                        return base::Result::Failure(
                            LineCause(cell.line, "a quoted cell without its closing quote"));
                    char c = text[p++];
                    if (c == '"') {
                        if (p < text.size() && text[p] == '"') {
                            cell.Add('"', line);
                            ++p;
                            continue;
                        }
                        break;
                    }
                    cell.Add(c, line);
                    if (c == '\n')
                        ++line;
                }
                if (p < text.size() && text[p] != ',' && text[p] != '\n' &&
                    text.compare(p, 2, "\r\n") != 0)
                    return base::Result::Failure(
                        LineCause(line, "text after the closing quote of a cell"));
            } else {
                while (p < text.size() && text[p] != ',' && text[p] != '\n' &&
                       text.compare(p, 2, "\r\n") != 0)
                    cell.Add(text[p++], line);
            }
            row.cells.push_back(std::move(cell));
            if (p < text.size() && text[p] == ',') {
                ++p;
                continue;
            }
            break;
        }
        if (text.compare(p, 2, "\r\n") == 0)
            p += 2;
        else if (p < text.size())
            ++p; // the LF
        ++line;
        rows.push_back(std::move(row));
    }
    return {};
}

} // namespace

std::string MakeCsvText(const std::vector<TextLanguage>& languages) {
    std::string out = "index";
    size_t rows = 0;
    for (const TextLanguage& l : languages) {
        out += "," + CsvCell(TextToUtf8(l.name));
        rows = std::max(rows, l.strings.size());
    }
    out += "\r\n";
    for (size_t i = 0; i < rows; ++i) {
        out += base::Format("%zu", i);
        for (const TextLanguage& l : languages) {
            out += ",";
            if (i < l.strings.size())
                out += CsvCell(TextToUtf8(l.strings[i]));
        }
        out += "\r\n";
    }
    return out;
}

base::Result ReadCsvChanges(const std::string& text, const std::vector<TextLanguage>& languages,
                            std::vector<TextChange>& changes) {
    std::vector<CsvRow> rows;
    base::Result r = ParseCsv(text, rows);
    if (!r)
        return r;
    if (rows.empty())
        return base::Result::Failure("no header row");
    const CsvRow& head = rows.front();
    if (!EqualsIgnoringCase(Trim(head.cells[0].bytes), "index"))
        return base::Result::Failure(LineCause(head.line, "the header row begins with \"" +
                                                              Excerpt(head.cells[0].bytes) +
                                                              "\", not \"index\""));
    // Each column's language: the n-th column of a name is the n-th language of it.
    std::vector<size_t> columnLanguage(head.cells.size(), 0);
    std::map<std::string, size_t> occurrences;
    for (size_t c = 1; c < head.cells.size(); ++c) {
        std::string name;
        r = DecodeText(head.cells[c], Charset::utf8, name);
        if (!r)
            return r;
        size_t wanted = occurrences[name]++;
        bool found = false;
        for (size_t i = 0; i < languages.size() && !found; ++i)
            if (languages[i].name == name && wanted-- == 0) {
                columnLanguage[c] = i;
                found = true;
            }
        if (!found)
            return base::Result::Failure(LineCause(
                head.line, base::Format("column %zu, \"", c + 1) + Excerpt(head.cells[c].bytes) +
                               "\", names no further language of the image"));
    }
    std::map<size_t, int> seen;
    std::vector<TextChange> found;
    for (size_t n = 1; n < rows.size(); ++n) {
        const CsvRow& row = rows[n];
        bool blank = std::all_of(row.cells.begin(), row.cells.end(),
                                 [](const TrackedText& cell) { return cell.bytes.empty(); });
        if (blank)
            continue;
        if (row.cells.size() > head.cells.size())
            return base::Result::Failure(
                LineCause(row.line, base::Format("%zu cells, the header row has %zu",
                                                 row.cells.size(), head.cells.size())));
        size_t index = 0;
        if (!ParseDecimal(Trim(row.cells[0].bytes), index))
            return base::Result::Failure(
                LineCause(row.line, "index \"" + Excerpt(row.cells[0].bytes) +
                                        "\" (first cell) is not a number"));
        auto [previous, fresh] = seen.emplace(index, row.line);
        if (!fresh)
            return base::Result::Failure(
                LineCause(row.line, base::Format("index %zu appears twice (first on line %d)",
                                                 index, previous->second)));
        for (size_t c = 1; c < row.cells.size(); ++c) {
            const TrackedText& cell = row.cells[c];
            if (cell.bytes.empty())
                continue;
            r = CheckIndex(languages, columnLanguage[c], index, cell.line);
            if (!r)
                return r;
            TextChange change{columnLanguage[c], index, {}};
            r = DecodeText(cell, Charset::utf8, change.bytes);
            if (!r)
                return r;
            r = CheckLength(change.bytes, cell.line);
            if (!r)
                return r;
            found.push_back(std::move(change));
        }
    }
    changes.insert(changes.end(), found.begin(), found.end());
    return {};
}
