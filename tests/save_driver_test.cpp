// The save driver and the folder listing: EML output per folder, the
// naming of files and folders, lost items, stop, and the outputs whose
// writers are not here yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "mime/mime_kit.h"
#include "export/output_naming.h"
#include "export/folder_listing.h"
#include "export/item_writer.h"
#include "export/save_driver.h"
#include "platform/text.h"
#include "render/class_mapping.h"
#include "scan/scan_job.h"
#include "tests/mini_store.h"
#include "tests/recording_sinks.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Keeps the messages shown so that tests can count them, and answers no to every question so that
// no test waits for a user.
class RecordingPrompt final : public IUserPrompt {
public:
    void ShowMessage(const std::wstring& t) override { messages.push_back(t); }
    bool AskYesNo(const std::wstring&) override { return false; }
    std::vector<std::wstring> messages;
};

class RecordingList final : public IItemListSink {
public:
    // The layout count is left alone here, so it covers the whole life of the list and not just
    // the time since the last clearing.
    void Clear() override {
        rows.clear();
        cards.clear();
        appointments.clear();
    }
    void AddRow(const ItemRow& r) override { rows.push_back(r); }
    void AddContactCard(const std::wstring& t) override { cards.push_back(t); }
    void AddAppointment(const PlannerAppointment& a) override { appointments.push_back(a); }
    void RecalculateLayout() override { ++layouts; }
    size_t RowCount() const override { return rows.size(); }
    std::vector<ItemRow> rows;
    std::vector<std::wstring> cards;
    std::vector<PlannerAppointment> appointments;
    int layouts = 0;
};

// A scanned store with the machinery around it.
struct Session {
    // The order of these members matters: job is built with references to tree, status and prompt,
    // so they must be declared before it and are destroyed after it.
    scan::FolderTreeModel tree;
    RecordingStatusSink status;
    RecordingPrompt prompt;
    scan::ScanJob job{tree, status, prompt};
    // Dereferences the job's parser without a check, so the tests run a scan, and assert that it
    // succeeded, before they use this or the helpers below that rely on it.
    scan::CVardentPstParser& p() { return *job.parser(); }
    scan::TreeItem Item(size_t row) { return p().folderTable.treeItem[row]; }
    // Gives the first row with exactly this name, or -1 when there is none. The result is signed
    // for that reason and has to be cast before it indexes the table.
    long Row(const std::wstring& name) {
        for (size_t i = 0; i < p().folderTable.size(); ++i)
            if (p().folderTable.name[i] == name) return static_cast<long>(i);
        return -1;
    }
    // Rows that carry kTreeRoot in place of an item of their own are passed over, so ticking
    // everything means ticking each folder that has its own tree item.
    void TickAll() {
        for (scan::TreeItem t : p().folderTable.treeItem)
            if (t != scan::kTreeRoot) tree.SetCheck(t, true);
    }
};

// removeIpm decides whether the folder paths on disk lose their IPM part. A test that works out
// the expected paths itself must use the same setting.
export_::SaveOptions EmlTo(const fs::path& dest, bool removeIpm = true) {
    export_::SaveOptions o;
    o.format = export_::OutputFormat::Eml;
    o.removeIpmSubtree = removeIpm;
    o.destinationPath = dest.wstring();
    return o;
}

// Counts the files directly in dir and does not go into subfolders. A directory that does not
// exist counts as 0, which lets a save stopped before it made the folder be compared like any
// other.
size_t EmlFiles(const fs::path& dir) {
    size_t n = 0;
    if (!fs::is_directory(dir)) return 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == ".eml") ++n;
    return n;
}

// Every folder of every sample: one numbered EML file per row of the
// folder's listing, each a message GMime reads.
TEST(SaveDriver, EmlExportOfEverySampleMatchesTheListing) {
    // The listing runs first and its row counts are the expectation for the save, both over the
    // same parser. A difference between how the two walk a folder shows up as a wrong number of
    // files.
    size_t total = 0;
    for (const std::string& name : AllStoreNames()) {
        Session s;
        ASSERT_TRUE(s.job.RunScan(StorePath(name), false)) << name;
        RecordingStatusSink listStatus;
        export_::FolderListing lister(s.p());
        std::map<size_t, size_t> rowsPerFolder;
        for (size_t r = 0; r < s.p().folderTable.size(); ++r) {
            // TickAll leaves these rows unticked, so there is no saved folder to compare them
            // with.
            if (s.Item(r) == scan::kTreeRoot) continue;
            RecordingList list;
            // The mail image is passed for every folder, whatever it holds. Listed as contacts, a
            // folder can give cards and no rows, and its row count would then say nothing about
            // the number of files.
            lister.ListFolderItems(s.Item(r), &list, render::kFolderImageMail, false, L"");
            rowsPerFolder[r] = list.rows.size();
        }
        s.TickAll();
        ScratchDir out;
        export_::SaveDriver driver(s.p(), s.status, s.prompt);
        ASSERT_TRUE(driver.AnyFolderChecked(s.job.rootItem()));
        EXPECT_EQ(driver.SaveSelectedFolders(EmlTo(out.path(), false)), export_::SaveOutcome::Done) << name;
        for (const auto& [r, rows] : rowsPerFolder) {
            // The last argument has to match the false given to EmlTo above. Otherwise the path
            // built here and the one the driver wrote to could differ by the IPM folder.
            const auto components = export_::BuildFolderPath(s.tree, s.p().folderTable, s.Item(r), false);
            const fs::path dir = out.path() / platform::PathFromWide(export_::RelativeFolderPath(components));
            ASSERT_TRUE(fs::is_directory(dir)) << name << " " << dir;
            EXPECT_EQ(EmlFiles(dir), rows) << name << " " << dir;
            // Together with the count above, finding 1.eml up to rows.eml shows that the numbering
            // has no gap and that no other EML file lies in the folder.
            for (size_t k = 1; k <= rows; ++k) {
                const fs::path f = dir / (std::to_string(k) + ".eml");
                mime::MimeKit kit;
                EXPECT_TRUE(kit.LoadEml(f)) << f;
            }
            total += rows;
        }
        // The driver's count and its list of files must grow together, one path for each item
        // saved.
        EXPECT_EQ(driver.itemsSaved, driver.savedFiles.size());
    }
    // Guards the loops above: with no stores or only empty folders they would pass without
    // comparing anything.
    EXPECT_GT(total, 470u);
}

// Reads the saved files back and picks out the non-mail items by the type in front of the
// subject's first colon, then checks the date header and the rendered text of each.
TEST(SaveDriver, NonMailItemsCarryTheirTypeDateAndText) {
    Session s;
    ASSERT_TRUE(s.job.RunScan(StorePath("javalibpst-dist-list.pst"), false));
    s.TickAll();
    ScratchDir out;
    export_::SaveDriver driver(s.p(), s.status, s.prompt);
    ASSERT_EQ(driver.SaveSelectedFolders(EmlTo(out.path())), export_::SaveOutcome::Done);
    std::set<std::wstring> prefixes;
    for (const fs::path& f : driver.savedFiles) {
        mime::MimeKit kit;
        ASSERT_TRUE(kit.LoadEml(f));
        const std::wstring subject = kit.GetSubject();
        const size_t colon = subject.find(L':');
        if (colon == std::wstring::npos) continue;
        const std::wstring type = subject.substr(0, colon);
        // An ordinary subject can hold a colon as well, as in \"RE: hello\", so only these four
        // words count as a type. They are compared letter by letter, with CALENDER in the spelling
        // the save writes.
        if (type != L"CONTACT" && type != L"CALENDER" && type != L"TASK" && type != L"JOURNAL") continue;
        prefixes.insert(type);
        EXPECT_FALSE(kit.GetHeaderField(L"Date").empty()) << f;
        // The rendered text, with its dates made readable again: as the
        // body, one paragraph per line, or in front of the item's own body.
        const std::wstring html = kit.GetHtmlBody(), plain = kit.GetPlainTextBody();
        // The marker must be gone from both bodies, whichever of them carries the rendered text.
        EXPECT_EQ(html.find(L"<ITEM>"), std::wstring::npos) << f;
        EXPECT_EQ(plain.find(L"<ITEM>"), std::wstring::npos) << f;
        const std::wstring first = type == L"CALENDER" ? L"START TIME : " : L"FILE UNDER : ";
        // In HTML the first label has to open a paragraph, so it is searched for together with its
        // tag. In plain text it may stand anywhere, since the item's own body follows it.
        const bool inHtml = html.find(L"<p>" + first) != std::wstring::npos;
        const bool inPlain = plain.find(first) != std::wstring::npos;
        EXPECT_TRUE(inHtml || inPlain) << f;
        if (type == L"CALENDER") {
            const std::wstring body = inHtml ? html : plain;
            // Points at the first character of the date. In \"Sun 05/25/2014\" the day name takes
            // offsets 0 to 2, the space is at 3, the month at 4 and 5, and the first slash at 6.
            const size_t at = body.find(first) + first.size();
            // "Sun 05/25/2014 14:30 PM", not a FILETIME number.
            EXPECT_EQ(body.substr(at + 3, 1), L" ") << f;
            EXPECT_EQ(body.substr(at + 6, 1), L"/") << f;
        }
    }
    // Both types must have turned up, or the checks in the loop might never have run for them.
    EXPECT_TRUE(prefixes.count(L"CONTACT"));
    EXPECT_TRUE(prefixes.count(L"CALENDER"));
}

// A folder whose count is 1 but whose page scan finds two more messages:
// the lost ones are listed in red once and saved once, with the "deleted"
// step texts.
MiniStore LostItems() {
    // The folder's count of 1 agrees with the first message alone; the other two are marked false
    // and are the ones to be found as lost. The name \"a:b?\" holds two characters that get
    // replaced in a folder name on disk.
    MiniStore s;
    s.folders = {{0x122, 0, L"", 0, L""},
                 {0x8022, 0x122, L"Top of Personal Folders", 0, L""},
                 {0x8082, 0x8022, L"a:b?", 1, L"IPF.Note"}};
    s.messages = {{0x200024, 0x8082, L"indexed"},
                  {0x200044, 0x8082, L"lost one", false},
                  {0x200064, 0x8082, L"lost two", false}};
    return s;
}

TEST(SaveDriver, LostItemsAreListedAndSavedOnce) {
    MiniStore mini = LostItems();
    ScratchDir dir;
    WriteFileBytes(dir / "mini.pst", mini.Build());
    Session s;
    // The second argument is true here, where the tests on the sample stores pass false.
    ASSERT_TRUE(s.job.RunScan(dir / "mini.pst", true));
    const long row = s.Row(L"a:b?");
    ASSERT_GE(row, 0);

    RecordingList list;
    export_::FolderListing lister(s.p());
    lister.ListFolderItems(s.Item(static_cast<size_t>(row)), &list, render::kFolderImageMail, false, L"");
    // One indexed message and two lost ones, with the indexed one in front. A message found both
    // ways would make this more than 3.
    ASSERT_EQ(list.rows.size(), 3u);
    EXPECT_FALSE(list.rows[0].lost);
    EXPECT_EQ(list.rows[0].subject, L"indexed");
    EXPECT_TRUE(list.rows[1].lost);
    EXPECT_TRUE(list.rows[2].lost);
    EXPECT_EQ(list.rows[0].importanceImage, 3);  // no importance counts as low
    EXPECT_TRUE(list.rows[0].unread);
    EXPECT_EQ(list.layouts, 1);  // before the first row only

    s.tree.SetCheck(s.Item(static_cast<size_t>(row)), true);
    // A sink of its own for the save: the scan reported to s.status, and its texts would upset the
    // exact lists compared below.
    RecordingStatusSink saveStatus;
    export_::SaveDriver driver(s.p(), saveStatus, s.prompt);
    ScratchDir out;
    ASSERT_EQ(driver.SaveSelectedFolders(EmlTo(out.path())), export_::SaveOutcome::Done);
    // The folder's name needs the replacement; IPM removal leaves it alone.
    EXPECT_EQ(EmlFiles(out.path() / "a_b_"), 3u);
    // The indexed item is counted against the folder's count, 1 of 1. The lost ones carry the
    // numbering on at 2 and 3 with no total, and the blank at the end belongs to the text.
    EXPECT_EQ(saveStatus.step, (std::vector<std::wstring>{L"Saving 1 of 1", L"Saving Deleted Item(s) 2 ",
                                                          L"Saving Deleted Item(s) 3 "}));
    // One progress value for the single counted item, 1 of 1 being 100 percent. The two lost items
    // show up in steps instead.
    EXPECT_EQ(saveStatus.progress, (std::vector<int>{100}));
    EXPECT_EQ(saveStatus.steps, 2);
    // The user sees the folder's real name, followed by a separator, and not the replaced name
    // used on disk.
    EXPECT_EQ(saveStatus.activity.front(), L"Saving Folder : a:b?\\");
}

// A whole save is run once to learn how often it asks whether to stop. The save is then repeated
// with a stop at every earlier point, so each place where it can be interrupted gets its turn.
TEST(SaveDriver, StopInTheMiddleKeepsWhatWasWritten) {
    MiniStore mini = LostItems();
    ScratchDir dir;
    WriteFileBytes(dir / "mini.pst", mini.Build());
    Session s;
    ASSERT_TRUE(s.job.RunScan(dir / "mini.pst", true));
    const long row = s.Row(L"a:b?");
    s.tree.SetCheck(s.Item(static_cast<size_t>(row)), true);
    // Count the stop checks of a whole save, then stop one save partway.
    StopAfter counter{1 << 30};
    // The parser is handed the address of counter, so counter has to stay alive for as long as
    // this callback is in use. In the loop each round installs its own object before its save
    // starts.
    s.p().SetStopCallback(&StopAfter::Callback, &counter);
    {
        export_::SaveDriver driver(s.p(), s.status, s.prompt);
        ScratchDir out;
        driver.SaveSelectedFolders(EmlTo(out.path()));
    }
    const int total = counter.calls;
    bool sawPartial = false;
    // The limits end one short of the full count: if a whole save asks 10 times, limits 1 to 9 are
    // tried, and each of them must end as Stopped.
    for (int limit = 1; limit < total; ++limit) {
        StopAfter stop{limit};
        s.p().SetStopCallback(&StopAfter::Callback, &stop);
        export_::SaveDriver driver(s.p(), s.status, s.prompt);
        ScratchDir out;
        const auto outcome = driver.SaveSelectedFolders(EmlTo(out.path()));
        EXPECT_EQ(outcome, export_::SaveOutcome::Stopped);
        // An interrupted item may leave no file behind: the files on disk must equal the items
        // counted as saved, and the check below wants them numbered from 1 without a gap.
        const size_t written = EmlFiles(out.path() / "a_b_");
        EXPECT_EQ(written, driver.itemsSaved);
        for (size_t k = 1; k <= written; ++k) EXPECT_TRUE(fs::exists(out.path() / "a_b_" / (std::to_string(k) + ".eml")));
        // A whole save gives 3 files, so 1 or 2 means that the stop fell between items. Without
        // one such round the test would have seen only empty or full folders.
        if (written > 0 && written < 3) sawPartial = true;
    }
    EXPECT_TRUE(sawPartial);
}

// Each of the three outputs is made to fail at its start. The save must then report Failed, count
// nothing and leave the destination empty.
TEST(SaveDriver, OutputsWithoutTheirWriterSaveNothing) {
    Session s;
    ASSERT_TRUE(s.job.RunScan(StorePath("pstsdk-sample1-unicode.pst"), false));
    s.TickAll();
    for (const char* format : {"pst", "msg", "oe"}) {
        ScratchDir out;
        export_::SaveOptions o;
        // The two flags are the family and the primary format: \"pst\" gives true and true,
        // \"msg\" true and false, and \"oe\" false and true, which is MailStore.
        o.format = export_::FormatOf(std::string(format) != "oe", std::string(format) != "msg");
        o.destinationPath = out.path().wstring();
        // A new prompt for each format, because the number of messages is checked exactly and
        // would otherwise add up over the rounds.
        RecordingPrompt prompt;
        export_::SaveDriver driver(s.p(), s.status, prompt);
        // No engine program where it is looked for, and a mail store
        // that cannot be had (a file stands in its place).
        driver.engine.enginePath = out.path() / "morvane-engine";
        ScratchDir elsewhere;
        WriteFileBytes(elsewhere / "not-a-store", {'x'});
        driver.oeStore.storePath = elsewhere / "not-a-store";
        EXPECT_EQ(driver.SaveSelectedFolders(o), export_::SaveOutcome::Failed) << format;
        EXPECT_EQ(driver.itemsSaved, 0u);
        EXPECT_TRUE(fs::is_empty(out.path())) << format;
        // Both Outlook formats tell the user once that the engine failed. The mail store fails
        // without a message, and there the outcome is the only sign.
        if (o.toOutlook()) {
            ASSERT_EQ(prompt.messages.size(), 1u);
            EXPECT_EQ(prompt.messages[0], export_::kEngineFailureText);
            EXPECT_EQ(driver.engine.errorText, L"Unable to open outlook engine");
        } else {
            EXPECT_TRUE(prompt.messages.empty());
        }
    }
}

// The store's own item is already checked after a scan, before any test code ticks it. It must not
// count as a choice, or a save could start with no folder selected.
TEST(SaveDriver, TheStoreItemAloneIsNoChoice) {
    Session s;
    ASSERT_TRUE(s.job.RunScan(StorePath("pstsdk-sample1-unicode.pst"), false));
    export_::SaveDriver driver(s.p(), s.status, s.prompt);
    EXPECT_TRUE(s.tree.GetCheck(s.job.rootItem()));
    EXPECT_FALSE(driver.AnyFolderChecked(s.job.rootItem()));
    // The last row of the folder table. Ticking this one folder must be enough, so the search has
    // to reach below the store item.
    const scan::TreeItem deep = s.Item(s.p().folderTable.size() - 1);
    s.tree.SetCheck(deep, true);
    EXPECT_TRUE(driver.AnyFolderChecked(s.job.rootItem()));
}

// The folder image passed in decides what the list receives: contacts come as text cards and no
// rows, while a calendar item gives a row and an appointment as well.
TEST(FolderListing, ContactsFolderGivesCardsAndCalendarGivesAppointments) {
    Session s;
    ASSERT_TRUE(s.job.RunScan(StorePath("javalibpst-dist-list.pst"), false));
    export_::FolderListing lister(s.p());
    RecordingList contacts, calendar;
    lister.ListFolderItems(s.Item(static_cast<size_t>(s.Row(L"Contacts"))), &contacts, render::kFolderImageContacts,
                           false, L"");
    EXPECT_TRUE(contacts.rows.empty());
    ASSERT_EQ(contacts.cards.size(), 2u);
    EXPECT_NE(contacts.cards[0].find(L"FILE UNDER : "), std::wstring::npos);
    lister.ListFolderItems(s.Item(static_cast<size_t>(s.Row(L"Calendar"))), &calendar, render::kFolderImageCalendar,
                           false, L"");
    ASSERT_EQ(calendar.rows.size(), 1u);
    ASSERT_EQ(calendar.appointments.size(), 1u);
    EXPECT_NE(calendar.appointments[0].startFileTime, 0u);
    // An appointment needs a start before its end; the check above rules out a start time that was
    // left at zero.
    EXPECT_LT(calendar.appointments[0].startFileTime, calendar.appointments[0].endFileTime);
    EXPECT_EQ(calendar.rows[0].kindImage, 8);
    EXPECT_EQ(calendar.appointments[0].description, L"Test appointment");
    EXPECT_EQ(calendar.appointments[0].location, L"");
}

// Appointments carry their location, read through the store's
// named-property map: libpff's export of this calendar names one location,
// "home office", on one of its nine appointments.
TEST(FolderListing, AppointmentsCarryTheirLocation) {
    // Uses the real store's calendar. The loop checks the one appointment that has a location, and
    // the count after it shows that no other one picked up a location by mistake.
    Session s;
    ASSERT_TRUE(s.job.RunScan(StorePath("ost4k-calendar.ost"), false));
    export_::FolderListing lister(s.p());
    RecordingList calendar;
    lister.ListFolderItems(s.Item(static_cast<size_t>(s.Row(L"Calendar"))), &calendar, render::kFolderImageCalendar,
                           false, L"");
    ASSERT_EQ(calendar.appointments.size(), 9u);
    size_t located = 0;
    for (const PlannerAppointment& a : calendar.appointments) {
        if (a.location.empty()) continue;
        ++located;
        EXPECT_EQ(a.description, L"meeting with attachments (jpg, pdf, text)");
        EXPECT_EQ(a.location, L"home office");
    }
    EXPECT_EQ(located, 1u);
}

}  // namespace

// An all-day event is listed with the dates it was made for, whatever zone
// it was made in: the sample's three-day event was made in US Pacific time
// (stored 07:00 UTC to 07:00 UTC) and covers 15 to 17 August 2021. Timed
// appointments carry no dates; every holiday of the holiday calendar is a
// one-day event.
TEST(FolderListing, AllDayEventsKeepTheirOwnDates) {
    Session s;
    ASSERT_TRUE(s.job.RunScan(StorePath("ost4k-calendar.ost"), false));
    export_::FolderListing lister(s.p());
    // Counts years from March so that the leap day falls at the end: a is 1 for January and
    // February, which then belong to the year before. For 15 August 2021, a is 0, yy is 6821 and
    // mm is 5, which gives day 2459442 of the Julian count. Taking off 2305814, the day of
    // 1601-01-01, leaves 153628.
    auto dayNumber = [](int y, int m, int d) {  // days since 1601-01-01
        const int64_t a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
        return d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045 - 2305814;
    };
    RecordingList calendar;
    lister.ListFolderItems(s.Item(static_cast<size_t>(s.Row(L"Calendar"))), &calendar, render::kFolderImageCalendar,
                           false, L"");
    ASSERT_EQ(calendar.appointments.size(), 9u);
    size_t allDay = 0;
    for (const PlannerAppointment& a : calendar.appointments) {
        // Narrows the description character by character, which is enough here because the result
        // only labels a failure.
        SCOPED_TRACE(std::string(a.description.begin(), a.description.end()));
        if (a.description == L"all day event for 3 days") {
            ASSERT_TRUE(a.allDayEvent);
            EXPECT_EQ(a.firstDay, dayNumber(2021, 8, 15));
            // endDay is the day after the last one, so an event that covers 15 to 17 August ends
            // on the 18th.
            EXPECT_EQ(a.endDay, dayNumber(2021, 8, 18));
        }
        if (a.description == L"just a regular meeting") {
            EXPECT_FALSE(a.allDayEvent);
        }
        // Adds 1 for an all-day event and 0 for any other.
        allDay += a.allDayEvent;
    }
    // The calendar must hold both kinds, so a listing that marked every appointment as all-day, or
    // none, would fail here.
    EXPECT_GE(allDay, 1u);
    EXPECT_LT(allDay, calendar.appointments.size());

    RecordingList holidays;
    lister.ListFolderItems(s.Item(static_cast<size_t>(s.Row(L"United States holidays"))), &holidays,
                           render::kFolderImageCalendar, false, L"");
    ASSERT_EQ(holidays.appointments.size(), 160u);
    for (const PlannerAppointment& a : holidays.appointments) {
        ASSERT_TRUE(a.allDayEvent);
        // With endDay exclusive, a single day is a difference of exactly 1. A zone shift that
        // touched one end only would break this.
        EXPECT_EQ(a.endDay, a.firstDay + 1);
    }
}

// The output format, and what the driver hands a writer of the caller's, in
// what order.
namespace {

// Checks the mapping both ways: each format gives its two flags, and FormatOf turns the flags back
// into the same format. SaveOptions has to agree with the free functions.
TEST(OutputFormat, FamilyAndFormatOfEach) {
    const struct {
        export_::OutputFormat format;
        bool toOutlook, primary;
    } cases[] = {
        {export_::OutputFormat::Pst, true, true},
        {export_::OutputFormat::Msg, true, false},
        {export_::OutputFormat::MailStore, false, true},
        {export_::OutputFormat::Eml, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        EXPECT_EQ(export_::IsOutlookFormat(c.format), c.toOutlook);
        EXPECT_EQ(export_::IsPrimaryFormat(c.format), c.primary);
        EXPECT_EQ(export_::FormatOf(c.toOutlook, c.primary), c.format);
        export_::SaveOptions o;
        o.format = c.format;
        EXPECT_EQ(o.toOutlook(), c.toOutlook);
        EXPECT_EQ(o.primaryFormat(), c.primary);
    }
    // The options dialog sets the family and the format one at a time; each
    // keeps the other choice.
    export_::SaveOptions o;
    // A new SaveOptions starts as Eml, with both flags false. The four setters then go round all
    // the formats, Eml, Msg, Pst, MailStore and back to Eml, changing one flag at a time.
    EXPECT_EQ(o.format, export_::OutputFormat::Eml);
    o.SetToOutlook(true);
    EXPECT_EQ(o.format, export_::OutputFormat::Msg);
    o.SetPrimaryFormat(true);
    EXPECT_EQ(o.format, export_::OutputFormat::Pst);
    o.SetToOutlook(false);
    EXPECT_EQ(o.format, export_::OutputFormat::MailStore);
    o.SetPrimaryFormat(false);
    EXPECT_EQ(o.format, export_::OutputFormat::Eml);
}

// Records every call; fails Begin, or the folder numbered failFolder (from
// 1), when told to.
class RecordingWriter final : public export_::IItemWriter {
public:
    // Both modes are fixed at construction, and the driver learns them through the query methods
    // below. inMemory also decides in Write what a correct item looks like.
    explicit RecordingWriter(bool inMemory, bool aside = false) : inMemory_(inMemory), aside_(aside) {}
    bool BuildsInMemory() const override { return inMemory_; }
    bool TakesItemsBuiltAside() const override { return aside_; }
    bool BuildsForMailClient() const override { return true; }
    // The session is kept by address, because Write reports each result through it. Begin
    // therefore has to come before any Write, and the session must outlive the last one. The call
    // is recorded even when it is about to fail.
    bool Begin(export_::SaveSession& session) override {
        calls.push_back("begin");
        session_ = &session;
        destination = session.options.destinationPath;
        return !failBegin;
    }
    bool BeginFolder(const export_::SaveFolder& folder) override {
        calls.push_back("folder");
        folders.push_back(folder.displayPath);
        // The folder is already in the list when it is refused, so failFolder 2 leaves two folders
        // recorded. The default 0 never matches, as the size is at least 1 here.
        return static_cast<int>(folders.size()) != failFolder;
    }
    void Write(const export_::PreparedItem& item) override {
        calls.push_back("item");
        numbers.push_back(item.number);
        // A writer that builds in memory must get the message and no file; any other must get a
        // file that exists at the moment of the call. Faults are counted and not asserted, so the
        // test can report them at the end.
        if (inMemory_) {
            if (!item.file.empty() || item.message.empty()) ++badItems;
        } else if (item.file.empty() || !fs::is_regular_file(item.file)) {
            ++badItems;
        }
        // Every other item is written.
        if (numbers.size() % 2 == 1)
            session_->ItemSaved("item-" + std::to_string(numbers.size()));
        else
            session_->ItemRefused(item.number, item.facts.subject, L"refused " + std::to_wstring(numbers.size()));
    }
    // Counted apart from calls, so that calls holds only begin, folder, item and end, which the
    // order check in the test depends on.
    void EndFolder() override { ++folderEnds; }
    void End() override { calls.push_back("end"); }

    bool failBegin = false;
    size_t folderEnds = 0;
    int failFolder = 0;
    std::vector<std::string> calls;
    std::vector<std::wstring> folders;
    std::vector<uint32_t> numbers;
    std::wstring destination;
    int badItems = 0;

private:
    bool inMemory_, aside_;
    export_::SaveSession* session_ = nullptr;
};

// An EML save of the same folders gives the number of items to expect. Then every mix of in memory
// or in files, and with or without helpers, must hand the writer that same number in the same
// order.
TEST(ItemWriter, TheDriverHandsEveryItemOfEveryTickedFolderInOrder) {
    Session s;
    ASSERT_TRUE(s.job.RunScan(StorePath("gopst-support.pst"), false));
    s.TickAll();
    size_t ticked = 0;
    for (scan::TreeItem t : s.p().folderTable.treeItem) ticked += t != scan::kTreeRoot;
    ScratchDir out;
    // What the EML writer saves of the same folders.
    uint64_t emlItems = 0;
    {
        export_::SaveDriver driver(s.p(), s.status, s.prompt);
        ASSERT_EQ(driver.SaveSelectedFolders(EmlTo(out.path())), export_::SaveOutcome::Done);
        emlItems = driver.itemsSaved;
    }
    // With more than 2 items, the writer's alternation gives saved and refused ones both, and at
    // least two saved.
    ASSERT_GT(emlItems, 2u);
    // Items prepared on the save's thread, or ahead by helper threads: the
    // writer sees the same.
    for (const auto& [inMemory, aside] : {std::pair{true, false}, {false, false}, {true, true}, {false, true}}) {
        SCOPED_TRACE(std::to_string(inMemory) + (aside ? " ahead" : ""));
        RecordingWriter w(inMemory, aside);
        export_::SaveDriver driver(s.p(), s.status, s.prompt);
        // Helpers are used only with a writer that takes items built aside; with 0 the items are
        // prepared on the save's own thread.
        driver.itemHelpers = aside ? 4 : 0;
        ASSERT_EQ(driver.SaveSelectedFolders(EmlTo(out.path()), w), export_::SaveOutcome::Done);
        EXPECT_EQ(w.folderEnds, w.folders.size());
        ASSERT_GE(w.calls.size(), 2u);
        EXPECT_EQ(w.calls.front(), "begin");
        EXPECT_EQ(w.calls.back(), "end");
        // Every ticked folder is announced to the writer, those without items included.
        EXPECT_EQ(w.folders.size(), ticked);
        EXPECT_EQ(w.numbers.size(), emlItems);
        EXPECT_EQ(w.badItems, 0);
        // The destination comes with its separator.
        EXPECT_EQ(w.destination, export_::WithSeparator(out.path().wstring()));
        // Numbers run 1, 2, ... within each folder and start again in the next.
        uint32_t expected = 1;
        size_t k = 0;
        // Runs between the leading \"begin\" and the closing \"end\", so each call in this range
        // must be a folder or an item. k goes on across folders, while expected starts again at 1.
        for (size_t i = 1; i + 1 < w.calls.size(); ++i) {
            if (w.calls[i] == "folder") {
                expected = 1;
                continue;
            }
            ASSERT_EQ(w.calls[i], "item");
            EXPECT_EQ(w.numbers[k++], expected++);
        }
        // Only what the writer says it wrote counts.
        EXPECT_EQ(driver.itemsSaved, (emlItems + 1) / 2);
        // The writer saves the 1st, 3rd, 5th item and so on, which for 5 items makes 3, hence the
        // rounding up. A refused item must leave no entry in the list of saved files.
        ASSERT_EQ(driver.savedFiles.size(), driver.itemsSaved);
        // The list holds whatever name the writer reported, here one that was never a file on
        // disk.
        EXPECT_EQ(driver.savedFiles[0], fs::path("item-1"));
    }
}

// Two ways for a writer to end a save early, with different outcomes: a failed Begin gives Failed,
// and a refused folder gives Cancelled. End is called in both, so a writer can rely on it for its
// cleanup.
TEST(ItemWriter, AnOutputThatCannotBeOpenedOrAFolderGivenUpEndsTheSave) {
    Session s;
    ASSERT_TRUE(s.job.RunScan(StorePath("gopst-support.pst"), false));
    s.TickAll();
    ScratchDir out;
    {
        RecordingWriter w(true);
        w.failBegin = true;
        export_::SaveDriver driver(s.p(), s.status, s.prompt);
        EXPECT_EQ(driver.SaveSelectedFolders(EmlTo(out.path()), w), export_::SaveOutcome::Failed);
        // No folder may be offered after a failed Begin, but End still follows it.
        EXPECT_EQ(w.calls, (std::vector<std::string>{"begin", "end"}));
        EXPECT_EQ(driver.itemsSaved, 0u);
    }
    for (const bool aside : {false, true}) {
        SCOPED_TRACE(aside);
        RecordingWriter w(true, aside);
        // The first folder is let through, so the save is under way when the second one is
        // refused.
        w.failFolder = 2;
        export_::SaveDriver driver(s.p(), s.status, s.prompt);
        driver.itemHelpers = aside ? 4 : 0;
        EXPECT_EQ(driver.SaveSelectedFolders(EmlTo(out.path()), w), export_::SaveOutcome::Cancelled);
        EXPECT_EQ(w.folders.size(), 2u);
        EXPECT_EQ(w.calls.back(), "end");
        // Nothing of the folder given up, nor after it.
        const auto first = std::find(w.calls.begin(), w.calls.end(), "folder");
        const auto second = std::find(first + 1, w.calls.end(), "folder");
        // From the second \"folder\" only two calls are left, that one and \"end\". Items that
        // helpers had already prepared for the folder must not reach the writer.
        EXPECT_EQ(w.calls.end() - second, 2);
    }
    // The driver shows no message of its own in any of these cases; telling the user is left to
    // the writer or the caller.
    EXPECT_TRUE(s.prompt.messages.empty());
}

}  // namespace
