/*
 * Cuts one fuzz input into pieces, keeps the files made from them in a private folder tree, and
 * runs the document through its loading, display, writing and exploding paths. A target gets the
 * one Sandbox of the process, clears it, puts its input files there and calls CheckClean after the
 * document has worked on them. The list of input names, shared by PutInput, Expect, Clear and
 * CheckClean, tells chosen files from leftovers. A broken rule goes through Check, which ends the
 * process, so code after a Check may rely on its condition.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "app/details_table.h"
#include "app/window_texts.h"
#include "base/text.h"
#include "image/flash.h"
#include "support/test_files.h"

namespace fuzz {

namespace {

// lstat does not follow links, so a symbolic link to a folder counts as no folder; a path that
// cannot be examined gives false too.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::vector<Bytes> SplitPieces(const uint8_t* data, size_t size) {
    std::vector<Bytes> pieces;
    // The array's closing NUL is no part of the separator, which leaves 11 bytes to match.
    const size_t n = sizeof kPieceSeparator - 1;
    const uint8_t* sep = reinterpret_cast<const uint8_t*>(kPieceSeparator);
    const uint8_t* begin = data;
    const uint8_t* end = data + size;
    for (;;) {
        const uint8_t* at = std::search(begin, end, sep, sep + n);
        // Added before the end test, so there is at least one piece and callers may use pieces[0]
        // even for an empty input. "ab" followed by a separator gives "ab" and an empty piece.
        pieces.emplace_back(begin, at);
        if (at == end)
            break;
        begin = at + n;
    }
    return pieces;
}

Sandbox& Sandbox::Get() {
    static Sandbox sandbox;
    return sandbox;
}

// The work folder lies two levels down, so that a name holding ".." or
// "../.." would land inside the sandbox where it is seen. The sandbox lives in
// memory where it can (every save and export flushes to the disk).
Sandbox::Sandbox() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    // A writable /dev/shm wins even over a TMPDIR that is set.
    if (::access("/dev/shm", W_OK) == 0)
        folder = "/dev/shm";
    std::string templ = folder + "/kelfuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer ending in NUL.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    Check(::mkdtemp(name.data()) != nullptr, "cannot create the sandbox");
    root_ = name.data();
    tmp_ = root_ + "/tmp";
    work_ = root_ + "/a/work/";
    ::mkdir(tmp_.c_str(), 0700);
    ::mkdir((root_ + "/a").c_str(), 0700);
    ::mkdir(work_.c_str(), 0700);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
    // The exit handler captures nothing and needs a static copy: the Sandbox finishes construction
    // after the handler is registered, so it is destroyed before the handler runs. This string is
    // built earlier and outlives it. An abort runs no exit handlers, so the folder stays after a
    // failed check.
    static std::string root = root_;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
}

bool Sandbox::PutInput(const std::string& name, const Bytes& bytes) {
    // A refused name is neither written nor recorded; a write that fails for another reason ends
    // the run in WriteFile.
    if (name.size() > 255)
        return false;
    WriteFile(File(name), bytes);
    inputs_.push_back(name);
    return true;
}

void Sandbox::Clear() {
    inputs_.clear();
    for (const std::string& folder : {work_, tmp_ + "/"}) {
        for (const std::string& name : test::FolderEntries(folder)) {
            std::error_code ec;
            std::filesystem::remove_all(folder + name, ec);
        }
    }
}

void Sandbox::CheckClean() const {
    Check(test::FolderEntries(root_) == std::vector<std::string>({"a", "tmp"}),
          "a file outside the work folder");
    Check(test::FolderEntries(root_ + "/a") == std::vector<std::string>({"work"}),
          "a file outside the work folder");
    Check(test::FolderEntries(tmp_).empty(), "a temporary file was left behind");
    for (const std::string& name : test::FolderEntries(work_)) {
        Check(!IsFolder(work_ + name), "a folder appeared in the work folder");
        bool input = std::find(inputs_.begin(), inputs_.end(), name) != inputs_.end();
        // The length test comes first because size() - 5 would wrap round for a shorter name and
        // make compare throw. "x.work" fails here unless it was put in or expected.
        Check(input || name.size() < 5 || name.compare(name.size() - 5, 5, ".work") != 0,
              "a work file was left behind");
    }
}

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    Check(static_cast<bool>(out), "cannot write a file of the input");
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    Check(static_cast<bool>(in), "cannot read a file back");
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

Bytes BytesOf(const base::MemFile& file) {
    const uint8_t* data = file.Data();
    return data ? Bytes(data, data + file.GetLength()) : Bytes();
}

std::vector<std::string> Lines(const Bytes& text) {
    std::vector<std::string> lines;
    std::string line;
    for (uint8_t c : text) {
        if (c == '\n') {
            // Drops one CR, and just before an LF: "a\r\nb\r" gives "a" and "b\r".
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    lines.push_back(line);
    return lines;
}

Bytes ChunkBytesOf(const CkelNokiaFlash_Chunk& chunk) {
    const base::MemFile* mem = chunk.GetSegment().GetMemFile();
    return mem ? BytesOf(*mem) : Bytes();
}

bool HasValidLengthAndChecksum(const Bytes& bytes) {
    uint32_t sum = 0;
    // The size test must stay first, as it guards both header reads; sum counts once
    // ComputeChunkSum has succeeded.
    return bytes.size() >= 20 && base::ReadU32BE(bytes.data() + 4) == bytes.size() &&
           ComputeChunkSum(bytes.data(), bytes.size(), sum) && sum == base::ReadU32BE(bytes.data());
}

bool WrittenImage(const CkelNokiaFlash& doc, Bytes& out) {
    base::MemFile file(65536);
    // On failure out keeps its old content, so a caller that passes an empty vector still has an
    // empty one.
    if (!doc.WriteImage(file))
        return false;
    out = BytesOf(file);
    return true;
}

bool LoadFromBytes(CkelNokiaFlash& doc, const Bytes& bytes) {
    base::MemFile file(65536);
    if (!bytes.empty())
        file.Write(bytes.data(), bytes.size());
    // Writing leaves the position at the end, and loading has to start from the first byte.
    file.SeekToBegin();
    doc.DeleteContents();
    return doc.LoadImage(file).Ok();
}

void ShowEverything(const CkelNokiaFlash& doc) {
    WindowTexts texts = ComputeWindowTexts(&doc);
    Check(texts.loaded == doc.HasChunks(), "window texts disagree with the document");
    for (DetailsKind kind :
         {DetailsKind::tone, DetailsKind::text, DetailsKind::ldb, DetailsKind::plmn}) {
        DetailsTable table = BuildDetailsTable(&doc, kind);
        for (const auto& row : table.rows)
            Check(row.size() == table.columns.size(), "a details row of the wrong width");
        (void)DetailsClipboardText(table);
    }
}

void CheckExplodeRoundTrip(const CkelNokiaFlash& doc) {
    Bytes written;
    bool writable = WrittenImage(doc, written);
    std::string description;
    bool exploded = doc.Explode(Sandbox::Get().File("part.fls"), description).Ok();
    Check(description == Sandbox::Get().File("part.Exploded"), "the description path");
    // One direction only: an image that cannot be written may still explode. Its description is
    // then reopened as well, but that result is not judged, since there are no written bytes to
    // compare with.
    Check(exploded || !writable, "an image that can be saved does not explode");
    if (!exploded) {
        Check(!FileExists(description), "a failed explode left its description");
        return;
    }
    CkelNokiaFlash reopened;
    bool opened = reopened.OnOpenDocument(description).Ok();
    if (!writable)
        return;
    Check(opened, "an exploded image that could be saved does not reopen");
    Bytes again;
    Check(WrittenImage(reopened, again), "a reopened image cannot be written");
    Check(again == written, "a reopened image differs from the one exploded");
}

} // namespace fuzz
