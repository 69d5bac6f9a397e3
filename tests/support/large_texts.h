#pragma once
// A TEXT chunk's languages of the size a phone's come to: 10 languages of
// 4,700 strings each, about 1 MB of chunk, the same on every call.

#include <cstddef>
#include <vector>

#include "chunks/text_model.h"

namespace test {

std::vector<TextLanguage> LargeTextLanguages(size_t languages = 10, size_t strings = 4700);

} // namespace test
