#include "app/string_editor.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/text.h"
#include "chunks/record_walk.h"
#include "image/flash.h"

namespace {

bool IsControlByte(uint8_t b) {
    return b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0);
}

// Decodes one character of UTF-8 at p; false for a malformed sequence, which
// then counts as the one byte at p.
bool DecodeUtf8(const std::string& s, size_t& p, uint32_t& code) {
    size_t length = 0;
    if (base::DecodeUtf8(s, p, code, length)) {
        p += length;
        return true;
    }
    code = static_cast<uint8_t>(s[p]);
    ++p;
    return false;
}

// Upper-case letters of Latin-1 as lower case; everything else as it is.
uint32_t FoldCase(uint32_t code) {
    if ((code >= 'A' && code <= 'Z') || (code >= 0xC0 && code <= 0xDE && code != 0xD7))
        return code + 0x20;
    return code;
}

std::vector<uint32_t> FoldedCharacters(const std::string& text) {
    std::vector<uint32_t> out;
    out.reserve(text.size());
    uint32_t code;
    for (size_t p = 0; p < text.size();) {
        DecodeUtf8(text, p, code);
        out.push_back(FoldCase(code));
    }
    return out;
}

} // namespace

std::string StringCellText(const uint8_t* bytes, size_t count) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count + count / 4);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (b == 0x5C) {
            text += "\\\\";
        } else if (IsControlByte(b)) {
            text += "\\x";
            text += kHex[b >> 4];
            text += kHex[b & 0x0F];
        } else {
            base::AppendUtf8(text, b);
        }
    }
    return text;
}

base::Result ParseStringCellText(const std::string& text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    size_t character = 0; // counted from 1, as the user counts them
    for (size_t p = 0; p < text.size();) {
        ++character;
        if (text[p] == '\\' && p + 1 < text.size() && text[p + 1] == '\\') {
            bytes.push_back(0x5C);
            p += 2;
            ++character;
            continue;
        }
        if (text[p] == '\\' && p + 1 < text.size() && text[p + 1] == 'x') {
            const int hi = p + 2 < text.size() ? base::HexDigitValue(text[p + 2]) : -1;
            const int lo = p + 3 < text.size() ? base::HexDigitValue(text[p + 3]) : -1;
            if (hi < 0 || lo < 0)
                return base::Result::Failure(
                    base::Format("character %zu: \\x takes two hexadecimal digits", character));
            bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
            p += 4;
            character += 3;
            continue;
        }
        const size_t start = p;
        uint32_t code;
        if (!DecodeUtf8(text, p, code))
            return base::Result::Failure(
                base::Format("character %zu is not valid UTF-8", character));
        if (code > 0xFF)
            return base::Result::Failure(
                base::Format("character %zu, %s (U+%04X), is outside Latin-1", character,
                             text.substr(start, p - start).c_str(), static_cast<unsigned>(code)));
        bytes.push_back(static_cast<uint8_t>(code));
    }
    if (bytes.size() > kMaxStringBytes)
        return base::Result::Failure(
            base::Format("text of %zu bytes, at most %zu", bytes.size(), kMaxStringBytes));
    return {};
}

namespace {

bool HoldsFolded(const std::string& text, const std::vector<uint32_t>& needle) {
    const std::vector<uint32_t> haystack = FoldedCharacters(text);
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

} // namespace

bool CellTextMatches(const std::string& text, const std::string& filter) {
    return filter.empty() || HoldsFolded(text, FoldedCharacters(filter));
}

StringEditorModel::StringEditorModel(const CkelNokiaFlash_Chunk_Text& chunk) {
    const base::MemFile* mem = chunk.GetSegment().GetMemFile();
    if (!mem)
        return;
    const uint8_t* data = mem->Data();
    const uint32_t end = chunk.GetLength();
    WalkSubChunkRecords(data, end, 16, [&](const SubChunkRecord& record) {
        const uint8_t* head = data + record.start;
        Language language;
        language.number = record.number;
        size_t nameLength = 4;
        while (nameLength > 0 && head[8 + nameLength - 1] == 0)
            --nameLength;
        language.name.assign(reinterpret_cast<const char*>(head + 8), nameLength);
        language.flags = base::ReadU32BE(head + 12);
        const TextRecordStrings found = FindStringLengths(data, end, record.start, record.length);
        uint32_t at = found.stringsStart;
        for (uint8_t length : found.lengths) {
            language.original.emplace_back(data + at, data + at + length);
            at += length;
        }
        language.strings = language.original;
        rows_ = std::max(rows_, static_cast<int>(language.strings.size()));
        languages_.push_back(std::move(language));
    });
}

std::string StringEditorModel::ColumnHeading(int column) const {
    if (column < 0 || column >= ColumnCount())
        return {};
    const Language& language = languages_[static_cast<size_t>(column)];
    const std::string name = base::FieldText(language.name.data(), language.name.size());
    if (name.empty())
        return base::Format("Language %u", static_cast<unsigned>(language.number));
    return StringCellText(reinterpret_cast<const uint8_t*>(name.data()), name.size());
}

std::string StringEditorModel::RowHeading(int row) const {
    return row >= 0 && row < rows_ ? std::to_string(row) : std::string();
}

bool StringEditorModel::HasCell(int row, int column) const {
    return column >= 0 && column < ColumnCount() && row >= 0 &&
           static_cast<size_t>(row) < languages_[static_cast<size_t>(column)].strings.size();
}

const std::vector<uint8_t>& StringEditorModel::Bytes(int row, int column) const {
    static const std::vector<uint8_t> kNone;
    if (!HasCell(row, column))
        return kNone;
    return languages_[static_cast<size_t>(column)].strings[static_cast<size_t>(row)];
}

std::string StringEditorModel::CellText(int row, int column) const {
    return HasCell(row, column) ? StringCellText(Bytes(row, column)) : std::string();
}

base::Result StringEditorModel::CheckCellText(int row, int column, const std::string& text) const {
    if (!HasCell(row, column))
        return base::Result::Failure("language has no string " + std::to_string(row));
    std::vector<uint8_t> bytes;
    return ParseStringCellText(text, bytes);
}

base::Result StringEditorModel::SetCellText(int row, int column, const std::string& text) {
    if (!HasCell(row, column))
        return base::Result::Failure("language has no string " + std::to_string(row));
    std::vector<uint8_t> bytes;
    if (base::Result parsed = ParseStringCellText(text, bytes); !parsed)
        return parsed;
    std::vector<uint8_t>& cell =
        languages_[static_cast<size_t>(column)].strings[static_cast<size_t>(row)];
    if (bytes == cell)
        return {};
    // A new step drops the steps that were undone.
    history_.resize(done_);
    history_.push_back(Step{Cell{row, column}, cell, bytes});
    ++done_;
    cell = std::move(bytes);
    return {};
}

bool StringEditorModel::RowMatches(int row, const std::string& filter) const {
    if (row < 0 || row >= rows_)
        return false;
    if (filter.empty())
        return true;
    const std::vector<uint32_t> needle = FoldedCharacters(filter);
    for (int column = 0; column < ColumnCount(); ++column)
        if (HasCell(row, column) && HoldsFolded(CellText(row, column), needle))
            return true;
    return false;
}

frame::TextTable::Cell StringEditorModel::Undo() {
    if (!CanUndo())
        return {};
    const Step& step = history_[--done_];
    languages_[static_cast<size_t>(step.cell.column)].strings[static_cast<size_t>(step.cell.row)] =
        step.before;
    return step.cell;
}

frame::TextTable::Cell StringEditorModel::Redo() {
    if (!CanRedo())
        return {};
    const Step& step = history_[done_++];
    languages_[static_cast<size_t>(step.cell.column)].strings[static_cast<size_t>(step.cell.row)] =
        step.after;
    return step.cell;
}

bool StringEditorModel::HasChanges() const {
    for (const Language& language : languages_)
        if (language.strings != language.original)
            return true;
    return false;
}

CAutoObArray<CkelNokiaFlash_Chunk_Text::Sub> StringEditorModel::MakeLanguages() const {
    CAutoObArray<CkelNokiaFlash_Chunk_Text::Sub> list;
    for (const Language& language : languages_) {
        auto sub = std::make_unique<CkelNokiaFlash_Chunk_Text::Sub>();
        sub->number = language.number;
        sub->name = language.name;
        std::memcpy(&sub->nameCode, (language.name + std::string(4, '\0')).data(), 4);
        sub->flags = language.flags;
        for (const std::vector<uint8_t>& s : language.strings)
            sub->strings.Add(std::make_unique<std::vector<uint8_t>>(s));
        list.Add(std::move(sub));
    }
    return list;
}

base::Result StringEditorModel::Apply(CkelNokiaFlash_Chunk_Text& chunk) const {
    try {
        chunk.GetSubChunks() = MakeLanguages();
    } catch (const std::bad_alloc&) {
        chunk.GetSubChunks().DeleteAll();
        return base::Result::OutOfMemory();
    }
    // The rebuild fails only when its buffer cannot grow.
    if (!chunk.Rebuild()) {
        chunk.GetSubChunks().DeleteAll();
        return base::Result::OutOfMemory();
    }
    return {};
}

base::Result StringEditorModel::ApplyTo(CkelNokiaFlash& document) const {
    CkelNokiaFlash_Chunk_Text* chunk = document.GetTextChunk();
    if (!chunk)
        return base::Result::Failure("no TEXT chunk");
    if (!HasChanges())
        return {};
    if (base::Result applied = Apply(*chunk); !applied)
        return applied;
    document.SetModifiedFlag(true);
    return {};
}
