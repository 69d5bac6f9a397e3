#include "app/translation_files.h"

#include <algorithm>
#include <map>
#include <new>
#include <string_view>

#include "base/path.h"
#include "base/stream.h"
#include "base/text.h"
#include "base/write_policy.h"
#include "image/flash.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// A line that differs on every export: the date of the PO header.
bool IsDateLine(std::string_view line) {
    return line.starts_with("\"PO-Revision-Date: ") || line.starts_with("\"POT-Creation-Date: ");
}

// The next line of text at start (with its LF), past the date lines.
std::string_view NextLine(const std::string& text, size_t& start) {
    while (start < text.size()) {
        const size_t lf = text.find('\n', start);
        const size_t end = lf == std::string::npos ? text.size() : lf + 1;
        const std::string_view line(text.data() + start, end - start);
        start = end;
        if (!IsDateLine(line))
            return line;
    }
    return {};
}

// Whether two texts are the same but for their date lines, compared where
// they stand.
bool SameWithoutDates(const std::string& a, const std::string& b) {
    size_t atA = 0;
    size_t atB = 0;
    for (;;) {
        const std::string_view lineA = NextLine(a, atA);
        const std::string_view lineB = NextLine(b, atB);
        if (lineA != lineB)
            return false;
        if (lineA.empty())
            return true;
    }
}

// The files of the set that exist and hold other than what would be written.
base::Result RefuseReplacing(const Files& files) {
    std::vector<std::string> differing;
    std::string old; // one buffer for each file read
    for (const auto& [path, text] : files) {
        if (!base::FileExists(path))
            continue;
        if (!ReadTranslationFile(path, old) || !SameWithoutDates(old, text))
            differing.push_back(path);
    }
    if (differing.empty())
        return {};
    std::string list;
    for (const std::string& path : differing)
        list += (list.empty() ? "" : ", ") + path;
    return base::Result::Failure(
        (differing.size() == 1
             ? list + " already exists"
             : base::Format("%zu files already exist: ", differing.size()) + list) +
        "; --force replaces " + (differing.size() == 1 ? "it" : "them"));
}

// Writes every (path, text) pair as one set, never over the open image.
base::Result WriteFilesTogether(const CkelNokiaFlash& doc, const Files& files, bool replace) {
    // The test covers all files before the set is even begun, so one differing file stops the
    // whole export.
    if (!replace)
        if (base::Result r = RefuseReplacing(files); !r)
            return r;
    base::FileSet set(doc.ExportGuard());
    for (const auto& file : files) {
        const std::string& text = file.second;
        // The callback holds only a reference to the text. That text belongs to the caller's list,
        // which outlives the Commit below, so it does not matter whether the callback runs in Add
        // or later.
        if (base::Result r = set.Add(file.first,
                                     [&text](base::Stream& out) {
                                         out.Write(text.data(), text.size());
                                         return base::Result();
                                     });
            !r)
            return r;
    }
    return set.Commit();
}

base::Result LanguagesOf(const CkelNokiaFlash& doc, std::vector<TextLanguage>& languages) {
    CkelNokiaFlash_Chunk_Text* chunk = nullptr;
    base::Result found = FindTextChunk(doc, chunk);
    if (!found)
        return found;
    // The caller gets its own list to change; the image sees nothing of it until
    // ReplaceTextLanguages is called.
    languages = ReadTextLanguages(*chunk);
    return {};
}

base::Result SourceOf(const std::vector<TextLanguage>& languages, const std::string& source,
                      size_t& index) {
    index = 0;
    // Tested first, because an empty source name means index 0, which exists only if there is at
    // least one language.
    if (languages.empty())
        return base::Result::Failure("the TEXT chunk holds no language");
    return source.empty() ? base::Result() : FindLanguage(languages, source, index);
}

std::string Plural(size_t n, const char* one, const char* many) {
    return base::Format("%zu ", n) + (n == 1 ? one : many);
}

// One file read: its path, what it holds, and how it is merged when it was
// made from another image.
struct FileRead {
    std::string path;
    TranslationRead read;
    // Chooses the parser and the merge hint, and tells Apply whether the file can supply the
    // language that --name renames.
    bool po = true;
};

std::string MergeHint(const CkelNokiaFlash& doc, const FileRead& file) {
    const std::string image = doc.GetPathName();
    std::string stem = base::FileNameOf(image);
    if (size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0)
        stem.erase(dot);
    // Beside the file, joined as the system joins paths ("C:" takes no
    // separator, a folder that ends in one takes no other).
    const std::string folder = base::FolderOf(file.path);
    if (!file.po)
        return "the table was made from another image: export a fresh one with kelman "
               "export-csv " +
               base::ShellWord(image) + " " +
               base::ShellWord(base::MakePath(folder, "", stem, ".csv")) +
               " and carry the translations over";
    const std::string pot = base::MakePath(folder, "", stem, ".pot");
    std::string merged = file.path;
    if (merged.ends_with(".po"))
        merged.erase(merged.size() - 3);
    merged += ".merged.po";
    return "to carry the translations over to this image: kelman export-pot " +
           base::ShellWord(image) + " " + base::ShellWord(pot) + " && msgmerge -o " +
           base::ShellWord(merged) + " " + base::ShellWord(file.path) + " " + base::ShellWord(pot) +
           ", then translate the entries msgmerge marks fuzzy and import " +
           base::ShellWord(merged);
}

// The failure of the refusals of every file: one "FILE:LINE: text" line
// each, for one mistake as for many, then how to merge a file made from
// another image.
base::Result Refuse(const CkelNokiaFlash& doc, const std::vector<FileRead>& files, bool force) {
    std::vector<std::string> lines;
    std::vector<std::string> hints;
    for (const FileRead& file : files) {
        for (const TranslationFinding& f : file.read.Refusals(force))
            lines.push_back(FindingLine(file.path, f));
        if (!force && !file.read.mismatches.empty())
            hints.push_back(MergeHint(doc, file));
    }
    if (lines.empty())
        return {};
    std::string text = Plural(lines.size(), "mistake:", "mistakes:");
    for (const std::string& line : lines)
        text += "\n" + line;
    for (const std::string& hint : hints)
        text += "\n" + hint;
    if (!hints.empty() && !force)
        text += "\n(--force applies the entries that match and leaves the others as they are)";
    return base::Result::Failure(text);
}

// "Deut.po: 3 strings changed, 28 unchanged, 2 fuzzy and 1 empty left as they are".
// The strings a file's changes set to something else than languages hold.
size_t ChangedStrings(const FileRead& file, const std::vector<TextLanguage>& languages) {
    size_t changed = 0;
    for (const TextChange& c : file.read.changes)
        if (languages[c.language].strings[c.index] != c.bytes)
            ++changed;
    return changed;
}

std::string ReportLine(const FileRead& file, size_t changed, bool force) {
    std::vector<std::string> left;
    if (file.read.fuzzy)
        left.push_back(base::Format("%zu fuzzy", file.read.fuzzy));
    if (file.read.empty)
        left.push_back(base::Format("%zu empty", file.read.empty));
    if (force && file.read.unmatched)
        left.push_back(base::Format("%zu not matching the image", file.read.unmatched));
    std::string line = file.path + ": " + Plural(changed, "string changed", "strings changed") +
                       base::Format(", %zu unchanged", file.read.changes.size() - changed);
    for (size_t i = 0; i < left.size(); ++i)
        line += (i == 0 ? ", " : i + 1 == left.size() ? " and " : ", ") + left[i];
    if (!left.empty())
        line += " left as they are";
    for (const std::string& note : file.read.notes)
        line += "; " + note;
    return line;
}

// The name of a language from a UTF-8 text: one to four Latin-1 bytes.
base::Result LanguageName(const std::string& text, std::string& name) {
    name.clear();
    for (size_t at = 0; at < text.size();) {
        uint32_t cp = 0;
        size_t length = 0;
        // The cast below keeps one byte, so a character that does not fit must be turned away
        // here. A zero is refused as well.
        if (!base::DecodeUtf8(text, at, cp, length) || !IsTextCharacter(cp) || cp == 0)
            return base::Result::Failure("the name \"" + text +
                                         "\" holds a character beyond Latin-1");
        name += static_cast<char>(cp);
        at += length;
    }
    // Counts the converted bytes, not the UTF-8 ones: an accented letter that takes two bytes in
    // the text takes one in the name. "Deutsch" comes to 7 and is refused.
    if (name.empty() || name.size() > 4)
        return base::Result::Failure("a language name is 1 to 4 bytes, \"" + text + "\" is " +
                                     base::Format("%zu", name.size()));
    return {};
}

// Applies the reads in one step: nothing changes when one of them refuses,
// or when no string and no name differs.
base::Result Apply(CkelNokiaFlash& doc, std::vector<TextLanguage>& languages,
                   const std::vector<FileRead>& files, const TranslationImportOptions& options,
                   std::vector<std::string>* report) {
    if (base::Result refused = Refuse(doc, files, options.force); !refused)
        return refused;
    std::string name;
    size_t renamed = 0;
    if (!options.name.empty()) {
        if (base::Result r = LanguageName(options.name, name); !r)
            return r;
        if (!options.language.empty()) {
            if (base::Result r = FindLanguage(languages, options.language, renamed); !r)
                return r;
        } else if (files.size() == 1 && files.front().po) {
            renamed = files.front().read.language;
        } else {
            return base::Result::Failure("--name needs --language to say which language it names");
        }
    }
    // What each file changes, counted before any change is applied.
    std::vector<size_t> changedBy;
    for (const FileRead& file : files)
        changedBy.push_back(ChangedStrings(file, languages));
    // languages is the import's own copy: the document changes only below.
    bool changed = false;
    for (const FileRead& file : files) {
        bool fileChanged = false;
        if (base::Result r = ApplyTextChanges(languages, file.read.changes, fileChanged); !r)
            return r;
        changed = changed || fileChanged;
    }
    if (!name.empty() && languages[renamed].name != name) {
        languages[renamed].name = name;
        languages[renamed].nameCode = 0;
        changed = true;
    }
    if (changed)
        if (base::Result r = doc.ReplaceTextLanguages(languages); !r)
            return r;
    // A file whose every entry applied needs no word beyond the success text.
    if (report)
        for (size_t i = 0; i < files.size(); ++i) {
            const FileRead& file = files[i];
            if (file.read.fuzzy || file.read.empty || !file.read.notes.empty() ||
                (options.force && file.read.unmatched))
                report->push_back(ReportLine(file, changedBy[i], options.force));
        }
    return {};
}

TranslationReadOptions ReadOptions(const CkelNokiaFlash& doc,
                                   const TranslationImportOptions& options, bool keepChanges) {
    return {options.language, base::FileNameOf(doc.GetPathName()), options.encoding, options.force,
            keepChanges};
}

// The import functions fix the format whatever the file is called; only the check goes by the
// name.
enum class FileKind { byExtension, po, csv };

base::Result ReadFiles(const CkelNokiaFlash& doc, const std::vector<TextLanguage>& languages,
                       const std::vector<std::string>& paths,
                       const TranslationImportOptions& options, FileKind kind,
                       std::vector<FileRead>& files, bool keepChanges = true) {
    // One buffer for every file's text, which the reads leave behind.
    std::string text;
    for (const std::string& path : paths) {
        if (base::Result r = ReadTranslationFile(path, text); !r)
            return r;
        const bool csvName = path.ends_with(".csv") || path.ends_with(".CSV");
        FileRead file{
            path, {}, kind == FileKind::po || (kind == FileKind::byExtension && !csvName)};
        // Said of the file being read, which the operation, given several,
        // does not know.
        try {
            const TranslationReadOptions read = ReadOptions(doc, options, keepChanges);
            file.read =
                file.po ? ReadPoFile(text, languages, read) : ReadCsvFile(text, languages, read);
        } catch (const std::bad_alloc&) {
            return base::Result::OutOfMemory().WithPath(path);
        }
        files.push_back(std::move(file));
    }
    return {};
}

// The image's languages, and the index of the one source names.
base::Result LanguagesAndSource(const CkelNokiaFlash& doc, const std::string& source,
                                std::vector<TextLanguage>& languages, size_t& sourceIndex) {
    if (base::Result r = LanguagesOf(doc, languages); !r)
        return r;
    return SourceOf(languages, source, sourceIndex);
}

} // namespace

// Spellings are compared exactly, so "UTF-8" in capitals is refused. An empty name means UTF-8,
// and on failure encoding keeps its earlier value.
base::Result EncodingOf(const std::string& name, TableEncoding& encoding) {
    if (name.empty() || name == "utf-8" || name == "utf8")
        encoding = TableEncoding::utf8;
    else if (name == "latin1" || name == "iso-8859-1")
        encoding = TableEncoding::latin1;
    else if (name == "cp1252" || name == "windows-1252")
        encoding = TableEncoding::cp1252;
    else
        return base::Result::Failure("encoding \"" + name + "\" is none of utf-8, latin1, cp1252");
    return {};
}

base::Result FindTextChunk(const CkelNokiaFlash& doc, CkelNokiaFlash_Chunk_Text*& chunk) {
    // Set in either case, so after a failure the caller's pointer is null and not a leftover.
    chunk = doc.GetTextChunk();
    if (!chunk)
        return base::Result::Failure("the image has no TEXT chunk");
    return {};
}

base::Result ExportPoFiles(const CkelNokiaFlash& doc, const std::string& folder,
                           const std::string& source, const PoExportInfo& info, bool replace) {
    std::vector<TextLanguage> languages;
    size_t sourceIndex = 0;
    if (base::Result r = LanguagesAndSource(doc, source, languages, sourceIndex); !r)
        return r;
    // Runs parallel to languages: names[i] is the file of languages[i] in the loop below.
    std::vector<std::string> names = PoFileNames(languages);
    Files files;
    // "po" becomes "po/" and "po/" stays as it is. An empty folder stays empty, because adding a
    // slash would turn it into the root folder.
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    for (size_t i = 0; i < languages.size(); ++i)
        files.emplace_back(prefix + names[i], MakePoText(languages, i, sourceIndex, info));
    return WriteFilesTogether(doc, files, replace);
}

base::Result ExportPotFile(const CkelNokiaFlash& doc, const std::string& path,
                           const std::string& source, const PoExportInfo& info, bool replace) {
    std::vector<TextLanguage> languages;
    size_t sourceIndex = 0;
    if (base::Result r = LanguagesAndSource(doc, source, languages, sourceIndex); !r)
        return r;
    const std::string text = MakePotText(languages, sourceIndex, info);
    // A set of one file, so a template gets the same refusal to replace and the same export guard
    // as the PO files.
    return WriteFilesTogether(doc, {{path, text}}, replace).WithPath(path);
}

base::Result ImportPoFiles(CkelNokiaFlash& doc, const std::vector<std::string>& paths,
                           const TranslationImportOptions& options,
                           std::vector<std::string>* report) {
    std::vector<TextLanguage> languages;
    base::Result r = LanguagesOf(doc, languages);
    if (!r)
        return r;
    std::vector<FileRead> files;
    if (r = ReadFiles(doc, languages, paths, options, FileKind::po, files); !r)
        return r;
    // Each PO file fills one language, so two for the same one would compete for the same strings;
    // the map finds such pairs before anything is applied.
    std::map<size_t, std::string> fileOf;
    for (const FileRead& file : files) {
        // The language of a file with errors is not relied on here. The file stays in the list and
        // goes on to Apply with the others.
        if (!file.read.errors.empty())
            continue;
        // emplace leaves an existing entry alone, so on a clash earlier still holds the path of
        // the first file.
        auto [earlier, fresh] = fileOf.emplace(file.read.language, file.path);
        if (!fresh)
            return base::Result::Failure("names the same language as " + earlier->second,
                                         file.path);
    }
    return Apply(doc, languages, files, options, report);
}

base::Result ExportCsvFile(const CkelNokiaFlash& doc, const std::string& path, bool replace) {
    std::vector<TextLanguage> languages;
    base::Result r = LanguagesOf(doc, languages);
    if (!r)
        return r;
    // The table takes all languages at once, which is why no source language is asked for here.
    const std::string text = MakeCsvText(languages);
    return WriteFilesTogether(doc, {{path, text}}, replace).WithPath(path);
}

base::Result ImportCsvFile(CkelNokiaFlash& doc, const std::string& path,
                           const TranslationImportOptions& options,
                           std::vector<std::string>* report) {
    std::vector<TextLanguage> languages;
    base::Result r = LanguagesOf(doc, languages);
    if (!r)
        return r;
    std::vector<FileRead> files;
    // The format is fixed, so a table with any extension is accepted. As the file is not PO, a new
    // name for a language also needs --language.
    if (r = ReadFiles(doc, languages, {path}, options, FileKind::csv, files); !r)
        return r;
    return Apply(doc, languages, files, options, report);
}

base::Result CheckTranslationFiles(const CkelNokiaFlash& doc, const std::vector<std::string>& paths,
                                   const TranslationImportOptions& options,
                                   std::vector<std::string>& lines) {
    std::vector<TextLanguage> languages;
    base::Result r = LanguagesOf(doc, languages);
    if (!r)
        return r;
    std::vector<FileRead> files;
    // The findings alone: the changes are not kept.
    if (r = ReadFiles(doc, languages, paths, options, FileKind::byExtension, files, false); !r)
        return r;
    for (const FileRead& file : files) {
        std::vector<TranslationFinding> all = file.read.Refusals(false);
        all.insert(all.end(), file.read.skipped.begin(), file.read.skipped.end());
        std::stable_sort(all.begin(), all.end());
        for (const TranslationFinding& f : all)
            lines.push_back(FindingLine(file.path, f));
        for (const std::string& note : file.read.notes)
            lines.push_back(file.path + ": " + note);
        if (!file.read.mismatches.empty())
            lines.push_back(file.path + ": " + MergeHint(doc, file));
    }
    return {};
}
