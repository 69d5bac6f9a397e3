// The desktop's document with its image's bytes mapped under a lease: another
// program's write waits for the copy and never shows in them, and a save in
// place copies first instead of waiting on its own lease. Each case runs in a
// process of its own, which takes lease breaks as the desktop does.

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/file_lease.h"
#include "base/write_policy.h"
#include "image/flash.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

using test::Bytes;

constexpr int kNoLease = 77;

// Runs body in a child process that takes lease breaks; its result is the
// cause of the first failure, or "" when everything held.
void InLeasingProcess(const std::function<std::string()>& body) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe[0]);
        ::alarm(30); // a save that waited on its own lease would hang here
        if (base::HoldLeaseBreaksForEventLoop() < 0)
            ::_exit(kNoLease);
        const std::string failure = body();
        (void)!::write(pipe[1], failure.data(), failure.size());
        ::_exit(failure.empty() ? 0 : 1);
    }
    ::close(pipe[1]);
    std::string failure;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        failure.append(buffer, static_cast<size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == kNoLease)
        GTEST_SKIP() << "no lease breaks here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << failure;
}

TEST(LeasedOpen, AnotherProgramsWriteNeverShowsInTheDocumentsBytes) {
    test::TempDir dir;
    const Bytes image = test::TypicalImage().Build();
    const std::string path = dir.File("phone.fls");
    test::WriteFile(path, image);
    // Last changed long ago, so that the write below gives it another time.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), old, 0);
    InLeasingProcess([&]() -> std::string {
        CkelNokiaFlash doc;
        if (base::Result opened = doc.OnOpenDocument(path); !opened)
            return "open: " + opened.Cause();
        // What a save of the image gives, from a copy read before the write.
        CkelNokiaFlash copied;
        const std::string reference = dir.File("reference.fls");
        if (base::Result r = copied.OpenImage(path, false, CkelNokiaFlash::Bytes::copied); !r)
            return "the reference: " + r.Cause();
        if (base::Result r = copied.OnSaveDocument(reference); !r)
            return "the reference's save: " + r.Cause();
        const pid_t writer = ::fork();
        if (writer == 0) {
            // Over the whole file: the MCU part, the chunks and the tail.
            const int fd = ::open(path.c_str(), O_WRONLY);
            const Bytes ones(image.size(), 0x11);
            ::_exit(fd >= 0 && ::pwrite(fd, ones.data(), ones.size(), 0) ==
                                   static_cast<ssize_t>(ones.size())
                        ? 0
                        : 1);
        }
        pollfd breaks{base::HoldLeaseBreaksForEventLoop(), POLLIN, 0};
        if (::poll(&breaks, 1, 20000) != 1)
            return "no lease break came";
        base::HandleLeaseBreaks(breaks.fd);
        int status = 0;
        if (::waitpid(writer, &status, 0) != writer || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            return "the writer failed";
        if (base::Result same = doc.CheckBytesUnchanged(); !same)
            return "the bytes: " + same.Cause();
        // In place, the file changed outside is not overwritten.
        if (doc.OnSaveDocument(path).Cause() != base::kChangedCause)
            return "the save in place did not refuse a file changed outside";
        if (test::ReadFile(path) != Bytes(image.size(), 0x11))
            return "the other program's file was overwritten";
        // Saved elsewhere, the document gives the image it opened.
        const std::string copy = dir.File("copy.fls");
        if (base::Result saved = doc.OnSaveDocument(copy); !saved)
            return "save as: " + saved.Cause();
        if (test::ReadFile(copy) != test::ReadFile(reference))
            return "the saved image holds other bytes";
        return "";
    });
}

TEST(LeasedOpen, ASaveInPlaceCopiesFirstAndWritesTheFile) {
    test::TempDir dir;
    test::ImageBuilder b = test::TypicalImage();
    const Bytes image = b.Build();
    const std::string path = dir.File("phone.fls");
    test::WriteFile(path, image);
    InLeasingProcess([&]() -> std::string {
        CkelNokiaFlash doc;
        if (base::Result opened = doc.OnOpenDocument(path); !opened)
            return "open: " + opened.Cause();
        doc.SetModifiedFlag(true);
        if (base::Result saved = doc.OnSaveDocument(path); !saved)
            return "save in place: " + saved.Cause();
        CkelNokiaFlash again;
        if (base::Result reopened = again.OnOpenDocument(path); !reopened)
            return "reopen: " + reopened.Cause();
        if (again.GetChunkCount() != doc.GetChunkCount())
            return "the saved image has other chunks";
        return "";
    });
}

} // namespace
