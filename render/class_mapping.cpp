#include "render/class_mapping.h"

namespace render {

namespace {

struct ClassKey {
    const wchar_t* key;
    int value;
};

// The keys are plain ASCII, so only ASCII letters are folded: a locale that
// upper-cases 'i' to a dotted capital I (Turkish) must not stop "ipm.note"
// from being mail, and no non-ASCII letter may fold onto a key letter.
void UpperAscii(std::wstring& text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - (L'a' - L'A'));
    }
}

// Order matters: the first key found anywhere in the class wins.
template <size_t N>
int FirstMatch(std::wstring text, const ClassKey (&keys)[N], int fallback) {
    UpperAscii(text);
    for (const ClassKey& k : keys) {
        if (text.find(k.key) != std::wstring::npos) return k.value;
    }
    return fallback;
}

constexpr ClassKey kItemKeys[] = {
    {L"IPM.CONTACT", ImageIndexOf(ItemKind::Contact)},
    {L"IPM.TASK", ImageIndexOf(ItemKind::Task)},
    {L"IPM.NOTE", ImageIndexOf(ItemKind::Mail)},
    {L"IPM.POST", ImageIndexOf(ItemKind::Mail)},
    {L"IPM.APPO", ImageIndexOf(ItemKind::Appointment)},
    {L"IPM.SCHEDULE", ImageIndexOf(ItemKind::Appointment)},
    {L"MEETING", ImageIndexOf(ItemKind::Appointment)},
    {L"IPM.ACTIVITY", ImageIndexOf(ItemKind::Journal)},
    {L"IPM.STICK", ImageIndexOf(ItemKind::StickyNote)},
    {L"IPM.DIST", ImageIndexOf(ItemKind::DistList)},
};

constexpr ClassKey kFolderImageKeys[] = {
    {L"IPF.NOTE", kFolderImageMail},
    {L"IPF.TASK", kFolderImageTasks},
    {L"IPF.CONTACT", kFolderImageContacts},
    {L"IPF.APPOINT", kFolderImageCalendar},
    {L"IPF.STICKY", kFolderImageNotes},
    {L"IPF.JOURNA", kFolderImageJournal},
};

constexpr ClassKey kFolderCodeKeys[] = {
    {L"IPF.NOTE", kFolderCodeMail},
    {L"IPF.TASK", kFolderCodeTasks},
    {L"IPF.CONTACT", kFolderCodeContacts},
    {L"IPF.APPOINT", kFolderCodeCalendar},
    {L"IPF.STICKY", kFolderCodeNotes},
    {L"IPF.JOURNA", kFolderCodeJournal},
};

}  // namespace

ItemKind ItemKindFromClass(std::wstring messageClass) {
    return static_cast<ItemKind>(FirstMatch(std::move(messageClass), kItemKeys, ImageIndexOf(ItemKind::Mail)));
}

int FolderImageFromClass(std::wstring containerClass) {
    return FirstMatch(std::move(containerClass), kFolderImageKeys, kFolderImageMail);
}

int FolderClassCode(std::wstring containerClass) {
    return FirstMatch(std::move(containerClass), kFolderCodeKeys, kFolderCodeMail);
}

}  // namespace render
