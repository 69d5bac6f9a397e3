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
// The character written for a zero byte, which a text file cannot carry well. TextToUtf8 and
// PoEscape write it and DecodeText turns it back. It has to lie above 0xFF: a Latin-1 value here
// would clash with a real character of some string.
constexpr uint32_t kNullSymbol = 0x2400;

// --- UTF-8 ------------------------------------------------------------------------

bool IsValidUtf8(const std::string& bytes) {
    // Steps by the decoded length of each character, so a sequence cut off by the end of the text
    // fails too. Empty text is valid.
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
    // The loop counts characters and not bytes, so the cut does not fall inside a multi-byte
    // character; a byte that does not decode counts as one. A text of 30 letters gives its first
    // 24 and "...".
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

// The form "line N: " is a contract with FindingOf, which takes it apart again into a line and a
// text. A change here has to be made there too.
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

// Text read from a file, with the line each of its bytes came from.
struct TrackedText {
    // bytes and lines grow together through Add, so lines[i] is the line of bytes[i]. Code that
    // appends to bytes directly would shift the lines named in later causes.
    std::string bytes;
    std::vector<int> lines;
    int line = 0; // where it begins

    void Add(char c, int at) {
        bytes += c;
        lines.push_back(at);
    }
    // An index at or past the end, as in an empty text, gives the line where the text begins.
    int LineOf(size_t index) const { return index < lines.size() ? lines[index] : line; }
};

// The encodings a PO header can declare. DecodeText treats ascii as latin1 except that it refuses
// bytes from 0x80 up.
enum class Charset { utf8, latin1, ascii };

// The single-byte text that a text of the file's charset stands for.
base::Result DecodeText(const TrackedText& text, Charset charset, std::string& out) {
    out.clear();
    const std::string& in = text.bytes;
    for (size_t at = 0; at < in.size();) {
        // Latin-1 and ASCII take the byte itself as the code point; for UTF-8, DecodeUtf8 sets
        // both cp and length. So C3 A9 becomes the one byte 0xE9, E2 90 80 is U+2400 and becomes a
        // zero byte, and E2 82 AC is U+20AC, which is above 0xFF and fails. On failure out holds
        // the part decoded so far.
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
    // Ten digits fit easily in 64 bits, so the sum cannot overflow before the check against 32
    // bits, which refuses 4294967296. Blanks and signs are refused as well, so callers trim first.
    // On failure value stays as it was.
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

// Done by hand rather than with tolower, so that the result does not depend on the locale and
// bytes from 0x80 up stay as they are.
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

// Takes off spaces and tabs; a CR or LF at an end stays.
std::string Trim(const std::string& s) {
    size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    size_t end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

// --- files ------------------------------------------------------------------------

base::Result ReadWholeFileImpl(const std::string& path, std::string& text) {
    // Stream errors arrive as exceptions. They end here and become a Result that carries the path,
    // so the callers need no try block of their own.
    try {
        std::unique_ptr<base::Stream> in = base::OpenStream(path, base::DiskFile::Mode::read);
        text.clear();
        char block[65536];
        while (size_t n = in->Read(block, sizeof block)) {
            // Checked before the append, so text does not grow past the limit; a file of exactly
            // 16 MiB is still read. On failure text keeps the blocks read before.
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

// Gives, for example, 2 "eng". The name is converted because causes and PO comments are UTF-8
// while names are single bytes.
std::string LanguageLabel(const TextLanguage& language) {
    return base::Format("%u \"", language.number) + TextToUtf8(language.name) + "\"";
}

// Expects language to be a valid position in languages; index is what it checks. For index 7 in a
// language of three strings the cause ends in "has 3 strings (0 to 2)". The range is left out for
// a language without strings, where size() - 1 would wrap.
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

// Meant for decoded text, since the limit counts single bytes: 200 letters of 0xE9 take 400 bytes
// in a UTF-8 file but 200 here, and fit.
base::Result CheckLength(const std::string& bytes, int line) {
    const std::string cause = TextStringLengthCause(bytes.size());
    return cause.empty() ? base::Result() : base::Result::Failure(LineCause(line, cause));
}

} // namespace

std::string TextToUtf8(const std::string& bytes) {
    std::string out;
    // A guess at the size: ASCII stays one byte, other characters take two, and a zero byte takes
    // three. The string grows by itself where the guess is short.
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
    // Changes are applied in order, so of two for the same string the later one stays. The first
    // failure ends the loop with the earlier changes already made, and changed then tells whether
    // there were any.
    for (const TextChange& c : changes) {
        if (c.language >= languages.size() || c.index >= languages[c.language].strings.size())
            return base::Result::Failure(
                base::Format("no string %zu in language %zu", c.index, c.language));
        std::string& s = languages[c.language].strings[c.index];
        // Equal bytes are no change: they leave changed as it is, and they skip the length check.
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
    // Names are tried before numbers, so a language named "2" is found ahead of the language
    // numbered 2. The comparison is exact in case, and of several languages with one name the
    // first is taken.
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
    // The failure lists what could have been given, such as 1 "eng", 2 "ger", or "none" for an
    // image without languages. index is left unset in this case.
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
            // Letters, digits, '-' and '_' stay and the rest becomes '_', the dot included. Since
            // no stem holds a dot, a numbered name such as EN.2.po cannot meet the plain name of
            // another language.
            bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
            stem += plain ? c : '_';
        }
        if (stem.empty())
            stem = "unnamed";
        // Stems are compared without case because file systems may not tell en.po from EN.po. The
        // languages "en" and "EN" get en.po and EN.2.po, the number being the position from 1.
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
    // The loop variable is unsigned so that bytes from 0x80 up reach AppendUtf8 as their Latin-1
    // code points and not as negative numbers.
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
            // Three octal digits are written even for small values, because QuotedString reads up
            // to three: byte 1 followed by the character "2" becomes \0012 and reads back as these
            // two bytes, where \12 would read as a line feed.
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
    // The text is cut after each LF, so the LF stays with its line. "a\nb" gives two pieces and
    // the form with an empty first line; "a\n" gives one piece and stays on the keyword's line; an
    // empty text gives none and is written as "".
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
    // Decided for the text as a whole: one invalid sequence turns every byte from 0x80 up into
    // '?', valid neighbours included, so the header stays valid UTF-8.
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

// These names are written by MakePoText and looked up when a file is read. Renaming one would keep
// files exported earlier from being recognised.
const char kHeaderLanguage[] = "X-KEL-Language";
const char kHeaderName[] = "X-KEL-Language-Name";
const char kHeaderPosition[] = "X-KEL-Language-Position";
const char kHeaderSource[] = "X-KEL-Source-Language";
const char kHeaderImage[] = "X-KEL-Image";
// Has to equal the opening that MakePoText writes in its third comment, since PoParser finds that
// line by this prefix.
const std::string kIdentityPrefix = "# X-KEL-Language: ";

// value goes in as it stands, so quotes and backslashes in it must already be escaped, as
// HeaderValue does. The \n is written as an escape inside the quotes, which gives the decoded
// header one field per line, the form HeaderField splits.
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
    // language and source must be valid positions in languages; they are not checked here. They
    // may be equal, and then each string that is not empty appears as both msgid and msgstr.
    const TextLanguage& l = languages[language];
    const TextLanguage& s = languages[source];
    const std::string image = HeaderValue(info.imageName);
    std::string out;
    out += "# TEXT chunk of " + image + ", language " + LanguageLabel(l) + "; msgid is language " +
           LanguageLabel(s) + ".\n";
    out += "# msgctxt is the index of the string. An empty msgstr or a fuzzy entry leaves the\n"
           "# string in the image as it is; a string holds at most 255 bytes of Latin-1.\n";
    // Repeats the identity for ChooseLanguage in case a tool drops the X-KEL fields from the
    // header. The name goes without HeaderValue because a comment is not unescaped as a PO string
    // is: IdFromComment hands it straight to UnescapeText.
    out += "# X-KEL-Language: " + base::Format("%u, position %zu, name ", l.number, language + 1) +
           EscapeText(reinterpret_cast<const uint8_t*>(l.name.data()), l.name.size()) + "\n";
    // CheckSource relies on "und" here: a different Language in a file that still names the source
    // language is its sign of a file made by msginit.
    AppendHeaderStart(out, image, {{"PO-Revision-Date", HeaderValue(info.revisionDate)}}, "und");
    auto field = [&](const std::string& key, const std::string& value) {
        AppendHeaderField(out, key, value);
    };
    field(kHeaderLanguage, base::Format("%u", l.number));
    // Two layers of escapes: EscapeText for the bytes of the name, then HeaderValue for the PO
    // string around it. On reading, QuotedString takes off the outer layer and IdFromHeader the
    // inner one.
    field(kHeaderName,
          HeaderValue(EscapeText(reinterpret_cast<const uint8_t*>(l.name.data()), l.name.size())));
    field("X-KEL-Language-Flags", base::Format("0x%08X", l.flags));
    field(kHeaderPosition, base::Format("%zu", language + 1));
    field(kHeaderSource, base::Format("%u ", s.number) +
                             HeaderValue(EscapeText(reinterpret_cast<const uint8_t*>(s.name.data()),
                                                    s.name.size())));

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
        // gettext's checks want msgid and msgstr to agree on a line break at their start and end.
        // Marking the entry fuzzy keeps such tools content, at a price: ReadPoEntry skips the
        // entry until the mark is taken off. An empty translation needs no mark.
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
    // These flags tell a keyword that is present with an empty text from one that is missing,
    // which the texts alone cannot show.
    bool hasContext = false;
    bool hasId = false;
    bool hasString = false;
    bool plural = false;
    bool broken = false; // holds a syntax error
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

    // Every syntax error goes to errors; the entry it is in is left out and
    // reading goes on at the next line.
    void Parse(const std::string& text, std::vector<PoEntry>& entries,
               std::vector<TranslationFinding>& errors) {
        entries_ = &entries;
        errors_ = &errors;
        int line = 0;
        // Skips a UTF-8 byte-order mark, which would otherwise become part of the first line and
        // hide its '#' or keyword.
        size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        // With <= an empty file, or the nothing after a last LF, passes as one empty line, which
        // Line ignores. The break at a missing LF ends the loop.
        while (start <= text.size()) {
            size_t lf = text.find('\n', start);
            size_t end = lf == std::string::npos ? text.size() : lf;
            std::string s = text.substr(start, end - start);
            ++line;
            if (!s.empty() && s.back() == '\r')
                s.pop_back();
            if (base::Result r = Line(s, line); !r) {
                errors_->push_back(FindingOf(r));
                // The mark makes Finish drop the entry without a word, so one mistake does not
                // bring a second finding such as a missing msgstr.
                current_.broken = true;
                open_ = nullptr;
            }
            if (lf == std::string::npos)
                break;
            start = lf + 1;
        }
        // An entry is closed by the start of the next one; the last entry has none after it and is
        // closed here.
        FinishEntry();
    }

private:
    base::Result Line(const std::string& raw, int line) {
        size_t p = raw.find_first_not_of(" \t");
        // A blank or obsolete line ends the string being continued but not the entry. So msgid and
        // msgstr still belong together with an empty line between them.
        if (p == std::string::npos || raw.compare(p, 2, "#~") == 0) {
            open_ = nullptr;
            return {};
        }
        const std::string s = raw.substr(p);
        if (s[0] == '#') {
            open_ = nullptr;
            // Comments stand above their entry, so one that follows a msgid closes the entry
            // before it. This must come before the flags are read, or "#, fuzzy" would mark the
            // previous entry instead of the next.
            if (current_.hasId)
                FinishEntry();
            if (current_.line == 0)
                current_.line = line;
            if (identityLine_ == 0 && s.compare(0, kIdentityPrefix.size(), kIdentityPrefix) == 0) {
                identity_ = s.substr(kIdentityPrefix.size());
                identityLine_ = line;
            }
            if (s.compare(0, 2, "#,") == 0) {
                size_t at = 2;
                // Splits the flags at commas and trims them: "#, c-format, fuzzy" gives "c-format"
                // and "fuzzy", and the second sets the mark.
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
        // A line that starts with a quote continues the text of the last keyword. open_ is null
        // after a comment, a blank line or an error, and then the string belongs to nothing.
        if (s[0] == '"') {
            if (!open_)
                return base::Result::Failure(LineCause(line, "a string without a keyword"));
            return QuotedString(s, 0, line, *open_);
        }
        size_t k = 0;
        // The keyword ends at a blank or at a quote, so msgid"x" without a space is read as well.
        while (k < s.size() && s[k] != ' ' && s[k] != '\t' && s[k] != '"')
            ++k;
        const std::string keyword = s.substr(0, k);
        TrackedText* into = nullptr;
        if (keyword == "msgctxt" || keyword == "msgid") {
            // An entry that already has its msgid is complete when either keyword comes again. A
            // msgid after its own msgctxt finds hasId still false and joins the same entry.
            if (current_.hasId)
                FinishEntry();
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
            // Plural entries are read through so that their lines bring no syntax errors; their
            // texts go to ignored_. hasString is set so that Finish lets the entry pass, and
            // ReadPoEntry then refuses it with one clear finding.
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
        // Set after a possible FinishEntry, which clears the line, and only where no comment above
        // has set it already.
        if (current_.line == 0)
            current_.line = line;
        into->line = line;
        open_ = into;
        // The rest of the keyword's line is read at once, while open_ stays set for the
        // continuation lines that may follow.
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
            // The two tables run in parallel: the position of the letter in kSimple picks the byte
            // in kSimpleBytes, so 'n' at 0 gives a line feed and 't' at 1 a tab. An addition has
            // to go to the same place in both.
            static const std::string kSimple = "ntrabfv\\\"'?";
            static const char kSimpleBytes[] = "\n\t\r\a\b\f\v\\\"'?";
            size_t simple = kSimple.find(e);
            if (simple != std::string::npos) {
                into.Add(kSimpleBytes[simple], line);
            } else if (e >= '0' && e <= '7') {
                // Takes up to three octal digits, as C does: \101 runs 1, 8, 65 and gives 'A'.
                // Three digits can reach 511, hence the check. The result is a byte in the file's
                // charset, not a code point, and DecodeText still decodes it.
                unsigned value = static_cast<unsigned>(e - '0');
                for (int digits = 1; digits < 3 && p < s.size() && s[p] >= '0' && s[p] <= '7';
                     ++digits)
                    value = value * 8 + static_cast<unsigned>(s[p++] - '0');
                if (value > 0xFF)
                    return base::Result::Failure(
                        LineCause(line, base::Format("escape \\%o is beyond a byte", value)));
                into.Add(static_cast<char>(value), line);
            } else if (e == 'x') {
                // Takes as many hexadecimal digits as follow, as C does: \xE9 gives 14 * 16 + 9 =
                // 233, while \x41b is read as one number and refused. Checking inside the loop
                // keeps value from overflowing on a long run of digits.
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
        // Blanks may follow the closing quote. Other text fails, which also catches a quote inside
        // the string that was not escaped.
        while (p < s.size() && (s[p] == ' ' || s[p] == '\t'))
            ++p;
        if (p < s.size())
            return base::Result::Failure(LineCause(line, "text after the closing quote"));
        return {};
    }

    base::Result Finish() {
        open_ = nullptr;
        // The entry is moved out and current_ made fresh before the checks, so an entry that fails
        // leaves no flags or text behind for the next one.
        PoEntry done = std::move(current_);
        current_ = PoEntry();
        if (done.broken || (!done.hasId && !done.hasContext))
            return {}; // comments alone, or an entry whose error is told
        if (!done.hasId)
            return base::Result::Failure(LineCause(done.line, "msgctxt without msgid"));
        // A msgid without msgstr is a mistake of its own here; an empty msgstr is not, since
        // hasString is then true.
        if (!done.hasString)
            return base::Result::Failure(LineCause(done.line, "entry without msgstr"));
        entries_->push_back(std::move(done));
        return {};
    }

    // The entry read so far is complete; an error in it is told.
    void FinishEntry() {
        if (base::Result r = Finish(); !r)
            errors_->push_back(FindingOf(r));
    }

    std::vector<PoEntry>* entries_ = nullptr;
    std::vector<TranslationFinding>* errors_ = nullptr;
    PoEntry current_;
    TrackedText ignored_;
    // The text that continuation lines go to: a member of current_ or ignored_, or null when no
    // string is open. Finish clears it because it empties the entry it may point into.
    TrackedText* open_ = nullptr;
    std::string identity_;
    int identityLine_ = 0;
};

// The value of the header field key ("Key: value" lines), case ignored.
bool HeaderField(const std::string& header, const std::string& key, std::string& value) {
    // Splits at LF and at the first colon of each line, so a value may hold colons itself. The
    // first field of that name counts. value is trimmed when the field is found and left as it was
    // otherwise.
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
    // UTF-8 stands where the header names no charset, where there is no header, and also after a
    // failure here, so that the rest of the file can still be checked.
    charset = Charset::utf8;
    std::string type;
    if (!HeaderField(header, "Content-Type", type))
        return {};
    std::string lower;
    for (char c : type)
        lower += AsciiLower(c);
    // Lowering works byte by byte and keeps the length, so a place found in lower is the same
    // place in type.
    size_t at = lower.find("charset=");
    if (at == std::string::npos)
        return {};
    std::string name = type.substr(at + 8);
    name = name.substr(0, name.find_first_of("; \t"));
    // Dashes and underscores are dropped before comparing: "ISO-8859-1" becomes "iso88591" and
    // "ANSI_X3.4-1968" becomes "ansix3.41968".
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
    // The name is optional, unlike the number: without it FindNamedLanguage goes by the number
    // alone. A name that is there but cannot be unescaped fails, since ignoring it could pick the
    // wrong language.
    id.named = HeaderField(fields, kHeaderName, nameText);
    std::vector<uint8_t> name;
    if (id.named && !UnescapeText(nameText, name))
        return base::Result::Failure(
            LineCause(line, std::string(kHeaderName) + " holds a bad \\x escape"));
    id.name.assign(name.begin(), name.end());
    std::string positionText;
    // A position that is missing or unreadable is no mistake yet. It matters when several
    // languages share number and name, and FindNamedLanguage complains then.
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
    // All three parts must be there and in this order. For "2, position 3, name eng", p is 1 and n
    // is 13; the key is 11 characters long, so the position is the one character at 12, "3".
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
    // Gathers the languages that fit the number and, where given, the name, because an image may
    // hold the same pair more than once.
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
        // The position counts from 1 and settles a tie between equal languages. If the languages
        // at 1 and 2 both fit, position 3 picks the one at 2. Position 0 wraps to a number that is
        // no candidate, and the next line refuses it in so many words. With a single candidate the
        // position is not looked at.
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

// The string msgcat puts around file names where the files it joins disagree.
const char kMergeMarker[] = "#-#-#-#-#";

// Walks the lines as HeaderField does but counts them, because HeaderField stops at the first
// match and would hide a second language in a merged header.
size_t CountHeaderFields(const std::string& header, const std::string& key) {
    size_t count = 0;
    size_t start = 0;
    while (start < header.size()) {
        size_t lf = header.find('\n', start);
        size_t end = lf == std::string::npos ? header.size() : lf;
        std::string line = header.substr(start, end - start);
        size_t colon = line.find(':');
        if (colon != std::string::npos && EqualsIgnoringCase(Trim(line.substr(0, colon)), key))
            ++count;
        start = end + 1;
    }
    return count;
}

// "NUMBER NAME" of X-KEL-Source-Language: the language whose strings are the msgids.
bool SourceFromHeader(const std::string& value, const std::vector<TextLanguage>& languages,
                      size_t& source) {
    size_t space = value.find(' ');
    size_t number = 0;
    std::vector<uint8_t> name;
    // Without a space, npos makes this take the whole value as the number. That happens for a
    // language with an empty name, since HeaderField has trimmed the space after the number away.
    if (!ParseDecimal(value.substr(0, space), number))
        return false;
    // A name that does not unescape is ignored and the number alone decides. Of several languages
    // that fit, the first is taken.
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

// For single-byte text from the image or already decoded; bytes fresh from a UTF-8 file would be
// converted twice.
std::string Quoted(const std::string& bytes) {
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

// Takes a success too and adds nothing then, so callers can pass a Result without looking at it
// first.
void Add(std::vector<TranslationFinding>& to, const base::Result& failure) {
    if (!failure)
        to.push_back(FindingOf(failure));
}

} // namespace

std::vector<TranslationFinding> TranslationRead::Refusals(bool force) const {
    // Errors stand whatever force says, while force lets the mismatches pass. The sort is stable,
    // so findings that compare equal keep errors ahead of mismatches.
    std::vector<TranslationFinding> all = errors;
    if (!force)
        all.insert(all.end(), mismatches.begin(), mismatches.end());
    std::stable_sort(all.begin(), all.end());
    return all;
}

namespace {

// What the header and its surroundings tell of a PO file being read.
struct PoFile {
    std::vector<PoEntry> entries;
    PoParser parser;
    // Points into entries, so entries must not grow or move once ReadPoFile has set it. ReadPoFile
    // also compares addresses with it to leave the header out of the strings.
    const PoEntry* header = nullptr;
    std::string fields; // the header's text
    int headerLine = 1;
    Charset charset = Charset::utf8;
    bool syntaxErrors = false;
    bool known = false; // the language the file goes to is known
    size_t source = 0;  // the language whose strings the msgids are
};

// A file that msgcat merged from several holds its markers where the files
// disagree, in the header as in the entries, or its language field twice.
void CheckNotMerged(const PoFile& file, TranslationRead& read) {
    // The inner break gives one finding per entry, however many of its three texts hold the
    // marker. The header is among the entries, so it is searched too.
    for (const PoEntry& e : file.entries)
        for (const TrackedText* t : {&e.context, &e.id, &e.string})
            if (size_t at = t->bytes.find(kMergeMarker); at != std::string::npos) {
                read.errors.push_back({t->LineOf(at),
                                       "a conflict marker #-#-#-#-# of msgcat: the file merges "
                                       "several; import each language's file on its own"});
                break;
            }
    if (CountHeaderFields(file.fields, kHeaderLanguage) > 1)
        read.errors.push_back({file.headerLine, std::string("the header holds ") + kHeaderLanguage +
                                                    " more than once: the file merges several"});
}

// The language the file goes to: the one --language names, else the header's
// (or, where a filter changed the header's text, the comment's above it).
void ChooseLanguage(PoFile& file, const std::vector<TextLanguage>& languages,
                    const TranslationReadOptions& options, TranslationRead& read) {
    // An explicit language overrides what the header says. If it is not found, known stays false,
    // and the entries are still checked for other mistakes but yield no changes.
    if (!options.language.empty()) {
        base::Result r = FindLanguage(languages, options.language, read.language);
        Add(read.errors, r);
        file.known = r.Ok();
        return;
    }
    if (!file.header) {
        // After a syntax error the missing header may be the very entry that was dropped, so a
        // second finding would mislead.
        if (!file.syntaxErrors)
            read.errors.push_back({0, "no header entry (msgid \"\")"});
        return;
    }
    std::string value;
    LanguageId id;
    base::Result named;
    // The header field wins when it is there. The comment is used when the field is gone; with
    // neither, IdFromHeader is called for its failure, to which the advice about --language is
    // added.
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
    // Without the field, or when it names no language here, file.source stays 0 and the msgids are
    // compared with the first language. An unknown source is a mismatch and not an error, so force
    // can pass over it.
    if (std::string value; HeaderField(file.fields, kHeaderSource, value) &&
                           !SourceFromHeader(value, languages, file.source))
        read.mismatches.push_back({file.headerLine, std::string(kHeaderSource) + " \"" +
                                                        Excerpt(value) +
                                                        "\" is no language of this image"});
    // Looks at file.source, so it has to follow the lookup above, and at read.language, so
    // ChooseLanguage has to run before this function. A plain export of the source language keeps
    // "und" and passes.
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
void ReadPoEntry(const PoEntry& e, const PoFile& file, const std::vector<TextLanguage>& languages,
                 std::map<size_t, int>& seen, TranslationRead& read) {
    // The checks go from the entry's shape to its index to its texts, and the first that fails
    // ends the entry. One entry thus brings at most one finding from here.
    if (e.plural) {
        read.errors.push_back({e.line, "plural forms have no place in a TEXT chunk"});
        return;
    }
    if (!e.hasContext) {
        read.errors.push_back({e.line, "entry without an index (msgctxt)"});
        return;
    }
    std::string context;
    if (base::Result decoded = DecodeText(e.context, file.charset, context); !decoded) {
        Add(read.errors, decoded);
        return;
    }
    size_t index = 0;
    if (!ParseDecimal(Trim(context), index)) {
        read.errors.push_back({e.context.line, "index \"" + Excerpt(TextToUtf8(context)) +
                                                   "\" (msgctxt) is not a number"});
        return;
    }
    // Entered before the fuzzy and empty checks, so a skipped entry still claims its index and a
    // second one is told as a duplicate. The map keeps the line of the first for the message.
    auto [previous, fresh] = seen.emplace(index, e.context.line);
    if (!fresh) {
        read.errors.push_back({e.context.line, base::Format("index %zu appears twice (first on "
                                                            "line %d)",
                                                            index, previous->second)});
        return;
    }
    // Skipped entries go to skipped with a count of their own and are no refusal. Their texts are
    // not decoded, so a fuzzy text that is too long raises no error.
    if (e.fuzzy) {
        ++read.fuzzy;
        read.skipped.push_back(
            {e.line, base::Format("index %zu is fuzzy: the import leaves it as it is", index)});
        return;
    }
    // An empty msgstr means not translated, in keeping with gettext. A string in the image
    // therefore cannot be emptied through a PO file.
    if (e.string.bytes.empty()) {
        ++read.empty;
        read.skipped.push_back(
            {e.line,
             base::Format("index %zu is not translated: the import leaves it as it is", index)});
        return;
    }
    // While the target is unknown, read.language means nothing, so the range cannot be checked;
    // the checks of encoding, length and source still run.
    if (file.known) {
        if (base::Result inRange = CheckIndex(languages, read.language, index, e.context.line);
            !inRange) {
            Add(read.errors, inRange);
            return;
        }
    }
    TextChange change{read.language, index, {}};
    if (base::Result decoded = DecodeText(e.string, file.charset, change.bytes); !decoded) {
        Add(read.errors, decoded);
        return;
    }
    // Comes after DecodeText because the limit applies to the single-byte text and not to the
    // bytes in the file.
    if (base::Result fits = CheckLength(change.bytes, e.string.line); !fits) {
        Add(read.errors, fits);
        return;
    }
    std::string id;
    if (base::Result decoded = DecodeText(e.id, file.charset, id); !decoded) {
        Add(read.errors, decoded);
        return;
    }
    // The guard keeps source 0 from indexing an image without languages. A mismatched entry is not
    // added to changes, so an import that passes over mismatches still leaves that string as it
    // was.
    if (!languages.empty() && !SourceMatches(languages[file.source], index, id)) {
        read.mismatches.push_back({e.id.line, MismatchText(languages[file.source], index, id)});
        ++read.unmatched;
        return;
    }
    if (file.known)
        read.changes.push_back(std::move(change));
}

} // namespace

TranslationRead ReadPoFile(const std::string& text, const std::vector<TextLanguage>& languages,
                           const TranslationReadOptions& options) {
    TranslationRead read;
    PoFile file;
    file.parser.Parse(text, file.entries, read.errors);
    // Taken right after Parse, while read.errors holds nothing but syntax errors; the later steps
    // add others to the same list.
    file.syntaxErrors = !read.errors.empty();
    auto header = std::find_if(file.entries.begin(), file.entries.end(), [](const PoEntry& e) {
        // The header is the first entry with an empty msgid and no msgctxt. An entry that has a
        // msgctxt is left to ReadPoEntry as a string, even with an empty msgid.
        return !e.hasContext && !e.plural && e.id.bytes.empty();
    });
    if (header != file.entries.end()) {
        file.header = &*header;
        file.fields = header->string.bytes;
        file.headerLine = header->string.line;
    }
    // The order of these steps matters: the charset is needed to decode the entries,
    // ChooseLanguage settles the target that CheckSource compares with the source, and ReadPoEntry
    // needs all of it.
    Add(read.errors, CharsetOf(file.fields, file.headerLine, file.charset));
    CheckNotMerged(file, read);
    ChooseLanguage(file, languages, options, read);
    CheckSource(file, languages, options, read);
    std::string imageValue;
    const bool otherImage = !options.imageName.empty() &&
                            HeaderField(file.fields, kHeaderImage, imageValue) &&
                            imageValue != HeaderValue(options.imageName);
    std::map<size_t, int> seen;
    for (const PoEntry& e : file.entries)
        if (&e != file.header)
            ReadPoEntry(e, file, languages, seen, read);
    // A different image name alone is no finding, since strings may be carried from one image to
    // another. It is told as a likely reason once some msgids do not fit.
    if (otherImage && !read.mismatches.empty())
        read.mismatches.push_back({file.headerLine, std::string(kHeaderImage) + " names " +
                                                        Excerpt(imageValue) + ", not " +
                                                        Excerpt(options.imageName)});
    return read;
}

namespace {

// The first refusal of a read as a failure, "line N: text".
base::Result FirstRefusal(const TranslationRead& read) {
    // Called without force, so a source mismatch refuses the file here as an error does.
    std::vector<TranslationFinding> refusals = read.Refusals(false);
    if (refusals.empty())
        return {};
    const TranslationFinding& f = refusals.front();
    return base::Result::Failure(f.line > 0 ? LineCause(f.line, f.text) : f.text);
}

} // namespace

base::Result ReadPoChanges(const std::string& text, const std::vector<TextLanguage>& languages,
                           std::vector<TextChange>& changes, size_t& language) {
    TranslationRead read = ReadPoFile(text, languages);
    // changes and language are set only after this check, so a refused file leaves both as the
    // caller had them. New changes are appended to those already in the list.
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
    // Unlike MakePoText this writes no X-KEL-Language field or comment, so ChooseLanguage asks for
    // --language when a file made from the template comes back. The source language is named, so
    // the msgids can still be checked.
    AppendHeaderStart(out, image,
                      {{"POT-Creation-Date", HeaderValue(info.revisionDate)},
                       {"PO-Revision-Date", "YEAR-MO-DA HO:MI+ZONE"}},
                      "");
    AppendHeaderField(out, kHeaderSource,
                      base::Format("%u ", s.number) +
                          HeaderValue(EscapeText(reinterpret_cast<const uint8_t*>(s.name.data()),
                                                 s.name.size())));
    for (size_t i = 0; i < s.strings.size(); ++i) {
        out += "\n";
        if (s.strings[i].empty())
            out += "#. the source string is empty\n";
        out += base::Format("msgctxt \"%zu\"\n", i);
        // Uses the same word for an empty source string as MakePoText does, so SourceMatches
        // accepts files made either way.
        AppendPoString(out, "msgid", s.strings[i].empty() ? std::string("<empty>") : s.strings[i]);
        out += "msgstr \"\"\n";
    }
    return out;
}

// --- CSV ------------------------------------------------------------------------------

namespace {

std::string CsvCell(const std::string& utf8) {
    // A space at either end is quoted so that a reader that trims bare cells keeps it.
    bool quote = !utf8.empty() && (utf8.front() == ' ' || utf8.back() == ' ');
    // Control bytes include line breaks and tabs. Inside the quotes a quote is doubled: a "b"
    // becomes "a ""b""".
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

// ParseCsv gives each row at least one cell, an empty line included, so cells[0] can be read
// without a check. line is where the row starts, which may differ from a later cell's line when a
// quoted cell spans several lines.
struct CsvRow {
    int line = 0;
    std::vector<TrackedText> cells;
};

// A lone CR is no end of a row and stays in the cell. The end of the text counts as one, so the
// last row needs no line break.
bool AtRowEnd(const std::string& text, size_t p, char separator) {
    return p >= text.size() || text[p] == separator || text[p] == '\n' ||
           text.compare(p, 2, "\r\n") == 0;
}

// The separator the first row uses most outside quotes: comma, semicolon or TAB.
char DetectSeparator(const std::string& text, size_t p) {
    size_t comma = 0, semicolon = 0, tab = 0;
    bool quoted = false;
    // A doubled quote flips quoted twice and so changes nothing. Line breaks inside quotes belong
    // to the first row and do not end the count.
    for (; p < text.size() && (quoted || text[p] != '\n'); ++p) {
        char c = text[p];
        if (c == '"')
            quoted = !quoted;
        else if (!quoted)
            comma += c == ',', semicolon += c == ';', tab += c == '\t';
    }
    // For index;eng;ger there are two semicolons and no comma, so it is the semicolon. A comma
    // wins its ties, a semicolon wins over an equal number of tabs, and a single column without
    // separators gets the comma.
    if (semicolon > comma && semicolon >= tab)
        return ';';
    if (tab > comma && tab > semicolon)
        return '\t';
    return ',';
}

// RFC 4180 with the separator given, lenient about line ends (LF or CR LF)
// and a leading byte-order mark.
base::Result ParseCsv(const std::string& text, std::vector<CsvRow>& rows, char separator = 0) {
    size_t p = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (separator == 0)
        separator = DetectSeparator(text, p);
    int line = 1;
    while (p < text.size()) {
        CsvRow row;
        row.line = line;
        for (;;) {
            TrackedText cell;
            cell.line = line;
            // A quote has its special meaning at the very start of a cell; further on in a bare
            // cell it is an ordinary character.
            if (p < text.size() && text[p] == '"') {
                ++p;
                for (;;) {
                    if (p >= text.size())
                        return base::Result::Failure(
                            LineCause(cell.line, "a quoted cell without its closing quote"));
                    char c = text[p++];
                    // Two quotes in a row stand for one, and a single one ends the cell. So "a""b"
                    // gives a"b.
                    if (c == '"') {
                        if (p < text.size() && text[p] == '"') {
                            cell.Add('"', line);
                            ++p;
                            continue;
                        }
                        break;
                    }
                    cell.Add(c, line);
                    // Lines are counted inside quoted cells too, so findings further down name the
                    // line an editor shows. The LF itself is added with the line it ends.
                    if (c == '\n')
                        ++line;
                }
                if (!AtRowEnd(text, p, separator))
                    return base::Result::Failure(
                        LineCause(line, "text after the closing quote of a cell"));
            } else {
                while (!AtRowEnd(text, p, separator))
                    cell.Add(text[p++], line);
            }
            row.cells.push_back(std::move(cell));
            // A separator promises another cell, even at the end of the text: "1," has two cells,
            // the second empty.
            if (p < text.size() && text[p] == separator) {
                ++p;
                continue;
            }
            break;
        }
        // Steps over the line break that ended the row. A break at the very end of the file leaves
        // p at the end, so it brings no extra empty row.
        if (text.compare(p, 2, "\r\n") == 0)
            p += 2;
        else if (p < text.size())
            ++p; // the LF
        ++line;
        rows.push_back(std::move(row));
    }
    return {};
}

// The code points of Windows-1252 for the bytes 0x80 to 0x9F; the five it
// leaves undefined read as the C1 controls, as Windows reads them.
constexpr uint16_t kCp1252[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// A table in a single-byte encoding as UTF-8.
std::string TableToUtf8(const std::string& text, TableEncoding encoding) {
    if (encoding == TableEncoding::utf8)
        return text;
    // Converting first lets the parser and DecodeText work on UTF-8 alone. For cp1252 the byte
    // 0x93 takes entry 19, U+201C, which DecodeText later refuses as not Latin-1, while 0xE9 is
    // the same in both encodings and becomes C3 A9.
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (unsigned char c : text)
        base::AppendUtf8(out, encoding == TableEncoding::cp1252 && c >= 0x80 && c < 0xA0
                                  ? kCp1252[c - 0x80]
                                  : c);
    return out;
}

// The single-byte text of a cell; invalid UTF-8 names the options that read
// the encodings spreadsheets save in.
base::Result DecodeCell(const TrackedText& cell, std::string& out) {
    base::Result r = DecodeText(cell, Charset::utf8, out);
    // Recognises the failure by the end of its text, so the wording "invalid UTF-8" in DecodeText
    // must stay in step with this.
    if (!r && r.Cause().ends_with(": invalid UTF-8"))
        return base::Result::Failure(r.Cause() +
                                     " (a table saved as Windows-1252 or Latin-1 reads with "
                                     "--encoding cp1252 or --encoding latin1)");
    return r;
}

// True for an empty line and also for a row of nothing but separators, such as ",,"; the readers
// pass over both without a finding.
bool IsBlank(const CsvRow& row) {
    return std::all_of(row.cells.begin(), row.cells.end(),
                       [](const TrackedText& cell) { return cell.bytes.empty(); });
}

std::string LowerTrimmed(const std::string& text) {
    std::string out;
    for (char c : Trim(text))
        out += AsciiLower(c);
    return out;
}

// po2csv writes a backslash of the text as two.
std::string Po2CsvText(const std::string& cell) {
    std::string out;
    // Goes in pairs from the left: three backslashes give two, and a single one before another
    // character stays as it is.
    for (size_t i = 0; i < cell.size(); ++i) {
        out += cell[i];
        if (cell[i] == '\\' && i + 1 < cell.size() && cell[i + 1] == '\\')
            ++i;
    }
    return out;
}

// translate-toolkit's po2csv layout: location, source and target columns.
TranslationRead ReadPo2CsvRows(const std::vector<CsvRow>& rows,
                               const std::vector<TextLanguage>& languages,
                               const TranslationReadOptions& options) {
    TranslationRead read;
    const CsvRow& head = rows.front();
    size_t location = head.cells.size(), sourceColumn = 0, target = 0;
    for (size_t c = 0; c < head.cells.size(); ++c) {
        const std::string name = LowerTrimmed(head.cells[c].bytes);
        if (name == "location")
            location = c;
        else if (name == "source")
            sourceColumn = c;
        else if (name == "target")
            target = c;
    }
    if (options.language.empty()) {
        read.errors.push_back({head.line, "a table of source and target names no language: "
                                          "--language N|NAME names the language it goes to"});
        return read;
    }
    if (base::Result r = FindLanguage(languages, options.language, read.language); !r) {
        read.errors.push_back({0, r.Cause()});
        return read;
    }
    const TextLanguage& source = languages.front();
    size_t next = 0; // the index after the previous row's
    for (size_t n = 1; n < rows.size(); ++n) {
        const CsvRow& row = rows[n];
        if (IsBlank(row))
            continue;
        // A row may be shorter than the header; a cell it lacks reads as empty.
        auto cellAt = [&](size_t c) { return c < row.cells.size() ? row.cells[c] : TrackedText(); };
        std::string sourceText, targetText;
        base::Result r = DecodeCell(cellAt(sourceColumn), sourceText);
        if (r)
            r = DecodeCell(cellAt(target), targetText);
        if (!r) {
            Add(read.errors, r);
            continue;
        }
        // Undone after decoding and before the comparison, since the image's strings hold their
        // backslashes singly.
        sourceText = Po2CsvText(sourceText);
        targetText = Po2CsvText(targetText);
        // The index a location names, such as "5" (an msgctxt kept as one).
        size_t index = 0;
        bool placed =
            location < row.cells.size() && ParseDecimal(Trim(row.cells[location].bytes), index);
        if (!placed) {
            // Searches for the source text from the index after the previous row's, then from the
            // start. The order matters for repeated texts: with "OK", "Back", "OK" in the image,
            // the rows OK, Back, OK get 0, 1 and 2, where a search from 0 alone would give the
            // last row 0.
            auto from = [&](size_t start) {
                for (size_t i = start; i < source.strings.size(); ++i)
                    if (SourceMatches(source, i, sourceText))
                        return i;
                return source.strings.size();
            };
            index = from(next);
            if (index == source.strings.size())
                index = from(0);
            if (index == source.strings.size()) {
                read.mismatches.push_back(
                    {row.line, "the source " + Quoted(sourceText) +
                                   " is no string of the image's source language " +
                                   LanguageLabel(source)});
                ++read.unmatched;
                continue;
            }
        }
        // Moved on even when the row is then skipped or refused, so that the search for the rows
        // after it starts in the right place.
        next = index + 1;
        if (targetText.empty()) {
            ++read.empty;
            read.skipped.push_back(
                {row.line,
                 base::Format("index %zu is not translated: the import leaves it as it is",
                              index)});
            continue;
        }
        if (base::Result inRange = CheckIndex(languages, read.language, index, row.line);
            !inRange) {
            Add(read.errors, inRange);
            continue;
        }
        if (base::Result fits = CheckLength(targetText, row.line); !fits) {
            Add(read.errors, fits);
            continue;
        }
        // Matters for rows placed by their location; an index found by its source text matches
        // already.
        if (!SourceMatches(source, index, sourceText)) {
            read.mismatches.push_back({row.line, MismatchText(source, index, sourceText)});
            ++read.unmatched;
            continue;
        }
        read.changes.push_back({read.language, index, targetText});
    }
    return read;
}

} // namespace

std::string MakeCsvText(const std::vector<TextLanguage>& languages) {
    std::string out = "index";
    size_t rows = 0;
    for (const TextLanguage& l : languages) {
        out += "," + CsvCell(TextToUtf8(l.name));
        // The table is as long as the longest language. Shorter ones get empty cells, which look
        // the same as empty strings; that does no harm because ReadCsvRow leaves the string alone
        // for an empty cell.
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

namespace {

constexpr size_t kNoLanguage = static_cast<size_t>(-1);

// Each column's language: the n-th column of a name is the n-th language of
// it. A column of another name (notes, say) is left out, with a note. False
// when no column names a language of the image.
bool ColumnLanguages(const CsvRow& head, const std::vector<TextLanguage>& languages,
                     std::vector<size_t>& columnLanguage, TranslationRead& read) {
    // Column 0 holds the index and keeps kNoLanguage, as do the columns that are left out or fail
    // to decode.
    columnLanguage.assign(head.cells.size(), kNoLanguage);
    std::map<std::string, size_t> occurrences;
    std::vector<size_t> ignored;
    size_t used = 0;
    auto noFurther = [&](size_t c) {
        read.errors.push_back({head.line, base::Format("column %zu, \"", c + 1) +
                                              Excerpt(head.cells[c].bytes) +
                                              "\", names no further language of the image"});
    };
    for (size_t c = 1; c < head.cells.size(); ++c) {
        std::string name;
        if (base::Result r = DecodeCell(head.cells[c], name); !r) {
            Add(read.errors, r);
            continue;
        }
        const bool ofImage = std::any_of(languages.begin(), languages.end(),
                                         [&](const TextLanguage& l) { return l.name == name; });
        // The number of earlier columns with this name, counted down at each language that bears
        // it. With languages eng, ger, eng, the second eng column starts at 1, passes the language
        // at 0 and takes the one at 2.
        size_t wanted = occurrences[name]++;
        for (size_t i = 0; i < languages.size() && columnLanguage[c] == kNoLanguage; ++i)
            if (languages[i].name == name && wanted-- == 0)
                columnLanguage[c] = i;
        if (columnLanguage[c] != kNoLanguage)
            ++used;
        else if (ofImage)
            noFurther(c);
        else
            ignored.push_back(c);
    }
    // Here every named column was foreign, so the table is surely meant for another image or
    // misspells its names; the first such column is told as an error instead of a note.
    if (used == 0 && !ignored.empty()) {
        noFurther(ignored.front());
        return false;
    }
    if (!ignored.empty()) {
        std::string list;
        for (size_t c : ignored)
            list += (list.empty() ? "" : ", ") + base::Format("%zu \"", c + 1) +
                    Excerpt(head.cells[c].bytes) + "\"";
        read.notes.push_back(std::string(ignored.size() == 1 ? "column " : "columns ") + list +
                             (ignored.size() == 1 ? " names" : " name") +
                             " no language of the image and " +
                             (ignored.size() == 1 ? "was" : "were") + " left out");
    }
    return true;
}

// The columns of a table of the CSV file, the source column among them.
struct CsvColumns {
    const CsvRow& head;
    std::vector<size_t> language;
    size_t source = 0; // the first language's column; 0 for none
};

// A row whose source cell is another index's string came from a table of
// another image.
bool SourceMismatch(const CsvRow& row, size_t index, const CsvColumns& columns,
                    const std::vector<TextLanguage>& languages, TranslationRead& read) {
    // Column 0 is the index, which is why 0 can stand for no source column.
    if (columns.source == 0 || columns.source >= row.cells.size() || languages.empty())
        return false;
    std::string sourceText;
    const std::vector<std::string>& strings = languages.front().strings;
    // A cell that does not decode is passed over here, because ReadCsvRow decodes it again and
    // tells the error then.
    if (!DecodeCell(row.cells[columns.source], sourceText) || sourceText.empty() ||
        index >= strings.size() || sourceText == strings[index])
        return false;
    const auto at = std::find(strings.begin(), strings.end(), sourceText);
    // A source text found nowhere in the image is taken as an edit of the first language and not
    // as a mismatch. With "Yes" and "No" in the image, a row of index 0 holding "No" is a
    // mismatch, while "Yep" is a change.
    if (at == strings.end())
        return false;
    read.mismatches.push_back(
        {row.line,
         MismatchText(languages.front(), index, sourceText) +
             base::Format(" (the image's index %zu)", static_cast<size_t>(at - strings.begin()))});
    return true;
}

// One row of the table: its changes, the cells it leaves empty, or its mistakes.
void ReadCsvRow(const CsvRow& row, const CsvColumns& columns,
                const std::vector<TextLanguage>& languages, std::map<size_t, int>& seen,
                TranslationRead& read) {
    if (IsBlank(row))
        return;
    // Has to come before the loop over the cells: columns.language has one entry per header cell,
    // and a longer row would read past it. A shorter row is fine, and the languages it lacks keep
    // their strings.
    if (row.cells.size() > columns.head.cells.size()) {
        read.errors.push_back(
            {row.line, base::Format("%zu cells, the header row has %zu", row.cells.size(),
                                    columns.head.cells.size())});
        return;
    }
    size_t index = 0;
    if (!ParseDecimal(Trim(row.cells[0].bytes), index)) {
        read.errors.push_back({row.line, "index \"" + Excerpt(row.cells[0].bytes) +
                                             "\" (first cell) is not a number"});
        return;
    }
    auto [previous, fresh] = seen.emplace(index, row.line);
    if (!fresh) {
        read.errors.push_back({row.line, base::Format("index %zu appears twice (first on line %d)",
                                                      index, previous->second)});
        return;
    }
    // A mismatch drops the row for every language, since its index cannot be relied on for the
    // other columns either.
    if (SourceMismatch(row, index, columns, languages, read))
        return;
    for (size_t c = 1; c < row.cells.size(); ++c) {
        const TrackedText& cell = row.cells[c];
        const size_t language = columns.language[c];
        if (language == kNoLanguage)
            continue;
        // An empty cell leaves the string as it is. It is counted where the language has a string
        // at this index, not where the export merely filled up a shorter language.
        if (cell.bytes.empty()) {
            if (index < languages[language].strings.size())
                ++read.empty;
            continue;
        }
        // From here on a mistake costs its own cell and not the row, so the other languages of the
        // row are still read.
        if (base::Result r = CheckIndex(languages, language, index, cell.line); !r) {
            Add(read.errors, r);
            continue;
        }
        TextChange change{language, index, {}};
        if (base::Result r = DecodeCell(cell, change.bytes); !r) {
            Add(read.errors, r);
            continue;
        }
        if (base::Result r = CheckLength(change.bytes, cell.line); !r) {
            Add(read.errors, r);
            continue;
        }
        read.changes.push_back(std::move(change));
    }
}

} // namespace

TranslationRead ReadCsvFile(const std::string& text, const std::vector<TextLanguage>& languages,
                            const TranslationReadOptions& options) {
    TranslationRead read;
    std::vector<CsvRow> rows;
    // A syntax error ends the reading with this one finding, because after a quote that is not
    // closed the rest of the table cannot be split with confidence.
    if (base::Result r = ParseCsv(TableToUtf8(text, options.encoding), rows); !r) {
        Add(read.errors, r);
        return read;
    }
    if (rows.empty()) {
        read.errors.push_back({0, "no header row"});
        return read;
    }
    const CsvRow& head = rows.front();
    // The first cell decides the layout. Without "index" there, a header with both source and
    // target is read as a po2csv table, and anything else is refused.
    if (!EqualsIgnoringCase(Trim(head.cells[0].bytes), "index")) {
        bool source = false, target = false;
        for (const TrackedText& cell : head.cells) {
            source = source || LowerTrimmed(cell.bytes) == "source";
            target = target || LowerTrimmed(cell.bytes) == "target";
        }
        if (source && target)
            return ReadPo2CsvRows(rows, languages, options);
        read.errors.push_back({head.line, "the header row begins with \"" +
                                              Excerpt(head.cells[0].bytes) + "\", not \"index\""});
        return read;
    }
    // columns keeps a reference to the header row inside rows, so rows must not change while it is
    // in use.
    CsvColumns columns{head, {}, 0};
    if (!ColumnLanguages(head, languages, columns.language, read))
        return read;
    // Looks for the column that was given the first language, the one SourceMismatch compares
    // with. It may stand anywhere after the index, since columns are matched by name and not by
    // order.
    for (size_t c = 1; c < columns.language.size() && columns.source == 0; ++c)
        if (columns.language[c] == 0)
            columns.source = c;
    std::map<size_t, int> seen;
    for (size_t n = 1; n < rows.size(); ++n)
        ReadCsvRow(rows[n], columns, languages, seen, read);
    return read;
}

base::Result ReadCsvChanges(const std::string& text, const std::vector<TextLanguage>& languages,
                            std::vector<TextChange>& changes) {
    // Reads with the default options. As in ReadPoChanges, a refusal leaves changes untouched and
    // a success appends to it.
    TranslationRead read = ReadCsvFile(text, languages);
    if (base::Result r = FirstRefusal(read); !r)
        return r;
    changes.insert(changes.end(), read.changes.begin(), read.changes.end());
    return {};
}
