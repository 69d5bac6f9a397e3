/*
 * Turns what the app layer finds in images and strings files into lines or JSON on stdout and an
 * exit status. RunVerify hands ForEachImage a callback that reports on one image; RunDiff and
 * RunCheckPo open their images with Inspect, do the work in memory, and call ReadIntact before the
 * first result line. That order matters because the bytes are mapped from the file: a result
 * computed while another program rewrote it is dropped, not printed. In those two, status 1 means
 * a difference or a finding, so trouble has a status of its own.
 */
#include "cli/inspect_commands.h"

#include <cstdio>
#include <new>
#include <nlohmann/json.hpp>

#include "app/image_diff.h"
#include "app/inspections.h"
#include "app/translation_files.h"
#include "base/path.h"
#include "base/result.h"
#include "base/text.h"
#include "cli/commands.h"
#include "frame/document.h"
#include "image/flash.h"

namespace kelman {

namespace {

const char kNotChecked[] = "TEXT files were NOT checked!";
// diff's and check-po's status for an image or a file that cannot be read.
constexpr int kTrouble = 2;

// Hides the one-argument Fail within this unnamed namespace, hence the qualified call:
// unqualified, the name would find this overload alone. It returns status 1, so RunDiff ignores
// that and returns kTrouble itself.
int Fail(const std::string& headline, const base::Result& result, const std::string& path) {
    return kelman::Fail(frame::DocumentError::Of(headline, result, path));
}

// Leaves stored and computed out when the verdict has no values, so a reader tests for the keys
// instead of taking a 0 for a checksum.
json VerdictJson(const ChecksumVerdict& verdict) {
    json j = {{"state", verdict.state}};
    if (verdict.HasValues()) {
        j["stored"] = verdict.stored;
        j["computed"] = verdict.computed;
    }
    return j;
}

// --- diff as JSON --------------------------------------------------------------------

json Optional(bool present, uint64_t value) {
    // Null says that the side lacks the thing altogether, while a length of 0 stays a number.
    return present ? json(value) : json(nullptr);
}

// Starts from json::array() so that a list without differences gives [] and not the null of a
// default json.
json FieldsJson(const std::vector<FieldDiff>& fields) {
    json out = json::array();
    for (const FieldDiff& f : fields)
        out.push_back({{"field", f.field}, {"a", f.a}, {"b", f.b}});
    return out;
}

// Calls itself for the operators of a country. The state decides the nulls: an added record has a
// null aLength, a removed one a null bLength, and a changed one keeps both numbers.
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
        // A negative index marks the side without the chunk: with aIndex -1 and bIndex 3, aIndex
        // and aLength become null and bIndex stays 3. The name goes through Latin1ToUtf8 because
        // dump throws on bytes that are not valid UTF-8.
        json chunk = {{"state", DiffStateName(c.state)},
                      {"name", base::Latin1ToUtf8(c.name)},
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
                                 {"bName", l.bName},
                                 {"aStrings", l.aStrings},
                                 {"bStrings", l.bStrings},
                                 {"unchanged", l.unchanged},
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
    // firstOffset is null when no byte differs, since 0 would say that the very first one does.
    return {{"a", base::Latin1ToUtf8(a)},
            {"b", base::Latin1ToUtf8(b)},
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

int RunVerify(const CommandArgs& args) {
    return ForEachImage(args, [&](const CkelNokiaFlash& doc, const std::string& image) {
        ImageReport r;
        const ImageVerdicts verdicts = VerifyChecksums(doc);
        json chunks = json::array();
        for (const ChunkVerdict& chunk : verdicts.chunks) {
            if (args.json) {
                json j = VerdictJson(chunk.verdict);
                j["index"] = chunk.index;
                j["name"] = base::Latin1ToUtf8(chunk.name);
                chunks.push_back(std::move(j));
            } else {
                PrintLine(base::Format("%zu\t", chunk.index) + base::Latin1ToUtf8(chunk.name) +
                          "\t" + chunk.verdict.Text());
            }
        }
        if (args.json)
            r.object = {
                {"chunks", chunks}, {"image", VerdictJson(verdicts.image)}, {"ok", verdicts.Ok()}};
        else
            PrintLine("image\t" + verdicts.image.Text());
        r.status = verdicts.Ok() ? kExitOk : kExitFailed;
        // Goes to stderr with --json too, which leaves stdout to the JSON. The false says that the
        // checksums were stale as found, not after a change.
        if (const std::string stale = StaleChecksums(verdicts); !stale.empty())
            PrintStaleHint(stale, image, false);
        return r;
    });
}

// A file that cannot be read ends with Fail's status 1, the same as findings; the line on stderr
// tells the two apart.
int RunCheckText(const InspectArgs& args) {
    std::vector<std::string> findings;
    base::Result r = CheckStringsFile(args.target, findings);
    if (!r)
        return Fail(kNotChecked, r, args.target);
    for (const std::string& line : findings)
        PrintLine(line);
    return findings.empty() ? kExitOk : kExitFailed;
}

int RunDiff(const InspectArgs& args) {
    // As diff does: 0 the same, 1 different, 2 trouble, running out of memory too.
    try {
        CkelNokiaFlash a;
        CkelNokiaFlash b;
        int status = kExitOk;
        if (!Inspect(a, args.image, status, kTrouble) || !Inspect(b, args.target, status, kTrouble))
            return status;
        ImageDiff diff = DiffImages(a, b);
        if (!ReadIntact(a, args.image, status, kTrouble) ||
            !ReadIntact(b, args.target, status, kTrouble))
            return status;
        if (args.json)
            PrintLine(DiffJson(diff, args.image, args.target).dump(2));
        else
            std::fputs(DiffText(diff, args.image, args.target).c_str(), stdout);
        return diff.Same() ? kExitOk : kExitFailed;
    } catch (const std::bad_alloc&) {
        // The 1 that Fail returns must not get out here, where it would say that the images
        // differ.
        Fail("The images were NOT compared!", base::Result::OutOfMemory(), args.image);
        return kTrouble;
    }
}

// Reads images.front(), so the caller has to supply an image. Findings and failure are kept apart:
// lines holds the findings, while a false r means that the check itself could not be made, and
// then lines is not printed.
int RunCheckPo(const CommandArgs& args) {
    try {
        CkelNokiaFlash doc;
        int status = kExitOk;
        if (!Inspect(doc, args.images.front(), status, kTrouble))
            return status;
        std::vector<std::string> lines;
        base::Result r = CheckTranslations(doc, args.files, args.language, args.encoding, lines);
        if (!r) {
            Fail(frame::DocumentError::Of(kNotChecked, r));
            return kTrouble;
        }
        if (!ReadIntact(doc, args.images.front(), status, kTrouble))
            return status;
        for (const std::string& line : lines)
            PrintLine(line);
        return lines.empty() ? kExitOk : kExitFailed;
    } catch (const std::bad_alloc&) {
        Fail(frame::DocumentError::Of(kNotChecked, base::Result::OutOfMemory()));
        return kTrouble;
    }
}

} // namespace kelman
