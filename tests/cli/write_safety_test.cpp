// What happens around the files kelman writes, tried as an attacker would:
// planted links, links as images and targets, FIFOs and folders where files
// are expected, two savers at once, signals and kills in the middle of a save
// or an export of several files, long names, and a memory limit.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <random>
#include <sys/stat.h>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "base/text.h"
#include "cli/run_kelman.h"
#include "image/flash.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

using test::Bytes;
using test::KelmanResult;
using Clock = std::chrono::steady_clock;

// An image of some MiB whose checksums are all stale: saving it takes long
// enough to be interrupted, and update-crcs changes it.
Bytes BigStaleImage(uint32_t seed = 11) {
    return test::StaleImage(4 << 20, seed);
}

bool IsLeftover(const std::string& name) {
    return name.find(".work") != std::string::npos || name.rfind(".kelman-", 0) == 0;
}

class WriteSafetyTest : public ::testing::Test {
protected:
    std::string F(const std::string& name) const { return box.File(name); }
    KelmanResult Run(const std::vector<std::string>& args) { return box.Run(args); }

    // Starts kelman in the background; its stderr goes to err (dropped when
    // empty), stdout is dropped.
    test::KelmanProcess Start(const std::vector<std::string>& args, const std::string& err = "") {
        return box.Start(args, err);
    }
    // A command ended by a signal exits with 128 + its number, or had finished;
    // killed outright it was only before it could install its handlers,
    // when it had written nothing yet. The endings are counted by status.
    static void ExpectEnding(const test::KelmanEnding& ending, int signal,
                             std::map<int, int>& endings) {
        if (!ending.exited && ending.signal != 0) {
            EXPECT_EQ(ending.signal, signal);
            ++endings[-1];
            return;
        }
        ASSERT_TRUE(ending.exited);
        int code = ending.status;
        EXPECT_TRUE(code == 0 || code == 128 + signal) << code;
        ++endings[code];
    }
    static test::KelmanEnding Wait(test::KelmanProcess& process) { return process.Wait(); }
    // Nothing of a work file, a staging folder or a temporary image anywhere.
    void ExpectNoLeftovers(const std::string& when) {
        for (const std::string& name : test::FolderEntries(box.Work()))
            EXPECT_FALSE(IsLeftover(name)) << name << " " << when;
        EXPECT_EQ(test::FolderEntries(box.Tmp()), std::vector<std::string>{}) << when;
    }

    test::KelmanSandbox box;
};

TEST_F(WriteSafetyTest, APlantedLinkAtTheOldWorkNameIsNeverFollowed) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: symbolic links, which Windows makes for the privileged only";
#else
    test::WriteFile(F("img.fls"), BigStaleImage());
    test::WriteText(F("victim.txt"), "precious");
    ASSERT_EQ(::symlink("victim.txt", F("img.work").c_str()), 0);
    KelmanResult r = Run({"update-crcs", "img.fls"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::ReadText(F("victim.txt")), "precious");
    struct stat st {};
    ASSERT_EQ(::lstat(F("img.fls").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(::lstat(F("img.work").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Run({"verify", "img.fls"}).status, 0);
#endif
}

TEST_F(WriteSafetyTest, ALinkedImageIsSavedThroughItsLink) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: symbolic links, which Windows makes for the privileged only";
#else
    ::mkdir(F("real").c_str(), 0755);
    test::WriteFile(F("real/img.fls"), BigStaleImage());
    ASSERT_EQ(::symlink("real/img.fls", F("link.fls").c_str()), 0);
    KelmanResult r = Run({"update-crcs", "link.fls"});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::lstat(F("link.fls").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Run({"verify", "real/img.fls"}).status, 0);
    EXPECT_EQ(test::FolderEntries(F("real")), std::vector<std::string>{"img.fls"});
#endif
}

// A FIFO, a folder or a link out of the description's folder, wherever a file
// is read or written: refused at once, with the cause, and nothing left.
TEST_F(WriteSafetyTest, SpecialFilesAreRefusedAtOnceWhereverAFileIsExpected) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: FIFOs and symbolic links";
#else
    test::WriteFile(F("img.fls"), BigStaleImage());
    ASSERT_EQ(::mkfifo(F("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(F("fifo.Exploded").c_str(), 0644), 0);
    ::mkdir(F("parts").c_str(), 0755);
    ASSERT_EQ(Run({"explode", "img.fls", "parts/p.fls"}).status, 0);
    ::mkdir(F("outside").c_str(), 0755);
    ASSERT_EQ(::rename(F("parts/p.2_TONE.fls").c_str(), F("outside/tone").c_str()), 0);
    ASSERT_EQ(::symlink("../outside/tone", F("parts/p.2_TONE.fls").c_str()), 0);
    ::mkdir(F("fifoparts").c_str(), 0755);
    ASSERT_EQ(Run({"explode", "img.fls", "fifoparts/p.fls"}).status, 0);
    ::unlink(F("fifoparts/p.1_TEXT.fls").c_str());
    ASSERT_EQ(::mkfifo(F("fifoparts/p.1_TEXT.fls").c_str(), 0644), 0);
    const Bytes before = test::ReadFile(F("img.fls"));

    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"info", "fifo"}, "Failed to open document. fifo: is a FIFO\n"},
        {{"info", "fifo.Exploded"}, "Failed to open document. fifo.Exploded: is a FIFO\n"},
        {{"info", "parts/p.Exploded"},
         "Failed to open document. " + F("parts/p.2_TONE.fls") +
             ": part file lies outside the description's folder\n"},
        {{"info", "fifoparts/p.Exploded"},
         "Failed to open document. " + F("fifoparts/p.1_TEXT.fls") + ": is a FIFO\n"},
        {{"add-tones", "img.fls", "fifo"}, "Melody files was NOT added! fifo: is a FIFO\n"},
        {{"update-crcs", "img.fls", "-o", "fifo"}, "Failed to save document. fifo: is a FIFO\n"},
        {{"update-crcs", "img.fls", "-o", "parts"},
         "Failed to save document. parts: is a folder\n"},
        {{"export-mcu", "img.fls", "fifo"}, "MCU chunk was NOT exported! fifo: is a FIFO\n"},
        {{"export-text", "img.fls", "fifo"}, "TEXT chunk was NOT exported! fifo: is a FIFO\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        KelmanResult r = Run(c.args);
        EXPECT_EQ(r.status, 1); // not ended by the alarm: nothing blocked
        EXPECT_EQ(r.err, c.err);
        ExpectNoLeftovers("");
    }
    struct stat st {};
    ASSERT_EQ(::stat(F("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(test::ReadFile(F("img.fls")), before);
#endif
}

TEST_F(WriteSafetyTest, PermissionBitsAreKeptAndReadOnlyFilesAreNotReplaced) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: permission bits (0600) and hard links";
#else
    test::WriteFile(F("img.fls"), BigStaleImage());
    ::chmod(F("img.fls").c_str(), 0600);
    test::WriteText(F("mcu.bin"), "old");
    ::chmod(F("mcu.bin").c_str(), 0600);
    test::WriteText(F("kel.bin"), "read only");
    ::chmod(F("kel.bin").c_str(), 0444);
    EXPECT_EQ(Run({"update-crcs", "img.fls"}).status, 0);
    EXPECT_EQ(Run({"export-mcu", "img.fls", "mcu.bin"}).status, 0);
    KelmanResult refused = Run({"export-kel", "img.fls", "kel.bin"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "KEL chunk was NOT exported! kel.bin: is read-only\n");
    for (const auto& [name, mode] :
         {std::pair{"img.fls", 0600u}, std::pair{"mcu.bin", 0600u}, std::pair{"kel.bin", 0444u}}) {
        struct stat st {};
        ASSERT_EQ(::stat(F(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << name;
    }
    EXPECT_EQ(test::ReadText(F("kel.bin")), "read only");
    // A hard link of the image is the image: no export replaces it.
    ASSERT_EQ(::link(F("img.fls").c_str(), F("same.fls").c_str()), 0);
    EXPECT_EQ(Run({"export-kel", "img.fls", "same.fls"}).err,
              "KEL chunk was NOT exported! same.fls: would replace the open image\n");
#endif
}

TEST_F(WriteSafetyTest, LongNamesAndAStringsFileNamedLikeItsLanguageFile) {
    test::WriteFile(F("img.fls"), BigStaleImage());
    ASSERT_EQ(Run({"demo", "demo.fls"}).status, 0);
    for (size_t length : {251u, 253u, 255u}) {
        SCOPED_TRACE(length);
        const std::string strings = std::string(length - 4, 's') + ".txt";
        EXPECT_EQ(Run({"export-text", "demo.fls", strings}).status, 0);
        EXPECT_TRUE(test::Exists(F(std::string(length - 4, 's') + ".pck")));
        const std::string mcu(length, 'm');
        EXPECT_EQ(Run({"export-mcu", "demo.fls", mcu}).status, 0);
        EXPECT_EQ(Run({"update-crcs", "img.fls", "-o", std::string(length, 'o')}).status, 0);
    }
    test::WriteText(F("lang.pck"), "kept");
    KelmanResult r = Run({"export-text", "demo.fls", "lang.pck"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        "TEXT chunk was NOT exported! lang.pck: a strings file may not bear the extension .pck\n");
    EXPECT_EQ(test::ReadText(F("lang.pck")), "kept");
    ExpectNoLeftovers("");
}

// Two saves of one image at once: each completes or fails with a cause, and
// the file is always one complete image. The second one is killed in some
// rounds: the first is not disturbed by it.
TEST_F(WriteSafetyTest, TwoSaversAtOnceNeverCorruptTheImage) {
    const Bytes old = BigStaleImage();
    test::WriteFile(F("img.fls"), old);
    ASSERT_EQ(Run({"update-crcs", "img.fls"}).status, 0);
    const Bytes updated = test::ReadFile(F("img.fls"));
    std::mt19937 random(7);
    int rounds = 0, bothSaved = 0, oneRefused = 0, killed = 0;
    std::map<std::string, int> causes;
    const auto begin = Clock::now();
    while (rounds < 60 && Clock::now() - begin < std::chrono::seconds(15)) {
        ++rounds;
        test::WriteFile(F("img.fls"), old);
        test::KelmanProcess a = Start({"update-crcs", "img.fls"}, F("../a.err"));
        test::KelmanProcess b = Start({"update-crcs", "img.fls"}, F("../b.err"));
        const bool kill = rounds % 3 == 0;
        if (kill) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
            b.Kill();
            ++killed;
        }
        const test::KelmanEnding sa = Wait(a), sb = Wait(b);
        const Bytes now = test::ReadFile(F("img.fls"));
        ASSERT_TRUE(now == old || now == updated) << "round " << rounds;
        int failures = 0;
        for (auto [ending, err] : {std::pair{sa, F("../a.err")}, std::pair{sb, F("../b.err")}}) {
            if (!ending.exited)
                continue; // the killed one
            if (ending.status == 0)
                continue;
            ++failures;
            std::string line = test::ReadText(err);
            EXPECT_EQ(ending.status, 1) << line;
            std::string cause = line.substr(line.find(": ") + 2);
            // Windows moves no file over one another program holds open at
            // that moment (here the other saver, reading it), and opens none
            // while it is being replaced: access denied, or busy.
            EXPECT_TRUE(
                cause == "another program is saving this file\n" ||
                cause == "The file was changed by another program since it was opened.\n" ||
                (test::kWindows && (cause == "permission denied\n" || cause == "file is busy\n")))
                << line;
            ++causes[cause];
        }
        // Unless the second was killed, at least one of them saved.
        if (!kill) {
            EXPECT_LT(failures, 2) << "round " << rounds;
            EXPECT_EQ(now, updated);
        }
        bothSaved += failures == 0 && !kill;
        oneRefused += failures == 1;
    }
    std::printf("concurrent saves: %d rounds (%d with the second killed); both saved one after "
                "the other %d, one refused %d",
                rounds, killed, bothSaved, oneRefused);
    for (const auto& [cause, n] : causes)
        std::printf("; %d x %.*s", n, static_cast<int>(cause.size() - 1), cause.c_str());
    std::printf("\n");
}

// SIGINT, SIGTERM and SIGHUP at random moments of a save, an explode and a
// tone export: the command ends with 128 + the signal's number (or had
// finished), nothing of its work remains, and the files are the old ones or
// the new ones, never a mix. SIGKILL of an explode: a description is only
// ever there with the complete set it lists.
TEST_F(WriteSafetyTest, SignalsAndKillsLeaveNothingAndNeverAMixedSet) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: SIGINT, SIGTERM and SIGHUP sent to a process";
#else
    const Bytes first = BigStaleImage(11);
    const Bytes second = BigStaleImage(99);
    test::WriteFile(F("a.fls"), first);
    test::WriteFile(F("b.fls"), second);
    ::mkdir(F("set").c_str(), 0755);
    // The files each export gives, from either image.
    auto snapshot = [&](const std::string& folder) {
        std::map<std::string, Bytes> files;
        for (const std::string& name : test::FolderEntries(folder))
            if (!IsLeftover(name)) // what SIGKILL leaves, removed later
                files[name] = test::ReadFile(folder + "/" + name);
        return files;
    };
    ASSERT_EQ(Run({"explode", "a.fls", "set/p.fls"}).status, 0);
    const auto explodedA = snapshot(F("set"));
    ASSERT_EQ(Run({"explode", "b.fls", "set/p.fls"}).status, 0);
    const auto explodedB = snapshot(F("set"));
    ASSERT_NE(explodedA, explodedB);

    std::mt19937 random(3);
    std::map<int, int> endings;
    int trials = 0;
    const auto begin = Clock::now();
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        for (int round = 0; round < 12 && Clock::now() - begin < std::chrono::seconds(40);
             ++round) {
            ++trials;
            // An explode over the set of the other image.
            const bool fromA = round % 2 == 0;
            test::KelmanProcess process =
                Start({"explode", fromA ? "a.fls" : "b.fls", "set/p.fls"});
            std::this_thread::sleep_for(std::chrono::microseconds(3000 + random() % 60000));
            process.Signal(signal);
            test::KelmanEnding status = Wait(process);
            const auto now = snapshot(F("set"));
            const auto& wanted = fromA ? explodedA : explodedB;
            const auto& other = fromA ? explodedB : explodedA;
            if (now.count("p.Exploded")) {
                // The description lists a whole set: all parts of one image.
                EXPECT_TRUE(now == wanted || now == other) << "signal " << signal;
            }
            if (signal != SIGKILL) {
                ExpectEnding(status, signal, endings);
                ExpectNoLeftovers("explode, signal " + std::to_string(signal));
            }
            // Put a whole set back for the next round.
            ASSERT_EQ(Run({"explode", fromA ? "b.fls" : "a.fls", "set/p.fls"}).status, 0);

            // A save in place.
            if (signal != SIGKILL) {
                test::WriteFile(F("s.fls"), first);
                process = Start({"update-crcs", "s.fls"});
                std::this_thread::sleep_for(std::chrono::microseconds(3000 + random() % 50000));
                process.Signal(signal);
                status = Wait(process);
                ExpectEnding(status, signal, endings);
                const Bytes saved = test::ReadFile(F("s.fls"));
                EXPECT_TRUE(saved == first || Run({"verify", "s.fls"}).status == 0);
                ExpectNoLeftovers("save, signal " + std::to_string(signal));
            }
        }
    }
    // Tone exports: each one a whole set, or the earlier one.
    ::mkdir(F("tones").c_str(), 0755);
    ASSERT_EQ(Run({"demo", "demo.fls"}).status, 0);
    ASSERT_EQ(Run({"export-tones", "demo.fls", "tones/t"}).status, 0);
    const auto tones = snapshot(F("tones"));
    for (int round = 0; round < 20; ++round) {
        for (auto& [name, bytes] : tones)
            test::WriteText(F("tones/" + name), "an older tone");
        const auto older = snapshot(F("tones"));
        int signal = round % 2 ? SIGTERM : SIGINT;
        test::KelmanProcess process = Start({"export-tones", "demo.fls", "tones/t"});
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 15000));
        process.Signal(signal);
        test::KelmanEnding status = Wait(process);
        ExpectEnding(status, signal, endings);
        const auto now = snapshot(F("tones"));
        EXPECT_TRUE(now == tones || now == older) << round;
        ExpectNoLeftovers("export-tones");
    }
    std::printf("signal trials: %d explodes and saves, 20 tone exports; endings:", trials);
    for (const auto& [code, n] : endings)
        std::printf(code < 0 ? " %d before the handlers" : " %d x exit %d", n, code);
    std::printf("\n");
#endif
}

// Under a limit of the address space, update-crcs either stores the right
// checksums or fails with "Out of memory." and leaves the image as it was;
// it never reports success without the checksum.
TEST_F(WriteSafetyTest, OutOfMemoryIsAFailureNeverASuccess) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX only: an address-space limit (RLIMIT_AS)";
#elif defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers need far more address space than any limit tried here";
#else
    const Bytes image = test::ImageBuilder()
                            .Mcu(48 << 20, 5)
                            .RawChunk(test::ChunkBytesWithChecksum(
                                "TEXT", "v1", test::PseudoRandomBytes(4000, 6), 1))
                            .End()
                            .KelLength(1 << 20)
                            .Tail({0, 0, 0, 0, 0, 1})
                            .Build();
    int refused = 0, saved = 0;
    for (rlim_t megabytes = 40; megabytes <= 240; megabytes += 20) {
        test::WriteFile(F("big.fls"), image);
        pid_t pid = ::fork();
        if (pid == 0) {
            struct rlimit limit = {megabytes << 20, megabytes << 20};
            ::setrlimit(RLIMIT_AS, &limit);
            int null = ::open("/dev/null", O_WRONLY);
            int err = ::open(F("../oom.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(null, 1);
            ::dup2(err, 2);
            if (::chdir(box.Work().c_str()) != 0)
                ::_exit(127);
            ::execl(KELMAN_PATH, KELMAN_PATH, "update-crcs", "big.fls",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << megabytes;
        const std::string err = test::ReadText(F("../oom.err"));
        if (WEXITSTATUS(status) == 0) {
            ++saved;
            EXPECT_EQ(Run({"verify", "big.fls"}).status, 0) << megabytes;
        } else {
            ++refused;
            EXPECT_EQ(WEXITSTATUS(status), 1) << megabytes << " " << err;
            EXPECT_TRUE(err.ends_with("Out of memory.\n")) << megabytes << " " << err;
            EXPECT_EQ(test::ReadFile(F("big.fls")), image) << megabytes;
        }
        ExpectNoLeftovers(std::to_string(megabytes));
    }
    std::printf("memory limits of 40 to 240 MB on a 49 MiB image: %d refused, %d saved\n", refused,
                saved);
    EXPECT_GT(refused, 0);
    EXPECT_GT(saved, 0);
#endif
}

// A signal during an export of PO files into a folder it makes: the folder
// holds the whole set, or it is gone with what was staged in it.
TEST_F(WriteSafetyTest, ASignalDuringAnExportRemovesTheFolderItMade) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX only: SIGTERM sent to a process";
#else
    ASSERT_EQ(Run({"demo", "d.fls"}).status, 0);
    const auto start = Clock::now();
    ASSERT_EQ(Run({"export-po", "d.fls", "po"}).status, 0);
    const auto full =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    const std::vector<std::string> set = test::FolderEntries(F("po"));
    ASSERT_FALSE(set.empty());
    std::mt19937 random(29);
    std::map<int, int> endings;
    for (int round = 0; round < 40; ++round) {
        for (const std::string& name : test::FolderEntries(F("po")))
            std::remove(F("po/" + name).c_str());
        std::remove(F("po").c_str());
        test::KelmanProcess process = Start({"export-po", "d.fls", "po"});
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (full + 1)));
        process.Signal(SIGTERM);
        test::KelmanEnding ending = Wait(process);
        ExpectEnding(ending, SIGTERM, endings);
        // A signal after the set was put in place ends the export with the
        // set there.
        if (ending.exited && ending.status == 0) {
            EXPECT_EQ(test::FolderEntries(F("po")), set) << round;
        } else if (test::Exists(F("po"))) {
            EXPECT_EQ(test::FolderEntries(F("po")), set) << round;
        }
        ExpectNoLeftovers(std::to_string(round));
    }
    std::printf("SIGTERM during export-po into a new folder, endings:");
    for (const auto& [code, n] : endings)
        std::printf(code < 0 ? " %d before the handlers" : " %d x exit %d", n, code);
    std::printf("\n");
#endif
}

// Under a low limit of open files every writing command fails with its cause
// or succeeds, and a failure leaves nothing: no staging folder, no mark, no
// folder an export made.
TEST_F(WriteSafetyTest, ALowLimitOfOpenFilesLeavesNothingBehind) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX only: a limit of open files (RLIMIT_NOFILE)";
#elif defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own (its checks then report "
                    "what they cannot read and end the program)";
#else
    ASSERT_EQ(Run({"demo", "d.fls"}).status, 0);
    const std::vector<std::vector<std::string>> commands = {
        {"explode", "d.fls", "x.fls"},     {"export-text", "d.fls", "t.txt"},
        {"export-tones", "d.fls", "tone"}, {"export-po", "d.fls", "po"},
        {"update-crcs", "d.fls"},
    };
    std::map<int, int> failed;
    for (rlim_t limit = 4; limit <= 9; ++limit)
        for (const std::vector<std::string>& command : commands) {
            const std::string when = command[0] + " with " + std::to_string(limit) + " files";
            pid_t pid = ::fork();
            if (pid == 0) {
                int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::dup2(null, 2);
                ::close(null);
                if (::chdir(box.Work().c_str()) != 0)
                    ::_exit(127);
                struct rlimit files = {limit, limit};
                ::setrlimit(RLIMIT_NOFILE, &files);
                std::vector<char*> argv = {const_cast<char*>(KELMAN_PATH)};
                for (const std::string& arg : command)
                    argv.push_back(const_cast<char*>(arg.c_str()));
                argv.push_back(nullptr);
                ::execv(KELMAN_PATH, argv.data());
                ::_exit(127);
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status)) << when;
            EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1) << when;
            failed[static_cast<int>(limit)] += WEXITSTATUS(status) != 0;
            ExpectNoLeftovers(when);
            if (WEXITSTATUS(status) != 0 && command[0] == "export-po") {
                EXPECT_FALSE(test::Exists(F("po"))) << when;
            }
            EXPECT_EQ(Run({"info", "d.fls"}).status, 0) << when;
        }
    std::printf("commands failed under a limit of open files:");
    for (const auto& [limit, n] : failed)
        std::printf(" %d of %zu with %d", n, commands.size(), limit);
    std::printf("\n");
#endif
}

} // namespace
