#include "cli/commands.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>

#include "app/demo_image.h"
#include "app/details_table.h"
#include "app/inspections.h"
#include "app/operations.h"
#include "app/resources.h"
#include "app/window_texts.h"
#include "base/path.h"
#include "base/text.h"
#include "base/write_policy.h"
#include "frame/document.h"
#include "image/flash.h"

namespace kelman {

void PrintLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

void PrintJson(const json& value) {
    PrintLine(value.dump(2));
}

int Fail(const frame::DocumentError& error) {
    std::fflush(stdout);
    std::string line = error.OneLine();
    std::fprintf(stderr, "%s\n", line.c_str());
    return kExitFailed;
}

namespace {

// What the failure of a command says whose image was changed while it read it.
const char kFailedToReadText[] = "Failed to read document.";

} // namespace

bool Open(CkelNokiaFlash& doc, const std::string& image, bool writable, int& status, int failure,
          base::Result* result) {
    base::Result opened = doc.OpenImage(image, writable, CkelNokiaFlash::Bytes::mapped);
    if (result)
        *result = opened;
    if (!opened) {
        Fail(frame::DocumentError::Of(frame::kFailedToOpenText, opened, image));
        status = failure;
        return false;
    }
    // An "Exploded" description names the image path itself; a flash file
    // bears the path it was opened from, its links resolved.
    if (doc.GetPathName().empty())
        doc.SetPathName(base::ResolveLinks(image), false);
    return true;
}

bool Inspect(CkelNokiaFlash& doc, const std::string& image, int& status, int failure,
             base::Result* result) {
    return Open(doc, image, false, status, failure, result);
}

bool ReadIntact(const CkelNokiaFlash& doc, const std::string& image, int& status, int failure,
                base::Result* result) {
    base::Result intact = doc.CheckBytesUnchanged();
    if (result)
        *result = intact;
    if (intact)
        return true;
    Fail(frame::DocumentError::Of(kFailedToReadText, intact, image));
    status = std::max(status, failure);
    return false;
}

int ForEachImage(
    const CommandArgs& args,
    const std::function<ImageReport(const CkelNokiaFlash&, const std::string&)>& report) {
    const bool several = args.images.size() > 1;
    int worst = kExitOk;
    json array = json::array();
    for (size_t i = 0; i < args.images.size(); ++i) {
        const std::string& image = args.images[i];
        if (several && !args.json)
            PrintLine(std::string(i > 0 ? "\n" : "") + "==> " + image + " <==");
        CkelNokiaFlash doc;
        int status = kExitOk;
        base::Result opened;
        if (Inspect(doc, image, status, kExitFailed, &opened)) {
            ImageReport r = report(doc, image);
            status = r.status;
            // What was made of bytes another program changed meanwhile is
            // not given as the image's.
            if (!ReadIntact(doc, image, status, kExitFailed, &opened)) {
                if (args.json && several)
                    array.push_back({{"path", base::Latin1ToUtf8(image)},
                                     {"error", base::Latin1ToUtf8(opened.Cause())}});
            } else if (args.json && several) {
                json object = {{"path", base::Latin1ToUtf8(image)}};
                object.update(r.object);
                array.push_back(std::move(object));
            } else if (args.json) {
                PrintJson(r.object);
            }
        } else if (args.json && several) {
            array.push_back({{"path", base::Latin1ToUtf8(image)},
                             {"error", base::Latin1ToUtf8(opened.Cause())}});
        }
        worst = std::max(worst, status);
    }
    if (args.json && several)
        PrintJson(array);
    return worst;
}

std::string StaleChecksums(const ImageVerdicts& verdicts) {
    std::vector<std::string> stale;
    for (const ChunkVerdict& chunk : verdicts.chunks)
        if (chunk.verdict.state == "stale")
            stale.push_back(base::Format("chunk %zu ", chunk.index) +
                            base::Latin1ToUtf8(chunk.name));
    const bool image = verdicts.image.state == "stale";
    if (stale.empty())
        return image ? "the image checksum" : "";
    std::string text = stale.size() == 1 ? "the checksum of " : "the checksums of ";
    for (size_t i = 0; i < stale.size(); ++i)
        text += (i == 0 ? "" : i + 1 == stale.size() && !image ? " and " : ", ") + stale[i];
    return image ? text + " and of the image" : text;
}

void PrintStaleHint(const std::string& stale, const std::string& image, bool now) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s %s%s stale: kelman update-crcs %s\n", stale.c_str(),
                 stale.starts_with("the checksums") ? "are" : "is", now ? " now" : "",
                 base::ShellWord(image).c_str());
}

namespace {

// The rows of the main window's list with the facts behind their cells.
json RowsJson(const CkelNokiaFlash& doc, const WindowTexts& texts) {
    json rows = json::array();
    for (const WindowListRow& row : texts.rows) {
        json r = {{"chunk", base::Latin1ToUtf8(row.cells[0])},
                  {"version", base::Latin1ToUtf8(row.cells[1])},
                  {"crc", base::Latin1ToUtf8(row.cells[2])},
                  {"length", base::Latin1ToUtf8(row.cells[3])},
                  {"index", row.itemData}};
        if (row.itemData >= 0) {
            const CkelNokiaFlash_Chunk* chunk = doc.GetChunk(static_cast<size_t>(row.itemData));
            r["kind"] = "chunk";
            r["name"] = base::Latin1ToUtf8(chunk->GetName());
            r["checksum"] = chunk->GetStoredChecksum();
            r["bytes"] = chunk->GetLength();
            // As the window marks the row.
            r["stale"] = row.stale;
            if (row.stale)
                r["computed"] = row.computedChecksum;
        } else if (row.cells[0] == "MCU") {
            r["kind"] = "mcu";
            r["checksum"] = doc.GetMcuChecksum();
            r["bytes"] = doc.GetMcuLength();
        } else {
            uint32_t stored = doc.GetStoredImageChecksum();
            r["kind"] = "kel";
            r["checksum"] = stored;
            r["computed"] = texts.imageChecksum;
            r["stale"] = row.stale;
            r["bytes"] = doc.GetKelLength();
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

// The window's texts are single bytes; kelman prints them as UTF-8, bytes
// 0x80 to 0xFF as U+0080 to U+00FF, as everywhere else.
void PrintRows(const WindowTexts& texts) {
    for (const WindowListRow& row : texts.rows)
        PrintLine(base::Latin1ToUtf8(row.cells[0] + "\t" + row.cells[1] + "\t" + row.cells[2] +
                                     "\t" + row.cells[3]));
}

// Free bytes of the KEL area: what the header, the chunks and the tail leave.
int64_t FreeBytes(const CkelNokiaFlash& doc) {
    int64_t used = kKelHeaderSize + kTailSize;
    for (size_t i = 0; i < doc.GetChunkCount(); ++i)
        used += doc.GetChunk(i)->GetLength();
    return int64_t{doc.GetKelLength()} - used;
}

OperationArgs OperationArgsOf(const CommandArgs& args, std::vector<std::string>* notes,
                              std::shared_ptr<StringsFileRead> read = nullptr) {
    OperationArgs a;
    a.read = std::move(read);
    a.paths = args.files;
    a.source = args.source;
    a.language = args.language;
    a.name = args.name;
    a.encoding = args.encoding;
    a.force = args.force;
    a.notes = notes;
    return a;
}

void PrintNotes(const std::vector<std::string>& notes) {
    std::fflush(stdout);
    for (const std::string& line : notes)
        std::fprintf(stderr, "%s\n", line.c_str());
}

// Applies a changing operation, then the checksum update when asked, then
// saves; nothing is saved when a step fails.
int ChangeAndSave(const DocumentOperation& operation, const CommandArgs& args,
                  std::shared_ptr<StringsFileRead> read = nullptr) {
    const std::string& image = args.images.front();
    CkelNokiaFlash doc;
    int status = kExitOk;
    if (!Open(doc, image, args.output.empty(), status))
        return status;
    // A target that cannot be written is refused before any work, not after
    // the operation has said it succeeded.
    const std::string target = args.output.empty() ? doc.GetPathName() : args.output;
    if (base::Result writable = doc.CheckSaveTarget(target); !writable)
        return Fail(frame::DocumentError::Of(frame::kFailedToSaveText, writable, target));
    std::vector<std::string> notes;
    base::Result result =
        RunOperation(operation, doc, OperationArgsOf(args, &notes, std::move(read)));
    if (!result)
        return Fail(frame::DocumentError::Of(operation.failure, result, image));
    PrintLine(operation.success);
    PrintNotes(notes);
    if (args.updateCrcs) {
        const DocumentOperation* update = FindOperation("update-crcs");
        std::vector<std::string> updateNotes;
        OperationArgs updateArgs;
        updateArgs.notes = &updateNotes;
        base::Result updated = update ? RunOperation(*update, doc, updateArgs)
                                      : base::Result::Failure("no checksum update");
        if (!updated)
            return Fail(frame::DocumentError::Of(update ? update->failure : "", updated, image));
        PrintLine(update->success);
        PrintNotes(updateNotes);
    }
    base::Result saved;
    try {
        saved = doc.OnSaveDocument(target);
    } catch (const std::bad_alloc&) {
        saved = base::Result::OutOfMemory();
    }
    if (!saved)
        return Fail(frame::DocumentError::Of(frame::kFailedToSaveText, saved, target));
    // Checksums the change left stale are said before anyone flashes the image.
    if (!args.updateCrcs && operation.cli.checksumOption) {
        const std::string stale = StaleChecksums(VerifyChecksums(doc));
        if (!stale.empty())
            PrintStaleHint(stale, args.output.empty() ? image : args.output, true);
    }
    return kExitOk;
}

} // namespace

int RunList(const CommandArgs& args) {
    return ForEachImage(args, [&](const CkelNokiaFlash& doc, const std::string&) {
        ImageReport r;
        WindowTexts texts = ComputeWindowTexts(&doc);
        if (args.json)
            r.object = {{"rows", RowsJson(doc, texts)}};
        else
            PrintRows(texts);
        return r;
    });
}

int RunInfo(const CommandArgs& args) {
    return ForEachImage(args, [&](const CkelNokiaFlash& doc, const std::string&) {
        ImageReport r;
        WindowTexts texts = ComputeWindowTexts(&doc);
        int64_t free = FreeBytes(doc);
        if (args.json) {
            r.object = {{"model", base::Latin1ToUtf8(texts.model)},
                        {"version", base::Latin1ToUtf8(texts.version)},
                        {"date", base::Latin1ToUtf8(texts.date)},
                        {"package", base::Latin1ToUtf8(texts.package)},
                        {"productCode", base::Latin1ToUtf8(doc.GetHeaderLine(2))},
                        {"mcuLength", doc.GetMcuLength()},
                        {"kelLength", doc.GetKelLength()},
                        {"free", free},
                        {"rows", RowsJson(doc, texts)}};
            return r;
        }
        PrintLine("Model: " + base::Latin1ToUtf8(texts.model));
        PrintLine("Version: " + base::Latin1ToUtf8(texts.version));
        PrintLine("Date: " + base::Latin1ToUtf8(texts.date));
        PrintLine("KEL Package: " + base::Latin1ToUtf8(texts.package));
        PrintLine(base::Format("Free: %lld bytes", static_cast<long long>(free)));
        PrintLine("");
        PrintRows(texts);
        return r;
    });
}

int RunDetails(const CommandArgs& args) {
    DetailsKind kind;
    if (!DetailsKindForName(base::NameCodeOf(args.target.c_str()), kind))
        return kExitUsage; // the parser admits only the four names
    CkelNokiaFlash doc;
    int status = kExitOk;
    if (!Inspect(doc, args.images.front(), status))
        return status;
    DetailsTable table = BuildDetailsTable(&doc, kind);
    if (!ReadIntact(doc, args.images.front(), status))
        return status;
    if (args.json) {
        json columns = json::array();
        for (const DetailsColumn& column : table.columns)
            columns.push_back(base::Latin1ToUtf8(column.heading));
        // Each row an object of its cells under the column headings.
        json rows = json::array();
        for (const std::vector<std::string>& row : table.rows) {
            json cells = json::object();
            for (size_t i = 0; i < row.size() && i < columns.size(); ++i)
                cells[columns[i].get<std::string>()] = base::Latin1ToUtf8(row[i]);
            rows.push_back(std::move(cells));
        }
        PrintJson({{"summary", base::Latin1ToUtf8(table.summary)},
                   {"columns", std::move(columns)},
                   {"rows", std::move(rows)}});
        return kExitOk;
    }
    std::string text = base::Latin1ToUtf8(table.summary + "\n" + DetailsClipboardText(table));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kExitOk;
}

int RunDocumentOperation(const DocumentOperation& operation, const CommandArgs& args) {
    // What the files hold that the operation would probably get wrong is
    // said first; the operation itself still runs, on the files as read for that.
    KeepFreedMemoryForReuse();
    FilesLook look;
    if (operation.findings) {
        look = operation.findings(args.files);
        for (const std::string& line : look.findings)
            std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (operation.changesDocument)
        return ChangeAndSave(operation, args, std::move(look.read));
    // What these write is put in place only while the image's file is as it
    // was opened (the sources of the document's ExportGuard).
    const std::string& image = args.images.front();
    CkelNokiaFlash doc;
    int status = kExitOk;
    if (!Inspect(doc, image, status))
        return status;
    std::vector<std::string> notes;
    base::Result result =
        RunOperation(operation, doc, OperationArgsOf(args, &notes, std::move(look.read)));
    if (!result)
        return Fail(frame::DocumentError::Of(operation.failure, result, image));
    PrintLine(operation.success);
    PrintNotes(notes);
    return kExitOk;
}

int RunDemo(const CommandArgs& args) {
    CkelNokiaFlash doc;
    if (base::Result built = BuildDemoImage(doc); !built)
        return Fail(frame::DocumentError::Of(frame::kFailedToSaveText, built, args.target));
    if (base::Result saved = doc.OnSaveDocument(args.target); !saved)
        return Fail(frame::DocumentError::Of(frame::kFailedToSaveText, saved, args.target));
    return kExitOk;
}

} // namespace kelman
