/*
 * Exercises the stream classes through the operations a caller sees: reads, writes, seeks, lengths
 * and closing. A parameterized fixture runs the same steps on a disk file and a memory file. Tests
 * for one kind follow, on how memory storage grows, how open modes fail and how text lines end. A
 * seeded run then drives both kinds with the same operations and compares them after each step.
 * The last test, for POSIX systems, follows a raw descriptor through refusal, a failing wrapper
 * and normal use. Growth limit and stream wrapper are process-wide settings, so each test that
 * changes one puts it back.
 */
#include "base/stream.h"
#include "base/write_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

// One contract, run for the disk file and the memory file.
class StreamContract : public ::testing::TestWithParam<bool> {
protected:
    // The 16-byte growth step applies to the memory file; the disk file gets a fresh, readable and
    // writable file in the fixture's folder.
    std::unique_ptr<base::Stream> Make() {
        if (!GetParam())
            return std::make_unique<base::MemFile>(16);
        auto file = std::make_unique<base::DiskFile>();
        file->Open(dir_.File("s.bin"), base::DiskFile::Mode::createReadWrite);
        return file;
    }
    // Belongs to the fixture, so the folder outlives the stream, which is a local of the test
    // body.
    test::TempDir dir_;
};

TEST_P(StreamContract, WritesReadsSeeksAndReportsLength) {
    auto s = Make();
    s->Write("abcdef", 6);
    EXPECT_EQ(s->GetPosition(), 6u);
    EXPECT_EQ(s->GetLength(), 6u);
    s->Seek(2, base::SeekFrom::begin);
    char buf[8] = {};
    EXPECT_EQ(s->Read(buf, 8), 4u); // short read at the end, no error
    EXPECT_EQ(std::string(buf, 4), "cdef");
    EXPECT_EQ(s->Read(buf, 8), 0u);
    // Three back from length 6 is offset 3, the 'd'. Reading it moves to 4, the seek by one to 5,
    // and the two bytes written there end at 7.
    s->Seek(-3, base::SeekFrom::end);
    EXPECT_EQ(s->Read(buf, 1), 1u);
    EXPECT_EQ(buf[0], 'd');
    s->Seek(1, base::SeekFrom::current);
    s->Write("XY", 2); // overwrites f and extends by one
    EXPECT_EQ(s->GetLength(), 7u);
    s->SeekToBegin();
    EXPECT_EQ(s->Read(buf, 8), 7u);
    EXPECT_EQ(std::string(buf, 7), "abcdeXY");
    s->SetLength(3);
    EXPECT_EQ(s->GetLength(), 3u);
}

TEST_P(StreamContract, NegativeSeekRaises) {
    auto s = Make();
    EXPECT_THROW(s->Seek(-1, base::SeekFrom::begin), base::FileException);
}

// The name function must agree with Make(): true is the disk file, false the memory file.
INSTANTIATE_TEST_SUITE_P(DiskAndMemory, StreamContract, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DiskFile" : "MemFile"; });

// Capacity rises in multiples of the constructor's step: 1 byte takes 100, and 1 + 150 = 151 bytes
// take 200.
TEST(MemFile, GrowsInStepsAndGivesItsBuffer) {
    base::MemFile m(100);
    m.Write("x", 1);
    EXPECT_EQ(m.GetCapacity(), 100u);
    std::vector<uint8_t> big(150, 7);
    m.Write(big.data(), big.size());
    EXPECT_EQ(m.GetCapacity(), 200u);
    EXPECT_EQ(m.Data()[0], 'x');
    EXPECT_EQ(m.Data()[150], 7);
}

TEST(MemFile, WritingPastTheEndFillsTheGapWithZero) {
    base::MemFile m(8);
    m.Write("ab", 2);
    m.Seek(5, base::SeekFrom::begin);
    m.Write("z", 1);
    ASSERT_EQ(m.GetLength(), 6u);
    // The expected string is built with an explicit length because its zero bytes would otherwise
    // end it after "ab".
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m.Data()), 6), std::string("ab\0\0\0z", 6));
}

TEST(MemFile, FailedGrowthRaisesAndKeepsTheBytes) {
    base::MemFile m(16);
    m.Write("abc", 3);
    // The limit is static and so holds for every memory file. The write needs 3 + 100 = 103 bytes,
    // which is over 64; setting 0 afterwards lifts the limit for the tests that follow.
    base::MemFile::SetGrowthLimitForTesting(64);
    std::vector<uint8_t> big(100, 1);
    EXPECT_THROW(m.Write(big.data(), big.size()), base::FileException);
    base::MemFile::SetGrowthLimitForTesting(0);
    EXPECT_EQ(m.GetLength(), 3u);
    EXPECT_EQ(m.Data()[2], 'c');
}

// Storage moves from the heap to a mapping of its own at 64 KiB and grows from
// there by remapping; the bytes must come through every step, whichever way
// the file grows.
TEST(MemFile, KeepsItsBytesWhileItsStorageGrowsAndMoves) {
    KEL_SKIP_ON_WINDOWS("the huge-page mappings of the POSIX storage");
    const test::Bytes data = test::PseudoRandomBytes(5u << 20, 4);
    struct Growth {
        const char* how;
        size_t growBytes;
        size_t step;
    };
    // 4093 divides neither the growth step nor a page, so write boundaries drift across both. In
    // the last row the first growth step already covers all 5 MiB.
    const Growth growths[] = {
        {"small writes", 1024, 4093},
        {"large writes", 4096, 700000},
        {"one step", 5u << 20, 1u << 20},
    };
    for (const Growth& g : growths) {
        SCOPED_TRACE(g.how);
        base::MemFile m(g.growBytes);
        for (size_t at = 0; at < data.size(); at += g.step) {
            // The last write may be shorter: with steps of 700000, the eighth has 342880 bytes
            // left.
            size_t n = std::min(g.step, data.size() - at);
            m.Write(data.data() + at, n);
            // Data() is asked for again after each write, since growth may have moved the buffer
            // and left an earlier pointer dangling.
            ASSERT_EQ(m.Data()[0], data[0]) << at;
            ASSERT_EQ(m.Data()[at + n - 1], data[at + n - 1]) << at;
        }
        ASSERT_EQ(m.GetLength(), data.size());
        EXPECT_TRUE(std::equal(data.begin(), data.end(), m.Data()));
        // A mapping starts on a page boundary, which a heap block need not do.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m.Data()) % 4096, 0u);
        // Growing by a length change clears the new bytes, also past a mapping.
        m.SetLength(data.size() + 3000000);
        EXPECT_EQ(m.Data()[data.size()], 0);
        EXPECT_EQ(m.Data()[m.GetLength() - 1], 0);
        EXPECT_EQ(m.Data()[data.size() - 1], data.back());
    }
}

TEST(MemFile, ARangeForAKnownSizeTakesExactlyThatAndGrowsOnFromIt) {
    base::MemFile m(65536);
    // The capacity is exactly the size asked for, not rounded up to the growth step, which would
    // give 46 * 65536 = 3014656.
    uint8_t* range = m.WritableRange(0, 3000000);
    std::memset(range, 0xAB, 3000000);
    EXPECT_EQ(m.GetCapacity(), 3000000u);
    EXPECT_EQ(m.GetLength(), 3000000u);
    // Length equals capacity here, so the single byte written at the end forces growth out of the
    // exact-sized storage.
    m.SeekToEnd();
    m.Write("z", 1);
    EXPECT_EQ(m.Data()[2999999], 0xAB);
    EXPECT_EQ(m.Data()[3000000], 'z');
}

// Large buffers handed back are taken again by later ones, cut to size; a
// buffer taken again must share no byte with one still alive, and grow on.
TEST(MemFile, StorageHandedBackAndTakenAgainStaysApartFromLiveFiles) {
    auto filled = [](size_t size, uint8_t value) {
        auto m = std::make_unique<base::MemFile>(65536);
        std::vector<uint8_t> bytes(size, value);
        m->Write(bytes.data(), bytes.size());
        return m;
    };
    auto holds = [](const base::MemFile& m, size_t size, uint8_t value) {
        return m.GetLength() == size &&
               std::all_of(m.Data(), m.Data() + size, [&](uint8_t b) { return b == value; });
    };
    auto a = filled(6u << 20, 1);
    auto b = filled(3u << 20, 2);
    auto c = filled(1u << 20, 3);
    // The 6 MiB and 1 MiB buffers go back while b stays alive, so later files can take storage up
    // again beside a live one.
    a.reset();
    c.reset();
    auto d = filled(2u << 20, 4); // from a's storage or c's
    auto e = filled(1u << 20, 5);
    EXPECT_TRUE(holds(*b, 3u << 20, 2));
    EXPECT_TRUE(holds(*d, 2u << 20, 4));
    EXPECT_TRUE(holds(*e, 1u << 20, 5));
    // Takes d from 2 MiB to 7 MiB, more than a ever held, so d has to outgrow whatever storage it
    // took over.
    std::vector<uint8_t> more(5u << 20, 6);
    d->Write(more.data(), more.size());
    EXPECT_EQ(d->Data()[(2u << 20) - 1], 4);
    EXPECT_EQ(d->Data()[(7u << 20) - 1], 6);
    EXPECT_TRUE(holds(*b, 3u << 20, 2));
    EXPECT_TRUE(holds(*e, 1u << 20, 5));
}

TEST(MemFile, FailedGrowthOfAMappedFileRaisesAndKeepsTheBytes) {
    const test::Bytes data = test::PseudoRandomBytes(200000, 6);
    base::MemFile m(65536);
    m.Write(data.data(), data.size());
    // 200000 bytes are already past the 64 KiB at which storage is mapped. Both ways to grow are
    // tried against the 1 MiB limit: a write reaching 200000 + 1048576 bytes and a length of 2
    // MiB.
    base::MemFile::SetGrowthLimitForTesting(1u << 20);
    std::vector<uint8_t> big(1u << 20, 1);
    EXPECT_THROW(m.Write(big.data(), big.size()), base::FileException);
    EXPECT_THROW(m.SetLength(2u << 20), base::FileException);
    base::MemFile::SetGrowthLimitForTesting(0);
    ASSERT_EQ(m.GetLength(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), m.Data()));
}

TEST(DiskFile, OpenModesAndErrors) {
    test::TempDir dir;
    base::DiskFile f;
    try {
        f.Open(dir.File("missing"), base::DiskFile::Mode::read);
        FAIL() << "opened a missing file";
    } catch (const base::FileException& e) {
        EXPECT_EQ(e.GetCause(), base::FileException::Cause::fileNotFound);
        EXPECT_EQ(e.GetPath(), dir.File("missing"));
    }
    test::WriteText(dir.File("a"), "old contents");
    // The same object is opened again after its failed Open, which must leave it usable.
    f.Open(dir.File("a"), base::DiskFile::Mode::createWrite);
    EXPECT_EQ(f.GetLength(), 0u); // emptied
    f.Write("new", 3);
    f.Close();
    f.Open(dir.File("a"), base::DiskFile::Mode::read);
    // The refusal must come from the write itself, not be put off until Close by the buffering.
    EXPECT_THROW(f.Write("x", 1), base::FileException);
    f.Close();
    EXPECT_EQ(test::ReadText(dir.File("a")), "new");
    EXPECT_THROW(f.Open(dir.Path(), base::DiskFile::Mode::read), base::FileException);
}

TEST(TextFile, ReadsLinesWithoutTheirEndsAndWritesCrLf) {
    test::TempDir dir;
    // Covers both line ends, an empty line, a lone \r that stays part of its line, and a last line
    // with no end.
    test::WriteText(dir.File("in.txt"), "one\r\ntwo\n\nthree\rx\r\nlast");
    base::TextFile in(base::OpenStream(dir.File("in.txt"), base::DiskFile::Mode::read));
    std::vector<std::string> lines;
    std::string line;
    while (in.ReadString(line))
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "three\rx", "last"}));

    {
        base::TextFile out(
            base::OpenStream(dir.File("out.txt"), base::DiskFile::Mode::createWrite));
        // WriteString turns \n into \r\n but adds no line end of its own, so "b" is ended only by
        // the next call.
        out.WriteString("a\nb");
        out.WriteString("\n");
        out.Close();
    }
    EXPECT_EQ(test::ReadText(dir.File("out.txt")), "a\r\nb\r\n");
}

TEST(TextFile, EmptyFileHasNoLine) {
    test::TempDir dir;
    test::WriteText(dir.File("e"), "");
    base::TextFile in(base::OpenStream(dir.File("e"), base::DiskFile::Mode::read));
    std::string line;
    // False means no line at all; an empty line in a file returns true with an empty string.
    EXPECT_FALSE(in.ReadString(line));
}

} // namespace

namespace {

// The disk file buffers reads and writes; a seeded run of mixed small and
// large operations must leave it exactly like the memory file.
TEST(DiskFile, BufferedOperationsMatchTheMemoryFile) {
    test::TempDir dir;
    base::DiskFile disk;
    disk.Open(dir.File("d.bin"), base::DiskFile::Mode::createReadWrite);
    base::MemFile mem;
    uint32_t x = 12345;
    // Each call advances the shared x, so the sequence is the same on every run. The low 8 bits
    // are dropped because they repeat with short periods in a generator of this kind. The range
    // must not be zero.
    auto next = [&x](uint32_t range) {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % range;
    };
    std::vector<uint8_t> data = test::PseudoRandomBytes(200000, 9);
    std::vector<uint8_t> a(200000), b(200000);
    for (int step = 0; step < 3000; ++step) {
        uint32_t op = next(4);
        // About one operation in ten is large, from 65536 to 135535 bytes; the others have 0 to
        // 299, so empty ones occur too. The maximum stays below the 200000 bytes of the buffers,
        // which also keeps the range for the write's source offset above zero.
        uint32_t size = next(10) == 0 ? 65536 + next(70000) : next(300);
        if (op == 0) {
            // Can land up to 99 bytes past the end, so that a following write leaves a gap both
            // files must fill alike.
            uint32_t to = next(static_cast<uint32_t>(mem.GetLength()) + 100);
            EXPECT_EQ(disk.Seek(to, base::SeekFrom::begin), mem.Seek(to, base::SeekFrom::begin));
        } else if (op == 1) {
            ASSERT_EQ(disk.Read(a.data(), size), mem.Read(b.data(), size)) << step;
            // Comparing the full size is valid even after a short read: a and b began as zeros and
            // have received the same reads, so their older bytes agree as well.
            ASSERT_TRUE(std::equal(a.begin(), a.begin() + size, b.begin())) << step;
        } else {
            uint32_t from = next(static_cast<uint32_t>(data.size() - size));
            disk.Write(data.data() + from, size);
            mem.Write(data.data() + from, size);
        }
        ASSERT_EQ(disk.GetPosition(), mem.GetPosition()) << step;
        // The disk file's length must count bytes still in its buffer.
        ASSERT_EQ(disk.GetLength(), mem.GetLength()) << step;
    }
    // Closing first brings buffered bytes to the disk, where the comparison reads them by path.
    disk.Close();
    EXPECT_EQ(test::ReadFile(dir.File("d.bin")),
              test::Bytes(mem.Data(), mem.Data() + mem.GetLength()));
}

TEST(DiskFile, AnUnclosedFileKeepsWhatWasWritten) {
    test::TempDir dir;
    {
        base::DiskFile f;
        f.Open(dir.File("w"), base::DiskFile::Mode::createWrite);
        // No Close follows: the destructor at the end of the scope has to write out the buffered
        // bytes.
        f.Write("kept", 4);
    }
    EXPECT_EQ(test::ReadText(dir.File("w")), "kept");
}

#ifndef _WIN32
// A descriptor handed to AttachStream is the stream's from then on, whatever
// happens: refused, or lost with a wrapper that fails, it is closed there, so
// that no caller closes it a second time (by then perhaps another file's).
TEST(DiskFile, AnAttachedDescriptorHasOneOwnerOnEveryPath) {
    test::TempDir dir;
    // F_GETFD changes nothing and fails on a descriptor that is not open. The answer is only about
    // the number, so it must be asked before another open can reuse it.
    auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[1]);
    // A pipe is refused as a stream, yet its read end must be closed by the refusal.
    EXPECT_THROW(base::AttachStream(fds[0], "pipe", false), base::FileException);
    EXPECT_FALSE(isOpen(fds[0]));

    test::WriteText(dir.File("a"), "bytes");
    int fd = ::open(dir.File("a").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    base::StreamWrapper previous =
        base::SetStreamWrapper([](std::unique_ptr<base::Stream>) -> std::unique_ptr<base::Stream> {
            // The wrapper owns the stream through its parameter, so unwinding destroys it and
            // closes the descriptor.
            throw std::bad_alloc();
        });
    EXPECT_THROW(base::AttachStream(fd, dir.File("a"), false), std::bad_alloc);
    base::SetStreamWrapper(previous);
    EXPECT_FALSE(isOpen(fd));

    // A write whose stream cannot be made: the descriptor's number, freed,
    // goes to the next file opened, which nothing may close then.
    int other = -1;
    previous = base::SetStreamWrapper(
        [&](std::unique_ptr<base::Stream> inner) -> std::unique_ptr<base::Stream> {
            // Closing the inner stream before the open frees its number, and POSIX gives out the
            // lowest free one, so other takes it over.
            inner.reset();
            other = ::open(dir.File("a").c_str(), O_RDONLY | O_CLOEXEC);
            throw std::bad_alloc();
        });
    base::Result written =
        base::ReplaceFile(dir.File("b"), [](base::Stream&) { return base::Result(); });
    base::SetStreamWrapper(previous);
    // ReplaceFile reports the wrapper's exception as a result instead of letting it through,
    // unlike AttachStream above.
    EXPECT_EQ(written.Cause(), "Out of memory.");
    ASSERT_GE(other, 0);
    // A second close of the old number inside ReplaceFile would have closed this file instead.
    EXPECT_TRUE(isOpen(other));
    ::close(other);

    fd = ::open(dir.File("a").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The path without failure: the descriptor stays open as long as the stream and closes with
    // it.
    auto stream = base::AttachStream(fd, dir.File("a"), false);
    EXPECT_EQ(stream->GetLength(), 5u);
    stream.reset();
    EXPECT_FALSE(isOpen(fd));
}
#endif

} // namespace
