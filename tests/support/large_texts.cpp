#include "support/large_texts.h"

#include <cstdint>
#include <string>

namespace test {

std::vector<TextLanguage> LargeTextLanguages(size_t languages, size_t strings) {
    static const char* const kNames[] = {"Engl", "Deut", "Fran", "Ital", "Espa",
                                         "Port", "Nede", "Sven", "Dans", "Suom"};
    static const char* const kWords[] = {"menu",  "call",  "phone",    "message", "tone",
                                         "clock", "game",  "settings", "back",    "option",
                                         "name",  "alarm", "time",     "date",    "profile"};
    uint32_t seed = 7;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    std::vector<TextLanguage> out;
    for (size_t l = 0; l < languages; ++l) {
        TextLanguage language{static_cast<uint32_t>(l + 1), kNames[l % 10], 0x1F, {}};
        for (size_t i = 0; i < strings; ++i) {
            std::string s;
            for (int w = 0; w < 4 && s.size() < 20; ++w)
                s += std::string(w ? " " : "") + kWords[next() % 15];
            s.resize(std::min<size_t>(s.size(), 20));
            if (i % 97 == 0)
                s += '\xE9';
            language.strings.push_back(std::move(s));
        }
        out.push_back(std::move(language));
    }
    return out;
}

} // namespace test
