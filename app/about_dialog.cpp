#include "app/about_dialog.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "views/app_ids.h"
#include "views/artwork.h"
#include "app/build_settings.h"

const wxString CAboutDlg::kCaption = "About Morvane for OST to PST";
// The version is the build's own (the project's, in CMakeLists.txt).
const wxString CAboutDlg::kVersion = "Version " MORVANE_VERSION;

CAboutDlg::CAboutDlg(wxWindow* parent, std::function<void(const wxString&)> launch)
    : wxDialog(parent, 198, kCaption) {
    SetBackgroundColour(*wxWHITE);
    auto* name = new wxStaticText(this, wxID_ANY, "Morvane for OST to PST");
    name->SetFont(name->GetFont().Bold().Larger());
    auto* version = new wxStaticText(this, wxID_ANY, kVersion);

    auto link = [this, launch](int id, const wxString& label, const wxString& url) {
        auto* l = new wxHyperlinkCtrl(this, id, label, url);
        // The handler doesn't call Skip, so the control's own default of opening the browser stays
        // off. It holds a copy of launch; when that is empty, a click does nothing.
        l->Bind(wxEVT_HYPERLINK, [launch](wxHyperlinkEvent& e) {
            if (launch) launch(e.GetURL());
        });
        return l;
    };
    auto* text = new wxBoxSizer(wxVERTICAL);
    text->Add(name, 0, wxBOTTOM, 4);
    text->Add(version, 0, wxBOTTOM, 12);
    text->Add(link(ids::kAboutWeb, MORVANE_HOMEPAGE, MORVANE_HOMEPAGE), 0, wxBOTTOM, 4);
    text->Add(link(ids::kAboutMail1, MORVANE_SUPPORT_MAIL, wxString("mailto:") + MORVANE_SUPPORT_MAIL), 0, wxBOTTOM, 4);
    text->Add(link(ids::kAboutMail2, MORVANE_SALES_MAIL, wxString("mailto:") + MORVANE_SALES_MAIL), 0);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticBitmap(this, 235, artwork::AboutPicture()), 0, wxRIGHT, 16);
    row->Add(text, 1);
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(row, 0, wxALL, 16);
    // wxDialog closes itself on wxID_OK, so the button needs no handler.
    box->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, 16);
    // Fitting comes before centring, which needs the final size.
    SetSizerAndFit(box);
    CentreOnParent();
}
