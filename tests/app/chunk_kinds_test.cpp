// The kinds registry, walked: every kind is what the chunk walk, the details
// dialog, the diff and kelman find for its name, and the kinds written afresh
// from their model come back byte for byte.

#include <set>
#include <typeinfo>

#include <gtest/gtest.h>

#include "app/demo_image.h"
#include "app/details_table.h"
#include "base/text.h"
#include "chunks/chunk_factory.h"
#include "chunks/chunk_kinds.h"
#include "image/flash.h"
#include "support/image_builder.h"

namespace {

using test::Bytes;

Bytes BytesOf(const CkelNokiaFlash_Chunk& chunk) {
    const base::MemFile* mem = chunk.GetSegment().GetMemFile();
    return mem ? Bytes(mem->Data(), mem->Data() + mem->GetLength()) : Bytes{};
}

TEST(ChunkKinds, EveryKindIsFoundByItsNameAndGivesItsClass) {
    std::set<std::string> names;
    std::set<DetailsKind> details;
    for (const ChunkKind* kind : ChunkKinds()) {
        SCOPED_TRACE(kind->name);
        names.insert(kind->name);
        details.insert(kind->details);
        const uint32_t code = base::NameCodeOf(kind->name);
        EXPECT_EQ(FindChunkKind(code), kind);
        EXPECT_EQ(&FindChunkKind(kind->details), kind);
        DetailsKind found;
        ASSERT_TRUE(DetailsKindForName(code, found));
        EXPECT_EQ(found, kind->details);
        // The chunk walk makes the kind's own class for the name.
        std::unique_ptr<CkelNokiaFlash_Chunk> made = kind->create();
        std::unique_ptr<CkelNokiaFlash_Chunk> walked = CreateChunkForName(code);
        ASSERT_TRUE(made && walked);
        const CkelNokiaFlash_Chunk& madeChunk = *made;
        const CkelNokiaFlash_Chunk& walkedChunk = *walked;
        EXPECT_EQ(typeid(madeChunk), typeid(walkedChunk));
        EXPECT_NE(typeid(madeChunk), typeid(CkelNokiaFlash_Chunk));
        EXPECT_EQ(kind->records == nullptr, std::string(kind->name) == "TEXT");
        // A table for no chunk: the columns and a zero count.
        const DetailsTable empty = kind->table(nullptr);
        EXPECT_FALSE(empty.columns.empty());
        EXPECT_TRUE(empty.rows.empty());
        EXPECT_NE(empty.summary.find(": 0"), std::string::npos) << empty.summary;
    }
    // One name and one details dialog per kind, and kelman offers each name.
    EXPECT_EQ(names.size(), ChunkKinds().size());
    EXPECT_EQ(details.size(), ChunkKinds().size());
    const std::vector<std::string> offered = DetailsChunkNames();
    EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), names);
    // Other names stay plain chunks.
    EXPECT_EQ(FindChunkKind(base::NameCodeOf("ABCD")), nullptr);
    const std::unique_ptr<CkelNokiaFlash_Chunk> plain = CreateChunkForName(base::NameCodeOf("TEX"));
    const CkelNokiaFlash_Chunk& plainChunk = *plain;
    EXPECT_EQ(typeid(plainChunk), typeid(CkelNokiaFlash_Chunk));
}

TEST(ChunkKinds, EachKindReadsAndWritesTheDemoChunkOfItsName) {
    CkelNokiaFlash demo;
    ASSERT_TRUE(BuildDemoImage(demo));
    for (const ChunkKind* kind : ChunkKinds()) {
        SCOPED_TRACE(kind->name);
        CkelNokiaFlash_Chunk* chunk = demo.FindChunk(kind->name);
        ASSERT_NE(chunk, nullptr);
        const std::unique_ptr<CkelNokiaFlash_Chunk> made = kind->create();
        const CkelNokiaFlash_Chunk& madeChunk = *made;
        EXPECT_EQ(typeid(*chunk), typeid(madeChunk));
        ASSERT_FALSE(kind->table(chunk).rows.empty())
            << "the demo image's " << kind->name
            << " chunk holds no records: give the kind its demo chunk in DemoChunks() "
               "(src/app/demo_image.cpp)";
        if (kind->records) {
            EXPECT_FALSE(kind->records(*chunk).empty());
        }
        if (!kind->encode)
            continue;
        // Written afresh from what it holds, the chunk is the same, and its
        // length and checksum are right.
        const Bytes before = BytesOf(*chunk);
        std::unique_ptr<base::MemFile> encoded;
        ASSERT_TRUE(kind->encode(*chunk, encoded));
        const Bytes after(encoded->Data(), encoded->Data() + encoded->GetLength());
        EXPECT_EQ(after, before);
        uint32_t sum = 0;
        ASSERT_TRUE(ComputeChunkSum(after.data(), after.size(), sum));
        EXPECT_EQ(sum, base::ReadU32BE(after.data()));
        // And put in place by the document, it shows as before.
        size_t index = 0;
        while (demo.GetChunk(index) != chunk)
            ++index;
        const DetailsTable table = kind->table(chunk);
        ASSERT_TRUE(demo.ReplaceChunk(index, std::move(encoded)));
        EXPECT_EQ(kind->table(demo.GetChunk(index)).rows, table.rows);
        EXPECT_EQ(BytesOf(*demo.GetChunk(index)), before);
        EXPECT_TRUE(demo.IsModified());
    }
}

} // namespace

namespace {

TEST(ReplaceChunk, TakesOnlyWholeBytesOfTheSameName) {
    CkelNokiaFlash demo;
    ASSERT_TRUE(BuildDemoImage(demo));
    demo.SetModifiedFlag(false);
    const Bytes text = BytesOf(*demo.GetChunk(0));
    auto memOf = [](const Bytes& bytes) {
        auto mem = std::make_unique<base::MemFile>();
        mem->Write(bytes.data(), bytes.size());
        return mem;
    };
    Bytes renamed = BytesOf(*demo.GetChunk(1));
    Bytes shortened = text;
    shortened.resize(shortened.size() - 4);
    EXPECT_EQ(demo.ReplaceChunk(0, memOf(renamed)).Cause(), "the new bytes are no TEXT chunk");
    EXPECT_EQ(demo.ReplaceChunk(0, memOf(shortened)).Cause(), "the new bytes are no TEXT chunk");
    EXPECT_EQ(demo.ReplaceChunk(0, memOf(Bytes(8, 0))).Cause(), "the new bytes are no TEXT chunk");
    EXPECT_FALSE(demo.ReplaceChunk(demo.GetChunkCount(), memOf(text)));
    EXPECT_EQ(BytesOf(*demo.GetChunk(0)), text);
    EXPECT_FALSE(demo.IsModified());
}

} // namespace
