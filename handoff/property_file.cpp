/*
 * Converts property records to a flat run of binary entries and parses such entries back into
 * properties. Writing goes record by record through one rewriter, whose Finish gives the result.
 * Parsing pulls bytes through a callback, so a file and a memory buffer share the same checks, and
 * each entry must be consumed in field order for the next to be found. Parsed properties gather in
 * a local list and reach the caller only after the last entry has passed.
 */
#include "handoff/property_file.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <unordered_set>

#include "handoff/conventions.h"
#include "platform/file_rewriter.h"
#include "platform/text.h"
#include "store/named_props.h"
#include "store/property_ids.h"

namespace handoff {

namespace {
void Put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first: 0x12345678 is written as 78 56 34 12.
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
std::wstring N(uint64_t v) { return std::to_wstring(v); }
}  // namespace

bool WritePropertyFile(const store::PropertyList& props, const store::PstStore& st, const std::filesystem::path& path) {
    // Written over the last item's file rather than removed and made anew
    // (see FileRewriter); a failed write leaves no file behind.
    platform::FileRewriter out(path);
    std::string entry;
    // Declared outside the loop because value may point into it until the entry is appended; its
    // capacity is also reused.
    std::string fromFile;
    for (const store::PropertyRecord& r : props) {
        uint16_t lid = 0;
        std::wstring guid;
        const bool named = store::FindNamedPropertyName(st, r.id, lid, guid);
        const uint16_t tag = named ? lid : r.id;
        if (tag == store::tag::kDeliveryTime) continue;
        const std::wstring name = guid.empty() ? std::wstring(L"FAKE") : guid;

        const char* value = nullptr;
        size_t length = 0;
        // Bytes in memory win over a value file. A record that yields no bytes is skipped before
        // anything is appended, so no half entry gets into the output.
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
        for (wchar_t c : name) entry.push_back(static_cast<char>(static_cast<uint32_t>(c) & 0xFF));
        Put32(entry, static_cast<uint32_t>(length));
        out.Append(entry);
        // The value goes out directly after its header instead of being copied into entry first.
        out.Append(value, length);
    }
    return out.Finish();
}

bool ParsePropertyEntries(uint64_t size, const std::function<bool(uint8_t*, size_t)>& read,
                          std::vector<Property>& props, std::wstring& error) {
    const std::wstring file = L"The item property file \"" + platform::Utf8ToWide(kPropertyFileName) + L"\"";
    // Bytes consumed so far. It never passes size, because each field is checked against size - at
    // before at moves, so that subtraction cannot wrap around.
    uint64_t at = 0;
    size_t index = 0;
    std::vector<Property> got;
    // Entries seen, to keep the first of each property: plain ids, and
    // named ones by property set and LID (the file names them no other way).
    std::unordered_set<uint32_t> plainSeen;
    std::set<std::pair<Guid, uint32_t>> namedSeen;
    // An empty file has no entries and succeeds; otherwise the last entry must end exactly at
    // size.
    while (at < size) {
        ++index;
        // Only a failure says where it met the fault.
        const uint64_t entryAt = at;
        auto where = [&] { return L" (entry " + N(index) + L" at byte " + N(entryAt) + L")"; };
        uint8_t head[6];
        // The length test comes first, so the callback is not asked for bytes beyond the stated
        // size.
        if (size - at < 6 || !read(head, 6)) {
            error = file + L" ends inside an entry's header" + where() + L".";
            return false;
        }
        at += 6;
        const uint16_t tag = uint16_t(head[0] | head[1] << 8);
        const uint16_t type = uint16_t(head[2] | head[3] << 8);
        const uint16_t nameLength = uint16_t(head[4] | head[5] << 8);
        if (nameLength > size - at) {
            error = file + L" names a property with " + N(nameLength) + L" characters, but only " +
                    N(size - at) + L" bytes are left" + where() + L".";
            return false;
        }
        std::string name(nameLength, '\0');
        if (nameLength > 0 && !read(reinterpret_cast<uint8_t*>(name.data()), nameLength)) {
            error = file + L" could not be read" + where() + L".";
            return false;
        }
        at += nameLength;
        uint8_t len[4];
        if (size - at < 4 || !read(len, 4)) {
            error = file + L" ends before an entry's value length" + where() + L".";
            return false;
        }
        at += 4;
        // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
        // more would be shifted into the sign bit.
        const uint32_t valueLength = uint32_t(len[0]) | uint32_t(len[1]) << 8 | uint32_t(len[2]) << 16 |
                                     uint32_t(len[3]) << 24;
        // Must stay ahead of the resize below: with 20 bytes left, a stated length of 500 is
        // refused here and nothing is allocated for it.
        if (valueLength > size - at) {
            error = file + L" says a value has " + N(valueLength) + L" bytes, but only " + N(size - at) +
                    L" bytes are left" + where() + L".";
            return false;
        }
        Property p;
        p.type = type;
        if (name == "FAKE") {
            p.id = tag;
        } else {
            Guid guid{};
            if (!ParseGuidText(name, guid)) {
                std::wstring shown;
                // The name comes from a damaged file, so the message shows at most 40 characters
                // of it, with a question mark for each byte outside printable ASCII.
                for (char c : name.substr(0, 40)) shown += (c >= 0x20 && c < 0x7F) ? wchar_t(c) : L'?';
                error = file + L" names a property \"" + shown + L"\", neither FAKE nor a property set" + where() + L".";
                return false;
            }
            PropertyName n;
            n.guid = guid;
            // The tag goes into the name as its LID, and p.id keeps its default of 0.
            n.lid = tag;
            p.name = n;
        }
        p.value.bytes.resize(valueLength);
        if (valueLength > 0 && !read(p.value.bytes.data(), valueLength)) {
            error = file + L" could not be read" + where() + L".";
            return false;
        }
        at += valueLength;
        // A named property the writer could not name: its id means something
        // only inside the source store.
        if (!p.name && p.id >= 0x8000) continue;
        // The second member of an insert's result is true only if the key was new, so a repeated
        // entry is read in full but not kept. Plain ids and LIDs have separate sets because the
        // same number can occur in both.
        const bool first = p.name ? namedSeen.emplace(p.name->guid, p.name->lid).second : plainSeen.insert(p.id).second;
        if (first) got.push_back(std::move(p));
    }
    // Reached only when all entries are sound, which leaves props untouched on every failure
    // return above.
    for (Property& p : got) props.push_back(std::move(p));
    return true;
}

// The length of 38 is 32 hex digits, 4 dashes and 2 braces. The output is written only after the
// whole text has been accepted.
bool ParseGuidText(const std::string& text, Guid& out) {
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return false;
    static const int kDash[] = {9, 14, 19, 24};
    for (int d : kDash)
        if (text[d] != '-') return false;
    std::string hex;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == '-') {
            // The four required dashes were checked above; this rejects a dash anywhere else.
            if (std::find(std::begin(kDash), std::end(kDash), static_cast<int>(i)) == std::end(kDash)) return false;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
        hex += text[i];
    }
    if (hex.size() != 32) return false;
    uint8_t v[16];
    // Two digits that passed isxdigit give at most 255, so stoul cannot throw here and the cast
    // loses nothing.
    for (int i = 0; i < 16; ++i) v[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    // The text shows the first three fields as numbers; on disk they are
    // little-endian.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    // A text starting {01020304-0506-0708- is stored as 04 03 02 01 06 05 08 07; the last eight
    // bytes keep their order.
    for (int i = 0; i < 16; ++i) out[order[i]] = v[i];
    return true;
}

bool ParsePropertyEntries(const uint8_t* data, size_t size, std::vector<Property>& props, std::wstring& error) {
    size_t at = 0;
    return ParsePropertyEntries(
        size,
        [&](uint8_t* into, size_t n) {
            // Compares with what is left rather than adding n to at, so a large n cannot overflow
            // the test.
            if (n > size - at) return false;
            std::memcpy(into, data + at, n);
            at += n;
            return true;
        },
        props, error);
}

}  // namespace handoff
