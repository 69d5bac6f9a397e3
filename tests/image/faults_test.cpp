// Every operation that writes files or rebuilds a chunk, with the n-th write,
// seek or flush failing for every n in turn, and with every memory growth
// failing in turn: the failure is reported, the target file or the chunk is
// byte for byte as before, and no work or temporary file remains.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>

#include "app/demo_image.h"
#include "base/path.h"
#include "chunks/chunk_fixtures.h"
#include "chunks/text_chunk.h"
#include "chunks/tone_chunk.h"
#include "image/flash.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

using test::Bytes;

// The demo image's chunks behind a 64 KiB MCU part, in a KEL area just large
// enough for them: every chunk kind, small enough to write a hundred times.
Bytes CompactDemoImage() {
    CkelNokiaFlash demo;
    EXPECT_TRUE(BuildDemoImage(demo));
    uint32_t used = kKelHeaderSize + kTailSize;
    for (size_t i = 0; i < demo.GetChunkCount(); ++i)
        used += demo.GetChunk(i)->GetLength();
    demo.SetKelLength(used + 256);
    base::MemFile kel;
    EXPECT_TRUE(demo.WriteKelHeader(kel) && demo.WriteChunks(kel) &&
                demo.PadToTail(kel, used + 256) && demo.WriteChecksumTail(kel));
    Bytes image = test::PseudoRandomBytes(65536, 5);
    image.insert(image.end(), kel.Data(), kel.Data() + kel.GetLength());
    return image;
}

class FaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        if (old)
            oldTmp_ = old;
        hadTmp_ = old != nullptr;
        test::MakeDir(dir.File("tmp"), 0700);
        test::MakeDir(dir.File("out"), 0755);
        test::SetEnv("TMPDIR", dir.File("tmp").c_str(), 1);
        image = CompactDemoImage();
        test::WriteFile(dir.File("phone.fls"), image);
        ASSERT_TRUE(doc.OnOpenDocument(dir.File("phone.fls")));
        // The files the imports read.
        test::MakeDir(dir.File("in"), 0755);
        ASSERT_TRUE(doc.ExportTextChunk(dir.File("in/texts.txt")));
        ASSERT_TRUE(doc.ExportToneChunk(dir.File("in/tones.fls")));
        inFiles = Listing("in");
        ASSERT_GT(inFiles.size(), 3u);
    }
    void TearDown() override {
        base::MemFile::SetGrowthLimitForTesting(0);
        if (hadTmp_)
            test::SetEnv("TMPDIR", oldTmp_.c_str(), 1);
        else
            test::UnsetEnv("TMPDIR");
    }

    std::vector<std::string> Listing(const std::string& sub) const {
        std::vector<std::string> names;
        for (const std::string& path : base::FindFiles(dir.File(sub) + "/*"))
            names.push_back(base::FileNameOf(path));
        return names;
    }
    Bytes ChunkBytes(const char* name) const { return test::SegmentBytes(*doc.FindChunk(name)); }
    CkelNokiaFlash_Chunk_Text& Text() const {
        return *dynamic_cast<CkelNokiaFlash_Chunk_Text*>(doc.FindChunk("TEXT"));
    }

    // What must not change when the operation fails, and the folders that
    // must hold no more than before.
    struct Operation {
        const char* name;
        std::function<base::Result()> run;
        std::function<Bytes()> state;
    };

    void ExpectNoLeftovers(const std::vector<std::string>& out, int n) {
        EXPECT_EQ(Listing("tmp"), std::vector<std::string>{}) << n;
        EXPECT_EQ(Listing("in"), inFiles) << n;
        for (const std::string& name : Listing("out"))
            EXPECT_TRUE(std::find(out.begin(), out.end(), name) != out.end()) << name << " " << n;
        // Neither work files nor staging folders, wherever the files went.
        for (const char* sub : {"", "out", "in"})
            for (const std::string& name : test::FolderEntries(dir.File(sub)))
                EXPECT_TRUE(name.find(".work") == std::string::npos &&
                            name.rfind(".kelman-", 0) == std::string::npos)
                    << sub << "/" << name << " " << n;
    }

    // Fails the n-th write, seek or flush for n = 1, 2, ... until the
    // operation runs through; returns the number of points failed.
    int FaultLoop(const Operation& op, const std::vector<std::string>& out) {
        SCOPED_TRACE(op.name);
        const Bytes before = op.state();
        for (int n = 1;; ++n) {
            base::Result ok;
            bool fired;
            {
                test::FaultInjector faults(n);
                ok = op.run();
                fired = faults.Fired();
            }
            if (!fired) {
                EXPECT_TRUE(ok) << ok.Cause();
                return n - 1;
            }
            EXPECT_FALSE(ok) << n;
            EXPECT_EQ(ok.Cause(), "disk full") << n;
            // The failure names the file the user chose, never a work file.
            EXPECT_EQ(ok.Path().find(".kelman-"), std::string::npos) << n << ": " << ok.Path();
            EXPECT_EQ(op.state(), before) << n;
            ExpectNoLeftovers(out, n);
            if (HasFailure())
                return n;
        }
    }

    // Lets no memory file grow beyond limit bytes, for limits rising in steps
    // of 512 bytes until the operation runs through; returns the number of
    // limits that failed it.
    int MemoryLoop(const Operation& op) {
        SCOPED_TRACE(op.name);
        const Bytes before = op.state();
        int failed = 0;
        for (size_t limit = 512;; limit += 512) {
            base::MemFile::SetGrowthLimitForTesting(limit);
            base::Result ok = op.run();
            base::MemFile::SetGrowthLimitForTesting(0);
            if (ok)
                return failed;
            ++failed;
            EXPECT_EQ(ok.Cause(), "Out of memory.") << limit;
            EXPECT_EQ(op.state(), before) << limit;
            ExpectNoLeftovers({}, static_cast<int>(limit));
            if (HasFailure() || limit > (16u << 20))
                return failed;
        }
    }

    static void Report(const char* kind, const char* name, int points) {
        std::printf("%s points of %s: %d\n", kind, name, points);
    }

    test::TempDir dir;
    CkelNokiaFlash doc;
    Bytes image;
    std::vector<std::string> inFiles;

private:
    std::string oldTmp_;
    bool hadTmp_ = false;
};

TEST_F(FaultsTest, EveryFailingWriteLeavesFilesAndChunksAsTheyWere) {
    const std::string target = dir.File("out/target");
    const Bytes old = test::ToBytes("the previous file");
    auto targetState = [&] { return test::ReadFile(target); };
    auto noDescription = [&] {
        return test::ToBytes(test::Exists(dir.File("out/part.Exploded")) ? "description" : "");
    };
    std::string description;
    std::vector<std::string> parts;
    ASSERT_TRUE(doc.Explode(dir.File("out/part.fls"), description));
    parts = Listing("out");
    for (const std::string& name : parts)
        base::RemoveFile(dir.File("out/" + name));
    parts.push_back("target");

    const Operation fileOperations[] = {
        {"OnSaveDocument", [&] { return doc.OnSaveDocument(target); }, targetState},
        {"ExportKel", [&] { return doc.ExportKel(target); }, targetState},
        {"ExportMcu", [&] { return doc.ExportMcu(target); }, targetState},
        {"Explode", [&] { return doc.Explode(dir.File("out/part.fls"), description); },
         noDescription},
    };
    for (const Operation& op : fileOperations) {
        test::WriteFile(target, old);
        int points = FaultLoop(op, parts);
        Report("fault", op.name, points);
        EXPECT_GT(points, 0) << op.name;
        for (const std::string& name : Listing("out"))
            base::RemoveFile(dir.File("out/" + name));
    }

    // The text and melody exports put each file in place only when it is
    // complete: a failure leaves the files of an earlier export as they were.
    auto withOutFiles = [&](const char* chunk) {
        Bytes state = ChunkBytes(chunk);
        for (const std::string& name : Listing("out")) {
            Bytes file = test::ReadFile(dir.File("out/" + name));
            state.insert(state.end(), name.begin(), name.end());
            state.insert(state.end(), file.begin(), file.end());
        }
        return state;
    };
    const Operation exports[] = {
        {"ExportText", [&] { return doc.ExportTextChunk(dir.File("out/texts.txt")); },
         [&] { return withOutFiles("TEXT"); }},
        {"ExportTones", [&] { return doc.ExportToneChunk(dir.File("out/tones.fls")); },
         [&] { return withOutFiles("TONE"); }},
    };
    for (const Operation& op : exports) {
        ASSERT_TRUE(op.run()) << op.name;
        int points = FaultLoop(op, Listing("out"));
        Report("fault", op.name, points);
        EXPECT_GT(points, 0) << op.name;
    }

    // The imports read their files; a failing seek leaves the chunk as it was.
    const std::vector<std::string> melodies = base::FindFiles(dir.File("in/tones.*"));
    const Operation imports[] = {
        {"ImportText", [&] { return doc.ImportTextChunk(dir.File("in/texts.txt")); },
         [&] { return ChunkBytes("TEXT"); }},
        {"ImportTones", [&] { return doc.ImportToneChunk(melodies[0]); },
         [&] { return ChunkBytes("TONE"); }},
        {"AddTones", [&] { return doc.AddMelodyFiles(melodies); },
         [&] { return ChunkBytes("TONE"); }},
    };
    for (const Operation& op : imports)
        Report("fault", op.name, FaultLoop(op, inFiles));
}

TEST_F(FaultsTest, EveryFailingGrowthLeavesTheChunkAsItWas) {
    const std::vector<std::string> melodies = base::FindFiles(dir.File("in/tones.*"));
    ASSERT_TRUE(doc.ImportTextChunk(dir.File("in/texts.txt")));
    // A rebuild that would change the bytes: one string longer.
    Text().GetSubChunks()[0]->strings[0]->push_back('!');
    const Operation operations[] = {
        {"Rebuild", [&] { return Text().Rebuild() ? base::Result() : base::Result::OutOfMemory(); },
         [&] { return ChunkBytes("TEXT"); }},
        {"ImportText", [&] { return doc.ImportTextChunk(dir.File("in/texts.txt")); },
         [&] { return ChunkBytes("TEXT"); }},
        {"ImportTones", [&] { return doc.ImportToneChunk(melodies[0]); },
         [&] { return ChunkBytes("TONE"); }},
        {"AddTones", [&] { return doc.AddMelodyFiles(melodies); },
         [&] { return ChunkBytes("TONE"); }},
    };
    for (const Operation& op : operations) {
        int points = MemoryLoop(op);
        Report("memory", op.name, points);
        EXPECT_GT(points, 0) << op.name;
    }
}

} // namespace
