#include "chunks/melody_check.h"

#include "base/text.h"

namespace {

// head holds the file's first bytes (at least kMinToneRecordSize of them when
// the file has that many); size is the whole file's.
base::Result CheckRecordHead(const uint8_t* head, size_t headSize, uint64_t size) {
    if (size < kMinToneRecordSize || headSize < kMinToneRecordSize)
        return base::Result::Failure(
            base::Format("file of %llu bytes, a tone record has at least %zu",
                         static_cast<unsigned long long>(size), kMinToneRecordSize));
    const uint32_t number = base::ReadU32BE(head);
    const uint32_t length = base::ReadU32BE(head + 4);
    const unsigned nameLength = head[16];
    if (number == 0)
        return base::Result::Failure("tone number 0, which ends the list of tones");
    if (length != size)
        return base::Result::Failure(base::Format("length field %u, file of %llu bytes", length,
                                                  static_cast<unsigned long long>(size)));
    if (length < kMinToneRecordSize + nameLength)
        return base::Result::Failure(
            base::Format("length %u, less than the header and the %u-byte name (%zu bytes)", length,
                         nameLength, kMinToneRecordSize + nameLength));
    return {};
}

} // namespace

base::Result CheckMelodyFile(const uint8_t* bytes, size_t size) {
    return CheckRecordHead(bytes, size, size);
}
