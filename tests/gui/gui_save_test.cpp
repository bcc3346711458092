// Saving from the desktop program: the saving options dialog (texts,
// defaults, switches, checks), the mail store's folder picker, the save
// job with its completion reports, and screenshots of the dialogs.
#include <wx/config.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "app/save_job.h"
#include "export/oe_writer.h"
#include "tests/gui/gui_support.h"
#include "tests/imap_account_server.h"
#include "tests/small_disk.h"
#include "views/app_ids.h"
#include "views/completion_dialogs.h"
#include "views/oe_tree_selection.h"
#include "views/saving_dialog.h"

using namespace gui_test;
using testing_support::ScratchDir;
using testing_support::StorePath;
namespace fs = std::filesystem;
using D = CSavingDialog;

namespace {

// Drives a control without the mouse: wx sends no event when a value is set from code, so the
// helper sets the value and then sends the matching event by hand. A radio button is switched on;
// a check box is turned over, so two calls bring it back to where it was. An id that names neither
// kind does nothing and reports nothing, so a wrong id shows up only in the caller's later
// expectations.
void Click(D& d, int id) {
    wxWindow* w = d.Control(id);
    if (auto* r = dynamic_cast<wxRadioButton*>(w)) {
        r->SetValue(true);
        wxCommandEvent e(wxEVT_RADIOBUTTON, id);
        e.SetEventObject(r);
        r->GetEventHandler()->ProcessEvent(e);
    } else if (auto* c = dynamic_cast<wxCheckBox*>(w)) {
        c->SetValue(!c->GetValue());
        wxCommandEvent e(wxEVT_CHECKBOX, id);
        e.SetEventObject(c);
        // A handler may ask the event rather than the box for the new state, and wxCommandEvent
        // answers that from this number. It is set after the box was turned over, so it carries
        // the new value.
        e.SetInt(c->GetValue());
        c->GetEventHandler()->ProcessEvent(e);
    }
}

// A real click in the middle of the control's left part, as a user's.
void ClickOnScreen(wxWindow* w) {
    // Works in screen coordinates, so the window has to be shown and uncovered. The click goes 10
    // pixels in from the left, or to the middle of a control narrower than 20: a width of 300
    // gives 10, a width of 12 gives 6. That keeps it on the mark or the start of the text when the
    // control is stretched wide.
    const wxRect r = w->GetScreenRect();
    wxUIActionSimulator sim;
    sim.MouseMove(r.GetPosition() + wxPoint(std::min(10, r.width / 2), r.height / 2));
    Settle(40);
    sim.MouseClick();
    Settle(150);
}

// The cast is not checked, so the id must belong to a text control. Unlike the values set in
// Click, wxTextCtrl::SetValue sends its own text event, so none is made here.
void SetField(D& d, int id, const wxString& text) { static_cast<wxTextCtrl*>(d.Control(id))->SetValue(text); }

// Sets the text whether or not the prefix box is shown or enabled; the tests of ignored prefixes
// rely on that.
void SetPrefix(D& d, const wxString& text) { static_cast<wxTextCtrl*>(d.Control(D::kPrefixEdit))->SetValue(text); }

// Converts with UTF-8 named outright, so that comparing with the literals in this source does not
// depend on the locale of the run. Folder names in French and Japanese go through here.
std::string U8(const wxString& s) { return s.ToStdString(wxConvUTF8); }

// Reads radio buttons and check boxes alike. Any other control, or none at all, reads as false, so
// an expectation of false does not prove that the control exists.
bool Checked(D& d, int id) {
    if (auto* r = dynamic_cast<wxRadioButton*>(d.Control(id))) return r->GetValue();
    if (auto* c = dynamic_cast<wxCheckBox*>(d.Control(id))) return c->GetValue();
    return false;
}

// The controls that belong to the PST output. They come and go as one group, and the tests compare
// each with the same flag; a new control of that group belongs in this list too.
const int kSplitAndPrefix[] = {D::kSplitLabel, D::kSplitList, D::kSplitText, D::kPrefixCheck,
                               D::kPrefixLabel, D::kPrefixEdit, D::kPrefixText};

}  // namespace

// Nothing is clicked here, so both the controls and the options behind them must be right as soon
// as the dialog is constructed. Checking the two sides separately catches a default that is shown
// but not stored, or stored but not shown.
TEST(GuiSavingDialog, OpensOnOutlookPstWithTheDefaults) {
    RecordingPrompt prompt;
    D d(nullptr, prompt);
    EXPECT_EQ(d.GetTitle(), "Saving Options");
    EXPECT_TRUE(Checked(d, D::kOutlook));
    EXPECT_TRUE(Checked(d, D::kFirstFormat));
    EXPECT_EQ(d.Text(D::kTypeGroup), "Select the output type to save the recovered data");
    EXPECT_EQ(d.Text(D::kFirstFormat), "Save in PST");
    EXPECT_EQ(d.Text(D::kSecondFormat), "Save in MSG.");
    EXPECT_EQ(d.Text(D::kSplitList), "Do not split file");
    EXPECT_TRUE(Checked(d, D::kIpmCheck));
    EXPECT_TRUE(Checked(d, D::kPrefixCheck));
    EXPECT_EQ(d.Text(D::kPrefixEdit), "Prefix");
    EXPECT_EQ(d.Text(D::kPathEdit), "");
    EXPECT_TRUE(d.options.toOutlook());
    EXPECT_TRUE(d.options.primaryFormat());
    EXPECT_TRUE(d.options.removeIpmSubtree);
    EXPECT_EQ(d.options.splitIndex, 0);
    // The count is asserted before the texts are read, because the loop below asks for items 0 to
    // 6 and an index past the end is an error in wx. The position matters as well as the text: the
    // options keep the choice as an index, with 0 for no splitting.
    auto* split = static_cast<wxChoice*>(d.Control(D::kSplitList));
    ASSERT_EQ(split->GetCount(), 7u);
    const char* items[] = {"Do not split file",      "Split file after 1gb", "Split file after 1.5 gb",
                           "Split file after 2gb",   "Split file after 2.5gb", "Split file after 3gb",
                           "Split file after 3.5gb"};
    for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(split->GetString(i), items[i]);
    for (int id : kSplitAndPrefix) EXPECT_TRUE(d.Shown(id)) << id;
    EXPECT_EQ(d.Control(D::kBrowse)->GetToolTipText(), "Select location to save");
}

TEST(GuiSavingDialog, EachChoiceShowsItsTexts) {
    // Clicks from the opened dialog, and what the dialog then says.
    const struct {
        // Applied in order to a newly opened dialog, and the order counts. Outlook Express alone
        // and Outlook Express followed by the second and then the first format end on the same
        // output, yet the group's text gains a "the" in the latter: "Select the Outlook Express
        // folder to save items".
        std::vector<int> clicks;
        bool toOutlook, primary;
        const char* destGroup;
        const char* browseHelp;
        int shownText;  // 1112 or 1113
        const char* formatText;
        bool splitShown;
        const char* ipm;
    } cases[] = {
        {{}, true, true, "Select location to save PST file(s)", "Click Browse and select a location to save PST file",
         D::kFirstText, "Save data in new PST file(s).", true, "Remove \"IPM_SUBTREE\" from hierarchy in Outlook"},
        {{D::kSecondFormat}, true, false, "Select location to save MSG file(s)",
         "Click Browse and select a location to save MSG file(s)", D::kSecondText, "Save data into MSG files.", false,
         "Remove \"IPM_SUBTREE\" from hierarchy in Outlook"},
        {{D::kOutlookExpress}, false, true, "Select Outlook Express folder to save items",
         "Click Browse and select Outlook Express folders to save Items", D::kFirstText,
         "Save data in the mail store: the Maildir folder named below.", false,
         "Remove \"IPM_SUBTREE\" from hierarchy in Outlook Express"},
        {{D::kOutlookExpress, D::kSecondFormat}, false, false, "Select location to save EML file(s)",
         "Select the desired location to save EML file(s)", D::kSecondText, "Save data into individual EML files.",
         false, "Remove \"IPM_SUBTREE\" from hierarchy in Outlook Express"},
        {{D::kOutlookExpress, D::kSecondFormat, D::kFirstFormat}, false, true,
         "Select the Outlook Express folder to save items",
         "Click Browse and select Outlook Express folders to save Items", D::kFirstText,
         "Save data in the mail store: the Maildir folder named below.", false,
         "Remove \"IPM_SUBTREE\" from hierarchy in Outlook Express"},
        {{D::kSecondFormat, D::kFirstFormat}, true, true, "Select location to save PST file(s)",
         "Click Browse and select a location to save PST file", D::kFirstText, "Save data in new PST file(s).", true,
         "Remove \"IPM_SUBTREE\" from hierarchy in Outlook"},
    };
    // A new dialog for every row, so that a row's texts result from its own clicks and nothing is
    // carried over from the row before.
    for (const auto& c : cases) {
        RecordingPrompt prompt;
        D d(nullptr, prompt);
        for (int id : c.clicks) Click(d, id);
        SCOPED_TRACE(c.destGroup);
        EXPECT_EQ(d.options.toOutlook(), c.toOutlook);
        EXPECT_EQ(d.options.primaryFormat(), c.primary);
        EXPECT_EQ(U8(d.Text(D::kDestGroup)), c.destGroup);
        EXPECT_EQ(U8(d.Text(D::kBrowseText)), c.browseHelp);
        EXPECT_TRUE(d.Shown(c.shownText));
        // The two format texts exclude each other: the one the row does not name has to be hidden,
        // or both explanations would be on view at once.
        EXPECT_FALSE(d.Shown(c.shownText == D::kFirstText ? D::kSecondText : D::kFirstText));
        EXPECT_EQ(U8(d.Text(c.shownText)), c.formatText);
        // The group is expected in the rows that end on PST and in no other: Outlook with MSG
        // hides it although the family is the same, and Outlook Express hides it for both of its
        // formats.
        for (int id : kSplitAndPrefix) EXPECT_EQ(d.Shown(id), c.splitShown) << id;
        EXPECT_EQ(U8(d.Text(D::kIpmCheck)), c.ipm);
        EXPECT_EQ(U8(d.Text(D::kIpmText)), "Select this option to remove \"IPM_SUBTREE\" from folder hierarchy");
        for (int id : {D::kPathLabel, D::kPathEdit, D::kBrowse, D::kIpmCheck, D::kIpmText}) EXPECT_TRUE(d.Shown(id));
        // The mail store's place shows with the mail-store output alone.
        for (int id : {D::kStoreLabel, D::kStorePath, D::kStoreBrowse})
            EXPECT_EQ(d.Shown(id), !c.toOutlook && c.primary) << id;
        // The row's expected family picks the radio button to look at, which ties the button that
        // is lit to the value in the options.
        EXPECT_TRUE(Checked(d, c.toOutlook ? D::kOutlook : D::kOutlookExpress));
    }
}

// At the smallest screen, a common one and a large one, for every choice:
// the dialog fits the screen with OK and Cancel in view, every help text
// shows all its lines inside its group box, and each box lies inside the
// choices' area (scrolled where the screen is low, not otherwise).
TEST(GuiSavingDialog, EveryTextShowsWholeAtEveryScreenSize) {
    // The constructor wants a prompt, but no step here leads to a message, so one object serves
    // all fifteen dialogs (three screens by five choices).
    RecordingPrompt prompt;
    const wxSize screens[] = {{700, 500}, {1024, 768}, {1920, 1080}};
    const struct {
        const char* name;
        std::vector<int> clicks;
    } choices[] = {{"PST", {}},
                   {"MSG", {D::kSecondFormat}},
                   {"mail store", {D::kOutlookExpress}},
                   {"IMAP account", {D::kOutlookExpress, D::kStoreImap}},
                   {"EML", {D::kOutlookExpress, D::kSecondFormat}}};
    for (const wxSize& screen : screens) {
        for (const auto& choice : choices) {
            const std::string where = std::to_string(screen.x) + "x" + std::to_string(screen.y) + " " + choice.name;
            SCOPED_TRACE(where);
            D d(nullptr, prompt);
            const wxRect area(wxPoint(0, 0), screen);
            // The dialog is fitted before the clicks, as it would be for a user. The size found
            // for the opening choice therefore has to hold whatever a later choice shows; fitting
            // after the clicks would hide a dialog that grows too small for its texts.
            d.FitInto(area);
            for (int id : choice.clicks) Click(d, id);
            d.Move(0, 0);
            d.Show();
            Settle(150);
            // The frame's title bar and borders come on top of the size.
            EXPECT_LE(d.GetSize().x, screen.x);
            // The height is held 40 pixels under the screen's: at 700 by 500 the dialog may be at
            // most 460 high.
            EXPECT_LE(d.GetSize().y, screen.y - 40);
            // Relies on the scrolled area being the dialog's first child. If another child were
            // created before it, the cast would give null and the assertion after it would end the
            // test.
            auto* body = dynamic_cast<wxScrolledWindow*>(d.GetChildren().GetFirst()->GetData());
            ASSERT_NE(body, nullptr);
            // Measured after the clicks and the pause, when the layout of the current choice is in
            // place. Content taller than the visible area means that the choices scroll.
            const bool scrolls = body->GetVirtualSize().y > body->GetClientSize().y;
            // Only the smallest screen is too low for all of it.
            if (screen.y >= 768) {
                // On the 500 pixel screen nothing is demanded either way: scrolling is allowed
                // there but not required.
                EXPECT_FALSE(scrolls);
            }
            // OK and Cancel must lie inside the dialog and start no higher than the last pixel row
            // of the scrolled area, so that they stay in view while the choices scroll.
            for (int id : {wxID_OK, wxID_CANCEL}) {
                const wxRect r = d.FindWindow(id)->GetRect();
                EXPECT_TRUE(wxRect(d.GetClientSize()).Contains(r)) << id;
                EXPECT_GE(r.y, body->GetRect().GetBottom());
            }
            // Runs while the dialog is still on screen, since the real sizes of the labels are
            // only known once it has been laid out.
            ExpectLabelsWhole(&d, where);
            d.Hide();
        }
    }
}

// One dialog is taken through a chain of switches, and each step builds on the state the step
// before left. Changing the format empties the destination; changing to Outlook Express keeps the
// options made under Outlook; coming back to Outlook puts the controls to their defaults. Moving a
// step changes what the later expectations mean.
TEST(GuiSavingDialog, SwitchingFamiliesResetsTheChoicesAndFormatsEmptyTheDestination) {
    RecordingPrompt prompt;
    D d(nullptr, prompt);
    // Stands in for the system's folder dialog, which would wait for a user. It has to be in place
    // before OnBrowse is called.
    d.browseFolder = [] { return std::wstring(L"/tmp/out"); };
    d.OnBrowse();
    EXPECT_EQ(d.Text(D::kPathEdit), "/tmp/out");
    static_cast<wxChoice*>(d.Control(D::kSplitList))->SetSelection(3);
    // Selecting an item from code sends no event, so the handler is called directly; without this
    // the options would still hold index 0.
    d.OnSplitChanged();
    EXPECT_EQ(d.options.splitIndex, 3);
    Click(d, D::kIpmCheck);
    EXPECT_FALSE(d.options.removeIpmSubtree);
    SetPrefix(d, "Mine");
    Click(d, D::kSecondFormat);  // MSG
    EXPECT_EQ(d.Text(D::kPathEdit), "");
    // The text "Mine" went into the edit while PST was chosen, and the options are first looked at
    // after this way back. From then on the prefix has to survive the change to MSG, where its
    // controls are hidden.
    Click(d, D::kFirstFormat);  // PST again: the prefix is read
    EXPECT_EQ(d.options.storePrefix, L"Mine");
    Click(d, D::kSecondFormat);
    EXPECT_EQ(d.options.storePrefix, L"Mine");  // MSG keeps the prefix PST read
    Click(d, D::kOutlookExpress);
    EXPECT_FALSE(d.options.removeIpmSubtree);  // kept over the switch
    // The split choice stays in the options at 3 although Outlook Express hides its list. The
    // reset belongs to the way back to Outlook, which the next lines check on the controls.
    EXPECT_EQ(d.options.splitIndex, 3);
    Click(d, D::kOutlook);
    EXPECT_EQ(d.Text(D::kSplitList), "Do not split file");
    EXPECT_EQ(d.Text(D::kPrefixEdit), "Prefix");
    EXPECT_TRUE(Checked(d, D::kIpmCheck));
    EXPECT_TRUE(d.options.removeIpmSubtree);
    EXPECT_EQ(d.Text(D::kPathEdit), "");
    // Clearing the prefix box empties the prefix and disables its controls.
    Click(d, D::kPrefixCheck);
    // The check box is turned over twice: the first click empties the stored prefix and greys its
    // three controls, the second enables them again. The controls are disabled here, not hidden as
    // they are for another output.
    EXPECT_TRUE(d.options.storePrefix.empty());
    for (int id : {D::kPrefixLabel, D::kPrefixEdit, D::kPrefixText}) EXPECT_FALSE(d.Control(id)->IsEnabled());
    Click(d, D::kPrefixCheck);
    for (int id : {D::kPrefixLabel, D::kPrefixEdit, D::kPrefixText}) EXPECT_TRUE(d.Control(id)->IsEnabled());
}

// Each row gives the clicks, a destination, a prefix and the message expected. The limit is tried
// on both sides: "abcdefghij" has 10 characters and passes, "abcdefghijk" has 11 and is refused.
// Blanks and dots are allowed. Rows without a prefix in use must pass whatever the box holds.
TEST(GuiSavingDialog, OkChecksTheDestinationAndThePrefix) {
    // Compared character for character, line break included. The rows try four of the nine
    // characters listed: the colon, the slash, the bar and the double quote.
    const char* kBadChars = "Prefix can't contain any of the following characters:\r\n\\/:*?\"<>|";
    const struct {
        std::vector<int> clicks;
        const char* path;
        const char* prefix;
        const char* message;  // nullptr: accepted
    } cases[] = {
        {{}, "", "Prefix", "Please provide destination folder path"},
        {{}, "/tmp/out", "", "Please provide prefix"},
        {{}, "/tmp/out", "abcdefghij", nullptr},
        {{}, "/tmp/out", "abcdefghijk", "Prefix cannot be greater than 10 characters"},
        {{}, "/tmp/out", "a b.c", nullptr},
        {{}, "/tmp/out", "a:b", kBadChars},
        {{}, "/tmp/out", "a/b", kBadChars},
        {{}, "/tmp/out", "a|b", kBadChars},
        {{}, "/tmp/out", "\"", kBadChars},
        {{D::kPrefixCheck}, "/tmp/out", "a:bcdefghijklm", nullptr},  // no prefix, no check
        {{D::kSecondFormat}, "/tmp/out", "a:b", nullptr},             // MSG: no prefix check
        {{D::kOutlookExpress, D::kSecondFormat}, "", "a:b", "Please provide destination folder path"},
        {{D::kOutlookExpress}, "", "", "Please provide destination folder path"},
    };
    for (const auto& c : cases) {
        RecordingPrompt prompt;
        D d(nullptr, prompt);
        for (int id : c.clicks) Click(d, id);
        // Written even where the clicks have switched the prefix off or hidden it.
        // "a:bcdefghijklm" breaks both rules, with a colon and 14 characters, so its row passes
        // only if neither check runs.
        SetPrefix(d, c.prefix);
        d.browseFolder = [&] { return platform::Utf8ToWide(c.path); };
        // A cancelled picker. With the mail-store output Browse asks for a folder in the store and
        // not for a path, so this leaves the destination empty in the last row, which expects to
        // be refused for it.
        d.pickMailFolder = [](int32_t&, std::wstring&) { return false; };
        // Comes after the clicks, because changing the format empties the destination; browsing
        // first would make the MSG and EML rows fail for want of a path.
        d.OnBrowse();
        // Runs the checks behind OK without a modal loop, so the test gets the answer as a plain
        // return value.
        const bool ok = d.TryAccept();
        SCOPED_TRACE(std::string(c.path) + " / " + c.prefix);
        EXPECT_EQ(ok, c.message == nullptr);
        if (c.message == nullptr) {
            EXPECT_TRUE(prompt.messages.empty());
            EXPECT_EQ(d.options.destinationPath, platform::Utf8ToWide(c.path));
        } else {
            // Exactly one message: the checks stop at the first thing wrong, and the user is not
            // led through a row of boxes. The size is asserted because the next line reads element
            // 0.
            ASSERT_EQ(prompt.messages.size(), 1u);
            EXPECT_EQ(prompt.messages[0], c.message);
        }
    }
}

TEST(GuiSavingDialog, TheMailStorePickerGivesTheFolderIdAndName) {
    RecordingPrompt prompt;
    D d(nullptr, prompt);
    Click(d, D::kOutlookExpress);
    d.pickMailFolder = [](int32_t& id, std::wstring& name) {
        id = 42;
        name = L"Archive";
        return true;
    };
    // A trap: with the mail store chosen Browse must ask the folder picker. Were the path dialog
    // asked instead, "/wrong" would appear in the edit.
    d.browseFolder = [] { return std::wstring(L"/wrong"); };
    d.OnBrowse();
    EXPECT_EQ(d.Text(D::kPathEdit), "Archive");
    EXPECT_EQ(d.options.oeFolderId, 42);
    // A cancel does not keep the earlier pick: "Archive" was accepted a moment ago and must be
    // gone, so that OK cannot save into a folder the user has just backed out of.
    d.pickMailFolder = [](int32_t&, std::wstring&) { return false; };
    d.OnBrowse();  // cancelled: the edit empties, OK is refused
    EXPECT_EQ(d.Text(D::kPathEdit), "");
    EXPECT_FALSE(d.TryAccept());
}

// Builds a real Maildir on disk, opens the picker on it and compares the tree with what was
// created, then opens a second picker on something that is no store.
TEST(GuiOeFolderPicker, ShowsTheStoreFoldersAndNeedsASelection) {
    ScratchDir dir;
    export_::OeWriter w;
    w.storePath = dir / "Maildir";
    ASSERT_TRUE(w.OpenOeStore());
    // The path uses backslashes and ends in one. Its two parts become two nested folders, and the
    // names hold accents and a blank so that the encoding on disk is exercised too.
    w.PrepareOeFolder(L"Archives\\Éléments supprimés\\", export_::kOeRootFolder);
    // After the call above the open folder is the innermost one. Its id has to be taken now,
    // because the next PrepareOeFolder makes another folder the open one.
    const int32_t deep = static_cast<int32_t>(w.openFolder()->Id());
    w.PrepareOeFolder(L"受信トレイ\\", export_::kOeRootFolder);

    RecordingPrompt prompt;
    CDlgOETreeSelection picker(nullptr, prompt, (dir / "Maildir").wstring());
    EXPECT_EQ(picker.GetTitle(), "Select Outlook Express Folder");
    EXPECT_TRUE(picker.errorText().empty());
    wxTreeCtrl* tree = picker.tree();
    // Keyed by the text alone, which works because the names in this store differ. Two folders of
    // one name under different parents would share an entry and spoil the count below.
    std::map<std::string, wxTreeItemId> byName;
    // A std::function, since the lambda has to call itself for the level below. Each call has its
    // own cookie: wx keeps its place among the children of one item there, and sharing it between
    // levels would lose the outer position.
    std::function<void(const wxTreeItemId&)> walk = [&](const wxTreeItemId& at) {
        wxTreeItemIdValue cookie;
        for (wxTreeItemId c = tree->GetFirstChild(at, cookie); c.IsOk(); c = tree->GetNextChild(at, cookie)) {
            byName[U8(tree->GetItemText(c))] = c;
            walk(c);
        }
    };
    walk(tree->GetRootItem());
    // Three folders were created through the two paths; INBOX is the fourth and appears without
    // the test having asked for it.
    ASSERT_EQ(byName.size(), 4u);  // INBOX, Archives, its child, the Japanese folder
    EXPECT_EQ(byName.count("受信トレイ"), 1u);
    // Checks the nesting and not just the names: a tree that listed the folders flat would pass
    // the count above and fail here.
    EXPECT_EQ(tree->GetItemParent(byName.at("Éléments supprimés")), byName.at("Archives"));

    // Nothing is selected when the picker opens, so accepting has to be refused with a message. A
    // default selection would let a user save into a folder never chosen.
    EXPECT_FALSE(picker.TryAccept());
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0], "Please select folder");
    tree->SelectItem(byName.at("Éléments supprimés"));
    ASSERT_TRUE(picker.TryAccept());
    // The id must be the one the writer gave out, as the save finds the folder by it. The name is
    // the last part alone, without "Archives" before it.
    EXPECT_EQ(picker.folderId, deep);
    EXPECT_EQ(picker.folderName, L"Éléments supprimés");

    // No store to be had: the reason shows, the tree stays empty.
    testing_support::WriteFileBytes(dir / "plain", {'x'});
    // A prompt of its own, so that its first message can only come from the refusal by the second
    // picker.
    RecordingPrompt prompt2;
    CDlgOETreeSelection none(nullptr, prompt2, (dir / "plain").wstring());
    // A file of one byte stands where the store's directory should be. The picker still gets
    // constructed and keeps the reason as text, so the caller has a dialog to show and not an
    // exception to handle.
    EXPECT_EQ(none.errorText(), L"Unable to create oe instance");
    EXPECT_EQ(none.tree()->GetChildrenCount(none.tree()->GetRootItem()), 0u);
    EXPECT_FALSE(none.TryAccept());
    EXPECT_EQ(prompt2.messages.at(0), "Please select folder");
}

// The dialogs are built but not shown, and their texts are read through accessors. The sentence
// depends on what was saved: without files it merely names the location, with files it adds the
// advice about Outlook.
TEST(GuiCompletion, TheDialogsSayWhatWasSavedAndOpenTheDestination) {
    std::vector<std::string> opened;
    CDlgShowSavingInfo none(nullptr, L"/out", {}, {});
    // The two blanks after "file(s)" are part of the expected text; the sentence used when there
    // are files has one.
    EXPECT_EQ(none.MessageText(), "PST file(s)  have been saved successfully to the following location:");
    EXPECT_EQ(none.list()->GetItemCount(), 0);
    CDlgShowSavingInfo two(nullptr, L"/out", {L"/out/a.pst", L"/out/a_1.pst"}, {L"Store A", L"Store B"});
    EXPECT_EQ(two.GetTitle(), "Saved Files");
    // With several stores the sentence names the last one: of "Store A" and "Store B" it is "Store
    // B" that appears.
    EXPECT_EQ(two.MessageText(), "PST file(s) have been saved successfully to the following location. Open Outlook and "
                                 "check store ( Store B ) to view recovered data.");
    ASSERT_EQ(two.list()->GetItemCount(), 2);
    // Row 1 is the second file. Column 0 holds the path and column 1 the store's name, so the two
    // vectors given to the constructor have to run in step.
    EXPECT_EQ(two.list()->GetItemText(1, 0), "/out/a_1.pst");
    EXPECT_EQ(two.list()->GetItemText(1, 1), "Store B");
    EXPECT_EQ(two.list()->GetColumnWidth(0), 225);
    // Replaces what would open the folder on the desktop with a recorder. The link and the text
    // are two ways to the same place, so both calls must report "/out".
    two.open = [&](const wxString& s) { opened.push_back(U8(s)); };
    two.ClickLink();
    two.ClickOpenText();
    // The flag picks the wording: true for MSG, false for EML.
    CDlgNormalShow msg(nullptr, L"/msgs", true), eml(nullptr, L"/emls", false);
    EXPECT_EQ(msg.MessageText(), "MSG files have been saved successfully to the following location:");
    EXPECT_EQ(eml.MessageText(), "EML files have been saved successfully to the following location:");
    EXPECT_EQ(eml.LinkText(), "/emls");
    eml.open = [&](const wxString& s) { opened.push_back(U8(s)); };
    eml.ClickLink();
    // Compares the order too, which shows that no click opened something extra.
    EXPECT_EQ(opened, (std::vector<std::string>{"/out", "/out", "/emls"}));
}

namespace {

class GuiSaveJob : public FrameTest {
protected:
    // Needs a finished scan, because it walks the folder table of the scan's parser. Entries whose
    // tree item is the root are passed over; the others are checked one by one through the tree's
    // model.
    void TickAll() {
        for (scan::TreeItem t : frame->scanJob().parser()->folderTable.treeItem)
            if (t != scan::kTreeRoot) frame->treeModel().SetCheck(t, true);
    }
    // Answers the options dialog: clicks, then a destination.
    void Answer(std::vector<int> clicks, std::wstring destination, int32_t folderId = 0) {
        // Nothing happens yet: the lambda is kept and runs inside StartSave. It copies the clicks,
        // the destination and the id because the arguments of Answer are gone by then.
        frame->saveJob().runOptions = [=, this](CSavingDialog& d) {
            for (int id : clicks) Click(d, id);
            d.browseFolder = [=] { return destination; };
            // For the mail-store output the destination serves as the folder's name and folderId
            // as its id. Both callbacks are set whatever the clicks are; the output chosen decides
            // which one Browse asks.
            d.pickMailFolder = [=](int32_t& id, std::wstring& name) {
                id = folderId;
                name = destination;
                return true;
            };
            d.OnBrowse();
            // Counted before the checks run, so a dialog that is refused counts as opened too. The
            // tests that expect no dialog look for 0 here.
            ++dialogs;
            return d.TryAccept();
        };
        // Receives the completion dialog in place of showing it. The type tells which kind it is,
        // and each kind adds its headline to the same list, so the size of completion is the
        // number of reports and the other fields hold the details of the latest.
        frame->saveJob().showCompletion = [this](wxDialog& d) {
            if (auto* a = dynamic_cast<CDlgSaveAccount*>(&d)) {
                completion.push_back(U8(a->HeadlineText()));
                accountReasons = U8(a->ReasonsText());
                accountRows = a->list()->GetItemCount();
            }
            if (auto* n = dynamic_cast<CDlgNormalShow*>(&d)) completion.push_back(U8(n->MessageText()));
            if (auto* p = dynamic_cast<CDlgShowSavingInfo*>(&d)) {
                completion.push_back(U8(p->MessageText()));
                pstRows = p->list()->GetItemCount();
            }
        };
    }
    int dialogs = 0;
    // Starts at -1, not 0, so that "no such dialog came" can be told from "the dialog came with an
    // empty list". The same holds for accountRows.
    int pstRows = -1;
    std::vector<std::string> completion;
    std::string accountReasons;
    int accountRows = -1;
};

// Counts through all levels below the directory. The file's extension is lowered before the
// comparison, so ".PST" counts as ".pst", but the argument itself must be given in lower case with
// its dot. A directory that does not exist makes the iterator throw.
size_t CountFiles(const fs::path& dir, const std::string& ext) {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && wxString(e.path().extension().string()).Lower() == ext) ++n;
    return n;
}

}  // namespace

// Takes the refusals in turn: before a scan the command does nothing and says nothing, after a
// scan with no folder checked it asks for a selection. The options dialog must not open in either
// case.
TEST_F(GuiSaveJob, CtrlSBeforeAScanAndWithNothingCheckedSavesNothing) {
    // The path is never used: the answer is there so that a dialog opened by mistake would be
    // counted and not block the run.
    Answer({}, L"/nowhere");
    frame->StartSave();
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(prompt.messages.empty());
    EXPECT_EQ(frame->wizardStep(), 0);
    ASSERT_TRUE(ScanStore(StorePath("pstsdk-sample1-unicode.pst").string()));
    // Only the store's own item is checked after a scan.
    frame->StartSave();
    EXPECT_EQ(dialogs, 0);
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0], "Please select folder(s) to save.");
    // The preview's Save goes the same way, and the wizard stays on the results.
    wxCommandEvent next(EVT_UWM_STEP_NEXT, uwm::kStepNext);
    // ProcessEvent runs the handler before it returns, so its effects can be checked on the next
    // line without waiting.
    frame->GetEventHandler()->ProcessEvent(next);
    ASSERT_EQ(prompt.messages.size(), 2u);
    EXPECT_EQ(prompt.messages[1], "Please select folder(s) to save.");
    EXPECT_EQ(frame->wizardStep(), 2);
    EXPECT_EQ(dialogs, 0);
    // The refused tries do not count as saves: the counter stands at 0 after three of them.
    EXPECT_EQ(frame->saveJob().saves(), 0);
}

// Runs the four outputs one after another from a single scan, with the item count of the EML save
// as the measure for the others. A format that loses or doubles an item therefore shows against
// the first one.
TEST_F(GuiSaveJob, EachOutputThroughTheDialogAndItsCompletion) {
    ASSERT_TRUE(ScanStore(StorePath("tika-testpst.pst").string()));
    TickAll();
    ScratchDir out;

    // EML: the files on disk are the ones the save wrote.
    Answer({D::kOutlookExpress, D::kSecondFormat}, (out / "eml").wstring());
    fs::create_directories(out / "eml");
    frame->StartSave();
    ASSERT_EQ(completion.size(), 1u);
    EXPECT_EQ(completion[0], "EML files have been saved successfully to the following location:");
    // A reference, so each later read gives the state of the latest save and not that of the EML
    // save.
    const auto& job = frame->saveJob();
    EXPECT_GT(job.savedFiles().size(), 0u);
    // Compares the job's own list with the disk: a file written but not listed, or listed but not
    // written, makes the two numbers differ.
    EXPECT_EQ(CountFiles(out / "eml", ".eml"), job.savedFiles().size());
    EXPECT_EQ(job.savedDestination(), (out / "eml").wstring());
    EXPECT_EQ(job.lastOptions().toOutlook(), false);
    EXPECT_EQ(job.lastOptions().primaryFormat(), false);
    EXPECT_TRUE(job.lastOptions().removeIpmSubtree);
    // Copied as a value because the job's counter is overwritten by the next save, and the later
    // parts compare with this one.
    const uint64_t emlItems = job.itemsSaved();
    EXPECT_FALSE(frame->saveRunning());
    EXPECT_EQ(frame->wizardStep(), 2);

    // The mail store: a message box, and the messages in the picked folder.
    {
        // The writer is used just to make the folder and learn its id. The block ends its life
        // before the save opens the same Maildir, so the two do not hold the store at the same
        // time.
        export_::OeWriter w;
        w.storePath = out / "Maildir";
        ASSERT_TRUE(w.OpenOeStore());
        w.PrepareOeFolder(L"Saved\\", export_::kOeRootFolder);
        frame->saveJob().mailStorePath = (out / "Maildir").wstring();
        Answer({D::kOutlookExpress}, L"Saved", static_cast<int32_t>(w.openFolder()->Id()));
    }
    prompt.messages.clear();
    frame->StartSave();
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0], "Data have been saved successfully. Open Outlook Express to check the data.");
    EXPECT_EQ(job.itemsSaved(), emlItems);
    size_t inNew = 0;
    // In a Maildir newly delivered messages lie in a directory called "new". Those outside the
    // picked folder would show here, since each path has to begin with the store's ".Saved" at
    // position 0.
    for (const auto& e : fs::recursive_directory_iterator(out / "Maildir"))
        if (e.is_regular_file() && e.path().parent_path().filename() == "new") {
            ++inNew;
            EXPECT_EQ(e.path().string().find((out / "Maildir" / ".Saved").string()), 0u) << e.path();
        }
    EXPECT_EQ(inNew, emlItems);

    // MSG, through the engine.
    completion.clear();
    // Replaces the answer of the save before; the path and the folder id of the mail store are no
    // longer used.
    Answer({D::kSecondFormat}, (out / "msg").wstring());
    fs::create_directories(out / "msg");
    frame->StartSave();
    ASSERT_EQ(completion.size(), 1u);
    EXPECT_EQ(completion[0], "MSG files have been saved successfully to the following location:");
    EXPECT_EQ(CountFiles(out / "msg", ".msg"), job.savedFiles().size());
    EXPECT_EQ(job.itemsSaved(), emlItems);

    // PST with a prefix: the completion lists exactly the files the engine wrote.
    completion.clear();
    Answer({}, (out / "pst").wstring());
    fs::create_directories(out / "pst");
    // Wraps the stored answer: the capture copies the old function before the assignment replaces
    // it, so the new one can call it without calling itself. The prefix goes in first because the
    // inner function ends by accepting the dialog.
    frame->saveJob().runOptions = [inner = frame->saveJob().runOptions](CSavingDialog& d) {
        SetPrefix(d, "Mine");
        return inner(d);
    };
    frame->StartSave();
    ASSERT_EQ(completion.size(), 1u);
    EXPECT_EQ(job.lastOptions().storePrefix, L"Mine");
    // A single file, since splitting is off by default. It is asserted because element 0 of the
    // list is read several times below.
    ASSERT_EQ(job.savedPstFiles().size(), 1u);
    EXPECT_EQ(pstRows, 1);
    EXPECT_EQ(CountFiles(out / "pst", ".pst"), 1u) << platform::WideToUtf8(job.savedPstFiles()[0]);
    EXPECT_TRUE(fs::exists(platform::PathFromWide(job.savedPstFiles()[0])));
    // The store's name stands between brackets with blanks inside them, the form the completion
    // dialog uses for "( Store B )".
    EXPECT_NE(completion[0].find("( " + platform::WideToUtf8(job.savedStoreNames()[0]) + " )"), std::string::npos);
    // Hands the file to the command line program in a process of its own, so the check reads what
    // is on disk and shares no state with the save.
    const auto check = testing_support::RunCommand(std::string(MORVANE_CLI_PATH) + " check " +
                                                   testing_support::Quote(platform::WideToUtf8(job.savedPstFiles()[0])));
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    // An independent reader takes it too, where one is installed.
    if (::access("/usr/bin/pffexport", X_OK) == 0) {
        const auto pff = testing_support::RunCommand(
            "/usr/bin/pffexport -q -t " + testing_support::Quote((out / "pffout").string()) + " " +
            testing_support::Quote(platform::WideToUtf8(job.savedPstFiles()[0])));
        EXPECT_EQ(pff.exitCode, 0) << pff.out << pff.err;
        size_t messages = 0;
        // The exporter gives each message a directory whose name begins with "Message". Paths with
        // "Attachment" in them are left out, or a mail attached to another would be counted in
        // addition to the one that holds it.
        for (const auto& e : fs::recursive_directory_iterator(out.path()))
            // Messages attached to messages are exported inside them.
            if (e.is_directory() && e.path().filename().string().rfind("Message", 0) == 0 &&
                e.path().string().find("Attachment") == std::string::npos)
                ++messages;
        EXPECT_EQ(messages, emlItems);
    }
    // Four saves through one job object: EML, mail store, MSG and PST. Each needed the state of
    // the one before to be cleared.
    EXPECT_EQ(frame->saveJob().saves(), 4);
}

// A mail store that cannot be opened (a plain file where it should be)
// says why, and no success is reported.
TEST_F(GuiSaveJob, AMailStoreThatCannotBeOpenedIsNotReportedAsSaved) {
    ASSERT_TRUE(ScanStore(StorePath("tika-testpst.pst").string()));
    TickAll();
    ScratchDir out;
    testing_support::WriteFileBytes(out / "Maildir", {'x'});
    frame->saveJob().mailStorePath = (out / "Maildir").wstring();
    Answer({D::kOutlookExpress}, L"Saved", export_::kOeRootFolder);
    prompt.messages.clear();
    frame->StartSave();
    EXPECT_EQ(frame->saveJob().lastOutcome(), export_::SaveOutcome::Failed);
    EXPECT_EQ(frame->saveJob().itemsSaved(), 0u);
    ASSERT_EQ(prompt.messages.size(), 1u);
    const std::string& said = prompt.messages[0];
    // Looks for the absence of the success wording and for the store's path, not for a full
    // sentence, so the wording of the reason can change without breaking the test.
    EXPECT_EQ(said.find("saved successfully"), std::string::npos) << said;
    EXPECT_NE(said.find((out / "Maildir").string()), std::string::npos) << said;
    EXPECT_FALSE(frame->saveRunning());
}

TEST_F(GuiSaveJob, StopInTheMiddleKeepsWhatWasWrittenAndSaysSo) {
    ASSERT_TRUE(ScanStore(StorePath("enron.pst").string()));
    TickAll();
    ScratchDir out;
    Answer({D::kOutlookExpress, D::kSecondFormat}, out.path().wstring());
    // Stop (answered Yes) at the first pump after an item was written.
    prompt.answers = {true};
    // StartSave does not return until the save is over, so the test acts from a timer that fires
    // while the save handles events.
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // The step text is the sign that the save has come to its items; before that a stop could
        // leave nothing on disk, and the test needs at least one file. The timer is stopped first
        // because the question may let events through and a second tick would ask again.
        if (frame->saveRunning() && frame->progress()->StepText().StartsWith("Saving ")) {
            timer.Stop();
            frame->progress()->OnCancelRequest();
        }
    });
    timer.Start(1);
    frame->StartSave();
    timer.Stop();
    ASSERT_FALSE(prompt.messages.empty());
    EXPECT_EQ(prompt.messages.back(), "Saving process aborted by user.");
    EXPECT_EQ(frame->saveJob().lastOutcome(), export_::SaveOutcome::Stopped);
    EXPECT_TRUE(completion.empty());
    EXPECT_GT(CountFiles(out.path(), ".eml"), 0u);
    // What the job lists must match the disk after a stop as well, so no file is left behind that
    // the job does not know of.
    EXPECT_EQ(CountFiles(out.path(), ".eml"), frame->saveJob().savedFiles().size());
    EXPECT_LT(frame->saveJob().itemsSaved(), 71u);
    // The stop request must be cleared once it has been obeyed; left set, it would meet the next
    // job at its start.
    EXPECT_FALSE(frame->stopFlag());
    EXPECT_FALSE(frame->progress()->IsShown());
}

// Into a read-only file system: the EML save's completion says nothing was
// saved, with the system's reason (it showed its success dialog); the PST
// save's box gives the engine's reason in place of the advice about
// Outlook profiles.
TEST_F(GuiSaveJob, AReadOnlyDestinationIsReportedWithItsReason) {
    testing_support::SmallDisk disk(64, /*readOnly=*/true);
    // Mounting can be refused where the tests run, so the test is skipped there and not failed.
    if (!disk.mounted()) GTEST_SKIP() << "no read-only file system can be mounted here";
    ASSERT_TRUE(ScanStore(StorePath("tika-testpst.pst").string()));
    TickAll();

    Answer({D::kOutlookExpress, D::kSecondFormat}, disk.path().wstring());
    frame->StartSave();
    ASSERT_EQ(completion.size(), 1u);
    EXPECT_EQ(completion[0], "Nothing could be saved.");
    EXPECT_NE(accountReasons.find("Read-only file system"), std::string::npos) << accountReasons;
    EXPECT_GT(accountRows, 0);
    EXPECT_EQ(frame->saveJob().itemsSaved(), 0u);
    // The account must not call itself complete when no item was saved; the headline alone would
    // not show what the job itself has recorded.
    EXPECT_NE(frame->saveJob().lastAccount().verdict(), export_::SaveAccount::Verdict::Complete);

    completion.clear();
    prompt.messages.clear();
    Answer({}, disk.path().wstring());
    frame->StartSave();
    // The two outputs report a failure by different ways: EML through the completion dialog with
    // its list of reasons, PST through a message box. Hence completion is empty here and the text
    // is looked for in the prompt.
    EXPECT_TRUE(completion.empty());
    ASSERT_EQ(prompt.messages.size(), 1u);
    const std::string& box = prompt.messages[0];
    // Searching backwards from position 0 can match at the start alone, so this asks whether the
    // text begins with the sentence.
    EXPECT_EQ(box.rfind("A problem occurred while saving:", 0), 0u) << box;
    EXPECT_NE(box.find("Read-only file system"), std::string::npos) << box;
    EXPECT_EQ(box.find("Outlook"), std::string::npos) << box;
    EXPECT_EQ(box.find('\t'), std::string::npos) << box;
}

// Makes pictures for a person to look at and runs only when the environment names a directory for
// them. The one thing it checks is that each picture could be taken.
TEST(GuiSaveShots, TheOptionsAndCompletionDialogs) {
    const char* dir = std::getenv("MORVANE_SHOTS_DIR");
    if (dir == nullptr || *dir == '\0') GTEST_SKIP() << "MORVANE_SHOTS_DIR not set";
    fs::create_directories(dir);
    // The dialog is moved to the corner of the screen because the picture is cut from there. The
    // cut is 20 wider and 40 higher than the dialog to take in the frame: a dialog of 500 by 400
    // gives "520x440+0+0".
    auto shot = [&](wxDialog& d, const std::string& name) {
        d.Move(0, 0);
        d.Show();
        Settle(500);
        const std::string cmd = "import -window root -crop " + std::to_string(d.GetSize().x + 20) + "x" +
                                std::to_string(d.GetSize().y + 40) + "+0+0 " +
                                testing_support::Quote((fs::path(dir) / (name + ".png")).string());
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        d.Hide();
    };
    RecordingPrompt prompt;
    {
        D d(nullptr, prompt);
        shot(d, "save-options-pst");
        Click(d, D::kOutlookExpress);
        d.mailStorePath = L"/home/user/Maildir";
        d.pickMailFolder = [](int32_t& id, std::wstring& name) {
            id = 1;
            name = L"Archives";
            return true;
        };
        d.OnBrowse();
        Click(d, D::kFirstFormat);
        // Browsing a second time fills the destination again, as a click on a format may empty it,
        // and the picture is meant to show a folder picked.
        d.OnBrowse();
        shot(d, "save-options-mail-store");
        // The mail store in an IMAP account instead.
        Click(d, D::kStoreImap);
        SetField(d, D::kImapServer, "imap.example.org");
        SetField(d, D::kImapUser, "ann@example.org");
        SetField(d, D::kImapPassword, "not the real one");
        // An IMAP folder has a third value beside the id and the name: the name as the server has
        // it. Here both names are the same since it is plain ASCII.
        d.pickImapFolder = [](int32_t& id, std::wstring& name, std::string& wire) {
            id = 2;
            name = L"Archives";
            wire = "Archives";
            return true;
        };
        d.OnBrowse();
        shot(d, "save-options-imap");
        // Goes back from the account to the local store before the EML picture, so that the two
        // store choices are both seen to switch.
        Click(d, D::kStoreHere);
        Click(d, D::kSecondFormat);
        d.browseFolder = [] { return std::wstring(L"/home/user/Saved mail"); };
        d.OnBrowse();
        shot(d, "save-options-eml");
    }
    CDlgShowSavingInfo pst(nullptr, L"/home/user/Recovered",
                           {L"/home/user/Recovered/Mine_mailbox.pst", L"/home/user/Recovered/Mine_mailbox_1.pst"},
                           {L"Mine_mailbox", L"Mine_mailbox_1"});
    shot(pst, "completion-pst");
    CDlgNormalShow eml(nullptr, L"/home/user/Recovered EML", false);
    shot(eml, "completion-eml");
    {
        // A save that ran into a full disk half-way.
        export_::SaveAccount a;
        // BeginFolder gives the index under which results are entered. The account ends with 14
        // and 20 items saved, 27 refused (numbers 21 to 47) and one folder that could not be
        // created.
        a.Saved(a.BeginFolder(L"Inbox\\"), 14);
        const size_t personal = a.BeginFolder(L"Inbox\\Personal\\");
        a.Saved(personal, 20);
        for (uint32_t i = 21; i <= 47; ++i)
            a.Refused(personal, i, L"Re: meeting",
                      L"Cannot write /home/user/Recovered EML/Inbox/Personal/" + std::to_wstring(i) +
                          L".eml: No space left on device");
        a.RefuseFolder(a.BeginFolder(L"Inbox\\" + std::wstring(60, L'x') + L"\\"),
                       L"The folder's path is too long to create");
        // Closes the account before the dialog reads it. The save counts as having run to its end
        // although much was refused; that is a different thing from being stopped.
        a.End(export_::SaveEnd::Finished);
        CDlgSaveAccount failed(nullptr, L"/home/user/Recovered EML", a);
        shot(failed, "completion-not-saved");
    }
    // The picker reads a store from disk, so a small one is made, with a nested folder and a
    // Japanese name to show in the picture.
    ScratchDir store;
    export_::OeWriter w;
    w.storePath = store / "Maildir";
    ASSERT_TRUE(w.OpenOeStore());
    w.PrepareOeFolder(L"Archives\\Éléments supprimés\\", export_::kOeRootFolder);
    w.PrepareOeFolder(L"受信トレイ\\", export_::kOeRootFolder);
    CDlgOETreeSelection picker(nullptr, prompt, (store / "Maildir").wstring());
    shot(picker, "mail-store-picker");
}

// Closes the window from inside a running save. The close has to be put off, the save wound down,
// and the window destroyed after that; destroying it at once would leave the save working with a
// frame that is gone.
TEST_F(GuiSaveJob, ClosingDuringASaveWaitsUntilTheSaveHasStopped) {
    ASSERT_TRUE(ScanStore(StorePath("tika-testpst.pst").string()));
    TickAll();
    ScratchDir out;
    Answer({D::kOutlookExpress, D::kSecondFormat}, out.path().wstring());
    prompt.answers = {true};
    bool vetoed = false, pendingSeen = false, frameAlive = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!frame->saveRunning()) return;
        timer.Stop();
        // Close returns false when the window refuses to go. All three facts are noted inside the
        // tick, as they hold only while the save still runs.
        vetoed = !frame->Close();
        pendingSeen = frame->closePending();
        // wx puts a destroyed top-level window on this list and deletes it later, so not being on
        // it shows that the frame has not been given up yet.
        frameAlive = !wxPendingDelete.Member(frame);
    });
    timer.Start(1);
    // Ctrl+S's command.
    wxCommandEvent save(wxEVT_MENU, ids::kSave);
    // Sent as the menu command and not called directly, so the save runs inside the frame's own
    // event handler, the situation in which deleting the frame too early would do harm.
    frame->GetEventHandler()->ProcessEvent(save);
    // The deletion happens in the event loop after the handler has returned, so the test waits
    // until no top-level window is left.
    ASSERT_TRUE(WaitFor([] { return wxTopLevelWindows.IsEmpty(); }, 60000));
    // The window has deleted itself, so the pointer is cleared before anything can use it again.
    frame = nullptr;
    EXPECT_TRUE(vetoed);
    EXPECT_TRUE(pendingSeen);
    EXPECT_TRUE(frameAlive);
    // One question for the whole of it: agreeing to close also covers stopping the save, and no
    // second box asks about that.
    ASSERT_EQ(prompt.questions.size(), 1u);
    EXPECT_EQ(prompt.questions[0], "Are you sure, you want to close this application ?");
    // No report after a close; what was written stays.
    EXPECT_TRUE(completion.empty());
    for (const auto& m : prompt.messages) EXPECT_NE(m, "Saving process aborted by user.");
    EXPECT_LE(CountFiles(out.path(), ".eml"), 7u);
}

// A save after a scan: its progress window opens empty (none of the scan's
// steps, the bar at 0). Stop answered Yes shows at once that the stop was
// taken (the window says it is stopping and Stop is off, while the save
// still winds down) and is not asked again; the next save starts afresh.
TEST_F(GuiSaveJob, TheProgressWindowStartsEmptyAndShowsAStopAtOnce) {
    ASSERT_TRUE(ScanStore(StorePath("enron.pst").string()));
    // What the scan left in the window, so the test can see it go.
    ASSERT_FALSE(frame->progress()->StepText().empty());
    TickAll();
    ScratchDir out;
    Answer({D::kOutlookExpress, D::kSecondFormat}, out.path().wstring());
    // What the progress window showed at one moment. The values are copied, since the window goes
    // on changing while the save runs.
    struct Seen {
        wxString step, activity, title;
        int pos = -1;
        bool stopEnabled = false;
    };
    std::vector<Seen> atShow;
    // Sampled as the window is being shown, the earliest moment a user could see old text. The
    // test on saveRunning leaves out other uses of the window, and Skip passes the event on to its
    // normal handling. The binding stays for the second save, which adds the second entry.
    frame->progress()->Bind(wxEVT_SHOW, [&](wxShowEvent& e) {
        if (e.IsShown() && frame->saveRunning())
            atShow.push_back({frame->progress()->StepText(), frame->progress()->ActivityText(),
                              frame->progress()->TitleText(), frame->progress()->ProgressPos(),
                              frame->progress()->stopButton()->IsEnabled()});
        e.Skip();
    });
    frame->SetPumpInterval(0);
    prompt.answers = {true};
    // The Stop button clicked for real once an item is being saved; what
    // the window shows right after the answer, while the save still runs.
    bool clicked = false, clickedAgain = false, sampled = false, runningAtSample = false;
    Seen afterYes;
    const auto stop = frame->progress()->requestStop;
    // Wraps the window's own handler. CallAfter puts the sample off until the click's handler has
    // returned and events are handled again, so it shows the window as a user sees it after the
    // answer.
    frame->progress()->requestStop = [&, stop] {
        stop();
        wxTheApp->CallAfter([&] {
            sampled = true;
            runningAtSample = frame->saveRunning();
            // Only the title and the button are of interest here; the step, the activity and the
            // position are filled in with blanks and 0 and are not checked.
            afterYes = {"", "", frame->progress()->TitleText(), 0, frame->progress()->stopButton()->IsEnabled()};
        });
    };
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (!frame->saveRunning() || !frame->progress()->StepText().StartsWith("Saving ")) return;
        wxButton* button = frame->progress()->stopButton();
        // The timer keeps running, unlike in the other stop tests, and the flags see to it that
        // each action happens once. The second request waits for sampled, so it comes after the
        // first has been answered and its effect recorded.
        if (!clicked) {
            clicked = true;
            // The simulated click goes to whatever lies under the pointer, so the window is
            // brought to the front first.
            frame->progress()->Raise();
            wxUIActionSimulator sim;
            sim.MouseMove(button->GetScreenRect().GetPosition() + wxPoint(10, 8));
            sim.MouseClick();
        } else if (sampled && !clickedAgain) {
            clickedAgain = true;
            // A disabled button takes no click; the handler itself asks
            // nothing either once a stop is on its way.
            frame->progress()->OnCancelRequest();
        }
    });
    timer.Start(2);
    frame->StartSave();
    timer.Stop();
    // One entry means the window was shown once in this save; closing and showing it again
    // half-way would add another.
    ASSERT_EQ(atShow.size(), 1u);
    EXPECT_EQ(atShow[0].step, "");
    EXPECT_EQ(atShow[0].activity, "");
    EXPECT_EQ(atShow[0].pos, 0);
    EXPECT_EQ(atShow[0].title, CDlgDispProgress::kWaitTitle);
    EXPECT_TRUE(atShow[0].stopEnabled);
    ASSERT_TRUE(clicked);
    ASSERT_TRUE(sampled);
    // Without this the two checks that follow could pass on a save already over, which would say
    // nothing about how soon the stop is shown.
    EXPECT_TRUE(runningAtSample);
    EXPECT_EQ(afterYes.title, CDlgDispProgress::kStoppingTitle);
    EXPECT_FALSE(afterYes.stopEnabled);
    // Two stop requests were made, one by the click and one directly, and a single question is on
    // record.
    EXPECT_EQ(prompt.questions, std::vector<std::string>{U8(CDlgDispProgress::kStopQuestion)});
    EXPECT_EQ(frame->saveJob().lastOutcome(), export_::SaveOutcome::Stopped);
    ASSERT_FALSE(prompt.messages.empty());
    EXPECT_EQ(prompt.messages.back(), "Saving process aborted by user.");

    // The next save: Stop is there again, the title and lines are its own.
    frame->progress()->requestStop = stop;
    frame->SetPumpInterval(15);
    ScratchDir again;
    Answer({D::kOutlookExpress, D::kSecondFormat}, again.path().wstring());
    frame->StartSave();
    ASSERT_EQ(atShow.size(), 2u);
    EXPECT_EQ(atShow[1].step, "");
    EXPECT_EQ(atShow[1].pos, 0);
    EXPECT_EQ(atShow[1].title, CDlgDispProgress::kWaitTitle);
    EXPECT_TRUE(atShow[1].stopEnabled);
    // Ends as done and not as stopped, which shows that nothing of the first save's stop reached
    // this one.
    EXPECT_EQ(frame->saveJob().lastOutcome(), export_::SaveOutcome::Done);
}

// The mail store's place on the saving options: shown with the mail-store
// output, changed with its Browse (which empties the folder picked in the
// old store), used by the save and kept for the next one. The output and
// the place's Browse are clicked as a user would.
TEST_F(GuiSaveJob, TheMailStorePlaceIsChosenOnTheDialogAndKept) {
    ASSERT_TRUE(ScanStore(StorePath("pstsdk-sample1-unicode.pst").string()));
    TickAll();
    ScratchDir out;
    // Neither this directory nor the old one exists yet, so finding one of them later shows where
    // the save has written.
    const fs::path chosen = out / "Chosen Maildir";
    std::wstring shownBefore, shownAfter, destinationAfter;
    bool hiddenForPst = false, shownForStore = false;
    frame->saveJob().mailStorePath = (out / "Old Maildir").wstring();
    frame->saveJob().runOptions = [&](CSavingDialog& d) {
        // Shown without being modal: the real clicks need the dialog on screen, while the test
        // keeps control of each step.
        d.Show();
        Settle(200);
        // IsShownOnScreen also takes the parents into account, so a control inside a hidden panel
        // counts as hidden.
        hiddenForPst = !d.Control(D::kStorePath)->IsShownOnScreen() && !d.Control(D::kStoreBrowse)->IsShownOnScreen();
        ClickOnScreen(d.Control(D::kOutlookExpress));
        Settle(100);
        shownForStore = d.Control(D::kStorePath)->IsShownOnScreen() && d.Control(D::kStoreBrowse)->IsShownOnScreen();
        d.pickMailFolder = [](int32_t& id, std::wstring& name) {
            id = export_::kOeRootFolder;
            name = L"Top";
            return true;
        };
        // A folder is picked in the old store first, because the test has to see that pick vanish
        // when the place changes.
        d.OnBrowse();
        shownBefore = d.Text(D::kStorePath).ToStdWstring();
        d.browseMailStore = [&](const std::wstring&) { return chosen.wstring(); };
        ClickOnScreen(d.Control(D::kStoreBrowse));
        shownAfter = d.Text(D::kStorePath).ToStdWstring();
        // Read before browsing again. A folder id belongs to one store, so keeping it after the
        // change could name some other folder in the new one.
        destinationAfter = d.Text(D::kPathEdit).ToStdWstring();
        // The folder is picked again, in the new store.
        d.OnBrowse();
        d.Hide();
        return d.TryAccept();
    };
    frame->saveJob().showCompletion = [](wxDialog&) {};
    frame->StartSave();
    EXPECT_TRUE(hiddenForPst);
    EXPECT_TRUE(shownForStore);
    EXPECT_EQ(shownBefore, (out / "Old Maildir").wstring());
    EXPECT_EQ(shownAfter, chosen.wstring());
    EXPECT_TRUE(destinationAfter.empty());
    EXPECT_EQ(frame->saveJob().lastOutcome(), export_::SaveOutcome::Done);
    size_t messages = 0;
    // Counts the messages delivered under the chosen store. If the save had gone elsewhere the
    // directory would be absent and the iterator would throw.
    for (const auto& e : fs::recursive_directory_iterator(chosen))
        if (e.is_regular_file() && e.path().parent_path().filename() == "new") ++messages;
    EXPECT_EQ(messages, frame->saveJob().itemsSaved());
    EXPECT_GT(messages, 0u);
    // Looking at the old place in the dialog must not create it.
    EXPECT_FALSE(fs::exists(out / "Old Maildir"));
    wxString kept;
    ASSERT_TRUE(wxConfigBase::Get()->Read("Settings/MailStore", &kept));
    EXPECT_EQ(kept.ToStdWstring(), chosen.wstring());
    EXPECT_EQ(frame->saveJob().mailStorePath, chosen.wstring());
    // The configuration is shared by the whole process, so the entry is removed to let later tests
    // start from the default place.
    wxConfigBase::Get()->DeleteEntry("Settings/MailStore");
}

// The completion of a save that did not save everything, with long
// reasons, folder names and paths: at the smallest screen, a common one and
// a large one it fits the screen with OK in view, every label shows whole
// (the long ones wrapped, nothing lost), and each folder's row shows its
// texts whole in their columns (the list scrolls sideways where it must).
TEST(GuiCompletion, TheAccountFitsEveryScreenAndShowsItsTextsWhole) {
    const std::wstring destination = L"/home/user/Recovered mail from the old laptop/2024 archive/EML files";
    export_::SaveAccount a;
    a.Saved(a.BeginFolder(L"Inbox\\"), 14);
    // The index is kept because this folder gets two kinds of result: 20 items saved and then 27
    // refused. The long folder name and the long destination are there to strain the widths.
    const size_t personal = a.BeginFolder(L"Inbox\\Personal\\Receipts and travel bookings\\");
    a.Saved(personal, 20);
    for (uint32_t i = 21; i <= 47; ++i)
        a.Refused(personal, i, L"Re: meeting",
                  L"Cannot write " + destination + L"/Inbox/Personal/Receipts_and_travel_bookings/" +
                      std::to_wstring(i) + L".eml: No space left on device");
    a.RefuseFolder(a.BeginFolder(L"Inbox\\" + std::wstring(60, L'x') + L"\\"),
                   L"The folder's path is too long to create");
    a.End(export_::SaveEnd::Finished);
    const std::vector<std::wstring> pstFiles = {destination + L"/Mine_mailbox_with_a_long_store_name.pst",
                                                destination + L"/Mine_mailbox_with_a_long_store_name_1.pst"};
    // Wrapping may replace a blank by a line break or add a break inside a path. Both are taken
    // out before comparing, so "a b\nc" and "a b c" both become "abc", while a lost word still
    // shows.
    auto squeezed = [](wxString t) {
        t.Replace("\n", "");
        t.Replace(" ", "");
        return t;
    };
    for (const wxSize screen : {wxSize(700, 500), wxSize(1024, 768), wxSize(1920, 1080)}) {
        const std::string where = std::to_string(screen.x) + "x" + std::to_string(screen.y);
        SCOPED_TRACE(where);
        CDlgSaveAccount d(nullptr, destination, a, pstFiles);
        // Fitted before it is shown, so the text has to be wrapped for this screen's width: the
        // same account is laid out anew for 700, 1024 and 1920 pixels.
        d.FitInto(wxRect(wxPoint(0, 0), screen));
        d.Move(0, 0);
        d.Show();
        Settle(150);
        EXPECT_EQ(d.HeadlineText(), "Not everything could be saved.");
        // The frame's title bar and borders come on top of the size.
        EXPECT_LE(d.GetSize().x, screen.x - 10);
        EXPECT_LE(d.GetSize().y, screen.y - 40);
        EXPECT_TRUE(wxRect(d.GetClientSize()).Contains(d.FindWindow(wxID_OK)->GetRect()));
        ExpectLabelsWhole(&d, where);
        // Wrapping only breaks lines: every word and path is there.
        auto* summary = d.FindWindow(CDlgSaveAccount::kSummary);
        auto* reasons = d.FindWindow(CDlgSaveAccount::kReasons);
        EXPECT_EQ(squeezed(summary->GetLabel()), squeezed(a.Summary()));
        EXPECT_EQ(squeezed(reasons->GetLabel()), squeezed(d.ReasonsText()));
        EXPECT_NE(d.ReasonsText().Find("No space left on device"), wxNOT_FOUND);
        wxListCtrl* list = d.list();
        // Three folders were begun but two rows are expected: Inbox had all 14 items saved and is
        // not listed.
        ASSERT_EQ(list->GetItemCount(), 2);
        for (long row = 0; row < list->GetItemCount(); ++row)
            for (int c : {0, 3})
                EXPECT_GE(list->GetColumnWidth(c), list->GetTextExtent(list->GetItemText(row, c)).x)
                    << row << " " << c;
        d.Hide();
    }
}

// The PST completion list shows whole file names, however long, within
// the screen.
TEST(GuiCompletion, LongPstNamesShowWhole) {
    const std::wstring folder = L"/home/user/Recovered mail from the old laptop/2024 archive/";
    const std::vector<std::wstring> files = {folder + L"Mine_mailbox_with_a_long_store_name.pst",
                                             folder + L"Mine_mailbox_with_a_long_store_name_1.pst"};
    CDlgShowSavingInfo d(nullptr, folder, files, {L"Mine_mailbox", L"Mine_mailbox_1"});
    d.Show();
    Settle(100);
    wxListCtrl* list = d.list();
    // The second name is the longer one, by its "_1", so a column that holds it holds the first as
    // well.
    const int needed = list->GetTextExtent(wxString(files[1])).x;
    EXPECT_GE(list->GetColumnWidth(0), needed);
    const int columns = list->GetColumnWidth(0) + list->GetColumnWidth(1);
    // The two columns together must fit in the list, so whole names are not bought with scrolling
    // sideways, which the account's list is allowed to do.
    EXPECT_LE(columns, list->GetClientSize().x);
    EXPECT_LE(d.GetSize().x, wxGetDisplaySize().x);
    d.Hide();
}

// The mail store in an IMAP account, chosen on the saving options: its
// fields, its folders in the picker (the real one, over TLS), the save into
// the folder picked, and the choice kept for the next save, the password
// for the session only and in no file.
TEST_F(GuiSaveJob, AnImapAccountIsChosenOnTheOptionsAndTheSaveGoesIntoItsPickedFolder) {
    if (!testing_support::DovecotServer::Available() || !testing_support::OpensslAvailable())
        GTEST_SKIP() << "Dovecot (dovecot-imapd), openssl or /usr/bin/python3 is not installed";
    testing_support::TestImapAccount account;
    ASSERT_TRUE(account.Started()) << account.server().LastLog();
    {
        // Creates the target folder over a connection of its own and logs out before the program
        // connects. The server's certificate is checked against the test's own CA file.
        export_::ImapConnection c;
        export_::ImapAccountSettings s;
        s.host = "localhost";
        s.port = static_cast<uint16_t>(account.TlsPort());
        s.user = "tester";
        s.caFile = account.CaFile();
        ASSERT_TRUE(c.Open(s, account.password())) << platform::WideToUtf8(c.errorText());
        ASSERT_TRUE(c.Create("From the desktop"));
        c.Logout();
    }
    ASSERT_TRUE(ScanStore(StorePath("pstsdk-sample1-unicode.pst").string()));
    TickAll();
    // Host and port go into the one server field together. Further down the settings hold
    // "localhost" alone, so the dialog has to take them apart.
    const std::string server = "localhost:" + std::to_string(account.TlsPort());
    std::vector<std::string> pickerFolders;
    bool fieldsShown = false, localHidden = false;
    frame->saveJob().runOptions = [&](CSavingDialog& d) {
        Click(d, D::kOutlookExpress);
        Click(d, D::kStoreImap);
        fieldsShown = d.Shown(D::kImapServer) && d.Shown(D::kImapPassword) && d.Shown(D::kImapSecurity);
        localHidden = !d.Shown(D::kStorePath) && !d.Shown(D::kStoreBrowse);
        SetField(d, D::kImapServer, server);
        SetField(d, D::kImapUser, "tester");
        SetField(d, D::kImapPassword, wxString::FromUTF8(account.password()));
        // Set before the button's event is sent, because the handler asks for the file at once.
        // Without the CA file the picker could not verify the test server.
        d.browseCaFile = [&] { return account.CaFile().wstring(); };
        wxCommandEvent browse(wxEVT_BUTTON, D::kImapCaBrowse);
        d.Control(D::kImapCaBrowse)->GetEventHandler()->ProcessEvent(browse);
        // The picker as it opens on the account, its folder chosen as a click would.
        d.pickImapFolder = [&](int32_t& id, std::wstring& name, std::string& wire) {
            // Built from what the dialog has gathered in its fields, so a value lost between the
            // field and the connection makes the real picker fail here.
            CDlgOETreeSelection picker(&d, frame->Prompt(), d.imapSettings, d.imapPassword);
            wxTreeCtrl* tree = picker.tree();
            wxTreeItemIdValue cookie;
            // Goes over the top level alone; the folder wanted was created there.
            for (wxTreeItemId it = tree->GetFirstChild(tree->GetRootItem(), cookie); it.IsOk();
                 it = tree->GetNextChild(tree->GetRootItem(), cookie)) {
                pickerFolders.push_back(U8(tree->GetItemText(it)));
                if (tree->GetItemText(it) == "From the desktop") tree->SelectItem(it);
            }
            // A refused picker counts as a cancel, which leaves the destination empty and makes
            // the save's dialog fail too.
            if (!picker.TryAccept()) return false;
            id = picker.folderId;
            name = picker.folderName;
            wire = picker.folderWire;
            return true;
        };
        d.OnBrowse();
        return d.TryAccept();
    };
    frame->saveJob().showCompletion = [](wxDialog&) {};
    frame->StartSave();
    EXPECT_TRUE(fieldsShown);
    EXPECT_TRUE(localHidden);
    EXPECT_NE(std::find(pickerFolders.begin(), pickerFolders.end(), "INBOX"), pickerFolders.end());
    EXPECT_NE(std::find(pickerFolders.begin(), pickerFolders.end(), "From the desktop"), pickerFolders.end());
    ASSERT_EQ(frame->saveJob().lastOutcome(), export_::SaveOutcome::Done);
    const uint64_t saved = frame->saveJob().itemsSaved();
    EXPECT_GT(saved, 0u);
    // Parsed without exceptions: bad input gives a discarded value, which the next line turns into
    // a test failure with its own message.
    const auto dump = nlohmann::json::parse(account.Dump(), nullptr, false);
    ASSERT_FALSE(dump.is_discarded());
    size_t under = 0;
    // Counts the mailboxes below the picked folder, as the saved store's folders are created under
    // it. The slash at the end of the prefix leaves out the picked folder itself.
    for (const auto& [name, box] : dump["mailboxes"].items())
        if (name.rfind("From the desktop/", 0) == 0) under += box["messages"].size();
    EXPECT_EQ(under, saved);

    // The next save finds the account filled in, the password too (this
    // session's), and adds nothing to the folder that holds it all already.
    bool imapStillChosen = false;
    std::string passwordShown;
    frame->saveJob().runOptions = [&](CSavingDialog& d) {
        // Outlook Express is clicked but the account is not: that it is chosen must come from what
        // the save before has kept.
        Click(d, D::kOutlookExpress);
        imapStillChosen = Checked(d, D::kStoreImap) && d.Shown(D::kImapServer);
        passwordShown = U8(d.Text(D::kImapPassword));
        d.pickImapFolder = [](int32_t& id, std::wstring& name, std::string& wire) {
            id = 1;
            name = L"From the desktop";
            wire = "From the desktop";
            return true;
        };
        d.OnBrowse();
        return d.TryAccept();
    };
    frame->StartSave();
    EXPECT_TRUE(imapStillChosen);
    EXPECT_EQ(passwordShown, account.password());
    EXPECT_EQ(frame->saveJob().lastOutcome(), export_::SaveOutcome::Done);
    // The same items go to the same folder again. Every one must be recognised as already there,
    // so the count equals the first save's and nothing is added twice.
    EXPECT_EQ(frame->saveJob().lastAccount().alreadyThere(), saved);
    EXPECT_EQ(frame->saveJob().lastAccount().saved(), 0u);

    // The settings keep where and who, never the password.
    wxString kind, host, user;
    ASSERT_TRUE(wxConfigBase::Get()->Read("Settings/MailStoreKind", &kind));
    EXPECT_EQ(kind, "imap");
    ASSERT_TRUE(wxConfigBase::Get()->Read("Settings/ImapServer", &host));
    EXPECT_EQ(host, "localhost");
    ASSERT_TRUE(wxConfigBase::Get()->Read("Settings/ImapUser", &user));
    EXPECT_EQ(user, "tester");
    // Written out before the files are searched; a password still held in memory would otherwise
    // go unseen.
    wxConfigBase::Get()->Flush();
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    std::error_code ec;
    // Walks the whole private home with error codes in place of exceptions, since files may vanish
    // or be unreadable during the walk.
    for (auto it = fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Passes over what cannot be read, what is no regular file and what is larger than 16 MiB
        // (16 << 20 bytes), which keeps the search quick.
        if (ec || !it->is_regular_file(ec) || it->file_size(ec) > (16u << 20)) continue;
        const auto bytes = testing_support::ReadFileBytes(it->path());
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find(account.password()), std::string::npos)
            << "the password is in " << it->path();
    }
    // Clears the account's settings from the shared configuration, so that later tests open on the
    // local store.
    for (const char* key : {"Settings/MailStoreKind", "Settings/ImapServer", "Settings/ImapPort", "Settings/ImapUser",
                            "Settings/ImapSecurity", "Settings/ImapCaFile"})
        wxConfigBase::Get()->DeleteEntry(key);
    frame->saveJob().imapChosen = false;
}

// While the engine is busy (starting up, writing an item, finishing its
// output), the window still answers: a real click on Stop is asked about
// before the engine is through with what it was doing when the click came.
TEST_F(GuiSaveJob, AClickIsAnsweredWhileTheEngineIsBusy) {
    // One folder of one item: while its item is with the engine, the save
    // has nothing else to do but wait for the engine.
    ASSERT_TRUE(ScanStore(StorePath("pstsdk-sample1-unicode.pst").string()));
    const scan::FolderTable& folders = frame->scanJob().parser()->folderTable;
    // A negative result means not found, so it is checked before it is turned into an unsigned
    // index; -1 would become a huge one.
    const long sample = folders.FindNid(0x8082);
    ASSERT_GE(sample, 0);
    ASSERT_EQ(folders.contentCount[static_cast<size_t>(sample)], 1u);
    frame->treeModel().SetCheck(folders.treeItem[static_cast<size_t>(sample)], true);
    using testing_support::ScopedEnv;
    // One row for each stretch in which the engine keeps the save waiting. A phase is known from
    // the engine's log by the line that begins it and the line that ends it.
    const struct Phase {
        const char* name;
        const char* variable;  // what makes the stand-in engine slow there
        const char* begun;     // the log line it writes as the phase begins
        const char* done;      // and the one that ends it
        bool stop;             // the answer to the Stop question
    } phases[] = {
        {"start-up", "MORVANE_FAKE_ENGINE_START_DELAY_MS", "start ", "open ", true},
        {"an item", "MORVANE_FAKE_ENGINE_DELAY_MS", "handoff ", "stable ", true},
        {"the close", "MORVANE_FAKE_ENGINE_CLOSE_DELAY_MS", "close", "exit ", false},
    };
    frame->saveJob().enginePath = MORVANE_FAKE_ENGINE_PATH;
    frame->saveJob().showCompletion = [](wxDialog&) {};
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.name);
        ScratchDir out;
        const fs::path logFile = out / "engine.log";
        ScopedEnv log("MORVANE_FAKE_ENGINE_LOG", logFile.string());
        ScopedEnv slow(phase.variable, "2500");
        // An optional, so that the variable is set for the item phase alone and stays for the rest
        // of the turn. At the end of the turn it is undone together with the other two.
        std::optional<ScopedEnv> mode;
        if (std::string(phase.begun) == "handoff ") mode.emplace("MORVANE_FAKE_ENGINE_MODE", "slow");
        // Counts the log's lines that start with a given word. Before the engine has created the
        // file the stream reads nothing and the answer is 0, so it may be called at any time.
        auto count = [&](const char* start) {
            std::ifstream in(logFile);
            size_t n = 0;
            for (std::string line; std::getline(in, line);)
                if (line.rfind(start, 0) == 0) ++n;
            return n;
        };
        fs::create_directories(out / "msg");
        Answer({D::kSecondFormat}, (out / "msg").wstring());
        // The phase's end as the click went, and as the question came.
        size_t doneAtClick = 0, doneAtQuestion = 0;
        bool clicked = false, asked = false;
        // Kept so that it can be put back after the save: the replacement refers to variables of
        // this turn.
        const auto ask = frame->progress()->askYesNo;
        frame->progress()->askYesNo = [&](const wxString&) {
            asked = true;
            doneAtQuestion = count(phase.done);
            return phase.stop;
        };
        wxTimer timer;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            // More lines of the beginning than of the end means the phase is under way: one
            // "handoff " and no "stable " gives 1 against 0. The click is made once, in the first
            // tick that finds this.
            if (clicked || !frame->saveRunning() || count(phase.begun) <= count(phase.done)) return;
            clicked = true;
            doneAtClick = count(phase.done);
            wxButton* button = frame->progress()->stopButton();
            frame->progress()->Raise();
            wxUIActionSimulator sim;
            sim.MouseMove(button->GetScreenRect().GetPosition() + wxPoint(10, 8));
            sim.MouseClick();
        });
        timer.Start(5);
        frame->StartSave();
        timer.Stop();
        frame->progress()->askYesNo = ask;
        // Where the window took no event during the phase, no click was made.
        EXPECT_TRUE(clicked);
        // Equal in both directions: the click led to the question, and no question came without
        // it.
        EXPECT_EQ(asked, clicked);
        if (asked) {
            // The same count at the click and at the question shows that the phase had not ended
            // in between. A window that answered only after the engine was through would see one
            // more line.
            EXPECT_EQ(doneAtQuestion, doneAtClick);
        }
        EXPECT_FALSE(frame->saveRunning());
        // In the last phase the answer is No, so the save has to go on to its normal end; the
        // other two phases answer Yes and must end as stopped.
        EXPECT_EQ(frame->saveJob().lastOutcome(),
                  phase.stop ? export_::SaveOutcome::Stopped : export_::SaveOutcome::Done);
        // The engine was let finish: it ended by itself.
        EXPECT_EQ(count("exit 0"), 1u);
    }
}
