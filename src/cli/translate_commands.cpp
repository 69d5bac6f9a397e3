#include "cli/translate_commands.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <new>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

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

using json = nlohmann::ordered_json;

const char kNotChecked[] = "TEXT files were NOT checked!";
constexpr int kDiffTrouble = 2;

void PrintLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

// The qualified call is needed: inside this unnamed namespace a plain Fail would find only this
// three-argument function.
int Fail(const std::string& headline, const base::Result& result, const std::string& path) {
    return kelman::Fail(frame::DocumentError::Of(headline, result, path));
}

// --- diff as JSON --------------------------------------------------------------------

json Optional(bool present, uint64_t value) {
    // Null keeps "not there" apart from a real value of 0.
    return present ? json(value) : json(nullptr);
}

json FieldsJson(const std::vector<FieldDiff>& fields) {
    // Starts as an array so that no differences give [] and not null.
    json out = json::array();
    for (const FieldDiff& f : fields)
        out.push_back({{"field", f.field}, {"a", f.a}, {"b", f.b}});
    return out;
}

json RecordJson(const RecordDiff& r) {
    json out = {
        {"state", DiffStateName(r.state)}, {"kind", r.kind}, {"id", r.id}, {"name", r.name}};
    if (r.kind != "operator") {
        // A record that was added has no length in a, and one that was removed has none in b; that
        // side becomes null.
        out["aLength"] = Optional(r.state != DiffState::added, r.aLength);
        out["bLength"] = Optional(r.state != DiffState::removed, r.bLength);
    }
    out["fields"] = FieldsJson(r.fields);
    // Operators are nested in their country and go through this same function, so they get the
    // same keys except for the lengths.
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

int RunCheckText(const TranslateArgs& args) {
    std::vector<std::string> findings;
    base::Result r = CheckStringsFile(args.target, findings);
    // A file that could not be checked ends with the status from Fail, whereas findings in a
    // checked file give kExitFailed below.
    if (!r)
        return Fail(kNotChecked, r, args.target);
    for (const std::string& line : findings)
        PrintLine(line);
    return findings.empty() ? kExitOk : kExitFailed;
}

int RunDiff(const TranslateArgs& args) {
    // As diff does: 0 the same, 1 different, 2 trouble, running out of memory too.
    try {
        CkelNokiaFlash a;
        CkelNokiaFlash b;
        int status = kExitOk;
        // Passing kDiffTrouble keeps a failure here distinct from status 1, which means the images
        // differ. If a fails, b is not inspected at all.
        if (!Inspect(a, args.image, status, kDiffTrouble) ||
            !Inspect(b, args.target, status, kDiffTrouble))
            return status;
        ImageDiff diff = DiffImages(a, b);
        // Checked before anything is printed, so a comparison of an image that was not read intact
        // never reaches the output.
        if (!ReadIntact(a, args.image, status, kDiffTrouble) ||
            !ReadIntact(b, args.target, status, kDiffTrouble))
            return status;
        // dump(2) indents by two spaces and ends without a newline, which PrintLine adds; the text
        // form is written exactly as DiffText returns it.
        if (args.json)
            PrintLine(DiffJson(diff, args.image, args.target).dump(2));
        else
            std::fputs(DiffText(diff, args.image, args.target).c_str(), stdout);
        return diff.Same() ? kExitOk : kExitFailed;
    } catch (const std::bad_alloc&) {
        // The status from Fail is dropped so that running out of memory also exits with 2. The try
        // block covers building the output as well as the comparison.
        Fail("The images were NOT compared!", base::Result::OutOfMemory(), args.image);
        return kDiffTrouble;
    }
}

} // namespace kelman
