// Hostile files: names that try to leave the chosen folder, oversized text
// lines, truncated images, and very large record counts. Each gets a clear
// result (refused, or loaded), and no file appears outside the chosen folder.
// The times of the large cases are printed for twice the input as well.

#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <sys/stat.h>

#include "app/demo_image.h"
#include "app/details_table.h"
#include "app/window_texts.h"
#include "base/path.h"
#include "base/text.h"
#include "chunks/chunk_fixtures.h"
#include "chunks/text_chunk.h"
#include "chunks/tone_chunk.h"
#include "image/flash.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

using test::Bytes;
using test::Cat;
using test::Name4;
using test::U32;

Bytes ToneRecord(uint32_t number, const std::string& description, const std::string& name) {
    return test::Record(number,
                        Cat({Name4(description), U32(0), Bytes{static_cast<uint8_t>(name.size())},
                             test::ToBytes(name), Bytes{0}, Bytes(7, 0x3A)}));
}

bool LoadBytes(CkelNokiaFlash& doc, const Bytes& bytes) {
    base::MemFile file;
    if (!bytes.empty())
        file.Write(bytes.data(), bytes.size());
    file.SeekToBegin();
    return doc.LoadImage(file).Ok();
}

// The fastest of three runs, in seconds.
double Seconds(const std::function<void()>& run) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        auto start = std::chrono::steady_clock::now();
        run();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// Runs the work on n and on 2n items and prints both times: twice the input
// should take about twice the time. Only printed, never asserted: the
// machines that run the tests are shared and their timings are noise; the
// benchmarks hold the speed targets.
void ReportGrowth(const char* what, const std::function<void(int)>& run, int n) {
    double once = Seconds([&] { run(n); });
    double twice = Seconds([&] { run(2 * n); });
    std::printf("%s: %d in %.4f s, %d in %.4f s (ratio %.2f)\n", what, n, once, 2 * n, twice,
                twice / std::max(once, 1e-9));
}

class HostileTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::MakeDir(Chosen(""), 0755);
        const char* old = std::getenv("TMPDIR");
        hadTmp_ = old != nullptr;
        if (old)
            oldTmp_ = old;
        test::MakeDir(dir.File("tmp"), 0700);
        test::SetEnv("TMPDIR", dir.File("tmp").c_str(), 1);
    }
    void TearDown() override {
        // Nothing outside the chosen folder, no temporary file left.
        EXPECT_EQ(dir.List(), (std::vector<std::string>{"chosen", "tmp"}));
        EXPECT_EQ(base::FindFiles(dir.File("tmp/*")), std::vector<std::string>{});
        if (hadTmp_)
            test::SetEnv("TMPDIR", oldTmp_.c_str(), 1);
        else
            test::UnsetEnv("TMPDIR");
    }
    std::string Chosen(const std::string& name) const { return dir.File("chosen/") + name; }
    std::vector<std::string> ChosenFiles() const {
        std::vector<std::string> names;
        for (const std::string& path : base::FindFiles(Chosen("*")))
            names.push_back(base::FileNameOf(path));
        return names;
    }

    test::TempDir dir;
    test::RecordingHost host;

private:
    std::string oldTmp_;
    bool hadTmp_ = false;
};

// Tone names and descriptions that hold separators, "..", control bytes and
// bytes above 0x7F each give one melody file inside the chosen folder, and
// the files import back to the same tones.
TEST_F(HostileTest, ToneNamesCannotLeaveTheChosenFolder) {
    const std::vector<std::pair<std::string, std::string>> tones = {
        {"RING", "../../escape"},
        {"ABS", "/etc/passwd"},
        {"SUB", "sub/x"},
        {"DOTS", ".."},
        {"CTRL", "a\x01\x1F\x7F"},
        {"HIGH", "\xE9\xFF"},
        {"../x", ""},
        {"/", ""},
        {"..", ""},
        {"a\\b", "c\\d"},
        {"\x01\x02", "\x80"},
        {"", ""},
    };
    Bytes body;
    uint32_t number = 1;
    for (const auto& [description, name] : tones)
        body = Cat({body, ToneRecord(number++, description, name)});
    body = Cat({body, test::EndRecordBytes()});
    CkelNokiaFlash doc;
    ASSERT_TRUE(LoadBytes(doc, test::ImageBuilder().Chunk("TONE", "1", body).End().Build()));
    const Bytes before = test::SegmentBytes(*doc.FindChunk("TONE"));

    ASSERT_TRUE(doc.ExportToneChunk(Chosen("t.fls")));
    std::vector<std::string> files = ChosenFiles();
    EXPECT_EQ(files.size(), tones.size());
    // Each name is one plain name in the chosen folder on every system: no
    // separator of either (a backslash is one on Windows) and no control byte,
    // which a shell or a file manager would show as something else.
    for (const std::string& name : files) {
        EXPECT_TRUE(base::IsPlainFileName(name)) << name;
        EXPECT_TRUE(std::none_of(name.begin(), name.end(), [](char c) {
            return static_cast<uint8_t>(c) < 0x20 || c == '/' || c == '\\';
        })) << testing::PrintToString(name);
    }

    // Importing from the first file brings every tone back, byte for byte.
    ASSERT_TRUE(doc.ImportToneChunk(Chosen("t.x.000")));
    EXPECT_EQ(test::SegmentBytes(*doc.FindChunk("TONE")), before);
}

// Part names and image names that point elsewhere refuse the whole open: no
// part is read from outside the description's folder.
TEST_F(HostileTest, DescriptionNamesOutsideTheFolderAreRefused) {
    CkelNokiaFlash source;
    ASSERT_TRUE(LoadBytes(source, test::TypicalImage().Build()));
    std::string description;
    ASSERT_TRUE(source.Explode(Chosen("p.fls"), description));
    const std::string good = test::ReadText(description);
    struct Case {
        const char* what;
        std::string from;
        std::string to;
    };
    const Case cases[] = {
        {"chunk ../x", "p.1_TEXT.fls", "../x"},
        {"MCU /etc/passwd", "p.MCU.fls", "/etc/passwd"},
        {"header sub/x", "p.KEL.fls", "sub/x"},
        {"tail ..", "p.CRC.fls", ".."},
        {"image name ../x.fls", "\r\n[KEL_Length]", "/../x.fls\r\n[KEL_Length]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = good;
        size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, c.from.size(), c.to);
        test::WriteText(Chosen("h.Exploded"), text);
        CkelNokiaFlash doc;
        base::Result opened = doc.OnOpenDocument(Chosen("h.Exploded"));
        EXPECT_FALSE(opened);
        EXPECT_FALSE(doc.HasChunks());
        EXPECT_FALSE(opened.Cause().empty());
    }
    // The unchanged description still opens.
    test::WriteText(Chosen("h.Exploded"), good);
    CkelNokiaFlash doc;
    EXPECT_TRUE(doc.OnOpenDocument(Chosen("h.Exploded")));
}

// Strings files that the import cannot take refuse it and leave the chunk as
// it was; an overlong name is cut to the four bytes a record holds.
TEST_F(HostileTest, OversizedTextFilesAreRefusedOrCut) {
    auto chunk = test::RebuiltTextChunk({{1, "Engl", 1, {"Hello"}}});
    CkelNokiaFlash doc;
    ASSERT_TRUE(LoadBytes(doc, test::ImageBuilder()
                                   .RawChunk(test::SegmentBytes(*chunk))
                                   .End()
                                   .KelLength(1 << 20)
                                   .Build()));
    struct Case {
        const char* what;
        std::string strings;
        std::string pck; // empty: no ".pck" file
        bool imported;
    };
    const Case cases[] = {
        {"missing .pck", "0\tEngl\tHello\n", "", false},
        {"text of 5000 characters", "0\tEngl\t" + std::string(5000, 'x') + "\n", "1\tEngl\t1\n",
         false},
        {"text unescaping to 256 bytes", "0\tEngl\t" + std::string(256, 'y') + "\n", "1\tEngl\t1\n",
         false},
        {"bad escape", "0\tEngl\t\\xZZ\n", "1\tEngl\t1\n", false},
        {"name of 300 characters", "0\t" + std::string(300, 'N') + "\tHi\n",
         "1\t" + std::string(300, 'N') + "\t1\n", true},
        {"line of a megabyte", "0\tEngl\t" + std::string(1 << 20, 'z'), "1\tEngl\t1\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes before = test::SegmentBytes(*doc.FindChunk("TEXT"));
        base::RemoveFile(Chosen("s.pck"));
        test::WriteText(Chosen("s.txt"), c.strings);
        if (!c.pck.empty())
            test::WriteText(Chosen("s.pck"), c.pck);
        bool imported = doc.ImportTextChunk(Chosen("s.txt")).Ok();
        std::printf("text import, %s: %s\n", c.what, imported ? "imported" : "refused");
        EXPECT_EQ(imported, c.imported);
        if (!imported)
            EXPECT_EQ(test::SegmentBytes(*doc.FindChunk("TEXT")), before);
        else
            EXPECT_TRUE(test::HasValidLengthAndChecksum(*doc.FindChunk("TEXT")));
    }
}

// The demo image cut at every 4 KiB: refused while the KEL area is not there
// or its first chunk does not fit, otherwise loaded with the chunks that fit,
// in order; nothing reads past the bytes there are.
TEST_F(HostileTest, TruncatedImagesAreRefusedOrLoadWhatFits) {
    CkelNokiaFlash demo;
    ASSERT_TRUE(BuildDemoImage(demo));
    base::MemFile whole;
    ASSERT_TRUE(demo.WriteImage(whole));
    const Bytes image(whole.Data(), whole.Data() + whole.GetLength());
    int refused = 0;
    int loaded = 0;
    for (size_t size = 0; size < image.size(); size += 4096) {
        CkelNokiaFlash doc;
        if (!LoadBytes(doc,
                       Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size)))) {
            ++refused;
            EXPECT_FALSE(doc.HasChunks());
            continue;
        }
        ++loaded;
        ASSERT_LE(doc.GetChunkCount(), demo.GetChunkCount());
        for (size_t i = 0; i < doc.GetChunkCount(); ++i)
            EXPECT_EQ(test::SegmentBytes(*doc.GetChunk(i)), test::SegmentBytes(*demo.GetChunk(i)));
        (void)ComputeWindowTexts(&doc);
    }
    std::printf("demo image cut at every 4 KiB: %d refused, %d loaded\n", refused, loaded);
    EXPECT_GT(refused, 0);
    EXPECT_GT(loaded, 0);
}

// A chunk shorter than the length and name fields the walk read from it: the
// walk goes on after it, so that the chunks after it are kept and saved; only
// where it would be the last chunk walked (its name then comes from bytes that
// are no part of the image) does it end the walk. Whatever loads saves to an
// image that loads again as the same image.
TEST_F(HostileTest, AChunkShorterThanItsLengthFieldIsWalkedOver) {
    const Bytes abcd = test::ChunkBytes("ABCD", "1", Bytes(8, 1));
    // The chunk after the short one, its stored checksum printable, so that
    // the name the walk reads across the two passes.
    const Bytes next = test::ChunkBytesWithChecksum("ABCD", "1", Bytes(8, 1), 0x41424344);
    for (uint32_t length : {8u, 11u}) {
        SCOPED_TRACE(length);
        const Bytes shortChunk = Cat({U32(0x77474871), U32(length), Bytes(length - 8, 'X')});
        CkelNokiaFlash kept;
        const Bytes image = test::ImageBuilder()
                                .RawChunk(abcd)
                                .RawChunk(Cat({shortChunk, next}))
                                .End()
                                .FreeByte(0xFF)
                                .Build();
        ASSERT_TRUE(LoadBytes(kept, image));
        ASSERT_EQ(kept.GetChunkCount(), 4u);
        EXPECT_EQ(kept.GetChunk(1)->GetLength(), length);
        EXPECT_EQ(kept.GetChunk(2)->GetName(), "ABCD");
        EXPECT_TRUE(kept.GetChunk(3)->IsEndMarker());
        base::MemFile saved;
        ASSERT_TRUE(kept.WriteImage(saved));
        EXPECT_EQ(Bytes(saved.Data(), saved.Data() + saved.GetLength()), image);
    }
    for (uint32_t length : {1u, 4u, 8u, 11u}) {
        SCOPED_TRACE(length);
        // As the last chunk walked it ends the walk, and the image saves and
        // loads again as itself.
        Bytes last = Cat({U32(0x77474871), U32(length), Name4("A"), Bytes(8, 0x01)});
        CkelNokiaFlash doc;
        ASSERT_TRUE(LoadBytes(doc, test::ImageBuilder().RawChunk(abcd).RawChunk(last).Build()));
        const size_t count = doc.GetChunkCount();
        EXPECT_GE(count, 1u);
        EXPECT_GE(doc.GetChunk(count - 1)->GetLength(), 12u);
        base::MemFile written;
        ASSERT_TRUE(doc.WriteImage(written));
        CkelNokiaFlash again;
        ASSERT_TRUE(LoadBytes(again, Bytes(written.Data(), written.Data() + written.GetLength())));
        EXPECT_EQ(again.GetChunkCount(), count);
        base::MemFile rewritten;
        ASSERT_TRUE(again.WriteImage(rewritten));
        EXPECT_EQ(Bytes(rewritten.Data(), rewritten.Data() + rewritten.GetLength()),
                  Bytes(written.Data(), written.Data() + written.GetLength()));
    }
}

// Whatever opens saves to an image that opens the same, with its checksums
// updated or not: no save writes a field of one chunk (its checksum, its
// length) into the bytes of another. A chunk shorter than its fields has them
// in the chunk after it; the update leaves both checksums and says so.
TEST_F(HostileTest, WhatOpensSavesToWhatOpensTheSame) {
    const test::ImageBuilder small = test::ImageBuilder()
                                         .Mcu(65536)
                                         .Chunk("TEXT", "1", Bytes(24, 0x41))
                                         .Chunk("ABCD", "2", Bytes(8, 0x01))
                                         .Chunk("EFGH", "", {})
                                         .End();
    const Bytes image = small.Build();
    std::vector<uint32_t> starts;
    for (uint32_t at = small.ChunksOffset(); at < small.ChunksEnd();
         at += base::ReadU32BE(image.data() + at + 4))
        starts.push_back(at);

    int opened = 0;
    int noted = 0;
    auto expectSavesAsItOpens = [&](const Bytes& bytes, const std::string& what) {
        SCOPED_TRACE(what);
        CkelNokiaFlash doc;
        if (!LoadBytes(doc, bytes))
            return;
        ++opened;
        for (bool update : {false, true}) {
            SCOPED_TRACE(update ? "checksums updated" : "as loaded");
            std::vector<std::string> notes;
            if (update && !doc.UpdateAllChecksums(&notes))
                continue;
            noted += notes.empty() ? 0 : 1;
            base::MemFile saved;
            if (!doc.WriteImage(saved))
                continue;
            CkelNokiaFlash again;
            ASSERT_TRUE(LoadBytes(again, Bytes(saved.Data(), saved.Data() + saved.GetLength())));
            ASSERT_EQ(again.GetChunkCount(), doc.GetChunkCount());
            for (size_t i = 0; i < doc.GetChunkCount(); ++i)
                EXPECT_EQ(test::SegmentBytes(*again.GetChunk(i)),
                          test::SegmentBytes(*doc.GetChunk(i)))
                    << "chunk " << i;
        }
    };
    for (size_t c = 0; c < starts.size(); ++c)
        for (uint32_t length = 0; length <= 40; ++length) {
            Bytes changed = image;
            base::WriteU32BE(changed.data() + starts[c] + 4, length);
            expectSavesAsItOpens(changed, "chunk " + std::to_string(c) + " of length " +
                                              std::to_string(length));
        }
    // Random changes of one to four bytes of the chunks, the same each run.
    uint32_t seed = 2027;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 600; ++round) {
        Bytes changed = image;
        const uint32_t count = 1 + next() % 4;
        for (uint32_t k = 0; k < count; ++k)
            changed[small.ChunksOffset() + next() % (small.ChunksEnd() - small.ChunksOffset())] =
                static_cast<uint8_t>(next() >> 8);
        expectSavesAsItOpens(changed, "round " + std::to_string(round));
    }
    std::printf("chunk lengths and random changes: %d opened, %d updates with notes\n", opened,
                noted);
    EXPECT_GT(noted, 0);
}

// A change to the chunk whose first bytes are the name of a shorter chunk
// before it would make that chunk read otherwise: the update leaves it, and a
// save of such a change is refused with its cause.
TEST_F(HostileTest, TheFieldsOfAShortChunkAreNeverRewrittenThroughTheChunkAfterIt) {
    // An 8-byte chunk whose name the walk reads from the stale checksum of
    // the chunk after it ("ABCD").
    const Bytes next = test::ChunkBytesWithChecksum("WXYZ", "1", Bytes(8, 1), 0x41424344);
    const Bytes image = test::ImageBuilder()
                            .Chunk("ABCD", "1", Bytes(8, 1))
                            .RawChunk(Cat({U32(0x77474871), U32(8), next}))
                            .End()
                            .FreeByte(0xFF)
                            .Build();
    CkelNokiaFlash doc;
    ASSERT_TRUE(LoadBytes(doc, image));
    ASSERT_EQ(doc.GetChunkCount(), 4u);
    std::vector<std::string> notes;
    ASSERT_TRUE(doc.UpdateAllChecksums(&notes));
    // Its own checksum lies in its own bytes and is updated; the name the
    // walk read of it is the next chunk's checksum, which is left.
    EXPECT_EQ(notes, (std::vector<std::string>{"chunk 2: its checksum lies in the fields of the "
                                               "shorter chunk before it; left as it is"}));
    EXPECT_EQ(doc.GetChunk(1)->GetStoredChecksum(), 8u);
    EXPECT_EQ(test::SegmentBytes(*doc.GetChunk(2)), next);

    Bytes fresh = next;
    base::WriteU32BE(fresh.data(), 0x01020304);
    auto bytes = std::make_unique<base::MemFile>();
    bytes->Write(fresh.data(), fresh.size());
    ASSERT_TRUE(doc.ReplaceChunk(2, std::move(bytes)));
    base::MemFile saved;
    const base::Result written = doc.WriteImage(saved);
    EXPECT_FALSE(written);
    EXPECT_EQ(written.Cause(),
              "chunk 1 is shorter than its fields, and a change to the chunk after it would "
              "change them");
}

// Found by fuzzing: an image name holding a line end (a description can name
// one) made a later explode of that image fail; the description takes the
// chosen name in its place.
TEST_F(HostileTest, AnImageNameWithALineEndIsNotWrittenIntoADescription) {
    CkelNokiaFlash doc;
    test::WriteFile(Chosen("plain.fls"), test::TypicalImage().Build());
    ASSERT_TRUE(doc.OnOpenDocument(Chosen("plain.fls")));
    doc.SetPathName(Chosen("odd\rname.fls"), false);
    std::string description;
    ASSERT_TRUE(doc.Explode(Chosen("p.fls"), description));
    const std::string text = test::ReadText(description);
    EXPECT_NE(text.find("[Split_Name]\r\np.fls\r\n"), std::string::npos);
    CkelNokiaFlash reopened;
    ASSERT_TRUE(reopened.OnOpenDocument(description));
    EXPECT_EQ(reopened.GetPathName(), Chosen("p.fls"));
}

// 100,000 tiny chunks load, show and save.
TEST_F(HostileTest, ManyTinyChunksAreHandledInFull) {
    auto imageOf = [](int chunks) {
        const Bytes tiny = test::ChunkBytes("ABCD", "1", {});
        Bytes all;
        all.reserve(tiny.size() * static_cast<size_t>(chunks));
        for (int i = 0; i < chunks; ++i)
            all.insert(all.end(), tiny.begin(), tiny.end());
        return test::ImageBuilder()
            .RawChunk(all)
            .End()
            .KelLength(static_cast<uint32_t>(all.size()) + 4096)
            .Build();
    };
    const Bytes big = imageOf(100000);
    CkelNokiaFlash doc;
    ASSERT_TRUE(LoadBytes(doc, big));
    EXPECT_EQ(doc.GetChunkCount(), 100001u);
    ReportGrowth(
        "tiny chunks loaded, shown, updated and saved",
        [&](int n) {
            CkelNokiaFlash d;
            ASSERT_TRUE(LoadBytes(d, imageOf(n)));
            EXPECT_EQ(ComputeWindowTexts(&d).rows.size(), static_cast<size_t>(n) + 2);
            ASSERT_TRUE(d.UpdateAllChecksums());
            base::MemFile out;
            EXPECT_TRUE(d.WriteImage(out));
        },
        50000);
}

// A TEXT chunk of thousands of languages shows, exports and imports.
TEST_F(HostileTest, ThousandsOfLanguagesAreHandledInFull) {
    auto run = [&](int count) {
        std::vector<test::Language> languages;
        for (int i = 0; i < count; ++i)
            languages.push_back(
                {static_cast<uint32_t>(i + 1), base::Format("L%03X", i % 4096), 0, {"one", "two"}});
        auto chunk = test::RebuiltTextChunk(languages);
        ASSERT_TRUE(chunk);
        const Bytes bytes = test::SegmentBytes(*chunk);
        CkelNokiaFlash doc;
        ASSERT_TRUE(LoadBytes(doc, test::ImageBuilder()
                                       .RawChunk(bytes)
                                       .End()
                                       .KelLength(static_cast<uint32_t>(bytes.size()) * 2 + 4096)
                                       .Build()));
        EXPECT_EQ(BuildDetailsTable(&doc, DetailsKind::text).rows.size(),
                  static_cast<size_t>(count));
        ASSERT_TRUE(doc.ExportTextChunk(Chosen("many.txt")));
        ASSERT_TRUE(doc.ImportTextChunk(Chosen("many.txt")));
        EXPECT_EQ(test::SegmentBytes(*doc.FindChunk("TEXT")), bytes);
    };
    ReportGrowth("languages shown, exported and imported", run, 2000);
}

// A PLMN country of 255 operators of entry size 0 repeats its first entry 255
// times; many such countries show.
TEST_F(HostileTest, OperatorsOfEntrySizeZeroAreHandledInFull) {
    auto plmnImage = [](int countries) {
        Bytes entry = {0, 0x10, 0xF0, 3, 'O', 'n', 'e'};
        Bytes rest = Cat({Name4("ZZ"), Bytes{0x32, 0xF0, 255, 0}, entry});
        Bytes body;
        for (int i = 0; i < countries; ++i)
            body = Cat({body, test::Record(static_cast<uint32_t>(i + 1), rest)});
        body = Cat({body, test::EndRecordBytes()});
        return test::ImageBuilder()
            .Chunk("PLMN", "1", body)
            .End()
            .KelLength(static_cast<uint32_t>(body.size()) + 4096)
            .Build();
    };
    CkelNokiaFlash one;
    ASSERT_TRUE(LoadBytes(one, plmnImage(1)));
    DetailsTable table = BuildDetailsTable(&one, DetailsKind::plmn);
    ASSERT_EQ(table.rows.size(), 255u);
    EXPECT_EQ(table.rows[0], (std::vector<std::string>{"ZZ (230)", "One (01)", "230-01"}));
    EXPECT_EQ(table.rows[254], (std::vector<std::string>{"", "One (01)", "230-01"}));
    EXPECT_EQ(table.summary, "Total count of countries/operators: 1/255");

    ReportGrowth(
        "countries of 255 operators of entry size 0 shown",
        [&](int n) {
            CkelNokiaFlash doc;
            ASSERT_TRUE(LoadBytes(doc, plmnImage(n)));
            EXPECT_EQ(BuildDetailsTable(&doc, DetailsKind::plmn).rows.size(), 255u * n);
        },
        1000);
}

} // namespace
