#include "bench_images.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <unistd.h>

#include "base/path.h"
#include "support/image_builder.h"
#include "support/test_files.h"

namespace bench {

namespace {

Bytes MakeImage(uint32_t size) {
    // The MCU part takes a quarter; the KEL area holds a few large chunks and
    // many small ones, as real images do, and about a tenth stays free.
    uint32_t mcu = size / 4 / 65536 * 65536;
    uint32_t kel = size - mcu;
    test::ImageBuilder b;
    b.Mcu(mcu, 11).KelLength(kel);
    uint32_t budget = kel - 44 - 6 - 16 - kel / 10;
    uint32_t used = 0;
    const char* names[] = {"TEXT", "TONE", "LDB", "PLMN", "GRPH", "FONT", "MISC", "ANIM"};
    for (int i = 0; used < budget; ++i) {
        uint32_t body = (i % 8 < 3) ? budget / 6 : 4096 + 4 * (i % 97);
        body = std::min(body, budget - used) / 4 * 4;
        if (body < 4)
            break;
        b.Chunk(names[i % 8], "v1", test::PseudoRandomBytes(body, static_cast<uint32_t>(i)));
        used += body + 20;
    }
    b.End().WithValidImageChecksum();
    return b.Build();
}

} // namespace

const Bytes& ImageOfSize(uint32_t size) {
    static std::map<uint32_t, Bytes> images;
    auto it = images.find(size);
    if (it == images.end())
        it = images.emplace(size, MakeImage(size)).first;
    return it->second;
}

std::string ScratchFolder() {
    // Made once and removed when the run ends; never destroyed before that.
    static const std::string* folder = [] {
        std::string templ = base::TempFolder() + "kelbench-XXXXXX";
        std::vector<char> name(templ.begin(), templ.end());
        name.push_back('\0');
        if (!::mkdtemp(name.data()))
            throw std::runtime_error("mkdtemp failed");
        auto* path = new std::string(name.data());
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(ScratchFolder(), ec);
        });
        return path;
    }();
    return *folder;
}

const std::string& ImageFileOfSize(uint32_t size) {
    static std::map<uint32_t, std::string> files;
    auto it = files.find(size);
    if (it == files.end()) {
        std::string path = ScratchFolder() + "/image-" + std::to_string(size) + ".fls";
        test::WriteFile(path, ImageOfSize(size));
        it = files.emplace(size, path).first;
    }
    return it->second;
}

} // namespace bench
