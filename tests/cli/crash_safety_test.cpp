// Crash safety of the save: kelman update-crcs on an image of several MiB is
// killed with SIGKILL at random moments, and the file under the image's name
// must always be either the old image or the complete new one. A work file
// that a killed save left behind is overwritten by the next save.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "run_kelman.h"
#include "support/image_builder.h"

namespace {

using test::Bytes;
using Clock = std::chrono::steady_clock;

// An image of 5 MiB whose chunk checksums and image checksum are all stale,
// so that updating them changes bytes in the KEL area and the tail.
Bytes StaleImage() {
    return test::ImageBuilder()
        .Mcu(4 << 20, 11)
        .RawChunk(
            test::ChunkBytesWithChecksum("TEXT", "v1", test::PseudoRandomBytes(300000, 12), 1))
        .RawChunk(
            test::ChunkBytesWithChecksum("TONE", "v1", test::PseudoRandomBytes(200000, 13), 2))
        .RawChunk(test::ChunkBytesWithChecksum("ABCD", "v1", test::PseudoRandomBytes(4000, 14), 3))
        .End()
        .KelLength(1 << 20)
        .Tail({0x12, 0x34, 0, 0, 0, 1})
        .Build();
}

// Starts kelman update-crcs on the image, with its own TMPDIR and its output
// dropped, and returns its process.
pid_t StartUpdate(const test::KelmanSandbox& box, const std::string& image) {
    std::string tmp = "TMPDIR=" + box.Tmp();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::putenv(tmp.data());
        std::FILE* null = std::freopen("/dev/null", "w", stdout);
        null = std::freopen("/dev/null", "w", stderr);
        (void)null;
        ::execl(KELMAN_PATH, KELMAN_PATH, "update-crcs", image.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(CrashSafety, AKilledSaveLeavesTheOldOrTheCompleteNewImage) {
    test::KelmanSandbox box;
    const std::string image = box.File("phone.fls");
    const std::string work = box.File("phone.work");
    const Bytes old = StaleImage();

    // The complete new image, from a save that runs through; its time bounds
    // the moments of the kills.
    test::WriteFile(image, old);
    auto start = Clock::now();
    int status = Wait(StartUpdate(box, image));
    auto full = Clock::now() - start;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const Bytes updated = test::ReadFile(image);
    ASSERT_EQ(updated.size(), old.size());
    ASSERT_NE(updated, old);
    const auto fullMicros = std::chrono::duration_cast<std::chrono::microseconds>(full).count();

    std::mt19937 random(20240611);
    std::uniform_int_distribution<long> moment(0, fullMicros + fullMicros / 4);
    int trials = 0;
    int oldSeen = 0;
    int newSeen = 0;
    int leftovers = 0;
    int leftoversOverwritten = 0;
    const auto budget = std::chrono::seconds(20);
    const auto begin = Clock::now();
    while (trials < 400 && (Clock::now() - begin < budget || trials < 100)) {
        ++trials;
        test::WriteFile(image, old);
        pid_t pid = StartUpdate(box, image);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ::kill(pid, SIGKILL);
        Wait(pid);

        const Bytes now = test::ReadFile(image);
        if (now == old) {
            ++oldSeen;
        } else {
            ASSERT_EQ(now, updated) << "trial " << trials << ": a half-written image";
            ++newSeen;
        }
        EXPECT_EQ(test::FolderEntries(box.Tmp()), std::vector<std::string>{}) << trials;
        if (test::Exists(work)) {
            ++leftovers;
            // The next save overwrites the leftover and removes it.
            if (leftovers % 5 == 1) {
                test::WriteFile(image, old);
                status = Wait(StartUpdate(box, image));
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << trials;
                ASSERT_EQ(test::ReadFile(image), updated) << trials;
                ++leftoversOverwritten;
            }
            EXPECT_TRUE(test::FolderEntries(box.Work()) ==
                            std::vector<std::string>({"phone.fls", "phone.work"}) ||
                        test::FolderEntries(box.Work()) == std::vector<std::string>({"phone.fls"}))
                << trials;
        } else {
            EXPECT_EQ(test::FolderEntries(box.Work()), std::vector<std::string>{"phone.fls"})
                << trials;
        }
        ASSERT_FALSE(HasFailure());
    }
    std::printf("kills survived: %d (old image %d, new image %d), leftover work files %d, "
                "of which overwritten by the next save %d; an uninterrupted save takes %ld us\n",
                trials, oldSeen, newSeen, leftovers, leftoversOverwritten,
                static_cast<long>(fullMicros));
    EXPECT_GE(trials, 100);
    EXPECT_GT(oldSeen, 0);
    EXPECT_GT(newSeen, 0);
}

} // namespace
