/*
 * Paints a fixed-height band in layers, background, stretched strip, logo and name, and reports
 * clicks near its right edge through onLink. The hand cursor and the click share one hit test, so
 * the pointer shows where a click works.
 */
#include "app/banner_bar.h"

#include <wx/dcbuffer.h>

#include "views/artwork.h"

const wxColour CBannerBar::kBackground(221, 241, 249);

CBannerBar::CBannerBar(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, kHeight)),
      strip_(artwork::BannerStrip()),
      logo_(artwork::BannerLogo()) {
    SetName("Standard");
    // wxAutoBufferedPaintDC needs this style. It also turns off the separate background erase, so
    // OnPaint has to fill the whole area itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(wxSize(-1, kHeight));
    Bind(wxEVT_PAINT, &CBannerBar::OnPaint, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        // The logo hangs from the right edge and the strip's width follows the window, so a resize
        // repaints everything.
        Refresh();
        e.Skip();
    });
    Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
        SetCursor(InLinkArea(e.GetPosition()) ? wxCursor(wxCURSOR_HAND) : wxNullCursor);
        e.Skip();
    });
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) {
        if (InLinkArea(e.GetPosition()) && onLink) onLink();
        e.Skip();
    });
}

bool CBannerBar::InLinkArea(const wxPoint& p) const {
    const wxSize s = GetClientSize();
    // In a client area 1000 wide, 1000 - 155 = 845, so the link starts at x = 846.
    return p.x > s.x - kLinkWidth && p.y >= 0 && p.y < s.y;
}

void CBannerBar::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    const wxSize s = GetClientSize();
    dc.SetBackground(wxBrush(kBackground));
    dc.Clear();
    // The strip is stretched along the bottom left of the mark.
    const int stripWidth = s.x - logo_.GetWidth();
    if (stripWidth > 0) {
        wxMemoryDC src(strip_);
        dc.StretchBlit(0, s.y - strip_.GetHeight(), stripWidth, strip_.GetHeight(), &src, 0, 0, strip_.GetWidth(),
                       strip_.GetHeight());
    }
    dc.DrawBitmap(logo_, s.x - logo_.GetWidth(), s.y - logo_.GetHeight());
    // The product's name in the free space at the left.
    dc.SetTextForeground(wxColour(30, 70, 130));
    dc.SetFont(wxFontInfo(15).Bold().Family(wxFONTFAMILY_SWISS));
    dc.DrawText("Morvane for OST to PST", 16, 10);
}
