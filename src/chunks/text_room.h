#pragma once
// The writers of the text files build each line or entry through one pointer
// into room made for it at the end of their one buffer, not by a string
// append a piece.

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// Room at the end of a text, written through a pointer: made for at most
// n bytes, cut to what was written when it ends.
class TextRoom {
public:
    TextRoom(std::string& out, size_t n) : out_(out) {
        const size_t start = out.size();
        out.resize(start + n);
        w_ = out.data() + start;
    }
    ~TextRoom() { out_.resize(static_cast<size_t>(w_ - out_.data())); }
    TextRoom(const TextRoom&) = delete;
    TextRoom& operator=(const TextRoom&) = delete;

    void Put(char c) { *w_++ = c; }
    void Put(const char* bytes, size_t n) {
        std::memcpy(w_, bytes, n);
        w_ += n;
    }
    void Put(std::string_view text) { Put(text.data(), text.size()); }
    void PutDecimal(unsigned long long value) {
        char digits[24];
        size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0);
        while (n > 0)
            *w_++ = digits[--n];
    }

private:
    std::string& out_;
    char* w_;
};
