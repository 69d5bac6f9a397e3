/*
 * Captures a window, frame included, into a 32-bit bitmap and writes it as a PNG without any
 * compression library. SaveWindowPng() has GDI copy the pixels and hands them to WritePng(), which
 * builds the whole file in memory before opening the target. Both return false on failure.
 */
#include "screenshot.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace win32_test {

namespace {

// Works bit by bit, low bit first. The inversion on entry and exit lets a previous result be
// passed as crc to continue over more data.
uint32_t Crc32(const unsigned char* data, size_t size, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void Put32(std::vector<unsigned char>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

// The length counts the body alone, while the CRC covers the kind and the body. kind must have at
// least four characters.
void Chunk(std::vector<unsigned char>& out, const char* kind,
           const std::vector<unsigned char>& body) {
    Put32(out, static_cast<uint32_t>(body.size()));
    std::vector<unsigned char> typed(kind, kind + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    out.insert(out.end(), typed.begin(), typed.end());
    Put32(out, Crc32(typed.data(), typed.size()));
}

} // namespace

// Expects rows from the top down, four bytes a pixel, without padding between rows. The fourth
// byte is dropped.
bool WritePng(const std::string& path, int width, int height, const unsigned char* bgra) {
    // Rows of RGB behind a filter byte of 0, kept in stored deflate blocks.
    std::vector<unsigned char> raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        const unsigned char* row = bgra + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            raw.push_back(row[4 * x + 2]);
            raw.push_back(row[4 * x + 1]);
            raw.push_back(row[4 * x]);
        }
    }
    std::vector<unsigned char> z{0x78, 0x01};
    size_t at = 0;
    do {
        // A stored block's length has 16 bits, so 70000 bytes become blocks of 65535 and 4465, the
        // second marked last. Its length 0x1171 is written as 71 11, then inverted as 8E EE. The
        // do loop writes one final block even for empty data.
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<unsigned char>(n & 0xFF));
        z.push_back(static_cast<unsigned char>(n >> 8));
        z.push_back(static_cast<unsigned char>(~n & 0xFF));
        z.push_back(static_cast<unsigned char>((~n >> 8) & 0xFF));
        z.insert(z.end(), raw.begin() + static_cast<ptrdiff_t>(at),
                 raw.begin() + static_cast<ptrdiff_t>(at + n));
        at += n;
    } while (at < raw.size());
    // Adler-32 of the uncompressed rows, which ends the zlib stream.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    Put32(z, (b << 16) | a);

    std::vector<unsigned char> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    Put32(header, static_cast<uint32_t>(width));
    Put32(header, static_cast<uint32_t>(height));
    // Eight bits a channel, colour type RGB, then the standard compression and filter methods and
    // no interlacing.
    header.insert(header.end(), {8, 2, 0, 0, 0});
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    std::wstring wide(path.size() + 1, L'\0');
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(),
                                             static_cast<int>(wide.size()));
    if (length <= 0)
        return false;
    FILE* file = ::_wfopen(wide.c_str(), L"wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    // fclose comes first so that the file is closed even after a short write; it also reports data
    // that failed to leave the buffer.
    return std::fclose(file) == 0 && ok;
}

bool SaveWindowPng(HWND window, const std::string& path) {
    RECT rect;
    if (!::GetWindowRect(window, &rect))
        return false;
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0)
        return false;
    ::RedrawWindow(window, nullptr, nullptr,
                   RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    // A negative height makes the bitmap top-down, the row order WritePng() reads; otherwise the
    // picture would be upside down.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bitmap && bits) {
        HGDIOBJ old = ::SelectObject(memory, bitmap);
        HDC source = ::GetWindowDC(window);
        ok = ::BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY) != 0;
        ::ReleaseDC(window, source);
        ::GdiFlush();
        ::SelectObject(memory, old);
        // GDI may batch its drawing, so the pixels are read only after GdiFlush(). They belong to
        // the bitmap and must be written out before it is deleted.
        if (ok)
            ok = WritePng(path, width, height, static_cast<const unsigned char*>(bits));
    }
    if (bitmap)
        ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return ok;
}

} // namespace win32_test
