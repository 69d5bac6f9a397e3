// Benchmarks of the document operations beyond load and save: exploding and
// reopening, the TEXT files, melody import and the main window's texts.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sys/stat.h>

#include "app/window_texts.h"
#include "base/path.h"
#include "base/text.h"
#include "bench_images.h"
#include "chunks/text_chunk.h"
#include "chunks/tone_chunk.h"
#include "image/flash.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

using bench::Bytes;
constexpr uint32_t kMiB = 1024 * 1024;

// Reports a failed check as the run's error; the caller must return straight after, or it would go
// on to use a null document or a wrong result.
bool Check(benchmark::State& state, bool ok, const char* what) {
    if (!ok)
        state.SkipWithError(what);
    return ok;
}

// Gives null when the file cannot be opened, so callers test the pointer first and rely on && to
// stop before using it.
std::unique_ptr<CkelNokiaFlash> Open(const std::string& path) {
    auto doc = std::make_unique<CkelNokiaFlash>();
    if (!doc->OnOpenDocument(path))
        return nullptr;
    doc->SetPathName(path, false);
    return doc;
}

// The document's image as bytes, used to compare a document before and after a round trip. A
// failed write ends the program, as no state is at hand to report it.
Bytes Written(const CkelNokiaFlash& doc) {
    base::MemFile out;
    if (!doc.WriteImage(out))
        std::abort();
    return Bytes(out.Data(), out.Data() + out.GetLength());
}

// ---------------------------------------------------------------------------
// Explode and reopen

void Explode_Ours(benchmark::State& state) {
    uint32_t size = static_cast<uint32_t>(state.range(0)) * kMiB;
    auto doc = Open(bench::ImageFileOfSize(size));
    // The size in the name keeps the files of different sizes apart, and the "ex" and "re"
    // prefixes keep the two explode benchmarks from overwriting each other's files.
    std::string base = bench::ScratchFolder() + "/ex" + std::to_string(size) + ".fls";
    std::string description;
    if (!Check(state, doc && doc->Explode(base, description), "explode failed"))
        return;
    // Explode sets description to the path of a file that can be opened again. The image rebuilt
    // from it must match the original byte for byte before any time is taken.
    auto reopened = Open(description);
    if (!Check(state, reopened && Written(*reopened) == Written(*doc), "reopened image differs"))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(doc->Explode(base, description));
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void Explode_Reopen(benchmark::State& state) {
    uint32_t size = static_cast<uint32_t>(state.range(0)) * kMiB;
    auto doc = Open(bench::ImageFileOfSize(size));
    std::string base = bench::ScratchFolder() + "/re" + std::to_string(size) + ".fls";
    std::string description;
    if (!Check(state, doc && doc->Explode(base, description), "explode failed"))
        return;
    // Exploding was done once above; only opening from the description, and the destruction of the
    // document, is timed.
    for (auto _ : state) {
        CkelNokiaFlash reopened;
        benchmark::DoNotOptimize(reopened.OnOpenDocument(description));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

// ---------------------------------------------------------------------------
// TEXT export and import: 10 languages of 2,000 strings each

const char* const kLanguages[] = {"EN", "DE", "FR", "IT", "ES", "PT", "NL", "SV", "FI", "CS"};

Bytes TextChunkBytes() {
    CkelNokiaFlash_Chunk_Text chunk;
    // A chunk with an empty body supplies the header; the languages are then added as objects and
    // not as encoded bytes.
    Bytes header = test::ChunkBytes("TEXT", "v1", {});
    base::MemFile src;
    src.Write(header.data(), header.size());
    // Writing left the position at the end, and Load has to start reading at the header.
    src.SeekToBegin();
    chunk.Load(src);
    uint32_t seed = 1;
    for (int l = 0; l < 10; ++l) {
        auto language = std::make_unique<CkelNokiaFlash_Chunk_Text::Sub>();
        language->number = static_cast<uint32_t>(l + 1);
        language->name = kLanguages[l];
        for (int s = 0; s < 2000; ++s) {
            // Lengths run from 8 to 47 bytes: s = 0 gives 8, s = 1 gives 15, s = 6 gives 8 + 42 %
            // 40 = 10. As 7 and 40 share no factor, every 40 strings in a row use each length
            // once. The running seed gives each string its own content.
            Bytes text = test::PseudoRandomBytes(8 + (s * 7) % 40, seed++);
            language->strings.Add(std::make_unique<std::vector<uint8_t>>(text));
        }
        chunk.GetSubChunks().Add(std::move(language));
    }
    // Must follow the last added language, since the chunk's bytes are taken from its segment
    // right after.
    chunk.Rebuild();
    const base::MemFile* mem = chunk.GetSegment().GetMemFile();
    // Copied out because the memory file belongs to the local chunk, which is destroyed on return.
    return Bytes(mem->Data(), mem->Data() + mem->GetLength());
}

const std::string& TextImagePath() {
    // The image is built and written on the first call only; export and import then open the same
    // file, each with a document of its own.
    static std::string path = [] {
        Bytes text = TextChunkBytes();
        test::ImageBuilder b;
        b.Mcu(65536).KelLength(4 * kMiB).RawChunk(text).End();
        std::string p = bench::ScratchFolder() + "/text.fls";
        test::WriteFile(p, b.Build());
        return p;
    }();
    return path;
}

void Text_Export(benchmark::State& state) {
    auto doc = Open(TextImagePath());
    std::string out = bench::ScratchFolder() + "/strings.txt";
    if (!Check(state, doc && doc->ExportTextChunk(out), "export failed"))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(doc->ExportTextChunk(out));
    // 10 languages of 2,000 strings, so the rate is in strings per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * 20000);
}

void Text_Import(benchmark::State& state) {
    auto doc = Open(TextImagePath());
    std::string out = bench::ScratchFolder() + "/strings-in.txt";
    // Taken before the import, which changes the document; importing the strings just exported has
    // to give back these same bytes.
    Bytes before = doc ? Written(*doc) : Bytes{};
    if (!Check(state,
               doc && doc->ExportTextChunk(out) && doc->ImportTextChunk(out) &&
                   Written(*doc) == before,
               "export then import changed the image"))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(doc->ImportTextChunk(out));
    state.SetItemsProcessed(int64_t(state.iterations()) * 20000);
}

// ---------------------------------------------------------------------------
// Melody import: 400 melody files

const std::string& ToneImagePath() {
    static std::string path = [] {
        Bytes body;
        for (int i = 0; i < 400; ++i) {
            // A tone record: number, length, description, four bytes, the
            // name's length and the name, then melody bytes.
            Bytes record(8, 0);
            // Numbers start at 1, because number 0 is used by the closing record.
            base::WriteU32BE(record.data(), static_cast<uint32_t>(i + 1));
            Bytes rest = test::PseudoRandomBytes(200, static_cast<uint32_t>(i));
            std::string name = base::Format("Tone %03d", i);
            std::copy_n("MELO", 4, rest.begin());
            // Within the whole record the name's length is at offset 16 and the name follows at
            // 17. "Tone 000" has 8 characters, which leaves 183 bytes of melody.
            rest[8] = static_cast<uint8_t>(name.size());
            std::copy(name.begin(), name.end(), rest.begin() + 9);
            record.insert(record.end(), rest.begin(), rest.end());
            // Filled in once the record is complete, since the length includes its own 8-byte
            // head: 8 + 200 = 208.
            base::WriteU32BE(record.data() + 4, static_cast<uint32_t>(record.size()));
            body.insert(body.end(), record.begin(), record.end());
        }
        Bytes end(8, 0);
        // The closing record has number 0 and length 16: these 8 bytes and the 8 zero bytes added
        // after it. The whole body is 400 * 208 + 16 = 83216 bytes.
        base::WriteU32BE(end.data() + 4, 16);
        body.insert(body.end(), end.begin(), end.end());
        body.insert(body.end(), 8, 0);
        test::ImageBuilder b;
        b.Mcu(65536).KelLength(kMiB).Chunk("TONE", "v1", body).End();
        std::string p = bench::ScratchFolder() + "/tone.fls";
        test::WriteFile(p, b.Build());
        return p;
    }();
    return path;
}

void Tones_Import(benchmark::State& state) {
    auto doc = Open(ToneImagePath());
    std::string folder = bench::ScratchFolder() + "/tones";
    test::WriteText(folder + ".keep", "");
    ::mkdir(folder.c_str(), 0755);
    std::string base = folder + "/tone.mel";
    Bytes before = doc ? Written(*doc) : Bytes{};
    auto files = base::FindFiles(folder + "/*");
    if (!Check(state, doc && doc->ExportToneChunk(base), "melody export failed"))
        return;
    // Listed after the export, as the melody files do not exist before it. Exactly 400 are
    // expected, one for each tone, so a stray file in the folder would fail the check.
    files = base::FindFiles(folder + "/*");
    if (!Check(state,
               files.size() == 400 && doc->ImportToneChunk(files.front()) &&
                   Written(*doc) == before,
               "export then import changed the image"))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(doc->ImportToneChunk(files.front()));
    state.SetItemsProcessed(int64_t(state.iterations()) * 400);
}

// ---------------------------------------------------------------------------
// The main window's texts of an image with 1,000 chunks

void WindowTexts_1000Chunks(benchmark::State& state) {
    test::ImageBuilder b;
    b.Mcu(65536).KelLength(4 * kMiB);
    // The names run from C000 to C998, so no two of these chunks share one. Bodies of 2048 bytes
    // add up to about 2 MB, which fits the 4 MiB area.
    for (int i = 0; i < 999; ++i)
        b.Chunk(base::Format("C%03d", i % 1000), "v1",
                test::PseudoRandomBytes(2048, static_cast<uint32_t>(i)));
    b.End();
    std::string p = bench::ScratchFolder() + "/many.fls";
    test::WriteFile(p, b.Build());
    auto doc = Open(p);
    // Three rows more than the 999 chunks added above; a change to the chunk count must be carried
    // over to this number.
    if (!Check(state, doc && ComputeWindowTexts(doc.get()).rows.size() == 1002,
               "wrong number of rows"))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(ComputeWindowTexts(doc.get()));
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}

// The plain work behind the window's texts: writing the image once into memory.
void WindowTexts_PlainWrite(benchmark::State& state) {
    // Opens the file written by WindowTexts_1000Chunks, in a scratch folder made for this process,
    // so that benchmark must have run earlier in the same run. The order of registration below
    // sees to it.
    auto doc = Open(bench::ScratchFolder() + "/many.fls");
    if (!Check(state, doc != nullptr, "no image"))
        return;
    for (auto _ : state) {
        // Sized for both parts of the image from the start, and created anew in each round so that
        // its cost is counted.
        base::MemFile out(doc->GetMcuLength() + doc->GetKelLength());
        benchmark::DoNotOptimize(doc->WriteImage(out));
    }
}

void Sizes(benchmark::internal::Benchmark* b) {
    // main looks up the 1 and 64 of these for its growth lines, under names such as
    // "Explode_Ours/64".
    for (int mib : {1, 4, 16, 64})
        b->Arg(mib);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(Explode_Ours)->Apply(Sizes);
BENCHMARK(Explode_Reopen)->Apply(Sizes);
// main prints the times of this and the next three benchmarks with "ms" after them, so the unit
// has to stay milliseconds.
BENCHMARK(Text_Export)->Unit(benchmark::kMillisecond);
BENCHMARK(Text_Import)->Unit(benchmark::kMillisecond);
BENCHMARK(Tones_Import)->Unit(benchmark::kMillisecond);
BENCHMARK(WindowTexts_1000Chunks)->Unit(benchmark::kMillisecond);
BENCHMARK(WindowTexts_PlainWrite)->Unit(benchmark::kMillisecond);

} // namespace
