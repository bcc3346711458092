#pragma once

#include <string>

// The progress window's four status windows: the activity, step and detail
// lines and the progress bar. The GUI draws them, the command line records
// them, tests keep them for inspection.
class IStatusSink {
public:
    virtual ~IStatusSink() = default;
    virtual void SetActivityText(const std::wstring& text) = 0;
    virtual void SetStepText(const std::wstring& text) = 0;
    virtual void SetDetailText(const std::wstring& text) = 0;
    virtual void SetProgressPos(int pos) = 0;
    virtual void StepProgress() = 0;
};

// Used where nobody watches.
class NullStatusSink final : public IStatusSink {
public:
    void SetActivityText(const std::wstring&) override {}
    void SetStepText(const std::wstring&) override {}
    void SetDetailText(const std::wstring&) override {}
    void SetProgressPos(int) override {}
    void StepProgress() override {}
};
