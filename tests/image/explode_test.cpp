#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/path.h"
#include "image/flash.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

using test::Bytes;
using test::ImageBuilder;

// Points the temporary folder at a private one for the test's lifetime, so
// that a temporary image left behind shows.
class PrivateTempFolder {
public:
    // The member folder_ is already created when this body runs, so the new TMPDIR cannot affect
    // where that folder itself is placed.
    PrivateTempFolder() {
        if (const char* old = std::getenv("TMPDIR")) {
            hadOld_ = true;
            // Copies the text, because the pointer from getenv may no longer be valid once the
            // variable is changed.
            old_ = old;
        }
        test::SetEnv("TMPDIR", folder_.Path().c_str(), 1);
    }
    // The body runs before folder_ is destroyed, so TMPDIR is put back while the private folder
    // still exists.
    ~PrivateTempFolder() {
        if (hadOld_)
            test::SetEnv("TMPDIR", old_.c_str(), 1);
        else
            test::UnsetEnv("TMPDIR");
    }
    std::vector<std::string> List() const { return folder_.List(); }

private:
    test::TempDir folder_;
    // Tells a variable that was unset from one set to an empty text; old_ is empty in both cases.
    bool hadOld_ = false;
    std::string old_;
};

class ExplodeTest : public ::testing::Test {
protected:
    // Runs while both documents still exist, so a temporary image must be gone after the operation
    // itself and not only after a document's destructor.
    void TearDown() override { EXPECT_EQ(temp.List(), std::vector<std::string>{}); }

    // Opens the image as orig.fls and gives the document that path, as the
    // template does after an open.
    void Load(const Bytes& image) {
        test::WriteFile(dir.File("orig.fls"), image);
        // A failing ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(doc.OnOpenDocument(dir.File("orig.fls")));
        // With false the path stays out of the host's recent files, which lets a test expect the
        // reopened image as the sole entry there.
        doc.SetPathName(dir.File("orig.fls"), false);
    }
    // Explodes into the folder "out" and returns the description's path.
    std::string Explode(const std::string& name = "phone.fls") {
        // The result is ignored on purpose: a test may explode twice, and the folder then exists
        // already.
        test::MakeDir(dir.File("out"), 0755);
        std::string description;
        // EXPECT is needed here, since an ASSERT can only be used in a function that returns void.
        EXPECT_TRUE(doc.Explode(dir.File("out/" + name), description));
        return description;
    }
    std::string Out(const std::string& name) const { return dir.File("out/" + name); }
    std::vector<std::string> ListOut() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.File("out")))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives its entries in no particular order, so they are sorted to
        // compare with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // What a save is expected to give after a reopen: everything between the end of the chunks and
    // the last 6 bytes is 0xFF, because no part file holds that gap. The tail stays as built. The
    // image is taken by value, so the caller's copy is unchanged.
    static Bytes AsSaved(Bytes image, const ImageBuilder& b) {
        std::fill(image.begin() + b.ChunksEnd(), image.end() - 6, uint8_t{0xFF});
        return image;
    }
    // Opens a description and saves what it assembles.
    Bytes OpenAndSave(const std::string& description) {
        EXPECT_TRUE(reopened.OnOpenDocument(description));
        // Saves outside "out", so the exploded set stays as it was for further opens.
        EXPECT_TRUE(reopened.OnSaveDocument(dir.File("saved.fls")));
        return test::ReadFile(dir.File("saved.fls"));
    }
    // A failed open must also leave no chunks from an earlier successful open of the same
    // document, and must give a cause.
    void ExpectOpenFails(const std::string& description) {
        base::Result opened = reopened.OnOpenDocument(description);
        EXPECT_FALSE(opened);
        EXPECT_FALSE(reopened.HasChunks());
        EXPECT_FALSE(opened.Cause().empty());
    }
    // Ends each line with CR LF, the last one too, as the description file does.
    static std::string Lines(const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& line : lines)
            text += line + "\r\n";
        return text;
    }

    // Members are destroyed in reverse order: both documents go before the host, and TMPDIR is
    // restored only after them.
    test::TempDir dir;
    PrivateTempFolder temp;
    test::RecordingHost host;
    CkelNokiaFlash doc;
    CkelNokiaFlash reopened;
};

TEST_F(ExplodeTest, WritesEveryPartAndTheDescription) {
    ImageBuilder b = test::TypicalImage();
    Bytes image = b.Build();
    Load(image);
    // Clears what the load may have left pending, so the last check of this test shows what the
    // explode did.
    doc.SetRefreshPending(false);

    std::string description = Explode();
    EXPECT_EQ(description, Out("phone.Exploded"));
    // The image name comes from the document's path, the part names from the name given to
    // Explode. Chunks are numbered from 1 in image order, each under a [Chunks] key of its own,
    // and the length is decimal.
    EXPECT_EQ(test::ReadText(description),
              Lines({"[Split_Type]", "1", "[Split_Name]", "orig.fls", "[KEL_Length]", "65536",
                     "[MCU]", "phone.MCU.fls", "[KEL_Header]", "phone.KEL.fls", "[Chunks]",
                     "phone.1_TEXT.fls", "[Chunks]", "phone.2_ABCD.fls", "[Chunks]",
                     "phone.3_DUMFILE.fls", "[CRC]", "phone.CRC.fls"}));

    auto at = [&](size_t from, size_t count) {
        return Bytes(image.begin() + static_cast<std::ptrdiff_t>(from),
                     image.begin() + static_cast<std::ptrdiff_t>(from + count));
    };
    // The TEXT part is 84 bytes and the ABCD part 44, so ABCD starts at 65536 + 44 + 84 = 65664
    // and ends at 65708.
    const size_t text = 20 + 64, abcd = 20 + 24;
    EXPECT_EQ(test::ReadFile(Out("phone.MCU.fls")), at(0, 65536));
    EXPECT_EQ(test::ReadFile(Out("phone.KEL.fls")), at(65536, 44));
    EXPECT_EQ(test::ReadFile(Out("phone.1_TEXT.fls")), at(65536 + 44, text));
    EXPECT_EQ(test::ReadFile(Out("phone.2_ABCD.fls")), at(65536 + 44 + text, abcd));
    EXPECT_EQ(test::ReadFile(Out("phone.3_DUMFILE.fls")), test::EndRecordBytes());
    EXPECT_EQ(test::ReadFile(Out("phone.CRC.fls")), at(image.size() - 6, 6));
    EXPECT_FALSE(doc.IsModified());
    EXPECT_FALSE(doc.IsRefreshPending());
}

TEST_F(ExplodeTest, NamesForImagesWithoutMcuLdbChunksAndBasesWithoutExtension) {
    ImageBuilder b;
    b.Chunk("LDB", "", Bytes(8, 1)).Chunk("A/B", "", {}).End();
    Bytes image = b.Build();
    Load(image);
    std::string description = Explode("phone");
    EXPECT_EQ(description, Out("phone.Exploded"));
    // A separator in a chunk's name must not lead its part into another folder.
    EXPECT_EQ(ListOut(),
              (std::vector<std::string>{"phone.1_LDB", "phone.2_A_B", "phone.3_DUMFILE",
                                        "phone.CRC", "phone.Exploded", "phone.KEL", "phone.MCU"}));
    // An image without an MCU area still gets an MCU part, of zero bytes, and the description
    // still lists it.
    EXPECT_EQ(test::ReadFile(Out("phone.MCU")).size(), 0u);
    EXPECT_EQ(test::ReadFile(Out("phone.KEL")).size(), 44u);
    EXPECT_EQ(test::ReadFile(Out("phone.CRC")).size(), 6u);
    EXPECT_NE(test::ReadText(description).find("[MCU]\r\nphone.MCU\r\n"), std::string::npos);
    EXPECT_EQ(OpenAndSave(description), AsSaved(image, b));
}

TEST_F(ExplodeTest, ReopeningGivesTheImageBackUnderItsOwnName) {
    ImageBuilder b = test::TypicalImage();
    Bytes image = b.Build();
    Load(image);
    std::string description = Explode();

    EXPECT_EQ(OpenAndSave(description), AsSaved(image, b));
    // The path is the image name joined to the description's folder, not the place orig.fls was
    // first loaded from.
    EXPECT_EQ(reopened.GetPathName(), Out("orig.fls"));
    EXPECT_EQ(host.recentFiles, std::vector<std::string>{Out("orig.fls")});

    // An edited part of the same size comes back in its place.
    Bytes part = test::ReadFile(Out("phone.2_ABCD.fls"));
    part[30] ^= 0xFF;
    test::WriteFile(Out("phone.2_ABCD.fls"), part);
    Bytes edited = AsSaved(image, b);
    // Byte 30 of the part lies at 65536 + 44 + 84 + 30 = 65694 in the image. It is the only byte
    // expected to differ; the tail stays the same.
    edited[65536 + 44 + 84 + 30] ^= 0xFF;
    ASSERT_TRUE(reopened.OnOpenDocument(description));
    // Unlike a plain image, an image assembled from parts counts as modified right after the open.
    EXPECT_TRUE(reopened.IsModified());
    EXPECT_TRUE(reopened.IsRefreshPending());
    ASSERT_TRUE(reopened.OnSaveDocument(dir.File("saved.fls")));
    EXPECT_EQ(test::ReadFile(dir.File("saved.fls")), edited);
}

// A description that names no image opens with its folder as its path; only
// a save in place has nowhere to go.
TEST_F(ExplodeTest, ADescriptionWithoutAnImageNameOpensAndCannotBeSavedInPlace) {
    ImageBuilder b = test::TypicalImage();
    Bytes image = b.Build();
    Load(image);
    std::string description = Explode();
    std::string text = test::ReadText(description);
    const std::string named = "[Split_Name]\r\norig.fls\r\n";
    // Stops here if the pair is not found, since erasing at npos would throw.
    ASSERT_NE(text.find(named), std::string::npos);
    text.erase(text.find(named), named.size());
    // The key missing altogether and the key present with an empty value must behave alike.
    for (const std::string& changed : {text, text + "[Split_Name]\r\n\r\n"}) {
        test::WriteText(description, changed);
        ASSERT_TRUE(reopened.OnOpenDocument(description));
        EXPECT_EQ(reopened.GetPathName(), dir.File("out"));
        EXPECT_TRUE(reopened.HasChunks());
        base::Result saved = reopened.OnSaveDocument(reopened.GetPathName());
        EXPECT_EQ(saved.Cause(), "the description names no image file ([Split_Name]) to save to");
        EXPECT_EQ(saved.Path(), dir.File("out"));
        // The refused save must leave the document usable: saving under another name still writes
        // the full image.
        ASSERT_TRUE(reopened.OnSaveDocument(dir.File("saved.fls")));
        EXPECT_EQ(test::ReadFile(dir.File("saved.fls")), AsSaved(image, b));
    }
}

// The image a description names is saved in its folder only, links followed.
TEST_F(ExplodeTest, ADescriptionsImageLinkedOutOfItsFolderIsNotSaved) {
    Load(test::TypicalImage().Build());
    std::string description = Explode();
    test::WriteText(dir.File("notes.txt"), "notes");
    // The target is relative to the link's own folder, so from "out" it leads to notes.txt one
    // level up.
    if (test::MakeSymlink("../notes.txt", Out("orig.fls")) != 0)
        GTEST_SKIP() << "no symbolic links can be made here (Wine makes none)";
    // The link does not hinder the open, as the parts are all in place; only the save is refused,
    // and it reports the link's path, not its target.
    ASSERT_TRUE(reopened.OnOpenDocument(description));
    base::Result saved = reopened.OnSaveDocument(reopened.GetPathName());
    EXPECT_EQ(saved.Cause(), base::kOutsideFolderCause);
    EXPECT_EQ(saved.Path(), Out("orig.fls"));
    EXPECT_EQ(test::ReadText(dir.File("notes.txt")), "notes");
}

// No save of a description's image goes over the description or one of its
// parts, whether [Split_Name] names it, the save is to another name for it, or
// a link leads there: each is refused with its cause and every file stays.
TEST_F(ExplodeTest, NoSaveGoesOverTheDescriptionOrItsParts) {
    Load(test::TypicalImage().Build());
    const std::string description = Explode();
    const std::string text = test::ReadText(description);
    const std::string named = "[Split_Name]\r\norig.fls\r\n";
    ASSERT_NE(text.find(named), std::string::npos);
    auto files = [&] {
        std::map<std::string, Bytes> all;
        for (const std::string& name : ListOut())
            all[name] = test::ReadFile(Out(name));
        return all;
    };
    std::vector<std::string> names = {"phone.Exploded", "phone.MCU.fls", "phone.KEL.fls",
                                      "phone.1_TEXT.fls", "phone.CRC.fls"};
#ifdef _WIN32
    names.push_back("PHONE.EXPLODED"); // the same files by the system's names
    names.push_back("Phone.Mcu.Fls");
#endif
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string changed = text;
        changed.replace(text.find(named), named.size(), "[Split_Name]\r\n" + name + "\r\n");
        test::WriteText(description, changed);
        const auto before = files();
        ASSERT_TRUE(reopened.OnOpenDocument(description));
        // In place, and saved to that name from the description as it was.
        base::Result saved = reopened.OnSaveDocument(reopened.GetPathName());
        EXPECT_EQ(saved.Cause(),
                  "is the description the image is opened from, or one of its part files");
        EXPECT_EQ(saved.Path(), Out(name));
        EXPECT_FALSE(reopened.CheckSaveTarget(Out(name)));
        EXPECT_TRUE(files() == before);
        test::WriteText(description, text);
        const auto restored = files();
        ASSERT_TRUE(reopened.OnOpenDocument(description));
        EXPECT_FALSE(reopened.OnSaveDocument(Out(name)));
        EXPECT_TRUE(files() == restored);
    }
    // A name for a part that is not there yet: a save would make it one.
    ASSERT_TRUE(base::RemoveFile(Out("phone.MCU.fls")));
    ASSERT_TRUE(reopened.OnOpenDocument(description));
    EXPECT_FALSE(reopened.OnSaveDocument(Out("phone.MCU.fls")));
    EXPECT_FALSE(base::FileExists(Out("phone.MCU.fls")));
    if (test::MakeSymlink("out/phone.KEL.fls", dir.File("link.fls")) == 0) {
        const auto before = files();
        EXPECT_FALSE(reopened.OnSaveDocument(dir.File("link.fls")));
        EXPECT_TRUE(files() == before);
    }
    ASSERT_TRUE(reopened.OnSaveDocument(dir.File("saved.fls")));
}

// Part names that Windows reads as its devices (in any folder, any case, with
// any extension) are refused on every platform, with their own cause, so
// that a description opens alike on both; names that only look like them are
// files. An explode whose parts would bear such names writes nothing.
TEST_F(ExplodeTest, DeviceNamesOfWindowsAreNoPartNames) {
    Load(test::TypicalImage().Build());
    const std::string description = Explode();
    const std::string text = test::ReadText(description);
    const std::string part = "phone.1_TEXT.fls";
    ASSERT_NE(text.find("\r\n" + part + "\r\n"), std::string::npos);
    auto naming = [&](const std::string& name) {
        std::string changed = text;
        changed.replace(text.find("\r\n" + part + "\r\n") + 2, part.size(), name);
        test::WriteText(description, changed);
    };
    for (const char* name : {"NUL", "con", "Aux.fls", "prn.1_TEXT.fls", "COM1", "com9.txt", "LPT1",
                             "lpt5.x.y", "nul .fls", "CONOUT$"}) {
        SCOPED_TRACE(name);
        naming(name);
        base::Result opened = reopened.OnOpenDocument(description);
        EXPECT_FALSE(opened);
        EXPECT_EQ(opened.Cause(), std::string("a part name ") + base::kDeviceNameCause);
        EXPECT_EQ(opened.Path(), Out(name));
        EXPECT_FALSE(reopened.HasChunks());
    }
    for (const char* name : {"CONSOLE.fls", "COM10.fls", "LPT.fls", "nul_1.fls", "x.NUL"}) {
        SCOPED_TRACE(name);
        test::WriteFile(Out(name), test::ReadFile(Out(part)));
        naming(name);
        ASSERT_TRUE(reopened.OnOpenDocument(description));
        EXPECT_EQ(reopened.GetChunkCount(), 3u);
        EXPECT_EQ(reopened.GetChunk(0)->GetName(), "TEXT");
        ASSERT_TRUE(base::RemoveFile(Out(name)));
    }
    const std::vector<std::string> before = ListOut();
    for (const char* chosen : {"NUL.fls", "Con", "aux.out.fls"}) {
        SCOPED_TRACE(chosen);
        std::string none;
        base::Result exploded = doc.Explode(Out(chosen), none);
        EXPECT_EQ(exploded.Cause(), std::string("the name ") + base::kDeviceNameCause);
        EXPECT_EQ(ListOut(), before);
    }
}

// A description and its parts are read under the lock of their folder, which
// an explode holds while it puts a new set in place.
TEST_F(ExplodeTest, OpeningWaitsForACommitIntoTheFolder) {
    KEL_SKIP_IN_BROWSER("no threads, and flock is a no-op");
    ImageBuilder b = test::TypicalImage();
    Bytes image = b.Build();
    Load(image);
    std::string description = Explode();
    auto commit = std::make_unique<base::SetLock>();
    ASSERT_TRUE(commit->Acquire(dir.File("out/"), true, description));
    std::atomic<bool> opened{false};
    std::thread reader([&] {
        EXPECT_TRUE(reopened.OnOpenDocument(description));
        opened = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(opened);
    commit.reset();
    reader.join();
    EXPECT_TRUE(opened);
}

TEST_F(ExplodeTest, MissingPartFiles) {
    Load(test::TypicalImage().Build());
    std::string description = Explode();
    for (const auto& name :
         {"phone.MCU.fls", "phone.2_ABCD.fls", "phone.CRC.fls", "phone.KEL.fls"}) {
        SCOPED_TRACE(name);
        // Keeps a copy outside "out" and puts it back at the end of the round, so exactly one part
        // is missing each time.
        test::WriteFile(dir.File("part"), test::ReadFile(Out(name)));
        ASSERT_EQ(::unlink(Out(name).c_str()), 0);
        base::Result opened = reopened.OnOpenDocument(description);
        if (std::string(name) == "phone.MCU.fls") {
            ASSERT_TRUE(opened);
            EXPECT_FALSE(reopened.HasMcu());
            EXPECT_EQ(reopened.GetKelLength(), 65536u);
            EXPECT_EQ(reopened.GetChunkCount(), 3u);
        } else if (std::string(name) == "phone.2_ABCD.fls") {
            ASSERT_TRUE(opened);
            // A missing chunk part is left out and the later chunks move up: TEXT, ABCD, DUMFILE
            // becomes TEXT, DUMFILE.
            ASSERT_EQ(reopened.GetChunkCount(), 2u);
            EXPECT_EQ(reopened.GetChunk(0)->GetName(), "TEXT");
            EXPECT_EQ(reopened.GetChunk(1)->GetName(), "DUMFILE");
        } else {
            // Without its tail the image is 6 bytes short; without its header it has no KEL area.
            EXPECT_FALSE(opened);
            EXPECT_FALSE(opened.Cause().empty());
        }
        test::WriteFile(Out(name), test::ReadFile(dir.File("part")));
    }
}

TEST_F(ExplodeTest, KeysIgnoreLetterCaseOnlyAndAllChunkPairsAreHeld) {
    ImageBuilder b;
    for (int i = 0; i < 25; ++i)
        b.Chunk("C" + std::to_string(i), "", Bytes(4, static_cast<uint8_t>(i)));
    b.End();
    Bytes image = b.Build();
    Load(image);
    std::string description = Explode();
    std::string text = test::ReadText(description);
    EXPECT_EQ(OpenAndSave(description), AsSaved(image, b));
    // The 25 chunks added above and the end record.
    EXPECT_EQ(reopened.GetChunkCount(), 26u);

    // Lower-case keys are understood.
    std::string lower = text;
    for (const char* key :
         {"[Split_Name]", "[KEL_Length]", "[MCU]", "[KEL_Header]", "[Chunks]", "[CRC]"}) {
        std::string k = key, l = key;
        for (char& c : l)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The replacement has the same length and no longer matches k, so searching again from the
        // same position moves on to the next occurrence.
        for (size_t at = lower.find(k); at != std::string::npos; at = lower.find(k, at))
            lower.replace(at, k.size(), l);
    }
    test::WriteText(description, lower);
    EXPECT_EQ(OpenAndSave(description), AsSaved(image, b));

    // A key with a leading blank is skipped: here the first chunk goes missing.
    std::string blank = text;
    blank.replace(blank.find("[Chunks]"), 8, " [Chunks]");
    test::WriteText(description, blank);
    ASSERT_TRUE(reopened.OnOpenDocument(description));
    EXPECT_EQ(reopened.GetChunkCount(), 25u);
    EXPECT_EQ(reopened.GetChunk(0)->GetName(), "C1");

    // Without a KEL area length the parts do not fit, and the open fails.
    std::string noLength = text;
    // Removes the key and its value, both with their line ends: 12 + 2 + 5 + 2 = 21 characters.
    noLength.erase(noLength.find("[KEL_Length]"), std::string("[KEL_Length]\r\n65536\r\n").size());
    test::WriteText(description, noLength);
    ExpectOpenFails(description);
    // A negative number, one above the 32-bit maximum of 4294967295, and hexadecimal notation. The
    // first "65536" in the text is the length's value, so that is what gets replaced.
    for (const char* length : {"-65536", "99999999999", "0x10000"}) {
        std::string bad = text;
        bad.replace(bad.find("65536"), 5, length);
        test::WriteText(description, bad);
        ExpectOpenFails(description);
    }
}

TEST_F(ExplodeTest, OnlyTheExactExtensionMakesADescription) {
    KEL_SKIP_ON_WINDOWS("names that differ in letter case only, one file on Windows");
    Load(test::TypicalImage().Build());
    std::string description = Explode();
    std::string text = test::ReadText(description);
    for (const char* name : {"phone.exploded", "phone.Explode", "phone.EXPLODED", "Exploded"}) {
        // The content is a complete description each time, so the file name alone decides the
        // outcome.
        test::WriteText(Out(name), text);
        ExpectOpenFails(Out(name));
    }
}

// A description names files in its own folder only: anything else refuses the open.
TEST_F(ExplodeTest, NamesOutsideTheDescriptionsFolderAreRefused) {
    Load(test::TypicalImage().Build());
    std::string description = Explode();
    std::string text = test::ReadText(description);
    test::MakeDir(Out("sub"), 0755);
    // Real copies lie where two of the changed names lead, so a reader that followed those names
    // would find a usable part and the test would notice.
    test::WriteFile(Out("sub/phone.1_TEXT.fls"), test::ReadFile(Out("phone.1_TEXT.fls")));
    test::WriteFile(dir.File("phone.1_TEXT.fls"), test::ReadFile(Out("phone.1_TEXT.fls")));

    struct Case {
        const char* from;
        std::string to;
    };
    // An absolute path is refused even when it leads into the description's own folder. The last
    // name is 13 characters, a zero byte and "x", 15 in all; the explicit length keeps the zero
    // byte, at which a C string function would stop and find the real part.
    std::vector<Case> cases = {
        {"orig.fls", "../orig.fls"},
        {"orig.fls", dir.File("orig.fls")},
        {"orig.fls", "."},
        {"orig.fls", ".."},
        {"phone.1_TEXT.fls", "../phone.1_TEXT.fls"},
        {"phone.1_TEXT.fls", "sub/phone.1_TEXT.fls"},
        {"phone.1_TEXT.fls", Out("phone.1_TEXT.fls")},
        {"phone.MCU.fls", ".."},
        {"phone.CRC.fls", "."},
        {"phone.KEL.fls", std::string("phone.KEL.fls\0x", 15)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        std::string changed = text;
        changed.replace(changed.find(c.from), std::string(c.from).size(), c.to);
        test::WriteText(description, changed);
        ExpectOpenFails(description);
        // A refused open must not enter the recent files either.
        EXPECT_TRUE(host.recentFiles.empty());
    }
}

TEST_F(ExplodeTest, APartOrDescriptionThatCannotBeCreatedFailsTheExplode) {
    Load(test::TypicalImage().Build());
    std::string description = Explode();
    for (const char* blocker : {"phone.2_ABCD.fls", "phone.Exploded"}) {
        SCOPED_TRACE(blocker);
        // Writes a full set again, since the round before removed one of its files.
        Explode();
        ::unlink(Out(blocker).c_str());
        ASSERT_EQ(test::MakeDir(Out(blocker), 0755), 0);
        // When the description itself is blocked, its name belongs to a folder and there is no
        // earlier content to compare.
        const bool described = std::string(blocker) != "phone.Exploded";
        const Bytes before = described ? test::ReadFile(description) : Bytes();
        std::string path;
        base::Result exploded = doc.Explode(Out("phone.fls"), path);
        EXPECT_EQ(exploded.Cause(), "is a folder");
        EXPECT_EQ(exploded.Path(), Out(blocker));
        // The description's path is handed back even though the explode failed.
        EXPECT_EQ(path, description);
        // Nothing was put in place: the earlier set is whole, its description too.
        if (described) {
            EXPECT_EQ(test::ReadFile(description), before);
        }
        ::rmdir(Out(blocker).c_str());
    }
}

// Each write, seek and flush of an explode fails in turn: the explode reports
// it, and no description lists the incomplete set.
TEST_F(ExplodeTest, AFailureAtAnyWriteFailsTheExplode) {
    Load(test::TypicalImage().Build());
    test::MakeDir(dir.File("out"), 0755);
    int steps = 0;
    for (int n = 1;; ++n) {
        std::string description;
        test::FaultInjector faults(n);
        bool ok = doc.Explode(Out("phone.fls"), description).Ok();
        // The fault did not fire, so n is one past the last step: with 20 steps the loop ends at n
        // = 21 and steps is 20.
        if (!faults.Fired()) {
            EXPECT_TRUE(ok);
            steps = n - 1;
            break;
        }
        EXPECT_FALSE(ok) << n;
        // No explode has succeeded before in this test, so a description found here could only
        // come from the failed run.
        EXPECT_FALSE(test::Exists(description)) << n;
    }
    // Guards against an injector that does not reach the explode, which would end the loop at n =
    // 1 with no step tested.
    EXPECT_GE(steps, 6);
}

// Each write and seek of an open fails in turn, in the assembly and in the load
// of the assembled image: no temporary image remains.
// A failing write or seek while the image is assembled (a full disk) is said
// as what it is, never as parts that do not fit.
TEST_F(ExplodeTest, AFailureWhileAssemblingIsSaidAsSuchAndLeavesNoTemporaryImage) {
    Load(test::TypicalImage().Build());
    std::string description = Explode();
    for (int n = 1;; ++n) {
        test::FaultInjector faults(n);
        base::Result opened = reopened.OnOpenDocument(description);
        const bool ok = opened.Ok();
        // A fault that the open survives is accepted; one that fails it must be named as the
        // cause.
        if (!ok) {
            EXPECT_NE(opened.Cause().find("disk full"), std::string::npos)
                << n << ": " << opened.Cause();
        }
        EXPECT_EQ(temp.List(), std::vector<std::string>{}) << n;
        // The very first step has to fail the open, which proves that the injector reaches it.
        if (n == 1) {
            EXPECT_FALSE(ok);
        }
        if (!faults.Fired()) {
            EXPECT_TRUE(ok);
            break;
        }
    }
}

// Replaces the current document host while it lives and throws when an open adds its path to the
// recent files. The destructor puts the previous host back, so instances must be destroyed in
// reverse order of creation.
class ThrowingHost : public frame::DocumentHost {
public:
    ThrowingHost() : previous_(frame::SetDocumentHost(this)) {}
    ~ThrowingHost() override { frame::SetDocumentHost(previous_); }
    void ShowDocumentError(const frame::DocumentError&) override {}
    void AddToRecentFileList(const std::string&) override { throw std::runtime_error("settings"); }

private:
    frame::DocumentHost* previous_;
};

TEST_F(ExplodeTest, AnOpenThatThrowsStillRemovesTheTemporaryImage) {
    Load(test::TypicalImage().Build());
    std::string description = Explode();
    ThrowingHost throwing;
    EXPECT_THROW((void)reopened.OnOpenDocument(description), std::runtime_error);
}

} // namespace
