#include "views/vardent_list_view.h"

#include <wx/sizer.h>
#include <wx/statbmp.h>

class CVardentListView::RowList : public wxListCtrl {
public:
    RowList(wxWindow* parent, const std::vector<ItemRow>& rows)
        : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                     wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL | wxLC_HRULES),
          rows_(rows) {
        AppendColumn("From", wxLIST_FORMAT_LEFT, 220);
        AppendColumn("Subject", wxLIST_FORMAT_LEFT, 380);
        AppendColumn("Date", wxLIST_FORMAT_LEFT, 150);
        lost_.SetTextColour(*wxRED);
        unread_.SetBackgroundColour(wxColour(236, 236, 236));
    }

private:
    wxString OnGetItemText(long item, long column) const override {
        if (item < 0 || static_cast<size_t>(item) >= rows_.size()) return {};
        const ItemRow& r = rows_[static_cast<size_t>(item)];
        switch (column) {
            case 0: return wxString(r.from);
            case 1: return r.lost ? wxString(r.subject) + "  (Lost/Deleted)" : wxString(r.subject);
            default: return wxString(r.date);
        }
    }
    wxItemAttr* OnGetItemAttr(long item) const override {
        if (item < 0 || static_cast<size_t>(item) >= rows_.size()) return nullptr;
        const ItemRow& r = rows_[static_cast<size_t>(item)];
        if (r.lost) return const_cast<wxItemAttr*>(&lost_);
        if (r.unread) return const_cast<wxItemAttr*>(&unread_);
        return nullptr;
    }
    const std::vector<ItemRow>& rows_;
    wxItemAttr lost_, unread_;
};

CVardentListView::CVardentListView(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
    auto* band = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 24));
    band->SetBackgroundColour(wxColour(213, 228, 242));
    icon_ = new wxStaticBitmap(band, wxID_ANY, wxNullBitmap, wxDefaultPosition, wxSize(16, 16));
    caption_ = new wxStaticText(band, wxID_ANY, "");
    caption_->SetFont(caption_->GetFont().Bold());
    auto* bandBox = new wxBoxSizer(wxHORIZONTAL);
    bandBox->Add(icon_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    bandBox->Add(caption_, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
    band->SetSizer(bandBox);
    list_ = new RowList(this, rows_);
    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(band, 0, wxEXPAND);
    box->Add(list_, 1, wxEXPAND);
    SetSizer(box);
}

void CVardentListView::SetCaption(const wxString& text, const wxBitmap& icon, bool calendar, int image) {
    caption_->SetLabel(text);
    icon_->SetBitmap(icon.IsOk() ? icon : wxNullBitmap);
    calendar_ = calendar;
    image_ = image;
    Layout();
}

void CVardentListView::Clear() {
    rows_.clear();
    cards_.clear();
    appointments_.clear();
    list_->SetItemCount(0);
    list_->Refresh();
}

void CVardentListView::AddRow(const ItemRow& row) { rows_.push_back(row); }
void CVardentListView::AddContactCard(const std::wstring& renderedText) { cards_.push_back(renderedText); }
void CVardentListView::AddAppointment(const PlannerAppointment& appointment) { appointments_.push_back(appointment); }

void CVardentListView::RecalculateLayout() {
    list_->SetItemCount(static_cast<long>(rows_.size()));
    list_->Refresh();
}
