/*
 * Holds an INI file in memory as sections of raw lines and writes the whole file back after a
 * change. The first access runs Load, which splits the file at its header lines; lookups then
 * parse a section's lines on demand, so sections that nobody changes go back line for line. A
 * write rebuilds one section in SetSection and then calls Store. Names and values are escaped on
 * the way out and unescaped on the way in, by functions that work on code points. Once reading or
 * writing has failed, usable_ is false and Store does nothing, while the values in memory still
 * serve lookups.
 */
#include "frame/settings_file.h"

#include <cerrno>
#include <new>

#include "base/path.h"
#include "base/stream.h"
#include "base/text.h"
#include "base/write_policy.h"

namespace frame {

namespace {

// Bytes that are no part of valid UTF-8 stand in a text of code points as
// 0xDC80 + (byte - 0x80), so that they come back as the same bytes.
constexpr char32_t kEscapedByte = 0xDC00;

// One code point comes out for each decoded sequence. A byte that does not decode is carried along
// alone and the scan goes on at the very next byte, so one bad byte costs no good text after it:
// 0xFF becomes 0xDCFF. valid turns false at the first such byte, which is how EscapeValue chooses
// its form.
std::u32string DecodeUtf8(const std::string& bytes, bool& valid) {
    valid = true;
    std::u32string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        uint32_t cp = 0;
        size_t length = 0;
        if (base::DecodeUtf8(bytes, i, cp, length)) {
            out += static_cast<char32_t>(cp);
            i += length;
        } else {
            valid = false;
            out += kEscapedByte + static_cast<unsigned char>(bytes[i]);
            ++i;
        }
    }
    return out;
}

// The reverse of DecodeUtf8 for one code point: 0xDCFF gives back the single byte 0xFF.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp >= kEscapedByte + 0x80 && cp <= kEscapedByte + 0xFF) {
        out += static_cast<char>(cp - kEscapedByte);
        return;
    }
    // Other surrogates have no UTF-8 form, so they are written as the replacement character
    // U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDFFF)
        cp = 0xFFFD;
    base::AppendUtf8(out, static_cast<uint32_t>(cp));
}

// The range test comes before the narrowing cast, which would otherwise turn U+0141 into 'A' and
// take it for a digit. The result is -1 for anything that is no hex digit.
int HexValue(char32_t c) {
    return c < 0x80 ? base::HexDigitValue(static_cast<char>(c)) : -1;
}

// digits is a minimum, not a limit: 5 with two digits gives "05", 0x1F with one digit gives "1f".
// The loop body runs before its test, so 0 still yields a digit.
void AppendHex(std::string& out, unsigned value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    do {
        hex.insert(hex.begin(), kDigits[value % 16]);
        value /= 16;
    } while (value != 0 || static_cast<int>(hex.size()) < digits);
    out += hex;
}

// The carriage return counts as blank because Load splits at the line feed alone, which leaves it
// at the end of a CRLF line. A text of blanks gives an empty string.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

constexpr char kByteArrayPrefix[] = "@ByteArray(";

// The section a header line names, or false when the line is none.
bool HeaderName(const std::string& line, std::string& name) {
    const std::string text = Trimmed(line);
    if (text.empty() || text[0] != '[')
        return false;
    // The name runs from after the '[' to the first ']', and what follows is ignored; without a
    // ']' the rest of the line is the name. For "[ab]" close is 3, so two characters are taken.
    const size_t close = text.find(']');
    name = IniSettingsStore::UnescapeKey(
        text.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

// The key and the value's text of a "key=value" line, or false.
bool KeyLine(const std::string& line, std::string& key, std::string& value) {
    const std::string text = Trimmed(line);
    if (text.empty() || text[0] == ';' || text[0] == '#')
        return false;
    // The first '=' divides the line. EscapeKey writes an '=' within a key as "%3d", so a key
    // written here cannot be cut short by it.
    const size_t equals = text.find('=');
    if (equals == std::string::npos)
        return false;
    key = IniSettingsStore::UnescapeKey(Trimmed(text.substr(0, equals)));
    // The value stays escaped and may start with blanks; UnescapeValue trims and decodes it, so
    // callers that need just the key skip that work.
    value = text.substr(equals + 1);
    return true;
}

} // namespace

// Nothing is read here; the file is opened by the first call that needs its contents.
IniSettingsStore::IniSettingsStore(std::string path) : path_(std::move(path)) {}

// Letters, digits, '_', '-' and '.' stand for themselves and '/' becomes a backslash. Other code
// points up to 0xFF take two hex digits, so a space is "%20", and those above take four after
// "%U", so U+0416 is "%U0416". A real backslash becomes "%5c", which leaves the bare backslash
// free to mean '/'.
std::string IniSettingsStore::EscapeKey(const std::string& key) {
    bool valid;
    std::string out;
    for (char32_t c : DecodeUtf8(key, valid)) {
        if (c == '/') {
            out += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-' || c == '.') {
            out += static_cast<char>(c);
        } else if (c <= 0xFF || (c >= kEscapedByte + 0x80 && c <= kEscapedByte + 0xFF)) {
            out += '%';
            AppendHex(out, static_cast<unsigned>(c <= 0xFF ? c : c - kEscapedByte), 2);
        } else {
            out += "%U";
            AppendHex(out, static_cast<unsigned>(c & 0xFFFF), 4);
        }
    }
    return out;
}

// Undoes the escapes of EscapeKey and is lenient about others: a '%' without enough hex digits
// after it, as in "100%", stays in the name as it stands.
std::string IniSettingsStore::UnescapeKey(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            out += '/';
            continue;
        }
        if (c == '%') {
            const bool wide = i + 1 < text.size() && text[i + 1] == 'U';
            const size_t digits = wide ? 4 : 2;
            const size_t start = i + (wide ? 2 : 1);
            unsigned value = 0;
            // The length is checked before the digits are looked at, so an escape cut off by the
            // end of the text is not read past it.
            bool ok = start + digits <= text.size();
            for (size_t k = 0; ok && k < digits; ++k) {
                const int v = HexValue(static_cast<unsigned char>(text[start + k]));
                ok = v >= 0;
                value = value * 16 + static_cast<unsigned>(v);
            }
            if (ok) {
                AppendUtf8(out, value);
                // The index is left on the last digit because the loop's own step moves past it.
                i = start + digits - 1;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Builds the text to the right of the '=' in two steps: first the form is chosen, plain text or
// byte array, then special characters are escaped. The bytes FF 41 become "@ByteArray(\xff\x41)".
// An empty value gives an empty text without quotes.
std::string IniSettingsStore::EscapeValue(const std::string& value) {
    bool valid;
    std::u32string text = DecodeUtf8(value, valid);
    // Texts go as UTF-8; other bytes as a byte array with escapes for all but
    // printable ASCII.
    const bool bytes = !valid;
    if (bytes) {
        text.clear();
        for (const char* p = kByteArrayPrefix; *p; ++p)
            text += static_cast<char32_t>(*p);
        // The cast to unsigned char keeps a byte such as 0xFF at 255; a signed char would widen to
        // a huge code point.
        for (char c : value)
            text += static_cast<unsigned char>(c);
        text += ')';
    } else if (!text.empty() && text[0] == '@') {
        // A leading '@' is doubled, so "@home" is stored as "@@home" and a text that happens to
        // begin like a byte array is not read back as one.
        text.insert(text.begin(), '@');
    }
    std::string out;
    bool needsQuotes = false;
    bool escapeNextIfHex = false;
    for (char32_t c : text) {
        if (c == ';' || c == ',' || c == '=')
            needsQuotes = true;
        // A hex digit after a \x escape would be read as part of it.
        if (escapeNextIfHex && HexValue(c) >= 0) {
            // The flag stays set here, so a whole run of hex digits is escaped: the character 1
            // followed by "AB" becomes "\x1\x41\x42".
            out += "\\x";
            AppendHex(out, static_cast<unsigned>(c), 1);
            continue;
        }
        escapeNextIfHex = false;
        switch (c) {
        case 0:
            out += "\\0";
            // UnescapeValue reads octal digits after "\0", so a digit that follows must be escaped
            // as well.
            escapeNextIfHex = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += static_cast<char>(c);
            break;
        default:
            if (c <= 0x1F || (bytes && c >= 0x7F)) {
                out += "\\x";
                AppendHex(out, static_cast<unsigned>(c), 1);
                escapeNextIfHex = true;
            } else {
                AppendUtf8(out, c);
            }
        }
    }
    // Unquoted blanks at the ends would be lost when the value is trimmed on reading. The test for
    // spaces is enough, since a tab is already written as "\t".
    if (needsQuotes || (!out.empty() && (out.front() == ' ' || out.back() == ' ')))
        out = '"' + out + '"';
    return out;
}

// Works on code points and in two passes: quotes and escapes are resolved first, then the result
// is examined for the '@' forms. Blanks outside the ends are kept whether quoted or not.
std::string IniSettingsStore::UnescapeValue(const std::string& raw) {
    bool valid;
    const std::u32string in = DecodeUtf8(Trimmed(raw), valid);
    std::u32string text;
    bool quoted = false;
    for (size_t i = 0; i < in.size();) {
        char32_t c = in[i++];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        // A backslash that ends the text has nothing to escape and is kept as a character.
        if (c != '\\' || i == in.size()) {
            text += c;
            continue;
        }
        c = in[i++];
        switch (c) {
        case 'a':
            text += '\a';
            break;
        case 'b':
            text += '\b';
            break;
        case 'f':
            text += '\f';
            break;
        case 'n':
            text += '\n';
            break;
        case 'r':
            text += '\r';
            break;
        case 't':
            text += '\t';
            break;
        case 'v':
            text += '\v';
            break;
        case 'x': {
            // Takes as many hex digits as follow and keeps the low 16 bits, so "\x12345" gives
            // 0x2345. With no digit after the x the value is 0.
            char32_t value = 0;
            while (i < in.size() && HexValue(in[i]) >= 0)
                value = ((value << 4) | static_cast<char32_t>(HexValue(in[i++]))) & 0xFFFF;
            text += value;
            break;
        }
        default:
            // An octal escape likewise runs on while digits follow: "\0" is the zero character and
            // "\101" is 'A'.
            if (c >= '0' && c <= '7') {
                char32_t value = c - '0';
                while (i < in.size() && in[i] >= '0' && in[i] <= '7')
                    value = ((value << 3) | (in[i++] - '0')) & 0xFFFF;
                text += value;
            } else {
                // Stands for the escaped quote and backslash, and leaves an unknown escape as its
                // bare character.
                text += c;
            }
        }
    }
    std::string out;
    // The length leaves out the array's closing zero, which would otherwise be part of the prefix
    // and match nothing.
    const std::u32string prefix(kByteArrayPrefix, kByteArrayPrefix + sizeof kByteArrayPrefix - 1);
    if (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0 &&
        text.back() == ')') {
        // The bound leaves out the closing parenthesis. Code points up to 0xFF become one byte, a
        // raw undecodable byte from the file returns to what it was, and anything higher has no
        // byte and becomes '?'.
        for (size_t i = prefix.size(); i + 1 < text.size(); ++i) {
            const char32_t c = text[i];
            out += c <= 0xFF ? static_cast<char>(c)
                   : c >= kEscapedByte + 0x80 && c <= kEscapedByte + 0xFF
                       ? static_cast<char>(c - kEscapedByte)
                       : '?';
        }
        return out;
    }
    // Takes back the '@' that EscapeValue put in front.
    if (text.size() >= 2 && text[0] == '@' && text[1] == '@')
        text.erase(text.begin());
    for (char32_t c : text)
        AppendUtf8(out, c);
    return out;
}

void IniSettingsStore::ReportProblem(const base::Result&, bool) {}

// usable_ is cleared before the report goes out, so an override that writes a setting from within
// it does not reach the file again.
void IniSettingsStore::Problem(const base::Result& problem, bool reading) {
    usable_ = false;
    if (reported_)
        return;
    reported_ = true;
    ReportProblem(problem, reading);
}

void IniSettingsStore::Load() {
    if (loaded_)
        return;
    // Set before the attempt, so a failed read is not tried again by the next lookup.
    loaded_ = true;
    std::string bytes;
    try {
        // Refuses a FIFO, a device or a folder at once, without blocking.
        std::unique_ptr<base::Stream> file = base::OpenStream(path_, base::DiskFile::Mode::read);
        bytes.resize(static_cast<size_t>(file->GetLength()));
        // A read may return fewer bytes than asked for. Zero bytes before the expected length
        // means the file became shorter, and what was read so far is used.
        size_t done = 0;
        while (done < bytes.size()) {
            const size_t got = file->Read(bytes.data() + done, bytes.size() - done);
            if (got == 0)
                break;
            done += got;
        }
        bytes.resize(done);
        file->Close();
    } catch (const base::FileException& e) {
        // A file that does not exist is the normal first run: there are no sections, usable_ stays
        // true and the first write creates it.
        if (e.GetCause() != base::FileException::Cause::fileNotFound)
            Problem(base::Result::FromException(e).WithPath(path_), true);
        return;
    } catch (const std::bad_alloc&) {
        Problem(base::Result::OutOfMemory().WithPath(path_), true);
        return;
    }
    try {
        // The first section has no header and takes the lines before the first one, so that
        // comments at the top of the file survive a rewrite.
        sections_.push_back({});
        size_t start = 0;
        while (start < bytes.size()) {
            size_t end = bytes.find('\n', start);
            if (end == std::string::npos)
                end = bytes.size();
            std::string line = bytes.substr(start, end - start);
            std::string name;
            if (HeaderName(line, name))
                sections_.push_back({name, true, {}});
            sections_.back().lines.push_back(std::move(line));
            start = end + 1;
        }
    } catch (const std::bad_alloc&) {
        // Half a file must not pass for the whole: the sections are dropped, and Problem stops
        // Store from replacing the file with the part that fitted.
        sections_.clear();
        Problem(base::Result::OutOfMemory().WithPath(path_), true);
    }
}

// Gives the first section of that name. The pointer goes into sections_, so it is not to be used
// after SetSection has added or erased one.
IniSettingsStore::Section* IniSettingsStore::Find(const std::string& name) {
    for (Section& section : sections_)
        if (section.headed && section.name == name)
            return &section;
    return nullptr;
}

std::string IniSettingsStore::GetString(const std::string& section, const std::string& key,
                                        const std::string& defaultValue) {
    Load();
    const Section* found = Find(section);
    if (!found)
        return defaultValue;
    // The last of equal keys counts, as in Qt.
    std::string value;
    bool present = false;
    for (const std::string& line : found->lines) {
        std::string lineKey;
        std::string text;
        // Comparing addresses skips the header, which would parse as a key if its name held a bare
        // '='.
        if (&line != &found->lines.front() && KeyLine(line, lineKey, text) && lineKey == key) {
            value = std::move(text);
            present = true;
        }
    }
    // A key that is there with an empty value gives the empty text, not the default.
    return present ? UnescapeValue(value) : defaultValue;
}

// Changes memory alone; callers follow it with Store. The first section of the name is replaced in
// its place, further ones of the same name are erased, and a new name goes to the end. Without
// values there are no lines, so every match is erased.
void IniSettingsStore::SetSection(const std::string& name, const SettingsValues& values) {
    Load();
    std::vector<std::string> lines;
    if (!values.empty()) {
        lines.push_back('[' + EscapeKey(name) + ']');
        for (const auto& [key, value] : values)
            lines.push_back(EscapeKey(key) + '=' + EscapeValue(value));
    }
    bool placed = false;
    for (size_t i = 0; i < sections_.size();) {
        Section& section = sections_[i];
        if (!section.headed || section.name != name) {
            ++i;
        } else if (!placed && !lines.empty()) {
            section.lines = lines;
            placed = true;
            ++i;
        } else {
            sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (!placed && !lines.empty())
        sections_.push_back({name, true, std::move(lines)});
}

// Reads the section's other keys back as values and has the whole section rebuilt from them. The
// written key moves to the end, earlier copies of it disappear, and lines that are no key, such as
// comments within the section, are not kept.
void IniSettingsStore::WriteString(const std::string& section, const std::string& key,
                                   const std::string& value) {
    Load();
    SettingsValues values;
    if (const Section* found = Find(section))
        for (size_t i = 1; i < found->lines.size(); ++i) {
            std::string lineKey;
            std::string text;
            if (KeyLine(found->lines[i], lineKey, text) && lineKey != key)
                values.emplace_back(lineKey, UnescapeValue(text));
        }
    values.emplace_back(key, value);
    // values holds copies by now, so SetSection may rearrange sections_ although found pointed
    // into it.
    SetSection(section, values);
    Store();
}

void IniSettingsStore::RemoveSection(const std::string& section) {
    SetSection(section, {});
    Store();
}

void IniSettingsStore::WriteSection(const std::string& section, const SettingsValues& values) {
    SetSection(section, values);
    Store();
}

// Joins the kept lines into one buffer before the file is touched, so running out of memory here
// leaves the file unchanged.
void IniSettingsStore::Store() {
    if (!usable_)
        return;
    std::string bytes;
    try {
        for (const Section& section : sections_) {
            // A blank line before each section, as Qt writes them.
            const bool blank = bytes.empty() || bytes == "\n" || bytes.ends_with("\n\n");
            if (section.headed && !blank)
                bytes += '\n';
            for (const std::string& line : section.lines) {
                bytes += line;
                bytes += '\n';
            }
        }
        // The folder is made as QSettings makes it, for a first run.
        const std::string folder = base::FolderOf(base::MakeAbsolute(path_));
        // Makes the folders from the outside in. The search starts at 1 to pass over a leading
        // slash: "/a/b/" makes "/a" and then "/a/b". Results are ignored because most of these
        // folders usually exist.
        for (size_t slash = folder.find_first_of("/\\", 1); slash != std::string::npos;
             slash = folder.find_first_of("/\\", slash + 1))
            (void)base::MakeFolder(folder.substr(0, slash), 0700);
    } catch (const std::bad_alloc&) {
        Problem(base::Result::OutOfMemory().WithPath(path_), false);
        return;
    }
    base::Result written = base::ReplaceFile(path_, [&bytes](base::Stream& file) {
        file.Write(bytes.data(), bytes.size());
        return base::Result();
    });
    if (!written)
        Problem(written.WithPath(path_), false);
}

} // namespace frame
