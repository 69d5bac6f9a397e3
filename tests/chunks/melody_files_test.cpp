/*
 * Tone chunks are built in memory, written out as one file per tone, read back or added to, and
 * the resulting bytes compared with the expected ones. Tone makes one record, ToneChunk joins
 * records and closes them with the end record, and the MelodyFiles fixture supplies the folder.
 * Export names its files base.name.index; import takes one such name, works back to the base and
 * gathers the whole set, while AddTones takes exactly the files it is given. Import and addition
 * are held to all or nothing: the chunk keeps its bytes when a file or memory fails.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/path.h"
#include "chunk_fixtures.h"
#include "chunks/tone_chunk.h"
#include "support/test_files.h"

namespace {

using test::Bytes;
using test::Cat;

// A tone record whose length is a multiple of 4 (extra adds bytes of tone data).
Bytes Tone(uint32_t number, const std::string& desc, const std::string& name, size_t extra = 0) {
    // The fixed fields take 18 bytes, the name length and the byte after the name included. "Ring"
    // makes that 22, so 2 data bytes bring the record to 24. The outer % 4 turns a gap of 4 into
    // 0. The total stays a multiple of 4 only if extra is one too.
    size_t data = (4 - (18 + name.size()) % 4) % 4 + extra;
    // The number seeds the tone data, so records with different numbers also differ in their data
    // and a mix-up shows in a byte comparison.
    Bytes rest =
        Cat({test::Name4(desc), Bytes{1, 2, 3, 4}, Bytes{static_cast<uint8_t>(name.size())},
             test::ToBytes(name), Bytes{0}, test::PseudoRandomBytes(data, number)});
    return test::Record(number, rest);
}

std::unique_ptr<CkelNokiaFlash_Chunk_Tone> ToneChunk(const std::vector<Bytes>& records) {
    Bytes body;
    for (const Bytes& r : records)
        body.insert(body.end(), r.begin(), r.end());
    // The end record is added even to an empty list, so ToneChunk({}) has a body of just those 16
    // bytes.
    body = Cat({body, test::EndRecordBytes()});
    return test::ChunkOf<CkelNokiaFlash_Chunk_Tone>("TONE", body);
}

class MelodyFiles : public ::testing::Test {
protected:
    std::string In(const std::string& name) const { return dir.File("tones/" + name); }
    // The folder sits one level below dir, so a file whose name climbed out of it would turn up in
    // dir, where a test can look.
    void SetUp() override { ASSERT_EQ(test::MakeDir(dir.File("tones"), 0700), 0); }
    // Names come in the order FindFiles gives; the tests compare them with lists in byte order,
    // where '.' sorts before '_'.
    std::vector<std::string> Listed() const {
        std::vector<std::string> names;
        for (const std::string& p : base::FindFiles(dir.File("tones/*")))
            names.push_back(base::FileNameOf(p));
        return names;
    }
    // Reads the list as it stands, without calling ParseTones, so after an import or addition it
    // also checks that the call renewed the list.
    std::vector<uint32_t> Numbers(CkelNokiaFlash_Chunk_Tone& chunk) {
        std::vector<uint32_t> out;
        for (const auto& t : chunk.GetSubChunks())
            out.push_back(t->number);
        return out;
    }

    test::TempDir dir;
};

TEST(MelodyNames, FileNamesAndImportBase) {
    // The base loses its extension, then name and index follow, each after a dot. Three digits are
    // a minimum: index 1000 keeps all four.
    EXPECT_EQ(MelodyFilePath("/t/mytones.fls", "Ring", 0), "/t/mytones.Ring.000");
    EXPECT_EQ(MelodyFilePath("/t/mytones", "Beep", 1), "/t/mytones.Beep.001");
    EXPECT_EQ(MelodyFilePath("/t/mytones.fls", "a.b", 1000), "/t/mytones.a.b.1000");
    // The display name comes from the image: it never leaves the folder.
    EXPECT_EQ(MelodyFilePath("/t/m.fls", "../../x", 2), "/t/m..._.._x.002");
    // The backslash, 0x01 and the zero byte each become one underscore. The zero byte is appended
    // as a string of its own because a plain literal would end at it.
    EXPECT_EQ(MelodyFilePath("/t/m.fls", "a\\b\x01" + std::string(1, '\0'), 3), "/t/m.a_b__.003");
    EXPECT_EQ(SafeFileNamePart("caf\xE9 ~"), "caf\xE9 ~");

    EXPECT_EQ(MelodyImportBase("/t/mytones.Ring.000"), "/t/mytones");
    // Just the last two dotted parts are cut, so with a name that has a dot in it, part of the
    // name stays in the base.
    EXPECT_EQ(MelodyImportBase("/t/mytones.a.b.000"), "/t/mytones.a");
    EXPECT_EQ(MelodyImportBase("mytones.Ring.000"), "mytones");
}

TEST_F(MelodyFiles, ExportThenImportGivesTheSameBytes) {
    // The third tone has no name, so its file is named after its description, DESC.
    auto chunk =
        ToneChunk({Tone(1, "RING", "Ring", 40), Tone(2, "BEEP", "Beep"), Tone(3, "DESC", "", 8)});
    Bytes before = test::SegmentBytes(*chunk);
    ASSERT_TRUE(chunk->ExportTones(In("mytones.fls")));
    EXPECT_EQ(Listed(), (std::vector<std::string>{"mytones.Beep.001", "mytones.DESC.002",
                                                  "mytones.Ring.000"}));
    EXPECT_EQ(test::ReadFile(In("mytones.Ring.000")), Tone(1, "RING", "Ring", 40));
    EXPECT_EQ(test::SegmentBytes(*chunk), before);

    auto other = ToneChunk({Tone(9, "X", "x")});
    // The second file of the set brings in all three, since the path serves only to find the base.
    // Tone 9 is gone afterwards: import replaces the list.
    ASSERT_TRUE(other->ImportTones(In("mytones.Beep.001")));
    EXPECT_EQ(test::SegmentBytes(*other), before);
    EXPECT_EQ(Numbers(*other), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(MelodyFiles, ExportKeepsUnsafeNamesInTheFolder) {
    // Slashes become underscores and dots stay. The name ".." gives "m....002": the separator, its
    // own two dots and the dot before the index. The second tone shows that a description used as
    // a name is cleaned too.
    auto chunk = ToneChunk({Tone(1, "D", "../../x"), Tone(2, "a/b", ""), Tone(3, "D", "..")});
    ASSERT_TRUE(chunk->ExportTones(In("m")));
    EXPECT_EQ(Listed(), (std::vector<std::string>{"m....002", "m..._.._x.000", "m.a_b.001"}));
    std::vector<std::string> top;
    for (const std::string& p : base::FindFiles(dir.File("*")))
        top.push_back(base::FileNameOf(p));
    EXPECT_TRUE(top.empty()); // nothing beside the folder
}

TEST_F(MelodyFiles, ExportReportsAFileThatCannotBeWritten) {
    auto chunk = ToneChunk({Tone(1, "A", "A"), Tone(2, "B", "B"), Tone(3, "C", "C")});
    // A folder in the way of the second file: the set is refused, and none
    // of it is written.
    ASSERT_EQ(test::MakeDir(In("m.B.001"), 0700), 0);
    base::Result exported = chunk->ExportTones(In("m"));
    EXPECT_EQ(exported.Cause(), "is a folder");
    EXPECT_EQ(exported.Path(), In("m.B.001"));
    EXPECT_FALSE(test::Exists(In("m.A.000")));
    EXPECT_FALSE(test::Exists(In("m.C.002")));

    // A write error in any file.
    int operations = 0;
    {
        // An injector made with 0 only counts; one made with n fails the n-th operation. The block
        // ends the counting before the loop makes injectors of its own.
        test::FaultInjector count(0);
        EXPECT_TRUE(chunk->ExportTones(In("w")));
        operations = count.Operations();
    }
    // At least one operation per file. With a count of 0 the loop below would pass without testing
    // anything.
    ASSERT_GE(operations, 3);
    for (int n = 1; n <= operations; ++n) {
        test::FaultInjector fault(n);
        EXPECT_FALSE(chunk->ExportTones(In("w"))) << n;
    }

    // No tones: nothing to write, success.
    auto empty = ToneChunk({});
    EXPECT_TRUE(empty->ExportTones(In("none")));
    EXPECT_FALSE(test::Exists(In("none.000")));
}

TEST_F(MelodyFiles, ImportTakesIndexes0To399InOrder) {
    test::WriteFile(In("mytones.A.000"), Tone(10, "A", "A"));
    test::WriteFile(In("mytones.B.001"), Tone(11, "B", "B"));
    test::WriteFile(In("mytones.C.005"), Tone(15, "C", "C"));
    test::WriteFile(In("mytones.D.399"), Tone(16, "D", "D"));
    test::WriteFile(In("mytones.E.400"), Tone(17, "E", "E"));
    // Two files for one index: the first by name wins.
    test::WriteFile(In("mytones.F.003"), Tone(13, "F", "F"));
    test::WriteFile(In("mytones.G.003"), Tone(14, "G", "G"));
    // The stem is compared case-sensitively.
    test::WriteFile(In("MYTONES.Ring.002"), Tone(12, "R", "R"));
    test::WriteFile(In("other.A.004"), Tone(18, "O", "O"));

    auto chunk = ToneChunk({Tone(1, "X", "x")});
    ASSERT_TRUE(chunk->ImportTones(In("mytones.A.000")));
    // Gaps do not stop the search: 2 and 4 have no file with this stem, yet 5 and 399 are reached.
    EXPECT_EQ(Numbers(*chunk), (std::vector<uint32_t>{10, 11, 13, 15, 16}));
    EXPECT_TRUE(test::HasValidLengthAndChecksum(*chunk));
    EXPECT_EQ(chunk->GetName(), "TONE");

    // Export numbers by position in the list, not by the index a tone came from: C, read from 005,
    // is fourth and gets 003, and D goes from 399 to 004.
    ASSERT_TRUE(chunk->ExportTones(In("again")));
    EXPECT_TRUE(test::Exists(In("again.C.003")));
    EXPECT_TRUE(test::Exists(In("again.D.004")));
}

TEST_F(MelodyFiles, ImportOfABaseWithoutFilesLeavesNoTones) {
    auto chunk = ToneChunk({Tone(1, "X", "x")});
    // Both "here" and "000" are cut off, leaving the base "nothing". Finding no file is a success
    // that still drops the old tone: 20 bytes of chunk header and 16 of end record remain.
    ASSERT_TRUE(chunk->ImportTones(In("nothing.here.000")));
    EXPECT_EQ(chunk->GetLength(), 36u);
    EXPECT_TRUE(chunk->GetSubChunks().IsEmpty());
    EXPECT_TRUE(test::HasValidLengthAndChecksum(*chunk));
}

TEST_F(MelodyFiles, FilesOfOddSizeArePaddedSoTheWalkFindsTheNext) {
    // Records of 30 and 27 bytes, as files of those sizes, with short names.
    Bytes odd1 = test::RawRecord(1, 30, Bytes(22, 0x11));
    Bytes odd2 = test::RawRecord(2, 27, Bytes(19, 0x22));
    // Byte 16 is the name length. Left at 0x11 it would claim 17 name bytes, 35 with the fixed
    // fields, in a record of 30.
    odd1[16] = 3;
    odd2[16] = 0;
    test::WriteFile(In("m.A.000"), odd1);
    test::WriteFile(In("m.B.001"), odd2);
    auto chunk = ToneChunk({});
    ASSERT_TRUE(chunk->ImportTones(In("m.A.000")));
    Bytes actual = test::SegmentBytes(*chunk);
    // The 20-byte chunk header is taken from the result itself; its length and checksum are
    // checked separately below. Filler of 0xFF takes 30 bytes to 32 and 27 to 28.
    Bytes expected = Cat({Bytes(actual.begin(), actual.begin() + 20), odd1, Bytes{0xFF, 0xFF}, odd2,
                          Bytes{0xFF}, test::EndRecordBytes()});
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(Numbers(*chunk), (std::vector<uint32_t>{1, 2}));
    // The length field does not count the filler, so whoever walks the records must round it up to
    // 4.
    EXPECT_EQ(chunk->GetSubChunks()[0]->length, 30u);
    EXPECT_TRUE(test::HasValidLengthAndChecksum(*chunk));

    // Add after an existing record of odd length.
    ASSERT_TRUE(chunk->AddTones({In("m.A.000")}));
    EXPECT_EQ(Numbers(*chunk), (std::vector<uint32_t>{1, 2, 1}));
    EXPECT_EQ(chunk->GetSubChunks()[2]->start, 20u + 32 + 28);
    EXPECT_TRUE(test::HasValidLengthAndChecksum(*chunk));
}

TEST_F(MelodyFiles, AddAppendsAfterTheExistingTones) {
    KEL_SKIP_ON_WINDOWS("a tone file name with '|', which Windows names refuse");
    test::WriteFile(In("one"), Tone(5, "O", "one"));
    test::WriteFile(In("two|with bar"), Tone(6, "T", "two", 12));
    auto chunk = ToneChunk({Tone(1, "A", "A"), Tone(2, "B", "B")});
    Bytes before = test::SegmentBytes(*chunk);
    // A file that cannot be read fails the whole addition, naming it.
    base::Result missing = chunk->AddTones({In("one"), In("missing"), In("two|with bar")});
    EXPECT_EQ(missing.Cause(), "file does not exist");
    EXPECT_EQ(missing.Path(), In("missing"));
    EXPECT_EQ(test::SegmentBytes(*chunk), before);
    ASSERT_TRUE(chunk->AddTones({In("one"), In("two|with bar")}));
    EXPECT_EQ(Numbers(*chunk), (std::vector<uint32_t>{1, 2, 5, 6}));
    Bytes after = test::SegmentBytes(*chunk);
    // The old records stay byte for byte, the files follow, then the end record.
    EXPECT_TRUE(std::equal(before.begin() + 8, before.end() - 16, after.begin() + 8));
    EXPECT_TRUE(std::equal(after.end() - 16, after.end(), test::EndRecordBytes().begin()));
    EXPECT_TRUE(test::HasValidLengthAndChecksum(*chunk));

    auto empty = ToneChunk({});
    ASSERT_TRUE(empty->AddTones({In("one")}));
    EXPECT_EQ(test::SegmentBytes(*empty).size(), 20u + Tone(5, "O", "one").size() + 16);

    // A chunk that was never loaded has no bytes to append to, and the addition fails.
    CkelNokiaFlash_Chunk_Tone none;
    EXPECT_FALSE(none.AddTones({In("one")}));
}

TEST_F(MelodyFiles, FailedImportsAndAddsLeaveTheChunk) {
    // This file comes to 70020 bytes, which also puts it over the growth limit of 40000 set
    // further down.
    test::WriteFile(In("m.A.000"), Tone(5, "A", "A", 70000));
    test::WriteFile(In("m.B.001"), Tone(6, "B", "B"));
    auto chunk = ToneChunk({Tone(1, "A", "A"), Tone(2, "B", "B")});
    Bytes before = test::SegmentBytes(*chunk);
    for (bool add : {false, true}) {
        int operations = 0;
        {
            test::FaultInjector count(0);
            // The successful run that counts operations uses a chunk of its own, with the same
            // tones, because it changes the chunk.
            auto probe = ToneChunk({Tone(1, "A", "A"), Tone(2, "B", "B")});
            EXPECT_TRUE(add ? probe->AddTones({In("m.A.000"), In("m.B.001")})
                            : probe->ImportTones(In("m.A.000")));
            operations = count.Operations();
        }
        ASSERT_GE(operations, 2);
        for (int n = 1; n <= operations; ++n) {
            test::FaultInjector fault(n);
            EXPECT_FALSE(add ? chunk->AddTones({In("m.A.000"), In("m.B.001")})
                             : chunk->ImportTones(In("m.A.000")))
                << n;
            EXPECT_EQ(test::SegmentBytes(*chunk), before) << n;
        }
    }
    // Memory running out while the new chunk grows.
    base::MemFile::SetGrowthLimitForTesting(40000);
    EXPECT_FALSE(chunk->ImportTones(In("m.A.000")));
    EXPECT_FALSE(chunk->AddTones({In("m.A.000")}));
    // The limit is shared by all memory files, so it has to be lifted again; 0 means none.
    base::MemFile::SetGrowthLimitForTesting(0);
    EXPECT_EQ(test::SegmentBytes(*chunk), before);
    EXPECT_EQ(Numbers(*chunk), (std::vector<uint32_t>{1, 2}));
}

} // namespace
