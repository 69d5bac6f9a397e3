#include "chunks/text_check.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <span>
#include <string_view>

#include "base/path.h"
#include "base/stream.h"
#include "base/text.h"
#include "base/whole_file.h"
#include "chunks/text_files.h"

std::string TextFinding::Line() const {
    return file + base::Format(":%d: ", line) + text;
}

namespace {

// The largest strings file read whole: far beyond what any TEXT chunk makes.
constexpr size_t kMaxStringsFileBytes = 16u << 20;

// Compares plain characters, so it does not depend on the locale and takes bytes from 0x80 up,
// which std::isspace must not be given as negative char values.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The integer at the start of a line (blanks skipped), read as the import reads
// it: an optional sign, then 0x for hexadecimal, a leading 0 for octal, decimal
// otherwise. p is left after it. False when no digit stands there.
bool ReadLeadingInteger(std::string_view s, size_t& p, long long& value) {
    while (p < s.size() && IsSpace(s[p]))
        ++p;
    size_t q = p;
    bool negative = false;
    if (q < s.size() && (s[q] == '+' || s[q] == '-'))
        negative = s[q++] == '-';
    int radix = 10;
    if (q + 2 < s.size() && s[q] == '0' && (s[q + 1] == 'x' || s[q + 1] == 'X') &&
        HexDigit(s[q + 2]) >= 0) {
        radix = 16;
        q += 2;
    } else if (q < s.size() && s[q] == '0') {
        radix = 8;
    }
    long long v = 0;
    size_t digits = 0;
    while (q < s.size()) {
        int d = HexDigit(s[q]);
        if (d < 0 || d >= radix)
            break;
        if (v < (1LL << 40))
            v = v * radix + d;
        ++q;
        ++digits;
    }
    if (digits == 0)
        return false;
    value = negative ? -v : v;
    p = q;
    return true;
}

std::string_view ReadToken(std::string_view s, size_t& p) {
    while (p < s.size() && IsSpace(s[p]))
        ++p;
    size_t start = p;
    while (p < s.size() && !IsSpace(s[p]))
        ++p;
    return s.substr(start, p - start);
}

// A sequence of two or more bytes that reads as one UTF-8 character.
bool Utf8Sequence(std::string_view text, size_t at, unsigned& cp, size_t& length) {
    uint32_t code = 0;
    const std::string window(text.substr(at, 4));
    if (!base::DecodeUtf8(window, 0, code, length) || length < 2)
        return false;
    cp = code;
    return true;
}

// The byte count of UnescapeText's result; false where it fails.
bool UnescapedLength(std::string_view t, size_t& length) {
    length = 0;
    for (size_t i = 0; i < t.size();) {
        const size_t slash = t.find('\\', i);
        if (slash == std::string_view::npos) {
            length += t.size() - i;
            break;
        }
        length += slash - i;
        i = slash;
        if (t.size() - i >= 2 && t[i + 1] == '\\') {
            i += 2;
        } else if (t.size() - i >= 4 && t[i + 1] == 'x') {
            if (HexDigit(t[i + 2]) < 0)
                return false;
            i += 4;
        } else {
            ++i;
        }
        ++length;
    }
    return true;
}

// A name or an excerpt of a line in quotes, control bytes shown as '?' so that
// each finding stays one line.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text)
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    return out + "\"";
}

// Gives "1 line" but "0 lines" and "3 lines"; it suits only nouns whose plural adds an s.
std::string Count(long long n, const char* noun) {
    return base::Format("%lld %s%s", n, noun, n == 1 ? "" : "s");
}

std::string Places(long long n) {
    return Count(n, "place");
}

std::string Lines(long long n) {
    return Count(n, "line");
}

using StringsLine = StringsFileRead::Line;

// A run of consecutive lines of one name: one language for the import.
struct Run {
    std::string_view name;
    std::span<const StringsLine* const> lines; // a part of the list the runs were formed of
};

class Checker {
public:
    Checker(const std::string& stringsName, const std::string& pckName)
        : stringsName_(stringsName), pckName_(pckName),
          pckLabel_(base::FileNameOf(pckName).empty() ? pckName : base::FileNameOf(pckName)) {}

    // A finding of the strings file made before the run.
    void Note(int line, const std::string& text) { Strings(line, text); }

    // The lines of the strings file are parts of text, which outlives the run.
    std::vector<TextFinding> Run(const std::vector<std::string_view>& strings,
                                 const std::vector<std::string>& languages) {
        Expect(strings.size());
        for (std::string_view line : strings)
            Add(line);
        return Finish(languages);
    }

    // The same a line at a time: room for count lines, each line, then the
    // checks of them all.
    // The lines go to lines, which then outlives the run, in place of the
    // checker's own list: an import takes them from there.
    void KeepLinesIn(std::vector<StringsLine>& lines) { lines_ = &lines; }
    void Expect(size_t count) { lines_->reserve(count); }
    void Add(std::string_view line) {
        lines_->push_back(ParseLine(line, static_cast<int>(lines_->size()) + 1));
    }
    std::vector<TextFinding> Finish(const std::vector<std::string>& languages) {
        const std::vector<StringsLine>& lines = *lines_;
        std::vector<const StringsLine*> all;
        all.reserve(lines.size());
        for (const StringsLine& l : lines)
            all.push_back(&l);
        std::vector<::Run> runs = FormRuns(all);
        for (const StringsLine& l : lines)
            CheckLineShape(l);
        // Lines without a name are findings of their own; the indexes are
        // checked as though they were not there, so that a blank line inside
        // a language does not make every later index look wrong.
        // (Where every line has a name, as in an exported file, those are all.)
        std::vector<const StringsLine*> named;
        const bool nameless = std::any_of(all.begin(), all.end(),
                                          [](const StringsLine* l) { return l->name.empty(); });
        if (nameless)
            std::copy_if(all.begin(), all.end(), std::back_inserter(named),
                         [](const StringsLine* l) { return !l->name.empty(); });
        CheckIndexes(FormRuns(nameless ? named : all));
        CheckPairing(runs, languages);
        for (size_t i = 0; i < languages.size(); ++i)
            CheckPckLine(languages[i], static_cast<int>(i) + 1);
        std::stable_sort(findings_.begin(), findings_.end(),
                         [&](const TextFinding& a, const TextFinding& b) {
                             bool aStrings = a.file == stringsName_;
                             bool bStrings = b.file == stringsName_;
                             if (aStrings != bStrings)
                                 return aStrings;
                             return a.line < b.line;
                         });
        return std::move(findings_);
    }

private:
    void Strings(int line, const std::string& text) {
        findings_.push_back({stringsName_, line, text});
    }
    void Pck(int line, const std::string& text) { findings_.push_back({pckName_, line, text}); }

    static StringsLine ParseLine(std::string_view raw, int number) {
        StringsLine l;
        l.line = number;
        l.blank = std::all_of(raw.begin(), raw.end(), IsSpace);
        ParseStringsLine(raw, l.name, l.text);
        size_t p = 0;
        l.hasIndex = ReadLeadingInteger(raw, p, l.index);
        if (l.hasIndex) {
            const size_t start = raw.find_first_not_of(" \t\n\v\f\r");
            l.indexText = raw.substr(start, p - start);
        }
        return l;
    }

    // Runs as the import forms them: a line whose name differs from the line
    // before it starts a new language.
    // Each run is a part of lines, which outlives the runs.
    static std::vector<::Run> FormRuns(const std::vector<const StringsLine*>& lines) {
        std::vector<::Run> runs;
        size_t start = 0;
        for (size_t i = 1; i <= lines.size(); ++i)
            if (i == lines.size() || lines[i]->name != lines[i - 1]->name) {
                runs.push_back({lines[start]->name, {lines.data() + start, i - start}});
                start = i;
            }
        return runs;
    }

    void CheckLineShape(const StringsLine& l) {
        if (!l.name.empty()) {
            CheckText(l);
            return;
        }
        // Blank is asked first, because a blank line has no index either and would get the less
        // fitting message.
        const char* what = l.blank       ? "blank line"
                           : !l.hasIndex ? "no index at the start of the line"
                                         : "no language name after the index";
        Strings(l.line, std::string(what) +
                            ": the import reads it as an empty string of no name, which ends the "
                            "language before it and starts another");
    }

    void CheckText(const StringsLine& l) {
        const std::string_view t = l.text;
        // A text without a backslash or a byte from 0x80 has nothing to find
        // but its length.
        if (t.empty())
            return;
        if (t.size() <= 255 && !std::memchr(t.data(), '\\', t.size()) &&
            std::all_of(t.begin(), t.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            return;
        bool badEscape = false;
        bool shortEscape = false;
        bool cEscape = false;
        bool utf8 = false;
        for (size_t i = 0; i < t.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(t[i]);
            if (c == '\\' && i + 1 < t.size() && t[i + 1] == '\\') {
                ++i;
            } else if (c == '\\' && i + 1 < t.size() && t[i + 1] == 'x') {
                if (t.size() - i < 4) {
                    if (!shortEscape)
                        Strings(l.line, Quoted(t.substr(i)) +
                                            " at the end of the text stays as it stands; a byte "
                                            "is written \\x and two hexadecimal digits");
                    shortEscape = true;
                    break;
                }
                if (HexDigit(t[i + 2]) < 0) {
                    if (!badEscape)
                        Strings(l.line, Quoted(t.substr(i, 4)) +
                                            " is no hexadecimal escape: the import fails");
                    badEscape = true;
                } else if (HexDigit(t[i + 3]) < 0 && !badEscape) {
                    Strings(l.line,
                            Quoted(t.substr(i, 4)) +
                                base::Format(" has one hexadecimal digit: the import reads byte "
                                             "0x%02X and drops the ",
                                             HexDigit(t[i + 2])) +
                                Quoted(t.substr(i + 3, 1)));
                    badEscape = true;
                }
                i += 3;
            } else if (c == '\\' && i + 1 < t.size() &&
                       (t[i + 1] == 'n' || t[i + 1] == 't' || t[i + 1] == 'r')) {
                if (!cEscape) {
                    const char* hex = t[i + 1] == 'n' ? "0A" : t[i + 1] == 't' ? "09" : "0D";
                    Strings(l.line, Quoted(t.substr(i, 2)) +
                                        " stays a backslash and a letter; that control byte is "
                                        "written \\x" +
                                        hex);
                }
                cEscape = true;
                ++i;
            } else if (c >= 0x80 && !utf8) {
                unsigned cp = 0;
                size_t length = 0;
                if (Utf8Sequence(t, i, cp, length)) {
                    utf8 = true;
                    std::string bytes;
                    for (size_t k = 0; k < length; ++k)
                        bytes += base::Format("%s%02X", k ? " " : "",
                                              static_cast<unsigned char>(t[i + k]));
                    std::string text = Quoted(t.substr(i, length)) + " is UTF-8 here (bytes " +
                                       bytes +
                                       base::Format("): the import stores %zu bytes", length);
                    if (cp <= 0xFF)
                        text += base::Format("; write \\x%02X for it", cp);
                    else
                        text += ", and the single-byte texts have no such character";
                    Strings(l.line, text);
                    i += length - 1;
                }
            }
        }
        size_t length = 0;
        if (!badEscape && UnescapedLength(t, length) && length > 255)
            Strings(l.line,
                    base::Format("string of %zu bytes, at most 255: the import fails", length));
    }

    // Each named run's indexes against the export's numbering: the first
    // language from 0, every later one from the first language's count. A
    // finding is made where the difference changes, not at every line after it.
    void CheckIndexes(const std::vector<::Run>& runs) {
        std::vector<const ::Run*> named;
        for (const ::Run& r : runs)
            named.push_back(&r);
        if (named.empty())
            return;
        const ::Run& first = *named.front();
        // Without any named line there is no first language, hence the return above; a single
        // language is checked here and needs nothing more.
        CheckRunIndexes(first, 0);
        if (named.size() < 2)
            return;
        // Where the later languages begin: the first language's last index + 1,
        // or what most of the later languages say when they agree otherwise.
        long long fromFirst = first.lines.back()->index + 1;
        std::map<long long, int> votes;
        // The first language's end has one vote, and each later language votes with its first
        // index. If the first ends at 9 and two others begin at 12, the votes are one for 10 and
        // two for 12, and 12 wins.
        votes[fromFirst] += 1;
        for (size_t i = 1; i < named.size(); ++i)
            votes[named[i]->lines.front()->index] += 1;
        long long start = fromFirst;
        // Only a strictly higher count replaces the start, so a tie keeps fromFirst. With one
        // later language there is always a tie or agreement, and a wrong start is then reported on
        // that language instead. start is a key of the map throughout, so votes[start] adds no
        // entry during the loop.
        for (const auto& [value, count] : votes)
            if (count > votes[start])
                start = value;
        if (start != fromFirst && start <= first.lines.front()->index) {
            // Every language numbered as the first one is: no count of lines
            // can be told from that.
            Strings(
                first.lines.back()->line,
                base::Format("the later languages are numbered from %lld, as language ", start) +
                    Quoted(first.name) +
                    base::Format(" is, not from %lld (after its last index) as the export "
                                 "numbers them",
                                 fromFirst));
        } else if (start != fromFirst) {
            const StringsLine& last = *first.lines.back();
            // With fromFirst 10, a start of 12 means the first language should end at 11 and lines
            // are missing; a start of 8 means lines were added.
            Strings(
                last.line,
                base::Format("the later languages are numbered from %lld, so language ", start) +
                    Quoted(first.name) +
                    base::Format(" should end at index %lld: %s at its end", start - 1,
                                 start > fromFirst ? "lines are missing" : "lines were added"));
        }
        // The agreed start is the base here, so lines missing from the first language are not
        // reported again for each later one.
        for (size_t i = 1; i < named.size(); ++i)
            CheckRunIndexes(*named[i], start);
    }

    void CheckRunIndexes(const ::Run& run, long long base) {
        long long shift = 0;
        const size_t n = run.lines.size();
        for (size_t k = 0; k < n; ++k) {
            const StringsLine& l = *run.lines[k];
            const long long expected = base + static_cast<long long>(k);
            if (l.index - expected == shift)
                continue;
            const long long after = static_cast<long long>(n - k - 1);
            const std::string head =
                "index " + std::string(l.indexText) +
                base::Format(" where its place gives %lld: ", expected + shift);
            // A line that the ones after it ignore was added here.
            if (k + 1 < n && run.lines[k + 1]->index == expected + shift) {
                Strings(l.line, head + "this line looks added, so the import puts the " +
                                    base::Format("%lld strings after it in ", after) +
                                    Quoted(run.name) + " 1 place late");
                shift -= 1;
                continue;
            }
            const long long delta = l.index - expected - shift;
            std::string text = head;
            if (delta > 0)
                text += Lines(delta) + " before it missing, so the import puts this string and " +
                        base::Format("the %lld after it in ", after) + Quoted(run.name) + " " +
                        Places(delta) + " early";
            else
                text += Lines(-delta) + " too many before it, so the import puts this string " +
                        base::Format("and the %lld after it in ", after) + Quoted(run.name) + " " +
                        Places(-delta) + " late";
            Strings(l.line, text);
            shift += delta;
        }
    }

    void CheckPairing(const std::vector<::Run>& runs, const std::vector<std::string>& languages) {
        // Pairing goes by position alone, run r with language line r; the names are compared only
        // to report a mismatch.
        for (size_t r = 0; r < runs.size(); ++r) {
            const ::Run& run = runs[r];
            const int line = run.lines.front()->line;
            if (r >= languages.size()) {
                // One finding covers the rest: the strings of this run and of all later ones are
                // added up, and the check ends here.
                size_t dropped = 0;
                for (size_t k = r; k < runs.size(); ++k)
                    dropped += runs[k].lines.size();
                Strings(line, "language " + Quoted(run.name) +
                                  " and all after it have no line in " + pckLabel_ +
                                  ": the import drops " +
                                  Count(static_cast<long long>(dropped), "string"));
                return;
            }
            LanguageLine pck = ParseLanguageLine(languages[r]);
            if (pck.name != run.name)
                Strings(line,
                        "language " + Quoted(run.name) + " (" +
                            Lines(static_cast<long long>(run.lines.size())) +
                            base::Format(") pairs with line %zu of ", r + 1) + pckLabel_ + ", " +
                            Quoted(pck.name) +
                            ": the import gives these strings that line's number, name and flags");
        }
        for (size_t r = runs.size(); r < languages.size(); ++r)
            Pck(static_cast<int>(r) + 1, "language " +
                                             Quoted(ParseLanguageLine(languages[r]).name) +
                                             " pairs with no strings: the import drops it");
    }

    void CheckPckLine(std::string_view raw, int line) {
        size_t p = 0;
        long long number = 0;
        if (!ReadLeadingInteger(raw, p, number)) {
            Pck(line, "no language number at the start of the line: the import makes this "
                      "language number 0 without a name");
            return;
        }
        if (ReadToken(raw, p).empty()) {
            Pck(line, "no language name after the number");
            return;
        }
        const std::string_view flags = ReadToken(raw, p);
        bool hex = !flags.empty();
        size_t start =
            flags.size() > 2 && flags[0] == '0' && (flags[1] == 'x' || flags[1] == 'X') ? 2 : 0;
        for (size_t i = start; i < flags.size(); ++i)
            hex = hex && HexDigit(flags[i]) >= 0;
        if (!hex) {
            Pck(line, "no hexadecimal flags after the name: the import reads " +
                          std::string(flags.empty() ? "0" : "only the digits before the rest"));
            return;
        }
        if (!ReadToken(raw, p).empty())
            Pck(line, "text after the flags: a language name holds no blank, and the rest of the "
                      "line is not read");
    }

    std::string stringsName_;
    std::string pckName_;
    std::string pckLabel_;
    std::vector<StringsLine> ownLines_;
    std::vector<StringsLine>* lines_ = &ownLines_;
    std::vector<TextFinding> findings_;
};

// A UTF-8 line that has characters of no single byte as the import would
// read the rest of it: those characters '?', so that the line's other
// findings are still made and that one is not made twice.
std::string BytesStandingIn(const std::string& line) {
    std::string out;
    for (size_t at = 0; at < line.size();) {
        uint32_t cp = 0;
        size_t length = 1;
        if (static_cast<unsigned char>(line[at]) < 0x80 || !base::DecodeUtf8(line, at, cp, length))
            out += line[at];
        else
            out += cp <= 0xFF ? static_cast<char>(cp) : '?';
        at += length;
    }
    return out;
}

// The count of the lines of a text, as ForEachLine hands them out.
size_t CountLines(std::string_view text) {
    size_t count = 0;
    const char* const end = text.data() + text.size();
    for (const char* at = text.data(); at < end; ++count) {
        const void* lf = std::memchr(at, '\n', static_cast<size_t>(end - at));
        at = lf ? static_cast<const char*>(lf) + 1 : end;
    }
    return count;
}

// Each line of a text, without its LF and a CR before it, in place.
template <typename F> void ForEachLine(std::string_view text, F&& f) {
    for (size_t start = 0; start < text.size();) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string_view::npos ? text.size() : lf;
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        f(line);
        start = end + 1;
    }
}

// The lines of a text, without their LF and a CR before it, in place.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    lines.reserve(CountLines(text));
    ForEachLine(text, [&lines](std::string_view line) { lines.push_back(line); });
    return lines;
}

base::Result ReadWhole(const std::string& path, std::string& text) {
    return base::ReadWholeFile(path, text, kMaxStringsFileBytes,
                               "more than the strings of any TEXT chunk");
}

} // namespace

std::vector<TextFinding> CheckTextLines(const std::vector<std::string>& strings,
                                        const std::vector<std::string>& languages,
                                        const std::string& stringsName,
                                        const std::string& pckName) {
    std::vector<std::string_view> views(strings.begin(), strings.end());
    return Checker(stringsName, pckName).Run(views, languages);
}

base::Result CheckTextFiles(const std::string& path, std::vector<TextFinding>& findings,
                            StringsFileRead* read) {
    StringsFileRead own;
    StringsFileRead& files = read ? *read : own;
    files.path.clear();
    files.lines.clear();
    files.parsed = false;
    std::string& strings = files.strings;
    std::string& pckText = files.pck;
    const std::string pck = MakePckPath(path);
    base::Result r = ReadWhole(path, strings);
    if (r)
        r = ReadWhole(pck, pckText);
    if (!r)
        return r;
    try {
        Checker checker(path, pck);
        // A file that begins with a byte-order mark is UTF-8, which the
        // import converts: its lines are checked as the bytes they become.
        const bool marked = strings.starts_with("\xEF\xBB\xBF");
        std::vector<std::string_view> lines;
        std::vector<std::string> converted;
        if (!marked) {
            // The lines are checked where they stand in the file's text.
            if (read)
                checker.KeepLinesIn(files.lines);
            checker.Expect(CountLines(strings));
            // A line too long for a strings line is for the import's own
            // read to refuse.
            bool fits = true;
            const char* const end = strings.data() + strings.size();
            ForEachLine(strings, [&](std::string_view line) {
                if (line.size() >= kMaxStringsLineBytes) {
                    const char* after = line.data() + line.size();
                    fits = fits &&
                           line.size() + (after < end && *after == '\r') <= kMaxStringsLineBytes;
                }
                checker.Add(line);
            });
            files.parsed = read && fits;
        } else {
            lines = SplitLines(std::string_view(strings).substr(3));
            converted.assign(lines.begin(), lines.end());
            std::string scratch;
            for (size_t i = 0; i < converted.size(); ++i) {
                if (std::string cause; !Utf8ToSingleBytes(converted[i], scratch, cause)) {
                    checker.Note(static_cast<int>(i) + 1, cause + ": the import fails");
                    converted[i] = BytesStandingIn(converted[i]);
                }
                lines[i] = converted[i];
            }
            checker.Expect(lines.size());
            for (std::string_view line : lines)
                checker.Add(line);
        }
        std::vector<std::string> languages;
        const bool pckMarked = pckText.starts_with("\xEF\xBB\xBF");
        for (std::string_view line :
             SplitLines(std::string_view(pckText).substr(pckMarked ? 3 : 0))) {
            languages.emplace_back(line);
            if (std::string scratch, cause; pckMarked)
                Utf8ToSingleBytes(languages.back(), scratch, cause);
        }
        findings = checker.Finish(languages);
        if (!files.parsed)
            files.lines = {};
        files.path = path;
    } catch (const std::bad_alloc&) {
        files.lines.clear();
        files.parsed = false;
        return base::Result::OutOfMemory();
    }
    return {};
}
