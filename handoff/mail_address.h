#pragma once

#include <string>

namespace handoff {

// One mailbox of an address header: its display name and address (empty
// for a recipient known by name alone).
struct MailAddress {
    std::wstring name;
    std::wstring address;
};

}  // namespace handoff
