/*
 * Draws small bitmaps in code with fixed pixel coordinates and packs the 16 x 16 ones into image
 * lists. Canvas makes a filled bitmap, and a drawing function then selects it into a memory DC and
 * paints on it. Position in a list carries the meaning: an entry's index is the argument given to
 * FolderImage, or the StateImage value, so the drawing order must stay in step with the header.
 * The functions share no state, and the lists are handed out as raw pointers with no copy kept
 * here.
 */
#include "views/artwork.h"

#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/renderer.h>

#include <cmath>

namespace artwork {

namespace {

wxBitmap Canvas(int w, int h, const wxColour& back) {
    wxBitmap bmp(w, h, 24);
    wxMemoryDC dc(bmp);
    dc.SetBackground(wxBrush(back));
    dc.Clear();
    return bmp;
}

// The body is drawn second and covers the lower part of the tab. The tab fills rows 3 to 5 and the
// body starts at row 4, so just row 3 of the tab stays visible above it.
void Folder(wxDC& dc, const wxColour& body, const wxColour& edge) {
    dc.SetPen(wxPen(edge));
    dc.SetBrush(wxBrush(body));
    dc.DrawRectangle(1, 3, 6, 3);       // tab
    dc.DrawRectangle(1, 4, 14, 10);     // body
}

}  // namespace

// An index without its own case, even one outside the list's range, gets the grey folder rather
// than an error. Magenta is the transparent key colour, so no picture may use it for its own
// pixels.
wxBitmap FolderImage(int index) {
    const wxColour magenta(255, 0, 255);
    wxBitmap bmp = Canvas(16, 16, magenta);
    {
        // The inner block ends the DC's life before SetMask runs. A bitmap should not be selected
        // into a DC while a mask is built from it.
        wxMemoryDC dc(bmp);
        switch (index) {
            case 1:  // calendar: a page with a blue top and a grid
                dc.SetPen(wxPen(wxColour(40, 70, 140)));
                dc.SetBrush(*wxWHITE_BRUSH);
                dc.DrawRectangle(1, 2, 14, 13);
                dc.SetBrush(wxBrush(wxColour(60, 110, 200)));
                dc.DrawRectangle(1, 2, 14, 4);
                dc.SetPen(wxPen(wxColour(150, 160, 190)));
                for (int x = 4; x < 14; x += 3) dc.DrawLine(x, 7, x, 14);
                dc.DrawLine(2, 10, 14, 10);
                break;
            case 4:  // journal: a purple book
                dc.SetPen(wxPen(wxColour(70, 30, 90)));
                dc.SetBrush(wxBrush(wxColour(140, 80, 170)));
                dc.DrawRectangle(3, 1, 10, 14);
                dc.SetPen(*wxWHITE_PEN);
                dc.DrawLine(5, 4, 11, 4);
                dc.DrawLine(5, 6, 11, 6);
                break;
            case 5:  // notes: a yellow sticky note
                dc.SetPen(wxPen(wxColour(160, 140, 20)));
                dc.SetBrush(wxBrush(wxColour(255, 236, 110)));
                dc.DrawRectangle(2, 2, 12, 12);
                dc.DrawLine(4, 6, 12, 6);
                dc.DrawLine(4, 9, 12, 9);
                break;
            case 8:  // tasks: a clipboard with a tick
                dc.SetPen(wxPen(wxColour(30, 100, 40)));
                dc.SetBrush(*wxWHITE_BRUSH);
                dc.DrawRectangle(2, 2, 12, 13);
                dc.SetPen(wxPen(wxColour(30, 150, 50), 2));
                dc.DrawLine(4, 9, 7, 12);
                dc.DrawLine(7, 12, 12, 5);
                break;
            case 9:  // the store: a grey drum
                dc.SetPen(wxPen(wxColour(60, 60, 70)));
                dc.SetBrush(wxBrush(wxColour(150, 160, 180)));
                dc.DrawRectangle(2, 4, 12, 9);
                dc.DrawEllipse(2, 1, 12, 6);
                dc.DrawEllipse(2, 10, 12, 5);
                dc.SetPen(wxPen(wxColour(150, 160, 180)));
                dc.DrawLine(3, 12, 13, 12);
                break;
            case 11:  // contacts: a card with a head
                dc.SetPen(wxPen(wxColour(150, 80, 20)));
                dc.SetBrush(wxBrush(wxColour(255, 200, 140)));
                dc.DrawRectangle(1, 3, 14, 11);
                dc.SetBrush(wxBrush(wxColour(200, 110, 40)));
                dc.DrawCircle(6, 7, 2);
                dc.DrawRectangle(3, 10, 6, 3);
                break;
            case 10:
                Folder(dc, wxColour(250, 214, 100), wxColour(170, 130, 30));
                break;
            default:
                Folder(dc, wxColour(225, 225, 225), wxColour(120, 120, 120));
                break;
        }
    }
    // The bitmap takes ownership of the mask, so it is not deleted here.
    bmp.SetMask(new wxMask(bmp, magenta));
    return bmp;
}

wxImageList* NewFolderImageList() {
    auto* list = new wxImageList(16, 16, true, kFolderImageCount);
    for (int i = 0; i < kFolderImageCount; ++i) list->Add(FolderImage(i));
    return list;
}

wxImageList* NewStateImageList(wxWindow* win) {
    auto* list = new wxImageList(16, 16, true, 4);
    // The order follows StateImage: -1 leaves the blank image for kStateNone, then come unchecked,
    // checked and partly checked. The test for f >= 0 keeps -1 from reaching the renderer as a
    // flag set.
    const int flags[] = {-1, 0, wxCONTROL_CHECKED, wxCONTROL_UNDETERMINED};
    for (int f : flags) {
        wxBitmap bmp = Canvas(16, 16, *wxWHITE);
        if (f >= 0) {
            wxMemoryDC dc(bmp);
            wxRendererNative::Get().DrawCheckBox(win, dc, wxRect(1, 1, 14, 14), f);
        }
        list->Add(bmp);
    }
    return list;
}

wxBitmap BannerStrip() {
    wxBitmap bmp = Canvas(244, 67, wxColour(221, 241, 249));
    wxMemoryDC dc(bmp);
    // Soft waves along the bottom of the banner.
    for (int i = 0; i < 3; ++i) {
        wxColour c(140 + 25 * i, 200 + 15 * i, 235);
        dc.SetPen(wxPen(c, 3));
        for (int x = 0; x < 244; x += 4) {
            // Each wave lies 6 pixels lower and is shifted by 30 pixels along the sine. The cast
            // cuts the swing to at most 3 pixels, so the lowest wave (i = 2) stays between y = 59
            // and 65, and its 3-pixel pen just fits the 67 rows. From one 4-pixel step to the next
            // y changes by at most 1, which keeps the line unbroken.
            const int y = 50 + 6 * i + static_cast<int>(4 * std::sin((x + 30 * i) / 18.0));
            dc.DrawLine(x, y, x + 4, y);
        }
    }
    return bmp;
}

wxBitmap BannerLogo() {
    // The same background colour as BannerStrip, so the logo's edges do not show where the two
    // meet.
    wxBitmap bmp = Canvas(160, 51, wxColour(221, 241, 249));
    wxMemoryDC dc(bmp);
    dc.SetPen(wxPen(wxColour(40, 90, 160)));
    dc.SetBrush(wxBrush(wxColour(50, 110, 190)));
    dc.DrawRoundedRectangle(6, 8, 34, 34, 6);
    dc.SetTextForeground(*wxWHITE);
    // Font sizes are in points while the canvas is in pixels, so text grows with the display
    // resolution and is cut at the bitmap's edge if it no longer fits.
    wxFont big(wxFontInfo(18).Bold().Family(wxFONTFAMILY_SWISS));
    dc.SetFont(big);
    dc.DrawText("M", 12, 12);
    dc.SetTextForeground(wxColour(30, 70, 130));
    wxFont f(wxFontInfo(11).Bold().Family(wxFONTFAMILY_SWISS));
    dc.SetFont(f);
    dc.DrawText("Morvane", 48, 9);
    dc.SetFont(wxFontInfo(8).Family(wxFONTFAMILY_SWISS).Underlined());
    dc.SetTextForeground(wxColour(20, 80, 170));
    dc.DrawText("Visit our site", 48, 28);
    return bmp;
}

wxBitmap AboutPicture() {
    wxBitmap bmp = Canvas(64, 64, *wxWHITE);
    wxMemoryDC dc(bmp);
    dc.SetPen(wxPen(wxColour(40, 90, 160)));
    dc.SetBrush(wxBrush(wxColour(50, 110, 190)));
    dc.DrawRoundedRectangle(4, 4, 56, 56, 10);
    dc.SetTextForeground(*wxWHITE);
    dc.SetFont(wxFontInfo(28).Bold().Family(wxFONTFAMILY_SWISS));
    // The extent depends on the font set just above, so it must be measured after SetFont. A
    // letter 30 x 44 pixels in size would be drawn at (17, 10).
    const wxSize s = dc.GetTextExtent("M");
    dc.DrawText("M", (64 - s.x) / 2, (64 - s.y) / 2);
    return bmp;
}

}  // namespace artwork
