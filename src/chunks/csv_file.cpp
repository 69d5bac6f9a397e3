#include "chunks/csv_file.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "base/text.h"
#include "chunks/po_file.h"
#include "chunks/text_room.h"
#include "chunks/translation_detail.h"

using namespace translation_detail;

// --- CSV ------------------------------------------------------------------------------

namespace {

// A cell of single-byte text as UTF-8: quoted where it holds a separator, a
// quote or a control byte, or begins or ends with a blank. It takes at most
// 3 bytes a byte and the two quotes.
void PutCsvCell(TextRoom& out, const std::string& bytes) {
    bool quote = !bytes.empty() && (bytes.front() == ' ' || bytes.back() == ' ');
    for (size_t i = 0; i < bytes.size() && !quote; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        quote = (c != 0 && c < 0x20) || c == ',' || c == '"';
    }
    if (quote)
        out.Put('"');
    for (size_t i = 0; i < bytes.size();) {
        // A run of ASCII other than the quote and the zero byte goes in at once.
        size_t end = i;
        while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) - 1u < 0x7Fu &&
               bytes[end] != '"')
            ++end;
        if (end > i) {
            out.Put(bytes.data() + i, end - i);
            i = end;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(bytes[i++]);
        if (c == '"') {
            out.Put("\"\"", 2);
        } else if (c == 0) {
            out.Put("\xE2\x90\x80", 3); // U+2400 in UTF-8
        } else {
            out.Put(static_cast<char>(0xC0 | (c >> 6)));
            out.Put(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    if (quote)
        out.Put('"');
}

size_t CsvCellRoom(const std::string& bytes) {
    return 3 * bytes.size() + 2;
}

void AppendCsvCell(std::string& out, const std::string& bytes) {
    TextRoom room(out, CsvCellRoom(bytes));
    PutCsvCell(room, bytes);
}

bool AtRowEnd(const std::string& text, size_t p, char separator) {
    if (p >= text.size())
        return true;
    const char c = text[p];
    return c == separator || c == '\n' || (c == '\r' && p + 1 < text.size() && text[p + 1] == '\n');
}

// The separator the first row uses most outside quotes: comma, semicolon or TAB.
char DetectSeparator(const std::string& text, size_t p) {
    size_t comma = 0, semicolon = 0, tab = 0;
    bool quoted = false;
    for (; p < text.size() && (quoted || text[p] != '\n'); ++p) {
        char c = text[p];
        if (c == '"')
            quoted = !quoted;
        else if (!quoted)
            comma += c == ',', semicolon += c == ';', tab += c == '\t';
    }
    if (semicolon > comma && semicolon >= tab)
        return ';';
    if (tab > comma && tab > semicolon)
        return '\t';
    return ',';
}

// RFC 4180 with the separator given, lenient about line ends (LF or CR LF)
// and a leading byte-order mark. Each row goes to sink as soon as it is read,
// so that the rows need not be held all at once; the next row is read into
// the storage of the one before, unless sink took it.
base::Result ParseCsv(const std::string& text, const std::function<void(CsvRow&)>& sink,
                      char separator = 0) {
    size_t p = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (separator == 0)
        separator = DetectSeparator(text, p);
    int line = 1;
    CsvRow row;
    while (p < text.size()) {
        row.line = line;
        size_t cells = 0;
        for (;;) {
            if (cells == row.cells.size())
                row.cells.emplace_back();
            TrackedText& cell = row.cells[cells++];
            cell.bytes.clear();
            cell.breaks.clear();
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
                    if (c == '\n') {
                        ++line;
                        continue;
                    }
                    // The rest of a run of plain characters at once.
                    size_t end = p;
                    while (end < text.size() && text[end] != '"' && text[end] != '\n')
                        ++end;
                    cell.bytes.append(text, p, end - p);
                    p = end;
                }
                if (!AtRowEnd(text, p, separator))
                    return base::Result::Failure(
                        LineCause(line, "text after the closing quote of a cell"));
            } else {
                const size_t start = p;
                while (p < text.size() && text[p] != separator && text[p] != '\n' &&
                       text[p] != '\r')
                    ++p;
                while (!AtRowEnd(text, p, separator))
                    ++p; // a CR that ends no line
                cell.bytes.assign(text, start, p - start);
            }
            if (p < text.size() && text[p] == separator) {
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
        row.cells.resize(cells);
        sink(row);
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
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (unsigned char c : text)
        base::AppendUtf8(out, encoding == TableEncoding::cp1252 && c >= 0x80 && c < 0xA0
                                  ? kCp1252[c - 0x80]
                                  : c);
    return out;
}

} // namespace

namespace translation_detail {

// The single-byte text of a cell; invalid UTF-8 names the options that read
// the encodings spreadsheets save in.
base::Result DecodeCell(const TrackedText& cell, std::string& out) {
    base::Result r = DecodeText(cell, Charset::utf8, out);
    if (!r && r.Cause().ends_with(": invalid UTF-8"))
        return base::Result::Failure(r.Cause() +
                                     " (a table saved as Windows-1252 or Latin-1 reads with "
                                     "--encoding cp1252 or --encoding latin1)");
    return r;
}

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

} // namespace translation_detail

std::string MakeCsvText(const std::vector<TextLanguage>& languages) {
    size_t rows = 0;
    size_t bytes = 16;
    size_t longest = 0;
    for (const TextLanguage& l : languages) {
        rows = std::max(rows, l.strings.size());
        for (const std::string& s : l.strings) {
            bytes += s.size() + 3;
            longest = std::max(longest, s.size());
        }
    }
    // The room a row is written in comes on top: the most one can take.
    bytes += 26 + languages.size() * (3 + 3 * longest);
    std::string out;
    out.reserve(bytes + bytes / 8 + rows * 8);
    out += "index";
    for (const TextLanguage& l : languages) {
        out += ',';
        AppendCsvCell(out, l.name);
    }
    out += "\r\n";
    for (size_t i = 0; i < rows; ++i) {
        size_t room = 24 + 2;
        for (const TextLanguage& l : languages)
            room += 1 + (i < l.strings.size() ? CsvCellRoom(l.strings[i]) : 0);
        TextRoom row(out, room);
        row.PutDecimal(i);
        for (const TextLanguage& l : languages) {
            row.Put(',');
            if (i < l.strings.size())
                PutCsvCell(row, l.strings[i]);
        }
        row.Put("\r\n", 2);
    }
    return out;
}

namespace {

constexpr size_t kNoLanguage = static_cast<size_t>(-1);

std::string ColumnList(const CsvRow& head, const std::vector<size_t>& columns) {
    std::string list;
    for (size_t c : columns)
        list += (list.empty() ? "" : ", ") + base::Format("%zu \"", c + 1) +
                Excerpt(head.cells[c].bytes) + "\"";
    return std::string(columns.size() == 1 ? "column " : "columns ") + list;
}

// Each column's language: the n-th column of a name is the n-th language of
// it. A column of another name is the one --language imports where it is the
// only such column; otherwise it fails the read (forced: it is left out, with
// a note). False when no column goes to a language of the image.
bool ColumnLanguages(const CsvRow& head, const std::vector<TextLanguage>& languages,
                     const TranslationReadOptions& options, std::vector<size_t>& columnLanguage,
                     TranslationRead& read) {
    columnLanguage.assign(head.cells.size(), kNoLanguage);
    std::map<std::string, size_t> occurrences;
    std::vector<size_t> unnamed;
    size_t used = 0;
    for (size_t c = 1; c < head.cells.size(); ++c) {
        std::string name;
        if (base::Result r = DecodeCell(head.cells[c], name); !r) {
            Add(read.errors, r);
            continue;
        }
        const bool ofImage = std::any_of(languages.begin(), languages.end(),
                                         [&](const TextLanguage& l) { return l.name == name; });
        size_t wanted = occurrences[name]++;
        for (size_t i = 0; i < languages.size() && columnLanguage[c] == kNoLanguage; ++i)
            if (languages[i].name == name && wanted-- == 0)
                columnLanguage[c] = i;
        if (columnLanguage[c] != kNoLanguage)
            ++used;
        else if (ofImage)
            read.errors.push_back({head.line, base::Format("column %zu, \"", c + 1) +
                                                  Excerpt(head.cells[c].bytes) +
                                                  "\", names no further language of the image"});
        else
            unnamed.push_back(c);
    }
    if (unnamed.empty())
        return true;
    const std::string columns = ColumnList(head, unnamed);
    const char* verb = unnamed.size() == 1 ? " names" : " name";
    if (!options.language.empty() && unnamed.size() == 1) {
        size_t target = 0;
        if (base::Result r = FindLanguage(languages, options.language, target); !r) {
            read.errors.push_back({head.line, r.Cause()});
            return false;
        }
        const auto own = std::find(columnLanguage.begin(), columnLanguage.end(), target);
        if (own != columnLanguage.end()) {
            read.errors.push_back(
                {head.line,
                 columns + " and column " +
                     base::Format("%zu", static_cast<size_t>(own - columnLanguage.begin()) + 1) +
                     " would both go to language " + LanguageLabel(languages[target]) +
                     " (--language)"});
            return false;
        }
        columnLanguage[unnamed.front()] = target;
        return true;
    }
    if (options.force) {
        read.notes.push_back(columns + verb + " no language of the image and " +
                             (unnamed.size() == 1 ? "was" : "were") + " left out");
        return used > 0;
    }
    read.errors.push_back(
        {head.line,
         columns + verb + " no language of the image: " +
             (options.language.empty()
                  ? "--language N|NAME (and --name ABCD) imports such a column into that "
                    "language, where it is the only one; "
                  : "--language imports a column only where it is the only such one; ") +
             "--force leaves " + (unnamed.size() == 1 ? "it" : "them") + " out"});
    return false;
}

// The columns of a table of the CSV file, the source column among them.
struct CsvColumns {
    const CsvRow& head;
    std::vector<size_t> language;
    size_t source = 0; // the first language's column; 0 for none
    bool force = false;
    size_t rewritten = 0; // cells a spreadsheet seems to have rewritten, forced in
    bool keepChanges = true;
};

// --- what spreadsheets make of a cell ----------------------------------------------------

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The value of a number as spreadsheets write one: a sign, digits in groups
// of three separated by commas, points, blanks or apostrophes, a decimal part
// after a point or a comma, an exponent. False for anything else.
bool NumberValue(const std::string& text, long double& value) {
    std::string s = Trim(text);
    size_t p = 0;
    bool negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-'))
        negative = s[p++] == '-';
    // The decimal mark is the last point or comma when it is not followed by
    // exactly three digits as a group would be, or when the other mark groups.
    const size_t lastPoint = s.rfind('.');
    const size_t lastComma = s.rfind(',');
    size_t decimal = std::string::npos;
    if (lastPoint != std::string::npos && lastComma != std::string::npos)
        decimal = std::max(lastPoint, lastComma);
    else if (size_t mark = lastPoint != std::string::npos ? lastPoint : lastComma;
             mark != std::string::npos) {
        const size_t end = s.find_first_of("eE", mark);
        const size_t digits = (end == std::string::npos ? s.size() : end) - mark - 1;
        if (digits != 3 || s.find(s[mark]) == mark)
            decimal = mark;
    }
    long double mantissa = 0;
    int scale = 0;
    size_t digits = 0;
    bool afterMark = false;
    for (; p < s.size(); ++p) {
        const char c = s[p];
        if (IsDigit(c)) {
            mantissa = mantissa * 10 + (c - '0');
            scale -= afterMark;
            ++digits;
        } else if (p == decimal) {
            afterMark = true;
        } else if (!afterMark && digits > 0 && (c == ',' || c == '.' || c == ' ' || c == '\'')) {
            continue;
        } else {
            break;
        }
    }
    if (digits == 0)
        return false;
    if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
        ++p;
        bool minus = false;
        if (p < s.size() && (s[p] == '+' || s[p] == '-'))
            minus = s[p++] == '-';
        int exponent = 0;
        size_t exponentDigits = 0;
        for (; p < s.size() && IsDigit(s[p]) && exponent < 10000; ++p, ++exponentDigits)
            exponent = exponent * 10 + (s[p] - '0');
        if (exponentDigits == 0)
            return false;
        scale += minus ? -exponent : exponent;
    }
    if (p != s.size())
        return false;
    value = mantissa;
    for (; scale > 0; --scale)
        value *= 10;
    for (; scale < 0; ++scale)
        value /= 10;
    value = negative ? -value : value;
    return true;
}

// Short numbers joined by '/', '-', '.' or ':' (1/2, 12:30, 3-4, 1.2.3):
// what spreadsheets read as a date, a time or a fraction.
bool LooksLikeDateOrTime(const std::string& text) {
    const std::string s = Trim(text);
    size_t p = 0;
    int parts = 0;
    for (;;) {
        size_t digits = 0;
        while (p < s.size() && IsDigit(s[p]) && digits < 5)
            ++p, ++digits;
        if (digits == 0 || digits > 4)
            return false;
        ++parts;
        if (p == s.size())
            break;
        if (std::string("/-.:").find(s[p]) == std::string::npos || parts == 3)
            return false;
        ++p;
    }
    return parts >= 2;
}

// A date or a time as spreadsheets show one: digits, separators, AM or PM.
bool ShownAsDateOrTime(const std::string& text) {
    bool digit = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (IsDigit(c))
            digit = true;
        else if (std::string("/-.: ,").find(c) == std::string::npos &&
                 !((AsciiLower(c) == 'a' || AsciiLower(c) == 'p') && i + 1 < text.size() &&
                   AsciiLower(text[i + 1]) == 'm' && (++i, true)))
            return false;
    }
    return digit;
}

// Whether cell, read from a table, is what a spreadsheet makes of the
// image's string before when it reads the cell as a value: leading zeros
// dropped, a number shown in exponent form or with separators, a date, time
// or fraction, a formula evaluated, a truth value in capitals.
bool SpreadsheetRewrote(const std::string& before, const std::string& cell) {
    if (before == cell || before.empty())
        return false;
    if (before.front() == '=')
        return true;
    if (EqualsIgnoringCase(before, cell) && (cell == "TRUE" || cell == "FALSE"))
        return true;
    long double a = 0, b = 0;
    const bool numbers = NumberValue(before, a) && NumberValue(cell, b);
    if (numbers && (a == b || (a != 0 && (b - a) / a < 1e-5L && (a - b) / a < 1e-5L)))
        return true;
    return LooksLikeDateOrTime(before) && (ShownAsDateOrTime(cell) || NumberValue(cell, b));
}

// A row whose source cell is another index's string came from a table of
// another image.
bool SourceMismatch(const CsvRow& row, size_t index, const CsvColumns& columns,
                    const std::vector<TextLanguage>& languages, TranslationRead& read) {
    if (columns.source == 0 || columns.source >= row.cells.size() || languages.empty())
        return false;
    std::string sourceText;
    const std::vector<std::string>& strings = languages.front().strings;
    if (!DecodeCell(row.cells[columns.source], sourceText) || sourceText.empty() ||
        index >= strings.size() || sourceText == strings[index])
        return false;
    const auto at = std::find(strings.begin(), strings.end(), sourceText);
    if (at == strings.end())
        return false;
    read.mismatches.push_back(
        {row.line,
         MismatchText(languages.front(), index, sourceText) +
             base::Format(" (the image's index %zu)", static_cast<size_t>(at - strings.begin()))});
    return true;
}

// One row of the table: its changes, the cells it leaves empty, or its mistakes.
void ReadCsvRow(const CsvRow& row, CsvColumns& columns, const std::vector<TextLanguage>& languages,
                SeenIndexes& seen, TranslationRead& read) {
    if (IsBlank(row))
        return;
    if (row.cells.size() > columns.head.cells.size()) {
        read.errors.push_back(
            {row.line, base::Format("%zu cells, the header row has %zu", row.cells.size(),
                                    columns.head.cells.size())});
        return;
    }
    size_t index = 0;
    if (!ParseDecimal(TrimmedView(row.cells[0].bytes), index)) {
        read.errors.push_back({row.line, "index \"" + Excerpt(row.cells[0].bytes) +
                                             "\" (first cell) is not a number"});
        return;
    }
    if (const int previous = seen.Note(index, row.line); previous != 0) {
        read.errors.push_back({row.line, base::Format("index %zu appears twice (first on line %d)",
                                                      index, previous)});
        return;
    }
    if (SourceMismatch(row, index, columns, languages, read))
        return;
    for (size_t c = 1; c < row.cells.size(); ++c) {
        const TrackedText& cell = row.cells[c];
        const size_t language = columns.language[c];
        if (language == kNoLanguage)
            continue;
        if (cell.bytes.empty()) {
            if (index < languages[language].strings.size())
                ++read.empty;
            continue;
        }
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
        const std::string& before = languages[language].strings[index];
        if (SpreadsheetRewrote(before, change.bytes)) {
            if (!columns.force) {
                read.errors.push_back({cell.line, base::Format("index %zu: ", index) +
                                                      Quoted(before) +
                                                      " may have been changed by a spreadsheet "
                                                      "into " +
                                                      Quoted(change.bytes)});
                continue;
            }
            ++columns.rewritten;
        }
        if (columns.keepChanges)
            read.changes.push_back(std::move(change));
    }
}

} // namespace

TranslationRead ReadCsvFile(const std::string& text, const std::vector<TextLanguage>& languages,
                            const TranslationReadOptions& options) {
    // A UTF-8 table is parsed where it stands, another one as its UTF-8.
    const std::string converted = options.encoding == TableEncoding::utf8
                                      ? std::string()
                                      : TableToUtf8(text, options.encoding);
    // The header row tells how the rows after it are read: a table's rows
    // one by one as they come, po2csv's all together after the last; a
    // header of neither kind leaves them unread. A table that does not parse
    // has that mistake alone.
    enum class Layout { unknown, table, po2csv, none };
    Layout layout = Layout::unknown;
    TranslationRead read;
    std::vector<CsvRow> rows; // po2csv's, and the head
    std::unique_ptr<CsvColumns> columns;
    SeenIndexes seen;
    auto readHead = [&](CsvRow& head) {
        rows.push_back(std::move(head));
        const CsvRow& h = rows.front();
        if (!EqualsIgnoringCase(Trim(h.cells[0].bytes), "index")) {
            bool source = false, target = false;
            for (const TrackedText& cell : h.cells) {
                source = source || LowerTrimmed(cell.bytes) == "source";
                target = target || LowerTrimmed(cell.bytes) == "target";
            }
            if (source && target)
                return Layout::po2csv;
            read.errors.push_back({h.line, "the header row begins with \"" +
                                               Excerpt(h.cells[0].bytes) + "\", not \"index\""});
            return Layout::none;
        }
        columns = std::make_unique<CsvColumns>(
            CsvColumns{h, {}, 0, options.force, 0, options.keepChanges});
        if (!ColumnLanguages(h, languages, options, columns->language, read)) {
            if (read.errors.empty())
                read.errors.push_back({h.line, "no column names a language of the image"});
            return Layout::none;
        }
        for (size_t c = 1; c < columns->language.size() && columns->source == 0; ++c)
            if (columns->language[c] == 0)
                columns->source = c;
        return Layout::table;
    };
    const base::Result parsed =
        ParseCsv(options.encoding == TableEncoding::utf8 ? text : converted, [&](CsvRow& row) {
            switch (layout) {
            case Layout::unknown:
                layout = readHead(row);
                break;
            case Layout::table:
                ReadCsvRow(row, *columns, languages, seen, read);
                break;
            case Layout::po2csv:
                rows.push_back(std::move(row));
                break;
            case Layout::none:
                break;
            }
        });
    if (!parsed) {
        TranslationRead failed;
        Add(failed.errors, parsed);
        return failed;
    }
    if (layout == Layout::unknown) {
        read.errors.push_back({0, "no header row"});
        return read;
    }
    if (layout == Layout::po2csv)
        return ReadPo2CsvRows(rows, languages, options);
    if (layout == Layout::table && columns->rewritten > 0)
        read.notes.push_back(columns->rewritten == 1
                                 ? std::string("1 cell that a spreadsheet may have changed was "
                                               "imported as it stands")
                                 : base::Format("%zu cells that a spreadsheet may have changed "
                                                "were imported as they stand",
                                                columns->rewritten));
    return read;
}

base::Result ReadCsvChanges(const std::string& text, const std::vector<TextLanguage>& languages,
                            std::vector<TextChange>& changes) {
    TranslationRead read = ReadCsvFile(text, languages);
    if (base::Result r = FirstRefusal(read); !r)
        return r;
    changes.insert(changes.end(), read.changes.begin(), read.changes.end());
    return {};
}
