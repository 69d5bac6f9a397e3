#pragma once
// What the fuzz targets share: a private folder per process, the splitting of
// one input into several files, and checks that end the run when an invariant
// of the program does not hold.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/stream.h"

class CkelNokiaFlash;
class CkelNokiaFlash_Chunk;

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// The separator between the files that one input stands for.
inline constexpr char kPieceSeparator[] = "--KELPART--";

// Splits an input at every kPieceSeparator.
std::vector<Bytes> SplitPieces(const uint8_t* data, size_t size);
// The lines of a text, without their LF or CR LF; the text after the last LF is a line too.
std::vector<std::string> Lines(const Bytes& text);

// A folder of this process's own: Work() for the files a target writes, and a
// private TMPDIR. Nothing may appear anywhere else in it.
class Sandbox {
public:
    static Sandbox& Get();

    const std::string& Work() const { return work_; } // with a trailing '/'
    std::string File(const std::string& name) const { return work_ + name; }
    // Writes a file of the input into the work folder; false for a name that
    // no file can bear (too long, say).
    bool PutInput(const std::string& name, const Bytes& bytes);
    // A file the target itself chose to write, whatever its name.
    void Expect(const std::string& name) { inputs_.push_back(name); }
    // Empties the work folder and the temporary folder.
    void Clear();
    // Ends the run when a file was written outside the work folder, a
    // temporary file or a work file was left behind, or a subfolder appeared.
    void CheckClean() const;

private:
    Sandbox();
    std::string root_;
    std::string work_;
    std::string tmp_;
    std::vector<std::string> inputs_;
};

// Ends the run with a message when the condition does not hold.
void Check(bool condition, const char* what);

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);
bool FileExists(const std::string& path);
Bytes BytesOf(const base::MemFile& file);
// A chunk's bytes, header included; empty without a buffer.
Bytes ChunkBytesOf(const CkelNokiaFlash_Chunk& chunk);
// True when the length field equals the size and the stored checksum is valid.
bool HasValidLengthAndChecksum(const Bytes& bytes);

// The image as WriteImage writes it; false when it cannot be written.
bool WrittenImage(const CkelNokiaFlash& doc, Bytes& out);
// Loads an image from bytes in memory.
bool LoadFromBytes(CkelNokiaFlash& doc, const Bytes& bytes);
// Computes the main window's texts and every details table with its clipboard
// text, as the windows would.
void ShowEverything(const CkelNokiaFlash& doc);
// Explodes into the work folder and reopens the description: when the image
// can be written, the reopened image writes the same bytes.
void CheckExplodeRoundTrip(const CkelNokiaFlash& doc);

} // namespace fuzz
