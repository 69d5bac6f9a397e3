#pragma once
// The PLMN chunk: the table of countries and their mobile operators, with the
// country and network codes stored as digit nibbles; only shown.

#include <cstdint>
#include <string>
#include <vector>

#include "chunks/chunk.h"
#include "chunks/chunk_kinds.h"

class CkelNokiaFlash_Chunk_PLMN : public CkelNokiaFlash_Chunk {
public:
    // One country record with its operators.
    class CkelNokiaFlash_Chunk_PLMN_Sub {
    public:
        virtual ~CkelNokiaFlash_Chunk_PLMN_Sub() = default;

        std::string GetCountryName() const;
        // The MCC as text: both bytes through BcdByteToText.
        std::string GetMccText() const;
        // The MNC of the operator at index as text.
        std::string GetMncText(size_t index) const;

        uint32_t length = 0;
        uint8_t countryNameCode[4] = {};
        uint8_t mcc[2] = {};
        // The operators read; mncs and operatorNames hold this many elements.
        // Entries that would reach past the record's end are not read.
        uint8_t operatorCount = 0;
        std::vector<uint16_t> mncs; // m0 in the low byte, m1 in the high byte
        std::vector<std::string> operatorNames;
    };
    using Sub = CkelNokiaFlash_Chunk_PLMN_Sub;

    CkelNokiaFlash_Chunk_PLMN() = default;
    ~CkelNokiaFlash_Chunk_PLMN() override;

    virtual CAutoObArray<Sub>& GetSubChunks() { return countries_; }

    // Replaces the country list by the records found in the chunk's bytes.
    // False only when the chunk has no buffer.
    bool ParseCountries();

    // The digits of one code byte, low nibble first; 0xF stands for no digit,
    // 10 to 14 for 'K' to 'O'.
    static std::string BcdByteToText(uint8_t b);
    // The MNC text of the two bytes m0 (low byte) and m1 (high byte).
    static std::string MncText(uint16_t mnc);

private:
    CAutoObArray<Sub> countries_;
};

// The PLMN kind: details by operator, diff records by country; only shown.
const ChunkKind& PlmnKind();
