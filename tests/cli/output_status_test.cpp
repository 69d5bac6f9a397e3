// kelman's exit status where the run meets a limit of its surroundings: its
// standard output full or closed, a small address space, an image rewritten
// while it is read. POSIX only: the limits and the rewrite are the kernel's.

#ifndef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "cli/run_kelman.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

using test::Bytes;

enum class Stdout { full, closed, dropped };

struct Ending {
    int status = -1; // -1 when a signal ended it
    int signal = 0;
    std::string err;
};

// Runs kelman in the sandbox's folder with its standard output on /dev/full,
// closed or on /dev/null, and an address-space limit in KiB when given.
Ending RunWith(const test::KelmanSandbox& box, const std::vector<std::string>& args, Stdout out,
               unsigned long limitKiB = 0) {
    const std::string errPath = box.Tmp() + "/../err.txt";
    std::vector<std::string> all = {KELMAN_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string tmp = box.Tmp();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(box.Work().c_str()) != 0)
            ::_exit(126);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        ::close(err);
        if (out == Stdout::closed) {
            ::close(1);
        } else {
            const int fd = ::open(out == Stdout::full ? "/dev/full" : "/dev/null", O_WRONLY);
            ::dup2(fd, 1);
            ::close(fd);
        }
        if (limitKiB > 0) {
            const rlimit limit = {limitKiB * 1024, limitKiB * 1024};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Ending ending;
    int wstatus = 0;
    if (pid < 0 || ::waitpid(pid, &wstatus, 0) != pid)
        return ending;
    if (WIFEXITED(wstatus))
        ending.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        ending.signal = WTERMSIG(wstatus);
    ending.err = test::ReadText(errPath);
    return ending;
}

class OutputStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(box.Run({"demo", "demo.fls"}).status, 0);
        demo = test::ReadFile(box.File("demo.fls"));
        ASSERT_EQ(box.Run({"export-tones", "demo.fls", "t"}).status, 0);
    }
    std::string F(const std::string& name) const { return box.File(name); }

    test::KelmanSandbox box;
    Bytes demo;
};

const char kDoneAllTheSame[] =
    "kelman: the output could not be written; the command did its work all the same.\n";
const char kNotWritten[] = "kelman: the output could not be written.\n";

// A change saved, or files written, is not reported as a failure for want of
// its success line: a script that retried would make it twice. A command whose
// output is what it is for fails; diff and check-po say it as their trouble.
TEST_F(OutputStatusTest, AnOutputThatCannotBeWrittenFailsOnlyWhereTheWorkIsNotDone) {
    // A finding for check-po: a character beyond Latin-1.
    ASSERT_EQ(box.Run({"export-po", "demo.fls", "po"}).status, 0);
    std::string po = test::ReadText(F("po/Deut.po"));
    const size_t at = po.find("msgstr \"Men");
    ASSERT_NE(at, std::string::npos);
    po.insert(at + 8, "\xC4\x80");
    test::WriteText(F("po/Deut.po"), po);

    struct Case {
        std::vector<std::string> args;
        Stdout out;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"add-tones", "demo.fls", "t.BEEP.004"},
         Stdout::full,
         0,
         std::string("the image checksum is now stale: kelman update-crcs demo.fls\n") +
             kDoneAllTheSame},
        {{"update-crcs", "demo.fls", "-o", "o.fls"}, Stdout::closed, 0, kDoneAllTheSame},
        {{"export-text", "demo.fls", "x.txt"}, Stdout::full, 0, kDoneAllTheSame},
        {{"demo", "d.fls"}, Stdout::closed, 0, ""},
        {{"info", "demo.fls"}, Stdout::full, 1, kNotWritten},
        {{"--version"}, Stdout::closed, 1, kNotWritten},
        {{"diff", "demo.fls", "demo.fls"}, Stdout::full, 2, kNotWritten},
        {{"diff", "demo.fls", "o.fls"}, Stdout::closed, 2, kNotWritten},
        {{"check-po", "demo.fls", "po/Deut.po"}, Stdout::full, 2, kNotWritten},
        // A failure stays one.
        {{"update-crcs", "missing.fls"},
         Stdout::full,
         1,
         "Failed to open document. missing.fls: file does not exist\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Ending e = RunWith(box, c.args, c.out);
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(e.err, c.err);
    }
    // The tone was added once; the saved and written files are whole.
    const test::KelmanResult details = box.Run({"details", "demo.fls", "TONE"});
    EXPECT_EQ(details.out.rfind("Total count of tone: 7\n", 0), 0u) << details.out;
    EXPECT_EQ(box.Run({"verify", "o.fls"}).status, 0);
    EXPECT_TRUE(test::Exists(F("x.txt")));
    EXPECT_TRUE(test::Exists(F("x.pck")));
    // With its output closed, no file kelman opens takes the output's number.
    EXPECT_EQ(test::ReadFile(F("d.fls")), demo);
}

// How much address space the program's own image takes: its loaded segments.
unsigned long LoadedKiB(const std::string& path) {
    const Bytes elf = test::ReadFile(path);
    if (elf.size() < sizeof(Elf64_Ehdr))
        return 0;
    Elf64_Ehdr header;
    std::memcpy(&header, elf.data(), sizeof header);
    uint64_t end = 0;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        const size_t at = header.e_phoff + size_t{i} * header.e_phentsize;
        if (at + sizeof segment > elf.size())
            return 0;
        std::memcpy(&segment, elf.data() + at, sizeof segment);
        if (segment.p_type == PT_LOAD)
            end = std::max<uint64_t>(end, segment.p_vaddr + segment.p_memsz);
    }
    return static_cast<unsigned long>(end / 1024);
}

// Under a small address-space limit every command ends by itself: it does its
// work, or says "Out of memory.". Only below what the program's own image
// needs does the system refuse to start it at all (the kernel's exec then
// ends the process by SIGSEGV before the program's first instruction, or the
// C library's start-up gives up before main).
TEST_F(OutputStatusTest, SmallAddressSpaceLimitsEndInOutOfMemoryNeverInACrash) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers need far more address space than any limit tried here";
#endif
    const unsigned long image = LoadedKiB(KELMAN_PATH);
    ASSERT_GT(image, 0u);
    unsigned long starts = 0;
    // Below what the program's image needs, the system does not start it:
    // the kernel's exec ends it by SIGSEGV, or the C library's start-up finds
    // no room for the thread's storage and exits 127 with its own line.
    for (unsigned long limit = 1000; limit < image + 4096 && starts == 0; limit += 100) {
        const Ending e = RunWith(box, {"--version"}, Stdout::dropped, limit);
        if (e.signal == 0 && e.status == 0)
            starts = limit;
    }
    std::printf("kelman's image: %lu KiB; it starts from a limit of %lu KiB\n", image, starts);
    ASSERT_GT(starts, 0u);
    // What the kernel needs beside the image: the stack, the vDSO.
    EXPECT_LE(starts, image + 1024);

    const std::vector<std::vector<std::string>> commands = {
        {"--version"},
        {"help"},
        {"info", "demo.fls"},
        {"update-crcs", "demo.fls", "-o", "o.fls"},
        {"export-text", "demo.fls", "x.txt"},
        {"diff", "demo.fls", "demo.fls"},
    };
    int outOfMemory = 0;
    for (unsigned long limit = starts; limit < starts + 4096; limit += 128)
        for (const std::vector<std::string>& args : commands) {
            SCOPED_TRACE(testing::PrintToString(args) + " under " + std::to_string(limit) + " KiB");
            const Ending e = RunWith(box, args, Stdout::dropped, limit);
            ASSERT_EQ(e.signal, 0);
            if (e.status != 0 && e.err.find("Out of memory.") != std::string::npos) {
                ++outOfMemory;
                // diff's 1 says the images differ: its trouble is 2.
                EXPECT_EQ(e.status, args.front() == "diff" ? 2 : 1);
            } else {
                EXPECT_EQ(e.status, 0) << e.err;
            }
        }
    EXPECT_GT(outOfMemory, 0);
    EXPECT_EQ(test::ReadFile(F("demo.fls")), demo);
}

// diff of an image that another program rewrites while diff reads it cannot
// say whether the images differ: that is its trouble (2), never "they differ"
// (1). The rewrite lands at a moment of diff's run chosen at random, until a
// few runs have met it.
TEST_F(OutputStatusTest, DiffOfAnImageRewrittenWhileItIsReadIsTrouble) {
    test::WriteFile(F("a.fls"), test::StaleImage(32 << 20, 3));
    test::WriteFile(F("b.fls"), test::StaleImage(32 << 20, 4));
    const Bytes b = test::ReadFile(F("b.fls"));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(box.Run({"diff", "a.fls", "b.fls"}).status, 1);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    std::mt19937 random(7);
    int met = 0;
    int rounds = 0;
    for (; rounds < 60 && met < 3; ++rounds) {
        SCOPED_TRACE(rounds);
        test::WriteFile(F("b.fls"), b);
        ASSERT_EQ(test::SetTimes(F("b.fls"), 1000000000), 0);
        test::KelmanProcess diff = box.Start({"diff", "a.fls", "b.fls"}, F("err.txt"));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (micros + 1)));
        const int fd = ::open(F("b.fls").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const Bytes zeros(4096, 0);
        EXPECT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 1 << 20), 4096);
        ::close(fd);
        const test::KelmanEnding ending = diff.Wait();
        ASSERT_TRUE(ending.exited);
        if (test::ReadText(F("err.txt")).find("while it was read") != std::string::npos) {
            ++met;
            EXPECT_EQ(ending.status, 2);
        } else {
            EXPECT_EQ(ending.status, 1);
        }
    }
    std::printf("diffs that met the rewrite: %d of %d\n", met, rounds);
    EXPECT_GT(met, 0);
}

} // namespace

#endif
