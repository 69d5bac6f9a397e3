#include "chunks/melody_check.h"

#include "base/text.h"

namespace {

// Where a failure lies: nothing for the first record, which is the whole
// file in the common case, else the offset of the record.
std::string At(uint64_t offset) {
    return offset == 0 ? std::string()
                       : base::Format("at offset %llu: ", static_cast<unsigned long long>(offset));
}

// The record at offset of bytes[0 .. size): its header, its number and its
// length field, which must hold its header and name and lie inside the file.
base::Result CheckRecord(const uint8_t* bytes, uint64_t size, uint64_t offset) {
    const uint64_t left = size - offset;
    if (left < kMinToneRecordSize) {
        if (offset == 0)
            return base::Result::Failure(
                base::Format("file of %llu bytes, a tone record has at least %zu",
                             static_cast<unsigned long long>(size), kMinToneRecordSize));
        return base::Result::Failure(
            At(offset) + base::Format("%llu bytes left, a tone record has at least %zu",
                                      static_cast<unsigned long long>(left), kMinToneRecordSize));
    }
    const uint8_t* head = bytes + offset;
    const uint32_t number = base::ReadU32BE(head);
    const uint32_t length = base::ReadU32BE(head + 4);
    const unsigned nameLength = head[16];
    if (number == 0)
        return base::Result::Failure(At(offset) + "tone number 0, which ends the list of tones");
    if (length > left)
        return base::Result::Failure(At(offset) +
                                     base::Format("length field %u, file of %llu bytes", length,
                                                  static_cast<unsigned long long>(size)));
    if (length < kMinToneRecordSize + nameLength)
        return base::Result::Failure(
            At(offset) + base::Format("length %u, less than the header and the %u-byte name "
                                      "(%zu bytes)",
                                      length, nameLength, kMinToneRecordSize + nameLength));
    return {};
}

} // namespace

base::Result CheckMelodyFile(const uint8_t* bytes, size_t size) {
    // The records follow each other as the chunk's walk finds them: each at
    // the one before's start plus its length, rounded up to 4. After the last
    // one, what is left is padding to that multiple of 4 (at most 3 bytes).
    uint64_t offset = 0;
    for (;;) {
        if (base::Result record = CheckRecord(bytes, size, offset); !record)
            return record;
        const uint64_t end = offset + base::ReadU32BE(bytes + offset + 4);
        const uint64_t next = (end + 3) & ~uint64_t{3};
        if (size <= next)
            return {};
        offset = next;
    }
}
