// The preview's HTML sanitiser, the HTML report and the card title: the
// toolkit-free parts of the item views.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "render/card_title.h"
#include "render/html_report.h"
#include "render/html_safe.h"
#include "render/rtf_html.h"
#include "tests/test_support.h"

using namespace render;

namespace {

// The search is case-sensitive, so callers that want to ignore case must lower both strings first.
// An empty part is found in any string.
bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Every way a page may fetch or run something: after sanitising, none of
// the markers may be left, while the visible text stays.
struct HostileCase {
    // Used as the trace label, so a failure names the row it came from.
    const char* name;
    const char* html;
    // The test lowers the output but not this text. A capital letter here would never match, and
    // the row would pass whatever the sanitiser left behind.
    const char* mustVanish;  // (lower-case) text that must not survive
    // The test lowers this one itself, so it can be written as it appears in the markup.
    const char* mustStay;    // text that must survive
};

// Some rows hide the trigger instead of spelling it out: a character reference replaces the t of
// http, a CSS escape the u of url, and a tab splits the word javascript. They pass only if the
// sanitiser judges the decoded value. A new way to fetch or run something needs just a new row,
// since the test below walks the whole table.
const HostileCase kHostile[] = {
    {"script element", "<p>Hello</p><script>document.body.innerHTML='X'</script>", "innerhtml", "Hello"},
    {"script upper case", "<SCRIPT type=text/javascript>alert(1)</SCRIPT>Text", "alert", "Text"},
    {"unclosed script", "Before<script>alert(1)", "alert", "Before"},
    {"event handler", "<img src=\"cid:none\" onerror=\"alert(1)\">Body", "onerror", "Body"},
    {"remote image", "<img src=\"http://127.0.0.1:9/pixel.gif\" width=1>Hi", "127.0.0.1", "Hi"},
    {"remote image unquoted", "<img src=https://track.example/p.gif>Hi", "track.example", "Hi"},
    {"entity-hidden scheme", "<img src=\"h&#116;tp://evil.example/x\">Hi", "evil.example", "Hi"},
    {"background attribute", "<body background=\"http://evil.example/bg.png\">Hi</body>", "evil.example", "Hi"},
    {"style url", "<div style=\"background:url('http://evil.example/a.png')\">Hi</div>", "evil.example", "Hi"},
    {"style import", "<style>@import url(http://evil.example/s.css); p{color:red}</style>Hi", "evil.example",
     "p{color:red}"},
    {"style escapes", "<div style=\"background:\\75rl(http://evil.example/a)\">Hi</div>", "evil.example", "Hi"},
    {"linked style sheet", "<link rel=stylesheet href=\"http://evil.example/s.css\">Hi", "evil.example", "Hi"},
    {"meta refresh", "<meta http-equiv=\"refresh\" content=\"0;url=http://evil.example/\">Hi", "evil.example", "Hi"},
    {"iframe", "<iframe src=\"http://evil.example/\">inside</iframe>Hi", "evil.example", "Hi"},
    {"object", "<object data=\"http://evil.example/x.swf\"><param name=a value=b></object>Hi", "evil.example", "Hi"},
    {"base", "<base href=\"http://evil.example/\">Hi", "evil.example", "Hi"},
    {"javascript link", "<a href=\"javascript:alert(1)\">click</a>", "javascript", "click"},
    {"spaced javascript link", "<a href=\" java\tscript:alert(1)\">click</a>", "script", "click"},
    {"svg", "<svg><image href=\"http://evil.example/a.png\"/></svg>Hi", "evil.example", "Hi"},
    {"form action", "<form action=\"http://evil.example/\"><input name=q></form>Hi", "evil.example", "Hi"},
    {"srcset", "<img srcset=\"http://evil.example/a.png 2x\">Hi", "evil.example", "Hi"},
    {"video poster", "<video poster=\"http://evil.example/p.png\"></video>Hi", "evil.example", "Hi"},
    {"conditional comment", "<!--[if gte mso 9]><img src=\"http://evil.example/\"><![endif]-->Hi", "evil.example",
     "Hi"},
    // What only the IE engine (the web view on Windows) fetches or runs.
    {"css expression", "<div style=\"width:expression(alert(1))\">Hi</div>", "alert", "Hi"},
    {"css behavior", "<div style=\"behavior:url(http://evil.example/b.htc)\">Hi</div>", "evil.example", "Hi"},
    {"vbscript link", "<a href=\"vbscript:msgbox(1)\">click</a>", "msgbox", "click"},
    {"dynsrc", "<img dynsrc=\"http://evil.example/v.avi\">Hi", "evil.example", "Hi"},
    {"lowsrc", "<img lowsrc=\"http://evil.example/l.gif\">Hi", "evil.example", "Hi"},
    {"bgsound", "<bgsound src=\"http://evil.example/s.wav\">Hi", "evil.example", "Hi"},
    {"xml island", "<xml src=\"http://evil.example/d.xml\"></xml>Hi", "evil.example", "Hi"},
    {"embed", "<embed src=\"http://evil.example/x.swf\">Hi", "evil.example", "Hi"},
    {"applet", "<applet code=\"A.class\" codebase=\"http://evil.example/\"></applet>Hi", "evil.example", "Hi"},
    {"table background", "<table background=\"http://evil.example/t.png\"><tr><td>Hi</td></tr></table>",
     "evil.example", "Hi"},
    {"image input", "<input type=image src=\"http://evil.example/i.png\">Hi", "evil.example", "Hi"},
    {"import namespace", "<?import namespace=\"t\" implementation=\"http://evil.example/t.htc\">Hi", "evil.example",
     "Hi"},
    {"protocol-relative", "<img src=\"//evil.example/p.gif\">Hi", "evil.example", "Hi"},
    {"unc path", "<img src=\"\\\\evil.example\\share\\p.gif\">Hi", "evil.example", "Hi"},
    {"file url", "<img src=\"file://evil.example/share/p.gif\">Hi", "evil.example", "Hi"},
};

}  // namespace

TEST(HtmlSanitizer, HostileMarkupIsRemovedAndTextKept) {
    for (const HostileCase& c : kHostile) {
        SCOPED_TRACE(c.name);
        std::string out = SanitizeMailHtml(c.html);
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char can hold for bytes above 127.
        for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_FALSE(Has(out, c.mustVanish)) << out;
        std::string keep = c.mustStay;
        for (char& ch : keep) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(Has(out, keep)) << out;
        // The page the preview shows goes through the same wall (its own
        // head, the policy, names script sources, hence the body alone).
        std::string doc = PreviewDocument(c.html);
        doc.erase(0, doc.find("</head>"));
        for (char& ch : doc) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_FALSE(Has(doc, c.mustVanish)) << doc;
    }
}

TEST(HtmlSanitizer, LinksStayForAClickAndCidImagesBecomeData) {
    std::string asked;
    // Stands in for the lookup of a mail's attachments. Returning false means there is no such
    // image; on true, the bytes and the type are what the data URL is built from.
    const CidResolver resolve = [&](const std::string& id, std::string& bytes, std::string& type) {
        // Each call overwrites this, so after the run it holds the id of the last image asked for.
        asked = id;
        if (id != "image001.png@01D2") return false;
        bytes = std::string("\x89PNG\r\n", 6);
        type = "image/png";
        return true;
    };
    SanitizeStats stats;
    const std::string out = SanitizeMailHtml(
        "<a href=\"https://example.org/a?b=1&amp;c=2\" target=_blank>site</a>"
        "<a href='mailto:x@example.org'>mail</a>"
        "<img src=\"cid:image001.png@01D2\" alt=\"logo\"><img src=\"CID:<missing>\">",
        resolve, &stats);
    // The ampersand stays escaped exactly once; a second escaping would change the address that a
    // click opens.
    EXPECT_TRUE(Has(out, "href=\"https://example.org/a?b=1&amp;c=2\"")) << out;
    EXPECT_TRUE(Has(out, "href=\"mailto:x@example.org\"")) << out;
    EXPECT_FALSE(Has(out, "target")) << out;
    // Six bytes are two full groups of three, so the base64 text has eight characters and no
    // padding.
    EXPECT_TRUE(Has(out, "src=\"data:image/png;base64,iVBORw0K\"")) << out;
    // Checked in both spellings, because the second image wrote the scheme in capitals and could
    // not be resolved: its reference has to go as well, not only the one that was replaced.
    EXPECT_FALSE(Has(out, "cid:")) << out;
    EXPECT_FALSE(Has(out, "CID:")) << out;
    // The resolver gets the id without the angle brackets and is asked even when the scheme is in
    // capitals.
    EXPECT_EQ(asked, "missing");
    // Two images were asked for, but only the resolved one counts.
    EXPECT_EQ(stats.inlinedImages, 1);
}

TEST(HtmlSanitizer, TextAndAttributesCannotBreakOut) {
    // A quote inside a single-quoted value must not end the rewritten one.
    const std::string out = SanitizeMailHtml("<p title='a\" onclick=\"alert(1)'>x</p> 1 < 2 <>");
    EXPECT_FALSE(Has(out, "onclick=\"")) << out;
    EXPECT_TRUE(Has(out, "&quot;")) << out;
    // A less-than sign that opens no tag is text and gets escaped, while a lone greater-than sign
    // in text is left as it is. HtmlEscape, checked next, escapes both.
    EXPECT_TRUE(Has(out, "1 &lt; 2 &lt;>")) << out;
    EXPECT_EQ(HtmlEscape("<a href=\"x\">&'"), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;");
}

TEST(HtmlSanitizer, PreviewDocumentStartsWithThePolicy) {
    const std::string doc = PreviewDocument("<html><head><meta http-equiv=Content-Security-Policy content=\"x\">"
                                            "</head><body>B</body></html>");
    const size_t policy = doc.find(kPreviewContentPolicy);
    ASSERT_NE(policy, std::string::npos);
    // A policy given in a meta element governs only what follows it, so it has to stand ahead of
    // the mail's body.
    EXPECT_LT(policy, doc.find("<body>"));
    // The mail's own policy (which could loosen nothing, but might confuse) is gone.
    EXPECT_EQ(doc.find("content=\"x\""), std::string::npos);
    // Plain text is escaped, not sanitised, and its CRLF line ends become single line feeds.
    EXPECT_TRUE(Has(PlainTextDocument("a <b>\r\nc"), "<pre class=\"plain\">a &lt;b&gt;\nc</pre>"));
}

TEST(HtmlReport, TableOfEscapedRowsInGridOrder) {
    std::ostringstream out;
    HtmlReportWriter w(out);
    // The calls follow the layout of the page: Begin writes the title, each AddRow one numbered
    // row, and End the closing tags, so the text is read only after End.
    w.Begin(L"Inbox <1>");
    w.AddRow({0, 5, L"Ann <ann@example.org>", L"1 < 2 & <script>alert(1)</script>", L"Mon 01/02/2006 10:00 AM", L""});
    // The -1 means no attachment. It and the empty texts come out as a non-breaking space, so no
    // cell is left empty.
    w.AddRow({8, -1, L"", L"Meeting", L"", L"Lost/Deleted"});
    w.AddRow({11, -1, L"Ünïcode", L"x", L"", L""});
    w.End();
    const std::string html = out.str();
    EXPECT_EQ(w.rows(), 3u);
    EXPECT_TRUE(Has(html, "<title>Inbox &lt;1&gt;</title>"));
    EXPECT_TRUE(Has(html, "<TH>S.No</TH>\n<TH>Item Type</TH>\n<TH>Attachment</TH>\n<TH>From</TH>\n<TH>Subject</TH>\n"
                          "<TH>Date/Time</TH>\n<TH>Stat</TH>\n</TR>\n"));
    EXPECT_TRUE(Has(html, "<TR><TD>1</TD>\n<TD>Email</TD>\n<TD>Yes</TD>\n<TD>Ann &lt;ann@example.org&gt;</TD>\n"
                          "<TD>1 &lt; 2 &amp; &lt;script&gt;alert(1)&lt;/script&gt;</TD>\n"))
        << html;
    EXPECT_TRUE(Has(html, "<TR><TD>2</TD>\n<TD>Calendar</TD>\n<TD>&nbsp;</TD>\n<TD>&nbsp;</TD>\n<TD>Meeting</TD>\n"
                          "<TD>&nbsp;</TD>\n<TD>Lost/Deleted</TD>\n</TR>\n"));
    // Wide text is written as UTF-8. The literal is split before "code" because a hex escape takes
    // in every hex digit that follows, and c is one.
    EXPECT_TRUE(Has(html, "<TD>Contact</TD>\n<TD>&nbsp;</TD>\n<TD>\xC3\x9Cn\xC3\xAF" "code</TD>"));
    EXPECT_FALSE(Has(html, "<script>"));
    EXPECT_TRUE(Has(html, "</TABLE>\n</body>\n</html>\n"));
    // Wrapping the result in std::string makes the comparison one of text and not of pointers.
    // Several type numbers share a name: 9 gives Contact here, as 11 does in the rows above.
    EXPECT_EQ(std::string(ReportItemType(6)), "Journal");
    EXPECT_EQ(std::string(ReportItemType(7)), "Task");
    EXPECT_EQ(std::string(ReportItemType(9)), "Contact");
    EXPECT_EQ(std::string(ReportItemType(1)), "Email");
}

TEST(HtmlReport, ReportNamesCountUpInOneFolder) {
    testing_support::ScratchDir dir;
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        const auto p = NextReportPath(dir.path());
        names.push_back(p.filename().string());
        // The file has to exist before the next call, or the same name would be offered again. The
        // unnamed stream closes at the end of this statement.
        std::ofstream(p) << "x";
    }
    // The first name has no number and the count then starts at 0, so the third report is (1).
    EXPECT_EQ(names, (std::vector<std::string>{"VardentBrenloReport.html", "VardentBrenloReport(0).html",
                                               "VardentBrenloReport(1).html"}));
}

TEST(ContactCard, TitleIsTheFileUnderLine) {
    // The label is found on a later line too, and the title stops before the line break.
    EXPECT_EQ(CardTitle(L"FULL NAME : Ann Lee\r\nFILE UNDER : Lee, Ann\r\nEMAIL : a@b\r\n"), L"Lee, Ann");
    EXPECT_EQ(CardTitle(L"FILE UNDER : Last line"), L"Last line");
    EXPECT_EQ(CardTitle(L"NAME : x\r\n"), L"");
    // The label without its colon gives no title.
    EXPECT_EQ(CardTitle(L"FILE UNDER"), L"");
    // An empty value stays empty and does not run on into the next line.
    EXPECT_EQ(CardTitle(L"FILE UNDER : \r\nNEXT : y"), L"");
}
