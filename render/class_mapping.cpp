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
    {L"IPM.CONTACT", kItemKindContact},
    {L"IPM.TASK", kItemKindTask},
    {L"IPM.NOTE", kItemKindMail},
    {L"IPM.POST", kItemKindMail},
    {L"IPM.APPO", kItemKindAppointment},
    {L"IPM.SCHEDULE", kItemKindAppointment},
    {L"MEETING", kItemKindAppointment},
    {L"IPM.ACTIVITY", kItemKindJournal},
    {L"IPM.STICK", kItemKindStickyNote},
    {L"IPM.DIST", kItemKindDistList},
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

int ItemKindFromClass(std::wstring messageClass) {
    return FirstMatch(std::move(messageClass), kItemKeys, kItemKindMail);
}

int FolderImageFromClass(std::wstring containerClass) {
    return FirstMatch(std::move(containerClass), kFolderImageKeys, kFolderImageMail);
}

int FolderClassCode(std::wstring containerClass) {
    return FirstMatch(std::move(containerClass), kFolderCodeKeys, kFolderCodeMail);
}

}  // namespace render
