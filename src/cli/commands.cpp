#include "cli/commands.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/demo_image.h"
#include "app/details_table.h"
#include "app/window_texts.h"
#include "base/path.h"
#include "base/stream.h"
#include "base/text.h"
#include "chunks/chunk.h"
#include "cli/staging.h"
#include "frame/document.h"
#include "image/flash.h"

namespace kelman {

namespace {

using json = nlohmann::ordered_json;

// Keeps the first error report of the document, to be printed as the one
// stderr line of a failing command.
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

    // The report, with path when the document did not name one; or the
    // fallback headline when nothing was reported.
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

int Fail(const frame::DocumentError& error) {
    std::fflush(stdout);
    std::string line = error.OneLine();
    std::fprintf(stderr, "%s\n", line.c_str());
    return kExitFailed;
}

int Fail(const std::string& headline, const std::string& path, const std::string& cause = "") {
    return Fail(frame::DocumentError{headline, path, cause});
}

// The cause why path cannot be read, or empty when it can.
std::string UnreadableCause(const std::string& path) {
    try {
        base::OpenStream(path, base::DiskFile::Mode::read)->Abort();
        return {};
    } catch (const base::FileException& e) {
        return e.CauseText();
    }
}

// One opened image and the host that hears its reports.
struct Session {
    ErrorHost host;
    CkelNokiaFlash doc;

    // Opens IMAGE as the desktop Open command does; false after printing the failure.
    bool Open(const std::string& image, int& status) {
        doc.ClearPathName();
        if (!doc.OnOpenDocument(image)) {
            status = Fail(host.Take("Failed to open document.", image));
            return false;
        }
        // An "Exploded" description names the image path itself; a flash file
        // bears the path it was opened from.
        if (doc.GetPathName().empty())
            doc.SetPathName(image, false);
        return true;
    }

    // Saves to output, or in place; false after printing the failure.
    bool Save(const std::string& output, int& status) {
        const std::string target = output.empty() ? doc.GetPathName() : output;
        if (!doc.OnSaveDocument(target)) {
            status = Fail(host.Take("Failed to save document.", target));
            return false;
        }
        return true;
    }
};

// The rows of the main window's list with the facts behind their cells.
json RowsJson(const CkelNokiaFlash& doc, const WindowTexts& texts) {
    json rows = json::array();
    for (const WindowListRow& row : texts.rows) {
        json r = {{"chunk", Latin1ToUtf8(row.cells[0])},
                  {"version", Latin1ToUtf8(row.cells[1])},
                  {"crc", Latin1ToUtf8(row.cells[2])},
                  {"length", Latin1ToUtf8(row.cells[3])},
                  {"index", row.itemData}};
        if (row.itemData >= 0) {
            const CkelNokiaFlash_Chunk* chunk = doc.GetChunk(static_cast<size_t>(row.itemData));
            r["kind"] = "chunk";
            r["name"] = Latin1ToUtf8(chunk->GetName());
            r["checksum"] = chunk->GetStoredChecksum();
            r["bytes"] = chunk->GetLength();
        } else if (row.cells[0] == "MCU") {
            r["kind"] = "mcu";
            r["checksum"] = doc.GetMcuChecksum();
            r["bytes"] = doc.GetMcuLength();
        } else {
            uint32_t stored = doc.GetStoredImageChecksum();
            uint32_t computed = doc.ComputeImageChecksum();
            r["kind"] = "kel";
            r["checksum"] = stored;
            r["computed"] = computed;
            r["stale"] = computed != 0 && computed != stored;
            r["bytes"] = doc.GetKelLength();
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

void PrintRows(const WindowTexts& texts) {
    for (const WindowListRow& row : texts.rows)
        PrintLine(row.cells[0] + "\t" + row.cells[1] + "\t" + row.cells[2] + "\t" + row.cells[3]);
}

// Free bytes of the KEL area: what the header, the chunks and the tail leave.
int64_t FreeBytes(const CkelNokiaFlash& doc) {
    int64_t used = kKelHeaderSize + kTailSize;
    for (size_t i = 0; i < doc.GetChunkCount(); ++i)
        used += doc.GetChunk(i)->GetLength();
    return int64_t{doc.GetKelLength()} - used;
}

void PrintJson(const json& value) {
    PrintLine(value.dump(2));
}

// The verdict on one checksum for verify.
struct Check {
    std::string state; // ok, stale, end, invalid, none
    uint32_t stored = 0;
    uint32_t computed = 0;

    bool Bad() const { return state == "stale" || state == "invalid"; }
    std::string Text() const {
        if (state == "stale")
            return base::Format("stale stored=0x%08X computed=0x%08X", stored, computed);
        return state;
    }
    json Json() const {
        json j = {{"state", state}};
        if (state == "ok" || state == "stale") {
            j["stored"] = stored;
            j["computed"] = computed;
        }
        return j;
    }
};

Check CheckChunk(const CkelNokiaFlash_Chunk& chunk) {
    Check check;
    if (chunk.IsEndMarker()) {
        check.state = "end";
        return check;
    }
    const base::MemFile* bytes = chunk.GetSegment().GetMemFile();
    uint32_t sum = 0;
    if (!bytes || !ComputeChunkSum(bytes->Data(), bytes->GetLength(), sum)) {
        check.state = "invalid";
        return check;
    }
    check.stored = chunk.GetStoredChecksum();
    check.computed = sum;
    check.state = sum == check.stored ? "ok" : "stale";
    return check;
}

Check CheckImage(const CkelNokiaFlash& doc) {
    Check check;
    if (!doc.HasMcu()) {
        check.state = "none";
        return check;
    }
    check.stored = doc.GetStoredImageChecksum();
    check.computed = doc.ComputeImageChecksum();
    // 0 means the chunks no longer fit the KEL area: nothing to compute.
    if (check.computed == 0)
        check.state = "invalid";
    else
        check.state = check.computed == check.stored ? "ok" : "stale";
    return check;
}

// Runs an export into a staging folder beside target and moves its files into
// place only when it succeeded.
int StagedExport(const CommandArgs& args, const std::string& success, const std::string& failure,
                 const std::function<bool(CkelNokiaFlash&)>& precondition,
                 const std::string& preconditionCause,
                 const std::function<bool(CkelNokiaFlash&, const std::string&)>& run) {
    Session s;
    int status = kExitOk;
    if (!s.Open(args.image, status))
        return status;
    if (precondition && !precondition(s.doc))
        return Fail(failure, args.image, preconditionCause);
    StagingFolder staging(args.target);
    if (!staging.Ok())
        return Fail(failure, args.target, staging.Cause());
    if (!run(s.doc, staging.StandIn()))
        return Fail(failure, args.target);
    if (!staging.Commit({args.image, s.doc.GetPathName()}))
        return Fail(failure, args.target, staging.Cause());
    PrintLine(success);
    return kExitOk;
}

bool HasTextChunk(CkelNokiaFlash& doc) {
    return doc.FindChunk("TEXT") != nullptr;
}
bool HasToneChunk(CkelNokiaFlash& doc) {
    return doc.FindChunk("TONE") != nullptr;
}
bool HasMcuPart(CkelNokiaFlash& doc) {
    return doc.HasMcu();
}

// The language file beside a strings file: its extension replaced by ".pck".
std::string PckPathOf(const std::string& path) {
    base::PathParts parts = base::SplitPath(path);
    return base::MakePath(parts.drive, parts.directory, parts.name, ".pck");
}

// Applies a changing operation, then the checksum update when asked, then saves.
int ChangeAndSave(const CommandArgs& args, const std::function<int(Session&)>& operation) {
    Session s;
    int status = kExitOk;
    if (!s.Open(args.image, status))
        return status;
    status = operation(s);
    if (status != kExitOk)
        return status;
    if (args.updateCrcs) {
        s.doc.UpdateAllChecksums();
        PrintLine("All CRC codes in the KEL section were updated ...");
    }
    if (!s.Save(args.output, status))
        return status;
    return kExitOk;
}

} // namespace

int RunList(const CommandArgs& args) {
    Session s;
    int status = kExitOk;
    if (!s.Open(args.image, status))
        return status;
    WindowTexts texts = ComputeWindowTexts(&s.doc);
    if (args.json)
        PrintJson({{"rows", RowsJson(s.doc, texts)}});
    else
        PrintRows(texts);
    return kExitOk;
}

int RunInfo(const CommandArgs& args) {
    Session s;
    int status = kExitOk;
    if (!s.Open(args.image, status))
        return status;
    WindowTexts texts = ComputeWindowTexts(&s.doc);
    int64_t free = FreeBytes(s.doc);
    if (args.json) {
        PrintJson({{"model", Latin1ToUtf8(texts.model)},
                   {"version", Latin1ToUtf8(texts.version)},
                   {"date", Latin1ToUtf8(texts.date)},
                   {"package", Latin1ToUtf8(texts.package)},
                   {"productCode", Latin1ToUtf8(s.doc.GetHeaderLine(2))},
                   {"mcuLength", s.doc.GetMcuLength()},
                   {"kelLength", s.doc.GetKelLength()},
                   {"free", free},
                   {"rows", RowsJson(s.doc, texts)}});
        return kExitOk;
    }
    PrintLine("Model: " + texts.model);
    PrintLine("Version: " + texts.version);
    PrintLine("Date: " + texts.date);
    PrintLine("KEL Package: " + texts.package);
    PrintLine(base::Format("Free: %lld bytes", static_cast<long long>(free)));
    PrintLine("");
    PrintRows(texts);
    return kExitOk;
}

int RunDetails(const CommandArgs& args) {
    DetailsKind kind;
    if (!DetailsKindForName(base::NameCodeOf(args.target.c_str()), kind))
        return kExitUsage; // the parser admits only the four names
    Session s;
    int status = kExitOk;
    if (!s.Open(args.image, status))
        return status;
    DetailsTable table = BuildDetailsTable(&s.doc, kind);
    std::string text = table.summary + "\n" + DetailsClipboardText(table);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kExitOk;
}

int RunVerify(const CommandArgs& args) {
    Session s;
    int status = kExitOk;
    if (!s.Open(args.image, status))
        return status;
    bool bad = false;
    json chunks = json::array();
    for (size_t i = 0; i < s.doc.GetChunkCount(); ++i) {
        const CkelNokiaFlash_Chunk* chunk = s.doc.GetChunk(i);
        Check check = CheckChunk(*chunk);
        bad = bad || check.Bad();
        if (args.json) {
            json j = check.Json();
            j["index"] = i;
            j["name"] = Latin1ToUtf8(chunk->GetName());
            chunks.push_back(std::move(j));
        } else {
            PrintLine(base::Format("%zu\t", i) + chunk->GetName() + "\t" + check.Text());
        }
    }
    Check image = CheckImage(s.doc);
    bad = bad || image.Bad();
    if (args.json)
        PrintJson({{"chunks", chunks}, {"image", image.Json()}, {"ok", !bad}});
    else
        PrintLine("image\t" + image.Text());
    return bad ? kExitFailed : kExitOk;
}

int RunExportText(const CommandArgs& args) {
    return StagedExport(
        args, "TEXT chunk was successfully exported!", "TEXT chunk was NOT exported!", HasTextChunk,
        "The image has no TEXT chunk.",
        [](CkelNokiaFlash& doc, const std::string& path) { return doc.ExportTextChunk(path); });
}

int RunExportTones(const CommandArgs& args) {
    return StagedExport(
        args, "TONE chunk was successfully exported!", "TONE chunk was NOT exported!", HasToneChunk,
        "The image has no TONE chunk.",
        [](CkelNokiaFlash& doc, const std::string& path) { return doc.ExportToneChunk(path); });
}

int RunExplode(const CommandArgs& args) {
    return StagedExport(args, "Flash was exploded successfully!",
                        "Flash explode was not successfull!", nullptr, "",
                        [](CkelNokiaFlash& doc, const std::string& path) {
                            std::string description;
                            return doc.Explode(path, description);
                        });
}

int RunExportMcu(const CommandArgs& args) {
    return StagedExport(
        args, "MCU chunk was successfully exported!", "MCU chunk was NOT exported!", HasMcuPart,
        "The image has no MCU part.",
        [](CkelNokiaFlash& doc, const std::string& path) { return doc.ExportMcu(path); });
}

int RunExportKel(const CommandArgs& args) {
    return StagedExport(
        args, "KEL chunk was successfully exported!", "KEL chunk was NOT exported!", nullptr, "",
        [](CkelNokiaFlash& doc, const std::string& path) { return doc.ExportKel(path); });
}

int RunImportText(const CommandArgs& args) {
    return ChangeAndSave(args, [&](Session& s) {
        const char failure[] = "TEXT chunk was NOT imported!";
        if (!s.doc.FindChunk("TEXT"))
            return Fail(failure, args.image, "The image has no TEXT chunk.");
        for (const std::string& file : {args.target, PckPathOf(args.target)}) {
            std::string cause = UnreadableCause(file);
            if (!cause.empty())
                return Fail(failure, file, cause);
        }
        if (!s.doc.ImportTextChunk(args.target))
            return Fail(failure, args.target);
        PrintLine("TEXT chunk was successfully imported!");
        return static_cast<int>(kExitOk);
    });
}

int RunImportTones(const CommandArgs& args) {
    return ChangeAndSave(args, [&](Session& s) {
        const char failure[] = "TONE chunk was NOT imported!";
        if (!s.doc.FindChunk("TONE"))
            return Fail(failure, args.image, "The image has no TONE chunk.");
        std::string cause = UnreadableCause(args.target);
        if (!cause.empty())
            return Fail(failure, args.target, cause);
        if (!s.doc.ImportToneChunk(args.target))
            return Fail(failure, args.target);
        PrintLine("TONE chunk was successfully imported!");
        return static_cast<int>(kExitOk);
    });
}

int RunAddTones(const CommandArgs& args) {
    return ChangeAndSave(args, [&](Session& s) {
        const char failure[] = "Melody files was NOT added!";
        if (!s.doc.FindChunk("TONE"))
            return Fail(failure, args.image, "The image has no TONE chunk.");
        if (!s.doc.AddMelodyFiles(args.files))
            return Fail(failure, args.files.empty() ? std::string() : args.files.front());
        PrintLine("Melody file(s) was successfully added!");
        return static_cast<int>(kExitOk);
    });
}

int RunRemoveMcu(const CommandArgs& args) {
    return ChangeAndSave(args, [&](Session& s) {
        const char failure[] = "MCU was NOT removed!";
        if (!s.doc.HasMcu())
            return Fail(failure, args.image, "The image has no MCU part.");
        if (!s.doc.RemoveMcu())
            return Fail(failure, args.image);
        PrintLine("MCU was removed ...");
        return static_cast<int>(kExitOk);
    });
}

int RunUpdateCrcs(const CommandArgs& args) {
    CommandArgs update = args;
    update.updateCrcs = false;
    return ChangeAndSave(update, [](Session& s) {
        s.doc.UpdateAllChecksums();
        PrintLine("All CRC codes in the KEL section were updated ...");
        return static_cast<int>(kExitOk);
    });
}

int RunDemo(const CommandArgs& args) {
    ErrorHost host;
    CkelNokiaFlash doc;
    if (!BuildDemoImage(doc))
        return Fail("Failed to save document.", args.target, "The demo image could not be built.");
    if (!doc.OnSaveDocument(args.target))
        return Fail(host.Take("Failed to save document.", args.target));
    return kExitOk;
}

} // namespace kelman
