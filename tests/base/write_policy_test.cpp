// The write policy every file of the program goes through: exclusive work
// files, links written through, special files refused, permission bits kept,
// the lock and the version check of a save in place, sets put in place in
// order, and the removal of what a signal cuts short.

#include "base/write_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/cleanup.h"
#include "support/test_files.h"

namespace {

using test::Bytes;

base::WriteFunction Writes(const std::string& text) {
    return [text](base::Stream& s) {
        s.Write(text.data(), text.size());
        return base::Result();
    };
}

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class WritePolicyTest : public ::testing::Test {
protected:
    std::string F(const std::string& name) const { return dir.File(name); }
    test::TempDir dir;
};

TEST_F(WritePolicyTest, WritesThroughAWorkFileAndLeavesNothingBeside) {
    ASSERT_TRUE(base::ReplaceFile(F("a.fls"), Writes("one")));
    EXPECT_EQ(test::ReadText(F("a.fls")), "one");
    // A file of the user's named a.work is never touched: work names are unique.
    test::WriteText(F("a.work"), "notes");
    ASSERT_TRUE(base::ReplaceFile(F("a.fls"), Writes("two")));
    EXPECT_EQ(test::ReadText(F("a.fls")), "two");
    EXPECT_EQ(test::ReadText(F("a.work")), "notes");
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.fls", "a.work"}));
}

TEST_F(WritePolicyTest, ALinkIsWrittenThroughAndStays) {
    test::MakeDir(F("real"), 0755);
    test::WriteText(F("real/img.fls"), "old");
    ASSERT_EQ(test::MakeSymlink("real/img.fls", F("link.fls")), 0);
    EXPECT_EQ(base::ResolveLinks(F("link.fls")), F("real/img.fls"));
    ASSERT_TRUE(base::ReplaceFile(F("link.fls"), Writes("new")));
    struct stat st {};
    ASSERT_EQ(::lstat(F("link.fls").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(test::ReadText(F("real/img.fls")), "new");
    EXPECT_EQ(test::FolderEntries(F("real")), std::vector<std::string>{"img.fls"});
    // A link to a file that does not exist yet creates it where it points.
    ASSERT_EQ(test::MakeSymlink("real/later.fls", F("later.fls")), 0);
    ASSERT_TRUE(base::ReplaceFile(F("later.fls"), Writes("x")));
    EXPECT_EQ(test::ReadText(F("real/later.fls")), "x");
}

TEST_F(WritePolicyTest, SpecialFilesReadOnlyFilesAndProtectedFilesAreRefused) {
    KEL_SKIP_IN_BROWSER("no FIFOs or sockets in the file system");
    test::MakeDir(F("folder"), 0755);
    ASSERT_EQ(test::MakeFifo(F("fifo"), 0644), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = F("socket");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    test::WriteText(F("ro"), "kept");
    ::chmod(F("ro").c_str(), 0444);
    test::WriteText(F("open.fls"), "the open image");
    ASSERT_EQ(::link(F("open.fls").c_str(), F("hard.fls").c_str()), 0);
    base::WriteGuard guard;
    guard.protect.push_back(base::IdentityOf(F("open.fls")));

    const struct {
        const char* name;
        const char* cause;
    } cases[] = {
        {"folder", "is a folder"},
        {"fifo", "is a FIFO"},
        {"socket", "is a socket"},
        {"ro", "is read-only"},
        {"no/such/x", "folder does not exist"},
        {"open.fls", "would replace the open image"},
        {"hard.fls", "would replace the open image"},
    };
    for (const auto& c : cases) {
        base::Result r = base::ReplaceFile(F(c.name), Writes("new"), guard);
        EXPECT_EQ(r.Cause(), c.cause) << c.name;
        EXPECT_EQ(r.Path(), F(c.name)) << c.name;
        base::FileSet set(guard);
        EXPECT_EQ(set.Add(F(c.name), Writes("new")).Cause(), c.cause) << c.name;
    }
    ::close(sock);
    EXPECT_EQ(test::ReadText(F("ro")), "kept");
    EXPECT_EQ(test::ReadText(F("open.fls")), "the open image");
    // A device is refused by its type; nothing here writes to one.
    struct stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    EXPECT_EQ(base::FileTypeRefusal(null.st_mode), "is a device");
    EXPECT_EQ(dir.List(),
              (std::vector<std::string>{"fifo", "folder", "hard.fls", "open.fls", "ro", "socket"}));
}

TEST_F(WritePolicyTest, PermissionBitsAreTheTargetsBeforeAnyByteIsWritten) {
    KEL_SKIP_IN_BROWSER("no umask: a new file has the bits it was asked for");
    test::WriteText(F("private"), "secret");
    ::chmod(F("private").c_str(), 0600);
    unsigned workMode = 0;
    ASSERT_TRUE(base::ReplaceFile(F("private"), [&](base::Stream& s) {
        struct stat st {};
        if (::fstat(s.GetDescriptor(), &st) == 0)
            workMode = st.st_mode & 07777;
        return Writes("still secret")(s);
    }));
    EXPECT_EQ(workMode, 0600u);
    EXPECT_EQ(ModeOf(F("private")), 0600u);

    // A new file gets 0666 less the umask.
    const mode_t old = ::umask(027);
    ASSERT_TRUE(base::ReplaceFile(F("fresh"), Writes("x")));
    base::FileSet set;
    ASSERT_TRUE(set.Add(F("fresh-in-set"), Writes("y")));
    ASSERT_TRUE(set.Commit());
    ::umask(old);
    EXPECT_EQ(ModeOf(F("fresh")), 0640u);
    EXPECT_EQ(ModeOf(F("fresh-in-set")), 0640u);
}

TEST_F(WritePolicyTest, ASaveInPlaceFindsTheVersionItOpenedAndHoldsTheLock) {
    KEL_SKIP_IN_BROWSER("flock is a no-op: one process, nobody to lock out");
    test::WriteText(F("img"), "opened");
    base::WriteGuard guard;
    guard.expected = base::IdentityOf(F("img"));

    // Another program holds the file locked while it saves it.
    int other = ::open(F("img").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    EXPECT_EQ(base::ReplaceFile(F("img"), Writes("mine"), guard).Cause(),
              "another program is saving this file");
    ::close(other);

    // Another program changed it.
    test::WriteText(F("img"), "theirs, a little longer");
    EXPECT_EQ(base::ReplaceFile(F("img"), Writes("mine"), guard).Cause(),
              "The file was changed by another program since it was opened.");
    EXPECT_EQ(test::ReadText(F("img")), "theirs, a little longer");
    // Or removed it.
    ::unlink(F("img").c_str());
    EXPECT_EQ(base::ReplaceFile(F("img"), Writes("mine"), guard).Cause(),
              "The file was changed by another program since it was opened.");

    // The version written is the one to expect next.
    test::WriteText(F("img"), "opened");
    guard.expected = base::IdentityOf(F("img"));
    base::FileIdentity written;
    ASSERT_TRUE(base::ReplaceFile(F("img"), Writes("saved"), guard, &written));
    EXPECT_EQ(written, base::IdentityOf(F("img")));
    guard.expected = written;
    EXPECT_TRUE(base::ReplaceFile(F("img"), Writes("again"), guard));
}

// Another program puts a new version in place while the save writes, or at
// the last moment before the rename: the save fails, and their version stays.
TEST_F(WritePolicyTest, ANewVersionPutInPlaceDuringASaveStays) {
    auto replace = [&] {
        test::WriteText(F("theirs"), "theirs");
        EXPECT_EQ(::rename(F("theirs").c_str(), F("img").c_str()), 0);
    };
    for (bool atTheRename : {false, true}) {
        SCOPED_TRACE(atTheRename);
        test::WriteText(F("img"), "opened");
        base::WriteGuard guard;
        guard.expected = base::IdentityOf(F("img"));
        if (atTheRename)
            base::SetRenameFaultForTesting([&](const std::string&) {
                replace();
                return 0;
            });
        base::Result r = base::ReplaceFile(
            F("img"),
            [&](base::Stream& s) {
                if (!atTheRename)
                    replace();
                return Writes("mine")(s);
            },
            guard);
        base::SetRenameFaultForTesting(nullptr);
        EXPECT_EQ(r.Cause(), base::kChangedCause);
        EXPECT_EQ(test::ReadText(F("img")), "theirs");
        EXPECT_EQ(dir.List(), std::vector<std::string>{"img"});
    }
    // A file that appears where a new one was expected stays too.
    ::unlink(F("img").c_str());
    base::WriteGuard none;
    none.expected = base::FileIdentity{};
    base::SetRenameFaultForTesting([&](const std::string&) {
        replace();
        return 0;
    });
    EXPECT_EQ(base::ReplaceFile(F("img"), Writes("mine"), none).Cause(), base::kChangedCause);
    base::SetRenameFaultForTesting(nullptr);
    EXPECT_EQ(test::ReadText(F("img")), "theirs");
}

TEST_F(WritePolicyTest, LongNamesGetWorkNamesWithinTheLimit) {
    for (size_t length : {251u, 253u, 255u}) {
        const std::string name(length, 'n');
        ASSERT_TRUE(base::ReplaceFile(F(name), Writes("x"))) << length;
        base::FileSet set;
        ASSERT_TRUE(set.Add(F(name), Writes("y"))) << length;
        ASSERT_TRUE(set.Commit()) << length;
        EXPECT_EQ(test::ReadText(F(name)), "y");
    }
}

// A set: the old description goes first, the parts next, the new
// description last; a failing rename at any step leaves the folder with the
// old set, or without a description, never a description over mixed parts.
TEST_F(WritePolicyTest, ASetIsPutInPlaceInOrderAndAFailureNeverLeavesAMixedSet) {
    auto writeSet = [&](const std::string& version) {
        base::FileSet set;
        for (const char* part : {"p1", "p2", "p3"})
            if (base::Result r = set.Add(F(part), Writes(version)); !r)
                return r;
        if (base::Result r = set.Add(F("desc"), Writes(version), true); !r)
            return r;
        return set.Commit();
    };
    ASSERT_TRUE(writeSet("old"));
    for (int failAt = 1; failAt <= 4; ++failAt) {
        ASSERT_TRUE(writeSet("old"));
        int renames = 0;
        base::SetRenameFaultForTesting(
            [&](const std::string&) { return ++renames == failAt ? EIO : 0; });
        base::Result r = writeSet("new");
        base::SetRenameFaultForTesting(nullptr);
        EXPECT_EQ(r.Cause(), "input/output error") << failAt;
        EXPECT_FALSE(test::Exists(F("desc"))) << failAt;
        EXPECT_EQ(dir.List().size(), 3u) << failAt; // the parts, no staging folder
    }
    ASSERT_TRUE(writeSet("new"));
    for (const char* name : {"p1", "p2", "p3", "desc"})
        EXPECT_EQ(test::ReadText(F(name)), "new");
    // A set that fails while it is written leaves everything as it was.
    {
        base::FileSet set;
        ASSERT_TRUE(set.Add(F("p1"), Writes("newer")));
        EXPECT_FALSE(
            set.Add(F("p2"), [](base::Stream&) { return base::Result::Failure("disk full"); }));
    }
    EXPECT_EQ(test::ReadText(F("p1")), "new");
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"desc", "p1", "p2", "p3"}));
}

// A commit waits for another writer's or a reader's lock on the folder, and
// moves nothing before it has it.
TEST_F(WritePolicyTest, ACommitWaitsForTheLockOfTheSetsFolder) {
    KEL_SKIP_IN_BROWSER("no threads, and flock is a no-op");
    for (bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive);
        test::WriteText(F("part"), "old");
        auto other = std::make_unique<base::SetLock>();
        ASSERT_TRUE(other->Acquire(dir.Path() + "/", exclusive, "set"));
        base::FileSet set;
        ASSERT_TRUE(set.Add(F("part"), Writes("new")));
        std::thread commit([&] { EXPECT_TRUE(set.Commit()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(test::ReadText(F("part")), "old");
        other.reset();
        commit.join();
        EXPECT_EQ(test::ReadText(F("part")), "new");
    }
    // Readers share the lock.
    base::SetLock first;
    base::SetLock second;
    ASSERT_TRUE(first.Acquire(dir.Path() + "/", false, "set"));
    EXPECT_TRUE(second.Acquire(dir.Path() + "/", false, "set"));
}

// What a killed writer left goes with the next write into the folder, when
// it can be proved ours: a staging folder holding the mark made for it, of
// which only the staged files and the mark go. Nothing goes by its name alone:
// not a folder of the user's that bears such a name, not a copy of a staging
// folder, not a work file.
TEST_F(WritePolicyTest, OnlyLeftoversProvedOursAreRemovedLater) {
    KEL_SKIP_IN_BROWSER("no fork: no writer can be killed midway");
    auto killedSet = [&](const std::string& part) {
        pid_t pid = ::fork();
        if (pid == 0) {
            auto* set = new base::FileSet;
            (void)set->Add(F(part), Writes("staged"));
            ::_exit(0); // as if killed: nothing removes the staging folder
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    };
    killedSet("p");
    std::vector<std::string> staged = dir.List();
    ASSERT_EQ(staged.size(), 1u);
    const std::string killed = staged[0];
    ASSERT_TRUE(test::Exists(F(killed + "/marker")));
    killedSet("q");
    std::string withNotes;
    for (const std::string& name : dir.List())
        if (name != killed)
            withNotes = name;
    test::WriteText(F(withNotes + "/notes"), "the user's");
    test::MakeDir(F(".kelman-backup"), 0700);
    test::WriteText(F(".kelman-backup/orig.fls"), "the user's image");
    test::MakeDir(F(".kelman-Copy12"), 0700);
    test::WriteText(F(".kelman-Copy12/marker"), test::ReadText(F(killed + "/marker")));
    test::WriteText(F(".kelman-Copy12/0"), "copied");
    test::WriteText(F("img.kelman-Abc123.work"), "a work file");
    const struct timespec past[2] = {{1000000, 0}, {1000000, 0}};
    for (const std::string& name : dir.List())
        ::utimensat(AT_FDCWD, F(name).c_str(), past, 0);
    ASSERT_TRUE(base::ReplaceFile(F("img.fls"), Writes("x")));
    std::vector<std::string> kept = {".kelman-Copy12", ".kelman-backup", withNotes, "img.fls",
                                     "img.kelman-Abc123.work"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(dir.List(), kept);
    EXPECT_EQ(test::FolderEntries(F(withNotes)), (std::vector<std::string>{"marker", "notes"}));
    EXPECT_EQ(test::FolderEntries(F(".kelman-backup")), std::vector<std::string>{"orig.fls"});
    EXPECT_EQ(test::FolderEntries(F(".kelman-Copy12")), (std::vector<std::string>{"0", "marker"}));
}

// A writer killed between the first and the last move of a set without a
// description leaves the set part new, part old: the next write into the
// folder removes its staging folder and says so, once; a writer killed before
// its moves left the old set whole, and nothing is said of it.
TEST_F(WritePolicyTest, ASetKilledWhileItMovesIsSaidByTheNextWrite) {
    KEL_SKIP_IN_BROWSER("no fork: no writer can be killed midway");
    for (const bool midway : {false, true}) {
        SCOPED_TRACE(midway);
        for (const char* part : {"t1", "t2", "t3"})
            test::WriteText(F(part), "old");
        pid_t pid = ::fork();
        if (pid == 0) {
            int moves = 0;
            base::SetRenameFaultForTesting([&](const std::string&) {
                if (++moves == 2)
                    ::_exit(0); // as if killed after the first move
                return 0;
            });
            auto* set = new base::FileSet;
            for (const char* part : {"t1", "t2", "t3"})
                (void)set->Add(F(part), Writes("new"));
            if (midway)
                (void)set->Commit();
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(test::ReadText(F("t1")), midway ? "new" : "old");
        EXPECT_EQ(test::ReadText(F("t2")), "old");
        const struct timespec past[2] = {{1000000, 0}, {1000000, 0}};
        for (const std::string& name : dir.List())
            ::utimensat(AT_FDCWD, F(name).c_str(), past, 0);
        base::TakeWriteNotices();
        ASSERT_TRUE(base::ReplaceFile(F("other.fls"), Writes("x")));
        const std::vector<std::string> notices = base::TakeWriteNotices();
        if (midway) {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_NE(notices[0].find("was ended while it put its files in place"),
                      std::string::npos)
                << notices[0];
        } else {
            EXPECT_TRUE(notices.empty());
        }
        EXPECT_EQ(dir.List(), (std::vector<std::string>{"other.fls", "t1", "t2", "t3"}));
        ASSERT_TRUE(base::ReplaceFile(F("other.fls"), Writes("y")));
        EXPECT_TRUE(base::TakeWriteNotices().empty());
        ::unlink(F("other.fls").c_str());
    }
}

// A child registers a work file and a staging folder and is then signalled:
// both are gone, and it exits with 128 + the signal's number.
TEST(CleanupTest, ASignalRemovesWhatIsRegisteredAndExitsWith128PlusItsNumber) {
    KEL_SKIP_IN_BROWSER("no fork and no signals");
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        test::TempDir dir;
        const std::string file = dir.File("x.kelman-abcdef.work");
        const std::string folder = dir.File(".kelman-abcdef");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            base::InstallCleanupOnSignals();
            test::WriteText(file, "work");
            test::MakeDir(folder, 0700);
            test::WriteText(folder + "/0", "a");
            test::WriteText(folder + "/1", "b");
            base::CleanupEntry a(file, base::CleanupEntry::Kind::file);
            base::CleanupEntry b(folder, base::CleanupEntry::Kind::folder);
            (void)!::write(ready[1], "r", 1);
            for (;;)
                ::pause();
        }
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ::kill(pid, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << signal;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_EQ(dir.List(), std::vector<std::string>{}) << signal;
        ::close(ready[0]);
        ::close(ready[1]);
    }
}

// A signal that lands on another thread is handed to the main thread, which
// holds it back while it renames: the cleanup never runs in the middle.
TEST(CleanupTest, ASignalOnAnotherThreadWaitsForTheMainThreadsRenames) {
    KEL_SKIP_IN_BROWSER("no fork, no threads and no signals");
    test::TempDir dir;
    const std::string file = dir.File("x.kelman-abcdef.work");
    const std::string done = dir.File("renamed");
    // One pipe each way and step: the other thread's id, the main thread
    // holding signals back, the signal sent.
    int tidPipe[2];
    int heldPipe[2];
    int sentPipe[2];
    ASSERT_EQ(::pipe(tidPipe), 0);
    ASSERT_EQ(::pipe(heldPipe), 0);
    ASSERT_EQ(::pipe(sentPipe), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        base::InstallCleanupOnSignals();
        test::WriteText(file, "work");
        std::thread other([&] {
            const pid_t tid = static_cast<pid_t>(test::ThreadId());
            (void)!::write(tidPipe[1], &tid, sizeof tid);
            for (;;)
                ::pause();
        });
        other.detach();
        base::CleanupEntry entry(file, base::CleanupEntry::Kind::file);
        {
            base::SignalDeferral defer;
            (void)!::write(heldPipe[1], "h", 1);
            char c;
            (void)!::read(sentPipe[0], &c, 1); // the signal has been sent
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            test::WriteText(done, "yes");
        }
        for (;;)
            ::pause();
    }
    pid_t tid = 0;
    ASSERT_EQ(::read(tidPipe[0], &tid, sizeof tid), static_cast<ssize_t>(sizeof tid));
    char held = 0;
    ASSERT_EQ(::read(heldPipe[0], &held, 1), 1);
    ASSERT_EQ(test::SignalThread(pid, tid, SIGTERM), 0);
    ASSERT_EQ(::write(sentPipe[1], "s", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"renamed"});
    for (int fd : {tidPipe[0], tidPipe[1], heldPipe[0], heldPipe[1], sentPipe[0], sentPipe[1]})
        ::close(fd);
}

// A path the cleanup table cannot hold is a failure before anything is made.
TEST(CleanupTest, ARegistrationTheTableCannotHoldIsAFailure) {
    test::TempDir dir;
    std::vector<base::CleanupEntry> held;
    for (int i = 0; i < 1000; ++i) {
        held.emplace_back(dir.File("held"), base::CleanupEntry::Kind::file);
        if (!held.back().Registered())
            break;
    }
    ASSERT_FALSE(held.back().Registered());
    base::FileSet set;
    base::Result r = set.Add(dir.File("p"), [](base::Stream&) { return base::Result(); });
    EXPECT_EQ(r.Cause(), base::kCleanupTableFullCause);
    EXPECT_EQ(r.Path(), dir.File("p"));
    EXPECT_EQ(dir.List(), std::vector<std::string>{});
    held.clear();
    ASSERT_TRUE(set.Add(dir.File("p"), [](base::Stream&) { return base::Result(); }));
}

} // namespace
