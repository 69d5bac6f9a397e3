/*
 * Keeps the table of paths that the signal or console handler removes. Claim moves a slot from
 * free to filling by compare-exchange, copies the path in and only then stores the kind, so a scan
 * that goes by the kind skips half-written paths. A CleanupEntry owns one slot by its index, with
 * -1 for none, and gives it back in Release.
 */
#include "base/cleanup.h"

#include <cstring>

#include "base/cleanup_slots.h"

namespace base {

platform::CleanupSlot platform::g_cleanupSlots[platform::kCleanupSlots];

namespace {

using platform::g_cleanupSlots;

int Claim(const std::string& path, int kind) {
    // The zero byte needs room too: 4095 bytes fit, 4096 are refused.
    if (path.size() >= platform::kCleanupPathMax)
        return -1;
    for (int i = 0; i < platform::kCleanupSlots; ++i) {
        // Set anew for each slot, since a failed exchange overwrites it with the state found.
        int expected = platform::kCleanupFree;
        if (g_cleanupSlots[i].state.compare_exchange_strong(expected, platform::kCleanupFilling)) {
            std::memcpy(g_cleanupSlots[i].path, path.c_str(), path.size() + 1);
            g_cleanupSlots[i].state.store(kind, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

} // namespace

CleanupEntry::CleanupEntry(const std::string& path, Kind kind)
    : slot_(Claim(path, kind == Kind::file     ? platform::kCleanupFile
                        : kind == Kind::folder ? platform::kCleanupFolder
                                               : platform::kCleanupEmptyFolder)) {}

CleanupEntry::~CleanupEntry() {
    Release();
}

CleanupEntry::CleanupEntry(CleanupEntry&& other) noexcept : slot_(other.slot_) {
    other.slot_ = -1;
}

CleanupEntry& CleanupEntry::operator=(CleanupEntry&& other) noexcept {
    if (this != &other) {
        // Without this the slot held so far would stay taken.
        Release();
        slot_ = other.slot_;
        other.slot_ = -1;
    }
    return *this;
}

// Compares the bytes exactly; emptyFolder entries don't count.
bool IsRegisteredForCleanup(const std::string& path) {
    for (const platform::CleanupSlot& slot : g_cleanupSlots) {
        const int state = slot.state.load(std::memory_order_acquire);
        if ((state == platform::kCleanupFile || state == platform::kCleanupFolder) &&
            path == slot.path)
            return true;
    }
    return false;
}

void CleanupEntry::Release() {
    if (slot_ >= 0)
        g_cleanupSlots[slot_].state.store(platform::kCleanupFree, std::memory_order_release);
    slot_ = -1;
}

} // namespace base
