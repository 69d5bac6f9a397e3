// Exploding an image into part files, and reassembling one from its description.

#include <cstdint>
#include <functional>
#include <unistd.h>
#include <vector>

#include <cerrno>

#include "base/path.h"
#include "base/text.h"
#include "base/write_policy.h"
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

// Opens a part file for reading. A part that does not exist is skipped (none
// and success); one that lies outside the description's folder, by a link,
// or that is no regular file fails the open.
base::Result OpenPart(const std::string& folder, const std::string& name,
                      std::unique_ptr<base::Stream>& part) {
    part.reset();
    if (name.empty())
        return {};
    std::string path;
    if (base::Result resolved = base::ResolveLinksChecked(folder + name, path); !resolved)
        return resolved;
    if (!base::PathExists(path))
        return {};
    if (base::FolderOf(path) != folder)
        return base::Result::Failure("part file lies outside the description's folder",
                                     folder + name);
    try {
        part = base::OpenStream(path, base::DiskFile::Mode::read);
    } catch (const base::FileException& e) {
        if (e.GetOsError() == ENOENT)
            return {};
        return base::Result::FromException(e).WithPath(folder + name);
    }
    return {};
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
    return CopyFileRange(part, image, 0, count, base::kCurrentPosition).Ok();
}

// What a description names: the image, the KEL area's length and the parts.
struct Description {
    std::string imageName;
    uint64_t kelLength = 0;
    std::string mcuName;
    std::string headerName;
    std::string tailName;
    std::vector<std::string> chunkNames;
};

// Reads the description at path, isDescription set once it is open, and
// checks what it names.
base::Result ReadDescription(const std::string& path, Description& d, bool& isDescription) {
    int64_t kelLength = 0;
    try {
        auto description = base::OpenTextFile(path, base::DiskFile::Mode::read);
        isDescription = true;
        std::string key;
        std::string value;
        while (description->ReadString(key) && description->ReadString(value)) {
            if (KeyEquals(key, "[Split_Type]"))
                (void)DecimalValue(value);
            else if (KeyEquals(key, "[Split_Name]"))
                d.imageName = value;
            else if (KeyEquals(key, "[KEL_Length]"))
                kelLength = DecimalValue(value);
            else if (KeyEquals(key, "[MCU]"))
                d.mcuName = value;
            else if (KeyEquals(key, "[KEL_Header]"))
                d.headerName = value;
            else if (KeyEquals(key, "[CRC]"))
                d.tailName = value;
            else if (KeyEquals(key, "[Chunks]"))
                d.chunkNames.push_back(value);
        }
        description->Close();
    } catch (const base::FileException& e) {
        return base::Result::FromException(e).WithPath(path);
    }
    if (kelLength < 0 || kelLength > 0xFFFFFFFF)
        return base::Result::Failure("[KEL_Length] out of range", path);
    d.kelLength = static_cast<uint64_t>(kelLength);

    // Every name stands for a file in the description's own folder. An empty
    // part name is a part the description does not list; a description that
    // names no image bears its folder's path, and cannot be saved in place.
    if (!d.imageName.empty() && !base::IsPlainFileName(d.imageName))
        return base::Result::Failure("[Split_Name] is no plain file name", path);
    for (const std::string* name : {&d.mcuName, &d.headerName, &d.tailName})
        if (!name->empty() && !base::IsPlainFileName(*name))
            return base::Result::Failure("a part name is no plain file name", path);
    for (const std::string& name : d.chunkNames)
        if (!name.empty() && !base::IsPlainFileName(name))
            return base::Result::Failure("a part name is no plain file name", path);
    // A description opens alike on every platform: a part named like a
    // device of Windows would be read from the device there.
    std::vector<const std::string*> parts = {&d.mcuName, &d.headerName, &d.tailName};
    for (const std::string& name : d.chunkNames)
        parts.push_back(&name);
    for (const std::string* name : parts)
        if (base::IsDeviceFileName(*name))
            return base::Result::Failure(std::string("a part name ") + base::kDeviceNameCause,
                                         base::FolderOf(path) + *name);
    return {};
}

// Copies the parts d names, from folder, into image in their order: the MCU
// part, the KEL header, the chunks, the fill and the checksum tail. path is
// the description's.
base::Result AssembleParts(const CkelNokiaFlash& doc, const Description& d, const std::string& path,
                           const std::string& folder, base::Stream& image) {
    const char kDoNotFit[] = "the parts do not fit the KEL area length of the description";
    std::unique_ptr<base::Stream> part;
    // A failed copy says why: the temporary image's error (a full
    // disk, say), the part's, or else the given cause.
    auto failure = [&](const char* cause, const std::string& partName) {
        if (const base::FileException* e = image.GetLastError())
            return base::Result::Failure("the image could not be assembled in " +
                                             base::TempFolder() + ": " + e->CauseText(),
                                         path);
        if (const base::FileException* e = part ? part->GetLastError() : nullptr)
            return base::Result::Failure(e->CauseText(), folder + partName);
        return base::Result::Failure(cause, partName.empty() ? std::string() : folder + partName);
    };
    uint64_t m = 0;
    if (base::Result r = OpenPart(folder, d.mcuName, part); !r)
        return r;
    if (part) {
        m = part->GetLength();
        if (m + d.kelLength > 0xFFFFFFFFu)
            return base::Result::Failure("the image would be larger than 4 GiB");
        if (!AppendPart(*part, image, 0xFFFFFFFFu, m))
            return failure("the MCU part could not be read", d.mcuName);
    }
    const uint64_t end = m + d.kelLength;
    if (end < kTailSize)
        return base::Result::Failure(kDoNotFit);
    const uint64_t tailStart = end - kTailSize;
    if (base::Result r = OpenPart(folder, d.headerName, part); !r)
        return r;
    if (part && !AppendPart(*part, image, kKelHeaderSize, tailStart))
        return failure(kDoNotFit, d.headerName);
    for (const std::string& name : d.chunkNames) {
        if (base::Result r = OpenPart(folder, name, part); !r)
            return r;
        if (part && !AppendPart(*part, image, 0xFFFFFFFFu, tailStart))
            return failure(kDoNotFit, name);
    }
    part.reset();
    if (!doc.PadToTail(image, static_cast<uint32_t>(end)))
        return failure(kDoNotFit, {});
    if (base::Result r = OpenPart(folder, d.tailName, part); !r)
        return r;
    if (part && !AppendPart(*part, image, kTailSize, end))
        return failure("the checksum tail part could not be read", d.tailName);
    // Without its tail the image would be short, and its last free
    // bytes would pass for the checksum tail.
    if (image.GetPosition() != end)
        return base::Result::Failure("the checksum tail part is missing or short",
                                     folder + d.tailName);
    // The bytes still gathered go to the file now, where a full disk
    // is said as such.
    try {
        uint8_t none;
        image.Read(&none, 0);
    } catch (const base::FileException&) {
        return failure(kDoNotFit, {});
    }
    return {};
}

} // namespace

namespace {

struct ExplodePart {
    std::string key;
    std::string name;
    base::WriteFunction write;
};

// The files an explode to path writes and the lines of its description.
struct ExplodePlan {
    std::string folder;
    std::string descriptionPath;
    std::vector<ExplodePart> parts;
    std::vector<std::string> lines;
};

ExplodePlan PlanExplode(const CkelNokiaFlash& doc, const std::string& path) {
    base::PathParts parts = base::SplitPath(path);
    ExplodePlan plan;
    plan.folder = parts.drive + parts.directory;
    const std::string& b = parts.name;
    const std::string& x = parts.extension;
    plan.descriptionPath = plan.folder + b + kDescriptionExtension;

    // The image's own name, which reopening gives the document; a document that
    // bears no path yet, or one whose name a description line cannot hold,
    // takes the chosen name.
    std::string imageName = base::FileNameOf(doc.GetPathName());
    if (!base::IsPlainFileName(imageName) || !FitsOnOneLine(imageName))
        imageName = b + x;

    plan.parts.push_back(
        {"[MCU]", b + ".MCU" + x, [&doc](base::Stream& f) { return doc.WriteMcu(f); }});
    plan.parts.push_back({"[KEL_Header]", b + ".KEL" + x,
                          [&doc](base::Stream& f) { return doc.WriteKelHeader(f); }});
    for (size_t i = 0; i < doc.GetChunkCount(); ++i) {
        const CkelNokiaFlash_Chunk* chunk = doc.GetChunk(i);
        plan.parts.push_back({"[Chunks]",
                              b + base::Format(".%zu_", i + 1) + PartNameOf(chunk->GetName()) + x,
                              [chunk](base::Stream& f) { return chunk->WriteTo(f); }});
    }
    plan.parts.push_back(
        {"[CRC]", b + ".CRC" + x, [&doc](base::Stream& f) { return doc.WriteChecksumTail(f); }});

    plan.lines = {"[Split_Type]", "1",
                  "[Split_Name]", imageName,
                  "[KEL_Length]", base::Format("%u", doc.GetKelLength())};
    for (const ExplodePart& part : plan.parts) {
        plan.lines.push_back(part.key);
        plan.lines.push_back(part.name);
    }
    return plan;
}

} // namespace

std::vector<std::string> CkelNokiaFlash::ExplodeTargets(const std::string& path) const {
    ExplodePlan plan = PlanExplode(*this, path);
    std::vector<std::string> targets;
    for (const ExplodePart& part : plan.parts)
        targets.push_back(plan.folder + part.name);
    targets.push_back(plan.descriptionPath);
    return targets;
}

base::Result CkelNokiaFlash::Explode(const std::string& path, std::string& descriptionPath) const {
    const ExplodePlan plan = PlanExplode(*this, path);
    descriptionPath = plan.descriptionPath;
    // Every name must come back as the same plain name when the description is read.
    for (const std::string& line : plan.lines)
        if (!FitsOnOneLine(line))
            return base::Result::Failure("a name holds a line end", path);
    if (!base::IsPlainFileName(plan.lines[3]))
        return base::Result::Failure("the image name is no plain file name", path);
    // Every part's name begins with the chosen base name, as the
    // description's does: such a set would open on no platform.
    if (base::IsDeviceFileName(base::FileNameOf(plan.descriptionPath)))
        return base::Result::Failure(std::string("the name ") + base::kDeviceNameCause, path);

    // Every part is staged first; the description goes in place last, after
    // the old one is gone, so that a description never lists parts of two
    // different images.
    base::FileSet files(ExportGuard());
    for (const ExplodePart& part : plan.parts)
        if (base::Result r = files.Add(plan.folder + part.name, part.write); !r)
            return r;
    base::Result described = files.Add(
        plan.descriptionPath,
        [&plan](base::Stream& stream) {
            std::string text;
            for (const std::string& line : plan.lines)
                text += line + "\r\n";
            stream.Write(text.data(), text.size());
            return base::Result();
        },
        true);
    if (!described)
        return described;
    return files.Commit();
}

base::Result CkelNokiaFlash::OpenExploded(const std::string& path, std::string& imagePath,
                                          std::unique_ptr<base::Stream>& assembled,
                                          bool& isDescription) {
    imagePath.clear();
    assembled.reset();
    isDescription = false;
    base::PathParts parts = base::SplitPath(path);
    if (parts.extension != kDescriptionExtension)
        return {};
    const std::string folder = parts.drive + parts.directory;
    // The description and its parts are read as one set: an explode into
    // the folder never commits in the middle of it.
    base::SetLock setLock;
    if (base::Result locked = setLock.Acquire(folder, false, path); !locked)
        return locked;

    Description description;
    if (base::Result read = ReadDescription(path, description, isDescription); !read)
        return read;
    SetKelLength(static_cast<uint32_t>(description.kelLength));

    int error = 0;
    // The temporary file's descriptor until its stream owns it.
    struct TempFd {
        int fd;
        ~TempFd() {
            if (fd >= 0)
                ::close(fd);
        }
    } temp{base::CreateUnnamedTempFile(error)};
    const int tempFd = temp.fd;
    if (tempFd < 0)
        return base::Result::Failure("no temporary file can be created in " + base::TempFolder() +
                                         ": " +
                                         base::FileException::FromErrno(error, {}).CauseText(),
                                     path);

    base::Result result;
    try {
        // Named after the description, which its errors concern; the stream
        // takes the descriptor over whatever happens.
        temp.fd = -1;
        assembled = base::AttachStream(tempFd, path, true);
        result = AssembleParts(*this, description, path, folder, *assembled);
        if (result)
            assembled->Seek(0, base::SeekFrom::begin);
    } catch (const base::FileException& e) {
        result = base::Result::FromException(e);
    }
    if (!result) {
        if (assembled)
            assembled->Abort();
        assembled.reset();
        return result.WithPath(path);
    }
    imagePath = folder + description.imageName;
    // What the image is made of, which no save may overwrite.
    std::vector<std::string> names = description.chunkNames;
    names.insert(names.end(), {description.mcuName, description.headerName, description.tailName});
    descriptionFiles_ = {path};
    for (const std::string& name : names)
        if (!name.empty())
            descriptionFiles_.push_back(base::ResolveLinks(folder + name));
    for (const std::string& file : descriptionFiles_)
        descriptionIds_.push_back(base::IdentityOf(file));
    return {};
}
