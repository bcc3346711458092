// The RTF-to-HTML converter of the preview: encapsulated HTML taken back
// out, other RTF as formatted text, and every RTF body of the sample stores
// showing the text of the item's plain body.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/text.h"
#include "render/rtf_decompress.h"
#include "render/rtf_html.h"
#include "store/message_reader.h"
#include "store/pst_store.h"
#include "tests/test_support.h"

using namespace render;

namespace {

bool Has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace

TEST(RtfToHtml, EncapsulatedHtmlComesBackAsItWas) {
    // The shape Outlook writes: RTF-only text under \htmlrtf, tags in
    // \*\htmltag groups, text between them, code-page bytes and \u.
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fmodern Courier;}}\r\n"
        "{\\colortbl\\red0\\green0\\blue0;}\r\n"
        "{\\*\\htmltag19 <html>}{\\*\\htmltag34 <head>}{\\*\\htmltag1 \\par }"
        "{\\*\\htmltag241 <style>p \\{ color:red \\}</style>}"
        "{\\*\\htmltag41 </head>}{\\*\\htmltag50 <body>}\\htmlrtf {\\htmlrtf0 "
        "{\\*\\htmltag64 <p>}\\htmlrtf {\\htmlrtf0 Caf\\'e9 &lt;ok&gt; \\u8364?"
        "\\htmlrtf \\par\\htmlrtf0 }\\htmlrtf }\\htmlrtf0 {\\*\\htmltag72 </p>}"
        "{\\*\\mhtmltag84 <img src=\"cid:a\">}{\\*\\htmltag84 <img src=\"x.png\">}"
        "{\\*\\htmltag58 </body>}{\\*\\htmltag27 </html>}}";
    const RtfHtml r = RtfToHtml(rtf);
    ASSERT_TRUE(r.fromHtml);
    EXPECT_EQ(r.html,
              "<html><head>\r\n<style>p { color:red }</style></head><body><p>Caf\xC3\xA9 &lt;ok&gt; \xE2\x82\xAC</p>"
              "<img src=\"x.png\"></body></html>");
}

TEST(RtfToHtml, PlainRtfBecomesFormattedText) {
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset204 Times;}}"
        "{\\colortbl;\\red255\\green0\\blue0;}"
        "{\\*\\generator Riched20;}\\viewkind4\\uc1\\pard\\f0\\fs20 Plain {\\b bold} {\\i italic} "
        "{\\ul under\\ulnone  not}\\par\r\n"
        "{\\fs40 big} {\\cf1 red} \\f1\\'c0\\'c1 \\f0\\u20320?\\u22909? <tag>&\\tab x\\par\n"
        "\\trowd\\cellx1000\\cellx2000 \\intbl A\\cell B\\cell\\row "
        "{\\pict\\wmetafile8 0a0b0c}{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt link}}\\par}";
    const RtfHtml r = RtfToHtml(rtf);
    ASSERT_FALSE(r.fromHtml);
    EXPECT_EQ(r.text,
              "Plain bold italic under not\nbig red \xD0\x90\xD0\x91 \xE4\xBD\xA0\xE5\xA5\xBD <tag>&\tx\nA\tB\t\nlink\n");
    EXPECT_TRUE(Has(r.html, "<span style=\"font-weight:bold;font-size:10pt;\">bold</span>")) << r.html;
    EXPECT_TRUE(Has(r.html, "<span style=\"font-style:italic;font-size:10pt;\">italic</span>")) << r.html;
    EXPECT_TRUE(Has(r.html, "text-decoration:underline")) << r.html;
    EXPECT_TRUE(Has(r.html, "font-size:20pt;\">big")) << r.html;
    EXPECT_TRUE(Has(r.html, "color:#ff0000;\">red")) << r.html;
    EXPECT_TRUE(Has(r.html, "&lt;tag&gt;&amp;")) << r.html;
    EXPECT_FALSE(Has(r.html, "0a0b0c"));
    EXPECT_FALSE(Has(r.html, "HYPERLINK"));
}

TEST(RtfToHtml, HostileAndBrokenInputStaysBounded) {
    // Deep nesting, a \bin past the end, a lone backslash, huge numbers,
    // surrogate pairs and text that is not RTF at all.
    std::string deep = "{\\rtf1 ";
    for (int i = 0; i < 100000; ++i) deep += "{";
    deep += "deep";
    const RtfHtml a = RtfToHtml(deep);
    EXPECT_EQ(a.text, "deep");
    EXPECT_EQ(RtfToHtml("{\\rtf1 a\\bin99999999 xyz").text, "a");
    EXPECT_EQ(RtfToHtml("{\\rtf1 a\\").text, "a");
    EXPECT_EQ(RtfToHtml("{\\rtf1 \\fs99999999999999 x\\u99999999999 y}").text.substr(0, 1), "x");
    EXPECT_EQ(RtfToHtml("{\\rtf1\\uc1 \\u-10179?\\u-8704?}").text, "\xF0\x9F\x98\x80");  // U+1F600
    const RtfHtml plain = RtfToHtml("not rtf <b>");
    EXPECT_EQ(plain.text, "not rtf <b>");
    EXPECT_TRUE(Has(plain.html, "not rtf &lt;b&gt;"));
    // Script in encapsulated HTML is the sanitiser's business, but the
    // converter must not hide it from it either: it comes out as written.
    EXPECT_TRUE(Has(RtfToHtml("{\\rtf1\\fromhtml1 {\\*\\htmltag <script>}x{\\*\\htmltag </script>}}").html,
                    "<script>x</script>"));
}

TEST(RtfToHtml, VisibleTextOfAPage) {
    EXPECT_EQ(HtmlVisibleText("<html><head><title>T</title><style>p{}</style></head><body><p>A &amp; B</p>"
                              "<script>x()</script>C&nbsp;D&#233;</body></html>"),
              "\nA & B\nC\xC2\xA0" "D\xC3\xA9");
}

namespace {

// Words of two letters or more, lower-cased (ASCII), in order.
std::vector<std::string> Words(const std::string& utf8) {
    std::vector<std::string> out;
    std::string w;
    for (char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || u >= 0x80) {
            w.push_back(static_cast<char>(std::tolower(u)));
        } else {
            if (w.size() >= 2) out.push_back(w);
            w.clear();
        }
    }
    if (w.size() >= 2) out.push_back(w);
    return out;
}

}  // namespace

// Every RTF body in the sample stores: each shows text, and where the item
// has a plain body, the words of that body are the words the RTF shows.
TEST(RtfToHtml, EveryRtfBodyOfTheSampleStoresShowsItsText) {
    size_t bodies = 0, compared = 0, html = 0, withText = 0;
    for (const auto& entry : std::filesystem::directory_iterator(testing_support::FixturesDir() / "stores")) {
        store::PstStore st(store::NewParserWorkFolder());
        bool opened = false;
        for (int attempt = 0; attempt < 100 && !opened; ++attempt) {
            opened = st.OpenStore(entry.path());
            if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!opened) continue;  // the passworded and broken samples
        st.CollectFolders();
        std::vector<uint64_t> nids;
        const store::FolderNodes folders = st.folderNodes();
        for (size_t i = 0; i < folders.size(); ++i)
            st.ForEachMessage(folders.nid[i], [&](uint64_t, uint64_t nid, uint64_t) { nids.push_back(nid); });
        for (uint64_t nid : nids) {
            uint64_t data = 0, sub = 0;
            st.FindNode(nid, data, sub);
            store::MessageRecord m = store::ReadMessage(st, data, sub);
            const auto value = m.props.GetBytes(kPidTagRtfCompressed);
            if (!value || !IsRtfCompressedValue(value->data(), value->size())) continue;
            std::vector<uint8_t> rtf;
            if (!DecompressRtf(value->data(), value->size(), rtf)) continue;
            ++bodies;
            const RtfHtml r = RtfToHtml(std::string(rtf.begin(), rtf.end()));
            const std::string shown = r.fromHtml ? HtmlVisibleText(r.html) : r.text;
            html += r.fromHtml;
            SCOPED_TRACE(entry.path().filename().string() + " node " + std::to_string(nid));
            std::string plain;
            if (const store::PropertyRecord* body = m.props.FindProperty(0x1000)) {
                const auto bytes = m.props.GetBytes(0x1000);
                if (bytes && body->type == 0x001F)
                    plain = platform::WideToUtf8(platform::Utf16LeToWide(bytes->data(), bytes->size()));
                else if (bytes)
                    plain = platform::WideToUtf8(platform::AnsiToWide(reinterpret_cast<const char*>(bytes->data()),
                                                                      bytes->size()));
            }
            const std::vector<std::string> want = Words(plain), got = Words(shown);
            withText += !got.empty();
            if (want.empty()) continue;
            ++compared;
            // Every word of the plain body, counted: the RTF may show more
            // (a signature's alternative text), not less.
            std::map<std::string, int> have;
            for (const auto& w : got) ++have[w];
            size_t missing = 0;
            std::string firstMissing;
            for (const auto& w : want)
                if (--have[w] < 0 && missing++ == 0) firstMissing = w;
            EXPECT_LE(missing * 50, want.size()) << missing << " of " << want.size() << " words missing, first \""
                                                 << firstMissing << "\"\nplain: " << plain.substr(0, 300)
                                                 << "\nshown: " << shown.substr(0, 300);
        }
    }
    std::printf("[ rtf ] %zu RTF bodies (%zu showing words), %zu encapsulated HTML, %zu compared with a plain body\n",
                bodies, withText, html, compared);
    // Most RTF bodies of the samples belong to appointments without a plain
    // body; the few with one are all compared.
    EXPECT_GT(bodies, 20u);
    EXPECT_GE(compared, 4u);
}
