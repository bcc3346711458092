#pragma once

#include <wx/string.h>

#include "sinks/user_prompt.h"

class wxWindow;

// The core's message boxes as wx message boxes, captioned with the
// program's display name.
class CWxUserPrompt final : public IUserPrompt {
public:
    explicit CWxUserPrompt(wxWindow* parent = nullptr) : parent_(parent) {}
    void ShowMessage(const std::wstring& text) override;
    bool AskYesNo(const std::wstring& text) override;
    std::wstring ChooseFolder(const std::wstring& title) override;
    bool CanChooseFolder() const override { return true; }

private:
    wxWindow* parent_;
};

// Hands every call to whichever prompt is current, so that a job built with
// one prompt can be pointed at another later.
class CPromptForwarder final : public IUserPrompt {
public:
    explicit CPromptForwarder(IUserPrompt* target) : target_(target) {}
    void SetTarget(IUserPrompt* target) { target_ = target; }
    IUserPrompt* target() const { return target_; }
    void ShowMessage(const std::wstring& text) override { target_->ShowMessage(text); }
    bool AskYesNo(const std::wstring& text) override { return target_->AskYesNo(text); }
    std::wstring ChooseFolder(const std::wstring& title) override { return target_->ChooseFolder(title); }
    bool CanChooseFolder() const override { return target_->CanChooseFolder(); }

private:
    IUserPrompt* target_;
};
