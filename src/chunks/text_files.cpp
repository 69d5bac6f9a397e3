#include "chunks/text_files.h"

#include <memory>

#include "base/path.h"
#include "base/stream.h"
#include "base/text.h"
#include "base/write_policy.h"
#include "chunks/text_chunk.h"

std::string MakePckPath(const std::string& path) {
    base::PathParts parts = base::SplitPath(path);
    return base::MakePath(parts.drive, parts.directory, parts.name, ".pck");
}

std::string EscapeText(const uint8_t* bytes, size_t count) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = bytes[i];
        if (b == 0x5C) {
            text += "\\\\";
        } else if (b < 0x20 || b >= 0x80) {
            text += "\\x";
            text += kHex[b >> 4];
            text += kHex[b & 0x0F];
        } else {
            text += static_cast<char>(b);
        }
    }
    return text;
}

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void SkipSpace(const std::string& s, size_t& p) {
    while (p < s.size() && IsSpace(s[p]))
        ++p;
}

// Reads an integer at p: an optional sign, then with base 0 a leading 0x for
// hexadecimal, a leading 0 for octal and decimal otherwise; with base 16 an
// optional 0x and hexadecimal digits. Values wrap modulo 2^32. False when no
// digit stands there.
bool ReadInteger(const std::string& s, size_t& p, int base, uint32_t& value) {
    size_t q = p;
    bool negative = false;
    if (q < s.size() && (s[q] == '+' || s[q] == '-'))
        negative = s[q++] == '-';
    bool hexPrefix = q + 2 < s.size() && s[q] == '0' && (s[q + 1] == 'x' || s[q + 1] == 'X') &&
                     base::HexDigitValue(s[q + 2]) >= 0;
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
        int d = base::HexDigitValue(s[q]);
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

std::string ReadToken(const std::string& s, size_t& p) {
    size_t start = p;
    while (p < s.size() && !IsSpace(s[p]))
        ++p;
    return s.substr(start, p - start);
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
            int hi = base::HexDigitValue(text[i + 2]);
            if (hi < 0)
                return false;
            int lo = base::HexDigitValue(text[i + 3]);
            bytes.push_back(static_cast<uint8_t>(lo < 0 ? hi : hi * 16 + lo));
            i += 4;
        } else {
            bytes.push_back(static_cast<uint8_t>(text[i]));
            ++i;
        }
    }
    return true;
}

void ParseStringsLine(const std::string& line, std::string& name, std::string& text) {
    name.clear();
    text.clear();
    size_t p = 0;
    SkipSpace(line, p);
    uint32_t index;
    if (!ReadInteger(line, p, 0, index))
        return;
    SkipSpace(line, p);
    name = ReadToken(line, p);
    if (name.empty())
        return;
    if (p + 1 < line.size())
        text = line.substr(p + 1);
}

LanguageLine ParseLanguageLine(const std::string& line) {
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

void CloseQuietly(std::unique_ptr<base::TextFile>& file) {
    if (file)
        file->Abort();
    file.reset();
}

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
    int indexOffset = 0;
    bool first = true;
    for (const TextLanguage& language : languages) {
        AppendLine(pck, base::Format("%i\t%s\t%X", static_cast<int>(language.number),
                                     language.name.c_str(), language.flags));
        if (!language.whole)
            break;
        for (size_t i = 0; i < language.strings.size(); ++i) {
            const std::string& s = language.strings[i];
            const std::string text =
                EscapeText(reinterpret_cast<const uint8_t*>(s.data()), s.size());
            AppendLine(strings, base::Format("%i\t%s\t%s", static_cast<int>(i) + indexOffset,
                                             language.name.c_str(), text.c_str()));
        }
        // Every later language's indexes follow on from the first one's count.
        if (first) {
            indexOffset = static_cast<int>(language.strings.size());
            first = false;
        }
    }
}

base::Result ReadTextFiles(const std::string& path, std::vector<TextLanguage>& languages) {
    languages.clear();
    std::unique_ptr<base::TextFile> strings;
    std::unique_ptr<base::TextFile> pck;
    const std::string pckPath = MakePckPath(path);
    try {
        strings = base::OpenTextFile(path, base::DiskFile::Mode::read);
        pck = base::OpenTextFile(pckPath, base::DiskFile::Mode::read);
    } catch (const base::FileException& e) {
        CloseQuietly(strings);
        return base::Result::FromException(e);
    }
    try {
        // Runs of consecutive lines with the same name form the languages; the
        // n-th run takes the n-th line of the language file, whatever its name.
        std::vector<TextLanguage> read;
        bool current = false;
        std::string name;
        std::string previous;
        std::string line;
        std::string text;
        std::vector<uint8_t> bytes;
        int lineNumber = 0;
        int pckLineNumber = 0;
        for (;;) {
            previous = name;
            const bool more = strings->ReadString(line);
            if (more) {
                ++lineNumber;
                ParseStringsLine(line, name, text);
            }
            if (current && (!more || name != previous))
                current = false;
            if (!more)
                break;
            if (!current) {
                std::string languageLine;
                // No language line left: this run and all after it are dropped.
                if (!pck->ReadString(languageLine))
                    break;
                ++pckLineNumber;
                const LanguageLine fields = ParseLanguageLine(languageLine);
                // The record numbered 0 ends the chunk: a language of that
                // number would hide itself and every language after it.
                if (fields.number == 0)
                    return base::Result::Failure(
                        base::Format("line %d: language number 0 marks the end of the records",
                                     pckLineNumber),
                        pckPath);
                read.push_back(TextLanguage{fields.number, fields.name, fields.flags});
                current = true;
            }
            // A string must fit its one length byte and be escaped soundly.
            if (!UnescapeText(text, bytes))
                return base::Result::Failure(base::Format("line %d: bad \\x escape", lineNumber),
                                             path);
            if (std::string cause = TextStringLengthCause(bytes.size()); !cause.empty())
                return base::Result::Failure(base::Format("line %d: ", lineNumber) + cause, path);
            read.back().strings.emplace_back(bytes.begin(), bytes.end());
        }
        CloseQuietly(pck);
        CloseQuietly(strings);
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
