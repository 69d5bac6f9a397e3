#pragma once
// The texts of a TEXT chunk of about 1 MB for the benchmarks.

#include <string>
#include <vector>

#include "chunks/text_model.h"

// The languages of a TEXT chunk of about 1 MB: 10 languages of 4,700 strings
// of words of varying length, as a translated phone's texts are.
inline std::vector<TextLanguage> LargeTextLanguages() {
    static const char* const kWords[] = {"Call",  "menu",   "settings", "Messages", "back",
                                         "tone",  "Select", "profile",  "clock",    "Options",
                                         "Erase", "saved",  "number",   "voice",    "Alarm"};
    std::vector<TextLanguage> languages;
    uint32_t seed = 1;
    for (uint32_t l = 0; l < 10; ++l) {
        TextLanguage language;
        language.number = l + 1;
        language.name = "La" + std::string(1, char('a' + l)) + "0";
        language.flags = l + 1;
        for (int i = 0; i < 4700; ++i) {
            std::string text;
            const int words = 1 + int((seed >> 8) % 4);
            for (int w = 0; w < words; ++w) {
                seed = seed * 1103515245u + 12345u;
                text += (w ? " " : "") + std::string(kWords[(seed >> 16) % 15]);
            }
            language.strings.push_back(text + (i % 2 ? "" : "!"));
        }
        languages.push_back(std::move(language));
    }
    return languages;
}
