// The count of differing bytes against a byte-by-byte count, over lengths and
// places of differences around the stretch and vector boundaries, from
// misaligned starts.

#include "app/differing_bytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

DifferingBytes Reference(const uint8_t* a, const uint8_t* b, uint64_t length) {
    DifferingBytes d;
    for (uint64_t i = 0; i < length; ++i)
        if (a[i] != b[i]) {
            if (d.count == 0)
                d.first = i;
            ++d.count;
        }
    return d;
}

TEST(DifferingBytes, CountAndFirstEqualTheByteByByteCount) {
    const uint64_t lengths[] = {1, 15, 16, 17, 2047, 2048, 2049, 4095, 4096, 4097, 3 * 4096 + 5};
    // Places of differences, as offsets from the start (k >= 0) or the end (k < 0).
    const std::vector<std::vector<int64_t>> places = {
        {}, {0}, {-1}, {15, 16}, {4095}, {4096}, {2047, 2048, -2}, {0, 1, 2, 3, 4095, 4096, -1}};
    for (uint64_t length : lengths)
        for (size_t shift : {0, 1, 7})
            for (const auto& where : places) {
                std::vector<uint8_t> a(length + shift), b(length + shift + 3);
                for (size_t i = 0; i < a.size(); ++i)
                    a[i] = static_cast<uint8_t>(i * 131 + 7);
                for (size_t i = 0; i < length; ++i)
                    b[i + 3] = a[i + shift];
                for (int64_t k : where) {
                    int64_t at = k >= 0 ? k : static_cast<int64_t>(length) + k;
                    if (at >= 0 && static_cast<uint64_t>(at) < length)
                        b[static_cast<size_t>(at) + 3] ^= 0x5A;
                }
                const DifferingBytes want = Reference(a.data() + shift, b.data() + 3, length);
                const DifferingBytes got =
                    CountDifferingBytes(a.data() + shift, b.data() + 3, length);
                EXPECT_EQ(got.count, want.count) << length << " +" << shift;
                if (want.count > 0) {
                    EXPECT_EQ(got.first, want.first) << length << " +" << shift;
                }
            }
}

TEST(DifferingBytes, EveryByteDifferingIsCountedBeyondALanesRange) {
    // More than 255 differing bytes fall on each vector lane.
    for (uint64_t length : {4096u, 4096u * 5 + 9}) {
        std::vector<uint8_t> a(length, 1), b(length, 2);
        const DifferingBytes d = CountDifferingBytes(a.data(), b.data(), length);
        EXPECT_EQ(d.count, length);
        EXPECT_EQ(d.first, 0u);
    }
    EXPECT_EQ(CountDifferingBytes(nullptr, nullptr, 0).count, 0u);
}

} // namespace
