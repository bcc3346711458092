#include "render/card_title.h"

namespace render {

std::wstring CardTitle(const std::wstring& text) {
    const size_t at = text.find(L"FILE UNDER");
    if (at == std::wstring::npos) return {};
    const size_t start = at + 13;
    if (start >= text.size()) return {};
    const size_t nl = text.find(L'\n', start);
    std::wstring title = text.substr(start, nl == std::wstring::npos ? std::wstring::npos : nl - start);
    if (!title.empty() && title.back() == L'\r') title.pop_back();
    return title;
}

}  // namespace render
