#include "base/text.h"
#include "chunks/po_file.h"
#include "chunks/translation_detail.h"

namespace translation_detail {

namespace {

// po2csv writes a backslash of the text as two.
std::string Po2CsvText(const std::string& cell) {
    std::string out;
    for (size_t i = 0; i < cell.size(); ++i) {
        out += cell[i];
        if (cell[i] == '\\' && i + 1 < cell.size() && cell[i + 1] == '\\')
            ++i;
    }
    return out;
}

} // namespace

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
        auto cellAt = [&](size_t c) { return c < row.cells.size() ? row.cells[c] : TrackedText(); };
        std::string sourceText, targetText;
        base::Result r = DecodeCell(cellAt(sourceColumn), sourceText);
        if (r)
            r = DecodeCell(cellAt(target), targetText);
        if (!r) {
            Add(read.errors, r);
            continue;
        }
        sourceText = Po2CsvText(sourceText);
        targetText = Po2CsvText(targetText);
        // The index a location names, such as "5" (an msgctxt kept as one).
        size_t index = 0;
        bool placed =
            location < row.cells.size() && ParseDecimal(Trim(row.cells[location].bytes), index);
        if (!placed) {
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
        if (!SourceMatches(source, index, sourceText)) {
            read.mismatches.push_back({row.line, MismatchText(source, index, sourceText)});
            ++read.unmatched;
            continue;
        }
        if (options.keepChanges)
            read.changes.push_back({read.language, index, targetText});
    }
    return read;
}

} // namespace translation_detail
