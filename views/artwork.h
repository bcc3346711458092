#pragma once

#include <wx/bitmap.h>
#include <wx/imaglist.h>

class wxWindow;

// The program's own pictures, drawn at run time so that no binary artwork
// has to live in the sources.
namespace artwork {

// Folder images by index: 1 calendar, 4 journal, 5 notes, 8 tasks,
// 9 the store, 10 mail and every other class, 11 contacts; the rest are
// plain folders.
constexpr int kFolderImageCount = 13;
wxBitmap FolderImage(int index);
wxImageList* NewFolderImageList();

// State images of the folder tree: 0 none, 1 unchecked, 2 checked,
// 3 partly checked below (drawn only, never a folder's own state).
enum StateImage { kStateNone = 0, kStateUnchecked = 1, kStateChecked = 2, kStatePartial = 3 };
wxImageList* NewStateImageList(wxWindow* win);

// The banner: a strip stretched along the bottom and the product mark at
// the bottom-right corner (the web link area).
wxBitmap BannerStrip();  // 244 x 67
wxBitmap BannerLogo();   // 160 x 51
wxBitmap AboutPicture(); // 64 x 64

}  // namespace artwork
