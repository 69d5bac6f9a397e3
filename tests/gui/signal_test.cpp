// The desktop program as a process: a signal ends it with 128 + the signal's
// number, as it ends kelman, and leaves nothing of its work behind; every
// thread holds the signals back, so that only the main thread's event loop
// handles them.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/demo_image.h"
#include "image/flash.h"
#include "support/test_files.h"

namespace {

// Waits until the program's window is up on the image: the image has been
// opened (watched by opened; its bytes may stay mapped from it) and the main
// thread then waits in its event loop, in poll, for a fifth of a second on
// end. False after a minute.
bool WaitForTheWindow(pid_t pid, int opened) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool read = false;
    int polling = 0;
    while (std::chrono::steady_clock::now() < deadline && polling < 20) {
        char events[4096];
        if (!read && ::read(opened, events, sizeof events) > 0)
            read = true;
        const std::string wchan = test::ReadText("/proc/" + std::to_string(pid) + "/wchan");
        polling = read && wchan.find("poll") != std::string::npos ? polling + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return polling >= 20;
}

TEST(KelmanagerProcessTest, ASignalEndsItWith128PlusItsNumber) {
    test::TempDir dir;
    CkelNokiaFlash demo;
    ASSERT_TRUE(BuildDemoImage(demo));
    ASSERT_TRUE(demo.OnSaveDocument(dir.File("demo.fls")));
    ::mkdir(dir.File("tmp").c_str(), 0700);
    ::mkdir(dir.File("runtime").c_str(), 0700);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const int opened = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(opened, 0);
        ASSERT_GE(::inotify_add_watch(opened, dir.File("demo.fls").c_str(), IN_OPEN), 0);
        pid_t pid = ::fork();
        if (pid == 0) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            setenv("TMPDIR", dir.File("tmp").c_str(), 1);
            setenv("HOME", dir.Path().c_str(), 1);
            setenv("XDG_RUNTIME_DIR", dir.File("runtime").c_str(), 1);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::alarm(60);
            ::execl(KELMANAGER_PATH, KELMANAGER_PATH, dir.File("demo.fls").c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const bool up = WaitForTheWindow(pid, opened);
        ::close(opened);
        if (!up)
            ::kill(pid, SIGKILL);
        ASSERT_TRUE(up) << "no window on the image within a minute";
        // Every thread holds the signals back; the event loop takes them.
        int threads = 0;
        for (const std::string& task :
             test::FolderEntries("/proc/" + std::to_string(pid) + "/task")) {
            const std::string status =
                test::ReadText("/proc/" + std::to_string(pid) + "/task/" + task + "/status");
            const size_t at = status.find("SigBlk:\t");
            ASSERT_NE(at, std::string::npos);
            const unsigned long long blocked = std::stoull(status.substr(at + 8, 16), nullptr, 16);
            for (int held : {SIGINT, SIGTERM, SIGHUP})
                EXPECT_TRUE(blocked & (1ull << (held - 1))) << "thread " << task << " " << held;
            ++threads;
        }
        EXPECT_GT(threads, 0);
        ::kill(pid, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << signal;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_EQ(test::FolderEntries(dir.File("tmp")), std::vector<std::string>{});
    }
}

} // namespace
