// Exploding an image into part files, and reassembling one from its description.

#include <cstdint>
#include <functional>
#include <vector>

#include "base/path.h"
#include "base/text.h"
#include "image/flash.h"

namespace {

const char kDescriptionExtension[] = ".Exploded";

// Keys of a description are compared ignoring the case of ASCII letters, and
// nothing else: no blank, no other character is skipped.
bool KeyEquals(const std::string& line, const char* key) {
    size_t i = 0;
    for (; key[i] != '\0'; ++i) {
        if (i >= line.size())
            return false;
        char a = line[i];
        char b = key[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return i == line.size();
}

// A decimal number as the C library reads one: leading white space skipped, an
// optional sign, then digits up to the first other character; no digits give 0.
// The value saturates instead of overflowing.
int64_t DecimalValue(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (value < (int64_t{1} << 40))
            value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

// A name that a description line can hold: a line end inside it would split it.
bool FitsOnOneLine(const std::string& text) {
    return text.find_first_of("\r\n") == std::string::npos;
}

// The chunk's name as it stands in its part file's name: a separator in the
// stored name must not move the part into another folder.
std::string PartNameOf(const std::string& chunkName) {
    std::string name = chunkName;
    for (char& c : name)
        if (c == '/')
            c = '_';
    return name;
}

// Writes one part file; a part that cannot be created or written fails the
// operation, and a partly written part is removed.
bool WritePart(const std::string& path, const std::function<bool(base::Stream&)>& write) {
    std::unique_ptr<base::Stream> file;
    try {
        file = base::OpenStream(path, base::DiskFile::Mode::createWrite);
    } catch (const base::FileException&) {
        return false;
    }
    bool ok = false;
    try {
        ok = write(*file);
        if (ok) {
            file->Flush();
            file->Close();
        }
    } catch (const base::FileException&) {
        ok = false;
    }
    if (!ok) {
        file->Abort();
        base::RemoveFile(path);
    }
    return ok;
}

// Removes the temporary image when it goes out of scope, unless it was kept.
class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
    ~TempFileGuard() {
        if (!kept_)
            base::RemoveFile(path_);
    }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    void Keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

// Opens a part file for reading; none when it cannot be opened (a missing part).
std::unique_ptr<base::Stream> OpenPart(const std::string& folder, const std::string& name) {
    if (name.empty())
        return nullptr;
    try {
        return base::OpenStream(folder + name, base::DiskFile::Mode::read);
    } catch (const base::FileException&) {
        return nullptr;
    }
}

// Appends count bytes of part (all of them when count is 0xFFFFFFFF) to image,
// provided that the image then still leaves room for the tail before end.
bool AppendPart(base::Stream& part, base::Stream& image, uint32_t count, uint64_t end) {
    uint64_t length = part.GetLength();
    if (count == 0xFFFFFFFFu) {
        if (length > 0xFFFFFFFFu)
            return false;
        count = static_cast<uint32_t>(length);
    }
    if (image.GetPosition() + count > end)
        return false;
    return CopyFileRange(part, image, 0, count, base::kCurrentPosition);
}

} // namespace

bool CkelNokiaFlash::Explode(const std::string& path, std::string& descriptionPath) const {
    base::PathParts parts = base::SplitPath(path);
    const std::string folder = parts.drive + parts.directory;
    const std::string& b = parts.name;
    const std::string& x = parts.extension;
    descriptionPath = folder + b + kDescriptionExtension;

    // The image's own name, which reopening gives the document; a document that
    // bears no path yet takes the chosen name.
    std::string imageName = base::FileNameOf(GetPathName());
    if (!base::IsPlainFileName(imageName))
        imageName = b + x;

    struct Part {
        std::string key;
        std::string name;
        std::function<bool(base::Stream&)> write;
    };
    std::vector<Part> partFiles;
    partFiles.push_back({"[MCU]", b + ".MCU" + x, [this](base::Stream& f) { return WriteMcu(f); }});
    partFiles.push_back(
        {"[KEL_Header]", b + ".KEL" + x, [this](base::Stream& f) { return WriteKelHeader(f); }});
    for (size_t i = 0; i < chunks_.size(); ++i) {
        const CkelNokiaFlash_Chunk* chunk = chunks_[i].get();
        partFiles.push_back({"[Chunks]",
                             b + base::Format(".%zu_", i + 1) + PartNameOf(chunk->GetName()) + x,
                             [chunk](base::Stream& f) { return chunk->WriteTo(f); }});
    }
    partFiles.push_back(
        {"[CRC]", b + ".CRC" + x, [this](base::Stream& f) { return WriteChecksumTail(f); }});

    std::vector<std::string> lines = {"[Split_Type]", "1",
                                      "[Split_Name]", imageName,
                                      "[KEL_Length]", base::Format("%u", kelLength_)};
    for (const Part& part : partFiles) {
        lines.push_back(part.key);
        lines.push_back(part.name);
    }
    // Every name must come back as the same plain name when the description is read.
    for (const std::string& line : lines)
        if (!FitsOnOneLine(line))
            return false;
    if (!base::IsPlainFileName(imageName))
        return false;

    // A description left from an earlier explode under this name would list the
    // parts that are about to be overwritten; it must not survive a failure.
    base::RemoveFile(descriptionPath);

    for (const Part& part : partFiles)
        if (!WritePart(folder + part.name, part.write))
            return false;

    std::unique_ptr<base::TextFile> description;
    try {
        description = base::OpenTextFile(descriptionPath, base::DiskFile::Mode::createWrite);
    } catch (const base::FileException&) {
        return false;
    }
    try {
        for (const std::string& line : lines)
            description->WriteString(line + "\n");
        description->Close();
        return true;
    } catch (const base::FileException&) {
        description->Abort();
        base::RemoveFile(descriptionPath);
        return false;
    }
}

bool CkelNokiaFlash::OpenExploded(const std::string& path, std::string& imagePath,
                                  std::string& tempPath) {
    imagePath.clear();
    tempPath.clear();
    base::PathParts parts = base::SplitPath(path);
    if (parts.extension != kDescriptionExtension)
        return false;
    const std::string folder = parts.drive + parts.directory;

    std::string imageName;
    int64_t kelLength = 0;
    std::string mcuName;
    std::string headerName;
    std::string tailName;
    std::vector<std::string> chunkNames;
    try {
        auto description = base::OpenTextFile(path, base::DiskFile::Mode::read);
        std::string key;
        std::string value;
        while (description->ReadString(key) && description->ReadString(value)) {
            if (KeyEquals(key, "[Split_Type]"))
                (void)DecimalValue(value);
            else if (KeyEquals(key, "[Split_Name]"))
                imageName = value;
            else if (KeyEquals(key, "[KEL_Length]"))
                kelLength = DecimalValue(value);
            else if (KeyEquals(key, "[MCU]"))
                mcuName = value;
            else if (KeyEquals(key, "[KEL_Header]"))
                headerName = value;
            else if (KeyEquals(key, "[CRC]"))
                tailName = value;
            else if (KeyEquals(key, "[Chunks]"))
                chunkNames.push_back(value);
        }
        description->Close();
    } catch (const base::FileException&) {
        return false;
    }
    if (kelLength < 0 || kelLength > 0xFFFFFFFF)
        return false;
    const uint64_t kelAreaLength = static_cast<uint64_t>(kelLength);
    SetKelLength(static_cast<uint32_t>(kelAreaLength));

    // Every name stands for a file in the description's own folder. An empty
    // part name is a part the description does not list.
    if (!base::IsPlainFileName(imageName))
        return false;
    for (const std::string* name : {&mcuName, &headerName, &tailName})
        if (!name->empty() && !base::IsPlainFileName(*name))
            return false;
    for (const std::string& name : chunkNames)
        if (!name.empty() && !base::IsPlainFileName(name))
            return false;

    std::string temp = base::CreateTempFile("KEL");
    if (temp.empty())
        return false;
    TempFileGuard guard(temp);

    bool ok = false;
    try {
        auto image = base::OpenStream(temp, base::DiskFile::Mode::readWrite);
        ok = [&] {
            uint64_t m = 0;
            if (auto mcu = OpenPart(folder, mcuName)) {
                m = mcu->GetLength();
                if (m + kelAreaLength > 0xFFFFFFFFu || !AppendPart(*mcu, *image, 0xFFFFFFFFu, m))
                    return false;
            }
            const uint64_t end = m + kelAreaLength;
            if (end < kTailSize)
                return false;
            const uint64_t tailStart = end - kTailSize;
            if (auto header = OpenPart(folder, headerName))
                if (!AppendPart(*header, *image, kKelHeaderSize, tailStart))
                    return false;
            for (const std::string& name : chunkNames)
                if (auto chunk = OpenPart(folder, name))
                    if (!AppendPart(*chunk, *image, 0xFFFFFFFFu, tailStart))
                        return false;
            if (!PadToTail(*image, static_cast<uint32_t>(end)))
                return false;
            if (auto tail = OpenPart(folder, tailName))
                if (!AppendPart(*tail, *image, kTailSize, end))
                    return false;
            // Without its tail the image would be short, and its last free
            // bytes would pass for the checksum tail.
            return image->GetPosition() == end;
        }();
        if (ok)
            image->Close();
        else
            image->Abort();
    } catch (const base::FileException&) {
        ok = false;
    }
    if (!ok)
        return false;

    guard.Keep();
    tempPath = temp;
    imagePath = folder + imageName;
    return true;
}
