#pragma once

#include <wx/bitmap.h>
#include <wx/imaglist.h>

// Pictures of the item views, drawn at run time: the grid's row and header
// images, the list toolbar's buttons and the contact cards.
namespace item_artwork {

// Row images of the item grid: 0 unread mail, 1 read mail, 2 high
// importance, 3 low importance, 4 (unused), 5 paper clip, 6 journal entry,
// 7 task, 8 appointment, 9 contact, 10 sticky note, 11 distribution list.
// Then the header images: kHeaderIcon, kHeaderImportance, kHeaderAttachment.
constexpr int kRowImageCount = 12;
constexpr int kHeaderIcon = 12;
constexpr int kHeaderImportance = 13;
constexpr int kHeaderAttachment = 14;
wxBitmap RowImage(int index);
wxImageList* NewRowImageList();

// The list toolbar's buttons (16 x 15): 0 report, 1 stop, 2 calendar on/off,
// 3 day, 4 work week, 5 week, 6 month, 7 previous, 8 today, 9 next.
wxBitmap ToolImage(int index);

// Contact card faces, 259 x 175: plain and selected.
wxBitmap CardFace(bool selected);

// A file's picture for the attachment list, by its extension.
wxBitmap AttachmentImage(const wxString& fileName);

}  // namespace item_artwork
