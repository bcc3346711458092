// The save's account: what it calls complete, in part and nothing, the
// reasons it gives first, and that it keeps a few reasons per folder
// however many items are refused.
#include <gtest/gtest.h>

#include "export/save_account.h"

namespace {

using export_::SaveAccount;
using export_::SaveEnd;

// Each row is replayed on a fresh account, and the end alone can decide the verdict: with nothing
// saved and nothing refused, Finished gives Complete but Failed gives Nothing. Refusals matter by
// what was saved beside them: 5 saved and 2 refused is Partial, 0 saved and 2 refused is Nothing.
TEST(SaveAccount, TheVerdictFollowsWhatWasSavedAndHowTheSaveEnded) {
    const struct {
        const char* name;
        uint64_t saved, refused;
        bool folderProblem;
        const wchar_t* note;
        SaveEnd end;
        SaveAccount::Verdict verdict;
    } cases[] = {
        {"nothing to save", 0, 0, false, L"", SaveEnd::Finished, SaveAccount::Verdict::Complete},
        {"all saved", 5, 0, false, L"", SaveEnd::Finished, SaveAccount::Verdict::Complete},
        {"some refused", 5, 2, false, L"", SaveEnd::Finished, SaveAccount::Verdict::Partial},
        {"all refused", 0, 2, false, L"", SaveEnd::Finished, SaveAccount::Verdict::Nothing},
        {"a folder refused", 5, 0, true, L"", SaveEnd::Finished, SaveAccount::Verdict::Partial},
        {"a note on the output", 5, 0, false, L"the PST file could not be finished", SaveEnd::Finished,
         SaveAccount::Verdict::Partial},
        {"stopped", 5, 0, false, L"", SaveEnd::Stopped, SaveAccount::Verdict::Partial},
        {"output never opened", 0, 0, false, L"", SaveEnd::Failed, SaveAccount::Verdict::Nothing},
        {"destination given up", 3, 0, false, L"", SaveEnd::Cancelled, SaveAccount::Verdict::Partial},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SaveAccount a;
        const size_t f = a.BeginFolder(L"Inbox\\");
        a.Saved(f, c.saved);
        // Refused items take the numbers after the saved ones, so 5 saved and 2 refused gives
        // items 6 and 7.
        for (uint64_t i = 0; i < c.refused; ++i) a.Refused(f, static_cast<uint32_t>(c.saved + i + 1), L"s", L"why");
        // The refused folder is a second one, opened only for this. Its refusal makes the verdict
        // Partial, yet refused() must stay 0, because that total counts items and not folders.
        if (c.folderProblem) a.RefuseFolder(a.BeginFolder(L"Long\\"), L"too long");
        // Note is called for every row, mostly with empty text. The rows that expect Complete hold
        // only if an empty note counts as no problem.
        a.Note(c.note);
        a.End(c.end);
        EXPECT_EQ(a.verdict(), c.verdict);
        EXPECT_EQ(a.saved(), c.saved);
        EXPECT_EQ(a.refused(), c.refused);
    }
}

// Memory must stay bounded when a full disk refuses every item: the count runs on to 10000 while
// the stored refusals stop at kKeptPerFolder, the earliest kept first.
TEST(SaveAccount, EachFolderKeepsItsFirstReasonsAndCountsTheRest) {
    SaveAccount a;
    const size_t inbox = a.BeginFolder(L"Inbox\\");
    for (uint32_t i = 1; i <= 10000; ++i) a.Refused(inbox, i, L"subject", L"No space left on device");
    const size_t sent = a.BeginFolder(L"Sent\\");
    a.Saved(sent, 3);
    a.RefusedMany(sent, 4, L"The PST file could not be finished");
    // 10000 from the first folder and 4 from the second. RefusedMany adds its whole count under a
    // single reason.
    EXPECT_EQ(a.refused(), 10004u);
    ASSERT_EQ(a.folders().size(), 2u);
    EXPECT_EQ(a.folders()[0].refused, 10000u);
    EXPECT_EQ(a.folders()[0].refusals.size(), SaveAccount::kKeptPerFolder);
    EXPECT_EQ(a.folders()[0].refusals[0].number, 1u);
    EXPECT_EQ(a.folders()[1].saved, 3u);
    EXPECT_EQ(a.folders()[1].refused, 4u);
    // A report for no folder still reaches the user.
    a.Refused(SaveAccount::kNoFolder, 0, L"", L"no work folder");
    // With kNoFolder there is no folder entry to hold the reason, so it lands in the notes, and
    // the total still grows by one.
    EXPECT_EQ(a.refused(), 10005u);
    EXPECT_EQ(a.notes(), std::vector<std::wstring>{L"no work folder"});
}

// The same reason given for two items appears once. Notes, item refusals and folder refusals share
// one order, so the note made first leads, and asking for 10 returns just the 4 distinct reasons.
TEST(SaveAccount, TheFirstReasonsComeOnceEachInTheOrderMet) {
    SaveAccount a;
    a.Note(L"the file could not be finished");
    const size_t f = a.BeginFolder(L"A\\");
    a.Refused(f, 1, L"", L"No space left on device");
    a.Refused(f, 2, L"", L"No space left on device");
    a.RefuseFolder(a.BeginFolder(L"B\\"), L"is a symbolic link");
    a.Refused(a.BeginFolder(L"C\\"), 1, L"", L"File too large");
    a.End(SaveEnd::Finished);
    EXPECT_EQ(a.FirstReasons(3), (std::vector<std::wstring>{L"the file could not be finished",
                                                            L"No space left on device", L"is a symbolic link"}));
    EXPECT_EQ(a.FirstReasons(10).size(), 4u);
}

// The total in the text is saved plus refused, 51 + 20 = 71. Items already there are named
// separately and stay out of that sum. With nothing saved, the wording changes and gives no total.
TEST(SaveAccount, TheSummarySaysWhatWasAndWasNotSaved) {
    SaveAccount all;
    all.Saved(all.BeginFolder(L"A\\"), 71);
    all.End(SaveEnd::Finished);
    EXPECT_EQ(all.Summary(), L"71 item(s) saved.");
    SaveAccount part;
    const size_t f = part.BeginFolder(L"A\\");
    part.Saved(f, 51);
    part.RefusedMany(f, 20, L"full");
    part.AlreadyThere(f, 4);
    part.End(SaveEnd::Stopped);
    EXPECT_EQ(part.Summary(),
              L"51 of 71 item(s) saved, 20 not saved, 4 already there from an earlier save; stopped by the user.");
    SaveAccount none;
    none.RefusedMany(none.BeginFolder(L"A\\"), 71, L"full");
    none.End(SaveEnd::Finished);
    EXPECT_EQ(none.Summary(), L"No item saved, 71 not saved.");
}

}  // namespace
