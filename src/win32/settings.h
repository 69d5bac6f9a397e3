#pragma once
// The settings store in the registry, as Windows programs keep theirs: one
// key per section under HKEY_CURRENT_USER, a text value per key.

#include <string>

#include "frame/ports.h"

namespace win32 {

// Where the program's sections live, below HKEY_CURRENT_USER.
inline constexpr wchar_t kDefaultSettingsKey[] = L"Software\\kelmanager\\kelmanager";

class RegistrySettingsStore : public frame::SettingsStore {
public:
    explicit RegistrySettingsStore(std::wstring key = kDefaultSettingsKey);

    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& defaultValue = "") override;
    void WriteString(const std::string& section, const std::string& key,
                     const std::string& value) override;
    void RemoveSection(const std::string& section) override;
    // The section's key is emptied of the values not among these, then each is set.
    void WriteSection(const std::string& section, const frame::SettingsValues& values) override;

    const std::wstring& Key() const { return key_; }

private:
    std::wstring SectionKey(const std::string& section) const;

    std::wstring key_;
};

} // namespace win32
