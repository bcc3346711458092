/*
 * Loads stored values, translates folder kinds to and from their codes, and finds or replaces
 * properties in a message. Plain and named properties share one list, and the presence of a name
 * tells them apart.
 */
#include "handoff/item.h"

#include <fstream>

namespace handoff {

std::vector<uint8_t> ValueSource::Load() const {
    if (file.empty()) return bytes;
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    // A failed seek or a range past the end of the file makes the read below fail, so the result
    // is empty, never part of a value.
    in.seekg(static_cast<std::streamoff>(offset));
    std::vector<uint8_t> out(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size))) return {};
    return out;
}

const wchar_t* ContainerClassOf(FolderClass c) {
    switch (c) {
        case FolderClass::Appointment: return L"IPF.Appointment";
        case FolderClass::Contact: return L"IPF.Contact";
        case FolderClass::Task: return L"IPF.Task";
        case FolderClass::Journal: return L"IPF.Journal";
        case FolderClass::StickyNote: return L"IPF.StickyNote";
        case FolderClass::Note: break;
    }
    // Also reached by a value outside the enumerators, so the result is never null.
    return L"IPF.Note";
}

std::optional<FolderClass> FolderClassFromCode(int code) {
    if (code < 1 || code > 6) return std::nullopt;
    return static_cast<FolderClass>(code);
}

const Property* Message::Find(uint16_t id) const {
    for (const Property& p : props)
        if (!p.name && p.id == id) return &p;
    return nullptr;
}

const Property* Message::FindNamed(const PropertyName& n) const {
    for (const Property& p : props)
        if (p.name && *p.name == n) return &p;
    return nullptr;
}

void Message::Set(uint16_t id, uint16_t type, std::vector<uint8_t> bytes) {
    for (Property& p : props) {
        if (!p.name && p.id == id) {
            p.type = type;
            // Replacing the whole source also clears a file path; otherwise Size and Load would
            // still use the file.
            p.value = ValueSource{std::move(bytes)};
            return;
        }
    }
    Property p;
    p.id = id;
    p.type = type;
    p.value.bytes = std::move(bytes);
    props.push_back(std::move(p));
}

}  // namespace handoff
