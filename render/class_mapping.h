#pragma once

#include <string>

namespace render {

// Item kinds. Their values double as the item's image index in the item
// list, and are the numbers `show` prints.
enum class ItemKind : int { Mail = 0, Journal = 6, Task = 7, Appointment = 8, Contact = 9, StickyNote = 10, DistList = 11 };

constexpr int ImageIndexOf(ItemKind kind) { return static_cast<int>(kind); }

// Folder images in the folder tree's image list.
constexpr int kFolderImageCalendar = 1;
constexpr int kFolderImageJournal = 4;
constexpr int kFolderImageNotes = 5;
constexpr int kFolderImageTasks = 8;
constexpr int kFolderImageMail = 10;
constexpr int kFolderImageContacts = 11;

// Folder type codes handed to the Outlook engine when it creates a folder.
constexpr int kFolderCodeMail = 1;
constexpr int kFolderCodeTasks = 2;
constexpr int kFolderCodeContacts = 3;
constexpr int kFolderCodeCalendar = 4;
constexpr int kFolderCodeNotes = 5;
constexpr int kFolderCodeJournal = 6;

// Message class (PidTagMessageClass) to item kind: 0, 6, 7, 8, 9, 10 or 11.
ItemKind ItemKindFromClass(std::wstring messageClass);

// Container class (PidTagContainerClass) to folder tree image: 1, 4, 5, 8, 10 or 11.
int FolderImageFromClass(std::wstring containerClass);

// Container class to the folder type code, 1 to 6.
int FolderClassCode(std::wstring containerClass);

}  // namespace render
