#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The preview pane, as the item preview drives it. The GUI shows pages and
// texts; the command line and the tests record what they were given.
class IPreviewSink {
public:
    virtual ~IPreviewSink() = default;
    virtual void ShowPage(const std::filesystem::path& messageFile) = 0;
    virtual void ShowRtfFile(const std::filesystem::path& rtfFile) = 0;
    virtual void ShowNotice(const std::wstring& text) = 0;
    virtual void SetAttachments(const std::vector<std::wstring>& names) = 0;
    virtual void SetTo(const std::wstring& text) = 0;
    // The other-item view: the rendered text of a contact, task, journal
    // entry or appointment.
    virtual void ShowItemText(const std::wstring& text) = 0;
    // Moves the planner to an appointment's start (a FILETIME).
    virtual void MovePlanner(uint64_t startFileTime) = 0;
};
