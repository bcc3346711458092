#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace prepare {

// The item being previewed or saved.
struct CurrentItem {
    std::wstring typeName = L"EMAIL";
    std::filesystem::path rtfBodyFile;
    // The decoded RTF body the message was built from when it was built in
    // memory (rtfBodyFile is then empty): the engine's save writes it out.
    std::shared_ptr<const std::string> rtfBody;
    uint64_t deliveryTime = 0;
    std::wstring messageClass;
    uint32_t messageFlags = 0;
    uint32_t flagStatus = 0;  // PR_FLAG_STATUS: 2 flagged for follow-up, 1 complete
    uint32_t iconIndex = 0;
    uint32_t importance = 0;
    std::wstring subject;
    std::wstring sender;
    std::wstring renderedText;
    std::wstring to, cc, bcc;

    void Reset() { *this = CurrentItem{}; }
};

}  // namespace prepare
