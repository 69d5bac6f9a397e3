// Hostile input through the browser's build: the fuzz targets' own checks
// replayed over their committed corpora, every image of the image corpus and
// its truncations opened and closed as the page opens a file, and a 1 GiB
// file. None may end the module; every refusal says its cause; the heap in
// use returns to its level once the image is closed (wasm memory itself never
// shrinks, so the allocator's own count is what is measured).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <emscripten/heap.h>
#include <fcntl.h>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/demo_image.h"
#include "app/translation_files.h"
#include "image/flash.h"
#include "support/test_files.h"

extern "C" int KelFuzzImage(const uint8_t* data, size_t size);
extern "C" int KelFuzzTextImport(const uint8_t* data, size_t size);
extern "C" int KelFuzzExploded(const uint8_t* data, size_t size);
extern "C" int KelFuzzMelody(const uint8_t* data, size_t size);

namespace {

using test::Bytes;

// The corpora are embedded in the module's file system at link time.
const std::string kCorpus = "/corpus/";

size_t HeapInUse() {
    return static_cast<size_t>(mallinfo().uordblks);
}

std::vector<std::string> CorpusFiles(const std::string& target) {
    std::vector<std::string> paths;
    for (const std::string& name : test::FolderEntries(kCorpus + target))
        paths.push_back(kCorpus + target + "/" + name);
    return paths;
}

// What an open said, kept without holding the heap its texts take.
struct Opened {
    bool ok = false;
    bool saidWhy = false;
};

// Opens path as the page does and closes it.
Opened OpenAndClose(const std::string& path) {
    CkelNokiaFlash doc;
    const base::Result opened = doc.OnOpenDocument(path);
    doc.OnCloseDocument();
    return {opened.Ok(), !opened.Cause().empty()};
}

TEST(HostileInput, FuzzCorporaPassTheirTargetsChecksAndGiveTheirMemoryBack) {
    struct Input {
        std::string name;
        int (*run)(const uint8_t*, size_t);
        Bytes bytes;
    };
    std::vector<Input> inputs;
    const struct {
        const char* name;
        int (*run)(const uint8_t*, size_t);
    } targets[] = {{"fuzz_image", KelFuzzImage},
                   {"fuzz_text_import", KelFuzzTextImport},
                   {"fuzz_exploded", KelFuzzExploded},
                   {"fuzz_melody", KelFuzzMelody}};
    for (const auto& target : targets) {
        const std::vector<std::string> files = CorpusFiles(target.name);
        EXPECT_FALSE(files.empty()) << "no corpus for " << target.name;
        for (const std::string& file : files)
            inputs.push_back({file, target.run, test::ReadFile(file)});
    }
    // The demo image as the program writes it (2 MiB), which the corpus holds
    // only in a compact form.
    {
        test::TempDir dir;
        CkelNokiaFlash demo;
        ASSERT_TRUE(BuildDemoImage(demo).Ok());
        ASSERT_TRUE(demo.OnSaveDocument(dir.File("demo.fls")).Ok());
        inputs.push_back({"the demo image", KelFuzzImage, test::ReadFile(dir.File("demo.fls"))});
    }

    // A failed check of a target ends the program with its text. The first
    // run settles what the target keeps for the whole process; after it a
    // few bytes come and go between runs, so the measure is the growth over
    // four runs.
    std::vector<long long> kept;
    kept.reserve(inputs.size());
    for (const Input& input : inputs) {
        input.run(input.bytes.data(), input.bytes.size());
        const size_t before = HeapInUse();
        for (int run = 0; run < 4; ++run)
            input.run(input.bytes.data(), input.bytes.size());
        kept.push_back(static_cast<long long>(HeapInUse()) - static_cast<long long>(before));
    }
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_LE(kept[i], 64) << inputs[i].name << ": heap bytes kept by four runs";
}

TEST(HostileInput, EveryImageAndItsTruncationsOpenOrSayWhyAndCloseToTheHeapsLevel) {
    test::TempDir dir;
    std::vector<std::pair<std::string, Bytes>> cases;
    for (const std::string& input : CorpusFiles("fuzz_image")) {
        const Bytes whole = test::ReadFile(input);
        const std::string name = input.substr(input.rfind('/') + 1);
        for (size_t cut :
             {whole.size(), whole.size() - 1, whole.size() / 2, size_t{200}, size_t{1}}) {
            if (cut <= whole.size())
                cases.emplace_back(name + " cut at " + std::to_string(cut),
                                   Bytes(whole.begin(), whole.begin() + cut));
        }
    }
    cases.emplace_back("an empty file", Bytes());
    cases.emplace_back("a text that is no image",
                       Bytes({'m', 's', 'g', 'i', 'd', ' ', '"', '"', '\n'}));

    // A first pass settles what the program keeps for the whole process (the
    // chunk kinds it has met, say); the second is measured. What a failed
    // check records would itself take heap, so the checks come after it.
    const std::string path = dir.File("input.fls");
    for (const auto& entry : cases) {
        test::WriteFile(path, entry.second);
        (void)OpenAndClose(path);
    }
    std::vector<Opened> results;
    std::vector<long long> kept;
    results.reserve(cases.size());
    kept.reserve(cases.size());
    for (const auto& entry : cases) {
        test::WriteFile(path, entry.second);
        const size_t level = HeapInUse();
        results.push_back(OpenAndClose(path));
        kept.push_back(static_cast<long long>(HeapInUse()) - static_cast<long long>(level));
    }
    size_t refused = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        if (!results[i].ok) {
            ++refused;
            EXPECT_TRUE(results[i].saidWhy) << "a refusal without its cause";
        }
        EXPECT_EQ(kept[i], 0) << "heap bytes kept after the image was closed";
    }
    EXPECT_GT(refused, 0u);
    EXPECT_LT(refused, cases.size());
}

// Hostile translation and strings files: the demo image's own PO, CSV and
// strings exports cut short, filled with bytes no text holds, or given one
// line of a megabyte. Each import applies or says why; a refused one leaves
// the image byte for byte as it was; the heap returns to its level once the
// image is closed.
TEST(HostileInput, HostileTranslationAndStringsFilesAreRefusedWithTheirCause) {
    test::TempDir dir;
    CkelNokiaFlash demo;
    ASSERT_TRUE(BuildDemoImage(demo).Ok());
    const std::string image = dir.File("demo.fls");
    ASSERT_TRUE(demo.OnSaveDocument(image).Ok());
    ASSERT_EQ(test::MakeDir(dir.File("po")), 0);
    ASSERT_TRUE(
        ExportPoFiles(demo, dir.File("po"), "", {"demo.fls", "2027-01-01 00:00+0000"}).Ok());
    ASSERT_TRUE(ExportCsvFile(demo, dir.File("table.csv")).Ok());
    ASSERT_TRUE(demo.ExportTextChunk(dir.File("texts.txt")).Ok());
    demo.OnCloseDocument();
    const std::vector<std::string> poFiles = test::FolderEntries(dir.File("po"));
    ASSERT_FALSE(poFiles.empty());

    enum class Kind { po, csv, strings };
    struct Source {
        Kind kind;
        std::string path;
    };
    const Source sources[] = {{Kind::po, dir.File("po/" + poFiles.front())},
                              {Kind::csv, dir.File("table.csv")},
                              {Kind::strings, dir.File("texts.txt")}};
    struct Case {
        Kind kind;
        std::string what;
        Bytes bytes;
    };
    std::vector<Case> cases;
    for (const Source& source : sources) {
        const Bytes whole = test::ReadFile(source.path);
        const std::string name = source.path.substr(source.path.rfind('/') + 1);
        cases.push_back({source.kind, name + " cut in half",
                         Bytes(whole.begin(), whole.begin() + whole.size() / 2)});
        cases.push_back(
            {source.kind, name + " cut to 1 byte", Bytes(whole.begin(), whole.begin() + 1)});
        cases.push_back({source.kind, name + " of 0xFF and NUL bytes", Bytes(4096, 0xFF)});
        cases.back().bytes.insert(cases.back().bytes.begin() + 2048, 64, 0);
        Bytes longLine(whole.begin(), whole.begin() + whole.size() / 3);
        longLine.insert(longLine.end(), 1 << 20, 'x');
        cases.push_back({source.kind, name + " with a line of 1 MiB", longLine});
    }
    const std::string unclosed = "id,Engl\n0,\"x\n1,y\n";
    cases.push_back(
        {Kind::csv, "a CSV table with an unclosed quote", Bytes(unclosed.begin(), unclosed.end())});

    struct Imported {
        bool refused = false;
        bool saidWhy = false;
        bool unchanged = false;
    };
    const Bytes before = test::ReadFile(image);
    const auto suffix = [](Kind kind) {
        return kind == Kind::csv ? ".csv" : kind == Kind::po ? ".po" : ".txt";
    };
    const auto import = [&](const Case& c) {
        const std::string path = dir.File(std::string("input") + suffix(c.kind));
        test::WriteFile(path, c.bytes);
        Imported result;
        CkelNokiaFlash doc;
        if (!doc.OnOpenDocument(image).Ok())
            return result;
        base::Result imported;
        switch (c.kind) {
        case Kind::po:
            imported = ImportPoFiles(doc, {path});
            break;
        case Kind::csv:
            imported = ImportCsvFile(doc, path);
            break;
        case Kind::strings:
            imported = doc.ImportTextChunk(path);
            break;
        }
        result.refused = !imported;
        result.saidWhy = !imported.Cause().empty();
        base::MemFile written(65536);
        result.unchanged = doc.WriteImage(written).Ok() && written.GetLength() == before.size() &&
                           std::equal(before.begin(), before.end(), written.Data());
        doc.OnCloseDocument();
        return result;
    };
    // A first pass settles what the program keeps for the whole process.
    for (const Case& c : cases)
        (void)import(c);
    std::vector<Imported> results;
    std::vector<long long> kept;
    results.reserve(cases.size());
    kept.reserve(cases.size());
    for (const Case& c : cases) {
        const size_t level = HeapInUse();
        results.push_back(import(c));
        kept.push_back(static_cast<long long>(HeapInUse()) - static_cast<long long>(level));
    }
    size_t refused = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        if (results[i].refused) {
            ++refused;
            EXPECT_TRUE(results[i].saidWhy) << "a refusal without its cause";
            EXPECT_TRUE(results[i].unchanged) << "a refused import changed the image";
        }
        EXPECT_EQ(kept[i], 0) << "heap bytes kept after the image was closed";
    }
    EXPECT_GT(refused, cases.size() / 2);
}

// Files of 1 GiB: the demo image at the start with zeros after it, and zeros
// with the demo image at the end (a KEL area found behind an MCU part of
// nearly 1 GiB). The module must survive each, open it or say why, and open
// the next image as before.
TEST(HostileInput, OneGibibyteFilesLeaveTheModuleWorking) {
    test::TempDir dir;
    CkelNokiaFlash demo;
    ASSERT_TRUE(BuildDemoImage(demo).Ok());
    const std::string small = dir.File("demo.fls");
    ASSERT_TRUE(demo.OnSaveDocument(small).Ok());
    demo.OnCloseDocument();
    const Bytes demoBytes = test::ReadFile(small);

    constexpr off_t kSize = off_t{1} << 30;
    const struct {
        const char* what;
        off_t demoAt;
    } placements[] = {{"the demo image first", 0},
                      {"the demo image last", kSize - static_cast<off_t>(demoBytes.size())}};
    for (const auto& placement : placements) {
        SCOPED_TRACE(placement.what);
        const std::string big = dir.File("big.fls");
        const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kSize), 0);
        ASSERT_EQ(::pwrite(fd, demoBytes.data(), demoBytes.size(), placement.demoAt),
                  static_cast<ssize_t>(demoBytes.size()));
        ::close(fd);

        // Measured on the second open, as above.
        (void)OpenAndClose(big);
        (void)OpenAndClose(small);
        const size_t level = HeapInUse();
        const Opened opened = OpenAndClose(big);
        const long long kept = static_cast<long long>(HeapInUse()) - static_cast<long long>(level);
        const bool smallOpens = OpenAndClose(small).ok;
        const long long keptAfterSmall =
            static_cast<long long>(HeapInUse()) - static_cast<long long>(level);
        {
            CkelNokiaFlash doc;
            const base::Result said = doc.OnOpenDocument(big);
            std::printf("1 GiB, %s: %s%s (wasm memory %zu MiB)\n", placement.what,
                        said ? "opened" : "refused: ", said.Cause().c_str(),
                        emscripten_get_heap_size() >> 20);
        }
        ::unlink(big.c_str());
        EXPECT_TRUE(opened.ok || opened.saidWhy) << "a refusal without its cause";
        EXPECT_EQ(kept, 0) << "heap bytes kept after the 1 GiB file was closed";
        EXPECT_TRUE(smallOpens) << "the demo image no longer opens";
        EXPECT_EQ(keptAfterSmall, 0);
    }
}

} // namespace
