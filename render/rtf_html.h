#pragma once

#include <string>
#include <string_view>

// RTF bodies for the preview, without a rich edit control: HTML that a
// mail program encapsulated in RTF (\fromhtml1) is taken back out as it
// was; any other RTF becomes simple HTML with its paragraphs, bold, italic,
// underline, strike-through, font sizes, colours and characters (Unicode
// and code-page bytes). Tables come out as rows of cells separated by tabs.
namespace render {

struct RtfHtml {
    bool fromHtml = false;  // the RTF carried HTML (\fromhtml1); `html` is that HTML
    std::string html;       // UTF-8: the HTML taken out, or the page made from the RTF
    std::string text;       // UTF-8: the text alone, paragraphs as "\n" (for RTF that is not HTML)
};

// Never fails: text that is not RTF at all comes out as plain text. Nesting
// and sizes are bounded by the input's length.
RtfHtml RtfToHtml(std::string_view rtf);

// The text a reader sees in an HTML page: tags removed, character
// references decoded, script and style contents dropped, blocks ending a
// line. UTF-8 in and out.
std::string HtmlVisibleText(std::string_view html);

}  // namespace render
