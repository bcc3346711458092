#include "views/vardent_list_view.h"

#include <wx/dirdlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/utils.h>
#include <wx/volume.h>

#include <algorithm>
#include <fstream>
#include <numeric>

#include "platform/text.h"
#include "render/html_report.h"
#include "views/app_ids.h"
#include "views/contact_card_grid.h"
#include "views/item_artwork.h"
#include "views/planner_view.h"

const wchar_t* const CVardentListView::kReportFolderTitle = L"Select location to save HTML file";
const wchar_t* const CVardentListView::kCdRomMessage = L"Please appropriate path for saving HTNL file";
const wchar_t* const CVardentListView::kStoppedSuffix = L" - listing stopped, click the folder to list it all";

namespace {

constexpr int kGridId = 400;
constexpr int kCaptionId = 3033;

// A numbered toolbar command: the number picks the action in RunCommand, and the image is the
// index given to item_artwork::ToolImage.
struct ToolDef {
    int number;
    int image;
    const char* tip;
};
// The constructor walks this table twice, once to add the tools in this order and once to bind
// their handlers. A new entry also needs a case in CommandEnabled and in RunCommand, since an
// unknown number counts as disabled.
const ToolDef kTools[] = {
    {32870, 0, "Save list information to HTML file"},
    {32871, 1, "Stop current process"},
    {32872, 2, "Show/hide Calendar view"},
    {32873, 3, "Show one day"},
    {32874, 4, "Show working days"},
    {32875, 5, "Show week days"},
    {32876, 6, "Show month days"},
};
// The planner's own moves; they have no number of their own.
const int kPrevId = wxWindow::NewControlId();
const int kTodayId = wxWindow::NewControlId();
const int kNextId = wxWindow::NewControlId();

// The length is passed along because a string_view need not end in a null character.
wxString FromUtf8(std::string_view s) { return wxString::FromUTF8(s.data(), s.size()); }

}  // namespace

// The grid: a virtual report list that asks the row store for what it
// draws. Zero-width columns hold the item locator; the image columns and
// the locator columns cannot be resized.
class CVardentListView::RowList : public wxListCtrl {
public:
    // The view is kept by reference and read at each draw, so the grid holds no copy of the rows.
    RowList(wxWindow* parent, CVardentListView& view)
        : wxListCtrl(parent, kGridId, wxDefaultPosition, wxDefaultSize,
                     wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL),
          view_(view) {
        AssignImageList(item_artwork::NewRowImageList(), wxIMAGE_LIST_SMALL);
        struct Col {
            const char* header;
            int width;
            int image;
        };
        // The array is indexed by column number, so its order must match the kCol constants. An
        // image of -1 means a header without one.
        const Col cols[kColumnCount] = {
            // GTK's header button keeps a margin inside the column, so an
            // image column needs room for it beside the 16-pixel image.
            {"", 30, item_artwork::kHeaderImportance},  // "Importance"
            {"", 30, item_artwork::kHeaderIcon},        // "Icon"
            {"", 30, item_artwork::kHeaderAttachment},  // "Attachment"
            {"From", 200, -1},
            {"Subject", 320, -1},
            {"Message Id", 0, -1},
            {"row position in msg table", 0, -1},
            {"Date/Time", 190, -1},
            {"Lost/Deleted", 100, -1},
            {"row position in msg ofset table", 0, -1},
            {"row position in msg table", 0, -1},
        };
        for (int i = 0; i < kColumnCount; ++i) {
            wxListItem col;
            col.SetText(cols[i].header);
            col.SetWidth(cols[i].width);
            if (cols[i].image >= 0) col.SetImage(cols[i].image);
            InsertColumn(i, col);
        }
        // The cell styles are prepared once here, and OnGetItemColumnAttr only picks among them.
        // The unread variants are copied from unread_ after its colours are set, so the order of
        // these lines matters.
        lost_.SetTextColour(wxColour(255, 0, 0));
        normal_.SetTextColour(*wxBLACK);
        unread_.SetBackgroundColour(wxColour(245, 245, 245));
        unread_.SetTextColour(*wxBLACK);
        unreadLost_ = unread_;
        unreadLost_.SetTextColour(wxColour(255, 0, 0));
        unreadBold_ = unread_;
        unreadBoldLost_ = unreadLost_;
        // The veto stops a drag before it starts, which keeps the locator columns at zero width
        // and the image columns at their size.
        Bind(wxEVT_LIST_COL_BEGIN_DRAG, [](wxListEvent& e) {
            const int c = e.GetColumn();
            if (c != kColFrom && c != kColSubject && c != kColDate && c != kColLost) e.Veto();
        });
    }

    // Called after construction, when the list's own font is known. Until then the two bold styles
    // have no font of their own.
    void SetBoldFont(const wxFont& bold) {
        unreadBold_.SetFont(bold);
        unreadBoldLost_.SetFont(bold);
    }

    wxString OnGetItemText(long item, long column) const override {
        // The control can ask for a row that is gone: Clear empties the store before it sets the
        // item count to zero. Such a request gets an empty cell.
        if (item < 0 || static_cast<size_t>(item) >= view_.rows_.size()) return {};
        // The control counts display places, while the store is addressed by row number, and the
        // two differ once the grid is sorted.
        const size_t r = view_.RowAtDisplay(static_cast<size_t>(item));
        const ItemRowStore& rows = view_.rows_;
        switch (column) {
            case kColFrom: return FromUtf8(rows.Text(r, ItemRowStore::kFrom));
            case kColSubject: return FromUtf8(rows.Text(r, ItemRowStore::kSubject));
            case kColDate: return FromUtf8(rows.Text(r, ItemRowStore::kDate));
            case kColLost: return rows.Lost(r) ? wxString("Lost/Deleted") : wxString();
            // Image columns and locator columns have no text.
            default: return {};
        }
    }
    int OnGetItemImage(long item) const override { return OnGetItemColumnImage(item, 0); }
    int OnGetItemColumnImage(long item, long column) const override {
        if (item < 0 || static_cast<size_t>(item) >= view_.rows_.size()) return -1;
        const size_t r = view_.RowAtDisplay(static_cast<size_t>(item));
        switch (column) {
            case kColImportance: return view_.rows_.ImportanceImage(r);
            case kColIcon: return view_.rows_.KindImage(r);
            case kColAttachment: return view_.rows_.AttachmentImage(r);
            default: return -1;
        }
    }
    // Picks a style by cell, not by row. In a lost, unread row the subject is red and bold on
    // grey, the icon cell is only grey, and the Lost/Deleted cell is red without the grey, because
    // the unread range ends at the date.
    wxItemAttr* OnGetItemColumnAttr(long item, long column) const override {
        if (item < 0 || static_cast<size_t>(item) >= view_.rows_.size()) return nullptr;
        const size_t r = view_.RowAtDisplay(static_cast<size_t>(item));
        const bool lost = view_.rows_.Lost(r) && column >= kColFrom && column <= kColLost;
        const bool unread = view_.rows_.Unread(r) && column >= kColIcon && column <= kColDate;
        // Unread items also read in bold, as mail programs show them.
        const bool bold = unread && (column == kColFrom || column == kColSubject || column == kColDate);
        if (unread && bold) return Attr(lost ? unreadBoldLost_ : unreadBold_);
        if (unread) return Attr(lost ? unreadLost_ : unread_);
        if (lost) return Attr(lost_);
        // A null pointer leaves the cell in the control's own colours.
        return column >= kColFrom && column <= kColLost ? Attr(normal_) : nullptr;
    }
    // Where the control asks for one style for the whole row, the sender cell's style stands for
    // it.
    wxItemAttr* OnGetItemAttr(long item) const override { return OnGetItemColumnAttr(item, kColFrom); }

    wxString Text(long i, long c) const { return OnGetItemText(i, c); }
    int Image(long i, long c) const { return OnGetItemColumnImage(i, c); }
    const wxItemAttr* CellAttr(long i, long c) const { return OnGetItemColumnAttr(i, c); }

private:
    // The interface wants a non-const pointer although these callbacks are const. The pointer
    // stays valid after the call because the styles are members of the list.
    static wxItemAttr* Attr(const wxItemAttr& a) { return const_cast<wxItemAttr*>(&a); }
    CVardentListView& view_;
    wxItemAttr lost_, normal_, unread_, unreadLost_, unreadBold_, unreadBoldLost_;
};

CVardentListView::CVardentListView(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
    band_ = new wxPanel(this, kCaptionId, wxDefaultPosition, wxSize(-1, 26));
    band_->SetBackgroundColour(wxColour(213, 228, 242));
    icon_ = new wxStaticBitmap(band_, wxID_ANY, wxNullBitmap, wxDefaultPosition, wxSize(16, 16));
    caption_ = new wxStaticText(band_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxST_ELLIPSIZE_END);
    caption_->SetFont(caption_->GetFont().Bold());
    caption_->SetForegroundColour(wxColour(20, 40, 80));
    auto* bandBox = new wxBoxSizer(wxHORIZONTAL);
    bandBox->Add(icon_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    bandBox->Add(caption_, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    band_->SetSizer(bandBox);

    toolbar_ = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                             wxTB_FLAT | wxTB_HORIZONTAL | wxTB_NODIVIDER);
    toolbar_->SetToolBitmapSize(wxSize(16, 15));
    for (const ToolDef& t : kTools) {
        if (t.number == 32872) toolbar_->AddSeparator();
        toolbar_->AddTool(ids::Cmd(t.number), "", item_artwork::ToolImage(t.image), t.tip);
    }
    toolbar_->AddSeparator();
    toolbar_->AddTool(kPrevId, "", item_artwork::ToolImage(7), "Show the previous days");
    toolbar_->AddTool(kTodayId, "", item_artwork::ToolImage(8), "Show today");
    toolbar_->AddTool(kNextId, "", item_artwork::ToolImage(9), "Show the next days");
    toolbar_->Realize();

    body_ = new wxPanel(this);
    list_ = new RowList(body_, *this);
    list_->SetBoldFont(list_->GetFont().Bold());
    cards_ = new CContactCardGrid(body_);
    planner_ = new CPlannerView(body_);
    cards_->Hide();
    planner_->Hide();
    auto* bodyBox = new wxBoxSizer(wxVERTICAL);
    bodyBox->Add(list_, 1, wxEXPAND);
    bodyBox->Add(cards_, 1, wxEXPAND);
    bodyBox->Add(planner_, 1, wxEXPAND);
    body_->SetSizer(bodyBox);

    auto* box = new wxBoxSizer(wxVERTICAL);
    box->Add(band_, 0, wxEXPAND);
    box->Add(toolbar_, 0, wxEXPAND);
    box->Add(body_, 1, wxEXPAND);
    SetSizer(box);

    // Only a selection previews: the focus moves first, and a row chosen on
    // the focus event would stay highlighted beside the one selected next.
    list_->Bind(wxEVT_LIST_ITEM_SELECTED, &CVardentListView::OnRowSelected, this);
    list_->Bind(wxEVT_LIST_COL_CLICK, &CVardentListView::OnColumnClick, this);
    list_->Bind(wxEVT_LIST_COL_END_DRAG, [this](wxListEvent& e) {
        if (e.GetColumn() == kColFrom) fromSized_ = true;
        e.Skip();
    });
    list_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        e.Skip();
        CallAfter([this] { FitColumns(); });
    });

    for (const ToolDef& t : kTools) {
        const int number = t.number;
        Bind(wxEVT_TOOL, [this, number](wxCommandEvent&) { RunCommand(number); }, ids::Cmd(number));
        Bind(wxEVT_UPDATE_UI, [this, number](wxUpdateUIEvent& e) { e.Enable(CommandEnabled(number)); },
             ids::Cmd(number));
    }
    Bind(wxEVT_TOOL, [this](wxCommandEvent&) { planner_->Previous(); }, kPrevId);
    Bind(wxEVT_TOOL, [this](wxCommandEvent&) { planner_->Today(); }, kTodayId);
    Bind(wxEVT_TOOL, [this](wxCommandEvent&) { planner_->Next(); }, kNextId);
    for (int id : {kPrevId, kTodayId, kNextId})
        Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent& e) { e.Enable(calendar_ && planner_->IsShown()); }, id);

    planner_->onAppointmentClick = [this](size_t index) {
        if (index >= appointmentRows_.size() || appointmentRows_[index] < 0) return;
        const size_t row = static_cast<size_t>(appointmentRows_[index]);
        if (row >= rows_.size()) return;
        size_t display = row;
        if (!order_.empty()) display = static_cast<size_t>(std::find(order_.begin(), order_.end(), row) - order_.begin());
        SelectDisplayRow(static_cast<long>(display));
    };

    chooseReportFolder = [this] {
        wxDirDialog dlg(this, wxString(kReportFolderTitle), "", wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        return dlg.ShowModal() == wxID_OK ? dlg.GetPath() : wxString();
    };
    openReport = [](const std::filesystem::path& p) { wxLaunchDefaultApplication(wxString(p.native())); };
    showMessage = [this](const wxString& text) { wxMessageBox(text, wxTheApp->GetAppDisplayName(), wxOK, this); };
}

CVardentListView::~CVardentListView() = default;

// Defined here because the conversion to wxListCtrl needs the full RowList class, which only this
// source file has.
wxListCtrl* CVardentListView::list() { return list_; }

wxString CVardentListView::CellText(long display, int column) const { return list_->Text(display, column); }
int CVardentListView::CellImage(long display, int column) const { return list_->Image(display, column); }

// Asks the same style code that drawing uses, and falls back to the list's own colour where the
// style sets none.
wxColour CVardentListView::CellTextColour(long display, int column) const {
    const wxItemAttr* a = list_->CellAttr(display, column);
    return a && a->HasTextColour() ? a->GetTextColour() : list_->GetForegroundColour();
}

wxColour CVardentListView::CellBackground(long display, int column) const {
    const wxItemAttr* a = list_->CellAttr(display, column);
    return a && a->HasBackgroundColour() ? a->GetBackgroundColour() : list_->GetBackgroundColour();
}

// Only the two bold styles carry a font, so a style without one counts as not bold.
bool CVardentListView::CellBold(long display, int column) const {
    const wxItemAttr* a = list_->CellAttr(display, column);
    return a && a->HasFont() && a->GetFont().GetWeight() >= wxFONTWEIGHT_BOLD;
}

void CVardentListView::FitColumns() {
    // On a wide window the sender gets a share of the room (names with
    // their addresses are long), unless the user has sized it; the subject
    // takes what the other columns leave, so that nothing is cut while there
    // is room and no scroll bar appears without need.
    int fixed = 0;
    for (int c = 0; c < kColumnCount; ++c)
        if (c != kColSubject && c != kColFrom) fixed += list_->GetColumnWidth(c);
    const int text = list_->GetClientSize().x - fixed - 2;
    constexpr int kSubjectLeast = 150, kFromLeast = 120;
    // Where the room is short the sender gives way to its least width
    // first, so that the subject keeps its own and the dates and the
    // Lost/Deleted mark stay in view as long as they can.
    if (!fromSized_) {
        int from = std::clamp(text * 3 / 10, 200, 380);
        if (text - from < kSubjectLeast) from = std::max(kFromLeast, text - kSubjectLeast);
        list_->SetColumnWidth(kColFrom, from);
    }
    const int room = text - list_->GetColumnWidth(kColFrom);
    list_->SetColumnWidth(kColSubject, std::max(kSubjectLeast, room));
}

wxString CVardentListView::Caption() const { return caption_->GetLabel(); }

// Folder image 11 selects the cards and outranks the calendar flag; after that the flag decides
// between planner and grid. Both layouts are redone because hidden windows take no space in a
// sizer.
void CVardentListView::LayoutDisplays() {
    const bool contacts = image_ == 11;
    const bool planner = calendar_ && !contacts;
    list_->Show(!contacts && !planner);
    cards_->Show(contacts);
    planner_->Show(planner);
    body_->Layout();
    Layout();
}

// Starts a folder: the caption shows the plain name, and the display is chosen from the image and
// the calendar flag. It does not touch the rows; Clear does that.
void CVardentListView::ShowFolderCaption(const wxString& text, const wxBitmap& icon, bool calendar, int image) {
    folderText_ = text;
    folderIcon_ = icon;
    caption_->SetLabel(text);
    icon_->SetBitmap(icon.IsOk() ? icon : wxNullBitmap);
    calendar_ = calendar;
    image_ = image;
    // Keeps the report command disabled until UpdateCaptionCount finds something to count.
    reportCount_ = 0;
    LayoutDisplays();
    band_->Layout();
}

wxString CVardentListView::CountCaption(const wxString& folder, size_t count, bool complete) {
    wxString text = wxString::Format("%s (%zu )", folder, count);
    if (!complete) text += kStoppedSuffix;
    return text;
}

size_t CVardentListView::UpdateCaptionCount(bool complete) {
    size_t count = rows_.size();
    if (count == 0) count = cards_->size();
    if (count != 0 || !complete) caption_->SetLabel(CountCaption(folderText_, count, complete));
    else caption_->SetLabel(folderText_);
    icon_->SetBitmap(folderIcon_.IsOk() ? folderIcon_ : wxNullBitmap);
    reportCount_ = count;
    band_->Layout();
    return count;
}

// Covers all three displays, including the hidden ones, so a later switch between them keeps the
// same state.
void CVardentListView::EnableGrid(bool enable) {
    list_->Enable(enable);
    planner_->Enable(enable);
    cards_->Enable(enable);
}

size_t CVardentListView::CardCount() const { return cards_->size(); }

// Empties the rows and all three displays, and drops the sort. The caption is left to
// ShowFolderCaption.
void CVardentListView::Clear() {
    rows_.Clear();
    order_.clear();
    appointments_.clear();
    appointmentRows_.clear();
    // Without this, choosing the same row number in the next folder would look like a repeat and
    // be ignored.
    lastRow_ = -1;
    sortColumn_ = -1;
    sortAscending_ = true;
    list_->RemoveSortIndicator();
    list_->SetItemCount(0);
    list_->Refresh();
    cards_->Clear();
    planner_->Clear();
}

// Only the store grows here; the grid learns of new rows in RecalculateLayout, so a long listing
// does not update the control for each row.
void CVardentListView::AddRow(const ItemRow& row) { rows_.Add(row); }

void CVardentListView::AddContactCard(const std::wstring& renderedText) { cards_->AddCard(renderedText); }

void CVardentListView::AddAppointment(const PlannerAppointment& appointment) {
    // The listing adds an appointment just before its item's row.
    appointments_.push_back(appointment);
    // The present row count is the number the next row will get: with 5 rows stored, rows 0 to 4,
    // the appointment is tied to row 5. Adding the row first would tie the appointment to the
    // wrong item.
    appointmentRows_.push_back(static_cast<long>(rows_.size()));
    planner_->AddAppointment(appointment);
}

// Call this after adding rows. With 3 entries in order_ and 5 rows stored, rows 3 and 4 are
// appended; an empty order_ stays empty, which already means store order.
void CVardentListView::RecalculateLayout() {
    // Rows added while the grid is sorted go to its end until the next sort.
    for (size_t i = order_.size(); !order_.empty() && i < rows_.size(); ++i) order_.push_back(static_cast<uint32_t>(i));
    // A virtual list asks only for rows below this count, so new rows stay out of sight until it
    // is set.
    list_->SetItemCount(static_cast<long>(rows_.size()));
    list_->Refresh();
    planner_->Refresh();
}

void CVardentListView::SortByColumn(int column) {
    if (column < 0) {
        order_.clear();
        sortColumn_ = -1;
        list_->RemoveSortIndicator();
        list_->Refresh();
        return;
    }
    sortAscending_ = column == sortColumn_ ? !sortAscending_ : true;
    sortColumn_ = column;
    // Keys first, then a stable sort of row numbers on them: a folder of
    // 100,000 rows sorts in well under a second on the user's thread.
    const ItemRowStore& r = rows_;
    auto numbers = [&r](auto key) {
        std::vector<uint64_t> keys(r.size());
        for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<uint64_t>(key(i));
        return keys;
    };
    // Images sort by their number; "no image" (-1) goes first.
    auto image = [](int v) { return static_cast<int64_t>(v) + 1; };
    std::vector<uint32_t> order;
    switch (column) {
        case kColFrom: order = SortedByText(r, ItemRowStore::kFrom, sortAscending_); break;
        case kColSubject: order = SortedByText(r, ItemRowStore::kSubject, sortAscending_); break;
        case kColDate:
            order = SortedByNumber(numbers([&](size_t i) { return DateSortKey(r.Text(i, ItemRowStore::kDate)); }),
                                   sortAscending_);
            break;
        case kColLost: order = SortedByNumber(numbers([&](size_t i) { return r.Lost(i) ? 1 : 0; }), sortAscending_); break;
        case kColImportance:
            order = SortedByNumber(numbers([&](size_t i) { return image(r.ImportanceImage(i)); }), sortAscending_);
            break;
        case kColIcon:
            order = SortedByNumber(numbers([&](size_t i) { return image(r.KindImage(i)); }), sortAscending_);
            break;
        case kColAttachment:
            order = SortedByNumber(numbers([&](size_t i) { return image(r.AttachmentImage(i)); }), sortAscending_);
            break;
        default: return;
    }
    order_ = std::move(order);
    list_->ShowSortIndicator(column, sortAscending_);
    // The item in the preview stays selected where it went; the list keeps
    // its selection by position, which now holds another item.
    if (lastRow_ >= 0) {
        const auto at = std::find(order_.begin(), order_.end(), static_cast<uint32_t>(lastRow_)) - order_.begin();
        SelectOnly(static_cast<long>(at));
    } else {
        list_->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
    }
    list_->Refresh();
}

void CVardentListView::OnColumnClick(wxListEvent& e) {
    const int c = e.GetColumn();
    // The locator columns have no width and no order of their own to sort by.
    if (c == kColMessageId || c == kColNid || c == kColDataBid || c == kColSubBid) return;
    SortByColumn(c);
}

void CVardentListView::OnRowSelected(wxListEvent& e) { SelectDisplayRow(e.GetIndex()); }

void CVardentListView::SelectDisplayRow(long display) {
    if (display < 0 || static_cast<size_t>(display) >= rows_.size()) return;
    const long row = static_cast<long>(RowAtDisplay(static_cast<size_t>(display)));
    if (row == lastRow_) return;
    lastRow_ = row;
    if (list_->IsShown() && list_->GetItemState(display, wxLIST_STATE_SELECTED) == 0) SelectOnly(display);
    const ItemRow r = rows_.Get(static_cast<size_t>(row));
    ItemSelection sel;
    auto untab = [](std::wstring s) {
        std::replace(s.begin(), s.end(), L'\t', L' ');
        return s;
    };
    sel.from = untab(r.from);
    sel.subject = untab(r.subject);
    sel.date = r.date;
    sel.kind = r.kindImage;
    sel.nid = r.nid;
    sel.dataBid = r.dataBid;
    sel.subBid = r.subBid;
    wxCommandEvent ev(EVT_UWM_SHOW_ITEM, uwm::kShowItem);
    ev.SetInt(r.kindImage);
    ev.SetClientData(&sel);
    if (wxWindow* frame = wxGetTopLevelParent(this)) frame->GetEventHandler()->ProcessEvent(ev);
    if (list_->IsShown() && list_->IsEnabled()) list_->SetFocus();
}

long CVardentListView::PreviewedDisplayRow() const {
    if (lastRow_ < 0) return -1;
    if (order_.empty()) return lastRow_;
    const auto at = std::find(order_.begin(), order_.end(), static_cast<uint32_t>(lastRow_));
    return at == order_.end() ? -1 : static_cast<long>(at - order_.begin());
}

void CVardentListView::SelectOnly(long display) {
    if (display < 0 || display >= list_->GetItemCount()) return;
    list_->SetItemState(-1, 0, wxLIST_STATE_SELECTED);
    list_->SetItemState(display, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                        wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    list_->EnsureVisible(display);
}

// The single rule for both the look of the tools and RunCommand. A report needs a counted item,
// stop needs a listing in progress, and the view types need the calendar flag.
bool CVardentListView::CommandEnabled(int number) const {
    switch (number) {
        case 32870: return reportCount_ != 0;
        case 32871: return beingFilled_;
        case 32872: return true;
        case 32873:
        case 32874:
        case 32875:
        case 32876: return calendar_;
        default: return false;
    }
}

void CVardentListView::RunCommand(int number) {
    // Checked again because a command can also arrive by a direct call, without the toolbar's
    // disabled state in the way.
    if (!CommandEnabled(number)) return;
    switch (number) {
        case 32870: {
            const wxString folder = chooseReportFolder ? chooseReportFolder() : wxString();
            // Empty when the user cancelled, or when no chooser is set.
            if (folder.empty()) return;
#ifdef __WINDOWS__
            wxFileName fn(folder + "\\");
            // A folder without a volume part skips the drive check. On a CD-ROM drive the message
            // is shown and no report is started.
            if (!fn.GetVolume().empty() &&
                wxFSVolume(fn.GetVolume() + wxFileName::GetVolumeSeparator() + "\\").GetKind() == wxFS_VOL_CDROM) {
                if (showMessage) showMessage(kCdRomMessage);
                return;
            }
#endif
            const std::filesystem::path file = WriteReport(platform::PathFromWide(folder.ToStdWstring()));
            // An empty path means the report could not be written, and then nothing is opened.
            if (!file.empty() && openReport) openReport(file);
            return;
        }
        case 32871: {
            wxCommandEvent ev(EVT_UWM_STOP, uwm::kStop);
            // Handled at once, so the receiver has seen the stop request when this returns.
            if (wxWindow* frame = wxGetTopLevelParent(this)) frame->GetEventHandler()->ProcessEvent(ev);
            return;
        }
        case 32872:
            // In a contacts folder the flag changes but the cards stay in view, as LayoutDisplays
            // puts them first.
            calendar_ = !calendar_;
            LayoutDisplays();
            // The frame keeps the flag as its calendar-folder flag.
            if (onCalendarToggled) onCalendarToggled(calendar_);
            return;
        case 32873: planner_->SetViewType(CPlannerView::kDay); break;
        case 32874: planner_->SetViewType(CPlannerView::kWorkWeek); break;
        case 32875: planner_->SetViewType(CPlannerView::kWeek); break;
        case 32876: planner_->SetViewType(CPlannerView::kMonth); break;
        default: return;
    }
    Refresh();
}

// Writes the rows in display order, so the report follows the present sort. Returns the path of
// the file, or an empty path on failure.
std::filesystem::path CVardentListView::WriteReport(const std::filesystem::path& folder) {
    const std::filesystem::path file = render::NextReportPath(folder);
    // Binary mode keeps the writer's line ends and bytes unchanged on each platform.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return {};
    render::HtmlReportWriter w(out);
    w.Begin(folderText_.ToStdWstring());
    for (size_t d = 0; d < rows_.size(); ++d) {
        // Goes through the same mapping as the grid: with order_ 2, 0, 1 the first report line is
        // store row 2.
        const size_t r = RowAtDisplay(d);
        render::ReportRow row;
        row.kindImage = rows_.KindImage(r);
        row.attachmentImage = rows_.AttachmentImage(r);
        // The store keeps UTF-8 while the report row takes wide text. The std::string gives the
        // converter its own copy of the view's characters.
        row.from = platform::Utf8ToWide(std::string(rows_.Text(r, ItemRowStore::kFrom)));
        row.subject = platform::Utf8ToWide(std::string(rows_.Text(r, ItemRowStore::kSubject)));
        row.date = platform::Utf8ToWide(std::string(rows_.Text(r, ItemRowStore::kDate)));
        row.status = rows_.Lost(r) ? L"Lost/Deleted" : L"";
        w.AddRow(row);
    }
    w.End();
    // Closing flushes the buffer, so an error such as a full disk may first appear here. The check
    // must therefore come after it, and a failed report is not returned as a finished one.
    out.close();
    if (!out) return {};
    return file;
}
