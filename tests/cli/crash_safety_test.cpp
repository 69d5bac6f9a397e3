// Crash safety of the save: kelman update-crcs on an image of several MiB is
// killed outright (SIGKILL, TerminateProcess on Windows) at random moments,
// and the file under the image's name must always be either the old image or
// the complete new one. What a killed save can leave is a staging folder of
// ours, which a later save removes, or, killed in the moment it is made, an
// empty one (on Windows, where the mark cannot be written before it is
// linked in, also one holding a mark not yet written whole).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "run_kelman.h"
#include "support/image_builder.h"

namespace {

using test::Bytes;
using Clock = std::chrono::steady_clock;

// An image of 5 MiB whose chunk checksums and image checksum are all stale.
Bytes StaleImage() {
    return test::StaleImage(4 << 20, 11, true);
}

// The name of a staging folder: ".kelman-XXXXXX".
bool IsStagingName(const std::string& name) {
    return name.size() == 14 && name.rfind(".kelman-", 0) == 0;
}

// Starts kelman update-crcs on the image, with its own TMPDIR and its output
// dropped, and returns its process.
test::KelmanProcess StartUpdate(const test::KelmanSandbox& box, const std::string& image) {
    return box.Start({"update-crcs", image});
}

#ifdef _WIN32
Bytes ReadAll(const std::string& path) {
    try {
        return test::ReadFile(path);
    } catch (const std::exception&) {
        return {};
    }
}

void WriteAll(const std::string& path, const Bytes& bytes) {
    test::WriteFile(path, bytes);
}
#else
// Whole-file reads and writes in one system call each: the loop reads and
// writes several MiB per trial, also in an unoptimised sanitizer build.
Bytes ReadAll(const std::string& path) {
    Bytes bytes;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        bytes.resize(done);
    }
    ::close(fd);
    return bytes;
}

void WriteAll(const std::string& path, const Bytes& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}
#endif

// Kills kelman update-crcs of folder/phone.fls at random moments for up to
// budget, and checks what each kill leaves.
void KillSavesAtRandom(const test::KelmanSandbox& box, const std::string& folder,
                       std::chrono::seconds budget) {
    const std::string image = folder + "/phone.fls";
    const Bytes old = StaleImage();

    // The complete new image, from a save that runs through; its time bounds
    // the moments of the kills.
    WriteAll(image, old);
    auto start = Clock::now();
    test::KelmanEnding ending = StartUpdate(box, image).Wait();
    auto full = Clock::now() - start;
    ASSERT_TRUE(ending.exited && ending.status == 0);
    const Bytes updated = ReadAll(image);
    ASSERT_EQ(updated.size(), old.size());
    ASSERT_NE(updated, old);
    const auto fullMicros = std::chrono::duration_cast<std::chrono::microseconds>(full).count();

    std::mt19937 random(20240611);
    std::uniform_int_distribution<long> moment(0, fullMicros + fullMicros / 4);
    int trials = 0;
    int oldSeen = 0;
    int newSeen = 0;
    int leftovers = 0;
    const auto begin = Clock::now();
    while (trials < 400 && Clock::now() - begin < budget) {
        ++trials;
        WriteAll(image, old);
        const size_t before = test::FolderEntries(folder).size();
        test::KelmanProcess update = StartUpdate(box, image);
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        update.Kill();
        update.Wait();

        const Bytes now = ReadAll(image);
        if (now == old) {
            ++oldSeen;
        } else {
            ASSERT_EQ(now, updated) << "trial " << trials << ": a half-written image";
            ++newSeen;
        }
        EXPECT_EQ(test::FolderEntries(box.Tmp()), std::vector<std::string>{}) << trials;
        // The work file has no name until the moment before its rename, and
        // then one in a staging folder of ours.
        for (const std::string& name : test::FolderEntries(folder))
            EXPECT_TRUE(name == "phone.fls" || IsStagingName(name)) << name << " " << trials;
        if (test::FolderEntries(folder).size() > before)
            ++leftovers;
        ASSERT_FALSE(::testing::Test::HasFailure());
    }
    // A later save removes the staging folders of killed saves once they are
    // clearly not in progress (their mtime set back to show their age).
    for (const std::string& name : test::FolderEntries(folder))
        if (IsStagingName(name))
            test::SetTimes(folder + "/" + name, 1000000);
    WriteAll(image, old);
    ending = StartUpdate(box, image).Wait();
    ASSERT_TRUE(ending.exited && ending.status == 0);
    // A save killed in the moment between its staging folder's creation and
    // its mark leaves the folder empty and unmarked: it stays, holding nothing
    // (on Windows perhaps a mark not written yet).
    int unmarked = 0;
    for (const std::string& name : test::FolderEntries(folder))
        if (name != "phone.fls") {
            EXPECT_TRUE(IsStagingName(name)) << name;
            const std::vector<std::string> held = test::FolderEntries(folder + "/" + name);
            if (!(test::kWindows && held == std::vector<std::string>{"marker"} &&
                  test::ReadFile(folder + "/" + name + "/marker").empty())) {
                EXPECT_EQ(held, std::vector<std::string>{}) << name;
            }
            ++unmarked;
        }
    std::printf("kills survived: %d (old image %d, new image %d); kills that left a staging "
                "folder %d, removed by one more save but for %d empty ones killed before their "
                "mark; an uninterrupted save takes %ld us\n",
                trials, oldSeen, newSeen, leftovers, unmarked, static_cast<long>(fullMicros));
    // How many trials fit the budget, and where the kills landed, depends on
    // the machine's speed: printed, not asserted.
}

TEST(CrashSafety, AKilledSaveLeavesTheOldOrTheCompleteNewImage) {
    test::KelmanSandbox box;
    KillSavesAtRandom(box, box.Work(), std::chrono::seconds(20));
}

// The same where the save makes the MCU part a reflink of the old image's
// blocks: XFS on a loop device, which needs root and mkfs.xfs.
TEST(CrashSafety, AKilledSaveThatSharesTheMcuPartsBlocksLeavesTheOldOrTheCompleteNewImage) {
    test::KelmanSandbox box;
    const test::XfsMount xfs(box.Work());
    if (!xfs.Skipped().empty())
        GTEST_SKIP() << xfs.Skipped();
    KillSavesAtRandom(box, xfs.Path(), std::chrono::seconds(10));
}

} // namespace
