#include "chunks/chunk_sum.h"

#include <gtest/gtest.h>

#include <random>

#include "base/text.h"
#include "chunks/chunk.h"

namespace {

using chunk_sum::Kernel;
using Bytes = std::vector<uint8_t>;

uint32_t PlainSum(const uint8_t* p, size_t words) {
    uint32_t s = 0;
    for (size_t i = 0; i < words; ++i)
        s += base::ReadU32BE(p + 4 * i);
    return s;
}

// Runs a test once for each form of the word sum that this CPU has.
class ChunkSumTest : public ::testing::TestWithParam<Kernel> {
protected:
    void SetUp() override {
        if (!chunk_sum::SelectKernelForTesting(GetParam()))
            GTEST_SKIP() << "this CPU lacks the kernel's instructions";
    }
    void TearDown() override { chunk_sum::SelectKernelForTesting(chunk_sum::BestKernel()); }
};

// Every count up to 100 words crosses the vector steps (4, 16, 32 words a
// round) with every remainder; random larger counts and start offsets follow.
TEST_P(ChunkSumTest, SumsAsThePlainLoop) {
    std::mt19937 random(21);
    Bytes data(4 * 20000 + 32);
    for (auto& b : data)
        b = static_cast<uint8_t>(random());
    auto check = [&](size_t words) {
        size_t offset = random() % 32;
        EXPECT_EQ(chunk_sum::SumWordsBE(data.data() + offset, words),
                  PlainSum(data.data() + offset, words))
            << "words " << words << ", offset " << offset;
    };
    for (size_t words = 0; words <= 100; ++words)
        check(words);
    for (int i = 0; i < 40; ++i)
        check(101 + random() % 19900);
    check(20000);
    // All-ones words: every lane wraps many times.
    Bytes ones(4 * 5000, 0xFF);
    EXPECT_EQ(chunk_sum::SumWordsBE(ones.data(), 5000), uint32_t(0) - 5000u);
}

TEST_P(ChunkSumTest, ChunkSumRefusesWhatItCannotSum) {
    struct Case {
        size_t available;
        uint32_t length;
        bool ok;
    } cases[] = {
        {7, 8, false},    // fewer than 8 bytes to read the length from
        {64, 4, false},   // length below 8
        {64, 18, false},  // not 8 plus a multiple of 4
        {64, 68, false},  // past the bytes available
        {64, 8, true},    // the length word alone
        {64, 64, true},   // exactly the bytes available
        {200, 196, true}, // long enough for the vector rounds
    };
    Bytes bytes(200);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + 5);
    for (const auto& c : cases) {
        base::WriteU32BE(bytes.data() + 4, c.length);
        uint32_t sum = 0xDEADBEEF;
        EXPECT_EQ(ComputeChunkSum(bytes.data(), c.available, sum), c.ok) << c.length;
        EXPECT_EQ(sum,
                  c.ok ? c.length + PlainSum(bytes.data() + 8, (c.length - 8) / 4) : 0xDEADBEEFu)
            << c.length;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ChunkSumTest,
                         ::testing::Values(Kernel::scalar, Kernel::sse2, Kernel::avx2),
                         [](const ::testing::TestParamInfo<Kernel>& info) {
                             switch (info.param) {
                             case Kernel::avx2:
                                 return "avx2";
                             case Kernel::sse2:
                                 return "sse2";
                             case Kernel::scalar:
                                 break;
                             }
                             return "scalar";
                         });

} // namespace
