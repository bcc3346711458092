/*
 * Paints a scrolling grid of text cards and handles selection and tooltips by mouse. AddCard
 * appends to two parallel vectors, texts and titles, and the virtual size is recomputed from their
 * length. CardRect turns an index into a client rectangle for painting, and HitTest reverses that
 * for the mouse, so both must use the same 5-pixel margin and cell size. An index of -1 means no
 * card, for the selection as for the tip.
 */
#include "views/contact_card_grid.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>
#include <wx/tokenzr.h>

#include "render/card_title.h"
#include "views/item_artwork.h"

namespace {

// Text cut to `width` with an ellipsis.
wxString FitText(wxDC& dc, const wxString& text, int width) {
    // Widths are measured in the DC's current font, so the caller must set the font first.
    return wxControl::Ellipsize(text, dc, wxELLIPSIZE_END, width);
}

}  // namespace

CContactCardGrid::CContactCardGrid(wxWindow* parent)
    : wxScrolledCanvas(parent, 500, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE | wxVSCROLL) {
    // wxAutoBufferedPaintDC requires this style; OnPaint then clears the whole background itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetBackgroundColour(wxColour(238, 242, 248));
    SetScrollRate(0, 20);
    Bind(wxEVT_PAINT, &CContactCardGrid::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CContactCardGrid::OnMouse, this);
    Bind(wxEVT_MOTION, &CContactCardGrid::OnMouse, this);
    Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) {
        // Forgetting the card lets the tip return when the mouse re-enters the same one, since
        // OnMouse acts just on a change of card.
        tipCard_ = -1;
        tip_.clear();
        UnsetToolTip();
        e.Skip();
    });
}

void CContactCardGrid::Clear() {
    texts_.clear();
    titles_.clear();
    selected_ = -1;
    tipCard_ = -1;
    tip_.clear();
    UpdateVirtualSize();
    Refresh();
}

void CContactCardGrid::AddCard(const std::wstring& text) {
    texts_.push_back(text);
    // The title is worked out once here, not on each paint. Both vectors must grow together, as
    // OnPaint reads them with one index.
    titles_.push_back(render::CardTitle(text));
    UpdateVirtualSize();
    Refresh();
}

void CContactCardGrid::UpdateVirtualSize() {
    // Rounds up, so one card more than a full row adds a row. An empty grid has none and keeps
    // just the 10 pixels of margin.
    const size_t rows = (texts_.size() + kColumns - 1) / kColumns;
    SetVirtualSize(kColumns * kCellWidth + 10, static_cast<int>(rows) * kCellHeight + 10);
}

wxRect CContactCardGrid::CardRect(size_t index) const {
    const int col = static_cast<int>(index % kColumns), row = static_cast<int>(index / kColumns);
    // Scrolling is already applied here, so OnPaint must not shift the DC's origin as well or
    // cards would move twice.
    const wxPoint p = CalcScrolledPosition(wxPoint(5 + col * kCellWidth, 5 + row * kCellHeight));
    return wxRect(p, wxSize(kCellWidth, kCellHeight));
}

long CContactCardGrid::HitTest(const wxPoint& client) const {
    const wxPoint p = CalcUnscrolledPosition(client);
    // Checked before dividing, because integer division rounds toward zero: x = 2 gives -3, which
    // would land in column 0.
    if (p.x < 5 || p.y < 5) return -1;
    const int col = (p.x - 5) / kCellWidth, row = (p.y - 5) / kCellHeight;
    // Without this, a point right of the last column would count as a card in the next row.
    if (col >= kColumns) return -1;
    const size_t index = static_cast<size_t>(row) * kColumns + static_cast<size_t>(col);
    return index < texts_.size() ? static_cast<long>(index) : -1;
}

void CContactCardGrid::Select(long index) {
    // An index out of range clears the selection, which is how a click on empty space deselects.
    selected_ = index >= 0 && static_cast<size_t>(index) < texts_.size() ? index : -1;
    Refresh();
}

void CContactCardGrid::OnMouse(wxMouseEvent& e) {
    const long hit = HitTest(e.GetPosition());
    if (e.LeftDown()) {
        Select(hit);
        SetFocus();
    }
    if (hit != tipCard_) {
        // The title tip: the whole card text over the card.
        tipCard_ = hit;
        tip_ = hit >= 0 ? wxString(texts_[static_cast<size_t>(hit)]) : wxString();
        tip_.Replace("\r", "");
        tip_.Trim();
        if (tip_.empty())
            UnsetToolTip();
        else
            SetToolTip(tip_);
    }
    e.Skip();
}

void CContactCardGrid::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    if (texts_.empty()) return;
    static const wxBitmap plain = item_artwork::CardFace(false), chosen = item_artwork::CardFace(true);
    const wxFont regular = GetFont();
    const wxFont bold = regular.Bold();
    const wxRect view(wxPoint(0, 0), GetClientSize());
    const int lineHeight = dc.GetCharHeight();
    for (size_t i = 0; i < texts_.size(); ++i) {
        const wxRect r = CardRect(i);
        if (!r.Intersects(view)) continue;
        const wxBitmap& face = static_cast<long>(i) == selected_ ? chosen : plain;
        // The face's bottom-right corner at the cell's.
        dc.DrawBitmap(face, r.GetRight() + 1 - face.GetWidth(), r.GetBottom() + 1 - face.GetHeight());
        dc.SetTextForeground(wxColour(20, 40, 80));
        dc.SetFont(bold);
        // The title starts 50 pixels in and stops 15 short of the right edge. Bold is already set,
        // so the cut is measured in the font that is drawn.
        const wxRect titleBox(r.x + 50, r.y + 18, r.width - 50 - 15, lineHeight);
        dc.DrawText(FitText(dc, wxString(titles_[i]), titleBox.width), titleBox.GetTopLeft());
        dc.SetFont(regular);
        dc.SetTextForeground(wxColour(40, 40, 40));
        // The text below, line by line, each cut to the card.
        const wxRect textBox(r.x + 14, r.y + 48, r.width - 14 - 15, r.height - 48 - 10);
        // Must be lifted again after the text, or the next card would be clipped to this box.
        dc.SetClippingRegion(textBox);
        int y = textBox.y;
        wxStringTokenizer lines(wxString(texts_[i]), "\n", wxTOKEN_RET_EMPTY_ALL);
        // Draws whole lines only. In a box from y = 100 to 149 with 16-pixel lines, they start at
        // 100, 116 and 132; a fourth at 148 would end at 164.
        while (lines.HasMoreTokens() && y + lineHeight <= textBox.GetBottom() + 1) {
            wxString line = lines.GetNextToken();
            line.Replace("\r", "");
            if (line.Trim().empty()) continue;
            // True on the last line that fits (132 + 32 is past 150 in that box), so the dots show
            // that more text follows.
            if (y + 2 * lineHeight > textBox.GetBottom() + 1 && lines.HasMoreTokens()) line += " ...";
            dc.DrawText(FitText(dc, line, textBox.width), textBox.x, y);
            y += lineHeight;
        }
        dc.DestroyClippingRegion();
    }
}
