#pragma once

#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/toolbar.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sinks/item_list_sink.h"
#include "views/item_rows.h"

class CContactCardGrid;
class CPlannerView;
class wxStaticBitmap;

// What the item list hands the frame when another row becomes the current
// one: the header texts for the preview and the item locator. Valid only
// during the call (the event's client data points at it).
struct ItemSelection {
    std::wstring from, subject, date;
    int kind = 0;
    uint64_t nid = 0, dataBid = 0, subBid = 0;
};

// The upper pane of the right column: a caption with the folder's icon,
// name and item count, a toolbar (HTML report, Stop, the planner's views),
// and one of three displays: the item grid (a virtual list: rows are drawn
// on demand from compact row data), the contact cards of a contacts folder,
// or the planner of a calendar folder.
class CVardentListView : public wxPanel, public IItemListSink {
public:
    // Grid columns: index, header, width.
    enum Column {
        kColImportance = 0,
        kColIcon = 1,
        kColAttachment = 2,
        kColFrom = 3,
        kColSubject = 4,
        kColMessageId = 5,
        kColNid = 6,
        kColDate = 7,
        kColLost = 8,
        kColDataBid = 9,
        kColSubBid = 10,
        kColumnCount = 11
    };
    static const wchar_t* const kReportFolderTitle;
    static const wchar_t* const kCdRomMessage;
    static const wchar_t* const kStoppedSuffix;

    explicit CVardentListView(wxWindow* parent);
    ~CVardentListView() override;

    // The caption: folder text and icon, calendar or not, the folder image
    // (11 shows the contact cards instead of the grid).
    void ShowFolderCaption(const wxString& text, const wxBitmap& icon, bool calendar, int image);
    void SetCaption(const wxString& text, const wxBitmap& icon, bool calendar, int image) {
        ShowFolderCaption(text, icon, calendar, image);
    }
    // At the end of a listing: the count of rows (or cards), shown in the
    // caption and kept as the report-enabled count. A listing that did not
    // run to its end says so after the count.
    size_t UpdateCaptionCount(bool complete = true);
    // "Inbox (12 )", with the stopped note when not complete.
    static wxString CountCaption(const wxString& folder, size_t count, bool complete);
    wxString Caption() const;
    void SetBeingFilled(bool filled) { beingFilled_ = filled; }
    bool BeingFilled() const { return beingFilled_; }
    void EnableGrid(bool enable);

    // IItemListSink
    void Clear() override;
    void AddRow(const ItemRow& row) override;
    void AddContactCard(const std::wstring& renderedText) override;
    void AddAppointment(const PlannerAppointment& appointment) override;
    void RecalculateLayout() override;
    size_t RowCount() const override { return rows_.size(); }

    // The grid as shown: display position to row, and the row itself.
    size_t RowAtDisplay(size_t display) const { return order_.empty() ? display : order_[display]; }
    ItemRow DisplayedRow(size_t display) const { return rows_.Get(RowAtDisplay(display)); }
    const ItemRowStore& rows() const { return rows_; }
    size_t CardCount() const;
    size_t AppointmentCount() const { return appointments_.size(); }
    const std::vector<PlannerAppointment>& appointments() const { return appointments_; }
    wxListCtrl* list();
    wxToolBar* toolbar() { return toolbar_; }
    CContactCardGrid* cards() { return cards_; }
    CPlannerView* planner() { return planner_; }
    bool calendarFlag() const { return calendar_; }
    size_t reportEnabledCount() const { return reportCount_; }

    // Sorts the grid by a column (a second click on the same column turns
    // the order round); -1 goes back to the listing's order.
    void SortByColumn(int column);
    int sortColumn() const { return sortColumn_; }
    bool sortAscending() const { return sortAscending_; }

    // The toolbar's commands by their numbers (32870 to 32876), as the
    // toolbar runs them; the state the toolbar shows.
    void RunCommand(int number);
    bool CommandEnabled(int number) const;

    // Writes the HTML report of the grid into `folder`; the file written,
    // empty when it could not be created.
    std::filesystem::path WriteReport(const std::filesystem::path& folder);
    // Where the report command asks for its folder and how it opens the
    // file: tests replace both.
    std::function<wxString()> chooseReportFolder;
    std::function<void(const std::filesystem::path&)> openReport;
    std::function<void(const wxString&)> showMessage;
    // Told when command 32872 switches the calendar flag.
    std::function<void(bool)> onCalendarToggled;

    // What the grid draws in a cell, by display position (for tests and
    // the report).
    wxString CellText(long display, int column) const;
    int CellImage(long display, int column) const;
    wxColour CellTextColour(long display, int column) const;
    wxColour CellBackground(long display, int column) const;
    bool CellBold(long display, int column) const;

    // The row previewed last, by its display position (-1: none).
    long PreviewedDisplayRow() const;
    // The grid's current row changed to `display` (the selection steps).
    void SelectDisplayRow(long display);

private:
    class RowList;
    void LayoutDisplays();
    // Selects the row at `display` and no other.
    void SelectOnly(long display);
    void OnRowSelected(wxListEvent& e);
    void OnColumnClick(wxListEvent& e);
    void FitColumns();

    wxPanel* band_ = nullptr;
    wxStaticBitmap* icon_ = nullptr;
    wxStaticText* caption_ = nullptr;
    wxToolBar* toolbar_ = nullptr;
    wxPanel* body_ = nullptr;
    RowList* list_ = nullptr;
    CContactCardGrid* cards_ = nullptr;
    CPlannerView* planner_ = nullptr;
    ItemRowStore rows_;
    std::vector<uint32_t> order_;
    std::vector<PlannerAppointment> appointments_;
    std::vector<long> appointmentRows_;  // the grid row of each appointment's item, -1 if none
    wxString folderText_;
    wxBitmap folderIcon_;
    bool beingFilled_ = false;
    bool calendar_ = false;
    int image_ = 0;
    size_t reportCount_ = 0;
    long lastRow_ = -1;  // row index (not display position) handled last
    int sortColumn_ = -1;
    bool fromSized_ = false;  // the user dragged the sender column's edge
    bool sortAscending_ = true;
};
