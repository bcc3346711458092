#pragma once

#include <wx/scrolwin.h>

#include <string>
#include <vector>

// The contact cards of a contacts folder: three cards a row, each drawn
// on its card face with the "FILE UNDER" title in bold and the contact's
// text below it, both cut with an ellipsis; the whole text shows as a tip
// over the card under the mouse. Only the rows on screen are drawn.
class CContactCardGrid : public wxScrolledCanvas {
public:
    static constexpr int kColumns = 3;
    static constexpr int kCellWidth = 260;
    static constexpr int kCellHeight = 180;

    explicit CContactCardGrid(wxWindow* parent);

    void Clear();
    void AddCard(const std::wstring& text);
    size_t size() const { return texts_.size(); }
    const std::wstring& Text(size_t i) const { return texts_[i]; }
    const std::wstring& Title(size_t i) const { return titles_[i]; }
    long selected() const { return selected_; }
    void Select(long index);
    // The card under a point of the window, -1 for none.
    long HitTest(const wxPoint& client) const;
    // The card rectangle in window coordinates.
    wxRect CardRect(size_t index) const;
    // The text of the tip shown over the card under the mouse ("" when none).
    const wxString& tipText() const { return tip_; }

private:
    void OnPaint(wxPaintEvent& e);
    void OnMouse(wxMouseEvent& e);
    void UpdateVirtualSize();

    std::vector<std::wstring> texts_, titles_;
    long selected_ = -1;
    long tipCard_ = -1;
    wxString tip_;
};
