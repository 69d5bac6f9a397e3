/*
 * Keeps text settings as REG_SZ values in the registry, converting with Widen and Narrow on the
 * way in and out. SectionKey builds the path that the other methods use, and the key handles
 * opened for writing are closed within the same call, so key_ is the store's sole state. Reading
 * falls back to the caller's default, and a write whose key cannot be opened returns without a
 * report.
 */
#include "win32/settings.h"

#include <windows.h>

#include <set>
#include <vector>

#include "win32/text.h"

namespace win32 {

RegistrySettingsStore::RegistrySettingsStore(std::wstring key) : key_(std::move(key)) {}

std::wstring RegistrySettingsStore::SectionKey(const std::string& section) const {
    return key_ + L"\\" + Widen(section);
}

// Asks for the size first, then reads. A missing value, or one that is not REG_SZ, gives
// defaultValue.
std::string RegistrySettingsStore::GetString(const std::string& section, const std::string& key,
                                             const std::string& defaultValue) {
    const std::wstring path = SectionKey(section);
    const std::wstring name = Widen(key);
    DWORD size = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr,
                       nullptr, &size) != ERROR_SUCCESS)
        return defaultValue;
    // The value may grow between the two calls: ask again while it does.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Sizes are in bytes, the buffer in characters: a reported 8 bytes gives 8 / 2 + 1 = 5
        // characters, so 10 bytes are offered.
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
        DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name.c_str(),
                                              RRF_RT_REG_SZ, nullptr, buffer.data(), &bytes);
        if (status == ERROR_SUCCESS)
            return Narrow(buffer.data());
        // Any other failure, such as the value being deleted since the first call, ends the
        // attempts and gives the default.
        if (status != ERROR_MORE_DATA)
            break;
        // On ERROR_MORE_DATA the call has put the size now needed into bytes.
        size = bytes;
    }
    return defaultValue;
}

void RegistrySettingsStore::WriteString(const std::string& section, const std::string& key,
                                        const std::string& value) {
    HKEY handle = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, SectionKey(section).c_str(), 0, nullptr, 0,
                          KEY_SET_VALUE, nullptr, &handle, nullptr) != ERROR_SUCCESS)
        return;
    const std::wstring text = Widen(value);
    ::RegSetValueExW(handle, Widen(key).c_str(), 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(handle);
}

// The results are ignored, so removing a section that does not exist passes silently.
void RegistrySettingsStore::RemoveSection(const std::string& section) {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, SectionKey(section).c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, SectionKey(section).c_str());
}

// With a and b stored and b and c given, b and c are set first and a is deleted last. Empty values
// clear the section but leave its key.
void RegistrySettingsStore::WriteSection(const std::string& section,
                                         const frame::SettingsValues& values) {
    HKEY handle = nullptr;
    // Enumerating the old values needs KEY_QUERY_VALUE besides the right to set them.
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, SectionKey(section).c_str(), 0, nullptr, 0,
                          KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &handle,
                          nullptr) != ERROR_SUCCESS)
        return;
    std::set<std::wstring> kept;
    for (const auto& entry : values)
        kept.insert(Widen(entry.first));
    // The values that stay are overwritten in place, so that the list is never
    // missing from the registry while it is written.
    std::vector<std::wstring> stale;
    // Names are collected first and deleted later, because deleting during the enumeration would
    // shift the indexes and skip values.
    for (DWORD index = 0;; ++index) {
        wchar_t name[16384];
        // Reset on each round, since the call replaces it with the length of the name found.
        DWORD length = static_cast<DWORD>(std::size(name));
        if (::RegEnumValueW(handle, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        if (!kept.count(name))
            stale.emplace_back(name, length);
    }
    for (const auto& [key, value] : values) {
        const std::wstring text = Widen(value);
        ::RegSetValueExW(handle, Widen(key).c_str(), 0, REG_SZ,
                         reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    for (const std::wstring& name : stale)
        ::RegDeleteValueW(handle, name.c_str());
    ::RegCloseKey(handle);
}

} // namespace win32
