// The item views against the command line: the grid of every sample store's
// folders equals `morvane-cli list`, the preview's header equals `show`,
// hostile mail HTML fetches and runs nothing, contacts show as cards and the
// calendar's appointments land on their days in every planner view.
#include <wx/uiaction.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "cli/cli_common.h"
#include "render/card_title.h"
#include "render/html_safe.h"
#include "render/rtf_html.h"
#include "tests/gui/gui_support.h"
#include "views/app_ids.h"
#include "views/contact_card_grid.h"
#include "views/item_rows.h"
#include "views/planner_view.h"

using namespace gui_test;
using cli::Json;
using testing_support::StorePath;

namespace {

Json CliJson(const std::string& args) {
    // Another test run may hold a sample store's lock for a moment.
    auto r = testing_support::RunCommand(std::string(MORVANE_CLI_PATH) + " " + args);
    for (int i = 0; i < 100 && r.exitCode != 0 && r.err.find("not shared") != std::string::npos; ++i) {
        ::usleep(200 * 1000);
        r = testing_support::RunCommand(std::string(MORVANE_CLI_PATH) + " " + args);
    }
    EXPECT_EQ(r.exitCode, 0) << args << "\n" << r.err;
    return Json::parse(r.out, nullptr, false);
}

std::string U8(const wxString& s) { return s.ToStdString(wxConvUTF8); }
std::string U8(const std::wstring& s) { return platform::WideToUtf8(s); }

// A TCP listener on loopback that counts the connections made to it.
class LoopbackListener {
public:
    LoopbackListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    }
    ~LoopbackListener() { ::close(fd_); }
    int port() const { return port_; }
    // Accepts what is waiting; the total so far.
    int Connections() {
        for (;;) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) break;
            ++count_;
            ::close(c);
        }
        return count_;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    int count_ = 0;
};

// The text of the page in the web view, read by a script of ours (page
// scripts are off; the host's own calls still run).
wxString PageText(wxWebView* web) {
    wxString text;
    if (!web->RunScript("document.body ? document.body.innerText : ''", &text)) return "<no script result>";
    return text;
}

class GuiItemViews : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        frame->previewView()->openUrl = [this](const wxString& u) { opened.push_back(U8(u)); };
        frame->previewView()->openFile = [this](const wxString& u) { openedFiles.push_back(U8(u)); };
        frame->listView()->openReport = [this](const std::filesystem::path& p) { reports.push_back(p); };
    }

    // Lists the folder with node id `nid` and waits for the listing's end.
    bool ListFolder(uint64_t nid) {
        scan::CVardentPstParser* parser = frame->scanJob().parser();
        if (parser == nullptr) return false;
        const long row = parser->folderTable.FindNid(nid);
        if (row < 0) return false;
        const scan::TreeItem item = parser->folderTable.treeItem[static_cast<size_t>(row)];
        frame->ShowFolder(item);
        return WaitFor([&] { return !frame->listingRunning() && !frame->busy(); }, 60000);
    }

    // Waits until the web view has finished loading what it was given.
    bool WaitLoaded() {
        wxWebView* web = frame->previewView()->web();
        Settle(50);
        return WaitFor([&] { return !web->IsBusy(); }, 20000);
    }

    std::vector<std::string> opened, openedFiles;
    std::vector<std::filesystem::path> reports;
};

// Checks the grid against the command line's rows of the same folder.
void ExpectGridEquals(CVardentListView* view, const Json& rows, const std::string& where) {
    ASSERT_EQ(view->RowCount(), rows.size()) << where;
    ASSERT_EQ(static_cast<size_t>(view->list()->GetItemCount()), rows.size()) << where;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(where + " row " + std::to_string(i));
        const Json& r = rows[i];
        const long d = static_cast<long>(i);
        EXPECT_EQ(U8(view->CellText(d, CVardentListView::kColFrom)), r["from"].get<std::string>());
        EXPECT_EQ(U8(view->CellText(d, CVardentListView::kColSubject)), r["subject"].get<std::string>());
        EXPECT_EQ(U8(view->CellText(d, CVardentListView::kColDate)), r["date"].get<std::string>());
        EXPECT_EQ(view->CellImage(d, CVardentListView::kColImportance), r["importanceImage"].get<int>());
        EXPECT_EQ(view->CellImage(d, CVardentListView::kColIcon), r["kindImage"].get<int>());
        EXPECT_EQ(view->CellImage(d, CVardentListView::kColAttachment), r["attachmentImage"].get<int>());
        const bool lost = r["lost"].get<bool>();
        EXPECT_EQ(U8(view->CellText(d, CVardentListView::kColLost)), lost ? "Lost/Deleted" : "");
        EXPECT_EQ(view->CellTextColour(d, CVardentListView::kColSubject), lost ? wxColour(255, 0, 0) : *wxBLACK);
        const bool unread = r["unread"].get<bool>();
        EXPECT_EQ(view->CellBackground(d, CVardentListView::kColSubject) == wxColour(245, 245, 245), unread);
        const ItemRow row = view->DisplayedRow(i);
        EXPECT_EQ(row.nid, r["nid"].get<uint64_t>());
        EXPECT_EQ(row.dataBid, r["dataBid"].get<uint64_t>());
        EXPECT_EQ(row.subBid, r["subBid"].get<uint64_t>());
    }
}

}  // namespace

// Every sample store: each listed folder's grid equals `list --json`, and
// the first rows previewed show what `show --json` reports.
TEST_F(GuiItemViews, GridAndPreviewEqualTheCommandLineInEveryStore) {
    size_t stores = 0, folders = 0, rowsChecked = 0, previews = 0;
    std::vector<std::filesystem::path> paths;
    for (const auto& e : std::filesystem::directory_iterator(testing_support::FixturesDir() / "stores"))
        if (e.path().extension() == ".pst" || e.path().extension() == ".ost") paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        const std::string store = path.string();
        auto scanRun = testing_support::RunCommand(std::string(MORVANE_CLI_PATH) + " scan " +
                                                   testing_support::Quote(store) + " --json");
        for (int i = 0; i < 100 && scanRun.exitCode != 0 && scanRun.err.find("not shared") != std::string::npos; ++i) {
            ::usleep(200 * 1000);
            scanRun = testing_support::RunCommand(std::string(MORVANE_CLI_PATH) + " scan " +
                                                  testing_support::Quote(store) + " --json");
        }
        if (scanRun.exitCode != 0) continue;  // a store the command line cannot open either
        const Json scan = Json::parse(scanRun.out, nullptr, false);
        if (!scan.contains("folders")) continue;
        SCOPED_TRACE(path.filename().string());
        // The command line first: the window's scan holds the store's lock.
        std::map<uint64_t, Json> lists, shows;
        for (const Json& f : scan["folders"]) {
            if (f["contentCount"].get<unsigned>() == 0) continue;
            const uint64_t nid = f["nid"].get<uint64_t>();
            const Json listed = CliJson("list " + testing_support::Quote(store) + " --folder " + std::to_string(nid) +
                                        " --json");
            lists[nid] = listed;
            for (size_t i = 0; i < std::min<size_t>(listed["rows"].size(), 10); ++i) {
                const Json& r = listed["rows"][i];
                if (i >= 2 && r["attachmentImage"].get<int>() != 5) continue;
                const auto run = testing_support::RunCommand(std::string(MORVANE_CLI_PATH) + " show " +
                                                             testing_support::Quote(store) + " --node " +
                                                             std::to_string(r["nid"].get<uint64_t>()) + " --json");
                shows[r["nid"].get<uint64_t>()] = Json::parse(run.out, nullptr, false);
            }
        }
        if (frame->wizardStep() == 2) frame->OnBackCommand();
        ASSERT_TRUE(WaitFor([&] { return page().IsShown(); }, 10000));
        ASSERT_TRUE(ScanStore(store));
        ++stores;
        for (const Json& f : scan["folders"]) {
            if (f["contentCount"].get<unsigned>() == 0) continue;
            const uint64_t nid = f["nid"].get<uint64_t>();
            const Json& listed = lists[nid];
            ASSERT_TRUE(ListFolder(nid));
            const std::string where = path.filename().string() + " folder " + f["name"].get<std::string>();
            ++folders;
            if (listed["cards"].size() > 0) {
                EXPECT_EQ(frame->listView()->CardCount(), listed["cards"].size()) << where;
                continue;
            }
            ExpectGridEquals(frame->listView(), listed["rows"], where);
            rowsChecked += listed["rows"].size();
            // Preview the first two rows (and any with attachments among the first ten).
            const size_t n = std::min<size_t>(listed["rows"].size(), 10);
            for (size_t i = 0; i < n; ++i) {
                const Json& r = listed["rows"][i];
                if (i >= 2 && r["attachmentImage"].get<int>() != 5) continue;
                const Json& shown = shows[r["nid"].get<uint64_t>()];
                if (!shown.is_object()) continue;
                frame->listView()->SelectDisplayRow(static_cast<long>(i));
                ASSERT_TRUE(WaitFor([&] { return !frame->previewRunning(); }, 30000));
                CVardentMailPreviewView* pv = frame->previewView();
                SCOPED_TRACE(where + " preview of row " + std::to_string(i));
                EXPECT_TRUE(pv->itemMode());
                EXPECT_EQ(U8(pv->HeaderSubject()), r["subject"].get<std::string>());
                EXPECT_EQ(U8(pv->HeaderFrom()), r["from"].get<std::string>());
                EXPECT_EQ(U8(pv->HeaderDate()), r["date"].get<std::string>());
                EXPECT_EQ(U8(pv->HeaderTo()), shown["to"].get<std::string>());
                std::vector<std::string> names;
                for (const auto& a : pv->AttachmentNames()) names.push_back(U8(a));
                EXPECT_EQ(Json(names), shown["attachments"]);
                EXPECT_EQ(pv->attachmentList()->GetItemCount(), static_cast<int>(names.size()));
                // Whatever the body, the pane shows a locked page.
                EXPECT_NE(pv->DocumentShown().find(render::kPreviewContentPolicy), std::string::npos);
                if (!shown["renderedText"].get<std::string>().empty() && r["kindImage"].get<int>() >= 6 &&
                    r["kindImage"].get<int>() != 10) {
                    EXPECT_TRUE(pv->ItemTextShown());
                    wxString want = wxString::FromUTF8(shown["renderedText"].get<std::string>());
                    want.Replace("\r\n", "\n");
                    EXPECT_EQ(pv->ItemText(), want);
                }
                ++previews;
            }
        }
    }
    std::printf("[ views ] %zu stores, %zu folders, %zu rows equal to morvane-cli list, %zu previews equal to show\n",
                stores, folders, rowsChecked, previews);
    EXPECT_GE(stores, 10u);
    EXPECT_GT(rowsChecked, 100u);
}

// The keyboard moves the preview; a row chosen twice is previewed once;
// sorting by date orders the rows and a second click turns them round.
TEST_F(GuiItemViews, KeyboardSelectionSortingAndTheReport) {
    const std::string store = StorePath("enron.pst").string();
    const Json scan = CliJson("scan " + testing_support::Quote(store) + " --json");
    uint64_t nid = 0;
    for (const Json& f : scan["folders"])
        if (f["contentCount"].get<unsigned>() >= 5) {
            nid = f["nid"].get<uint64_t>();
            break;
        }
    ASSERT_NE(nid, 0u);
    ASSERT_TRUE(ScanStore(store));
    ASSERT_TRUE(ListFolder(nid));
    CVardentListView* view = frame->listView();
    ASSERT_GE(view->RowCount(), 5u);
    EXPECT_TRUE(view->CommandEnabled(32870));
    EXPECT_FALSE(view->CommandEnabled(32871));
    EXPECT_FALSE(view->CommandEnabled(32873));

    // The toolbar: the commands' ids and tooltips.
    const std::pair<int, const char*> tips[] = {{32870, "Save list information to HTML file"},
                                                {32871, "Stop current process"},
                                                {32872, "Show/hide Calendar view"},
                                                {32873, "Show one day"},
                                                {32874, "Show working days"},
                                                {32875, "Show week days"},
                                                {32876, "Show month days"}};
    for (const auto& [number, tip] : tips) {
        wxToolBarToolBase* tool = view->toolbar()->FindById(ids::Cmd(number));
        ASSERT_NE(tool, nullptr) << number;
        EXPECT_EQ(U8(tool->GetShortHelp()), tip);
    }

    // A click on the first row, then Down: the preview follows the keyboard.
    wxListCtrl* list = view->list();
    list->SetFocus();
    wxRect r0;
    ASSERT_TRUE(list->GetSubItemRect(0, CVardentListView::kColSubject, r0));
    wxUIActionSimulator sim;
    sim.MouseMove(list->ClientToScreen(r0.GetPosition() + wxPoint(20, r0.height / 2)));
    sim.MouseClick();
    ASSERT_TRUE(WaitFor([&] { return frame->previewView()->HeaderSubject() == view->CellText(0, 4); }, 20000));
    sim.Char(WXK_DOWN);
    ASSERT_TRUE(WaitFor([&] { return frame->previewView()->HeaderSubject() == view->CellText(1, 4) &&
                                     !frame->previewRunning(); },
                        20000))
        << U8(frame->previewView()->HeaderSubject());
    // Choosing the same row again does not preview it again.
    frame->previewView()->SetDate("marker");
    view->SelectDisplayRow(1);
    EXPECT_EQ(frame->previewView()->HeaderDate(), "marker");

    // Sorting by date.
    view->SortByColumn(CVardentListView::kColDate);
    for (size_t i = 1; i < view->RowCount(); ++i)
        EXPECT_LE(DateSortKey(U8(view->CellText(static_cast<long>(i - 1), 7))),
                  DateSortKey(U8(view->CellText(static_cast<long>(i), 7))));
    view->SortByColumn(CVardentListView::kColDate);
    EXPECT_FALSE(view->sortAscending());
    for (size_t i = 1; i < view->RowCount(); ++i)
        EXPECT_GE(DateSortKey(U8(view->CellText(static_cast<long>(i - 1), 7))),
                  DateSortKey(U8(view->CellText(static_cast<long>(i), 7))));

    // The report follows the grid's order and escapes every value.
    testing_support::ScratchDir dir;
    view->chooseReportFolder = [&] { return wxString(dir.path().native()); };
    view->RunCommand(32870);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].filename(), "VardentBrenloReport.html");
    std::ifstream in(reports[0]);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    // Row by row: the numbered row holds the grid's cells, escaped.
    size_t at = 0, rows = 0;
    for (size_t i = 0; i < view->RowCount(); ++i) {
        const std::string head = "<TR><TD>" + std::to_string(i + 1) + "</TD>\n";
        at = html.find(head, at);
        ASSERT_NE(at, std::string::npos) << i;
        const size_t end = html.find("</TR>", at);
        const std::string row = html.substr(at, end - at);
        const std::string subject = U8(view->CellText(static_cast<long>(i), 4));
        EXPECT_NE(row.find("<TD>" + (subject.empty() ? std::string("&nbsp;")
                                                      : render::HtmlEscape(subject)) + "</TD>"),
                  std::string::npos)
            << row;
        ++rows;
        at = end;
    }
    EXPECT_EQ(rows, view->RowCount());
    // Well formed: every opened cell and row closed, the page closed.
    auto count = [&](const std::string& t) {
        size_t n = 0;
        for (size_t p = html.find(t); p != std::string::npos; p = html.find(t, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("<TD>"), count("</TD>"));
    EXPECT_EQ(count("<TR>"), count("</TR>"));
    EXPECT_EQ(count("<TR>"), view->RowCount() + 1);
    EXPECT_NE(html.find("</TABLE>\n</body>\n</html>"), std::string::npos);
    // A second report gets the next name.
    view->RunCommand(32870);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].filename(), "VardentBrenloReport(0).html");
}

// Mail HTML with remote images, style sheets, frames, a refresh and
// scripts: nothing reaches a listener on loopback and nothing runs. Checked
// through the whole path (sanitiser and locked view), then with the locked
// view alone, and against an unlocked page that does fetch (so the
// listener is known to hear).
TEST_F(GuiItemViews, HostileHtmlFetchesNothingAndRunsNothing) {
    LoopbackListener listener;
    const std::string base = "http://127.0.0.1:" + std::to_string(listener.port());
    const std::string hostile =
        "<html><head><link rel=stylesheet href=\"" + base + "/style.css\">"
        "<meta http-equiv=\"refresh\" content=\"0;url=" + base + "/refresh\">"
        "<style>@import url(" + base + "/import.css); .b{background:url(" + base + "/bg.png)}</style></head>"
        "<body><p class=b>Visible mail text</p>"
        "<img src=\"" + base + "/pixel.gif\" width=1 height=1>"
        "<img src=\"nothing\" onerror=\"document.body.innerHTML='HANDLER RAN'\">"
        "<script>document.body.innerHTML='SCRIPT RAN';</script>"
        "<iframe src=\"" + base + "/frame\"></iframe>"
        "<a href=\"" + base + "/link\" id=link style=\"display:block;height:400px\">A link</a></body></html>";
    testing_support::ScratchDir dir;
    const auto eml = dir / "hostile.eml";
    {
        std::ofstream f(eml, std::ios::binary);
        f << "From: a@example.org\r\nTo: b@example.org\r\nSubject: hostile\r\nMIME-Version: 1.0\r\n"
             "Content-Type: text/html; charset=utf-8\r\n\r\n"
          << hostile;
    }
    CVardentMailPreviewView* pv = frame->previewView();
    pv->ShowPage(eml);
    ASSERT_TRUE(WaitLoaded());
    Settle(1500);
    wxString text = PageText(pv->web());
    EXPECT_TRUE(text.Contains("Visible mail text")) << U8(text);
    EXPECT_FALSE(text.Contains("RAN")) << U8(text);
    EXPECT_EQ(listener.Connections(), 0);

    // The second wall alone: the policy and the view's settings, with the
    // mail's markup left as it is.
    pv->ShowDocument(std::string("<html><head><meta http-equiv=\"Content-Security-Policy\" content=\"") +
                     render::kPreviewContentPolicy + "\"></head>" + hostile);
    ASSERT_TRUE(WaitLoaded());
    Settle(1500);
    text = PageText(pv->web());
    EXPECT_TRUE(text.Contains("Visible mail text")) << U8(text);
    EXPECT_FALSE(text.Contains("RAN")) << U8(text);
    EXPECT_EQ(listener.Connections(), 0);
    EXPECT_TRUE(opened.empty());

    // A click on the link opens the browser (recorded here) and the pane
    // stays where it is; still nothing reaches the listener.
    wxWebView* web = pv->web();
    {
        wxUIActionSimulator sim;
        sim.MouseMove(web->ClientToScreen(wxPoint(web->GetClientSize().x / 3, web->GetClientSize().y - 30)));
        sim.MouseClick();
        WaitFor([&] { return !opened.empty(); }, 3000);
    }
    if (!opened.empty()) EXPECT_EQ(opened.front(), base + "/link");
    else std::printf("[ views ] the simulated click did not reach the page's link\n");
    Settle(300);
    EXPECT_EQ(listener.Connections(), 0);
    text = PageText(web);
    EXPECT_TRUE(text.Contains("Visible mail text")) << U8(text);

    // Control: the same image in a page without the policy is fetched, so
    // a silent listener above means something.
    pv->ShowDocument("<html><body>control<img src=\"" + base + "/control.gif\"></body></html>");
    EXPECT_TRUE(WaitFor([&] { return listener.Connections() > 0; }, 5000));
}

// A link in the preview, followed with real clicks through the X server:
// each click opens the user's browser (the view's hook, recorded here) and
// the pane stays on the mail, fetching nothing. A page that moves by itself
// (a refresh, a frame) opens nothing, even right after a click in the page,
// where a guard that only timed the user's clicks would be fooled.
TEST_F(GuiItemViews, OnlyALinkTheUserClicksOpensTheBrowser) {
    LoopbackListener listener;
    const std::string base = "http://127.0.0.1:" + std::to_string(listener.port());
    // A window of its own, so nothing else lies over the page.
    frame->Hide();
    auto* top = new wxFrame(nullptr, wxID_ANY, "preview", wxPoint(0, 0), wxSize(800, 600));
    auto* pv = new CVardentMailPreviewView(top);
    std::vector<std::string> urls;
    pv->openUrl = [&](const wxString& u) { urls.push_back(U8(u)); };
    top->Show();
    top->Raise();
    wxWebView* web = pv->web();
    Settle(100);
    ASSERT_TRUE(WaitFor([&] { return !web->IsBusy(); }, 20000));
    auto showAndWait = [&](const std::string& html, const char* text) {
        pv->ShowDocument(html);
        Settle(50);
        EXPECT_TRUE(WaitFor([&] { return !web->IsBusy() && PageText(web).Contains(text); }, 20000)) << text;
    };

    showAndWait(std::string("<html><head><meta http-equiv=\"Content-Security-Policy\" content=\"") +
                    render::kPreviewContentPolicy + "\"></head><body><a href=\"" + base +
                    "/link\" style=\"position:fixed;left:0;top:0;right:0;bottom:0\">A link over the whole page</a>"
                    "</body></html>",
                "A link over the whole page");
    const wxString shownUrl = web->GetCurrentURL();
    wxUIActionSimulator sim;
    const wxPoint centre = web->ClientToScreen(wxPoint(web->GetClientSize().x / 2, web->GetClientSize().y / 2));
    for (size_t k = 0; k < 3; ++k) {
        sim.MouseMove(centre);
        sim.MouseClick();
        ASSERT_TRUE(WaitFor([&] { return urls.size() == k + 1; }, 5000)) << "click " << k;
        Settle(500);  // apart, or GTK takes two clicks for a double-click
    }
    for (const std::string& u : urls) EXPECT_EQ(u, base + "/link");
    EXPECT_EQ(web->GetCurrentURL(), shownUrl);
    EXPECT_TRUE(PageText(web).Contains("A link over the whole page"));
    EXPECT_EQ(listener.Connections(), 0);

    // No policy here: the frame and the refresh do ask to navigate, and the
    // view alone must refuse them without opening anything.
    urls.clear();
    showAndWait("<html><head><meta http-equiv=\"refresh\" content=\"2;url=" + base + "/refresh\"></head>"
                "<body><p style=\"height:300px\">Plain text, no link</p><iframe src=\"" + base +
                    "/frame\"></iframe></body></html>",
                "Plain text, no link");
    sim.MouseMove(web->ClientToScreen(wxPoint(40, 40)));
    sim.MouseClick();
    Settle(3500);
    EXPECT_TRUE(urls.empty()) << urls.front();
    EXPECT_TRUE(PageText(web).Contains("Plain text, no link"));
    EXPECT_EQ(listener.Connections(), 0);
    top->Destroy();
    frame->Show();
    Settle(50);
}

// Contacts show as cards with their "FILE UNDER" titles.
TEST_F(GuiItemViews, ContactFolderShowsCardsWithTheirTitles) {
    const std::string store = StorePath("javalibpst-dist-list.pst").string();
    const Json scan = CliJson("scan " + testing_support::Quote(store) + " --json");
    uint64_t nid = 0;
    for (const Json& f : scan["folders"])
        if (f["image"].get<int>() == 11 && f["contentCount"].get<unsigned>() > 0) nid = f["nid"].get<uint64_t>();
    ASSERT_NE(nid, 0u);
    const Json listed = CliJson("list " + testing_support::Quote(store) + " --folder " + std::to_string(nid) + " --json");
    ASSERT_TRUE(ScanStore(store));
    ASSERT_TRUE(ListFolder(nid));
    CVardentListView* view = frame->listView();
    CContactCardGrid* cards = view->cards();
    EXPECT_TRUE(cards->IsShown());
    EXPECT_FALSE(view->list()->IsShown());
    ASSERT_EQ(cards->size(), listed["cards"].size());
    ASSERT_GT(cards->size(), 0u);
    size_t titled = 0;
    for (size_t i = 0; i < cards->size(); ++i) {
        const std::string text = listed["cards"][i].get<std::string>();
        EXPECT_EQ(U8(cards->Text(i)), text);
        EXPECT_EQ(cards->Title(i), render::CardTitle(platform::Utf8ToWide(text)));
        titled += !cards->Title(i).empty();
    }
    EXPECT_GT(titled, 0u);
    EXPECT_EQ(view->Caption(), wxString::Format("%s (%zu )", frame->treeModel().GetText(
                                                                   frame->scanJob().parser()->folderTable.treeItem[
                                                                       static_cast<size_t>(frame->scanJob().parser()->folderTable.FindNid(nid))]),
                                                cards->size()));
    // Three cards a row; the tip is the card's text.
    EXPECT_EQ(cards->CardRect(1).x - cards->CardRect(0).x, CContactCardGrid::kCellWidth);
    if (cards->size() > 3) {
        EXPECT_EQ(cards->CardRect(3).y - cards->CardRect(0).y, CContactCardGrid::kCellHeight);
    }
    wxUIActionSimulator sim;
    const wxRect r = cards->CardRect(0);
    sim.MouseMove(cards->ClientToScreen(r.GetPosition() + wxPoint(r.width / 2, r.height / 2)));
    ASSERT_TRUE(WaitFor([&] { return !cards->tipText().empty(); }, 3000));
    wxString want = cards->Text(0);
    want.Replace("\r", "");
    EXPECT_EQ(cards->tipText(), want.Trim());
}

// The calendar of ost4k-calendar.ost: every appointment on its day in the
// day, work week, week and month views; a click previews the item.
TEST_F(GuiItemViews, CalendarShowsAppointmentsOnTheirDaysInEveryView) {
    const std::string store = StorePath("ost4k-calendar.ost").string();
    const Json scan = CliJson("scan " + testing_support::Quote(store) + " --json");
    uint64_t nid = 0;
    // The calendar with timed appointments (the other holds 160 whole-day
    // holidays, drawn in the band).
    for (const Json& f : scan["folders"])
        if (f["image"].get<int>() == 1 && f["name"].get<std::string>() == "Calendar") nid = f["nid"].get<uint64_t>();
    ASSERT_NE(nid, 0u);
    const Json listed = CliJson("list " + testing_support::Quote(store) + " --folder " + std::to_string(nid) + " --json");
    ASSERT_TRUE(ScanStore(store));
    ASSERT_TRUE(ListFolder(nid));
    CVardentListView* view = frame->listView();
    CPlannerView* planner = view->planner();
    ASSERT_TRUE(planner->IsShown());
    EXPECT_FALSE(view->list()->IsShown());
    EXPECT_TRUE(view->CommandEnabled(32873));
    ASSERT_EQ(planner->size(), listed["appointments"].size());
    ASSERT_GT(planner->size(), 0u);

    // A sample of appointments, each looked for in every view.
    std::vector<size_t> sample;
    for (size_t i = 0; i < planner->size(); i += std::max<size_t>(1, planner->size() / 12)) sample.push_back(i);
    const int commands[] = {32873, 32874, 32875, 32876};
    size_t found = 0, checked = 0, crowded = 0;
    for (int command : commands) {
        view->RunCommand(command);
        EXPECT_EQ(planner->viewType(), command - 32873);
        for (size_t i : sample) {
            const Json& a = listed["appointments"][i];
            const wxDateTime start = CPlannerView::FromFileTime(a["start"].get<uint64_t>());
            EXPECT_EQ(U8(wxString(planner->item(i).text)), a["description"].get<std::string>());
            planner->ShowAppointment(i);
            // Day and work week views show no weekend: those days are
            // looked for in the other two.
            if (command == 32874 && (start.GetWeekDay() == wxDateTime::Sat || start.GetWeekDay() == wxDateTime::Sun))
                continue;
            planner->Refresh();
            Settle(60);
            const std::vector<wxRect> rects = planner->ShownRects();
            SCOPED_TRACE("view " + std::to_string(command) + " appointment " + std::to_string(i) + " " +
                         U8(start.FormatISOCombined()));
            ++checked;
            // In a month cell only the first few fit; the rest are counted.
            if (rects[i].IsEmpty() && command == 32876) {
                ++crowded;
                continue;
            }
            EXPECT_FALSE(rects[i].IsEmpty()) << "all day " << planner->item(i).allDay << " view start "
                                              << U8(planner->RangeStart().FormatISODate()) << " size "
                                              << planner->GetClientSize().y;
            if (rects[i].IsEmpty()) continue;
            const wxDateTime day = planner->DayAt(rects[i].GetPosition() + wxPoint(2, 2));
            ASSERT_TRUE(day.IsValid());
            if (!planner->item(i).allDay) {
                EXPECT_TRUE(day.IsSameDate(start)) << U8(day.FormatISODate());
            }
            ++found;
        }
    }
    EXPECT_EQ(found + crowded, checked);
    EXPECT_LE(crowded * 4, checked);
    EXPECT_GT(found, sample.size() * 3 - sample.size() / 2);

    // All-day events are drawn on the dates they were made for, in any
    // zone: on each day from the first to the last, and on no other.
    size_t allDay = 0;
    for (size_t i = 0; i < planner->size(); ++i) {
        const Json& a = listed["appointments"][i];
        if (!a.contains("allDay")) continue;
        ++allDay;
        const int64_t first = a["allDay"]["firstDay"].get<int64_t>(), end = a["allDay"]["endDay"].get<int64_t>();
        const CPlannerView::Item& it = planner->item(i);
        EXPECT_TRUE(it.allDay) << i;
        for (int64_t d = first - 1; d <= end; ++d) {
            const wxDateTime day = CPlannerView::FromDayNumber(d) + wxTimeSpan::Hours(12);
            EXPECT_EQ(CPlannerView::CoversDay(it, day), d >= first && d < end)
                << U8(wxString(it.text)) << " on " << U8(day.FormatISODate());
        }
    }
    EXPECT_GT(allDay, 0u);

    // Each appointment carries its location as the command line lists it.
    size_t located = 0;
    for (size_t i = 0; i < planner->size(); ++i) {
        EXPECT_EQ(U8(wxString(planner->item(i).location)), listed["appointments"][i]["location"].get<std::string>())
            << i;
        located += !planner->item(i).location.empty();
        if (!planner->item(i).location.empty()) {
            EXPECT_TRUE(CPlannerView::OneLineText(planner->item(i)).Contains(wxString(planner->item(i).location)));
        }
    }
    std::printf("[ views ] %zu of %zu appointments have a location\n", located, planner->size());
    // libpff's export of this calendar names one location: "home office".
    EXPECT_EQ(located, 1u);
    for (size_t i = 0; i < planner->size(); ++i)
        if (planner->item(i).text == L"meeting with attachments (jpg, pdf, text)") {
            EXPECT_EQ(U8(planner->item(i).location), "home office");
        }

    // Scrolled to the end, the hours end at the window's bottom edge: no
    // strip below the last hour, with or without whole-day items in the
    // band; and in a planner taller than the day the hours grow to fill it.
    auto hoursFillTheWindow = [&](CPlannerView* p, const std::string& where) {
        for (int type = CPlannerView::kDay; type <= CPlannerView::kWeek; ++type) {
            p->SetViewType(static_cast<CPlannerView::ViewType>(type));
            for (size_t i : {sample.front(), sample.back()}) {
                SCOPED_TRACE(where + " view " + std::to_string(type) + " appointment " + std::to_string(i));
                p->ShowAppointment(i);
                Settle(30);
                p->Scroll(0, 1000000);
                p->Refresh();
                Settle(60);
                EXPECT_EQ(p->HoursBottom(), p->GetClientSize().y);
                p->Scroll(0, 0);
                p->Refresh();
                Settle(60);
                EXPECT_GE(p->HoursBottom(), p->GetClientSize().y);
            }
        }
    };
    hoursFillTheWindow(planner, "in the frame");
    {
        auto* tall = new wxFrame(nullptr, wxID_ANY, "planner", wxPoint(0, 0), wxSize(700, 1000));
        auto* p = new CPlannerView(tall);
        for (const Json& a : listed["appointments"]) {
            PlannerAppointment pa;
            pa.startFileTime = a["start"].get<uint64_t>();
            pa.endFileTime = a["end"].get<uint64_t>();
            pa.description = platform::Utf8ToWide(a["description"].get<std::string>());
            p->AddAppointment(pa);
        }
        tall->Show();
        Settle(100);
        ASSERT_GT(p->GetClientSize().y, 24 * 36 + 30);
        hoursFillTheWindow(p, "taller than a day");
        tall->Destroy();
        Settle(50);
    }

    // A click on an appointment previews its item.
    view->RunCommand(32875);
    const size_t pick = sample.front();
    planner->ShowAppointment(pick);
    planner->Refresh();
    Settle(60);
    const wxRect r = planner->ShownRects()[pick];
    ASSERT_FALSE(r.IsEmpty());
    wxUIActionSimulator sim;
    sim.MouseMove(planner->ClientToScreen(r.GetPosition() + wxPoint(std::min(10, r.width / 2), std::min(6, r.height / 2))));
    sim.MouseClick();
    ASSERT_TRUE(WaitFor([&] { return !frame->previewView()->HeaderSubject().empty() && !frame->previewRunning(); },
                        20000));
    EXPECT_TRUE(frame->previewView()->HeaderSubject().Contains(wxString(planner->item(pick).text)))
        << U8(frame->previewView()->HeaderSubject());
    EXPECT_TRUE(frame->previewView()->ItemTextShown());

    // 32872 hides the planner and shows the grid, and back.
    view->RunCommand(32872);
    EXPECT_TRUE(view->list()->IsShown());
    EXPECT_FALSE(planner->IsShown());
    Settle(50);
    EXPECT_FALSE(frame->calendarFolder());
    view->RunCommand(32872);
    EXPECT_TRUE(planner->IsShown());
}

// A folder of 100,000 rows: filled, drawn and scrolled with the event loop
// running between the jumps; the grid's memory is printed.
TEST_F(GuiItemViews, HundredThousandRowsListAndScroll) {
    ASSERT_TRUE(ScanStore(StorePath("pstsdk-sample1-unicode.pst").string()));
    CVardentListView* view = frame->listView();
    auto residentKb = [] {
        std::ifstream s("/proc/self/statm");
        long pages = 0, resident = 0;
        s >> pages >> resident;
        return resident * (sysconf(_SC_PAGESIZE) / 1024);
    };
    view->Clear();
    view->ShowFolderCaption("Padded", wxNullBitmap, false, 10);
    const long before = residentKb();
    wxStopWatch fill;
    for (int i = 0; i < 100000; ++i) {
        ItemRow r;
        r.kindImage = i % 2;
        r.unread = i % 2 == 0;
        r.lost = i % 97 == 0;
        r.attachmentImage = i % 5 == 0 ? 5 : -1;
        r.importanceImage = i % 11 == 0 ? 2 : -1;
        r.from = L"Sender " + std::to_wstring(i % 700) + L" <sender" + std::to_wstring(i % 700) + L"@example.org>";
        r.subject = L"Quarterly figures, revision " + std::to_wstring(i);
        r.date = L"Mon 01/02/2006 10:" + std::to_wstring(10 + i % 50) + L" AM";
        r.nid = static_cast<uint64_t>(i) * 32 + 4;
        view->AddRow(r);
        if (i % 30 == 0) view->RecalculateLayout();
    }
    view->RecalculateLayout();
    view->UpdateCaptionCount();
    view->list()->Update();
    const long fillMs = fill.Time();
    const long after = residentKb();
    EXPECT_EQ(view->list()->GetItemCount(), 100000);
    EXPECT_EQ(view->Caption(), "Padded (100000 )");

    // Jumps driven by a timer, so that the loop runs between them.
    std::mt19937 rng(7);
    int jumps = 0;
    long worst = 0;
    wxStopWatch all;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (jumps >= 100) return;
        wxStopWatch one;
        const long to = static_cast<long>(rng() % 100000);
        view->list()->EnsureVisible(to);
        view->list()->Update();
        worst = std::max(worst, one.Time());
        ++jumps;
    });
    timer.Start(5);
    ASSERT_TRUE(WaitFor([&] { return jumps >= 100; }, 120000));
    timer.Stop();
    const long scrollMs = all.Time();
    // Sorting 100,000 rows by subject, and the report of them.
    wxStopWatch sortWatch;
    view->SortByColumn(CVardentListView::kColSubject);
    const long sortMs = sortWatch.Time();
    EXPECT_EQ(U8(view->CellText(0, 4)), "Quarterly figures, revision 0");
    std::printf("[ views ] 100,000 rows: filled and drawn in %ld ms; row store %.1f MB, resident +%.1f MB; "
                "100 jumps in %ld ms (slowest %ld ms); sorted by subject in %ld ms\n",
                fillMs, view->rows().MemoryBytes() / 1048576.0, (after - before) / 1024.0, scrollMs, worst, sortMs);
    EXPECT_LT(view->rows().MemoryBytes(), 40u << 20);

    // Every sort the grid offers, both ways, on the 100,000 rows: in order by
    // its key, and rows with equal keys in the listing's order (row i has
    // "revision i" in its subject).
    auto listed = [&](long d) {
        const std::string subject = U8(view->CellText(d, CVardentListView::kColSubject));
        return std::stol(subject.substr(subject.rfind(' ') + 1));
    };
    struct SortCase {
        int column;
        const char* name;
        std::function<std::string(long)> key;  // compared as bytes
    };
    auto padded = [](uint64_t v) {
        char b[24];
        std::snprintf(b, sizeof b, "%020llu", static_cast<unsigned long long>(v));
        return std::string(b);
    };
    const SortCase cases[] = {
        {CVardentListView::kColFrom, "from",
         [&](long d) { return FoldedSortText(U8(view->CellText(d, CVardentListView::kColFrom))); }},
        {CVardentListView::kColSubject, "subject",
         [&](long d) { return FoldedSortText(U8(view->CellText(d, CVardentListView::kColSubject))); }},
        {CVardentListView::kColDate, "date",
         [&](long d) { return padded(DateSortKey(U8(view->CellText(d, CVardentListView::kColDate)))); }},
        {CVardentListView::kColAttachment, "attachment",
         [&](long d) { return padded(view->CellImage(d, CVardentListView::kColAttachment) + 1); }},
        {CVardentListView::kColLost, "lost",
         [&](long d) { return U8(view->CellText(d, CVardentListView::kColLost)).empty() ? "0" : "1"; }},
    };
    std::string times;
    for (const SortCase& c : cases) {
        for (bool ascending : {true, false}) {
            // From the listing's order; a second click turns the sort round.
            view->SortByColumn(-1);
            wxStopWatch w;
            view->SortByColumn(c.column);
            long ms = w.Time();
            if (!ascending) {
                w.Start();
                view->SortByColumn(c.column);
                ms = w.Time();
            }
            ASSERT_EQ(view->sortAscending(), ascending);
            times += std::string(" ") + c.name + (ascending ? " up " : " down ") + std::to_string(ms) + " ms;";
            SCOPED_TRACE(std::string(c.name) + (ascending ? " ascending" : " descending"));
            std::string before = c.key(0);
            size_t wrong = 0, unstable = 0;
            for (long d = 1; d < 100000; ++d) {
                const std::string k = c.key(d);
                if (ascending ? k < before : before < k) ++wrong;
                else if (k == before && listed(d) < listed(d - 1)) ++unstable;
                before = k;
            }
            EXPECT_EQ(wrong, 0u);
            EXPECT_EQ(unstable, 0u);
        }
    }
    std::printf("[ views ] 100,000 rows sorted by%s\n", times.c_str());
}

// The preview of an RTF body and of a message with an inline image.
TEST_F(GuiItemViews, RtfBodiesAndInlineImagesShow) {
    size_t rtf = 0, inlined = 0;
    for (const char* name : {"tika-body-types.pst", "rubymsg-attach-inline.pst", "pstsdk-sample1-unicode.pst"}) {
        const std::string store = StorePath(name).string();
        const Json scan = CliJson("scan " + testing_support::Quote(store) + " --json");
        // The command line first: the window's scan holds the store's lock.
        std::map<uint64_t, Json> lists, shows;
        for (const Json& f : scan["folders"]) {
            if (f["contentCount"].get<unsigned>() == 0 || f["image"].get<int>() == 11) continue;
            const uint64_t nid = f["nid"].get<uint64_t>();
            lists[nid] = CliJson("list " + testing_support::Quote(store) + " --folder " + std::to_string(nid) + " --json");
            for (const Json& r : lists[nid]["rows"]) {
                // An item without a message file (show says so with exit code 1) is skipped.
                const auto run = testing_support::RunCommand(std::string(MORVANE_CLI_PATH) + " show " +
                                                             testing_support::Quote(store) + " --node " +
                                                             std::to_string(r["nid"].get<uint64_t>()) + " --json");
                shows[r["nid"].get<uint64_t>()] = Json::parse(run.out, nullptr, false);
            }
        }
        if (frame->wizardStep() == 2) frame->OnBackCommand();
        ASSERT_TRUE(WaitFor([&] { return page().IsShown(); }, 10000));
        ASSERT_TRUE(ScanStore(store));
        for (const auto& [nid, listed] : lists) {
            ASSERT_TRUE(ListFolder(nid));
            for (size_t i = 0; i < listed["rows"].size(); ++i) {
                const Json& shown = shows[listed["rows"][i]["nid"].get<uint64_t>()];
                if (!shown.is_object()) continue;
                const std::string body = shown["body"].get<std::string>();
                frame->listView()->SelectDisplayRow(static_cast<long>(i));
                ASSERT_TRUE(WaitFor([&] { return !frame->previewRunning(); }, 30000));
                const std::string& doc = frame->previewView()->DocumentShown();
                SCOPED_TRACE(std::string(name) + " row " + std::to_string(i) + " body " + body);
                if (body == "rtf") {
                    ++rtf;
                    // The page is set asynchronously: wait for its text.
                    wxString text;
                    WaitFor([&] {
                        text = PageText(frame->previewView()->web());
                        return !text.Trim().empty();
                    }, 8000);
                    EXPECT_FALSE(text.empty()) << doc.substr(0, 2000);
                }
                if (doc.find("src=\"data:image/") != std::string::npos) {
                    ++inlined;
                    ASSERT_TRUE(WaitLoaded());
                    Settle(300);
                    wxString width;
                    EXPECT_TRUE(frame->previewView()->web()->RunScript(
                        "(function(){var i=document.querySelector('img[src^=\"data:\"]');"
                        "return i?String(i.naturalWidth):'none';})()",
                        &width));
                    EXPECT_NE(width, "none");
                    EXPECT_NE(width, "0") << "the inline image did not decode";
                }
                EXPECT_EQ(doc.find("cid:"), std::string::npos);
            }
        }
    }
    std::printf("[ views ] %zu RTF bodies shown, %zu messages with inline images shown\n", rtf, inlined);
    EXPECT_GT(rtf, 0u);
    // rubymsg-attach-inline's message is HTML inside RTF whose body is a
    // picture of its own: shown, not a blank page.
    EXPECT_GT(inlined, 0u);
}

// Attachments can be saved under a safe name and opened.
TEST_F(GuiItemViews, AttachmentsSaveAndOpen) {
    const std::string store = StorePath("rubymsg-attach-inline.pst").string();
    const Json scan = CliJson("scan " + testing_support::Quote(store) + " --json");
    ASSERT_TRUE(ScanStore(store));
    testing_support::ScratchDir dir;
    size_t saved = 0;
    for (const Json& f : scan["folders"]) {
        if (f["contentCount"].get<unsigned>() == 0) continue;
        ASSERT_TRUE(ListFolder(f["nid"].get<uint64_t>()));
        CVardentListView* view = frame->listView();
        for (size_t i = 0; i < view->RowCount(); ++i) {
            view->SelectDisplayRow(static_cast<long>(i));
            ASSERT_TRUE(WaitFor([&] { return !frame->previewRunning(); }, 30000));
            CVardentMailPreviewView* pv = frame->previewView();
            for (size_t a = 0; a < pv->AttachmentNames().size(); ++a) {
                const std::wstring safe = pv->SafeAttachmentName(a);
                EXPECT_EQ(safe.find(L'/'), std::wstring::npos);
                const auto target = dir / platform::PathFromWide(safe);
                ASSERT_TRUE(pv->SaveAttachment(a, target));
                EXPECT_TRUE(std::filesystem::exists(target));
                openedFiles.clear();
                ASSERT_TRUE(pv->OpenAttachment(a));
                ASSERT_EQ(openedFiles.size(), 1u);
                EXPECT_EQ(testing_support::ReadFileBytes(openedFiles[0]), testing_support::ReadFileBytes(target));
                ++saved;
            }
        }
    }
    EXPECT_GT(saved, 0u);
}

// Screenshots of the item views with real content, for people to look at:
// taken only when MORVANE_SHOTS_DIR names a folder.
TEST_F(GuiItemViews, Screenshots) {
    const char* dirText = std::getenv("MORVANE_SHOTS_DIR");
    if (dirText == nullptr || *dirText == '\0') GTEST_SKIP() << "MORVANE_SHOTS_DIR not set";
    const std::filesystem::path shots = dirText;
    std::filesystem::create_directories(shots);
    frame->SetSize(wxGetDisplaySize());
    frame->Move(0, 0);
    Settle(300);
    auto shot = [&](const std::string& name) {
        WaitLoaded();
        // The web view is not busy before it has begun to load the page it
        // was given: for a body, wait for its text to be there.
        CVardentMailPreviewView* pv = frame->previewView();
        if (pv->itemMode() && !pv->DocumentShown().empty()) {
            wxStopWatch w;
            const bool text = WaitFor([&] { return !PageText(pv->web()).Trim().Trim(false).empty(); }, 8000);
            std::printf("[ shots ] %s: body text %s after %ld ms\n", name.c_str(), text ? "shown" : "NOT shown",
                        w.Time());
        }
        Settle(600);
        const std::string cmd = "import -window root " + testing_support::Quote((shots / (name + ".png")).string());
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    };
    // Lists the first folder of `image` with items, previews the row whose
    // body is `body` (any when empty) and takes the picture.
    std::string lastStore;
    Json scan;
    std::map<uint64_t, Json> lists, shows;
    auto show = [&](const std::string& storeName, int image, const std::string& body, const std::string& name) {
        const std::string store = StorePath(storeName).string();
        const bool again = storeName == lastStore;
        lastStore = storeName;
        if (!again) {
        scan = CliJson("scan " + testing_support::Quote(store) + " --json");
        lists.clear();
        shows.clear();
        // The command line first: the window's scan holds the store's lock.
        for (const Json& f : scan["folders"]) {
            if (f["contentCount"].get<unsigned>() == 0) continue;
            const uint64_t nid = f["nid"].get<uint64_t>();
            lists[nid] = CliJson("list " + testing_support::Quote(store) + " --folder " + std::to_string(nid) + " --json");
            for (size_t i = 0; i < lists[nid]["rows"].size() && i < 40; ++i) {
                const uint64_t item = lists[nid]["rows"][i]["nid"].get<uint64_t>();
                const auto run = testing_support::RunCommand(std::string(MORVANE_CLI_PATH) + " show " +
                                                             testing_support::Quote(store) + " --node " +
                                                             std::to_string(item) + " --json");
                shows[item] = Json::parse(run.out, nullptr, false);
            }
        }
        if (frame->wizardStep() == 2) frame->OnBackCommand();
        ASSERT_TRUE(WaitFor([&] { return page().IsShown(); }, 10000));
        ASSERT_TRUE(ScanStore(store));
        }
        for (const Json& f : scan["folders"]) {
            // A grid of a few rows at least, where the store has one.
            const unsigned fewest = image == 10 ? 2 : 1;
            if (f["contentCount"].get<unsigned>() < fewest || (image >= 0 && f["image"].get<int>() != image)) continue;
            const uint64_t nid = f["nid"].get<uint64_t>();
            ASSERT_TRUE(ListFolder(nid));
            frame->folderView()->Refresh();
            if (image == 11 || image == 1) {
                if (image == 1 && !body.empty()) {
                    CPlannerView* p = frame->listView()->planner();
                    frame->listView()->RunCommand(std::stoi(body));
                    p->Refresh();
                    // Where the appointments are is known once they are drawn.
                    WaitFor([&] {
                        const auto r = p->ShownRects();
                        return std::any_of(r.begin(), r.end(), [](const wxRect& x) { return !x.IsEmpty(); });
                    }, 3000);
                    const auto rects = p->ShownRects();
                    for (size_t i = 0; i < rects.size(); ++i)
                        if (!rects[i].IsEmpty()) {
                            p->onAppointmentClick(i);
                            WaitFor([&] { return !frame->previewRunning(); }, 20000);
                            break;
                        }
                }
                shot(name);
                return;
            }
            const Json& listed = lists[nid];
            for (size_t i = 0; i < listed["rows"].size() && i < 40; ++i) {
                const Json& shown = shows[listed["rows"][i]["nid"].get<uint64_t>()];
                if (!shown.is_object()) continue;
                // "attachments": any body, at least one attachment.
                if (body == "attachments" ? shown["attachments"].empty()
                                          : !body.empty() && shown["body"].get<std::string>() != body)
                    continue;
                frame->listView()->SelectDisplayRow(static_cast<long>(i));
                WaitFor([&] { return !frame->previewRunning(); }, 20000);
                shot(name);
                return;
            }
        }
        std::printf("[ shots ] nothing for %s in %s\n", name.c_str(), storeName.c_str());
    };
    show("enron.pst", 10, "", "views-1-grid-and-preview");
    show("tika-body-types.pst", -1, "html", "views-2-html-preview");
    show("tika-body-types.pst", -1, "rtf", "views-3-rtf-preview");
    show("tika-body-types.pst", -1, "text", "views-3b-plain-preview");
    show("rubymsg-attach-inline.pst", -1, "attachments", "views-4-attachments");
    show("javalibpst-dist-list.pst", 11, "", "views-5-contact-cards");
    show("ost4k-calendar.ost", 1, "32875", "views-6-calendar-week");
    show("ost4k-calendar.ost", 1, "32873", "views-7-calendar-day");
    show("ost4k-calendar.ost", 1, "32874", "views-8-calendar-work-week");
    show("ost4k-calendar.ost", 1, "32876", "views-9-calendar-month");
}
