#pragma once

#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include <string>
#include <vector>

#include "sinks/item_list_sink.h"

// The item list pane as far as the folder listing needs it today: a
// caption with the folder's icon and name and a virtual list of the rows
// the listing produced. Contact cards and planner appointments are kept for
// the views that will draw them.
class CVardentListView : public wxPanel, public IItemListSink {
public:
    explicit CVardentListView(wxWindow* parent);

    // The caption: folder text, the folder's image, calendar or not.
    void SetCaption(const wxString& text, const wxBitmap& icon, bool calendar, int image);
    wxString Caption() const { return caption_->GetLabel(); }
    // Set while a listing fills the rows.
    void SetBeingFilled(bool filled) { beingFilled_ = filled; }
    bool BeingFilled() const { return beingFilled_; }
    void EnableGrid(bool enable) { list_->Enable(enable); }

    void Clear() override;
    void AddRow(const ItemRow& row) override;
    void AddContactCard(const std::wstring& renderedText) override;
    void AddAppointment(const PlannerAppointment& appointment) override;
    void RecalculateLayout() override;
    size_t RowCount() const override { return rows_.size(); }

    const std::vector<ItemRow>& rows() const { return rows_; }
    size_t CardCount() const { return cards_.size(); }
    size_t AppointmentCount() const { return appointments_.size(); }
    wxListCtrl* list() { return list_; }

private:
    class RowList;
    wxStaticBitmap* icon_ = nullptr;
    wxStaticText* caption_ = nullptr;
    wxListCtrl* list_ = nullptr;
    std::vector<ItemRow> rows_;
    std::vector<std::wstring> cards_;
    std::vector<PlannerAppointment> appointments_;
    bool beingFilled_ = false;
    bool calendar_ = false;
    int image_ = 0;
};
