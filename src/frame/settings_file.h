#pragma once
// The settings store as an INI file in the form Qt's QSettings reads and
// writes, kept by the program itself: the file is read once, refused without
// blocking when it is no regular file, and every change is written as the
// whole file through the write policy, so that the file is at every instant
// either what it held before or the complete new contents.
//
// Values are UTF-8 texts with Qt's escapes; a value that is not valid UTF-8
// (a file name in another encoding) is kept as "@ByteArray(...)", with the
// bytes that are no printable ASCII as \x escapes, which Qt reads as the same
// bytes too.

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "frame/ports.h"

namespace frame {

class IniSettingsStore : public SettingsStore {
public:
    explicit IniSettingsStore(std::string path);

    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& defaultValue = "") override;
    void WriteString(const std::string& section, const std::string& key,
                     const std::string& value) override;
    void RemoveSection(const std::string& section) override;
    void WriteSection(const std::string& section, const SettingsValues& values) override;

    const std::string& Path() const { return path_; }

    // The value as it stands on the right of "key=" and back.
    static std::string EscapeValue(const std::string& value);
    static std::string UnescapeValue(const std::string& text);
    // A section or key name as it stands in the file and back.
    static std::string EscapeKey(const std::string& key);
    static std::string UnescapeKey(const std::string& text);

protected:
    // Told once, the first time the file cannot be read (reading) or written:
    // the settings then live in memory for the rest of the run, and the file
    // stays as it is.
    virtual void ReportProblem(const base::Result& problem, bool reading);

private:
    struct Section {
        std::string name;               // as the program names it
        bool headed = false;            // false for the lines before the first header
        std::vector<std::string> lines; // as in the file, the header first
    };

    void Load();
    Section* Find(const std::string& name);
    // Replaces the section's lines by these values; none removes the section.
    void SetSection(const std::string& name, const SettingsValues& values);
    void Store();
    void Problem(const base::Result& problem, bool reading);

    std::string path_;
    bool loaded_ = false;
    bool usable_ = true; // false once the file proved unreadable or unwritable
    bool reported_ = false;
    std::vector<Section> sections_;
};

} // namespace frame
