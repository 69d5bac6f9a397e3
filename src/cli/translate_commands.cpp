#include "cli/translate_commands.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "app/image_diff.h"
#include "app/translation_files.h"
#include "base/path.h"
#include "base/result.h"
#include "base/text.h"
#include "chunks/text_check.h"
#include "cli/commands.h"
#include "cli/staging.h"
#include "frame/document.h"
#include "image/flash.h"

namespace kelman {

namespace {

using json = nlohmann::ordered_json;

const char kNotExported[] = "TEXT chunk was NOT exported!";
const char kNotImported[] = "TEXT chunk was NOT imported!";
const char kExported[] = "TEXT chunk was successfully exported!";
const char kImported[] = "TEXT chunk was successfully imported!";
const char kNotChecked[] = "TEXT files were NOT checked!";
constexpr int kDiffTrouble = 2;

// Keeps the first error report of the document, for the one stderr line of a
// failing command.
class ErrorHost : public frame::DocumentHost {
public:
    ErrorHost() : previous_(frame::SetDocumentHost(this)) {}
    ~ErrorHost() override { frame::SetDocumentHost(previous_); }
    ErrorHost(const ErrorHost&) = delete;
    ErrorHost& operator=(const ErrorHost&) = delete;

    void ReportDocumentError(const frame::DocumentError& error) override {
        if (!reported_) {
            first_ = error;
            reported_ = true;
        }
    }
    void AddToRecentFileList(const std::string&) override {}

    frame::DocumentError Take(const std::string& fallbackHeadline, const std::string& path) {
        frame::DocumentError error =
            reported_ ? first_ : frame::DocumentError{fallbackHeadline, "", ""};
        if (error.path.empty())
            error.path = path;
        reported_ = false;
        return error;
    }

private:
    frame::DocumentHost* previous_;
    frame::DocumentError first_;
    bool reported_ = false;
};

void PrintLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

int Fail(const frame::DocumentError& error, int status = kExitFailed) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", error.OneLine().c_str());
    return status;
}

int Fail(const std::string& headline, const base::Result& result, const std::string& path) {
    return Fail(frame::DocumentError{headline, result.Path().empty() ? path : result.Path(),
                                     result.Cause()});
}

// Opens an image as the desktop Open command does; false after printing the failure.
bool OpenImage(ErrorHost& host, CkelNokiaFlash& doc, const std::string& image, int& status,
               int failure = kExitFailed) {
    doc.ClearPathName();
    if (!doc.OnOpenDocument(image)) {
        status = Fail(host.Take("Failed to open document.", image), failure);
        return false;
    }
    if (doc.GetPathName().empty())
        doc.SetPathName(image, false);
    return true;
}

struct Session {
    ErrorHost host;
    CkelNokiaFlash doc;

    bool Open(const std::string& image, int& status) { return OpenImage(host, doc, image, status); }

    bool Save(const std::string& output, int& status) {
        const std::string target = output.empty() ? doc.GetPathName() : output;
        if (!doc.OnSaveDocument(target)) {
            status = Fail(host.Take("Failed to save document.", target));
            return false;
        }
        return true;
    }
};

// Applies an import, then the checksum update when asked, then saves.
int ImportAndSave(const TranslateArgs& args,
                  const std::function<base::Result(CkelNokiaFlash&)>& import) {
    Session s;
    int status = kExitOk;
    if (!s.Open(args.image, status))
        return status;
    base::Result r = import(s.doc);
    if (!r)
        return Fail(kNotImported, r, args.image);
    PrintLine(kImported);
    if (args.updateCrcs) {
        s.doc.UpdateAllChecksums();
        PrintLine("All CRC codes in the KEL section were updated ...");
    }
    if (!s.Save(args.output, status))
        return status;
    return kExitOk;
}

std::string RevisionDate() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[32] = {};
    if (gmtime_r(&now, &utc) && std::strftime(text, sizeof text, "%Y-%m-%d %H:%M+0000", &utc))
        return text;
    return "1970-01-01 00:00+0000";
}

// --- diff as JSON --------------------------------------------------------------------

json Optional(bool present, uint64_t value) {
    return present ? json(value) : json(nullptr);
}

json FieldsJson(const std::vector<FieldDiff>& fields) {
    json out = json::array();
    for (const FieldDiff& f : fields)
        out.push_back({{"field", f.field}, {"a", f.a}, {"b", f.b}});
    return out;
}

json RecordJson(const RecordDiff& r) {
    json out = {
        {"state", DiffStateName(r.state)}, {"kind", r.kind}, {"id", r.id}, {"name", r.name}};
    if (r.kind != "operator") {
        out["aLength"] = Optional(r.state != DiffState::added, r.aLength);
        out["bLength"] = Optional(r.state != DiffState::removed, r.bLength);
    }
    out["fields"] = FieldsJson(r.fields);
    if (r.kind == "country") {
        json operators = json::array();
        for (const RecordDiff& op : r.operators)
            operators.push_back(RecordJson(op));
        out["operators"] = std::move(operators);
    }
    return out;
}

json DiffJson(const ImageDiff& diff, const std::string& a, const std::string& b) {
    json chunks = json::array();
    for (const ChunkDiff& c : diff.chunks) {
        json chunk = {{"state", DiffStateName(c.state)},
                      {"name", Latin1ToUtf8(c.name)},
                      {"aIndex", c.aIndex >= 0 ? json(c.aIndex) : json(nullptr)},
                      {"bIndex", c.bIndex >= 0 ? json(c.bIndex) : json(nullptr)},
                      {"aLength", Optional(c.aIndex >= 0, c.aLength)},
                      {"bLength", Optional(c.bIndex >= 0, c.bLength)},
                      {"fields", FieldsJson(c.fields)}};
        json languages = json::array();
        for (const LanguageDiff& l : c.languages) {
            json strings = json::array();
            for (const StringDiff& s : l.strings)
                strings.push_back({{"index", s.index},
                                   {"a", s.inA ? json(s.a) : json(nullptr)},
                                   {"b", s.inB ? json(s.b) : json(nullptr)}});
            languages.push_back({{"state", DiffStateName(l.state)},
                                 {"number", l.number},
                                 {"name", l.name},
                                 {"aStrings", l.aStrings},
                                 {"bStrings", l.bStrings},
                                 {"fields", FieldsJson(l.fields)},
                                 {"strings", std::move(strings)}});
        }
        json records = json::array();
        for (const RecordDiff& r : c.records)
            records.push_back(RecordJson(r));
        chunk["languages"] = std::move(languages);
        chunk["records"] = std::move(records);
        chunks.push_back(std::move(chunk));
    }
    const BytesDiff& m = diff.mcu;
    return {{"a", Latin1ToUtf8(a)},
            {"b", Latin1ToUtf8(b)},
            {"same", diff.Same()},
            {"header", FieldsJson(diff.header)},
            {"mcu",
             {{"aLength", m.aLength},
              {"bLength", m.bLength},
              {"differing", m.differing},
              {"firstOffset", Optional(m.differing > 0, m.firstOffset)}}},
            {"chunks", std::move(chunks)}};
}

} // namespace

int RunExportPo(const TranslateArgs& args) {
    Session s;
    int status = kExitOk;
    if (!s.Open(args.image, status))
        return status;
    // The folder is made when it is not there, and removed again when the
    // export fails, so that a failure leaves the disk as it was.
    bool made = false;
    struct stat st {};
    if (::stat(args.target.c_str(), &st) != 0) {
        if (::mkdir(args.target.c_str(), 0777) != 0)
            return Fail(kNotExported,
                        base::Result::FromException(base::FileException::FromErrno(errno, "")),
                        args.target);
        made = true;
    } else if (!S_ISDIR(st.st_mode)) {
        return Fail(kNotExported, base::Result::Failure("not a folder"), args.target);
    }
    auto unmake = [&] {
        if (made)
            ::rmdir(args.target.c_str());
    };
    base::Result r;
    {
        StagingFolder staging(args.target + "/texts.po");
        if (!staging.Ok()) {
            r = base::Result::Failure(staging.Cause());
        } else {
            PoExportInfo info{base::FileNameOf(args.image), RevisionDate()};
            r = ExportPoFiles(s.doc, base::FolderOf(staging.StandIn()), args.source, info);
            if (r && !staging.Commit({args.image, s.doc.GetPathName()}))
                r = base::Result::Failure(staging.Cause());
        }
    }
    if (!r) {
        unmake();
        return Fail(kNotExported, base::Result::Failure(r.Cause()), args.target);
    }
    PrintLine(kExported);
    return kExitOk;
}

int RunImportPo(const TranslateArgs& args) {
    return ImportAndSave(args, [&](CkelNokiaFlash& doc) { return ImportPoFiles(doc, args.files); });
}

int RunExportCsv(const TranslateArgs& args) {
    Session s;
    int status = kExitOk;
    if (!s.Open(args.image, status))
        return status;
    StagingFolder staging(args.target);
    if (!staging.Ok())
        return Fail(kNotExported, base::Result::Failure(staging.Cause()), args.target);
    base::Result r = ExportCsvFile(s.doc, staging.StandIn());
    if (r && !staging.Commit({args.image, s.doc.GetPathName()}))
        r = base::Result::Failure(staging.Cause());
    if (!r)
        return Fail(kNotExported, base::Result::Failure(r.Cause()), args.target);
    PrintLine(kExported);
    return kExitOk;
}

int RunImportCsv(const TranslateArgs& args) {
    return ImportAndSave(args,
                         [&](CkelNokiaFlash& doc) { return ImportCsvFile(doc, args.target); });
}

int RunCheckText(const TranslateArgs& args) {
    std::vector<TextFinding> findings;
    base::Result r = CheckTextFiles(args.target, findings);
    if (!r)
        return Fail(kNotChecked, r, args.target);
    for (const TextFinding& f : findings)
        PrintLine(f.Line());
    return findings.empty() ? kExitOk : kExitFailed;
}

size_t WarnAboutTextFiles(const std::string& path) {
    std::vector<TextFinding> findings;
    if (!CheckTextFiles(path, findings))
        return 0;
    std::fflush(stdout);
    for (const TextFinding& f : findings)
        std::fprintf(stderr, "%s\n", f.Line().c_str());
    return findings.size();
}

int RunDiff(const TranslateArgs& args) {
    ErrorHost host;
    CkelNokiaFlash a;
    CkelNokiaFlash b;
    int status = kExitOk;
    if (!OpenImage(host, a, args.image, status, kDiffTrouble) ||
        !OpenImage(host, b, args.target, status, kDiffTrouble))
        return status;
    ImageDiff diff = DiffImages(a, b);
    if (args.json)
        PrintLine(DiffJson(diff, args.image, args.target).dump(2));
    else
        std::fputs(DiffText(diff, args.image, args.target).c_str(), stdout);
    return diff.Same() ? kExitOk : kExitFailed;
}

} // namespace kelman
