#pragma once

#include <wx/activityindicator.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <functional>
#include <string>

#include "sinks/status_sink.h"

// The modeless progress window of the scan and the save: activity, step and
// detail lines, a bar from 0 to 100, a busy animation and Stop. The parser
// writes its lines through the status sink.
class CDlgDispProgress : public wxDialog, public IStatusSink {
public:
    static const wxString kStopQuestion;
    static const wxString kWaitTitle;
    static const wxString kStoppingTitle;

    explicit CDlgDispProgress(wxWindow* frame);

    // Set before a job shows the window, cleared before it hides it; the
    // timer hides a window left visible while the flag is clear.
    bool shown = false;

    // Asks the user a Yes/No question (the frame's prompt) and stops the
    // job on Yes; set by the frame.
    std::function<bool(const wxString&)> askYesNo;
    std::function<void()> requestStop;

    void SetActivityText(const std::wstring& text) override;
    void SetStepText(const std::wstring& text) override;
    void SetDetailText(const std::wstring& text) override;
    void SetProgressPos(int pos) override;
    void StepProgress() override;

    wxString ActivityText() const { return activity_->GetLabel(); }
    wxString StepText() const { return step_->GetLabel(); }
    wxString DetailText() const { return detail_->GetLabel(); }
    int ProgressPos() const { return bar_->GetValue(); }

    // The Stop button, Escape and the close box.
    void OnCancelRequest();
    // Before a job shows the window: empty lines, the bar at 0, Stop on.
    void Reset();
    // A stop was asked for (here, or by closing the program): the window
    // says so and Stop is off until the next job.
    void ShowStopping();
    bool stopping() const { return stopping_; }
    wxString TitleText() const { return title_->GetLabel(); }
    wxButton* stopButton() { return stop_; }

private:
    void SetLine(wxStaticText* line, const std::wstring& text);
    void OnTimer(wxTimerEvent&);

    wxStaticText* title_ = nullptr;
    wxButton* stop_ = nullptr;
    bool stopping_ = false;
    wxStaticText* activity_ = nullptr;
    wxStaticText* step_ = nullptr;
    wxStaticText* detail_ = nullptr;
    wxGauge* bar_ = nullptr;
    wxActivityIndicator* busy_ = nullptr;
    wxTimer timer_;
};
