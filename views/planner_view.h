#pragma once

#include <wx/datetime.h>
#include <wx/scrolwin.h>

#include <functional>
#include <string>
#include <vector>

#include "sinks/item_list_sink.h"

// The calendar planner: the appointments of a calendar folder drawn at
// their times in a day, work week (Monday to Friday), week or month view,
// with all-day and multi-day items in a band above the hours. A click on an
// appointment tells `onAppointmentClick` which one.
class CPlannerView : public wxScrolledCanvas {
public:
    enum ViewType { kDay = 0, kWorkWeek = 1, kWeek = 2, kMonth = 3 };
    struct Item {
        wxDateTime start, end;  // local time
        std::wstring text;
        std::wstring location;
        uint32_t colour = 0;    // the listing's colour value (0x00BBGGRR)
        bool allDay = false;    // a whole day or more: drawn in the band
    };

    explicit CPlannerView(wxWindow* parent);

    void Clear();
    void AddAppointment(const PlannerAppointment& a);
    size_t size() const { return items_.size(); }
    const Item& item(size_t i) const { return items_[i]; }

    void SetViewType(ViewType type);
    ViewType viewType() const { return type_; }
    // Moves the shown range so that it holds `day`.
    void ShowDate(const wxDateTime& day);
    // Shows appointment `index`: its day, and its hour scrolled into view.
    void ShowAppointment(size_t index);
    void Previous();
    void Next();
    void Today();
    // First and last day shown (whole days, local time).
    wxDateTime RangeStart() const;
    wxDateTime RangeEnd() const;  // exclusive
    wxString RangeText() const;
    // The title the last paint drew over the days ("" when none).
    const wxString& ShownTitle() const { return shownTitle_; }
    // The day headings the last paint drew above the hours, as drawn.
    const std::vector<wxString>& ShownDayHeadings() const { return shownDays_; }

    // Where each appointment was drawn in the last paint (window
    // coordinates; empty when not shown), for clicks and tests.
    std::vector<wxRect> ShownRects() const;
    // The day shown under a window point (invalid outside the days).
    wxDateTime DayAt(const wxPoint& client) const;
    // The appointment under a window point, -1 for none.
    long HitTest(const wxPoint& client) const;
    // Where the last hour ended in the last paint (window y; 0 in the month
    // view or before any paint).
    int HoursBottom() const { return hoursBottom_; }
    // Whether an appointment is drawn on the day holding `day` (the month
    // view's cells).
    static bool CoversDay(const Item& item, const wxDateTime& day);
    // The label an appointment is drawn with on one line.
    static wxString OneLineText(const Item& item);

    std::function<void(size_t index)> onAppointmentClick;

    static wxDateTime FromFileTime(uint64_t fileTime);
    // Local midnight of a date given as days since 1601-01-01.
    static wxDateTime FromDayNumber(int64_t day);

private:
    void OnPaint(wxPaintEvent& e);
    void OnClick(wxMouseEvent& e);
    void UpdateVirtualSize();
    void ScrollToFirstInRange();
    int Columns() const;
    // The whole-day items of the shown range, drawn in the band.
    std::vector<size_t> BandItems() const;
    int BandHeight() const;
    // Where the hours begin on screen, and one hour's height: at least the
    // usual, more when the window is taller than the day.
    int HoursTop() const;
    int HourHeight() const;
    // The hours' scroll offset in pixels, kept inside the day.
    int HoursOffset() const;
    // The month view's week height, and how far its weeks are scrolled.
    int MonthCellHeight() const;
    int MonthOffset() const;

    std::vector<Item> items_;
    std::vector<wxRect> rects_;  // logical coordinates, per item
    ViewType type_ = kWeek;
    wxDateTime anchor_;
    bool moved_ = false;  // the user or the preview chose the date
    int hoursBottom_ = 0;
    wxString shownTitle_;
    std::vector<wxString> shownDays_;
};
