/*
 * Draws the small pictures with plain device context calls, so no image files are needed. The row,
 * toolbar and attachment pictures take one path: Canvas gives a bitmap filled with the key colour,
 * a memory DC draws on it, and Masked makes what is left of the key colour transparent. CardFace
 * stands apart and returns an opaque bitmap. Nothing is cached, so each call draws afresh. The
 * index passed in is the contract with the callers, and NewRowImageList keeps it as the position
 * in the list.
 */
#include "views/item_artwork.h"

#include <wx/dcmemory.h>
#include <wx/filename.h>

namespace item_artwork {

namespace {

// The key colour of the mask: a pixel left in exactly this colour turns transparent, so no picture
// may use it as a visible colour.
const wxColour kMagenta(255, 0, 255);

wxBitmap Canvas(int w, int h) {
    wxBitmap bmp(w, h, 24);
    wxMemoryDC dc(bmp);
    dc.SetBackground(wxBrush(kMagenta));
    dc.Clear();
    return bmp;
}

// The bitmap takes ownership of the mask. It must no longer be selected into a DC when it gets
// here, which is why the callers draw inside an inner block that ends first.
wxBitmap Masked(wxBitmap bmp) {
    bmp.SetMask(new wxMask(bmp, kMagenta));
    return bmp;
}

// The open envelope is white with a raised flap, the closed one yellow. The body is drawn after
// the flap and covers its base line, so only the part above row 6 shows. The two fold lines run
// from the top corners to the middle at (8, 11).
void Envelope(wxDC& dc, bool open) {
    dc.SetPen(wxPen(wxColour(110, 110, 120)));
    dc.SetBrush(wxBrush(open ? wxColour(250, 250, 250) : wxColour(255, 236, 160)));
    if (open) {
        const wxPoint flap[] = {{1, 7}, {8, 2}, {15, 7}};
        dc.DrawPolygon(3, flap);
    }
    dc.DrawRectangle(1, 6, 15, 9);
    dc.DrawLine(1, open ? 7 : 6, 8, 11);
    dc.DrawLine(8, 11, 15, open ? 7 : 6);
}

// Leaves its pen and brush selected in the DC; the calendar picture relies on that and draws its
// header band with the same edge pen.
void Page(wxDC& dc, const wxColour& edge, const wxColour& fill) {
    dc.SetPen(wxPen(edge));
    dc.SetBrush(wxBrush(fill));
    dc.DrawRectangle(2, 1, 12, 14);
}

}  // namespace

wxBitmap RowImage(int index) {
    wxBitmap bmp = Canvas(16, 16);
    {
        // The DC lives only in this block, so the bitmap is free again before Masked works on it.
        wxMemoryDC dc(bmp);
        switch (index) {
            case 0: Envelope(dc, false); break;
            case 1: Envelope(dc, true); break;
            case 2:  // high importance: a red exclamation mark
            case kHeaderImportance:
                dc.SetPen(*wxTRANSPARENT_PEN);
                // The row image and the header image share one shape and differ only in colour:
                // red for index 2, grey for the header.
                dc.SetBrush(wxBrush(index == 2 ? wxColour(210, 30, 30) : wxColour(90, 90, 90)));
                dc.DrawRectangle(7, 2, 3, 8);
                dc.DrawRectangle(7, 12, 3, 3);
                break;
            case 3: {  // low importance: a blue arrow down
                dc.SetPen(*wxTRANSPARENT_PEN);
                dc.SetBrush(wxBrush(wxColour(30, 90, 200)));
                dc.DrawRectangle(7, 2, 3, 7);
                // The shaft fills rows 2 to 8, so the head starts at row 9 and comes to its point
                // at row 14.
                const wxPoint head[] = {{4, 9}, {13, 9}, {8, 14}};
                dc.DrawPolygon(3, head);
                break;
            }
            case 5:  // paper clip
            case kHeaderAttachment:
                dc.SetPen(wxPen(index == 5 ? wxColour(70, 70, 80) : wxColour(90, 90, 90), 1));
                // With no fill the inside of the clip keeps the key colour, and the row's
                // background shows through it.
                dc.SetBrush(*wxTRANSPARENT_BRUSH);
                dc.DrawRoundedRectangle(5, 1, 6, 13, 3);
                dc.DrawRoundedRectangle(7, 4, 3, 8, 1);
                break;
            case 6:  // journal: a purple book
                dc.SetPen(wxPen(wxColour(70, 30, 90)));
                dc.SetBrush(wxBrush(wxColour(150, 90, 180)));
                dc.DrawRectangle(3, 1, 11, 14);
                dc.SetPen(*wxWHITE_PEN);
                dc.DrawLine(6, 4, 12, 4);
                dc.DrawLine(6, 7, 12, 7);
                break;
            case 7:  // task: a clipboard with a tick
                Page(dc, wxColour(40, 100, 50), *wxWHITE);
                dc.SetPen(wxPen(wxColour(30, 150, 50), 2));
                dc.DrawLine(4, 8, 7, 11);
                dc.DrawLine(7, 11, 12, 4);
                break;
            case 8:  // appointment: a calendar page
                Page(dc, wxColour(40, 70, 140), *wxWHITE);
                dc.SetBrush(wxBrush(wxColour(60, 110, 200)));
                dc.DrawRectangle(2, 1, 12, 4);
                dc.SetPen(wxPen(wxColour(150, 160, 190)));
                // Gives lines at x = 5, 8 and 11, which cut the page into four columns.
                for (int x = 5; x < 14; x += 3) dc.DrawLine(x, 6, x, 14);
                dc.DrawLine(3, 10, 13, 10);
                break;
            case 9:  // contact: a card with a head
                dc.SetPen(wxPen(wxColour(150, 80, 20)));
                dc.SetBrush(wxBrush(wxColour(255, 210, 150)));
                dc.DrawRectangle(1, 3, 14, 11);
                dc.SetBrush(wxBrush(wxColour(200, 110, 40)));
                dc.DrawCircle(6, 7, 2);
                dc.DrawRectangle(3, 10, 6, 3);
                break;
            case 10:  // sticky note
                dc.SetPen(wxPen(wxColour(160, 140, 20)));
                dc.SetBrush(wxBrush(wxColour(255, 236, 110)));
                dc.DrawRectangle(2, 2, 12, 12);
                dc.DrawLine(4, 6, 12, 6);
                dc.DrawLine(4, 9, 12, 9);
                break;
            case 11:  // distribution list: two heads
                dc.SetPen(wxPen(wxColour(40, 80, 140)));
                dc.SetBrush(wxBrush(wxColour(120, 160, 220)));
                dc.DrawCircle(5, 5, 3);
                dc.DrawCircle(11, 5, 3);
                dc.DrawRectangle(1, 9, 7, 6);
                dc.DrawRectangle(8, 9, 7, 6);
                break;
            case kHeaderIcon:
                Envelope(dc, false);
                break;
            // Index 4 and an index out of range draw nothing, so the result is a fully transparent
            // picture, not an error.
            default:
                break;
        }
    }
    return Masked(bmp);
}

// The images go in by index from 0 to 14, so a position in the list equals the RowImage index; the
// blank image 4 has to be added too, or those after it would move down by one. The list is
// allocated here and handed to the caller.
wxImageList* NewRowImageList() {
    auto* list = new wxImageList(16, 16, true, kHeaderAttachment + 1);
    for (int i = 0; i <= kHeaderAttachment; ++i) list->Add(RowImage(i));
    return list;
}

wxBitmap ToolImage(int index) {
    wxBitmap bmp = Canvas(16, 15);
    {
        wxMemoryDC dc(bmp);
        const wxColour blue(40, 90, 170), grey(90, 90, 100);
        // Shared calendar page: frame, header band, then the column lines. It leaves the light
        // grid pen selected, and the month picture uses that for its own cross line.
        auto calendar = [&](int columns) {
            dc.SetPen(wxPen(blue));
            dc.SetBrush(*wxWHITE_BRUSH);
            dc.DrawRectangle(0, 1, 16, 14);
            dc.SetBrush(wxBrush(blue));
            dc.DrawRectangle(0, 1, 16, 4);
            dc.SetPen(wxPen(wxColour(120, 140, 190)));
            // Whole-number division, with the rest going to the last column: 5 columns give a
            // width of 2 and lines at x = 3, 5, 7 and 9, while 4 columns give 3 and lines at 4, 7
            // and 10. One column draws no line.
            const int w = 14 / columns;
            for (int c = 1; c < columns; ++c) dc.DrawLine(1 + c * w, 5, 1 + c * w, 14);
            if (columns == 7) dc.DrawLine(1, 9, 15, 9);
        };
        switch (index) {
            case 0:  // report: a page with a table
                dc.SetPen(wxPen(grey));
                dc.SetBrush(*wxWHITE_BRUSH);
                dc.DrawRectangle(2, 0, 12, 15);
                dc.SetPen(wxPen(blue));
                for (int y = 3; y < 14; y += 3) dc.DrawLine(4, y, 12, y);
                dc.DrawLine(7, 3, 7, 13);
                break;
            case 1:  // stop: a red octagon
                dc.SetPen(wxPen(wxColour(140, 0, 0)));
                dc.SetBrush(wxBrush(wxColour(215, 40, 40)));
                dc.DrawRoundedRectangle(2, 1, 12, 12, 3);
                dc.SetPen(wxPen(*wxWHITE, 2));
                dc.DrawLine(5, 7, 11, 7);
                break;
            case 2: calendar(1); dc.SetTextForeground(blue); dc.SetFont(wxFontInfo(6).Bold()); dc.DrawText("31", 3, 5); break;
            case 3: calendar(1); break;
            case 4: calendar(5); break;
            case 5: calendar(7); break;
            case 6: {
                calendar(4);
                dc.DrawLine(1, 9, 15, 9);
                break;
            }
            case 7:
            case 9: {
                dc.SetPen(wxPen(grey));
                dc.SetBrush(wxBrush(grey));
                const int dir = index == 7 ? -1 : 1;
                // The sign mirrors the triangle about x = 8: with -1 the base stands at x = 12 and
                // the point at 4, with 1 the base is at 4 and the point at 12.
                const wxPoint tri[] = {{8 - 4 * dir, 2}, {8 + 4 * dir, 7}, {8 - 4 * dir, 12}};
                dc.DrawPolygon(3, tri);
                break;
            }
            case 8:
                dc.SetPen(wxPen(blue));
                dc.SetBrush(wxBrush(wxColour(255, 230, 120)));
                dc.DrawCircle(8, 7, 6);
                break;
            default:
                break;
        }
    }
    return Masked(bmp);
}

wxBitmap CardFace(bool selected) {
    // A little smaller than the 260 x 180 cell of the contact card grid, which leaves a gap
    // between neighbouring cards. There is no mask here, so the area outside the rounded edge
    // stays white.
    wxBitmap bmp(259, 175, 24);
    wxMemoryDC dc(bmp);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    const wxColour edge = selected ? wxColour(60, 120, 200) : wxColour(180, 190, 205);
    dc.SetPen(wxPen(edge, selected ? 2 : 1));
    dc.SetBrush(wxBrush(selected ? wxColour(235, 243, 255) : wxColour(252, 252, 252)));
    // Leaves a margin of 4 pixels on every side: 4 + 251 is 255 of 259 across, and 4 + 167 is 171
    // of 175 down.
    dc.DrawRoundedRectangle(4, 4, 251, 167, 6);
    // The title band and a head-and-shoulders mark in it.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(selected ? wxColour(200, 222, 250) : wxColour(225, 233, 244)));
    dc.DrawRoundedRectangle(6, 6, 247, 38, 5);
    dc.SetBrush(wxBrush(wxColour(120, 140, 170)));
    dc.DrawCircle(28, 19, 7);
    dc.DrawEllipse(17, 27, 22, 14);
    return bmp;
}

wxBitmap AttachmentImage(const wxString& fileName) {
    // Only the name is looked at, and the file is never opened. Lower case makes "A.PDF" match
    // "pdf"; a name with no extension, or with one not listed below, keeps the grey band.
    const wxString ext = wxFileName(fileName).GetExt().Lower();
    wxColour band(120, 120, 130);
    if (ext == "pdf") band = wxColour(200, 40, 40);
    else if (ext == "doc" || ext == "docx" || ext == "rtf") band = wxColour(40, 90, 190);
    else if (ext == "xls" || ext == "xlsx" || ext == "csv") band = wxColour(30, 140, 70);
    else if (ext == "msg" || ext == "eml") band = wxColour(230, 170, 30);
    else if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "bmp") band = wxColour(150, 80, 180);
    wxBitmap bmp = Canvas(16, 16);
    {
        wxMemoryDC dc(bmp);
        dc.SetPen(wxPen(wxColour(110, 110, 120)));
        dc.SetBrush(*wxWHITE_BRUSH);
        dc.DrawRectangle(2, 0, 12, 16);
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(band));
        // The band fills columns 3 to 12, just inside the page's outline at 2 and 13.
        dc.DrawRectangle(3, 9, 10, 5);
    }
    return Masked(bmp);
}

}  // namespace item_artwork
