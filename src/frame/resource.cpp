/*
 * Searches the resource tables by number or key; a miss gives an empty string, a null pointer or
 * command 0, and the first match wins in the two vector searches.
 */
#include "frame/resource.h"

namespace frame {

void StringTable::Merge(const StringTable& other) {
    // A number in both tables takes the other table's text.
    for (const auto& [id, text] : other.strings_)
        strings_[id] = text;
}

std::string StringTable::Load(int id) const {
    auto it = strings_.find(id);
    return it == strings_.end() ? std::string() : it->second;
}

const ControlResource* DialogResource::Find(int controlId) const {
    for (const auto& c : controls)
        if (c.id == controlId)
            return &c;
    return nullptr;
}

int AcceleratorTable::Translate(const KeyPress& key) const {
    for (const auto& a : entries)
        if (a.key.key == key.key && a.key.ctrl == key.ctrl && a.key.shift == key.shift &&
            a.key.alt == key.alt)
            return a.command;
    return 0;
}

} // namespace frame
