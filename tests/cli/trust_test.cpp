// kelman among other users and other programs: links planted in a shared
// folder, two writers of one image at once, another program replacing the
// image during a save, folders of the user's that bear names like ours, a
// description whose image links out of its folder or that names none, sets
// written and read at once, a file-size limit, kills while a description
// opens, and the ACL and extended attributes of a replaced file.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <sys/stat.h>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include "cli/run_kelman.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

using test::Bytes;
using test::KelmanResult;

// An image of about 2 MiB whose chunk checksums and image checksum are stale.
Bytes StaleImage(uint32_t seed = 11) {
    return test::StaleImage(1 << 20, seed);
}

class TrustTest : public ::testing::Test {
protected:
    std::string F(const std::string& name) const { return box.File(name); }
    KelmanResult Run(const std::vector<std::string>& args) { return box.Run(args); }

    // Starts kelman in the background, stdout and stderr dropped.
    test::KelmanProcess Start(const std::vector<std::string>& args) { return box.Start(args); }
    // The exit status, or -1 for a process a signal ended.
    static int Wait(test::KelmanProcess& process) {
        const test::KelmanEnding ending = process.Wait();
        return ending.exited ? ending.status : -1;
    }
    // What a writer may leave beside its target: nothing.
    void ExpectNothingOfOurs(const std::string& folder, const std::string& when) {
        for (const std::string& name : test::FolderEntries(folder))
            EXPECT_TRUE(name.find(".kelman-") == std::string::npos) << name << " " << when;
        EXPECT_EQ(test::FolderEntries(box.Tmp()), std::vector<std::string>{}) << when;
    }

    test::KelmanSandbox box;
};

// Links in a sticky folder every user may write are followed as the kernel's
// protected_symlinks follows them: those of the user and of the folder's
// owner, not those another user planted there, as input or as target.
TEST_F(TrustTest, ALinkPlantedInASharedFolderByAnotherUserIsNotFollowed) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: sticky folders and links owned by another user";
#else
    if (!test::KelmanSandbox::CanRunAsNobody())
        GTEST_SKIP() << "planting a link of another user takes root";
    ASSERT_EQ(Run({"demo", "img.fls"}).status, 0);
    test::WriteText(F("secret.conf"), "secret");
    ::mkdir(F("shared").c_str(), 01777);
    ::chmod(F("shared").c_str(), 01777);
    auto plant = [&](const std::string& name, const std::string& to, uid_t owner) {
        ASSERT_EQ(::symlink(to.c_str(), F("shared/" + name).c_str()), 0);
        ASSERT_EQ(::lchown(F("shared/" + name).c_str(), owner, owner), 0);
    };
    const uid_t nobody = test::KelmanSandbox::kNobody;
    plant("mcu.bin", F("secret.conf"), nobody);
    plant("img.fls", F("img.fls"), nobody);
    plant("mine.fls", F("img.fls"), ::geteuid());
    const struct {
        std::vector<std::string> args;
        std::string err;
    } refused[] = {
        {{"export-mcu", "img.fls", "shared/mcu.bin"},
         "MCU chunk was NOT exported! " + F("shared/mcu.bin") +
             ": is a link in a shared folder that another user made\n"},
        {{"info", "shared/img.fls"},
         "Failed to open document. " + F("shared/img.fls") +
             ": is a link in a shared folder that another user made\n"},
        {{"update-crcs", "img.fls", "-o", "shared/mcu.bin"},
         "Failed to save document. " + F("shared/mcu.bin") +
             ": is a link in a shared folder that another user made\n"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        KelmanResult r = Run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(test::ReadText(F("secret.conf")), "secret");
    // The user's own link there is followed.
    EXPECT_EQ(Run({"info", "shared/mine.fls"}).status, 0);
    ExpectNothingOfOurs(F("shared"), "");
#endif
}

// Two programs change one image at once (an MCU removal and a checksum
// update): at most one succeeds unless the second saw the first's save, and
// whatever succeeded is in the file.
TEST_F(TrustTest, TwoWritersOfOneImageNeverLoseAnEdit) {
    const Bytes old = StaleImage();
    std::mt19937 random(5);
    int bothSucceeded = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        test::WriteFile(F("img.fls"), old);
        test::KelmanProcess removal = Start({"remove-mcu", "img.fls"});
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
        test::KelmanProcess update = Start({"update-crcs", "img.fls"});
        const int removed = Wait(removal);
        const int updated = Wait(update);
        ASSERT_TRUE(removed == 0 || removed == 1);
        ASSERT_TRUE(updated == 0 || updated == 1);
        const KelmanResult list = Run({"list", "img.fls"});
        ASSERT_EQ(list.status, 0);
        const KelmanResult verify = Run({"verify", "img.fls"});
        if (removed == 0) {
            EXPECT_NE(list.out.rfind("MCU", 0), 0u) << "the MCU removal was lost";
        }
        if (updated == 0) {
            EXPECT_NE(verify.out.find("0\tTEXT\tok"), std::string::npos)
                << "the checksum update was lost";
        }
        bothSucceeded += removed == 0 && updated == 0;
    }
    std::printf("rounds in which both succeeded, one after the other: %d of 12\n", bothSucceeded);
    ExpectNothingOfOurs(box.Work(), "");
}

// Another program puts a new version in place while kelman saves: kelman's
// save of the version it read never replaces it.
TEST_F(TrustTest, ANewVersionPutInPlaceDuringASaveIsNeverOverwritten) {
    const Bytes old = StaleImage(11);
    const Bytes theirs = StaleImage(12);
    test::WriteFile(F("img.fls"), old);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Run({"update-crcs", "img.fls"}).status, 0);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    const Bytes oursSaved = test::ReadFile(F("img.fls"));
    std::mt19937 random(9);
    int refused = 0, held = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        test::WriteFile(F("img.fls"), old);
        test::WriteFile(F("theirs.fls"), theirs);
        test::KelmanProcess save = Start({"update-crcs", "img.fls"});
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (micros + 1)));
        const int renamed = test::Rename(F("theirs.fls"), F("img.fls"));
        // Windows moves no file over one that kelman holds open: there the
        // other program is refused, and none of its work is at stake.
        if (test::kWindows && renamed != 0) {
            ++held;
            Wait(save);
            continue;
        }
        ASSERT_EQ(renamed, 0);
        refused += Wait(save) == 1;
        // Their version, or kelman's save of theirs when kelman read it.
        EXPECT_NE(test::ReadFile(F("img.fls")), oursSaved);
    }
    std::printf("saves refused as changed by another program: %d of 12", refused);
    if (test::kWindows)
        std::printf("; their replace refused while kelman held the image open: %d", held);
    std::printf("\n");
}

// kelman reads an image through a mapping of the file: another program that
// shortens the file or writes into it meanwhile never ends kelman by a signal
// (SIGBUS), and a failure says why. On Windows kelman reads a copy.
#ifndef _WIN32
TEST_F(TrustTest, AnImageShortenedOrRewrittenWhileItIsReadNeverEndsKelmanBySignal) {
    test::WriteFile(F("good.fls"), test::StaleImage(32 << 20));
    ASSERT_EQ(Run({"update-crcs", "good.fls"}).status, 0);
    const Bytes good = test::ReadFile(F("good.fls"));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Run({"verify", "good.fls"}).status, 0);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    std::mt19937 random(5);
    int reported = 0;
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        test::WriteFile(F("img.fls"), good);
        ASSERT_EQ(test::SetTimes(F("img.fls"), 1000000000), 0);
        test::KelmanProcess verify = box.Start({"verify", "img.fls"}, F("err.txt"));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (micros + 1)));
        if (round % 2 == 0) {
            ASSERT_EQ(::truncate(F("img.fls").c_str(), 1 << 20), 0);
        } else {
            int fd = ::open(F("img.fls").c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            const Bytes zeros(1 << 20, 0);
            EXPECT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 8 << 20), 1 << 20);
            ::close(fd);
        }
        const int status = Wait(verify);
        const std::string err = test::ReadText(F("err.txt"));
        ASSERT_NE(status, -1) << "ended by a signal";
        if (status != 0) {
            EXPECT_FALSE(err.empty());
        }
        reported += err.find("by another program while it was read") != std::string::npos;
    }
    std::printf("reads that found the image changed under them: %d of 16\n", reported);
}
#endif

// Names like those of our staging folders do not make a folder ours.
TEST_F(TrustTest, FoldersOfTheUsersNamedLikeOursAreKept) {
    ASSERT_EQ(Run({"demo", "demo.fls"}).status, 0);
    test::MakeDir(F(".kelman-backup"));
    test::WriteFile(F(".kelman-backup/orig.fls"), test::ReadFile(F("demo.fls")));
    test::MakeDir(F(".kelman-config"));
    for (const char* name : {".kelman-backup", ".kelman-config"})
        test::SetTimes(F(name), std::time(nullptr) - 3600);
    ASSERT_EQ(Run({"update-crcs", "demo.fls"}).status, 0);
    test::MakeDir(F("set"));
    ASSERT_EQ(Run({"explode", "demo.fls", "x.fls"}).status, 0);
    EXPECT_TRUE(test::Exists(F(".kelman-backup/orig.fls")));
    EXPECT_EQ(test::FolderEntries(F(".kelman-config")), std::vector<std::string>{});
}

// The image a description names is written in its folder only, links
// followed, as its parts are read from there only; a description that names
// no image opens with its folder's path and cannot be saved in place.
TEST_F(TrustTest, ADescriptionsImageStaysInItsFolder) {
    ASSERT_EQ(Run({"demo", "demo.fls"}).status, 0);
    test::MakeDir(F("set"));
    test::MakeDir(F("victim"));
    test::WriteText(F("victim/notes.txt"), "notes");
    ASSERT_EQ(Run({"explode", "demo.fls", "set/x.fls"}).status, 0);
    KelmanResult r;
    // Symbolic links, which Windows makes for the privileged only.
    if (!test::kWindows) {
        // Outside: another folder, a folder below it, and a folder whose name
        // begins with the description folder's name.
        test::MakeDir(F("set/sub"));
        test::MakeDir(F("set2"));
        for (const char* outside : {"../victim/notes.txt", "sub/notes.txt", "../set2/notes.txt"}) {
            SCOPED_TRACE(outside);
            const std::string real = F("set/" + std::string(outside));
            if (real != F("set/../victim/notes.txt"))
                test::WriteText(real, "notes");
            std::remove(F("set/demo.fls").c_str());
            ASSERT_EQ(test::MakeSymlink(outside, F("set/demo.fls")), 0);
            r = Run({"update-crcs", "set/x.Exploded"});
            EXPECT_EQ(r.status, 1);
            // Refused before any work: no success line before the failure.
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "Failed to save document. " + F("set/demo.fls") +
                                 ": lies outside the description's folder\n");
            EXPECT_EQ(test::ReadText(real), "notes");
        }
        std::remove(F("set/sub/notes.txt").c_str());
        std::remove(F("set/sub").c_str());
        // A link that stays in the folder is written through.
        std::remove(F("set/demo.fls").c_str());
        ASSERT_EQ(test::MakeSymlink("real.fls", F("set/demo.fls")), 0);
        EXPECT_EQ(Run({"update-crcs", "set/x.Exploded"}).status, 0);
        EXPECT_EQ(Run({"verify", "set/real.fls"}).status, 0);
    }

    std::string description = test::ReadText(F("set/x.Exploded"));
    const size_t at = description.find("[Split_Name]\r\ndemo.fls\r\n");
    ASSERT_NE(at, std::string::npos);
    description.erase(at, std::string("[Split_Name]\r\ndemo.fls\r\n").size());
    test::WriteText(F("set/x.Exploded"), description);
    EXPECT_EQ(Run({"info", "set/x.Exploded"}).status, 0);
    EXPECT_EQ(Run({"update-crcs", "set/x.Exploded", "-o", "out.fls"}).status, 0);
    // In place there is no image to save to: refused, with that cause.
    r = Run({"update-crcs", "set/x.Exploded"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Failed to save document. " + F("set") +
                         ": the description names no image file ([Split_Name]) to save to\n");
    ExpectNothingOfOurs(F("set"), "");
}

// Two explodes onto one name at once, and a reader of the set while one
// commits: each description names one image's parts, and what is read is one
// image, never a mix of two.
TEST_F(TrustTest, SetsWrittenAndReadAtOnceNeverMix) {
    test::WriteFile(F("a.fls"), StaleImage(1));
    test::WriteFile(F("b.fls"), StaleImage(2));
    test::MakeDir(F("set"));
    std::vector<Bytes> images;
    for (const char* image : {"a.fls", "b.fls"}) {
        ASSERT_EQ(Run({"explode", image, "set/x.fls"}).status, 0);
        ASSERT_EQ(Run({"update-crcs", "set/x.Exploded", "-o", "whole.fls"}).status, 0);
        images.push_back(test::ReadFile(F("whole.fls")));
    }
    std::mt19937 random(4);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        test::KelmanProcess a = Start({"explode", "a.fls", "set/x.fls"});
        test::KelmanProcess b = Start({"explode", "b.fls", "set/x.fls"});
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        const KelmanResult read = Run({"update-crcs", "set/x.Exploded", "-o", "read.fls"});
        const int endedA = Wait(a), endedB = Wait(b);
        if (test::kWindows) {
            // Windows moves no part over one another program holds open (the
            // other explode, the reader): that explode fails, and leaves no
            // description over the parts it did not complete.
            EXPECT_TRUE(endedA == 0 || endedA == 1) << endedA;
            EXPECT_TRUE(endedB == 0 || endedB == 1) << endedB;
            if (!test::Exists(F("set/x.Exploded"))) {
                ASSERT_EQ(Run({"explode", "a.fls", "set/x.fls"}).status, 0);
            }
        } else {
            EXPECT_EQ(endedA, 0);
            EXPECT_EQ(endedB, 0);
        }
        if (read.status == 0) {
            const Bytes got = test::ReadFile(F("read.fls"));
            EXPECT_TRUE(got == images[0] || got == images[1]) << "a mix was read";
        }
        ASSERT_EQ(Run({"update-crcs", "set/x.Exploded", "-o", "final.fls"}).status, 0);
        const Bytes final = test::ReadFile(F("final.fls"));
        EXPECT_TRUE(final == images[0] || final == images[1]) << "the set is a mix";
    }
    ExpectNothingOfOurs(F("set"), "");
}

// Beyond the file-size limit a write fails with its cause, where SIGXFSZ
// would end the process and leave its work.
TEST_F(TrustTest, AFileSizeLimitIsTheFailureFileTooLarge) {
    KEL_SKIP_ON_WINDOWS("a file-size limit (RLIMIT_FSIZE) and SIGXFSZ");
    test::WriteFile(F("img.fls"), StaleImage());
    test::MakeDir(F("set"));
    const Bytes before = test::ReadFile(F("img.fls"));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"update-crcs", "img.fls"},
          std::vector<std::string>{"explode", "img.fls", "set/x.fls"}}) {
        SCOPED_TRACE(args[0]);
        const std::string err = F("err");
        test::KelmanProcess process = box.Start(args, err, 512 << 10);
        EXPECT_EQ(Wait(process), 1);
        const std::string said = test::ReadText(err);
        EXPECT_NE(said.find(": file too large\n"), std::string::npos) << said;
        EXPECT_EQ(said.find(".kelman-"), std::string::npos) << said;
        std::remove(err.c_str());
        ExpectNothingOfOurs(box.Work(), "");
        ExpectNothingOfOurs(F("set"), "");
    }
    EXPECT_EQ(test::ReadFile(F("img.fls")), before);
}

// A description's image is assembled in a file without a name: a process
// killed outright while it opens one leaves nothing in the temporary folder.
TEST_F(TrustTest, AKillWhileADescriptionOpensLeavesNothingInTheTemporaryFolder) {
    test::WriteFile(F("img.fls"), StaleImage());
    test::MakeDir(F("set"));
    ASSERT_EQ(Run({"explode", "img.fls", "set/x.fls"}).status, 0);
    std::mt19937 random(2);
    for (int round = 0; round < 8; ++round) {
        test::KelmanProcess process = Start({"update-crcs", "set/x.Exploded", "-o", "out.fls"});
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 15000));
        process.Kill();
        Wait(process);
        EXPECT_EQ(test::FolderEntries(box.Tmp()), std::vector<std::string>{}) << round;
    }
}

// The ACL and the extended attributes of a replaced file are the new file's,
// and its group bits stay as they were.
TEST_F(TrustTest, AclAndExtendedAttributesAreKeptAndGroupBitsUnchanged) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: ACLs and extended attributes of setfacl and setfattr, mode bits "
                    "(ReplaceFileW keeps a Windows file's own)";
#else
    if (std::system("command -v setfacl >/dev/null && command -v setfattr >/dev/null") != 0)
        GTEST_SKIP() << "setfacl and setfattr (Debian acl and attr) are not installed";
    ASSERT_EQ(Run({"demo", "img.fls"}).status, 0);
    ::chmod(F("img.fls").c_str(), 0640);
    if (::setxattr(F("img.fls").c_str(), "user.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "the file system here takes no extended attributes";
    ::removexattr(F("img.fls").c_str(), "user.probe");
    const std::string quoted = "'" + F("img.fls") + "'";
    if (std::system(("setfacl -m u:nobody:rw " + quoted + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the file system here takes no ACL";
    ASSERT_EQ(std::system(("setfattr -n user.origin -v phone " + quoted).c_str()), 0);
    auto acl = [&] {
        const std::string out = F("acl.txt");
        EXPECT_EQ(std::system(("getfacl -c " + quoted + " >'" + out + "'").c_str()), 0);
        return test::ReadText(out);
    };
    const std::string before = acl();
    ASSERT_NE(before.find("user:nobody:rw-"), std::string::npos) << before;
    ::mkdir(F("set").c_str(), 0755);
    ASSERT_EQ(Run({"explode", "img.fls", "set/x.fls"}).status, 0);
    ASSERT_EQ(Run({"update-crcs", "img.fls"}).status, 0);
    EXPECT_EQ(acl(), before);
    char value[16] = {};
    EXPECT_EQ(::getxattr(F("img.fls").c_str(), "user.origin", value, sizeof value), 5);
    EXPECT_STREQ(value, "phone");
    struct stat st {};
    ASSERT_EQ(::stat(F("img.fls").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u); // the ACL's mask, as before
    EXPECT_NE(before.find("group::r--"), std::string::npos) << before;
#endif
}

} // namespace
