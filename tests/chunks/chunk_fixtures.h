#pragma once
// Chunk fixtures: records written inline, and chunks loaded from bytes into a
// buffer of exactly their size, so that the sanitizer sees any read past them.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/stream.h"
#include "base/text.h"
#include "chunks/chunk.h"
#include "chunks/text_chunk.h"
#include "support/image_builder.h"

namespace test {

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes U32(uint32_t v) {
    Bytes out(4);
    base::WriteU32BE(out.data(), v);
    return out;
}

inline Bytes Name4(const std::string& name) {
    Bytes out(4, 0);
    for (size_t i = 0; i < name.size() && i < 4; ++i)
        out[i] = static_cast<uint8_t>(name[i]);
    return out;
}

// A record: number, a length field counting 8 + rest, the rest, then filler to
// a multiple of 4.
inline Bytes Record(uint32_t number, const Bytes& rest, uint8_t filler = 0xFF) {
    Bytes out = Cat({U32(number), U32(static_cast<uint32_t>(8 + rest.size())), rest});
    while (out.size() % 4 != 0)
        out.push_back(filler);
    return out;
}

// A record with a stated length field, without filler.
inline Bytes RawRecord(uint32_t number, uint32_t length, const Bytes& rest) {
    return Cat({U32(number), U32(length), rest});
}

// A chunk whose segment holds exactly bytes (header included).
template <typename Kind> std::unique_ptr<Kind> LoadChunkAs(const Bytes& bytes) {
    auto chunk = std::make_unique<Kind>();
    base::MemFile src;
    src.Write(bytes.data(), bytes.size());
    src.SeekToBegin();
    chunk->ReadHeader(src);
    auto exact = std::make_unique<base::MemFile>(bytes.empty() ? 1 : bytes.size());
    exact->Write(bytes.data(), bytes.size());
    EXPECT_EQ(exact->GetCapacity(), bytes.empty() ? 0 : bytes.size());
    chunk->GetSegment().Adopt(std::move(exact));
    return chunk;
}

template <typename Kind> std::unique_ptr<Kind> ChunkOf(const char* name, const Bytes& body) {
    return LoadChunkAs<Kind>(ChunkBytes(name, "v1", body));
}

inline Bytes SegmentBytes(const CkelNokiaFlash_Chunk& chunk) {
    const base::MemFile* mem = chunk.GetSegment().GetMemFile();
    return mem ? Bytes(mem->Data(), mem->Data() + mem->GetLength()) : Bytes{};
}

// True when the chunk's length field equals its size and its checksum is valid.
inline bool HasValidLengthAndChecksum(const CkelNokiaFlash_Chunk& chunk) {
    Bytes bytes = SegmentBytes(chunk);
    uint32_t sum = 0;
    return bytes.size() >= 20 && base::ReadU32BE(bytes.data() + 4) == bytes.size() &&
           ComputeChunkSum(bytes.data(), bytes.size(), sum) && sum == base::ReadU32BE(bytes.data());
}

struct Language {
    uint32_t number;
    std::string name;
    uint32_t flags;
    std::vector<std::string> strings;
};

// A TEXT chunk (header only, then rebuilt) holding these languages.
inline std::unique_ptr<CkelNokiaFlash_Chunk_Text>
RebuiltTextChunk(const std::vector<Language>& languages) {
    auto chunk = ChunkOf<CkelNokiaFlash_Chunk_Text>("TEXT", EndRecordBytes());
    for (const Language& l : languages) {
        auto sub = std::make_unique<CkelNokiaFlash_Chunk_Text::Sub>();
        sub->number = l.number;
        sub->name = l.name;
        sub->flags = l.flags;
        for (const std::string& s : l.strings)
            sub->strings.Add(std::make_unique<std::vector<uint8_t>>(s.begin(), s.end()));
        chunk->GetSubChunks().Add(std::move(sub));
    }
    if (!chunk->Rebuild())
        return nullptr;
    return chunk;
}

} // namespace test
