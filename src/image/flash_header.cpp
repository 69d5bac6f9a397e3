// The header values: version text lines, phone model and package name.

#include <cctype>

#include "base/text.h"
#include "image/flash.h"

namespace {

// Product code field and model field pairs, every field followed by "|".
const char kModelTable[] =
    "NSE-1 |5110 |NSE-3 |6110 |NSE-5 |7110 |NSE-8 |3210 |NSM-1 |6150 |NHM-5 |3310 |NHM-6 |3330 |"
    "NPE-3 |6210 |NHM-3 |6250 |NSM-2 |8850 |NSM-3 |8210 |NSM-3D|8250 |NSB-6 |8890 |NSB-7 |8290 |"
    "NSE-2 |5110i |NPM-5 |5510 |";

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace

// Lines count from 0 and are split at line feeds alone, so a carriage return stays in the result.
// With the text "A\nB\nC", n = 2 passes two feeds and returns "C", which runs to the end; n = 3
// finds no third feed and returns an empty string.
std::string CkelNokiaFlash::GetHeaderLine(int n) const {
    std::string s = base::FieldText(versionText_, sizeof versionText_);
    size_t start = 0;
    for (int passed = 0; passed < n; ++passed) {
        size_t lf = s.find('\n', start);
        if (lf == std::string::npos)
            return {};
        start = lf + 1;
    }
    size_t lf = s.find('\n', start);
    return s.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
}

// The model comes back with its table padding: a third line of "nse-3" matches "NSE-3 " after
// trimming and gives "6110 " with the space.
std::string CkelNokiaFlash::GetModelName() const {
    std::string code = Trim(GetHeaderLine(2));
    if (code.empty())
        return "Unknown";
    std::string table = kModelTable;
    size_t at = 0;
    while (at < table.size()) {
        // Each pass takes one pair: from at = 0 the bars are at 6 and 12, so the next pair starts
        // at 13. The table must end with a bar; without it bar2 would be npos, at would wrap to 0
        // and the walk would start over.
        size_t bar1 = table.find('|', at);
        size_t bar2 = table.find('|', bar1 + 1);
        std::string product = table.substr(at, bar1 - at);
        std::string model = table.substr(bar1 + 1, bar2 - bar1 - 1);
        if (EqualsIgnoringCase(Trim(product), code))
            return model;
        at = bar2 + 1;
    }
    return "Unknown";
}

std::string CkelNokiaFlash::GetPackage() const {
    return base::FieldText(package_, sizeof package_);
}
