/*
 * Shows the program's messages, yes/no questions and folder choices as modal wx dialogs that block
 * until the user answers, and hands the answers back in plain types.
 */
#include "app/wx_user_prompt.h"

#include <wx/app.h>
#include <wx/dirdlg.h>
#include <wx/msgdlg.h>

namespace {
wxString Caption() { return wxTheApp ? wxTheApp->GetAppDisplayName() : wxString("Morvane for OST to PST"); }
}  // namespace

void CWxUserPrompt::ShowMessage(const std::wstring& text) {
    wxMessageBox(wxString(text), Caption(), wxOK | wxICON_INFORMATION, parent_);
}

bool CWxUserPrompt::AskYesNo(const std::wstring& text) {
    return wxMessageBox(wxString(text), Caption(), wxYES_NO | wxICON_QUESTION, parent_) == wxYES;
}

std::wstring CWxUserPrompt::ChooseFolder(const std::wstring& title) {
    wxDirDialog dlg(parent_, wxString(title), "", wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    // An empty string means the dialog was cancelled, so callers have to test for it.
    if (dlg.ShowModal() != wxID_OK) return {};
    return dlg.GetPath().ToStdWstring();
}
