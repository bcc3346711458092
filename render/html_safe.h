#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// HTML read from a mail file is hostile: it may carry scripts, tracking
// pixels, remote style sheets and automatic redirects. The preview removes
// all of that here, before the locked-down web view (which forbids the same
// things once more) ever sees the page. Everything is UTF-8.
namespace render {

// Text made safe for HTML element content and attribute values: & < > " '.
std::string HtmlEscape(std::string_view text);

// Resolves the cid: reference `contentId` (without "cid:" and brackets) to
// an image's bytes and type; false when the message has no such part.
using CidResolver = std::function<bool(const std::string& contentId, std::string& bytes, std::string& contentType)>;

struct SanitizeStats {
    int removedElements = 0;    // script, iframe, object, link, base, meta refresh, ...
    int removedAttributes = 0;  // on* handlers, remote src/background, script URLs
    int inlinedImages = 0;      // cid: references turned into data: URLs
};

// The mail's HTML with every script, event handler, frame, plug-in,
// remote reference (images, style sheets, backgrounds, CSS url() and
// @import, forms' targets) and automatic navigation taken out. Links
// (<a href>) to http, https and mailto stay, so a click can open them
// elsewhere; cid: images are replaced with data: URLs from `resolveCid`
// (when given), so nothing outside the page is ever needed.
std::string SanitizeMailHtml(std::string_view html, const CidResolver& resolveCid = {},
                             SanitizeStats* stats = nullptr);

// The content security policy the preview puts in front of every page: no
// script source, no connection, images and fonts only from data: URLs.
// 'unsafe-eval' lets only the host's own injected calls run (nothing in
// the page may load or run a script to reach it).
extern const char* const kPreviewContentPolicy;

// A complete page for the preview: the policy as the first thing in the
// head, then the sanitised mail.
std::string PreviewDocument(std::string_view html, const CidResolver& resolveCid = {});

// Plain text shown as a page: escaped, line breaks kept, long lines wrapped.
std::string PlainTextDocument(std::string_view text);

}  // namespace render
