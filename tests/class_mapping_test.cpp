#include "render/class_mapping.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ItemCase {
    const wchar_t* messageClass;
    int kind;
};

// Expected kinds are the numbers the item list and the renderers switch on.
const ItemCase kItemCases[] = {
    // Each key on its own.
    {L"IPM.Contact", 9},
    {L"IPM.Task", 7},
    {L"IPM.Note", 0},
    {L"IPM.Post", 0},
    {L"IPM.Appointment", 8},
    {L"IPM.Schedule.Meeting.Request", 8},
    {L"IPM.Schedule.Meeting.Resp.Pos", 8},
    {L"IPM.Activity", 6},
    {L"IPM.StickyNote", 10},
    {L"IPM.DistList", 11},
    // Case is ignored.
    {L"ipm.contact", 9},
    {L"iPm.DiStLiSt", 11},
    {L"meeting", 8},
    // Keys are found anywhere, not only as a prefix or the whole class.
    {L"IPM.Contact.Custom", 9},
    {L"IPM.TaskRequest.Accept", 7},
    {L"IPM.Note.SMIME", 0},
    {L"REPORT.IPM.Note.NDR", 0},
    {L"X.MEETING.Y", 8},
    {L"Some.Meeting", 8},
    {L"IPM.Appo", 8},
    {L"IPM.Stick", 10},
    // Two keys: the one earlier in the table wins, whatever their order in the text.
    {L"IPM.Task.IPM.Contact", 9},
    {L"IPM.Note.Meeting", 0},
    {L"IPM.Activity.Meeting", 8},
    {L"IPM.DistList.IPM.StickyNote", 10},
    {L"IPM.Post.IPM.Task", 7},
    // Nothing known: mail.
    {L"", 0},
    {L"IPM", 0},
    {L"IPM.Unknown.Thing", 0},
    {L"IPMCONTACT", 0},
    // Only ASCII letters fold: a dotless i is not an I.
    {L"\u0131pm.contact", 0},
};

TEST(ClassMapping, ItemKindFromClass) {
    for (const ItemCase& c : kItemCases) {
        const std::wstring cls = c.messageClass;
        EXPECT_EQ(render::ImageIndexOf(render::ItemKindFromClass(cls)), c.kind) << "class '" << cls << "'";
    }
}

struct FolderCase {
    const wchar_t* containerClass;
    int image;
    int code;
};

const FolderCase kFolderCases[] = {
    {L"IPF.Note", 10, 1},
    {L"IPF.Task", 8, 2},
    {L"IPF.Contact", 11, 3},
    {L"IPF.Appointment", 1, 4},
    {L"IPF.StickyNote", 5, 5},
    {L"IPF.Journal", 4, 6},
    // The keys themselves, shortened as they are.
    {L"IPF.Appoint", 1, 4},
    {L"IPF.Journa", 4, 6},
    {L"IPF.Sticky", 5, 5},
    // Longer classes and other case.
    {L"IPF.Note.OutlookHomepage", 10, 1},
    {L"IPF.Contact.MOC.QuickContacts", 11, 3},
    {L"IPF.Appointment.Birthday", 1, 4},
    {L"ipf.contact", 11, 3},
    {L"x-ipf.journal", 4, 6},
    // Two keys: table order, not text order.
    {L"IPF.Note IPF.Task", 10, 1},
    {L"IPF.Task IPF.Note", 10, 1},
    {L"IPF.Journal;IPF.Contact", 11, 3},
    {L"IPF.StickyNote/IPF.Appointment", 1, 4},
    // Nothing known: a mail folder.
    {L"", 10, 1},
    {L"IPF", 10, 1},
    {L"IPF.Configuration", 10, 1},
    {L"IPM.Task", 10, 1},
    {L"IPF.Tas", 10, 1},
};

TEST(ClassMapping, FolderImageAndCodeFromClass) {
    for (const FolderCase& c : kFolderCases) {
        std::wstring cls = c.containerClass;
        EXPECT_EQ(render::FolderImageFromClass(cls), c.image) << "class '" << cls << "'";
        EXPECT_EQ(render::FolderClassCode(cls), c.code) << "class '" << cls << "'";
    }
}

}  // namespace
