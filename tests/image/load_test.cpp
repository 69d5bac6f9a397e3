#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "base/file_view.h"
#include "base/text.h"
#include "chunks/ldb_chunk.h"
#include "chunks/plmn_chunk.h"
#include "chunks/text_chunk.h"
#include "chunks/tone_chunk.h"
#include "frame/document.h"
#include "image/flash.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

using test::Bytes;
using test::ImageBuilder;

// One document serves all opens of a test, so each load must fully replace what the one before it
// left behind, also when it is refused.
class LoadTest : public ::testing::Test {
protected:
    // Writes the image and opens it; the result lands in opened.
    bool Open(const Bytes& image, const std::string& name = "phone.fls") {
        test::WriteFile(dir.File(name), image);
        opened = doc.OnOpenDocument(dir.File(name));
        return opened.Ok();
    }
    // A refused open leaves an empty document and names its cause.
    void ExpectRefused() {
        EXPECT_FALSE(doc.HasChunks());
        EXPECT_EQ(doc.GetChunkCount(), 0u);
        EXPECT_FALSE(doc.HasMcu());
        // Reads the stored result, not the document's own state. A test that calls OnOpenDocument
        // directly must assign its result to opened first, or this judges an older open.
        EXPECT_FALSE(opened);
        EXPECT_FALSE(opened.Cause().empty());
    }

    test::TempDir dir;
    CkelNokiaFlash doc;
    base::Result opened;
};

TEST_F(LoadTest, ReadsMcuHeaderChunksAndTail) {
    ImageBuilder b = test::TypicalImage();
    Bytes image = b.Build();
    ASSERT_TRUE(Open(image));
    EXPECT_FALSE(doc.IsModified());
    EXPECT_TRUE(doc.IsRefreshPending());
    // The MCU part is everything before the KEL area, so the offset of the area and the MCU length
    // are the same number, 65536.
    EXPECT_EQ(doc.GetKelOffset(), 65536u);
    EXPECT_EQ(doc.GetKelLength(), 65536u);
    EXPECT_EQ(doc.GetMcuLength(), 65536u);
    // The expected value comes from the image itself: the MCU checksum is stored as two big-endian
    // bytes at offset 34.
    EXPECT_EQ(doc.GetMcuChecksum(), base::ReadU16BE(image.data() + 34));
    ASSERT_EQ(doc.GetChunkCount(), 3u);
    EXPECT_EQ(doc.GetChunk(0)->GetName(), "TEXT");
    EXPECT_EQ(doc.GetChunk(0)->GetFilePosition(), b.ChunksOffset());
    EXPECT_EQ(doc.GetChunk(1)->GetName(), "ABCD");
    EXPECT_TRUE(doc.GetChunk(2)->IsEndMarker());
    EXPECT_EQ(doc.GetTailSegment().GetLength(), 6u);
    EXPECT_EQ(doc.GetKelHeaderSegment().GetLength(), 44u);
}

TEST_F(LoadTest, MagicOnlyAtMultiplesOf64KiB) {
    // At offset 0: no MCU part.
    ASSERT_TRUE(Open(ImageBuilder().Chunk("ABCD", "", {}).End().Build()));
    EXPECT_FALSE(doc.HasMcu());
    EXPECT_EQ(doc.GetKelLength(), 65536u);
    // At 131072: an MCU part of that size.
    ASSERT_TRUE(Open(ImageBuilder().Mcu(131072).Chunk("ABCD", "", {}).End().Build()));
    // The second multiple of 64 KiB is 2 * 65536 = 131072. The next case, 70000, lies between the
    // two multiples, so the magic there must be passed over although it is in the file.
    EXPECT_EQ(doc.GetMcuLength(), 131072u);
    // At 70000: not found.
    EXPECT_FALSE(Open(ImageBuilder().Mcu(70000).Chunk("ABCD", "", {}).End().Build()));
    ExpectRefused();
}

TEST_F(LoadTest, TheWalkCreatesKindsByName) {
    Bytes image = ImageBuilder()
                      .Chunk("TEXT", "", {})
                      .Chunk("TONE", "", {})
                      .Chunk("LDB", "", {})
                      .Chunk("PLMN", "", {})
                      .Chunk("ABCD", "", {})
                      .RawChunk(test::ChunkBytes("TEXT", "2nd", {}))
                      .End()
                      .Build();
    ASSERT_TRUE(Open(image));
    ASSERT_EQ(doc.GetChunkCount(), 7u);
    EXPECT_NE(dynamic_cast<CkelNokiaFlash_Chunk_Text*>(doc.GetChunk(0)), nullptr);
    EXPECT_NE(dynamic_cast<CkelNokiaFlash_Chunk_Tone*>(doc.GetChunk(1)), nullptr);
    EXPECT_NE(dynamic_cast<CkelNokiaFlash_Chunk_Ldb*>(doc.GetChunk(2)), nullptr);
    EXPECT_NE(dynamic_cast<CkelNokiaFlash_Chunk_PLMN*>(doc.GetChunk(3)), nullptr);
    const CkelNokiaFlash_Chunk& fourth = *doc.GetChunk(4);
    const CkelNokiaFlash_Chunk& sixth = *doc.GetChunk(6);
    EXPECT_EQ(typeid(fourth), typeid(CkelNokiaFlash_Chunk));
    EXPECT_EQ(typeid(sixth), typeid(CkelNokiaFlash_Chunk));
    EXPECT_EQ(doc.FindChunk("TEXT"), doc.GetChunk(0)); // the first of two
    EXPECT_EQ(doc.FindChunk("LDB"), doc.GetChunk(2));
    EXPECT_EQ(doc.FindChunk("XXXX"), nullptr);
}

// A bad chunk after a good one ends the walk there; as the first chunk it fails the open.
TEST_F(LoadTest, RefusedChunksEndTheWalk) {
    // Only the length field at offset 4 is overwritten. The chunk keeps its real bytes, so the
    // field and the data disagree.
    auto withLength = [](uint32_t length) {
        Bytes c = test::ChunkBytes("ABCD", "", Bytes(12, 0));
        base::WriteU32BE(c.data() + 4, length);
        return c;
    };
    // Overwrites the start of the name field at offset 8; the names passed in are four bytes long
    // and fill it.
    auto named = [](std::string name) {
        Bytes c = test::ChunkBytes("ABCD", "", {});
        std::copy(name.begin(), name.end(), c.begin() + 8);
        return c;
    };
    // The name literals are split because D and B are hex digits: unsplit, "\x1FD" would be read
    // as one escape. Length 65500 is below the area's 65536 but still does not fit: behind the 44
    // header bytes it would end at 65544.
    struct Case {
        const char* what;
        Bytes chunk;
    } cases[] = {
        {"length 0", withLength(0)},
        {"length of the KEL area", withLength(65536)},
        {"past the end of the file", withLength(65500)}, // below the KEL area length
        {"name byte below 0x20", named("AB\x1F"
                                       "D")},
        {"name byte 0x80", named("AB\x80"
                                 "D")},
        {"name byte 0xFF", named("\xFF"
                                 "BCD")},
    };
    for (const auto& c : cases) {
        ImageBuilder after;
        // LOST is a sound chunk placed behind the bad one. A count of 1 shows that the walk stops
        // at the bad chunk and does not search for the next good one.
        after.Mcu(65536).Chunk("GOOD", "", {}).RawChunk(c.chunk).Chunk("LOST", "", {});
        Bytes image = after.Build();
        EXPECT_TRUE(Open(image)) << c.what;
        EXPECT_EQ(doc.GetChunkCount(), 1u) << c.what;

        ImageBuilder first;
        first.Mcu(65536).RawChunk(c.chunk);
        EXPECT_FALSE(Open(first.Build())) << c.what;
        ExpectRefused();
    }
}

// A chunk may end at the file's last byte; one byte more and it runs past the
// end of the file and is refused.
TEST_F(LoadTest, AChunkEndingAtTheFilesLastByteIsKept) {
    for (uint32_t beyond : {0u, 1u}) {
        SCOPED_TRACE(beyond);
        ImageBuilder b;
        b.Mcu(65536).Chunk("GOOD", "", {}).Chunk("LAST", "", Bytes(8, 1));
        Bytes image = b.Build();
        const uint32_t last = b.ChunksEnd() - 28;
        base::WriteU32BE(image.data() + last + 4,
                         static_cast<uint32_t>(image.size()) - last + beyond);
        ASSERT_TRUE(Open(image));
        ASSERT_EQ(doc.GetChunkCount(), beyond == 0 ? 2u : 1u);
        if (beyond == 0) {
            EXPECT_EQ(doc.GetChunk(1)->GetName(), "LAST");
            EXPECT_EQ(doc.GetChunk(1)->GetLength(), image.size() - last);
        }
    }
}

TEST_F(LoadTest, EndRecordIsLastAndAnAllZeroNamePasses) {
    // NEXT follows the end record and is well formed, yet it must not be listed: the count is ABCD
    // plus the end record.
    ASSERT_TRUE(Open(ImageBuilder().Chunk("ABCD", "", {}).End().Chunk("NEXT", "", {}).Build()));
    ASSERT_EQ(doc.GetChunkCount(), 2u);
    EXPECT_TRUE(doc.GetChunk(1)->IsEndMarker());
}

TEST_F(LoadTest, FilesTooShortAreRefused) {
    Bytes full = test::TypicalImage().Build();
    // The cuts fall at three places of the KEL area: inside its first four bytes, inside the
    // 44-byte header, and one byte short of header plus tail, 44 + 5 against 44 + 6.
    for (size_t size : {size_t{65536 + 3}, size_t{65536 + 40}, size_t{65536 + 44 + 5}}) {
        EXPECT_FALSE(Open(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size))))
            << size;
        ExpectRefused();
    }
}

TEST_F(LoadTest, AFailedOpenEmptiesTheDocumentAndMissingFilesAreReportedWithTheirCause) {
    ASSERT_TRUE(Open(test::TypicalImage().Build()));
    // The file is long enough to be searched, with the multiples 65536, 131072 and 196608 inside
    // it, but holds only zeros. The good load before it proves that old chunks are dropped.
    EXPECT_FALSE(Open(Bytes(200000, 0)));
    ExpectRefused();
    // A successful open clears the modified flag; a failed one leaves it set.
    EXPECT_TRUE(doc.IsModified());

    base::Result missing = doc.OnOpenDocument(dir.File("missing.fls"));
    EXPECT_EQ(frame::DocumentError::Of("Failed to open document.", missing).OneLine(),
              "Failed to open document. " + dir.File("missing.fls") + ": file does not exist");
}

// Each refusal names what is wrong with the file.
TEST_F(LoadTest, RefusalsNameTheirCause) {
    const Bytes typical = test::TypicalImage().Build();
    struct Case {
        Bytes image;
        const char* cause;
    } cases[] = {
        {Bytes(200000, 0x5A), "no KEL area at any multiple of 64 KiB"},
        {Bytes(), "file too short for a KEL header and tail"},
        {Bytes(typical.begin(), typical.begin() + 65536 + 40),
         "file too short for a KEL header and tail"},
    };
    // The empty file and the one cut after 40 header bytes share a cause, since length is at fault
    // in both. The file of 0x5A bytes is long enough and fails for want of the area instead.
    for (const Case& c : cases) {
        EXPECT_FALSE(Open(c.image));
        EXPECT_EQ(opened.Cause(), c.cause);
        EXPECT_EQ(opened.Path(), dir.File("phone.fls"));
    }
    test::MakeDir(dir.File("folder.fls"), 0755);
    EXPECT_EQ(doc.OnOpenDocument(dir.File("folder.fls")).Cause(), "is a folder");
    EXPECT_EQ(doc.OnOpenDocument(dir.File("no/such/phone.fls")).Cause(), "folder does not exist");

    // The desktop opens an image to change it: a file without a write bit is
    // refused for every user, root too, as its save would be; reading it works.
    test::WriteFile(dir.File("kept.fls"), typical);
    ASSERT_EQ(::chmod(dir.File("kept.fls").c_str(), 0444), 0);
    EXPECT_EQ(doc.OnOpenDocument(dir.File("kept.fls")).Cause(), "is read-only");
    EXPECT_FALSE(doc.HasChunks());
    // With false as second argument the image is opened for reading only, so the missing write bit
    // does not matter.
    EXPECT_TRUE(doc.OpenImage(dir.File("kept.fls"), false));
    EXPECT_TRUE(doc.HasChunks());
}

TEST_F(LoadTest, EachReaderSaysWhyItFails) {
    // Writing leaves the position at the end, so the file is rewound before a reader gets it. In
    // the calls below the temporary file lives until the whole expression is done.
    auto file = [](const Bytes& bytes) {
        auto mem = std::make_unique<base::MemFile>();
        mem->Write(bytes.data(), bytes.size());
        mem->SeekToBegin();
        return mem;
    };
    EXPECT_EQ(doc.FindKelArea(*file(Bytes(200000, 0x5A))).Cause(),
              "no KEL area at any multiple of 64 KiB");
    EXPECT_EQ(doc.FindKelArea(*file(Bytes(10, 0))).Cause(),
              "file too short for a KEL header and tail");
    // 43 bytes are one short of the 44 a header takes.
    EXPECT_EQ(doc.ReadKelHeader(*file(Bytes(43, 0)), 0).Cause(),
              "the KEL header could not be read");
    EXPECT_EQ(doc.ReadChunkList(*file(Bytes(64, 0))).Cause(), "no chunk after the KEL header");
    // A stream that fails says its own cause.
    const auto header = file(Bytes(44, 0));
    // The limit is static and so holds for other memory files too. The header file is therefore
    // filled before it is set, and it is put back to 0 before the expectation runs, so that a
    // failure cannot leave it behind for later tests.
    base::MemFile::SetGrowthLimitForTesting(1);
    const base::Result full = doc.ReadKelHeader(*header, 0);
    base::MemFile::SetGrowthLimitForTesting(0);
    EXPECT_EQ(full.Cause(), base::kOutOfMemoryCause);
}

TEST_F(LoadTest, ExplodedInOtherCaseIsReadAsAnImage) {
    // The content looks like a description, but the lower-case ending sends it to the image
    // reader. The cause about a short file, which only that reader gives, shows which way was
    // taken.
    test::WriteText(dir.File("phone.exploded"), "[KEL_Length]\r\n65536\r\n");
    EXPECT_EQ(doc.OnOpenDocument(dir.File("phone.exploded")).Cause(),
              "file too short for a KEL header and tail");
}

} // namespace

namespace {

// A read that fails anywhere in the load either refuses the image or leaves
// none of its bytes out: never a document that would save less than it read.
TEST_F(LoadTest, AFailureAtAnyStepRefusesOrLoadsEverything) {
    test::ImageBuilder b = test::TypicalImage();
    Bytes image = b.Build();
    test::WriteFile(dir.File("phone.fls"), image);
    Bytes expected = image;
    // Saving does not keep the bytes between the last chunk and the 6-byte tail but fills them
    // with 0xFF, so the expected image is changed in the same way.
    std::fill(expected.begin() + b.ChunksEnd(), expected.end() - 6, uint8_t{0xFF});
    // Each round arms a new injector with a higher n. The loop ends after the first round in which
    // it does not fire, and that undisturbed load is still compared with the expected bytes.
    for (int n = 1;; ++n) {
        test::FaultInjector faults(n);
        opened = doc.OnOpenDocument(dir.File("phone.fls"));
        if (opened) {
            base::MemFile out;
            ASSERT_TRUE(doc.WriteImage(out));
            EXPECT_EQ(Bytes(out.Data(), out.Data() + out.GetLength()), expected) << n;
        } else {
            ExpectRefused();
        }
        if (!faults.Fired())
            break;
    }
}

// An image opened with its bytes mapped reads as the copied one; a file
// shortened or rewritten under it is no crash, and what is made of it is
// refused: the check fails and no export reaches the disk.
TEST(MappedLoadTest, AChangeOfTheFileUnderItsBytesFailsTheCheckAndEveryExport) {
    KEL_SKIP_ON_WINDOWS("only the POSIX half maps a file's bytes");
    KEL_SKIP_IN_BROWSER("no file views: the bytes are read");
    test::TempDir dir;
    const std::string path = dir.File("phone.fls");
    const Bytes image = test::StaleImage(1 << 20);
    enum class Change { shorten, rewrite };
    for (Change change : {Change::shorten, Change::rewrite}) {
        SCOPED_TRACE(change == Change::shorten ? "shortened" : "rewritten");
        test::WriteFile(path, image);
        std::filesystem::last_write_time(path, std::filesystem::file_time_type{});
        CkelNokiaFlash copied;
        CkelNokiaFlash mapped;
        ASSERT_TRUE(copied.OpenImage(path, false));
        ASSERT_TRUE(mapped.OpenImage(path, false, CkelNokiaFlash::Bytes::mapped));
        // A command that changes the image and saves it maps it too.
        CkelNokiaFlash edited;
        ASSERT_TRUE(edited.OpenImage(path, true, CkelNokiaFlash::Bytes::mapped));
        ASSERT_TRUE(edited.UpdateAllChecksums());
        const uint32_t checksum = copied.ComputeImageChecksum();
        EXPECT_EQ(mapped.ComputeImageChecksum(), checksum);
        EXPECT_TRUE(mapped.CheckBytesUnchanged());
        EXPECT_EQ(mapped.GetChunkCount(), copied.GetChunkCount());
        if (change == Change::shorten) {
            std::filesystem::resize_file(path, 65536);
        } else {
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(1000);
            f.write("rewritten", 9);
        }
        const char* cause = change == Change::shorten ? base::kShortenedWhileReadCause
                                                      : base::kChangedWhileReadCause;

        EXPECT_EQ(copied.ComputeImageChecksum(), checksum);
        EXPECT_TRUE(copied.CheckBytesUnchanged());
        mapped.ComputeImageChecksum(); // reads every page, past the end too
        base::Result check = mapped.CheckBytesUnchanged();
        ASSERT_FALSE(check);
        EXPECT_EQ(check.Cause(), cause);
        EXPECT_EQ(check.Path(), path);
        for (const std::string& out : {dir.File("mcu.bin"), dir.File("kel.bin")}) {
            base::Result exported =
                out.ends_with("mcu.bin") ? mapped.ExportMcu(out) : mapped.ExportKel(out);
            EXPECT_FALSE(exported);
            EXPECT_EQ(exported.Cause(), cause);
            EXPECT_FALSE(test::Exists(out));
        }
        // Saved elsewhere or in place, changed bytes never reach a file; the
        // other program's version stays.
        const Bytes theirs = test::ReadFile(path);
        base::Result elsewhere = edited.OnSaveDocument(dir.File("out.fls"));
        EXPECT_FALSE(elsewhere);
        EXPECT_EQ(elsewhere.Cause(), cause);
        EXPECT_FALSE(test::Exists(dir.File("out.fls")));
        EXPECT_FALSE(edited.OnSaveDocument(path));
        EXPECT_EQ(test::ReadFile(path), theirs);
        EXPECT_TRUE(copied.ExportMcu(dir.File("mcu.bin")));
        EXPECT_EQ(test::ReadFile(dir.File("mcu.bin")),
                  Bytes(image.begin(), image.begin() + copied.GetMcuLength()));
        std::filesystem::remove(dir.File("mcu.bin"));
    }
}

TEST_F(LoadTest, FindsTheFirstKelAreaAcrossTheSearchsReadsAndKeepsTheMcuBytes) {
    // The search reads a file that is not mapped in blocks of growing size:
    // the KEL area at the start of the first, second and third block, within
    // one, and far into the file; a KEL magic off the 64 KiB steps and one
    // later in the file must not count.
    for (uint32_t mcu : {0u, 65536u, 262144u, 327680u, 786432u, 3u * 1048576 + 65536}) {
        Bytes mcuBytes = test::PseudoRandomBytes(mcu, 7);
        const uint8_t magic[5] = {'K', 'E', 'L', 0, 'V'};
        if (mcu > 70000)
            std::copy(magic, magic + 5, mcuBytes.begin() + 65536 + 3);
        Bytes image = ImageBuilder()
                          .McuBytes(mcuBytes)
                          .Header({"V 1.0"}, "PKG1")
                          .Chunk("ABCD", "0001", Bytes(16, 1))
                          .End()
                          .KelLength(131072)
                          .Build();
        // A second KEL header in the KEL area's free bytes, at a step of 64 KiB.
        std::copy(magic, magic + 5, image.begin() + mcu + 65536);
        test::WriteFile(dir.File("phone.fls"), image);
        for (CkelNokiaFlash::Bytes bytes :
             {CkelNokiaFlash::Bytes::copied, CkelNokiaFlash::Bytes::mapped}) {
            SCOPED_TRACE("MCU part of " + std::to_string(mcu) + " bytes, " +
                         (bytes == CkelNokiaFlash::Bytes::copied ? "copied" : "mapped"));
            CkelNokiaFlash loaded;
            ASSERT_TRUE(loaded.OpenImage(dir.File("phone.fls"), false, bytes));
            EXPECT_EQ(loaded.GetKelOffset(), mcu);
            EXPECT_EQ(loaded.GetKelLength(), 131072u);
            ASSERT_EQ(loaded.GetMcuLength(), mcu);
            if (mcu > 0) {
                const base::MemFile* m = loaded.GetMcuSegment().GetMemFile();
                EXPECT_TRUE(std::equal(mcuBytes.begin(), mcuBytes.end(), m->Data()));
                EXPECT_EQ(loaded.GetMcuChecksum(), base::ReadU16BE(mcuBytes.data() + 34));
            }
            ASSERT_EQ(loaded.GetChunkCount(), 2u);
            EXPECT_EQ(loaded.GetChunk(0)->GetName(), "ABCD");
        }
    }
}

TEST_F(LoadTest, AFileTooLargeForMemoryThatHoldsNoImageIsSaidToHoldNone) {
    // The search reads a copied file in blocks it keeps for the MCU part;
    // where memory runs out it still searches the whole file, so that a
    // file holding no image says so, and an image's MCU part that memory
    // cannot hold is refused as before.
    test::WriteFile(dir.File("noise.bin"), test::PseudoRandomBytes(3u << 20, 5));
    test::WriteFile(dir.File("large.fls"), ImageBuilder()
                                               .Mcu(3u << 20)
                                               .Header({"V 1.0"}, "PKG1")
                                               .Chunk("ABCD", "0001", Bytes(16, 1))
                                               .End()
                                               .Build());
    base::MemFile::SetGrowthLimitForTesting(1u << 20);
    CkelNokiaFlash noise;
    const base::Result none = noise.OpenImage(dir.File("noise.bin"), false);
    CkelNokiaFlash large;
    const base::Result tooLarge = large.OpenImage(dir.File("large.fls"), false);
    // The search itself still finds the KEL area, past all that it could keep.
    std::unique_ptr<base::Stream> stream =
        base::OpenStream(dir.File("large.fls"), base::DiskFile::Mode::read);
    const base::Result found = large.FindKelArea(*stream);
    const uint64_t at = stream->GetPosition();
    base::MemFile::SetGrowthLimitForTesting(0);
    EXPECT_TRUE(found);
    EXPECT_EQ(at, 3u << 20);
    EXPECT_EQ(none.Cause(), "no KEL area at any multiple of 64 KiB");
    EXPECT_FALSE(tooLarge);
    EXPECT_FALSE(large.HasMcu());
    // With memory enough, the same image opens.
    ASSERT_TRUE(large.OpenImage(dir.File("large.fls"), false));
    EXPECT_EQ(large.GetKelOffset(), 3u << 20);
}

} // namespace
