/*
 * Reads RTF one character at a time and produces either the HTML source encapsulated in it or a
 * styled page with matching plain text; a second entry point reduces HTML to its readable text.
 * Braces push and pop a stack of group states, and backslashes lead through ControlWord to Word,
 * which changes the current state or emits something. Text bytes wait in a buffer until their code
 * page is settled and are then converted to UTF-8 together. That buffer has to be flushed before
 * anything else is written or the style changes, or text would come out in the wrong order or
 * look.
 */
#include "render/rtf_html.h"

#include <iconv.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "render/html_safe.h"

namespace render {

namespace {

// Limits the memory that nested braces can claim. Deeper groups are counted instead of stored.
constexpr size_t kMaxDepth = 256;

// Zero, surrogate halves and values past U+10FFFF turn into U+FFFD, so what is appended is
// well-formed UTF-8 without a NUL. Example: 0x2014 takes the three-byte branch and gives E2 80 94.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Bytes of a Windows code page as UTF-8; what cannot be converted becomes
// U+FFFD, byte by byte.
std::string CodePageToUtf8(const std::string& bytes, int codePage) {
    if (bytes.empty()) return {};
    // 65001 is the Windows number for UTF-8, so the bytes are already in the output encoding.
    if (codePage == 65001) return bytes;
    const std::string name = codePage == 10000 ? "MACINTOSH" : "CP" + std::to_string(codePage);
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    // A code page iconv does not know is read as Western 1252. If even that cannot be opened, the
    // loop below keeps ASCII and puts one U+FFFD for each other byte.
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "CP1252");
    std::string out;
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        for (unsigned char c : bytes) AppendUtf8(out, c < 0x80 ? c : 0xFFFD);
        return out;
    }
    std::string in = bytes;
    char* src = in.data();
    size_t left = in.size();
    // Sized generously because the error branch below treats a stop by iconv as a bad byte, not as
    // a lack of room.
    std::vector<char> buf(in.size() * 4 + 16);
    while (left > 0) {
        char* dst = buf.data();
        size_t room = buf.size();
        const size_t r = iconv(cd, &src, &left, &dst, &room);
        // Appended before the result is looked at: on an error, iconv has already converted the
        // bytes ahead of the bad one.
        out.append(buf.data(), dst);
        if (r == static_cast<size_t>(-1)) {
            if (left == 0) break;
            // iconv leaves src on the byte it could not use. Stepping over that one byte
            // guarantees progress, and a double-byte character cut off at the end is replaced here
            // too.
            AppendUtf8(out, 0xFFFD);
            ++src;
            --left;
            // Null arguments put the converter back in its initial state, so the failed sequence
            // does not affect the bytes after it.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

// Maps the number given by \fcharset to a Windows code page, for example 204 to 1251 for Cyrillic.
// CodePage() takes the 0 as no choice and falls back to the document's page.
int CharsetToCodePage(int charset) {
    switch (charset) {
        case 77: return 10000;
        case 128: return 932;
        case 129: return 949;
        case 130: return 1361;
        case 134: return 936;
        case 136: return 950;
        case 161: return 1253;
        case 162: return 1254;
        case 163: return 1258;
        case 177: return 1255;
        case 178: return 1256;
        case 186: return 1257;
        case 204: return 1251;
        case 222: return 874;
        case 238: return 1250;
        case 255: return 437;
        default: return 0;  // the document's code page
    }
}

// Destinations whose text is never shown.
bool SkippedDestination(const std::string& w) {
    // The array size has to match the list: an entry left over would be a null pointer, which must
    // not be compared with a std::string.
    static const std::array<const char*, 26> names = {
        "fonttbl",   "colortbl", "stylesheet", "info",     "pict",      "object",    "header",
        "footer",    "headerl",  "headerr",    "headerf",  "footerl",   "footerr",   "footerf",
        "fldinst",   "datafield", "themedata", "listtable", "listoverridetable", "rsidtbl",
        "generator", "xmlnstbl", "latentstyles", "pgdsctbl", "revtbl", "filetbl"};
    for (const char* n : names)
        if (w == n) return true;
    return false;
}

// Emit compares whole styles to decide whether the open span still fits, so a new visible
// attribute belongs both here and in OpenSpan.
struct Style {
    bool bold = false, italic = false, underline = false, strike = false;
    int sizeHalfPoints = 0;  // 0: the page's size
    int colour = 0;          // index into the colour table, 0 = automatic
    bool operator==(const Style&) const = default;
};

// The settings that belong to one group. They are copied at '{' and dropped at '}', which is how
// formatting and hidden destinations end with their group.
struct State {
    Style style;
    // -1 until a \f word is seen; text then uses the document's code page.
    int font = -1;
    int uc = 1;
    bool skip = false;      // inside a destination nobody sees
    bool htmlrtf = false;   // encapsulated HTML: RTF-only text
    bool htmlTag = false;   // inside {\*\htmltag ...}
    bool fontTable = false;
    bool colourTable = false;
    bool inTable = false;   // \intbl
};

// Good for a single Run, which moves the results out. It keeps a view of the input, so the
// caller's text must outlive it.
class Converter {
public:
    explicit Converter(std::string_view in) : in_(in) {}

    RtfHtml Run() {
        RtfHtml r;
        // Anything that is not RTF is shown as its text.
        if (in_.substr(0, 5) != "{\\rtf") {
            r.text = std::string(in_);
            r.html = PlainTextDocument(in_);
            return r;
        }
        // This base state is not popped, even by surplus closing braces, so S() has an element to
        // return throughout the loop.
        stack_.push_back(State{});
        while (pos_ < in_.size()) {
            const char c = in_[pos_];
            if (c == '{') {
                ++pos_;
                // The waiting bytes belong to the state before the brace; Emit reads the style
                // from the top of the stack, so they must go out before it changes.
                FlushBytes();
                // Fallback characters do not reach across a group boundary, so an unfinished skip
                // ends here.
                skipChars_ = 0;
                if (stack_.size() < kMaxDepth) {
                    // A group inherits everything, the tables it is part of too.
                    stack_.push_back(stack_.back());
                } else {
                    ++overflow_;
                }
                // The first control word after the brace may name a destination; Word is told so
                // through this flag.
                destinationNext_ = true;
                starred_ = false;
            } else if (c == '}') {
                ++pos_;
                FlushBytes();
                skipChars_ = 0;
                // Groups that were not stored are the innermost ones, so they close first. With
                // 258 opening braces, 255 are pushed on top of the base state and 3 are counted;
                // the first three closing braces just lower the count.
                if (overflow_ > 0)
                    --overflow_;
                else if (stack_.size() > 1)
                    stack_.pop_back();
                destinationNext_ = false;
            } else if (c == '\\') {
                ControlWord();
            } else if (c == '\r' || c == '\n') {
                // Line ends in the RTF source are not text. destinationNext_ stays as it is, so a
                // destination word may stand on the line after its brace.
                ++pos_;
            } else {
                ++pos_;
                destinationNext_ = false;
                TextByte(static_cast<unsigned char>(c));
            }
        }
        // Input can end without a closing brace, and its last bytes would otherwise be lost.
        FlushBytes();
        if (fromHtml_) {
            r.fromHtml = true;
            r.html = std::move(html_);
        } else {
            CloseSpan();
            r.text = std::move(text_);
            r.html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>"
                     "<div style=\"white-space:pre-wrap;font-family:sans-serif;font-size:10pt\">" +
                     body_ + "</div></body></html>";
        }
        return r;
    }

private:
    // The reference is into a vector, so it must not be kept across a push or pop.
    State& S() { return stack_.back(); }

    // The current font's page wins when the font table gave it one. A font with \fcharset 204
    // reads as 1251, while charset 0 is stored as 0 and leads to the \ansicpg value.
    int CodePage() {
        const State& s = stack_.back();
        if (s.font >= 0) {
            const auto it = fontCodePage_.find(s.font);
            if (it != fontCodePage_.end() && it->second != 0) return it->second;
        }
        return ansiCodePage_;
    }

    // In HTML mode the contents of htmltag groups count even while \htmlrtf is on; other text
    // counts just while it is off. Hidden flags reach nested groups because the state is copied.
    bool Shown() {
        const State& s = stack_.back();
        if (s.skip || s.fontTable || s.colourTable) return false;
        if (fromHtml_) return s.htmlTag || !s.htmlrtf;
        return true;
    }

    void TextByte(unsigned char b) {
        if (skipChars_ > 0) {
            --skipChars_;
            return;
        }
        State& s = S();
        // In the colour table a semicolon ends an entry. "{\colortbl;\red255;}" stores 0 and then
        // 0xFF0000, so \cf1 is red and index 0 stays automatic.
        if (s.colourTable) {
            if (b == ';') {
                colours_.push_back(pendingColour_);
                pendingColour_ = 0;
            }
            return;
        }
        if (!Shown()) return;
        // From here on a \fromhtml word is ignored, since output has begun in the other mode.
        sawText_ = true;
        const int page = CodePage();
        // Bytes of one page are gathered so that a character made of two \' escapes is converted
        // whole: 82 and A0 under 932 give one kana, but would fail one by one.
        if (!pending_.empty() && page != pendingPage_) FlushBytes();
        pendingPage_ = page;
        pending_.push_back(static_cast<char>(b));
    }

    // Waiting bytes passed Shown() when they were added, so visibility is not tested again.
    void FlushBytes() {
        if (pending_.empty()) return;
        const std::string utf8 = CodePageToUtf8(pending_, pendingPage_);
        pending_.clear();
        Emit(utf8);
    }

    // UTF-8 text into the output of the current mode.
    void Emit(const std::string& utf8) {
        if (utf8.empty()) return;
        // The output is HTML source itself; escaping it would turn its tags into visible text.
        if (fromHtml_) {
            html_ += utf8;
            return;
        }
        text_ += utf8;
        // Spans are opened when text arrives, not when a style word is read, so style changes with
        // no text between them leave no empty spans.
        if (!(openStyle_ == S().style) || !spanOpen_) OpenSpan(S().style);
        body_ += HtmlEscape(utf8);
    }

    void EmitCodePoint(uint32_t cp) {
        // Earlier code page bytes come first in the text, so they are written before this
        // character.
        FlushBytes();
        std::string s;
        AppendUtf8(s, cp);
        Emit(s);
    }

    void CloseSpan() {
        if (spanOpen_) body_ += "</span>";
        spanOpen_ = false;
    }

    void OpenSpan(const Style& st) {
        CloseSpan();
        openStyle_ = st;
        std::string css;
        if (st.bold) css += "font-weight:bold;";
        if (st.italic) css += "font-style:italic;";
        if (st.underline || st.strike)
            css += std::string("text-decoration:") + (st.underline ? "underline " : "") +
                   (st.strike ? "line-through" : "") + ";";
        // RTF sizes are in half points: 21 becomes 10.5pt. Size 0 adds no rule and leaves the
        // page's own size.
        if (st.sizeHalfPoints > 0 && st.sizeHalfPoints <= 400)
            css += "font-size:" + std::to_string(st.sizeHalfPoints / 2) + (st.sizeHalfPoints % 2 ? ".5" : "") + "pt;";
        // Index 0 means automatic, and an index beyond the table is ignored, so both keep the
        // default colour.
        if (st.colour > 0 && static_cast<size_t>(st.colour) < colours_.size()) {
            const uint32_t c = colours_[static_cast<size_t>(st.colour)];
            char buf[16];
            std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF);
            css += std::string("color:") + buf + ";";
        }
        body_ += "<span style=\"" + css + "\">";
        spanOpen_ = true;
    }

    // A break in the text of the current mode.
    void Break(const char* html, const char* text) {
        FlushBytes();
        if (!Shown()) return;
        if (fromHtml_) {
            html_ += html;
            return;
        }
        text_ += text;
        // The body gets the plain text form as well: its div uses pre-wrap, so a newline or tab
        // shows without markup.
        body_ += text;
    }

    void ControlWord() {
        ++pos_;  // the backslash
        if (pos_ >= in_.size()) return;
        const char c = in_[pos_];
        // A backslash before a non-letter is a one-character control symbol. Before a letter it
        // starts a word with an optional number.
        if (!std::isalpha(static_cast<unsigned char>(c))) {
            ++pos_;
            const bool firstInGroup = destinationNext_;
            destinationNext_ = false;
            switch (c) {
                case '\'': {
                    // Two hex digits name one byte in the current code page, so \'e9 under 1252 is
                    // é. Going through TextByte makes it obey skipping and join its neighbours.
                    if (pos_ + 2 <= in_.size() && std::isxdigit(static_cast<unsigned char>(in_[pos_])) &&
                        std::isxdigit(static_cast<unsigned char>(in_[pos_ + 1]))) {
                        const int v = std::stoi(std::string(in_.substr(pos_, 2)), nullptr, 16);
                        pos_ += 2;
                        TextByte(static_cast<unsigned char>(v));
                    }
                    return;
                }
                case '\\': case '{': case '}':
                    TextByte(static_cast<unsigned char>(c));
                    return;
                case '*':
                    // The star counts at the start of a group and keeps that position open, so the
                    // word after it is still taken as the destination.
                    starred_ = firstInGroup || starred_;
                    destinationNext_ = firstInGroup;
                    return;
                case '~':
                    if (ConsumeSkip()) return;
                    if (Shown()) EmitCodePoint(0xA0);
                    return;
                case '_':
                    if (ConsumeSkip()) return;
                    if (Shown()) EmitCodePoint(0x2011);
                    return;
                case '-':
                    return;  // an optional hyphen shows nothing
                case '\r': case '\n':
                    // A backslash at a line end means the same as \par.
                    Break("\r\n", "\n");
                    return;
                default:
                    return;
            }
        }
        const size_t start = pos_;
        while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_])) && pos_ - start < 32) ++pos_;
        const std::string word(in_.substr(start, pos_ - start));
        bool hasParam = false;
        long param = 0;
        const size_t numStart = pos_;
        if (pos_ < in_.size() && (in_[pos_] == '-' || std::isdigit(static_cast<unsigned char>(in_[pos_])))) {
            ++pos_;
            while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_]))) ++pos_;
            // All digits belong to the word; only the first ten count.
            param = std::strtol(std::string(in_.substr(numStart, std::min<size_t>(pos_ - numStart, 11))).c_str(),
                                nullptr, 10);
            hasParam = pos_ - numStart > (in_[numStart] == '-' ? 1u : 0u);
        }
        // One space ends the word and is not text; a second one would be. "\fs20 x" gives the word
        // fs, the number 20 and the text x.
        if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
        const bool firstInGroup = destinationNext_;
        destinationNext_ = false;
        Word(word, hasParam, param, firstInGroup);
    }

    // True when the word only used up a character skipped after \u.
    bool ConsumeSkip() {
        if (skipChars_ > 0) {
            --skipChars_;
            return true;
        }
        return false;
    }

    // The order of the tests matters: raw data and destinations come before skipping, and the font
    // and colour tables take their words before any formatting is applied.
    void Word(const std::string& w, bool hasParam, long param, bool firstInGroup) {
        State& s = S();
        // Toggle words switch on when bare or non-zero: \b and \b1 start bold, \b0 ends it.
        const bool on = !hasParam || param != 0;
        if (w == "bin") {
            // Raw bytes follow; they are never text.
            FlushBytes();
            const size_t n = hasParam && param > 0 ? static_cast<size_t>(param) : 0;
            // Capped at the input's end, so a length larger than the rest stops the loop instead
            // of reading past it.
            pos_ = std::min(in_.size(), pos_ + n);
            return;
        }
        if (firstInGroup) {
            if (w == "htmltag" || w == "mhtmltag") {
                FlushBytes();
                // mhtmltag repeats the tag with its URL rewritten; the plain
                // htmltag next to it is the one kept.
                if (w == "mhtmltag") s.skip = true;
                else s.htmlTag = true;
                return;
            }
            // Both tables are also in the skipped list, so they must be caught before that test or
            // their fonts and colours would not be read.
            if (w == "fonttbl") {
                FlushBytes();
                s.fontTable = true;
                return;
            }
            if (w == "colortbl") {
                FlushBytes();
                s.colourTable = true;
                colours_.clear();
                pendingColour_ = 0;
                return;
            }
            // A star marks a destination that readers may ignore if they do not know it. The
            // htmltag words are usually starred, which is why they are handled above.
            if (starred_ || SkippedDestination(w)) {
                FlushBytes();
                s.skip = true;
                return;
            }
        }
        if (w == "u") {
            if (!hasParam) return;
            uint32_t cp = static_cast<uint32_t>(param < 0 ? param + 65536 : param) & 0xFFFF;
            const bool shown = Shown();
            skipChars_ = 0;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                highSurrogate_ = cp;
            } else {
                if (cp >= 0xDC00 && cp <= 0xDFFF && highSurrogate_ != 0)
                    cp = 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (cp - 0xDC00);
                highSurrogate_ = 0;
                if (shown) EmitCodePoint(cp);
            }
            skipChars_ = s.uc;
            return;
        }
        // A control word counts as one fallback character, whatever its length.
        if (ConsumeSkip()) return;
        if (s.fontTable) {
            // \f opens an entry here instead of choosing a font; the charset or page that follows
            // is stored under that number.
            if (w == "f" && hasParam) currentFontDef_ = static_cast<int>(param);
            if (w == "fcharset" && hasParam) fontCodePage_[currentFontDef_] = CharsetToCodePage(static_cast<int>(param));
            if (w == "cpg" && hasParam && param > 0) fontCodePage_[currentFontDef_] = static_cast<int>(param);
            return;
        }
        if (s.colourTable) {
            // A missing number counts as 0. The clamp keeps a component within its own byte of the
            // 0xRRGGBB value.
            const uint32_t v = static_cast<uint32_t>(std::clamp<long>(param, 0, 255));
            if (w == "red") pendingColour_ = (pendingColour_ & 0x00FFFF) | v << 16;
            if (w == "green") pendingColour_ = (pendingColour_ & 0xFF00FF) | v << 8;
            if (w == "blue") pendingColour_ = (pendingColour_ & 0xFFFF00) | v;
            return;
        }
        if (w == "fromhtml") {
            // Switching modes after text was shown would split the result between two outputs.
            if (on && !sawText_) fromHtml_ = true;
            return;
        }
        if (w == "htmlrtf") {
            FlushBytes();
            s.htmlrtf = on;
            return;
        }
        if (w == "ansicpg" && hasParam && param > 0) {
            // No flush is needed, as waiting bytes carry their page in pendingPage_.
            ansiCodePage_ = static_cast<int>(param);
            return;
        }
        // Values outside 0 to 15 are ignored and the earlier count stays.
        if (w == "uc" && hasParam && param >= 0 && param < 16) {
            s.uc = static_cast<int>(param);
            return;
        }
        if (w == "f" && hasParam) {
            FlushBytes();
            s.font = static_cast<int>(param);
            return;
        }
        // Text-producing words.
        if (w == "par" || w == "line" || w == "sect" || w == "page") {
            sawText_ = true;
            Break("\r\n", "\n");
            return;
        }
        if (w == "row") {
            Break("\r\n", "\n");
            return;
        }
        if (w == "cell" || w == "nestcell") {
            // Cells end in a tab and rows in a line break, so a table reads as tab-separated
            // lines.
            Break("\t", "\t");
            return;
        }
        if (w == "tab") {
            Break("\t", "\t");
            return;
        }
        static const std::map<std::string, uint32_t> symbols = {
            {"emdash", 0x2014}, {"endash", 0x2013}, {"bullet", 0x2022},   {"lquote", 0x2018},
            {"rquote", 0x2019}, {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"emspace", 0x2003},
            {"enspace", 0x2002}, {"qmspace", 0x2005}};
        if (const auto it = symbols.find(w); it != symbols.end()) {
            if (Shown()) EmitCodePoint(it->second);
            return;
        }
        // Character formatting.
        FlushBytes();
        // A word that matches nothing in this chain is ignored, so unknown formatting does no more
        // than flush the text before it.
        if (w == "plain") {
            s.style = Style{};
        } else if (w == "b") {
            s.style.bold = on;
        } else if (w == "i") {
            s.style.italic = on;
        } else if (w == "ul") {
            s.style.underline = on;
        } else if (w == "ulnone") {
            s.style.underline = false;
        } else if (w == "strike") {
            s.style.strike = on;
        } else if (w == "fs" && hasParam) {
            s.style.sizeHalfPoints = static_cast<int>(std::clamp<long>(param, 0, 400));
        } else if (w == "cf" && hasParam) {
            s.style.colour = static_cast<int>(std::clamp<long>(param, 0, 10000));
        } else if (w == "intbl") {
            s.inTable = true;
        }
    }

    std::string_view in_;
    size_t pos_ = 0;
    std::vector<State> stack_;
    size_t overflow_ = 0;
    bool destinationNext_ = false;
    bool starred_ = false;
    bool fromHtml_ = false;
    bool sawText_ = false;
    int ansiCodePage_ = 1252;
    int currentFontDef_ = 0;
    std::map<int, int> fontCodePage_;
    std::vector<uint32_t> colours_;
    // The entry being read, as 0xRRGGBB; it enters colours_ at its semicolon.
    uint32_t pendingColour_ = 0;
    int skipChars_ = 0;
    uint32_t highSurrogate_ = 0;
    std::string pending_;
    int pendingPage_ = 1252;
    // html_ holds the encapsulated source. text_ and body_ grow side by side in the other mode,
    // one plain and one escaped with spans.
    std::string html_, text_, body_;
    Style openStyle_;
    bool spanOpen_ = false;
};

// Takes the name without '&' and ';'. 0 means unknown and tells the caller to keep the text as
// written, while a bad number gives U+FFFD. "#8212" and "#x2014" both give 0x2014.
uint32_t EntityCodePoint(const std::string& name) {
    static const std::map<std::string, uint32_t> names = {
        {"amp", '&'},      {"lt", '<'},       {"gt", '>'},       {"quot", '"'},      {"apos", '\''},
        {"nbsp", 0xA0},    {"copy", 0xA9},    {"reg", 0xAE},     {"hellip", 0x2026}, {"mdash", 0x2014},
        {"ndash", 0x2013}, {"rsquo", 0x2019}, {"lsquo", 0x2018}, {"rdquo", 0x201D},  {"ldquo", 0x201C},
        {"bull", 0x2022},  {"euro", 0x20AC},  {"trade", 0x2122}, {"middot", 0xB7},   {"shy", 0xAD}};
    if (name.size() > 1 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const long v = std::strtol(name.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10);
        return v > 0 && v <= 0x10FFFF ? static_cast<uint32_t>(v) : 0xFFFD;
    }
    const auto it = names.find(name);
    return it == names.end() ? 0 : it->second;
}

}  // namespace

RtfHtml RtfToHtml(std::string_view rtf) {
    Converter c(rtf);
    return c.Run();
}

// A single forward scan, not a parser: tags vanish or become a break or tab, known entities are
// decoded, and other bytes, white space included, are copied.
std::string HtmlVisibleText(std::string_view html) {
    std::string out;
    size_t i = 0;
    // Just the page's side is lowered, so the word passed in must be in lower case.
    auto lowerAt = [&](size_t at, std::string_view word) {
        if (at + word.size() > html.size()) return false;
        for (size_t k = 0; k < word.size(); ++k)
            if (std::tolower(static_cast<unsigned char>(html[at + k])) != word[k]) return false;
        return true;
    };
    while (i < html.size()) {
        const char c = html[i];
        if (c == '<') {
            if (lowerAt(i, "<!--")) {
                const size_t e = html.find("-->", i + 4);
                // A comment that is not closed swallows the rest of the page.
                i = e == std::string_view::npos ? html.size() : e + 3;
                continue;
            }
            for (const char* raw : {"<script", "<style", "<title", "<head"}) {
                if (lowerAt(i, raw)) {
                    // Skipping the bracket turns "<script" into "</script", the text that ends the
                    // hidden content.
                    const std::string close = std::string("</") + (raw + 1);
                    size_t e = i + 1;
                    while (e < html.size() && !lowerAt(e, close)) ++e;
                    // Now at the closing tag, which the code below drops like another tag, or at
                    // the end of the page, where the name stays empty and the scan stops.
                    i = e;
                    break;
                }
            }
            const size_t e = html.find('>', i);
            const std::string_view tag = html.substr(i, (e == std::string_view::npos ? html.size() : e) - i);
            std::string name;
            // The slash is kept so that closing tags can be told apart: "</Div>" gives "/div", and
            // "<P class=x>" gives "p".
            for (size_t k = 1; k < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[k])) || tag[k] == '/'); ++k)
                name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(tag[k]))));
            if (name == "br" || name == "p" || name == "/p" || name == "div" || name == "/div" || name == "tr" ||
                name == "/tr" || name == "li" || name == "h1" || name == "h2" || name == "h3" || name == "/h1" ||
                name == "/h2" || name == "/h3" || name == "table" || name == "/table")
                out.push_back('\n');
            else if (name == "td" || name == "th")
                out.push_back('\t');
            i = e == std::string_view::npos ? html.size() : e + 1;
            continue;
        }
        if (c == '&') {
            const size_t semi = html.find(';', i);
            // The distance limit keeps a lone ampersand from pairing with a far-off semicolon. In
            // "a & b;" the name " b" is unknown, so the ampersand is copied as text.
            if (semi != std::string_view::npos && semi - i <= 10) {
                const uint32_t cp = EntityCodePoint(std::string(html.substr(i + 1, semi - i - 1)));
                if (cp != 0) {
                    AppendUtf8(out, cp);
                    i = semi + 1;
                    continue;
                }
            }
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

}  // namespace render
