#include "base/file_lease.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/file_view.h"
#include "base/stream.h"
#include "support/test_files.h"

namespace {

constexpr size_t kSize = 3 * 65536 + 77;

test::Bytes WriteCounting(const std::string& path) {
    test::Bytes bytes(kSize);
    for (size_t i = 0; i < kSize; ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + 5);
    test::WriteFile(path, bytes);
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), old, 0);
    return bytes;
}

// A view of path under a lease, or none where this system grants none here.
std::shared_ptr<base::FileView> LeasedView(const std::string& path) {
    if (base::HoldLeaseBreaksForEventLoop() < 0)
        return nullptr;
    std::shared_ptr<base::FileView> view = base::OpenMappedStream(path)->GetView();
    return view && view->HoldLease() ? view : nullptr;
}

TEST(FileLease, AnotherProgramsWriteWaitsForTheCopyAndNeverShowsInTheBytes) {
    const struct {
        const char* writer;
        void (*change)(const std::string& path);
    } cases[] = {
        {"a write",
         [](const std::string& path) {
             const int fd = ::open(path.c_str(), O_WRONLY);
             const bool ok = fd >= 0 && ::pwrite(fd, "CHANGED", 7, 65530) == 7;
             ::_exit(ok && ::close(fd) == 0 ? 0 : 1);
         }},
        {"a truncation",
         [](const std::string& path) { ::_exit(::truncate(path.c_str(), 4096) == 0 ? 0 : 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writer);
        test::TempDir dir;
        const std::string path = dir.File("image.bin");
        test::Bytes expected = WriteCounting(path);
        std::shared_ptr<base::FileView> view = LeasedView(path);
        if (!view)
            GTEST_SKIP() << "no read lease on " << dir.Path();
        uint8_t* const bytes = view->Data();
        // An edit of the document's, in the view, stays through the copy.
        bytes[65532] ^= 0xFF;
        expected[65532] ^= 0xFF;

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            c.change(path);
        // The other program is held back until the event loop takes the copy.
        pollfd breaks{base::HoldLeaseBreaksForEventLoop(), POLLIN, 0};
        ASSERT_EQ(::poll(&breaks, 1, 20000), 1) << "no lease break came";
        int status = -1;
        EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the writer went on before the copy";
        base::HandleLeaseBreaks(breaks.fd);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        EXPECT_NE(test::ReadFile(path), expected) << "the writer changed the file";
        EXPECT_EQ(view->Data(), bytes) << "the copy lies where the mapping was";
        EXPECT_EQ(std::memcmp(bytes, expected.data(), kSize), 0);
        EXPECT_TRUE(view->CheckUnchanged().Ok()) << "the copy is the version opened";
    }
}

TEST(FileLease, ACopyTakenFirstLetsThisProcessWriteTheFileAndNoLeaseWhileOneWrites) {
    test::TempDir dir;
    const std::string path = dir.File("image.bin");
    const test::Bytes expected = WriteCounting(path);
    std::shared_ptr<base::FileView> view = LeasedView(path);
    if (!view)
        GTEST_SKIP() << "no read lease on " << dir.Path();
    // A save in place takes the copy first: its own open then finds no lease
    // (O_NONBLOCK: a lease in the way fails the open instead of waiting).
    view->TakeCopy();
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::pwrite(fd, "saved", 5, 0), 5);
    EXPECT_EQ(std::memcmp(view->Data(), expected.data(), kSize), 0);
    EXPECT_TRUE(view->CheckUnchanged().Ok());

    // While the file is open for writing no lease is granted, and the view
    // stays a plain one that checks the file.
    std::shared_ptr<base::FileView> other = base::OpenMappedStream(path)->GetView();
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->HoldLease());
    ASSERT_EQ(::pwrite(fd, "again", 5, 100), 5);
    ::close(fd);
    EXPECT_FALSE(other->CheckUnchanged().Ok());
}

} // namespace
