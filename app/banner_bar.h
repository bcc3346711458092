#pragma once

#include <wx/panel.h>

#include <functional>

// The banner under the menu bar: a light blue band with our artwork along
// the bottom and the product mark at the bottom-right corner, which is also
// the web link.
class CBannerBar : public wxPanel {
public:
    static constexpr int kHeight = 67;
    static constexpr int kLinkWidth = 155;
    static const wxColour kBackground;

    explicit CBannerBar(wxWindow* parent);
    // Called on a click in the link area.
    std::function<void()> onLink;
    bool InLinkArea(const wxPoint& client) const;
    // Decoration, clicked with the mouse: Tab passes it by.
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

private:
    void OnPaint(wxPaintEvent&);
    wxBitmap strip_, logo_;
};
