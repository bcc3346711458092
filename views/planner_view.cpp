#include "views/planner_view.h"

#include <wx/dcbuffer.h>

#include <algorithm>
#include <ctime>

namespace {

constexpr int kHeaderHeight = 24;
constexpr int kMonthTitleHeight = 28;
constexpr int kRulerWidth = 52;
constexpr int kHourHeight = 36;
constexpr int kBandRowHeight = 18;
constexpr int kMaxBandRows = 4;

// Works on a copy because ResetTime changes the object it is called on; the caller's time stays as
// it was.
wxDateTime DayOf(const wxDateTime& t) {
    wxDateTime d = t;
    d.ResetTime();
    return d;
}

wxDateTime MondayOf(const wxDateTime& t) {
    wxDateTime d = DayOf(t);
    const int wd = d.GetWeekDay();  // 0 Sunday
    // Counts the days back to Monday with Sunday as the last day of the week: Monday (1) gives 0,
    // Wednesday (3) gives 2 and Sunday (0) gives 6.
    d -= wxDateSpan::Days((wd + 6) % 7);
    return d;
}

// Red sits in the low byte, so 0x000000FF is pure red. The top byte is ignored.
wxColour Stripe(uint32_t c) { return wxColour(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The listing's colour, light enough to read dark text on.
wxColour Fill(uint32_t c) {
    const wxColour s = Stripe(c);
    // Moves each channel 78% of the way to 255 in whole numbers: 0 becomes 198, 100 becomes 220
    // and 255 stays 255. The result cannot pass 255, so the cast loses nothing.
    auto lift = [](int v) { return static_cast<unsigned char>(v + (255 - v) * 78 / 100); };
    return wxColour(lift(s.Red()), lift(s.Green()), lift(s.Blue()));
}

}  // namespace

CPlannerView::CPlannerView(wxWindow* parent)
    : wxScrolledCanvas(parent, 600, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE | wxVSCROLL) {
    // wxAutoBufferedPaintDC needs this style. It also stops the system from erasing the background
    // first, which would flicker, so OnPaint has to clear the whole window itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(*wxWHITE);
    // One scroll step is half the usual hour, 18 pixels. Code that scrolls to an hour must
    // therefore divide its pixel position by this unit.
    SetScrollRate(0, kHourHeight / 2);
    // Must be set before UpdateVirtualSize runs below: the height of the hours depends on the
    // band, the band on the shown range, and the range on a valid anchor.
    anchor_ = DayOf(wxDateTime::Now());
    Bind(wxEVT_PAINT, &CPlannerView::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CPlannerView::OnClick, this);
    // The header and the band stay put while the hours scroll: the whole
    // window is drawn again after any scroll.
    for (const auto type : {wxEVT_SCROLLWIN_TOP, wxEVT_SCROLLWIN_BOTTOM, wxEVT_SCROLLWIN_LINEUP,
                            wxEVT_SCROLLWIN_LINEDOWN, wxEVT_SCROLLWIN_PAGEUP, wxEVT_SCROLLWIN_PAGEDOWN,
                            wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE})
        Bind(type, [this](wxScrollWinEvent& e) {
            // Skip lets the base class do the scrolling, and CallAfter delays the repaint until
            // that has happened. A direct Refresh without Skip would leave the view where it was.
            e.Skip();
            CallAfter([this] { Refresh(); });
        });
    Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) {
        e.Skip();
        CallAfter([this] { Refresh(); });
    });
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        // The hour height depends on the client height, so every resize can change the virtual
        // height too.
        UpdateVirtualSize();
        Refresh();
        e.Skip();
    });
    UpdateVirtualSize();
}

wxDateTime CPlannerView::FromFileTime(uint64_t ft) {
    // A FILETIME counts 100 ns steps since 1601. Dividing by ten million gives whole seconds,
    // dropping the fraction, and the constant is the number of seconds from 1601 to 1970. The
    // subtraction is signed so that times before 1970 come out negative instead of wrapping.
    const int64_t seconds = static_cast<int64_t>(ft / 10000000ULL) - 11644473600LL;
    return wxDateTime(static_cast<time_t>(seconds));
}

bool CPlannerView::CoversDay(const Item& it, const wxDateTime& day) {
    // Days and items are half-open ranges. An item ending at midnight does not cover the day that
    // begins then, and the last clause keeps an item of zero length on its own day, even when it
    // starts exactly at midnight.
    const wxDateTime from = DayOf(day), next = from + wxDateSpan::Days(1);
    return it.start < next && (it.end > from || (it.end == it.start && DayOf(it.start) == from));
}

wxDateTime CPlannerView::FromDayNumber(int64_t day) {
    // Day 0 is 1601-01-01; the Julian day number of that date is 2305814.
    wxDateTime d(static_cast<double>(day) + 2305813.5);  // midnight UTC of that date
    // The date is read in UTC and rebuilt as local midnight. Reading it in local time would give
    // the day before in zones west of Greenwich.
    const wxDateTime::Tm tm = d.GetTm(wxDateTime::UTC);
    return wxDateTime(tm.mday, tm.mon, tm.year);  // the same date, local midnight
}

void CPlannerView::Clear() {
    // items_ and rects_ are emptied together because they share indexes. Resetting moved_ lets the
    // next appointments choose the opening date again; the view type is kept.
    items_.clear();
    rects_.clear();
    moved_ = false;
    anchor_ = DayOf(wxDateTime::Now());
    UpdateVirtualSize();
    Refresh();
}

void CPlannerView::AddAppointment(const PlannerAppointment& a) {
    Item it;
    it.start = FromFileTime(a.startFileTime);
    // An end that is not after the start is replaced by the start, so the length is never
    // negative.
    it.end = a.endFileTime > a.startFileTime ? FromFileTime(a.endFileTime) : it.start;
    it.text = a.description;
    it.location = a.location;
    it.colour = a.colour;
    if (a.allDayEvent) {
        // An all-day event keeps its own dates in any zone.
        it.start = FromDayNumber(a.firstDay);
        it.end = FromDayNumber(a.endDay);
        it.allDay = true;
    } else {
        const wxTimeSpan length = it.end - it.start;
        // A whole day or more, or anything that runs past midnight, is drawn
        // in the band above the hours.
        it.allDay = length.GetHours() >= 24 || DayOf(it.start) != DayOf(it.end - wxTimeSpan::Seconds(1));
    }
    items_.push_back(it);
    // The empty rectangle keeps both vectors the same length until the next paint fills it in.
    // HitTest passes over empty rectangles.
    rects_.push_back(wxRect());
    // Appointments come one at a time, so the nearest one is looked for again on each call until
    // ShowDate, Previous or Next sets moved_. After that, new items no longer shift the view.
    if (!moved_) {
        // Open on the appointment nearest to today: that is where a user
        // looks first.
        const wxDateTime now = wxDateTime::Now();
        wxDateTime best = items_.front().start;
        for (const Item& i : items_)
            if ((i.start - now).Abs() < (best - now).Abs()) best = i.start;
        anchor_ = DayOf(best);
        ScrollToFirstInRange();
    } else if (it.allDay) {
        UpdateVirtualSize();  // the band may have grown
    }
    Refresh();
}

int CPlannerView::Columns() const {
    switch (type_) {
        case kDay: return 1;
        case kWorkWeek: return 5;
        default: return 7;
    }
}

wxDateTime CPlannerView::RangeStart() const {
    switch (type_) {
        case kDay: return DayOf(anchor_);
        case kWorkWeek:
        case kWeek: return MondayOf(anchor_);
        case kMonth: {
            // The grid begins on the Monday on or before the first of the month. When the first is
            // a Wednesday, the first two cells belong to the month before.
            wxDateTime first = DayOf(anchor_);
            first.SetDay(1);
            return MondayOf(first);
        }
    }
    return DayOf(anchor_);
}

wxDateTime CPlannerView::RangeEnd() const {
    switch (type_) {
        case kDay: return RangeStart() + wxDateSpan::Days(1);
        case kWorkWeek: return RangeStart() + wxDateSpan::Days(5);
        case kWeek: return RangeStart() + wxDateSpan::Days(7);
        // Six whole weeks hold any month: at most 6 leading days plus 31 make 37, which five weeks
        // (35) could not take.
        case kMonth: return RangeStart() + wxDateSpan::Days(42);
    }
    return RangeStart();
}

wxString CPlannerView::RangeText() const {
    if (type_ == kMonth) return anchor_.Format("%B %Y");
    if (type_ == kDay) return anchor_.Format("%A, %d %B %Y");
    // RangeEnd is exclusive, so one day is taken off to name the last day that is really shown.
    const wxDateTime last = RangeEnd() - wxDateSpan::Days(1);
    return RangeStart().Format("%d %B") + " - " + last.Format("%d %B %Y");
}

void CPlannerView::SetViewType(ViewType type) {
    type_ = type;
    UpdateVirtualSize();
    // Runs after type_ is set because both the range and the hour to scroll to depend on it.
    // moved_ is left alone: changing the view is not choosing a date.
    ScrollToFirstInRange();
    Refresh();
}

void CPlannerView::ShowDate(const wxDateTime& day) {
    // An invalid date, such as DayAt returns outside the days, is ignored and leaves the view
    // unchanged.
    if (!day.IsValid()) return;
    anchor_ = DayOf(day);
    moved_ = true;
    ScrollToFirstInRange();
    Refresh();
}

void CPlannerView::ShowAppointment(size_t index) {
    if (index >= items_.size()) return;
    // ShowDate scrolls to the first appointment of the range; the Scroll below then replaces that
    // position with this appointment's own hour. The order matters.
    ShowDate(items_[index].start);
    // The month view does not scroll, and band items stay in sight, so neither needs an hour.
    if (type_ == kMonth || items_[index].allDay) return;
    int ppuX = 0, ppuY = 1;
    GetScrollPixelsPerUnit(&ppuX, &ppuY);
    // Scroll takes steps, not pixels: 10 o'clock with 36 pixel hours and an 18 pixel step gives
    // position 20.
    if (ppuY > 0) Scroll(0, static_cast<int>(items_[index].start.GetHour()) * HourHeight() / ppuY);
    Refresh();
}

void CPlannerView::Previous() {
    moved_ = true;
    switch (type_) {
        case kDay: anchor_ -= wxDateSpan::Days(1); break;
        case kWorkWeek:
        case kWeek: anchor_ -= wxDateSpan::Weeks(1); break;
        // When the target month is shorter, wxDateSpan moves to its last day: 31 March goes back
        // to the end of February. No month is skipped, but the anchor keeps the smaller day from
        // then on.
        case kMonth: anchor_ -= wxDateSpan::Months(1); break;
    }
    // The new range can hold a different number of band items, so this call also renews the
    // virtual size.
    ScrollToFirstInRange();
    Refresh();
}

void CPlannerView::Next() {
    moved_ = true;
    switch (type_) {
        case kDay: anchor_ += wxDateSpan::Days(1); break;
        case kWorkWeek:
        case kWeek: anchor_ += wxDateSpan::Weeks(1); break;
        case kMonth: anchor_ += wxDateSpan::Months(1); break;
    }
    ScrollToFirstInRange();
    Refresh();
}

void CPlannerView::Today() { ShowDate(wxDateTime::Now()); }

void CPlannerView::UpdateVirtualSize() {
    const int width = std::max(1, GetClientSize().x);
    // Exactly the day's height below the fixed header and band: scrolled to
    // the end, midnight meets the window's bottom edge.
    if (type_ == kMonth)
        SetVirtualSize(width, kMonthTitleHeight + kHeaderHeight + 6 * MonthCellHeight());
    else
        SetVirtualSize(width, HoursTop() + 24 * HourHeight());
}

std::vector<size_t> CPlannerView::BandItems() const {
    std::vector<size_t> band;
    const wxDateTime from = RangeStart(), to = RangeEnd();
    // Takes items that overlap the range at all, including those that began before it. The order
    // is that of items_, and OnPaint gives the rows to the first ones.
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].allDay && items_[i].start < to && items_[i].end > from) band.push_back(i);
    return band;
}

int CPlannerView::BandHeight() const {
    const int rows = std::min<int>(kMaxBandRows, static_cast<int>(BandItems().size()));
    // Without items a 6 pixel strip remains; four or more items give 4 * 18 + 4 = 76.
    // UpdateVirtualSize, HoursOffset and OnPaint all build on this value, so they agree on where
    // the hours start.
    return std::max(6, rows * kBandRowHeight + 4);
}

int CPlannerView::HoursTop() const { return kHeaderHeight + BandHeight(); }

int CPlannerView::MonthCellHeight() const {
    // Six weeks share the height; a week keeps at least the day's number and
    // one line (the view scrolls below that).
    const int least = 2 * (GetCharHeight() + 3) + 6;
    return std::max(least, (GetClientSize().y - kMonthTitleHeight - kHeaderHeight) / 6);
}

int CPlannerView::MonthOffset() const {
    int ppuX = 0, ppuY = 0, vx = 0, vy = 0;
    GetScrollPixelsPerUnit(&ppuX, &ppuY);
    GetViewStart(&vx, &vy);
    const int last = std::max(0, kMonthTitleHeight + kHeaderHeight + 6 * MonthCellHeight() - GetClientSize().y);
    return std::clamp(vy * ppuY, 0, last);
}

int CPlannerView::HourHeight() const {
    // Adding 23 rounds the division up, so 24 hours fill a tall window without a gap: 970 free
    // pixels give 993 / 24 = 41, and 24 * 41 = 984. In smaller windows the usual 36 applies.
    return std::max(kHourHeight, (GetClientSize().y - HoursTop() + 23) / 24);
}

int CPlannerView::HoursOffset() const {
    int ppuX = 0, ppuY = 0, vx = 0, vy = 0;
    GetScrollPixelsPerUnit(&ppuX, &ppuY);
    GetViewStart(&vx, &vy);
    // The scroll bar counts in whole steps and may pass the end by part of
    // one: never show what lies beyond midnight.
    const int last = std::max(0, HoursTop() + 24 * HourHeight() - GetClientSize().y);
    return std::clamp(vy * ppuY, 0, last);
}

wxString CPlannerView::OneLineText(const Item& it) {
    wxString t(it.text);
    if (!it.location.empty()) t += " (" + wxString(it.location) + ")";
    return t;
}

void CPlannerView::ScrollToFirstInRange() {
    UpdateVirtualSize();
    if (type_ == kMonth) {
        // The week of the month's first appointment, where the weeks scroll.
        const wxDateTime from = RangeStart(), to = RangeEnd();
        int week = 0;
        bool found = false;
        for (int d = 0; d < 42 && !found; ++d)
            for (const Item& i : items_)
                if (CoversDay(i, from + wxDateSpan::Days(d)) && (from + wxDateSpan::Days(d)) < to) {
                    week = d / 7;
                    found = true;
                    break;
                }
        int ppuX = 0, ppuY = 1;
        GetScrollPixelsPerUnit(&ppuX, &ppuY);
        Scroll(0, ppuY > 0 ? week * MonthCellHeight() / ppuY : 0);
        return;
    }
    // The earliest timed appointment of the range, else eight o'clock.
    int hour = 24;
    const wxDateTime from = RangeStart(), to = RangeEnd();
    for (const Item& i : items_)
        if (!i.allDay && i.start >= from && i.start < to) hour = std::min(hour, static_cast<int>(i.start.GetHour()));
    if (hour == 24) hour = 8;
    int ppuX = 0, ppuY = 1;
    GetScrollPixelsPerUnit(&ppuX, &ppuY);
    Scroll(0, ppuY > 0 ? hour * HourHeight() / ppuY : 0);
}

std::vector<wxRect> CPlannerView::ShownRects() const { return rects_; }

long CPlannerView::HitTest(const wxPoint& p) const {
    // Goes from the last index to the first, so where rectangles overlap the item added later
    // wins. The result is an index into items_. Items outside the last paint have empty rectangles
    // and are never hit.
    for (size_t i = rects_.size(); i-- > 0;)
        if (!rects_[i].IsEmpty() && rects_[i].Contains(p)) return static_cast<long>(i);
    return -1;
}

wxDateTime CPlannerView::DayAt(const wxPoint& p) const {
    const wxSize size = GetClientSize();
    if (type_ == kMonth) {
        const int headerH = kMonthTitleHeight + kHeaderHeight;
        const int cw = std::max(1, size.x / 7), ch = MonthCellHeight();
        if (p.y < headerH || p.x < 0 || p.x >= 7 * cw) return wxDateTime();
        const int d = ((p.y - headerH + MonthOffset()) / ch) * 7 + p.x / cw;
        return d < 42 ? RangeStart() + wxDateSpan::Days(d) : wxDateTime();
    }
    const int cw = std::max(1, (size.x - kRulerWidth) / Columns());
    if (p.x < kRulerWidth) return wxDateTime();
    const int c = (p.x - kRulerWidth) / cw;
    return c < Columns() ? RangeStart() + wxDateSpan::Days(c) : wxDateTime();
}

void CPlannerView::OnClick(wxMouseEvent& e) {
    SetFocus();
    const long hit = HitTest(e.GetPosition());
    // The callback is optional. It receives the item's index, which stays valid until Clear, since
    // items are only added at the end.
    if (hit >= 0 && onAppointmentClick) onAppointmentClick(static_cast<size_t>(hit));
    e.Skip();
}

void CPlannerView::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    for (wxRect& r : rects_) r = wxRect();
    const wxSize size = GetClientSize();
    const wxFont regular = GetFont();
    const wxFont bold = regular.Bold();
    const wxColour grid(215, 222, 232), headerBack(232, 239, 248), text(30, 30, 40);
    const wxDateTime from = RangeStart(), to = RangeEnd();
    const wxDateTime today = DayOf(wxDateTime::Now());
    shownTitle_.clear();
    shownDays_.clear();

    if (type_ == kMonth) {
        hoursBottom_ = 0;
        // The month's name above the week days: the grid alone does not say
        // which month it shows (it starts and ends in the months beside it).
        const int headerH = kMonthTitleHeight + kHeaderHeight;
        const int cw = std::max(1, size.x / 7), ch = MonthCellHeight();
        const int offset = MonthOffset();
        const int month = anchor_.GetMonth();
        const int line = dc.GetCharHeight() + 2;
        for (int d = 0; d < 42; ++d) {
            const wxDateTime day = from + wxDateSpan::Days(d);
            const wxRect cell((d % 7) * cw, headerH + (d / 7) * ch - offset, cw, ch);
            if (cell.GetBottom() < headerH || cell.y > size.y) continue;
            dc.SetPen(wxPen(grid));
            dc.SetBrush(wxBrush(day.GetMonth() == month ? *wxWHITE : wxColour(246, 247, 250)));
            if (day.IsSameDate(today)) dc.SetBrush(wxBrush(wxColour(255, 247, 214)));
            dc.DrawRectangle(cell);
            dc.SetFont(bold);
            dc.SetTextForeground(day.GetMonth() == month ? text : wxColour(150, 150, 160));
            // The day's number in the top right corner, the items from the
            // top; the first of a month names it, as the grid crosses months.
            const wxString number = day.GetDay() == 1 ? day.Format("%b 1")
                                                      : wxString::Format("%d", day.GetDay());
            const int numberWidth = dc.GetTextExtent(number).x + 8;
            dc.DrawText(number, cell.GetRight() - numberWidth + 4, cell.y + 2);
            dc.SetFont(regular);
            // As many items as the cell holds lines; when some do not fit,
            // the last line says how many more there are (and a cell too
            // low for any line shows a mark), so nothing is drawn over
            // anything else.
            std::vector<size_t> covering;
            for (size_t i = 0; i < items_.size(); ++i)
                if (CoversDay(items_[i], day)) covering.push_back(i);
            const int lines = std::max(0, (cell.height - 4) / (line + 1));
            const size_t drawn = covering.size() <= static_cast<size_t>(lines)
                                     ? covering.size()
                                     : static_cast<size_t>(std::max(0, lines - 1));
            int y = cell.y + 2;
            for (size_t k = 0; k < drawn; ++k) {
                const size_t i = covering[k];
                const Item& it = items_[i];
                const wxRect r(cell.x + 3, y, cell.width - 6 - (k == 0 ? numberWidth : 0), line);
                dc.SetPen(*wxTRANSPARENT_PEN);
                dc.SetBrush(wxBrush(Fill(it.colour)));
                dc.DrawRectangle(r);
                dc.SetBrush(wxBrush(Stripe(it.colour)));
                dc.DrawRectangle(r.x, r.y, 3, r.height);
                const wxString label = (it.allDay ? wxString() : it.start.Format("%H:%M ")) + OneLineText(it);
                dc.SetTextForeground(text);
                dc.DrawText(wxControl::Ellipsize(label, dc, wxELLIPSIZE_END, r.width - 8), r.x + 6, r.y + 1);
                if (rects_[i].IsEmpty()) rects_[i] = r;
                y += line + 1;
            }
            const size_t hidden = covering.size() - drawn;
            if (hidden > 0 && lines >= 1) {
                dc.SetTextForeground(wxColour(60, 90, 160));
                const wxString more = wxString::Format(drawn == 0 ? "+%zu" : "+%zu more", hidden);
                dc.DrawText(more, cell.x + 6, y);
            } else if (hidden > 0) {
                dc.SetPen(*wxTRANSPARENT_PEN);
                dc.SetBrush(wxBrush(wxColour(60, 90, 160)));
                dc.DrawRectangle(cell.x + 3, cell.GetBottom() - 4, std::min(cell.width - 6, 12), 3);
            }
        }
        // The title and the week days stay put over the weeks scrolled under.
        dc.SetBrush(wxBrush(headerBack));
        dc.SetPen(wxPen(grid));
        dc.DrawRectangle(0, 0, size.x, headerH);
        dc.SetFont(bold.Larger());
        dc.SetTextForeground(text);
        shownTitle_ = RangeText();
        dc.DrawText(shownTitle_, 6, (kMonthTitleHeight - dc.GetCharHeight()) / 2);
        dc.SetFont(bold);
        for (int c = 0; c < 7; ++c) {
            const wxString name = wxDateTime::GetWeekDayName(static_cast<wxDateTime::WeekDay>((c + 1) % 7),
                                                             wxDateTime::Name_Abbr);
            dc.DrawText(name, c * cw + 6, kMonthTitleHeight + (kHeaderHeight - dc.GetCharHeight()) / 2);
        }
        for (size_t i = 0; i < rects_.size(); ++i)
            if (!rects_[i].IsEmpty()) rects_[i] = rects_[i].Intersect(wxRect(0, headerH, size.x, size.y - headerH));
        return;
    }

    // Day, work week and week: columns of days under a header, the band of
    // whole-day items, then the hours, which scroll.
    const int columns = Columns();
    const int cw = std::max(1, (size.x - kRulerWidth) / columns);
    const int viewY = HoursOffset();
    const int hourH = HourHeight();
    // Band rows: whole-day items of the range, one row each (up to the limit).
    const std::vector<size_t> band = BandItems();
    const int bandRows = std::min<int>(kMaxBandRows, static_cast<int>(band.size()));
    const int bandH = BandHeight();
    const int top = kHeaderHeight + bandH;  // where the hours begin on screen
    hoursBottom_ = top + 24 * hourH - viewY;

    // Hours.
    dc.SetFont(regular);
    for (int h = 0; h < 24; ++h) {
        const int y = top + h * hourH - viewY;
        if (y + hourH < top || y > size.y) continue;
        const bool work = h >= 8 && h < 17;
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(work ? *wxWHITE : wxColour(246, 247, 250)));
        dc.DrawRectangle(kRulerWidth, y, size.x - kRulerWidth, hourH);
        dc.SetPen(wxPen(grid));
        dc.DrawLine(0, y, size.x, y);
        dc.SetTextForeground(wxColour(90, 90, 100));
        dc.DrawText(wxString::Format("%02d:00", h), 6, y + 2);
    }
    for (int c = 0; c <= columns; ++c) dc.DrawLine(kRulerWidth + c * cw, top, kRulerWidth + c * cw, size.y);

    // Timed appointments, side by side where they overlap.
    for (int c = 0; c < columns; ++c) {
        const wxDateTime day = from + wxDateSpan::Days(c), next = day + wxDateSpan::Days(1);
        std::vector<size_t> shown;
        for (size_t i = 0; i < items_.size(); ++i)
            if (!items_[i].allDay && items_[i].start >= day && items_[i].start < next) shown.push_back(i);
        std::sort(shown.begin(), shown.end(), [&](size_t a, size_t b) { return items_[a].start < items_[b].start; });
        std::vector<wxDateTime> laneEnd;
        std::vector<int> lane(shown.size());
        for (size_t k = 0; k < shown.size(); ++k) {
            const Item& it = items_[shown[k]];
            size_t l = 0;
            while (l < laneEnd.size() && laneEnd[l] > it.start) ++l;
            if (l == laneEnd.size()) laneEnd.push_back(it.end);
            else laneEnd[l] = it.end;
            lane[k] = static_cast<int>(l);
        }
        const int lanes = std::max<int>(1, static_cast<int>(laneEnd.size()));
        for (size_t k = 0; k < shown.size(); ++k) {
            const Item& it = items_[shown[k]];
            const double startH = it.start.GetHour() + it.start.GetMinute() / 60.0;
            double endH = startH + std::max(0.5, (it.end - it.start).GetMinutes() / 60.0);
            endH = std::min(endH, 24.0);
            const int x = kRulerWidth + c * cw + 2 + lane[k] * (cw - 4) / lanes;
            const int w = (cw - 4) / lanes - 2;
            const int y = top + static_cast<int>(startH * hourH) - viewY;
            const int h = std::max(18, static_cast<int>((endH - startH) * hourH) - 1);
            if (y + h < top || y > size.y) continue;
            const wxRect r(x, y, w, h);
            dc.SetClippingRegion(wxRect(kRulerWidth, top, size.x - kRulerWidth, size.y - top));
            dc.SetPen(wxPen(Stripe(it.colour)));
            dc.SetBrush(wxBrush(Fill(it.colour)));
            dc.DrawRoundedRectangle(r, 3);
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.SetBrush(wxBrush(Stripe(it.colour)));
            dc.DrawRectangle(r.x, r.y, 4, r.height);
            dc.SetTextForeground(text);
            dc.SetFont(bold);
            dc.DrawText(wxControl::Ellipsize(it.start.Format("%H:%M"), dc, wxELLIPSIZE_END, r.width - 10), r.x + 7,
                        r.y + 2);
            dc.SetFont(regular);
            // Time, subject and location on lines of their own where the
            // block is tall enough, else after the time on one line.
            const int ch = dc.GetCharHeight();
            if (h >= 2 * ch + 2) {
                const bool ownLine = !it.location.empty() && h >= 3 * ch + 2;
                dc.DrawText(wxControl::Ellipsize(ownLine ? wxString(it.text) : OneLineText(it), dc, wxELLIPSIZE_END,
                                                 r.width - 10),
                            r.x + 7, r.y + 2 + ch);
                if (ownLine) {
                    dc.SetTextForeground(wxColour(70, 70, 85));
                    dc.DrawText(wxControl::Ellipsize(wxString(it.location), dc, wxELLIPSIZE_END, r.width - 10),
                                r.x + 7, r.y + 2 + 2 * ch);
                }
            } else {
                dc.SetFont(bold);
                const int after = 7 + dc.GetTextExtent(it.start.Format("%H:%M")).x + 6;
                dc.SetFont(regular);
                dc.DrawText(wxControl::Ellipsize(OneLineText(it), dc, wxELLIPSIZE_END, r.width - after - 4),
                            r.x + after, r.y + 2);
            }
            dc.DestroyClippingRegion();
            rects_[shown[k]] = r.Intersect(wxRect(kRulerWidth, top, size.x - kRulerWidth, size.y - top));
        }
    }

    // The fixed header and band, drawn last so the hours pass under them.
    dc.SetPen(wxPen(grid));
    dc.SetBrush(wxBrush(headerBack));
    dc.DrawRectangle(0, 0, size.x, kHeaderHeight);
    dc.SetBrush(wxBrush(wxColour(244, 247, 251)));
    dc.DrawRectangle(0, kHeaderHeight, size.x, bandH);
    dc.SetTextForeground(text);
    for (int c = 0; c < columns; ++c) {
        const wxDateTime day = from + wxDateSpan::Days(c);
        dc.SetFont(day.IsSameDate(today) ? bold : regular);
        if (day.IsSameDate(today)) {
            dc.SetBrush(wxBrush(wxColour(255, 236, 170)));
            dc.DrawRectangle(kRulerWidth + c * cw, 0, cw, kHeaderHeight);
        }
        // Narrow columns (a small window's week) take a shorter date
        // before any is cut: "Mon 23/08", "Mon 23", "23".
        wxString label;
        for (const char* format : {columns == 1 ? "%A %d %B %Y" : "%a %d/%m", "%a %d", "%d"}) {
            label = day.Format(format);
            if (dc.GetTextExtent(label).x <= cw - 8) break;
        }
        label = wxControl::Ellipsize(label, dc, wxELLIPSIZE_END, cw - 8);
        shownDays_.push_back(label);
        dc.DrawText(label, kRulerWidth + c * cw + 6,
                    (kHeaderHeight - dc.GetCharHeight()) / 2);
        dc.DrawLine(kRulerWidth + c * cw, 0, kRulerWidth + c * cw, top);
    }
    dc.SetFont(regular);
    for (int b = 0; b < bandRows; ++b) {
        const Item& it = items_[band[static_cast<size_t>(b)]];
        const wxDateTime s = std::max(DayOf(it.start), from);
        wxDateTime e = it.end;
        if (e > to) e = to;
        const int firstCol = static_cast<int>((s - from).GetDays());
        int lastCol = static_cast<int>((DayOf(e - wxTimeSpan::Seconds(1)) - from).GetDays());
        lastCol = std::clamp(lastCol, firstCol, columns - 1);
        const wxRect r(kRulerWidth + firstCol * cw + 2, kHeaderHeight + 2 + b * kBandRowHeight,
                       (lastCol - firstCol + 1) * cw - 4, kBandRowHeight - 2);
        dc.SetPen(wxPen(Stripe(it.colour)));
        dc.SetBrush(wxBrush(Fill(it.colour)));
        dc.DrawRectangle(r);
        dc.DrawText(wxControl::Ellipsize(OneLineText(it), dc, wxELLIPSIZE_END, r.width - 8), r.x + 4, r.y + 1);
        rects_[band[static_cast<size_t>(b)]] = r;
    }
    if (static_cast<int>(band.size()) > bandRows) {
        dc.SetTextForeground(wxColour(60, 90, 160));
        dc.DrawText(wxString::Format("+%zu", band.size() - static_cast<size_t>(bandRows)), 6, kHeaderHeight + 2);
    }
    dc.SetTextForeground(wxColour(90, 90, 100));
    dc.DrawText(anchor_.Format("%Y"), 6, (kHeaderHeight - dc.GetCharHeight()) / 2);
}
