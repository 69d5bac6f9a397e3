#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/mount.h>
#include <unistd.h>

#include "base/stream.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace {

using test::Bytes;

// Every test leaves the copy free to take any way.
class CopyTest : public ::testing::Test {
protected:
    ~CopyTest() override { base::DiskFile::SetCopyMethodForTesting(base::CopyMethod::reflink); }

    // In folder: a source of three blocks and a bit, and a target made of a
    // head of one block, the source's bytes from its second block on, and a
    // tail, copied with at most the method most; returns the method used.
    base::CopyMethod CopyInto(const std::string& folder, base::CopyMethod most,
                              base::CopyMethod least = base::CopyMethod::copyRange) {
        base::DiskFile::SetCopyMethodForTesting(most);
        source_ = test::PseudoRandomBytes(3 * 65536 + 100, 5);
        test::WriteFile(folder + "/source.bin", source_);
        auto source = base::OpenStream(folder + "/source.bin", base::DiskFile::Mode::read);
        auto target =
            base::OpenStream(folder + "/target.bin", base::DiskFile::Mode::createReadWrite);
        const Bytes head(65536, 0x11);
        target->Write(head.data(), head.size());
        const uint64_t count = source_.size() - 65536;
        base::CopyMethod used = target->CopyFrom(*source, 65536, count, least);
        if (used == base::CopyMethod::write)
            target->Write(source_.data() + 65536, count);
        EXPECT_EQ(target->GetPosition(), source_.size());
        target->Write("tail", 4);
        target->Close();
        expected_ = head;
        expected_.insert(expected_.end(), source_.begin() + 65536, source_.end());
        expected_.insert(expected_.end(), {'t', 'a', 'i', 'l'});
        EXPECT_EQ(test::ReadFile(folder + "/target.bin"), expected_);
        EXPECT_EQ(test::ReadFile(folder + "/source.bin"), source_);
        return used;
    }

    test::TempDir dir_;
    Bytes source_;
    Bytes expected_;
};

TEST_F(CopyTest, EachWayGivesTheSameBytes) {
    EXPECT_EQ(CopyInto(dir_.Path(), base::CopyMethod::write), base::CopyMethod::write);
    EXPECT_EQ(CopyInto(dir_.Path(), base::CopyMethod::copyRange), base::CopyMethod::copyRange);
    // Where the file system shares no blocks (ext4, tmpfs) the copy is made
    // inside the system.
    EXPECT_NE(CopyInto(dir_.Path(), base::CopyMethod::reflink), base::CopyMethod::write);
    // Asked for a reflink at least, it is that or nothing.
    EXPECT_NE(CopyInto(dir_.Path(), base::CopyMethod::reflink, base::CopyMethod::reflink),
              base::CopyMethod::copyRange);
    EXPECT_EQ(CopyInto(dir_.Path(), base::CopyMethod::copyRange, base::CopyMethod::reflink),
              base::CopyMethod::write);

    // Nothing is copied past the source's end, nor into a file open for reading.
    auto source = base::OpenStream(dir_.File("source.bin"), base::DiskFile::Mode::read);
    auto target = base::OpenStream(dir_.File("target.bin"), base::DiskFile::Mode::readWrite);
    EXPECT_EQ(target->CopyFrom(*source, 1, source_.size()), base::CopyMethod::write);
    auto reading = base::OpenStream(dir_.File("target.bin"), base::DiskFile::Mode::read);
    EXPECT_EQ(reading->CopyFrom(*source, 0, 10), base::CopyMethod::write);
    EXPECT_EQ(target->GetPosition(), 0u);
}

// The reflink on a file system that has them: XFS made on a loop device,
// which needs root and mkfs.xfs.
TEST_F(CopyTest, OnXfsWholeBlocksAreSharedAndTheBytesAreTheSame) {
    const test::XfsMount xfs(dir_.Path());
    if (!xfs.Skipped().empty())
        GTEST_SKIP() << xfs.Skipped();
    const std::string& mount = xfs.Path();
    EXPECT_EQ(CopyInto(mount, base::CopyMethod::reflink), base::CopyMethod::reflink);
    EXPECT_EQ(CopyInto(mount, base::CopyMethod::reflink, base::CopyMethod::reflink),
              base::CopyMethod::reflink);
    EXPECT_EQ(CopyInto(mount, base::CopyMethod::copyRange), base::CopyMethod::copyRange);
    EXPECT_EQ(CopyInto(mount, base::CopyMethod::write), base::CopyMethod::write);
}

// A full disk (a tmpfs too small for two copies): a copy inside the system
// fails as the write would, with its cause.
TEST_F(CopyTest, ACopyOntoAFullDiskFailsWithTheCause) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string mount = dir_.File("small");
    ASSERT_EQ(test::MakeDir(mount), 0);
    if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no tmpfs could be mounted here";
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mount};
    source_ = test::PseudoRandomBytes(3 * 65536, 5);
    test::WriteFile(mount + "/source.bin", source_);
    auto source = base::OpenStream(mount + "/source.bin", base::DiskFile::Mode::read);
    auto target = base::OpenStream(mount + "/full.bin", base::DiskFile::Mode::createReadWrite);
    try {
        const base::CopyMethod used = target->CopyFrom(*source, 0, source_.size());
        ASSERT_NE(used, base::CopyMethod::write) << "tmpfs takes copy_file_range";
        ADD_FAILURE() << "a copy onto a full disk succeeded";
    } catch (const base::FileException& e) {
        EXPECT_EQ(e.CauseText(), "disk full");
        EXPECT_EQ(e.GetPath(), mount + "/full.bin");
    }
}

} // namespace
