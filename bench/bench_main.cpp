// Benchmarks that set each operation beside the plain work of moving the same
// bytes, and print the ratios measured in this one run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <map>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "base/stream.h"
#include "base/text.h"
#include "bench_images.h"
#include "chunks/chunk_sum.h"
#include "image/checksum_kernels.h"
#include "image/flash.h"
#include "support/image_builder.h"
#include "support/reference_checksum.h"
#include "support/test_files.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Selects the intrinsics versions of HasAvx2, ReadAllAvx2 and VectorSumAvx2; on other processors
// functions of the same names fall back to plain loops, so the benchmarks need no #if of their
// own.
#define KEL_BENCH_X86 1
#endif

namespace {

using bench::Bytes;

constexpr uint32_t kMiB = 1024 * 1024;

// Serves twice: as the reference that Checksum_Ours must match before it is timed, and as the slow
// baseline in Checksum_Bitwise.
uint32_t BitwiseChecksum(const uint8_t* bytes, uint32_t length) {
    return test::BitwiseImageChecksum(bytes, length);
}

// The benchmark argument counts MiB; 64 gives 67108864 bytes, well within 32 bits.
uint32_t Size(const benchmark::State& state) {
    return static_cast<uint32_t>(state.range(0)) * kMiB;
}

// The image of size bytes in memory at a huge-page boundary that asks for
// huge pages, as the program's own buffers of an image are; kept for the run.
struct Span {
    const uint8_t* data;
    size_t size;
};

// Mapped and filled once per size, then shared by the benchmarks. The mapping is never released,
// so a returned Span stays valid until the process ends.
Span HugePageImage(uint32_t size) {
    static std::map<uint32_t, Span> images;
    auto it = images.find(size);
    if (it == images.end()) {
        constexpr size_t kHuge = 2 * kMiB;
        const Bytes& image = bench::ImageOfSize(size);
        // One huge page more than the image is mapped, so that an aligned start still leaves room
        // for all of it.
        void* m = ::mmap(nullptr, image.size() + kHuge, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            std::abort();
        // Rounds up to the next 2 MiB boundary: a mapping at 0x301000 becomes 0x301000 + 0x1FFFFF
        // = 0x500FFF, and clearing the low 21 bits gives 0x400000. The start moves by less than
        // kHuge, which the extra length covers.
        auto* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(m) + kHuge - 1) &
                                             ~uintptr_t{kHuge - 1});
        ::madvise(p, image.size(), MADV_HUGEPAGE);
        // The advice has to come before this copy: anonymous pages get their memory when first
        // written, and by then the kernel must know that huge ones are wanted.
        std::memcpy(p, image.data(), image.size());
        it = images.emplace(size, Span{p, image.size()}).first;
    }
    return it->second;
}

// A failed check marks the run as an error, and the caller must then return without timing.
// RatioReporter leaves such runs out, so the table shows "-" for them instead of the speed of a
// wrong result.
bool Check(benchmark::State& state, bool ok, const char* what) {
    if (!ok)
        state.SkipWithError(what);
    return ok;
}

// ---------------------------------------------------------------------------
// Image checksum

void Checksum_Ours(benchmark::State& state) {
    const Span image = HugePageImage(Size(state));
    uint32_t n = static_cast<uint32_t>(image.size);
    // Compared once, outside the timed loop, so the slow reference adds nothing to the measured
    // time.
    if (!Check(state, ComputeBlockChecksum(image.data, n) == BitwiseChecksum(image.data, n),
               "checksum differs from the bitwise reference"))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(ComputeBlockChecksum(image.data, n));
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

// One form of the checksum's inner loop, chosen for this benchmark only.
void Checksum_Kernel(benchmark::State& state, image_checksum::Kernel kernel) {
    // The kernel choice is global to the process, so it is remembered here and put back after the
    // run; otherwise later benchmarks would be measured with the wrong kernel.
    const image_checksum::Kernel previous = image_checksum::ActiveKernel();
    if (!image_checksum::SelectKernelForTesting(kernel)) {
        state.SkipWithError("this CPU lacks the kernel's instructions");
        return;
    }
    // Runs the same check and loop as the default kernel. It returns normally even when its check
    // fails, so the line below restores the kernel in that case too.
    Checksum_Ours(state);
    image_checksum::SelectKernelForTesting(previous);
}

// The document's checksum, fed straight from its segments and the fill.
void Checksum_Document(benchmark::State& state);

void Checksum_Bitwise(benchmark::State& state) {
    const Span image = HugePageImage(Size(state));
    uint32_t n = static_cast<uint32_t>(image.size);
    for (auto _ : state)
        benchmark::DoNotOptimize(BitwiseChecksum(image.data, n));
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

// The memory's own limit: one load from every 64-byte block, a plain loop.
__attribute__((noinline)) uint32_t TouchBlocksScalar(const uint8_t* p, size_t n) {
    uint32_t x = 0;
    // For n = 200 this loads offsets 0, 64, 128 and 192. The sum has no meaning of its own;
    // returning it keeps the compiler from dropping the loads.
    for (size_t at = 0; at < n; at += 64)
        x += p[at];
    return x;
}

// One load from each half of every block.
uint32_t ReadAllScalar(const uint8_t* p, size_t n) {
    uint32_t x = 0;
    for (size_t at = 0; at < n; at += 32)
        x += p[at];
    return x;
}

#ifdef KEL_BENCH_X86

// The AVX2 functions are compiled for that instruction set whatever the build's flags, so this
// must be asked before calling them; a processor without AVX2 would stop at an illegal
// instruction.
bool HasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// Every byte read, in two 32-byte loads per block: the checksum needs bytes
// of both halves of each block, so this is the least any form can do.
__attribute__((target("avx2"))) uint32_t ReadAllAvx2(const uint8_t* p, size_t n) {
    // Four separate accumulators keep the loads from waiting on one chain of ORs, so that memory
    // and not arithmetic sets the pace.
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    size_t at = 0;
    // For n = 300 two rounds cover 256 bytes and the scalar loop takes the other 44 with one load
    // at offset 256. Images of whole MiB leave no rest.
    for (; at + 128 <= n; at += 128) {
        const __m256i* v = reinterpret_cast<const __m256i*>(p + at);
        a0 = _mm256_or_si256(a0, _mm256_loadu_si256(v));
        a1 = _mm256_or_si256(a1, _mm256_loadu_si256(v + 1));
        a2 = _mm256_or_si256(a2, _mm256_loadu_si256(v + 2));
        a3 = _mm256_or_si256(a3, _mm256_loadu_si256(v + 3));
    }
    __m256i a = _mm256_or_si256(_mm256_or_si256(a0, a1), _mm256_or_si256(a2, a3));
    // Folds the top bit of each of the 32 bytes into one word. The value only ties the result to
    // every load, so none can be removed as unused.
    uint32_t x = static_cast<uint32_t>(_mm256_movemask_epi8(a));
    // Clears the upper register halves, since SSE code that follows could otherwise run slower on
    // some processors.
    _mm256_zeroupper();
    return x | TouchBlocksScalar(p + at, n - at);
}

#else

// Always false here, so Checksum_ReadAll and ChunkSum_VectorSum take their scalar functions; the
// AVX2 names below exist only to let the choice compile.
bool HasAvx2() {
    return false;
}
uint32_t ReadAllAvx2(const uint8_t* p, size_t n) {
    return ReadAllScalar(p, n);
}

#endif

void Checksum_TouchPerBlock(benchmark::State& state) {
    const Span image = HugePageImage(Size(state));
    for (auto _ : state)
        benchmark::DoNotOptimize(TouchBlocksScalar(image.data, image.size));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size));
}

void Checksum_ReadAll(benchmark::State& state) {
    const Span image = HugePageImage(Size(state));
    // Chosen once before the loop, so the processor test is not part of the measured time.
    auto read = HasAvx2() ? ReadAllAvx2 : ReadAllScalar;
    for (auto _ : state)
        benchmark::DoNotOptimize(read(image.data, image.size));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size));
}

// ---------------------------------------------------------------------------
// Chunk checksum: one chunk the size of the image's KEL area

base::MemFile& ChunkOfSize(uint32_t size) {
    static std::map<uint32_t, std::unique_ptr<base::MemFile>> chunks;
    auto& slot = chunks[size];
    if (!slot) {
        slot = std::make_unique<base::MemFile>(size);
        // The body is what remains after the 20-byte header, so header and body together are
        // exactly size bytes: 1048556 + 20 for 1 MiB.
        Bytes body = test::PseudoRandomBytes(size - 20, 3);
        Bytes header(20, 0);
        header[7] = 0; // length patched below
        std::memcpy(header.data() + 8, "TEXT", 4);
        slot->Write(header.data(), header.size());
        slot->Write(body.data(), body.size());
        // The length word at offset 4 is big-endian and counts the header too; 1 MiB is stored as
        // 00 10 00 00.
        base::WriteU32BE(slot->Data() + 4, size);
    }
    return *slot;
}

// The reference: the definition, one word at a time.
uint32_t PlainSum(const uint8_t* p, uint32_t length) {
    // The first two words are the stored checksum and the length. The checksum cannot be part of
    // its own sum, and the length comes in as the starting value, hence the loop's start at 8. For
    // length 20 the words at 8, 12 and 16 are added, modulo 2^32. length must be a multiple of 4,
    // or the last read would pass the end.
    uint32_t s = length;
    for (uint32_t at = 8; at < length; at += 4)
        s += base::ReadU32BE(p + at);
    return s;
}

#ifdef KEL_BENCH_X86

// The memory's own limit for a sum of the same words: added as they lie in
// memory, without turning their bytes, 32 bytes at a time in four sums.
__attribute__((target("avx2"))) uint32_t VectorSumAvx2(const uint8_t* p, uint32_t length) {
    // Since the bytes are not turned, the result on a little-endian machine is generally not the
    // chunk checksum; it is only timed and never compared with PlainSum.
    __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
    uint32_t at = 8;
    // Starting at 8 puts the loads off 32-byte alignment, which is why the unaligned form is used.
    // For 1 MiB there are 8191 rounds, ending at offset 1048456, and 120 bytes or 30 words are
    // left for the loop below.
    for (; at + 128 <= length; at += 128) {
        const __m256i* v = reinterpret_cast<const __m256i*>(p + at);
        s0 = _mm256_add_epi32(s0, _mm256_loadu_si256(v));
        s1 = _mm256_add_epi32(s1, _mm256_loadu_si256(v + 1));
        s2 = _mm256_add_epi32(s2, _mm256_loadu_si256(v + 2));
        s3 = _mm256_add_epi32(s3, _mm256_loadu_si256(v + 3));
    }
    __m256i s = _mm256_add_epi32(_mm256_add_epi32(s0, s1), _mm256_add_epi32(s2, s3));
    // Eight lanes are folded to four here, then to two and to one: 0x4E swaps the 64-bit halves
    // and 0xB1 swaps neighbouring words, so lanes a, b, c, d end as a + b + c + d in the lowest
    // lane.
    __m128i h = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0x4E));
    h = _mm_add_epi32(h, _mm_shuffle_epi32(h, 0xB1));
    uint32_t x = length + static_cast<uint32_t>(_mm_cvtsi128_si32(h));
    _mm256_zeroupper();
    for (; at + 4 <= length; at += 4) {
        uint32_t w;
        // Copied instead of read through a cast pointer, which would break the aliasing and
        // alignment rules of the language.
        std::memcpy(&w, p + at, 4);
        x += w;
    }
    return x;
}

#else

uint32_t VectorSumAvx2(const uint8_t* p, uint32_t length) {
    return PlainSum(p, length);
}

#endif

void ChunkSum_Ours(benchmark::State& state) {
    base::MemFile& chunk = ChunkOfSize(Size(state));
    CkelNokiaFlash_Chunk c;
    // The order inside the check matters: ComputeChecksum first writes the sum into the chunk, and
    // only then is the first word read back and compared with the reference.
    if (!Check(state,
               c.ComputeChecksum(chunk, 0) &&
                   base::ReadU32BE(chunk.Data()) == PlainSum(chunk.Data(), Size(state)),
               "chunk checksum differs from the plain sum"))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(c.ComputeChecksum(chunk, 0));
    state.SetBytesProcessed(int64_t(state.iterations()) * Size(state));
}

void ChunkSum_Kernel(benchmark::State& state, chunk_sum::Kernel kernel) {
    // As with the image kernels, the choice is global and must be put back for the benchmarks that
    // follow.
    const chunk_sum::Kernel previous = chunk_sum::ActiveKernel();
    if (!chunk_sum::SelectKernelForTesting(kernel)) {
        state.SkipWithError("this CPU lacks the kernel's instructions");
        return;
    }
    ChunkSum_Ours(state);
    chunk_sum::SelectKernelForTesting(previous);
}

void ChunkSum_VectorSum(benchmark::State& state) {
    base::MemFile& chunk = ChunkOfSize(Size(state));
    auto sum = HasAvx2() ? VectorSumAvx2 : PlainSum;
    for (auto _ : state)
        benchmark::DoNotOptimize(sum(chunk.Data(), Size(state)));
    state.SetBytesProcessed(int64_t(state.iterations()) * Size(state));
}

// ---------------------------------------------------------------------------
// Load, write and save

Bytes Saved(const CkelNokiaFlash& doc) {
    base::MemFile out;
    if (!doc.WriteImage(out))
        std::abort();
    return Bytes(out.Data(), out.Data() + out.GetLength());
}

// The expected bytes for Write_Ours and Save_Ours: what a freshly loaded document writes. It uses
// a document of its own, not the shared one from LoadedOfSize, so a change to the shared one shows
// up as a difference.
const Bytes& SavedOfSize(uint32_t size) {
    static std::map<uint32_t, Bytes> saved;
    auto it = saved.find(size);
    if (it == saved.end()) {
        CkelNokiaFlash doc;
        base::DiskFile f;
        f.Open(bench::ImageFileOfSize(size), base::DiskFile::Mode::read);
        (void)doc.LoadImage(f);
        it = saved.emplace(size, Saved(doc)).first;
    }
    return it->second;
}

void Load_Ours(benchmark::State& state) {
    const std::string& path = bench::ImageFileOfSize(Size(state));
    {
        // An untimed trial load in its own scope, so that its document and open file are gone
        // before timing starts. Requiring more than two chunks catches a load that succeeds but
        // finds next to nothing.
        CkelNokiaFlash doc;
        base::DiskFile f;
        f.Open(path, base::DiskFile::Mode::read);
        if (!Check(state, doc.LoadImage(f) && doc.GetChunkCount() > 2, "load failed"))
            return;
    }
    for (auto _ : state) {
        // Opening the file and destroying the document are part of the measured time;
        // Load_PlainRead likewise opens the file and frees its buffer in each round.
        CkelNokiaFlash doc;
        base::DiskFile f;
        f.Open(path, base::DiskFile::Mode::read);
        benchmark::DoNotOptimize(doc.LoadImage(f));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Size(state));
}

void Load_PlainRead(benchmark::State& state) {
    const std::string& path = bench::ImageFileOfSize(Size(state));
    for (auto _ : state) {
        base::DiskFile f;
        f.Open(path, base::DiskFile::Mode::read);
        // Plain new[] leaves the bytes uninitialized, so the baseline does not pay for clearing
        // memory that the read overwrites anyway.
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[Size(state)]);
        benchmark::DoNotOptimize(f.Read(buffer.get(), Size(state)));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Size(state));
}

// One document per size, shared by the checksum, write, save and cold benchmarks. A benchmark that
// changed its content would disturb those that run after it.
CkelNokiaFlash& LoadedOfSize(uint32_t size) {
    static std::map<uint32_t, std::unique_ptr<CkelNokiaFlash>> docs;
    auto& slot = docs[size];
    if (!slot) {
        slot = std::make_unique<CkelNokiaFlash>();
        base::DiskFile f;
        f.Open(bench::ImageFileOfSize(size), base::DiskFile::Mode::read);
        (void)slot->LoadImage(f);
    }
    return *slot;
}

void Checksum_Document(benchmark::State& state) {
    CkelNokiaFlash& doc = LoadedOfSize(Size(state));
    // Zero is ruled out first, because two zero values would compare equal without proving
    // anything.
    if (!Check(state,
               doc.ComputeImageChecksum() != 0 &&
                   doc.ComputeImageChecksum() == doc.GetStoredImageChecksum(),
               "document checksum differs from the stored one"))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.ComputeImageChecksum());
    state.SetBytesProcessed(int64_t(state.iterations()) * Size(state));
}

void Write_Ours(benchmark::State& state) {
    CkelNokiaFlash& doc = LoadedOfSize(Size(state));
    if (!Check(state, Saved(doc) == SavedOfSize(Size(state)), "written image differs"))
        return;
    for (auto _ : state) {
        // A new memory file of the image's size in every round, as in Write_PlainCopy, so both
        // sides of the ratio carry the same cost for their buffer.
        base::MemFile out(Size(state));
        benchmark::DoNotOptimize(doc.WriteImage(out));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Size(state));
}

void Write_PlainCopy(benchmark::State& state) {
    const Bytes& image = SavedOfSize(Size(state));
    for (auto _ : state) {
        base::MemFile out(Size(state));
        out.Write(image.data(), image.size());
        benchmark::DoNotOptimize(out.Data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Size(state));
}

void Save_Ours(benchmark::State& state) {
    CkelNokiaFlash& doc = LoadedOfSize(Size(state));
    std::string target = bench::ScratchFolder() + "/saved.fls";
    // This first save also creates the target, so the timed saves replace an existing file. The
    // bytes are read back from disk and not taken from the document.
    if (!Check(state,
               doc.OnSaveDocument(target) && test::ReadFile(target) == SavedOfSize(Size(state)),
               "saved image differs"))
        return;
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.OnSaveDocument(target));
    state.SetBytesProcessed(int64_t(state.iterations()) * Size(state));
}

// Read the image, write it to a work file, flush it to disk and rename it
// into place: the plain cost of a safe save of the same bytes.
void Save_PlainReadWrite(benchmark::State& state) {
    const std::string& source = bench::ImageFileOfSize(Size(state));
    std::string work = bench::ScratchFolder() + "/plain.work";
    // Work file and target share a folder and so a file system, which lets rename replace the
    // target in one step.
    std::string target = bench::ScratchFolder() + "/plain.fls";
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[65536]);
    for (auto _ : state) {
        int in = ::open(source.c_str(), O_RDONLY);
        int out = ::open(work.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ssize_t n;
        while ((n = ::read(in, buffer.get(), 65536)) > 0)
            benchmark::DoNotOptimize(::write(out, buffer.get(), static_cast<size_t>(n)));
        ::fsync(out);
        ::close(out);
        ::close(in);
        ::rename(work.c_str(), target.c_str());
        // A rename changes the folder, not the file, so the folder needs its own fsync before the
        // new name is sure to survive a crash.
        int folder = ::open(bench::ScratchFolder().c_str(), O_RDONLY | O_DIRECTORY);
        ::fsync(folder);
        ::close(folder);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Size(state));
}

// Growth is measured with cold caches: before every timed run the caches are
// filled with other bytes, so that a 1 MiB image is read from memory like a
// 64 MiB one, as an image freshly loaded would be.
void EvictCaches() {
    // At 96 MiB it is larger than the largest image measured, and it displaces the image only
    // where the processor's caches are smaller than that. Being static, it is allocated once.
    static std::vector<uint8_t> other(96 * kMiB, 1);
    uint8_t sum = 0;
    for (size_t i = 0; i < other.size(); i += 64) {
        // Each 64-byte line is written as well as read, so the step must not be larger than a
        // cache line.
        other[i] = static_cast<uint8_t>(other[i] + 1);
        sum = static_cast<uint8_t>(sum + other[i]);
    }
    benchmark::DoNotOptimize(sum);
}

// Eviction takes place with the clock stopped, before each iteration and not just once, since the
// work itself fills the caches again. Only the processor's caches are meant; a file already held
// by the system need not come from the disk.
void RunCold(benchmark::State& state, const std::function<void()>& work) {
    for (auto _ : state) {
        state.PauseTiming();
        EvictCaches();
        state.ResumeTiming();
        work();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Size(state));
}

void Cold_Checksum(benchmark::State& state) {
    const Span image = HugePageImage(Size(state));
    RunCold(state, [&] {
        benchmark::DoNotOptimize(ComputeBlockChecksum(image.data, uint32_t(image.size)));
    });
}
void Cold_ChunkSum(benchmark::State& state) {
    base::MemFile& chunk = ChunkOfSize(Size(state));
    CkelNokiaFlash_Chunk c;
    RunCold(state, [&] { benchmark::DoNotOptimize(c.ComputeChecksum(chunk, 0)); });
}
void Cold_Load(benchmark::State& state) {
    const std::string& path = bench::ImageFileOfSize(Size(state));
    RunCold(state, [&] {
        // The document lives inside the timed work, so its destruction counts here as it does in
        // Load_Ours.
        CkelNokiaFlash doc;
        base::DiskFile f;
        f.Open(path, base::DiskFile::Mode::read);
        benchmark::DoNotOptimize(doc.LoadImage(f));
    });
}
void Cold_Write(benchmark::State& state) {
    CkelNokiaFlash& doc = LoadedOfSize(Size(state));
    RunCold(state, [&] {
        base::MemFile out(Size(state));
        benchmark::DoNotOptimize(doc.WriteImage(out));
    });
}
void Cold_Save(benchmark::State& state) {
    CkelNokiaFlash& doc = LoadedOfSize(Size(state));
    std::string target = bench::ScratchFolder() + "/cold.fls";
    RunCold(state, [&] { benchmark::DoNotOptimize(doc.OnSaveDocument(target)); });
}

// The count is fixed because the library otherwise adds iterations until the timed part is long
// enough, each with its own untimed eviction. It also becomes part of the name, as in
// "Cold_Load/64/iterations:20", which main looks up.
void GrowthSizes(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(64)->Iterations(20)->Unit(benchmark::kMillisecond);
}

// These sizes become name suffixes, as in "Load_Ours/16". The ratio table in main looks for the
// same four, so a change here must be made there too.
void Sizes(benchmark::internal::Benchmark* b) {
    for (int mib : {1, 4, 16, 64})
        b->Arg(mib);
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(Checksum_Ours)->Apply(Sizes);
// The second argument becomes part of the name, giving "Checksum_Kernel/vpclmul/1"; the ratio
// table finds the run by it.
BENCHMARK_CAPTURE(Checksum_Kernel, vpclmul, image_checksum::Kernel::vpclmul)->Apply(Sizes);
BENCHMARK_CAPTURE(Checksum_Kernel, pclmul, image_checksum::Kernel::pclmul)->Apply(Sizes);
BENCHMARK_CAPTURE(Checksum_Kernel, table, image_checksum::Kernel::table)->Apply(Sizes);
BENCHMARK(Checksum_Document)->Apply(Sizes);
BENCHMARK(Checksum_Bitwise)->Apply(Sizes);
BENCHMARK(Checksum_TouchPerBlock)->Apply(Sizes);
BENCHMARK(Checksum_ReadAll)->Apply(Sizes);
BENCHMARK(ChunkSum_Ours)->Apply(Sizes);
BENCHMARK_CAPTURE(ChunkSum_Kernel, avx2, chunk_sum::Kernel::avx2)->Apply(Sizes);
BENCHMARK_CAPTURE(ChunkSum_Kernel, sse2, chunk_sum::Kernel::sse2)->Apply(Sizes);
BENCHMARK_CAPTURE(ChunkSum_Kernel, scalar, chunk_sum::Kernel::scalar)->Apply(Sizes);
BENCHMARK(ChunkSum_VectorSum)->Apply(Sizes);
BENCHMARK(Load_Ours)->Apply(Sizes);
BENCHMARK(Load_PlainRead)->Apply(Sizes);
BENCHMARK(Write_Ours)->Apply(Sizes);
BENCHMARK(Write_PlainCopy)->Apply(Sizes);
BENCHMARK(Save_Ours)->Apply(Sizes);
BENCHMARK(Save_PlainReadWrite)->Apply(Sizes);
BENCHMARK(Cold_Checksum)->Apply(GrowthSizes);
BENCHMARK(Cold_ChunkSum)->Apply(GrowthSizes);
BENCHMARK(Cold_Load)->Apply(GrowthSizes);
BENCHMARK(Cold_Write)->Apply(GrowthSizes);
BENCHMARK(Cold_Save)->Apply(GrowthSizes);

// Keeps every run's time per iteration, by name, for the ratio table: the
// best of the repetitions (--benchmark_repetitions), the run least disturbed
// by the machine's other work.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                // Time per iteration in the benchmark's own unit. Two entries can be divided by
                // each other only because both sides use milliseconds.
                double t = run.GetAdjustedRealTime();
                // With repetitions the same name arrives several times; emplace keeps the first
                // time and reports that the name exists, and the smaller of the two is then
                // stored.
                auto [it, fresh] = times.emplace(run.benchmark_name(), t);
                if (!fresh)
                    it->second = std::min(it->second, t);
            }
        // The console output still comes from the base class; without this call the usual result
        // lines would be missing.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

// One row of the table. ours and other are benchmark names without the size suffix, and must match
// the registered names exactly, or the row shows only "-".
struct Ratio {
    const char* label;
    const char* ours;
    const char* other;
    double
        limit; // ours / other must stay at or below it (or at or above, see atLeast); 0: no target
    bool atLeast; // for speed-ups: other / ours at least limit
};

} // namespace

int main(int argc, char** argv) {
    // Large buffers come from the heap and are reused, as for small ones, so
    // that every run pays the same for its memory.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    // Keeps freed memory at the top of the heap in the process until it exceeds 1 GiB, rather than
    // returning it to the system and faulting it in again.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the flags it knows, so whatever is left is a mistake on the command
    // line.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const Ratio ratios[] = {
        {"image checksum, speed-up over bit by bit", "Checksum_Ours", "Checksum_Bitwise", 8.0,
         true},
        {"image checksum / touch of every block", "Checksum_Ours", "Checksum_TouchPerBlock", 1.2,
         false},
        {"  image checksum / read of every byte", "Checksum_Ours", "Checksum_ReadAll", 0, false},
        {"  document, from its segments / touch", "Checksum_Document", "Checksum_TouchPerBlock",
         1.25, false},
        {"  VPCLMULQDQ kernel / touch", "Checksum_Kernel/vpclmul", "Checksum_TouchPerBlock", 0,
         false},
        {"  PCLMUL kernel / touch", "Checksum_Kernel/pclmul", "Checksum_TouchPerBlock", 0, false},
        {"  table kernel / touch", "Checksum_Kernel/table", "Checksum_TouchPerBlock", 0, false},
        {"chunk checksum / vector sum of the words", "ChunkSum_Ours", "ChunkSum_VectorSum", 1.3,
         false},
        {"  AVX2 kernel / vector sum", "ChunkSum_Kernel/avx2", "ChunkSum_VectorSum", 0, false},
        {"  SSE2 kernel / vector sum", "ChunkSum_Kernel/sse2", "ChunkSum_VectorSum", 0, false},
        {"  scalar kernel / vector sum", "ChunkSum_Kernel/scalar", "ChunkSum_VectorSum", 0, false},
        {"load / plain read", "Load_Ours", "Load_PlainRead", 1.5, false},
        {"write into memory / plain copy", "Write_Ours", "Write_PlainCopy", 1.5, false},
        {"save / plain read, write, flush, rename", "Save_Ours", "Save_PlainReadWrite", 1.5, false},
    };
    std::printf("\n%-44s %10s %10s %10s %10s  %s\n", "ratio (one run)", "1 MiB", "4 MiB", "16 MiB",
                "64 MiB", "target");
    bool allMet = true;
    for (const auto& r : ratios) {
        std::printf("%-44s", r.label);
        bool any = false;
        for (int mib : {1, 4, 16, 64}) {
            std::string suffix = "/" + std::to_string(mib);
            auto a = reporter.times.find(r.ours + suffix);
            auto b = reporter.times.find(r.other + suffix);
            if (a == reporter.times.end() || b == reporter.times.end()) {
                std::printf(" %10s", "-");
                continue;
            }
            any = true;
            // For a speed-up, 80 ms bit by bit against 8 ms gives 10.00, which meets a limit of at
            // least 8. For the others, 11 ms against 10 ms gives 1.10, which meets a limit of at
            // most 1.2.
            double value = r.atLeast ? b->second / a->second : a->second / b->second;
            // Limit 0 marks a row shown for information, which can never count as missed.
            bool met = r.limit == 0 || (r.atLeast ? value >= r.limit : value <= r.limit);
            allMet = allMet && met;
            // One space, nine columns and the mark take the same eleven columns as the "-" case,
            // so the table stays aligned.
            std::printf(" %9.2f%s", value, met ? " " : "*");
        }
        if (r.limit == 0)
            std::printf("%s\n", any ? "" : "  (not run)");
        else
            std::printf("  %s %.2f%s\n", r.atLeast ? ">=" : "<=", r.limit, any ? "" : " (not run)");
    }
    std::printf("\n%-44s", "growth, time at 64 MiB / time at 1 MiB, cold");
    std::printf("  (target <= 80)\n");
    for (const char* name :
         {"Cold_Checksum", "Cold_ChunkSum", "Cold_Load", "Cold_Write", "Cold_Save"}) {
        auto a = reporter.times.find(std::string(name) + "/1/iterations:20");
        auto b = reporter.times.find(std::string(name) + "/64/iterations:20");
        if (a == reporter.times.end() || b == reporter.times.end())
            continue;
        // The work grows 64 times, so a time strictly proportional to size gives 64; 80 leaves a
        // quarter more. 2 ms at 1 MiB and 140 ms at 64 MiB give 70.0 and pass.
        double growth = b->second / a->second;
        allMet = allMet && growth <= 80;
        std::printf("  %-42s %9.1f%s\n", name, growth, growth <= 80 ? "" : " *");
    }
    // These two come from the document operation benchmarks and have no fixed iteration count, so
    // their names end at the size.
    for (const char* name : {"Explode_Ours", "Explode_Reopen"}) {
        auto a = reporter.times.find(std::string(name) + "/1");
        auto b = reporter.times.find(std::string(name) + "/64");
        if (a == reporter.times.end() || b == reporter.times.end())
            continue;
        double growth = b->second / a->second;
        allMet = allMet && growth <= 80;
        std::printf("  %-42s %9.1f%s\n", name, growth, growth <= 80 ? "" : " *");
    }
    for (const char* name :
         {"Text_Export", "Text_Import", "Tones_Import", "WindowTexts_1000Chunks"}) {
        // Registered without arguments, so the bare name is the key. The "ms" printed is right
        // only while these benchmarks keep the millisecond unit; they have no target.
        auto a = reporter.times.find(name);
        if (a != reporter.times.end())
            std::printf("%-44s %9.2f ms\n", name, a->second);
    }
    std::printf("\n%s\n", allMet ? "all targets met" : "targets marked * not met");
    benchmark::Shutdown();
    // A missed target changes only the printed text, not the exit code.
    return 0;
}
