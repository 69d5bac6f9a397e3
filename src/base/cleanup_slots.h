#pragma once
// The table of paths to remove on an interruption, shared by the portable
// part of the cleanup and the platform's handler. A fixed table, so that the
// handler reads it without allocating or locking: a slot is filled first and
// then marked in use. Not for use above base/.

#include <atomic>

namespace base::platform {

inline constexpr int kCleanupSlots = 64;
inline constexpr int kCleanupPathMax = 4096;
inline constexpr int kCleanupFree = 0;
inline constexpr int kCleanupFilling = 1;
inline constexpr int kCleanupFile = 2;
inline constexpr int kCleanupFolder = 3;
inline constexpr int kCleanupEmptyFolder = 4;

struct CleanupSlot {
    std::atomic<int> state{kCleanupFree};
    char path[kCleanupPathMax]; // UTF-8, ending in a zero byte
};

extern CleanupSlot g_cleanupSlots[kCleanupSlots];

} // namespace base::platform
