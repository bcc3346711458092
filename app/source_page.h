#pragma once

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class CMainFrame;

// The first wizard step: the store path with Browse, the scan mode, and
// Next, which validates the path and hands over to the frame.
class CPelkoSelectEDBFileDlgMorvane : public wxPanel {
public:
    static const wxString kNoPathText;
    static const wxString kBadPathText;
    static const wxString kStandardHelp;
    static const wxString kAdvancedHelp;

    CPelkoSelectEDBFileDlgMorvane(wxWindow* parent, CMainFrame& frame);

    // The path the last successful validation kept ("" before one).
    const wxString& validatedPath() const { return validatedPath_; }
    bool AdvancedChecked() const { return advanced_->GetValue(); }

    // Checks the path edit; on success keeps the path and posts Next to the
    // frame, on failure says why and puts the wizard back at step 0.
    bool Validate();
    // Browse: the file dialog; a cancelled dialog leaves the edit empty.
    void Browse();

    wxTextCtrl* pathEdit() { return path_; }
    wxRadioButton* standardButton() { return standard_; }
    wxRadioButton* advancedButton() { return advanced_; }
    wxButton* nextButton() { return next_; }

    // The path test of the validation: an OST (or PST) name must appear in
    // it, in all lower or all upper case.
    static bool PathNamesStore(const wxString& path);

private:
    void OnPaint(wxPaintEvent&);
    void FitHalves(int pageWidth);

    CMainFrame& frame_;
    wxTextCtrl* path_ = nullptr;
    wxButton* browse_ = nullptr;
    wxButton* next_ = nullptr;
    wxRadioButton* standard_ = nullptr;
    wxRadioButton* advanced_ = nullptr;
    wxStaticText* standardText_ = nullptr;
    wxStaticText* advancedText_ = nullptr;
    wxSizer* leftHalf_ = nullptr;
    wxSizer* rightHalf_ = nullptr;
    wxString validatedPath_;
};
