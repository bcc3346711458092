#include "render/html_safe.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace render {

namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

size_t FindNoCase(std::string_view s, std::string_view needle, size_t from) {
    if (needle.empty()) return from;
    for (size_t i = from; i + needle.size() <= s.size(); ++i)
        if (StartsWithNoCase(s.substr(i), needle)) return i;
    return std::string_view::npos;
}

bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ':' || c == '_';
}

// A URL as a browser compares its scheme: surrounding blanks and any
// control characters or blanks inside are ignored ("java\tscript:").
std::string SchemeView(std::string_view value) {
    std::string out;
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20) continue;
        out.push_back(static_cast<char>(std::tolower(u)));
        if (out.size() > 40) break;
    }
    return out;
}

// The few character references that can hide a scheme's letters.
std::string DecodeEntities(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out.push_back(s[i]);
            continue;
        }
        const size_t semi = s.find(';', i);
        if (semi == std::string_view::npos || semi - i > 10) {
            out.push_back('&');
            continue;
        }
        const std::string ent = Lower(s.substr(i + 1, semi - i - 1));
        long code = -1;
        if (!ent.empty() && ent[0] == '#') {
            const bool hex = ent.size() > 1 && ent[1] == 'x';
            code = std::strtol(ent.c_str() + (hex ? 2 : 1), nullptr, hex ? 16 : 10);
        } else if (ent == "colon") {
            code = ':';
        } else if (ent == "amp") {
            code = '&';
        } else if (ent == "tab") {
            code = '\t';
        } else if (ent == "newline") {
            code = '\n';
        }
        if (code > 0 && code < 128) {
            out.push_back(static_cast<char>(code));
            i = semi;
        } else {
            out.push_back('&');
        }
    }
    return out;
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                           static_cast<uint8_t>(bytes[i + 2]);
        out.push_back(kBase64[(v >> 18) & 63]);
        out.push_back(kBase64[(v >> 12) & 63]);
        out.push_back(kBase64[(v >> 6) & 63]);
        out.push_back(kBase64[v & 63]);
    }
    if (i < bytes.size()) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out.push_back(kBase64[(v >> 18) & 63]);
        out.push_back(kBase64[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// Elements removed together with everything inside them.
bool DropsContent(const std::string& name) {
    static const std::array<const char*, 11> names = {"script", "iframe", "object", "applet", "frameset",
                                                      "noembed", "noframes", "template", "xml", "noscript",
                                                      "portal"};
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

// Elements removed alone (they have no content worth showing).
bool DropsTag(const std::string& name) {
    static const std::array<const char*, 8> names = {"link", "base", "embed", "frame", "param",
                                                     "bgsound", "track", "source"};
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

// Attributes whose value is fetched or followed without a click.
bool IsResourceAttribute(const std::string& name) {
    static const std::array<const char*, 16> names = {
        "src",  "lowsrc", "dynsrc",    "background", "poster",     "data",     "action",   "formaction",
        "codebase", "cite", "longdesc", "srcset",    "xlink:href", "profile",  "manifest", "ping"};
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

struct Attribute {
    std::string name;   // lower case
    std::string value;  // raw, entities as written
    bool hasValue = false;
};

class Sanitizer {
public:
    Sanitizer(const CidResolver& resolve, SanitizeStats& stats) : resolve_(resolve), stats_(stats) {}

    std::string Run(std::string_view html) {
        in_ = html;
        out_.reserve(html.size() + 64);
        while (pos_ < in_.size()) {
            const size_t lt = in_.find('<', pos_);
            if (lt == std::string_view::npos) {
                out_.append(in_.substr(pos_));
                break;
            }
            out_.append(in_.substr(pos_, lt - pos_));
            pos_ = lt;
            Tag();
        }
        return std::move(out_);
    }

    // CSS with every remote reference neutralised.
    std::string Css(std::string_view css) {
        std::string out;
        std::string lower = Lower(css);
        // CSS escapes can spell "url" or "import" in disguise; a style that
        // uses them is dropped whole.
        for (size_t i = 0; i + 1 < css.size(); ++i)
            if (css[i] == '\\' && std::isxdigit(static_cast<unsigned char>(css[i + 1]))) {
                ++stats_.removedAttributes;
                return {};
            }
        size_t i = 0;
        while (i < css.size()) {
            if (lower.compare(i, 7, "@import") == 0) {
                const size_t end = css.find(';', i);
                ++stats_.removedAttributes;
                i = end == std::string_view::npos ? css.size() : end + 1;
                continue;
            }
            if (lower.compare(i, 11, "expression(") == 0 || lower.compare(i, 10, "image-set(") == 0 ||
                lower.compare(i, 18, "-webkit-image-set(") == 0 || lower.compare(i, 8, "binding:") == 0 ||
                lower.compare(i, 9, "behavior:") == 0) {
                out += "none";
                ++stats_.removedAttributes;
                i = SkipParens(css, css.find('(', i), i);
                continue;
            }
            if (lower.compare(i, 4, "url(") == 0) {
                const size_t close = css.find(')', i + 4);
                const size_t end = close == std::string_view::npos ? css.size() : close;
                std::string target(css.substr(i + 4, end - i - 4));
                while (!target.empty() && (target.front() == ' ' || target.front() == '"' || target.front() == '\''))
                    target.erase(target.begin());
                while (!target.empty() && (target.back() == ' ' || target.back() == '"' || target.back() == '\''))
                    target.pop_back();
                std::string replaced;
                if (Resource(target, true, replaced))
                    out += "url(\"" + replaced + "\")";
                else
                    out += "none";
                i = close == std::string_view::npos ? css.size() : close + 1;
                continue;
            }
            out.push_back(css[i]);
            ++i;
        }
        return out;
    }

private:
    static size_t SkipParens(std::string_view s, size_t open, size_t from) {
        if (open == std::string_view::npos) return s.size();
        int depth = 0;
        for (size_t i = open; i < s.size(); ++i) {
            if (s[i] == '(') ++depth;
            if (s[i] == ')' && --depth == 0) return i + 1;
        }
        (void)from;
        return s.size();
    }

    // An image or other resource reference: kept only when it needs
    // nothing from outside the message. cid: becomes a data: URL.
    bool Resource(const std::string& raw, bool image, std::string& replaced) {
        const std::string decoded = DecodeEntities(raw);
        const std::string scheme = SchemeView(decoded);
        if (image && scheme.rfind("data:image/", 0) == 0) {
            replaced = raw;
            return true;
        }
        if (image && scheme.rfind("cid:", 0) == 0 && resolve_) {
            std::string id = decoded.substr(decoded.find(':') + 1);
            while (!id.empty() && std::isspace(static_cast<unsigned char>(id.front()))) id.erase(id.begin());
            while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
            if (id.size() > 1 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
            std::string bytes, type;
            if (!id.empty() && resolve_(id, bytes, type)) {
                if (Lower(type).rfind("image/", 0) != 0) type = "image/png";
                // Only characters that cannot leave the attribute.
                std::string safeType;
                for (char c : type)
                    if (std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '+' || c == '-' || c == '.')
                        safeType.push_back(c);
                replaced = "data:" + safeType + ";base64," + Base64(bytes);
                ++stats_.inlinedImages;
                return true;
            }
        }
        return false;
    }

    static bool LinkAllowed(const std::string& raw) {
        const std::string s = SchemeView(DecodeEntities(raw));
        return s.rfind("http://", 0) == 0 || s.rfind("https://", 0) == 0 || s.rfind("mailto:", 0) == 0 ||
               (!s.empty() && s[0] == '#');
    }

    void SkipTo(char c) {
        const size_t at = in_.find(c, pos_);
        pos_ = at == std::string_view::npos ? in_.size() : at + 1;
    }

    // Skips to just after "</name ...>", or to the end.
    void SkipElement(const std::string& name) {
        const size_t close = FindNoCase(in_, "</" + name, pos_);
        if (close == std::string_view::npos) {
            pos_ = in_.size();
            return;
        }
        pos_ = close;
        SkipTo('>');
    }

    void Tag() {
        std::string_view rest = in_.substr(pos_);
        if (rest.rfind("<!--", 0) == 0) {
            // Comments go: conditional comments carry markup of their own.
            const size_t end = in_.find("-->", pos_ + 4);
            pos_ = end == std::string_view::npos ? in_.size() : end + 3;
            return;
        }
        if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '?')) {
            SkipTo('>');
            return;
        }
        size_t i = pos_ + 1;
        const bool closing = i < in_.size() && in_[i] == '/';
        if (closing) ++i;
        const size_t nameStart = i;
        while (i < in_.size() && IsNameChar(in_[i])) ++i;
        if (i == nameStart || !std::isalpha(static_cast<unsigned char>(in_[nameStart]))) {
            out_ += "&lt;";
            ++pos_;
            return;
        }
        const std::string name = Lower(in_.substr(nameStart, i - nameStart));
        std::vector<Attribute> attrs;
        bool selfClosing = false;
        // Attributes, quotes respected.
        while (i < in_.size() && in_[i] != '>') {
            const char c = in_[i];
            if (std::isspace(static_cast<unsigned char>(c)) || c == '/') {
                if (c == '/') selfClosing = true;
                ++i;
                continue;
            }
            selfClosing = false;
            const size_t an = i;
            while (i < in_.size() && !std::isspace(static_cast<unsigned char>(in_[i])) && in_[i] != '>' &&
                   in_[i] != '=' && !(in_[i] == '/' && i > an))
                ++i;
            Attribute a;
            a.name = Lower(in_.substr(an, i - an));
            while (i < in_.size() && std::isspace(static_cast<unsigned char>(in_[i]))) ++i;
            if (i < in_.size() && in_[i] == '=') {
                ++i;
                while (i < in_.size() && std::isspace(static_cast<unsigned char>(in_[i]))) ++i;
                a.hasValue = true;
                if (i < in_.size() && (in_[i] == '"' || in_[i] == '\'')) {
                    const char q = in_[i];
                    const size_t end = in_.find(q, i + 1);
                    const size_t stop = end == std::string_view::npos ? in_.size() : end;
                    a.value = std::string(in_.substr(i + 1, stop - i - 1));
                    i = end == std::string_view::npos ? in_.size() : end + 1;
                } else {
                    const size_t vs = i;
                    while (i < in_.size() && !std::isspace(static_cast<unsigned char>(in_[i])) && in_[i] != '>') ++i;
                    a.value = std::string(in_.substr(vs, i - vs));
                }
            }
            if (!a.name.empty()) attrs.push_back(std::move(a));
        }
        pos_ = i < in_.size() ? i + 1 : in_.size();

        if (closing) {
            if (DropsContent(name) || DropsTag(name)) return;
            out_ += "</" + name + ">";
            return;
        }
        if (DropsContent(name)) {
            ++stats_.removedElements;
            if (!selfClosing) SkipElement(name);
            return;
        }
        if (DropsTag(name)) {
            ++stats_.removedElements;
            return;
        }
        if (name == "meta") {
            // Only a charset survives; refreshes, policies and the rest go.
            for (const Attribute& a : attrs)
                if (a.name == "http-equiv" || a.name == "content" || a.name == "url") {
                    ++stats_.removedElements;
                    return;
                }
        }
        if (name == "svg" || name == "math") {
            // Foreign content has its own ways to reference and script.
            ++stats_.removedElements;
            if (!selfClosing) SkipElement(name);
            return;
        }
        out_ += "<" + name;
        for (Attribute& a : attrs) {
            if (a.name.rfind("on", 0) == 0 || a.name == "srcdoc" || a.name == "http-equiv" || a.name == "target" ||
                a.name == "formtarget" || a.name == "is" || a.name == "autofocus") {
                ++stats_.removedAttributes;
                continue;
            }
            if (!a.hasValue) {
                out_ += " " + a.name;
                continue;
            }
            std::string value = a.value;
            if (a.name == "href") {
                if (!(name == "a" || name == "area") || !LinkAllowed(value)) {
                    ++stats_.removedAttributes;
                    continue;
                }
            } else if (IsResourceAttribute(a.name)) {
                const bool image = (a.name == "src" || a.name == "background" || a.name == "lowsrc") &&
                                   (name == "img" || name == "body" || name == "table" || name == "td" ||
                                    name == "th" || name == "tr" || name == "input" || name == "image");
                std::string replaced;
                if (!image || !Resource(value, true, replaced)) {
                    ++stats_.removedAttributes;
                    continue;
                }
                value = replaced;
            } else if (a.name == "style") {
                value = Css(value);
            }
            std::string quoted;
            for (char c : value) quoted += c == '"' ? std::string("&quot;") : std::string(1, c);
            out_ += " " + a.name + "=\"" + quoted + "\"";
        }
        out_ += selfClosing ? " />" : ">";
        if (name == "style") {
            const size_t close = FindNoCase(in_, "</style", pos_);
            const size_t end = close == std::string_view::npos ? in_.size() : close;
            out_ += Css(in_.substr(pos_, end - pos_));
            pos_ = end;
        } else if (name == "title" || name == "textarea") {
            // Raw text up to the end tag: nothing in it is markup.
            const size_t close = FindNoCase(in_, "</" + name, pos_);
            const size_t end = close == std::string_view::npos ? in_.size() : close;
            out_ += HtmlEscape(in_.substr(pos_, end - pos_));
            pos_ = end;
        }
    }

    const CidResolver& resolve_;
    SanitizeStats& stats_;
    std::string_view in_;
    size_t pos_ = 0;
    std::string out_;
};

}  // namespace

std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string SanitizeMailHtml(std::string_view html, const CidResolver& resolveCid, SanitizeStats* stats) {
    SanitizeStats local;
    Sanitizer s(resolveCid, stats ? *stats : local);
    return s.Run(html);
}

const char* const kPreviewContentPolicy =
    "default-src 'none'; script-src 'unsafe-eval'; img-src data:; style-src 'unsafe-inline'; font-src data:; "
    "form-action 'none'; frame-src 'none'; connect-src 'none'; base-uri 'none'";

namespace {
const char kPreviewHead[] =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"";
const char kPreviewStyle[] =
    "\"><style>body{font-family:sans-serif;font-size:10pt;margin:8px;}"
    "pre.plain{white-space:pre-wrap;word-wrap:break-word;font-family:sans-serif;font-size:inherit;margin:0;}</style></head>";
}  // namespace

std::string PreviewDocument(std::string_view html, const CidResolver& resolveCid) {
    return std::string(kPreviewHead) + kPreviewContentPolicy + kPreviewStyle + SanitizeMailHtml(html, resolveCid);
}

std::string PlainTextDocument(std::string_view text) {
    std::string body;
    body.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') continue;  // CR LF as one break
        body.push_back(text[i]);
    }
    return std::string(kPreviewHead) + kPreviewContentPolicy + kPreviewStyle + "<body><pre class=\"plain\">" +
           HtmlEscape(body) + "</pre></body></html>";
}

}  // namespace render
