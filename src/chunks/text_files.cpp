#include "chunks/text_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/path.h"
#include "base/stream.h"
#include "base/text.h"
#include "base/write_policy.h"
#include "chunks/text_chunk.h"
#include "chunks/text_room.h"

std::string MakePckPath(const std::string& path) {
    base::PathParts parts = base::SplitPath(path);
    return base::MakePath(parts.drive, parts.directory, parts.name, ".pck");
}

namespace {

// EscapeText's form of bytes: at most 4 bytes a byte.
void PutEscaped(TextRoom& out, const uint8_t* bytes, size_t count) {
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < count;) {
        // A run of bytes that stand for themselves goes in at once.
        size_t end = i;
        while (end < count && bytes[end] >= 0x20 && bytes[end] < 0x80 && bytes[end] != 0x5C)
            ++end;
        if (end > i) {
            out.Put(reinterpret_cast<const char*>(bytes + i), end - i);
            i = end;
            continue;
        }
        const uint8_t b = bytes[i++];
        if (b == 0x5C) {
            out.Put("\\\\", 2);
        } else {
            const char escape[4] = {'\\', 'x', kHex[b >> 4], kHex[b & 0x0F]};
            out.Put(escape, 4);
        }
    }
}

void AppendEscaped(std::string& text, const uint8_t* bytes, size_t count) {
    TextRoom room(text, 4 * count);
    PutEscaped(room, bytes, count);
}

} // namespace

std::string EscapeText(const uint8_t* bytes, size_t count) {
    std::string text;
    text.reserve(count);
    AppendEscaped(text, bytes, count);
    return text;
}

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void SkipSpace(std::string_view s, size_t& p) {
    while (p < s.size() && IsSpace(s[p]))
        ++p;
}

// Reads an integer at p: an optional sign, then with base 0 a leading 0x for
// hexadecimal, a leading 0 for octal and decimal otherwise; with base 16 an
// optional 0x and hexadecimal digits. Values wrap modulo 2^32. False when no
// digit stands there.
bool ReadInteger(std::string_view s, size_t& p, int base, uint32_t& value) {
    size_t q = p;
    bool negative = false;
    if (q < s.size() && (s[q] == '+' || s[q] == '-'))
        negative = s[q++] == '-';
    bool hexPrefix = q + 2 < s.size() && s[q] == '0' && (s[q + 1] == 'x' || s[q + 1] == 'X') &&
                     HexDigit(s[q + 2]) >= 0;
    int radix = base;
    if (hexPrefix) {
        radix = 16;
        q += 2;
    } else if (base == 0) {
        radix = q < s.size() && s[q] == '0' ? 8 : 10;
    }
    uint32_t v = 0;
    size_t digits = 0;
    while (q < s.size()) {
        int d = HexDigit(s[q]);
        if (d < 0 || d >= radix)
            break;
        v = v * static_cast<uint32_t>(radix) + static_cast<uint32_t>(d);
        ++q;
        ++digits;
    }
    if (digits == 0)
        return false;
    value = negative ? 0u - v : v;
    p = q;
    return true;
}

std::string ReadToken(std::string_view s, size_t& p) {
    size_t start = p;
    while (p < s.size() && !IsSpace(s[p]))
        ++p;
    return std::string(s.substr(start, p - start));
}

} // namespace

bool UnescapeText(const std::string& text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    bytes.reserve(text.size());
    size_t i = 0;
    size_t n = text.size();
    while (i < n) {
        if (n - i >= 2 && text[i] == '\\' && text[i + 1] == '\\') {
            bytes.push_back(0x5C);
            i += 2;
        } else if (n - i >= 4 && text[i] == '\\' && text[i + 1] == 'x') {
            // One or two hexadecimal digits; the escape always spans four characters.
            int hi = HexDigit(text[i + 2]);
            if (hi < 0)
                return false;
            int lo = HexDigit(text[i + 3]);
            bytes.push_back(static_cast<uint8_t>(lo < 0 ? hi : hi * 16 + lo));
            i += 4;
        } else {
            bytes.push_back(static_cast<uint8_t>(text[i]));
            ++i;
        }
    }
    return true;
}

void ParseStringsLine(std::string_view line, std::string_view& name, std::string_view& text) {
    name = {};
    text = {};
    size_t p = 0;
    SkipSpace(line, p);
    uint32_t index;
    if (!ReadInteger(line, p, 0, index))
        return;
    SkipSpace(line, p);
    const size_t start = p;
    while (p < line.size() && !IsSpace(line[p]))
        ++p;
    name = line.substr(start, p - start);
    if (name.empty())
        return;
    if (p + 1 < line.size())
        text = line.substr(p + 1);
}

namespace {

// UnescapeText into a string, false where it fails.
bool UnescapeInto(std::string_view text, std::string& bytes) {
    bytes.clear();
    bytes.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const size_t slash = text.find('\\', i);
        const size_t plain = (slash == std::string_view::npos ? n : slash) - i;
        bytes.append(text.data() + i, plain);
        i += plain;
        if (i == n)
            break;
        if (n - i >= 2 && text[i + 1] == '\\') {
            bytes += '\\';
            i += 2;
        } else if (n - i >= 4 && text[i + 1] == 'x') {
            int hi = HexDigit(text[i + 2]);
            if (hi < 0)
                return false;
            int lo = HexDigit(text[i + 3]);
            bytes += static_cast<char>(lo < 0 ? hi : hi * 16 + lo);
            i += 4;
        } else {
            bytes += '\\';
            ++i;
        }
    }
    return true;
}

} // namespace

void ParseStringsLine(const std::string& line, std::string& name, std::string& text) {
    std::string_view n, t;
    ParseStringsLine(std::string_view(line), n, t);
    name.assign(n);
    text.assign(t);
}

LanguageLine ParseLanguageLine(std::string_view line) {
    LanguageLine out;
    size_t p = 0;
    SkipSpace(line, p);
    if (!ReadInteger(line, p, 0, out.number))
        return out;
    SkipSpace(line, p);
    out.name = ReadToken(line, p);
    if (out.name.empty())
        return out;
    SkipSpace(line, p);
    ReadInteger(line, p, 16, out.flags);
    return out;
}

namespace {

// A text as a text file holds it: every LF written as CR LF.
void AppendLine(std::string& out, const std::string& line) {
    out += line;
    out += "\r\n";
}

base::WriteFunction WriteText(const std::string& text) {
    return [&text](base::Stream& stream) {
        stream.Write(text.data(), text.size());
        return base::Result();
    };
}

} // namespace

void MakeTextFiles(const std::vector<TextLanguage>& languages, std::string& strings,
                   std::string& pck) {
    strings.clear();
    pck.clear();
    // One buffer for all lines, reserved for about what they take.
    // The room a line is written in comes on top: the largest one's.
    size_t bytes = 0;
    size_t largest = 0;
    for (const TextLanguage& language : languages)
        for (const std::string& s : language.strings) {
            bytes += s.size() + 20;
            largest = std::max(largest, 28 + language.name.size() + 4 * s.size());
        }
    strings.reserve(bytes + bytes / 4 + largest);
    int indexOffset = 0;
    bool first = true;
    for (const TextLanguage& language : languages) {
        AppendLine(pck, base::Format("%i\t%s\t%X", static_cast<int>(language.number),
                                     language.name.c_str(), language.flags));
        if (!language.whole)
            break;
        // The name as "%s" writes it: up to its first zero byte.
        const std::string name = language.name.substr(0, language.name.find('\0'));
        for (size_t i = 0; i < language.strings.size(); ++i) {
            const std::string& s = language.strings[i];
            TextRoom line(strings, 24 + name.size() + 4 * s.size() + 4);
            // The index as "%i" writes it.
            const long long index = static_cast<long long>(static_cast<int>(i) + indexOffset);
            if (index < 0)
                line.Put('-');
            line.PutDecimal(index < 0 ? -static_cast<unsigned long long>(index)
                                      : static_cast<unsigned long long>(index));
            line.Put('\t');
            line.Put(name);
            line.Put('\t');
            PutEscaped(line, reinterpret_cast<const uint8_t*>(s.data()), s.size());
            line.Put("\r\n", 2);
        }
        // Every later language's indexes follow on from the first one's count.
        if (first) {
            indexOffset = static_cast<int>(language.strings.size());
            first = false;
        }
    }
}

// A UTF-8 line as single bytes, each character the byte of its code point;
// the cause names the first character that has none.
bool Utf8ToSingleBytes(std::string& line, std::string& scratch, std::string& cause) {
    scratch.clear();
    for (size_t at = 0; at < line.size();) {
        const unsigned char c = static_cast<unsigned char>(line[at]);
        if (c < 0x80) {
            scratch += static_cast<char>(c);
            ++at;
            continue;
        }
        uint32_t cp = 0;
        size_t length = 0;
        if (!base::DecodeUtf8(line, at, cp, length)) {
            cause = base::Format("byte 0x%02X is not UTF-8", c);
            return false;
        }
        if (cp > 0xFF) {
            cause = "character " + line.substr(at, length) +
                    base::Format(" (U+%04X) has no single-byte form", cp);
            return false;
        }
        scratch += static_cast<char>(cp);
        at += length;
    }
    line.swap(scratch);
    return true;
}

namespace {

constexpr size_t kMaxLineBytes = kMaxStringsLineBytes;

// Reads a text file a block at a time, or the text of one already read, and
// hands out its lines (without the LF and a CR before it), each one held in
// the one buffer.
class LineReader {
public:
    explicit LineReader(const std::string& path)
        : in_(base::OpenStream(path, base::DiskFile::Mode::read)) {}
    explicit LineReader(std::string_view text) : data_(text.data()), size_(text.size()) {}

    // False at the end of the file; a line too long fails the read.
    bool Next(std::string& line, base::Result& failure) {
        line.clear();
        bool any = false;
        for (;;) {
            if (at_ == size_) {
                size_ = in_ ? in_->Read(block_, sizeof block_) : 0;
                at_ = 0;
                if (size_ == 0)
                    return any && Ended(line);
            }
            any = true;
            const char* from = data_ + at_;
            const void* lf = std::memchr(from, '\n', size_ - at_);
            const size_t n =
                lf ? static_cast<size_t>(static_cast<const char*>(lf) - from) : size_ - at_;
            if (line.size() + n > kMaxLineBytes) {
                failure = base::Result::Failure(
                    base::Format("line %d: longer than %zu KiB, which no strings line is",
                                 number_ + 1, kMaxLineBytes >> 10));
                return false;
            }
            line.append(from, n);
            at_ += n;
            if (lf) {
                ++at_;
                return Ended(line);
            }
        }
    }
    int Number() const { return number_; }
    void Close() {
        if (in_)
            in_->Close();
    }

private:
    std::unique_ptr<base::Stream> in_; // none for a text already read
    char block_[65536];
    const char* data_ = block_;
    size_t at_ = 0;
    size_t size_ = 0;
    int number_ = 0;

    bool Ended(std::string& line) {
        ++number_;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    }
};

// What the bytes of a file read byte for byte say of its encoding.
struct Utf8Watch {
    bool valid = true;
    int firstLine = 0; // of the first character of several bytes
    std::string first; // that character

    void Look(std::string_view text, int number) {
        // Plain ASCII, as nearly every text is, passes eight bytes at a time.
        size_t plain = 0;
        for (uint64_t word = 0; plain + 8 <= text.size(); plain += 8) {
            std::memcpy(&word, text.data() + plain, 8);
            if (word & 0x8080808080808080u)
                break;
        }
        for (size_t at = plain; valid && at < text.size();) {
            if (static_cast<unsigned char>(text[at]) < 0x80) {
                ++at;
                continue;
            }
            uint32_t cp = 0;
            size_t length = 0;
            const std::string window(text.substr(at, 4));
            if (!base::DecodeUtf8(window, 0, cp, length)) {
                valid = false;
                break;
            }
            if (firstLine == 0) {
                firstLine = number;
                first = window.substr(0, length);
            }
            at += length;
        }
    }
    bool Utf8() const { return valid && firstLine > 0; }
};

std::string Utf8Refusal(const Utf8Watch& watch) {
    std::string bytes;
    for (size_t k = 0; k < watch.first.size(); ++k)
        bytes += base::Format("%s%02X", k ? " " : "", static_cast<unsigned char>(watch.first[k]));
    return base::Format("line %d: \"", watch.firstLine) + watch.first + "\" is UTF-8 here (bytes " +
           bytes +
           "): --encoding utf-8 converts the file to single bytes, --encoding latin1 takes its "
           "bytes as they are";
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// The lines of the language file, converted as the strings file's are.
base::Result ReadPckLines(LineReader& reader, StringsEncoding encoding,
                          std::vector<std::string>& lines) {
    std::string line;
    std::string scratch;
    base::Result failure;
    bool utf8 = encoding == StringsEncoding::utf8;
    while (reader.Next(line, failure)) {
        if (reader.Number() == 1 && line.starts_with(kByteOrderMark)) {
            line.erase(0, 3);
            utf8 = true;
        }
        if (std::string cause; utf8 && !Utf8ToSingleBytes(line, scratch, cause))
            return base::Result::Failure(base::Format("line %d: ", reader.Number()) + cause);
        lines.push_back(line);
    }
    reader.Close();
    return failure;
}

// The failure of a read: the file and line in the one form of findings.
base::Result Mistake(const std::string& path, const base::Result& failure) {
    const std::string& cause = failure.Cause();
    if (cause.starts_with("line ")) {
        const size_t colon = cause.find(": ");
        if (colon != std::string::npos)
            return base::Result::Failure("1 mistake:\n" + path + ":" + cause.substr(5, colon - 5) +
                                         cause.substr(colon));
    }
    base::Result r = failure;
    return r.Path().empty() ? r.WithPath(path) : r;
}

base::Result ReadStrings(const std::string& path, const std::string& pckPath,
                         const TextFilesOptions& options, std::vector<TextLanguage>& read) {
    std::vector<std::string> pckLines;
    std::unique_ptr<LineReader> strings;
    // The files an earlier look read are taken as it read them; where it
    // parsed the lines of texts taken as they stand, its parts are the lines.
    const StringsFileRead* held =
        options.read && !options.read->path.empty() && options.read->path == path ? options.read
                                                                                  : nullptr;
    const bool heldParts = held && held->parsed && options.encoding != StringsEncoding::utf8;
    size_t heldLine = 0;
    try {
        std::unique_ptr<LineReader> pck;
        if (held) {
            strings = std::make_unique<LineReader>(std::string_view(held->strings));
            pck = std::make_unique<LineReader>(std::string_view(held->pck));
        } else {
            strings = std::make_unique<LineReader>(path);
            pck = std::make_unique<LineReader>(pckPath);
        }
        if (base::Result r = ReadPckLines(*pck, options.encoding, pckLines); !r)
            return Mistake(pckPath, r);
    } catch (const base::FileException& e) {
        return base::Result::FromException(e);
    }
    // Runs of consecutive lines with the same name form the languages; the
    // n-th run takes the n-th line of the language file, whatever its name.
    bool current = false;
    std::string name;
    std::string previous;
    std::string line;
    std::string scratch;
    std::string_view nameView;
    std::string_view text;
    std::string bytes;
    size_t pckLine = 0;
    uint64_t chunkBytes = 36; // the chunk's header and end record
    bool utf8 = options.encoding == StringsEncoding::utf8;
    Utf8Watch watch;
    base::Result failure;
    for (;;) {
        previous = name;
        bool more = false;
        int number = 0;
        if (heldParts) {
            more = heldLine < held->lines.size();
            number = static_cast<int>(heldLine) + (more ? 1 : 0);
            if (more) {
                nameView = held->lines[heldLine].name;
                text = held->lines[heldLine++].text;
                name.assign(nameView);
                if (options.encoding == StringsEncoding::automatic)
                    watch.Look(text, number);
            }
        } else {
            more = strings->Next(line, failure);
            if (!failure)
                return Mistake(path, failure);
            number = strings->Number();
        }
        if (more && !heldParts) {
            if (number == 1 && line.starts_with(kByteOrderMark)) {
                line.erase(0, 3);
                utf8 = true;
            }
            if (std::string cause; utf8 && !Utf8ToSingleBytes(line, scratch, cause))
                return Mistake(path,
                               base::Result::Failure(base::Format("line %d: ", number) + cause));
            ParseStringsLine(std::string_view(line), nameView, text);
            name.assign(nameView);
            // The texts alone: the export escapes every byte of them from
            // 0x80, while a name stands as its bytes are (and the language's
            // name comes from the language file).
            if (!utf8 && options.encoding == StringsEncoding::automatic)
                watch.Look(text, number);
        }
        if (current && (!more || name != previous))
            current = false;
        if (!more)
            break;
        if (!current) {
            // No language line left: this run and all after it are dropped.
            if (pckLine == pckLines.size())
                break;
            const LanguageLine fields = ParseLanguageLine(pckLines[pckLine++]);
            // The record numbered 0 ends the chunk: a language of that
            // number would hide itself and every language after it.
            if (fields.number == 0)
                return Mistake(pckPath, base::Result::Failure(base::Format(
                                            "line %zu: language number 0 marks the end of "
                                            "the records",
                                            pckLine)));
            read.push_back(TextLanguage{fields.number, fields.name, fields.flags});
            // Languages mostly hold as many strings as the first one.
            if (read.size() > 1)
                read.back().strings.reserve(read.front().strings.size());
            chunkBytes += 20;
            current = true;
        }
        // A string must fit its one length byte and be escaped soundly.
        if (!UnescapeInto(text, bytes))
            return Mistake(path,
                           base::Result::Failure(base::Format("line %d: bad \\x escape", number)));
        if (std::string cause = TextStringLengthCause(bytes.size()); !cause.empty())
            return Mistake(path, base::Result::Failure(base::Format("line %d: ", number) + cause));
        chunkBytes += bytes.size() + 1;
        if (chunkBytes > options.chunkLimit)
            return Mistake(path,
                           base::Result::Failure(base::Format(
                               "line %d: the strings up to here make a TEXT chunk of more than "
                               "%llu bytes, more than the image can hold",
                               number, static_cast<unsigned long long>(options.chunkLimit))));
        read.back().strings.push_back(bytes);
    }
    strings->Close();
    if (watch.Utf8())
        return Mistake(path, base::Result::Failure(Utf8Refusal(watch)));
    return {};
}

} // namespace

base::Result ReadTextFiles(const std::string& path, std::vector<TextLanguage>& languages,
                           const TextFilesOptions& options) {
    languages.clear();
    // What an earlier look read is taken once: its room is free for the
    // languages' encoding after the read, whatever the read's outcome.
    struct Release {
        StringsFileRead* held;
        ~Release() {
            if (!held)
                return;
            held->path.clear();
            held->parsed = false;
            std::vector<StringsFileRead::Line>().swap(held->lines);
            std::string().swap(held->strings);
            std::string().swap(held->pck);
        }
    } release{options.read && options.read->path == path ? options.read : nullptr};
    try {
        std::vector<TextLanguage> read;
        if (base::Result r = ReadStrings(path, MakePckPath(path), options, read); !r)
            return r;
        languages = std::move(read);
        return {};
    } catch (const base::FileException& e) {
        return base::Result::FromException(e);
    }
}

base::Result CkelNokiaFlash_Chunk_Text::ExportText(const std::string& path,
                                                   const base::WriteGuard& guard) {
    const std::string pckPath = MakePckPath(path);
    if (pckPath == path)
        return base::Result::Failure("a strings file may not bear the extension .pck", path);
    std::string strings;
    std::string languages;
    MakeTextFiles(DecodeLanguages(), strings, languages);
    // The language file completes the pair for whoever imports it: it goes
    // in place last.
    base::FileSet files(guard);
    if (base::Result r = files.Add(path, WriteText(strings)); !r)
        return r;
    if (base::Result r = files.Add(pckPath, WriteText(languages), true); !r)
        return r;
    return files.Commit();
}

base::Result CkelNokiaFlash_Chunk_Text::ImportText(const std::string& path) {
    std::vector<TextLanguage> languages;
    if (base::Result r = ReadTextFiles(path, languages); !r)
        return r;
    // An import of no strings at all leaves the bytes and empties the list.
    if (languages.empty()) {
        GetSubChunks().DeleteAll();
        return {};
    }
    return ReplaceLanguages(languages).WithPath(path);
}
