#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/path.h"
#include "base/text.h"
#include "base/write_policy.h"
#include "image/flash.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

using test::Bytes;

class SaveTest : public ::testing::Test {
protected:
    void Load(const Bytes& image, const std::string& name = "phone.fls") {
        test::WriteFile(dir.File(name), image);
        ASSERT_TRUE(doc.OnOpenDocument(dir.File(name)));
    }
    // The image as a save writes it: the free bytes become 0xFF.
    static Bytes AsSaved(Bytes image, const test::ImageBuilder& b) {
        std::fill(image.begin() + b.ChunksEnd(), image.end() - 6, uint8_t{0xFF});
        return image;
    }
    void ExpectOnlyFiles(std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        EXPECT_EQ(dir.List(), names);
    }

    test::TempDir dir;
    CkelNokiaFlash doc;
};

TEST_F(SaveTest, UnchangedImageSavesItsBytesWithFreeBytesAsFF) {
    for (bool mcu : {true, false}) {
        test::ImageBuilder b =
            mcu ? test::TypicalImage() : test::ImageBuilder().Chunk("ABCD", "", {}).End();
        Bytes image = b.Build();
        Load(image);
        doc.SetModifiedFlag(true);
        doc.SetRefreshPending(false);
        ASSERT_TRUE(doc.OnSaveDocument(dir.File("out.fls")));
        EXPECT_EQ(test::ReadFile(dir.File("out.fls")), AsSaved(image, b));
        EXPECT_FALSE(doc.IsModified());
        EXPECT_TRUE(doc.IsRefreshPending());
        ExpectOnlyFiles({"phone.fls", "out.fls"});
    }
}

TEST_F(SaveTest, ChunksEndingRightBeforeTheTailLeaveNoFill) {
    test::ImageBuilder b;
    b.Chunk("ABCD", "", Bytes(65536 - 44 - 20 - 16 - 6, 0x11)).End();
    Bytes image = b.Build();
    Load(image);
    ASSERT_TRUE(doc.OnSaveDocument(dir.File("phone.fls")));
    EXPECT_EQ(test::ReadFile(dir.File("phone.fls")), image);
}

TEST_F(SaveTest, ChunksThatNoLongerFitFailAndLeaveTheTarget) {
    Bytes image = test::TypicalImage().Build();
    Load(image);
    doc.SetKelLength(44 + 20);
    EXPECT_EQ(doc.OnSaveDocument(dir.File("phone.fls")).Cause(),
              "the chunks no longer fit the KEL area");
    EXPECT_EQ(test::ReadFile(dir.File("phone.fls")), image);
    ExpectOnlyFiles({"phone.fls"});
}

TEST_F(SaveTest, EveryWriterFailsWithItsCause) {
    Load(test::TypicalImage().Build());
    const uint32_t end = doc.GetMcuLength() + doc.GetKelLength();
    using Write = std::function<base::Result(base::Stream&)>;
    const std::pair<Write, const char*> writers[] = {
        {[&](base::Stream& f) { return doc.WriteImage(f); }, base::kOutOfMemoryCause},
        {[&](base::Stream& f) { return doc.WriteMcu(f); }, base::kOutOfMemoryCause},
        {[&](base::Stream& f) { return doc.WriteKelHeader(f); }, base::kOutOfMemoryCause},
        {[&](base::Stream& f) { return doc.WriteChunks(f); }, base::kOutOfMemoryCause},
        {[&](base::Stream& f) { return doc.PadToTail(f, end); }, base::kOutOfMemoryCause},
        {[&](base::Stream& f) { return doc.WriteChecksumTail(f); }, base::kOutOfMemoryCause},
        {[&](base::Stream& f) { return doc.PadToTail(f, 5); },
         "the chunks no longer fit the KEL area"},
    };
    for (const auto& [write, cause] : writers) {
        base::MemFile::SetGrowthLimitForTesting(1);
        base::MemFile small(1);
        const base::Result r = write(small);
        base::MemFile::SetGrowthLimitForTesting(0);
        EXPECT_FALSE(r);
        EXPECT_EQ(r.Cause(), cause);
    }
    doc.SetKelLength(0xFFFFFFFFu);
    base::MemFile out;
    EXPECT_EQ(doc.WriteImage(out).Cause(), "image larger than 4 GiB");
    EXPECT_EQ(out.GetLength(), 0u);
}

TEST_F(SaveTest, TargetsNamedLikeWorkFilesAndFilesNamedLikeWorkNamesAreKept) {
    Bytes image = test::TypicalImage().Build();
    Load(image, "phone.work");
    ASSERT_TRUE(doc.OnSaveDocument(dir.File("phone.work")));
    EXPECT_EQ(test::ReadFile(dir.File("phone.work")).size(), image.size());
    ExpectOnlyFiles({"phone.work"});

    // A file of the user's that bears a work name is never touched.
    test::WriteText(dir.File("phone.work"), "the user's notes");
    ASSERT_TRUE(doc.OnSaveDocument(dir.File("phone")));
    EXPECT_EQ(test::ReadText(dir.File("phone.work")), "the user's notes");
    ExpectOnlyFiles({"phone", "phone.work"});

    // The longest name a file may have can be saved to.
    const std::string longest = std::string(253, 'n') + ".a";
    ASSERT_TRUE(doc.OnSaveDocument(dir.File(longest)));
    EXPECT_EQ(test::ReadFile(dir.File(longest)).size(), image.size());
}

TEST_F(SaveTest, ReadOnlyTargetIsNotReplacedAndPermissionsAreKept) {
    KEL_SKIP_ON_WINDOWS(
        "POSIX permission bits (the read-only attribute: write_policy_win32_test.cpp)");
    Bytes image = test::TypicalImage().Build();
    Load(image);
    ::chmod(dir.File("phone.fls").c_str(), 0444);
    EXPECT_EQ(doc.OnSaveDocument(dir.File("phone.fls")).Cause(), "is read-only");
    ExpectOnlyFiles({"phone.fls"});

    ::chmod(dir.File("phone.fls").c_str(), 0640);
    ASSERT_TRUE(doc.OnSaveDocument(dir.File("phone.fls")));
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("phone.fls").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SaveTest, AMissingFolderIsReportedWithItsCause) {
    Load(test::TypicalImage().Build());
    base::Result saved = doc.OnSaveDocument(dir.File("nowhere/phone.fls"));
    EXPECT_EQ(saved.Cause(), "folder does not exist");
    EXPECT_EQ(saved.Path(), dir.File("nowhere/phone.fls"));
    test::MakeDir(dir.File("folder.fls"), 0755);
    EXPECT_EQ(doc.OnSaveDocument(dir.File("folder.fls")).Cause(), "is a folder");
}

// Every write, seek and flush of the save fails in turn: the target stays as
// it was and no work file remains.
TEST_F(SaveTest, AFailureAtAnyStepLeavesTheTargetUntouched) {
    test::ImageBuilder b = test::TypicalImage();
    Bytes image = b.Build();
    Load(image);
    ASSERT_TRUE(doc.UpdateAllChecksums());
    int steps = 0;
    for (int n = 1;; ++n) {
        test::FaultInjector faults(n);
        base::Result saved = doc.OnSaveDocument(dir.File("phone.fls"));
        if (!faults.Fired()) {
            EXPECT_TRUE(saved);
            steps = n - 1;
            break;
        }
        EXPECT_FALSE(saved) << n;
        EXPECT_EQ(test::ReadFile(dir.File("phone.fls")), image) << n;
        ExpectOnlyFiles({"phone.fls"});
        EXPECT_EQ(saved.Cause(), "disk full") << n;
    }
    EXPECT_GT(steps, 3);
    EXPECT_EQ(test::ReadFile(dir.File("phone.fls")), AsSaved(image, b));
}

} // namespace

namespace {

// A change made by another program between open and save is never
// overwritten: the save in place refuses, the other program's bytes stay, and
// a save elsewhere still works. After a save, the saved version is expected.
TEST_F(SaveTest, AChangeByAnotherProgramIsNotOverwritten) {
    KEL_SKIP_IN_BROWSER("times to the second, and no other program: a rewrite of the same size "
                        "within the second is not seen");
    Bytes image = test::TypicalImage().Build();
    Load(image);
    Bytes theirs = image;
    theirs[100] ^= 0xFF;
    test::WriteFile(dir.File("phone.fls"), theirs);
    base::Result saved = doc.OnSaveDocument(dir.File("phone.fls"));
    EXPECT_EQ(saved.Cause(), "The file was changed by another program since it was opened.");
    EXPECT_EQ(test::ReadFile(dir.File("phone.fls")), theirs);
    ASSERT_TRUE(doc.OnSaveDocument(dir.File("copy.fls")));

    Load(image);
    ASSERT_TRUE(doc.OnSaveDocument(dir.File("phone.fls")));
    ASSERT_TRUE(doc.OnSaveDocument(dir.File("phone.fls")));
    // Through a link to it, too.
    if (test::MakeSymlink("phone.fls", dir.File("link.fls")) != 0)
        GTEST_SKIP() << "no symbolic links can be made here (Wine makes none)";
    test::WriteFile(dir.File("phone.fls"), theirs);
    EXPECT_EQ(doc.OnSaveDocument(dir.File("link.fls")).Cause(),
              "The file was changed by another program since it was opened.");
}

// The version a save expects is the one that was read: a new version put in
// place while the image loads is not overwritten by the save of the old one.
TEST_F(SaveTest, ANewVersionPutInPlaceWhileTheImageLoadsIsNotOverwritten) {
    KEL_SKIP_ON_WINDOWS("rename() over an existing file, which the Windows C library refuses");
    Bytes image = test::TypicalImage().Build();
    Bytes theirs = image;
    theirs[100] ^= 0xFF;
    test::WriteFile(dir.File("phone.fls"), image);
    bool replaced = false;
    base::StreamWrapper previous = base::SetStreamWrapper(
        [&](std::unique_ptr<base::Stream> stream) -> std::unique_ptr<base::Stream> {
            if (!replaced) {
                replaced = true;
                test::WriteFile(dir.File("theirs.fls"), theirs);
                EXPECT_EQ(::rename(dir.File("theirs.fls").c_str(), dir.File("phone.fls").c_str()),
                          0);
            }
            return stream;
        });
    base::Result opened = doc.OnOpenDocument(dir.File("phone.fls"));
    base::SetStreamWrapper(previous);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(doc.OnSaveDocument(dir.File("phone.fls")).Cause(), base::kChangedCause);
    EXPECT_EQ(test::ReadFile(dir.File("phone.fls")), theirs);
}

} // namespace

namespace {

// An image checksum that cannot be computed fails the whole update: no
// chunk checksum changes either.
TEST_F(SaveTest, AChecksumUpdateThatCannotFinishChangesNothing) {
    test::ImageBuilder b;
    b.Mcu(65536).RawChunk(test::ChunkBytesWithChecksum("ABCD", "", Bytes(40, 1), 0x1234)).End();
    Load(b.Build());
    doc.SetKelLength(44 + 20);
    EXPECT_EQ(doc.UpdateAllChecksums().Cause(), "the chunks no longer fit the KEL area");
    EXPECT_EQ(doc.GetChunk(0)->GetStoredChecksum(), 0x1234u);
    // Nor its header copy, against which a save checks what the walk read.
    EXPECT_EQ(base::ReadU32BE(doc.GetChunk(0)->GetHeaderCopy()), 0x1234u);
}

// A save takes the MCU part from the file it is the start of as a reflink
// where the file system has them, else writes it: the bytes are those of the
// plain write either way, and a file that is no longer that version is not
// taken from.
TEST_F(SaveTest, TheMcuPartCopiedFromTheFileIsTheSameInEveryWayAndOnlyFromThatVersion) {
    struct AnyWay {
        ~AnyWay() { base::DiskFile::SetCopyMethodForTesting(base::CopyMethod::reflink); }
    } anyWay;
    const Bytes image = test::StaleImage(1 << 20);
    const std::string path = dir.File("phone.fls");
    base::DiskFile::SetCopyMethodForTesting(base::CopyMethod::write);
    Load(image);
    ASSERT_TRUE(doc.UpdateAllChecksums());
    ASSERT_TRUE(doc.OnSaveDocument(dir.File("plain.fls")));
    const Bytes updated = test::ReadFile(dir.File("plain.fls"));
    ASSERT_EQ(Bytes(updated.begin(), updated.begin() + (1 << 20)),
              Bytes(image.begin(), image.begin() + (1 << 20)));
    for (base::CopyMethod most : {base::CopyMethod::copyRange, base::CopyMethod::reflink}) {
        base::DiskFile::SetCopyMethodForTesting(most);
        Load(image);
        ASSERT_TRUE(doc.UpdateAllChecksums());
        ASSERT_TRUE(doc.OnSaveDocument(path));
        EXPECT_EQ(test::ReadFile(path), updated);
        // Saved again, from the file the last save wrote.
        ASSERT_TRUE(doc.OnSaveDocument(path));
        EXPECT_EQ(test::ReadFile(path), updated);
    }

    // Another program puts an image of another MCU part under the name: a
    // save elsewhere writes the document's own.
    Load(image);
    ASSERT_TRUE(doc.UpdateAllChecksums());
    const Bytes other = test::StaleImage(1 << 20, 99);
    test::WriteFile(dir.File("other.fls"), other);
    std::filesystem::rename(dir.File("other.fls"), path);
    ASSERT_TRUE(doc.OnSaveDocument(dir.File("out.fls")));
    EXPECT_EQ(test::ReadFile(dir.File("out.fls")), updated);
}

} // namespace
