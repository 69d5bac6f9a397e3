#include "app/translation_files.h"

#include <map>
#include <new>

#include "base/write_policy.h"
#include "image/flash.h"

namespace {

// Writes every (path, text) pair as one set, never over the open image.
base::Result WriteFilesTogether(const CkelNokiaFlash& doc,
                                const std::vector<std::pair<std::string, std::string>>& files) {
    try {
        base::FileSet set(doc.ExportGuard());
        for (const auto& file : files) {
            const std::string& text = file.second;
            if (base::Result r = set.Add(file.first,
                                         [&text](base::Stream& out) {
                                             out.Write(text.data(), text.size());
                                             return base::Result();
                                         });
                !r)
                return r;
        }
        return set.Commit();
    } catch (const std::bad_alloc&) {
        return base::Result::OutOfMemory();
    }
}

base::Result LanguagesOf(const CkelNokiaFlash& doc, std::vector<TextLanguage>& languages) {
    CkelNokiaFlash_Chunk_Text* chunk = nullptr;
    base::Result found = FindTextChunk(doc, chunk);
    if (!found)
        return found;
    try {
        languages = ReadTextLanguages(*chunk);
    } catch (const std::bad_alloc&) {
        return base::Result::OutOfMemory();
    }
    return {};
}

// The changes become the chunk's new strings, in one step; nothing changes
// when no string differs.
base::Result Apply(CkelNokiaFlash& doc, std::vector<TextLanguage>& languages,
                   const std::vector<TextChange>& changes) {
    bool changed = false;
    if (base::Result r = ApplyTextChanges(languages, changes, changed); !r || !changed)
        return r;
    return doc.ReplaceTextLanguages(languages);
}

} // namespace

base::Result FindTextChunk(const CkelNokiaFlash& doc, CkelNokiaFlash_Chunk_Text*& chunk) {
    chunk = doc.GetTextChunk();
    if (!chunk)
        return base::Result::Failure("the image has no TEXT chunk");
    return {};
}

base::Result ExportPoFiles(const CkelNokiaFlash& doc, const std::string& folder,
                           const std::string& source, const PoExportInfo& info) {
    std::vector<TextLanguage> languages;
    base::Result r = LanguagesOf(doc, languages);
    if (!r)
        return r;
    if (languages.empty())
        return base::Result::Failure("the TEXT chunk holds no language");
    size_t sourceIndex = 0;
    if (!source.empty()) {
        r = FindLanguage(languages, source, sourceIndex);
        if (!r)
            return r;
    }
    std::vector<std::string> names = PoFileNames(languages);
    std::vector<std::pair<std::string, std::string>> files;
    try {
        const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
        for (size_t i = 0; i < languages.size(); ++i)
            files.emplace_back(prefix + names[i], MakePoText(languages, i, sourceIndex, info));
    } catch (const std::bad_alloc&) {
        return base::Result::OutOfMemory();
    }
    return WriteFilesTogether(doc, files);
}

base::Result ImportPoFiles(CkelNokiaFlash& doc, const std::vector<std::string>& paths) {
    std::vector<TextLanguage> languages;
    base::Result r = LanguagesOf(doc, languages);
    if (!r)
        return r;
    std::vector<TextChange> changes;
    std::map<size_t, std::string> fileOf;
    for (const std::string& path : paths) {
        std::string text;
        r = ReadTranslationFile(path, text);
        if (!r)
            return r;
        size_t language = 0;
        try {
            r = ReadPoChanges(text, languages, changes, language);
        } catch (const std::bad_alloc&) {
            r = base::Result::OutOfMemory();
        }
        if (!r)
            return r.WithPath(path);
        auto [earlier, fresh] = fileOf.emplace(language, path);
        if (!fresh)
            return base::Result::Failure("names the same language as " + earlier->second, path);
    }
    return Apply(doc, languages, changes);
}

base::Result ExportCsvFile(const CkelNokiaFlash& doc, const std::string& path) {
    std::vector<TextLanguage> languages;
    base::Result r = LanguagesOf(doc, languages);
    if (!r)
        return r;
    std::string text;
    try {
        text = MakeCsvText(languages);
    } catch (const std::bad_alloc&) {
        return base::Result::OutOfMemory();
    }
    return WriteFilesTogether(doc, {{path, text}}).WithPath(path);
}

base::Result ImportCsvFile(CkelNokiaFlash& doc, const std::string& path) {
    std::vector<TextLanguage> languages;
    base::Result r = LanguagesOf(doc, languages);
    if (!r)
        return r;
    std::string text;
    r = ReadTranslationFile(path, text);
    if (!r)
        return r;
    std::vector<TextChange> changes;
    try {
        r = ReadCsvChanges(text, languages, changes);
    } catch (const std::bad_alloc&) {
        r = base::Result::OutOfMemory();
    }
    if (!r)
        return r.WithPath(path);
    return Apply(doc, languages, changes);
}
