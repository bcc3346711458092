// The source page: its texts, the path checks of Next and what they leave
// behind.
#include "views/app_ids.h"
#include "tests/gui/gui_support.h"

using namespace gui_test;
using testing_support::ScratchDir;

namespace {

// Checks the source page on its own and through its Next button, using the frame, the recording
// prompt and the page that FrameTest sets up for each test. One test reads labels, default mode
// and tooltips from the live controls. The table test calls the page's Validate directly, so the
// path rules are tried without starting a scan. The last test queues a real button event and has
// to run the event loop before it can look at the result. A refused path shows up in three places:
// the recorded message, the wizard step and the page's validated path.
class GuiSourcePage : public FrameTest {};

// A control that is not found gives the text "<missing>", so the comparison fails with a readable
// difference instead of a null pointer being used.
wxString LabelOf(wxWindow* page, int id) {
    wxWindow* w = page->FindWindow(id);
    return w ? w->GetLabel() : wxString("<missing>");
}

}  // namespace

TEST_F(GuiSourcePage, ShowsItsLabelsModesAndTooltips) {
    EXPECT_EQ(LabelOf(&page(), ids::kPathLabel), "Select OST file to convert");
    EXPECT_EQ(LabelOf(&page(), ids::kModeLabel), "Select Mode");
    EXPECT_EQ(LabelOf(&page(), ids::kStandard), "Standard :");
    EXPECT_EQ(LabelOf(&page(), ids::kAdvanced), "Advanced :");
    EXPECT_EQ(LabelOf(&page(), ids::kBrowse), "Browse");
    EXPECT_EQ(LabelOf(&page(), ids::kPageNext), "Next");
    // Labels may be wrapped to fit; the words are the same.
    wxString standardText = LabelOf(&page(), ids::kStandardText);
    standardText.Replace("\n", " ");
    EXPECT_EQ(standardText, "It is fast method of scanning the OST file to convert all the existing data into PST file.");
    wxString advancedText = LabelOf(&page(), ids::kAdvancedText);
    advancedText.Replace("\n", " ");
    EXPECT_EQ(advancedText, "Select this method of scanning if your OST file is corrupted.");
    EXPECT_TRUE(page().standardButton()->GetValue());
    EXPECT_FALSE(page().AdvancedChecked());
    EXPECT_EQ(page().FindWindow(ids::kBrowse)->GetToolTipText(), "Select OST file to convert");
    EXPECT_EQ(page().FindWindow(ids::kPageNext)->GetToolTipText(), "Scan the OST file");
    EXPECT_EQ(page().advancedButton()->GetToolTipText(), "Select this method of scanning if your OST file is corrupted.");
}

TEST_F(GuiSourcePage, NextChecksThePathAndSaysWhatIsWrong) {
    ScratchDir dir;
    // Makes the parent folders too, which "backup.ost/data.bin" needs. The three bytes are no mail
    // store, so an accepted case shows that Validate looks at the path and not at the content.
    const auto touch = [&](const std::string& rel) {
        const auto p = dir / rel;
        std::filesystem::create_directories(p.parent_path());
        testing_support::WriteFileBytes(p, {1, 2, 3});
        return p.string();
    };
    struct Case {
        std::string path;
        const char* message;  // nullptr: accepted
    };
    // The touch calls run while this table is built, so the files exist before the first check.
    // mixed.Ost is refused although it exists: "OST" and "ost" are accepted, "Ost" is not.
    const Case cases[] = {
        {"", "Please select OST file using Browse button."},
        {(dir / "missing.ost").string(), "Please provide a valid path for OST file..."},
        {touch("mixed.Ost"), "Please provide a valid path for OST file..."},
        {touch("notes.txt"), "Please provide a valid path for OST file..."},
        {touch("upper.OST"), nullptr},
        {touch("lower.ost"), nullptr},
        {touch("store.pst"), nullptr},
        // Only a folder's name says ost: the test is a substring test.
        {touch("backup.ost/data.bin"), nullptr},
    };
    // Starts empty, and the refused cases come first, so they are compared with an empty path. A
    // refused case added after an accepted one would be compared with that accepted path.
    wxString lastGood;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        prompt.messages.clear();
        // Moves the wizard off step 0 first, so that finding step 0 after a refusal proves that
        // Validate put it back.
        frame->SetWizardStep(1);
        page().pathEdit()->SetValue(wxString::FromUTF8(c.path));
        const bool ok = page().Validate();
        if (c.message) {
            EXPECT_FALSE(ok);
            // Must stop here on a wrong count, because the next line reads the first element.
            ASSERT_EQ(prompt.messages.size(), 1u);
            EXPECT_EQ(prompt.messages[0], c.message);
            EXPECT_EQ(frame->wizardStep(), 0);
            // A failed check keeps the path of the last good one.
            EXPECT_EQ(page().validatedPath(), lastGood);
        } else {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(prompt.messages.empty());
            EXPECT_EQ(page().validatedPath(), wxString::FromUTF8(c.path));
            lastGood = page().validatedPath();
        }
    }
}

TEST_F(GuiSourcePage, NextWithAnEmptyPathStaysOnThePage) {
    PressNextWith("");
    // PressNextWith only queues the click, so nothing has happened until the loop runs.
    ASSERT_TRUE(WaitFor([&] { return !prompt.messages.empty(); }, 5000));
    // Gives a second message or a wrongly started scan time to appear before the checks below.
    Settle(50);
    EXPECT_EQ(prompt.messages, std::vector<std::string>{"Please select OST file using Browse button."});
    EXPECT_EQ(frame->wizardStep(), 0);
    EXPECT_TRUE(page().IsShown());
    EXPECT_FALSE(frame->scanRunning());
}
