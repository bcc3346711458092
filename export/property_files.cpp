/*
 * Turns one mail item into the two things handed to the engine: a binary file of property records
 * and a block of text lines. The two functions share no state and can be called in either order.
 * Numbers in the binary file go through Put16 or Put32, which fix the byte order whatever the
 * machine's own.
 */
#include "export/property_files.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/file_rewriter.h"
#include "platform/text.h"
#include "store/named_props.h"
#include "store/property_ids.h"

namespace export_ {

namespace {
void Put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first, so 0x00010203 is stored as the bytes 03 02 01 00.
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
}  // namespace

bool WritePropertyFile(const store::PropertyList& props, const store::PstStore& st, const std::filesystem::path& path) {
    // Written over the last item's file rather than removed and made anew
    // (see FileRewriter); a failed write leaves no file behind.
    platform::FileRewriter out(path);
    std::string entry;
    std::string fromFile;
    for (const store::PropertyRecord& r : props) {
        uint16_t lid = 0;
        std::wstring guid;
        const bool named = store::FindNamedPropertyName(st, r.id, lid, guid);
        const uint16_t tag = named ? lid : r.id;
        if (tag == store::tag::kDeliveryTime) continue;
        const std::wstring name = guid.empty() ? std::wstring(L"FAKE") : guid;

        // Points into the record or into fromFile, which is declared outside the loop so that its
        // bytes are still there when Append runs. A record with neither gets no entry.
        const char* value = nullptr;
        size_t length = 0;
        if (r.length != 0) {
            value = reinterpret_cast<const char*>(r.data.data());
            length = r.length;
        } else if (!r.valueFile.empty()) {
            std::ifstream in(r.valueFile, std::ios::binary);
            if (!in) continue;
            fromFile.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (fromFile.empty()) continue;
            value = fromFile.data();
            length = fromFile.size();
        } else {
            continue;
        }
        entry.clear();
        Put16(entry, tag);
        Put16(entry, r.type);
        Put16(entry, static_cast<uint32_t>(name.size()));
        // One byte per character, so the count written above is also the name's length in bytes:
        // "FAKE" becomes 04 00 46 41 4B 45.
        for (wchar_t c : name) entry.push_back(static_cast<char>(static_cast<uint32_t>(c) & 0xFF));
        Put32(entry, static_cast<uint32_t>(length));
        out.Append(entry);
        out.Append(value, length);
    }
    return out.Finish();
}

// The lines carry no labels, so a missing RTF file or message class gets a filler word, which
// keeps the later lines in their places.
std::wstring PropertyText(const prepare::CurrentItem& item) {
    wchar_t number[32];
    std::wstring t = item.typeName + L"\r\n";
    t += (item.rtfBodyFile.empty() ? std::wstring(L"NO") : platform::PathToWide(item.rtfBodyFile)) + L"\r\n";
    std::swprintf(number, 32, L"%" PRId64, static_cast<int64_t>(item.deliveryTime));
    t += number;
    t += L"\r\n";
    t += (item.messageClass.empty() ? std::wstring(L"IPM.Note") : item.messageClass) + L"\r\n";
    std::swprintf(number, 32, L"%d", static_cast<int>(item.messageFlags));
    t += number;
    t += L"\r\n";
    // Cast through int32_t so that 0xFFFFFFFF is printed as -1, not 4294967295.
    std::swprintf(number, 32, L"%ld", static_cast<long>(static_cast<int32_t>(item.iconIndex)));
    t += number;
    t += L"\r\n";
    std::swprintf(number, 32, L"%ld", static_cast<long>(static_cast<int32_t>(item.importance)));
    t += number;
    t += L"\r\n";
    t += item.renderedText;
    return t;
}


}  // namespace export_
