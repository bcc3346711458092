#include "store/property_context.h"

#include <algorithm>

#include "platform/text.h"
#include "store/heap.h"
#include "store/pst_store.h"
#include "store/value_sink.h"

namespace fs = std::filesystem;

namespace store {

namespace {

// Types whose value sits in the record itself (4 bytes or less).
bool IsInlineType(uint16_t type) { return type <= 0x0004 || type == 0x000A || type == 0x000B; }

// An HNID whose low four bits are all set names a subnode; else it is a heap id.
bool IsSubnodeId(uint32_t hnid) { return (hnid & 0xF) == 0xF; }

// Types whose value may be of no bytes at all: strings, binaries and
// multi-valued properties.
bool MayBeEmpty(uint16_t type) {
    return type == kPtypString || type == kPtypString8 || type == kPtypBinary || (type & kMultipleValues) != 0;
}

}  // namespace

void ReadPropertyContext(PstStore& st, const uint8_t* data, size_t size, PropertyList& list,
                         const SubnodeList& subnodes, const BlockStartList* starts, bool skip, bool keepEmpty) {
    if (data == nullptr) return;
    const std::vector<PcRecord> records = ReadPcRecords(data, size, starts);
    if (records.empty()) return;
    const HeapInfo heap = OpenHeap(data, size);
    for (const PcRecord& rec : records) {
        if (IsInlineType(rec.type)) {
            uint8_t v[4] = {static_cast<uint8_t>(rec.value), static_cast<uint8_t>(rec.value >> 8),
                            static_cast<uint8_t>(rec.value >> 16), static_cast<uint8_t>(rec.value >> 24)};
            list.AppendValue(rec.id, rec.type, v, 4);
            continue;
        }
        if (IsSubnodeId(rec.value)) {
            if (skip && rec.id != tag::kTransportHeaders) continue;
            if (rec.id == tag::kAttachDataBinary) {
                // The attachment's data is fetched later through this id;
                // the record remembers that it is a reference, not data.
                PropertyRecord r;
                r.id = rec.id;
                r.type = rec.type;
                r.length = 4;
                r.data = {static_cast<uint8_t>(rec.value), static_cast<uint8_t>(rec.value >> 8),
                          static_cast<uint8_t>(rec.value >> 16), static_cast<uint8_t>(rec.value >> 24), 0, 0};
                r.subnodeReference = true;
                list.Append(std::move(r));
                continue;
            }
            std::vector<uint8_t> bytes;
            fs::path path;
            if (ReadSubnodeValue(st, rec.value, subnodes, st.memoryValueBytes(), bytes, path, nullptr) == 0) continue;
            if (!path.empty()) {
                list.AppendFile(rec.id, rec.type, path);
                continue;
            }
            PropertyRecord r;
            r.id = rec.id;
            r.type = rec.type;
            r.length = static_cast<uint32_t>(bytes.size());
            bytes.resize(bytes.size() + 2, 0);
            r.data = std::move(bytes);
            r.fromSubnode = true;
            list.Append(std::move(r));
            continue;
        }
        const bool empty = keepEmpty && MayBeEmpty(rec.type);
        if (rec.value == 0) {
            if (empty) list.AppendValue(rec.id, rec.type, nullptr, 0);
            continue;
        }
        size_t s = 0, e = 0;
        if (!ResolveHid(data, size, heap.ibHnpm, rec.value, starts, s, e)) continue;
        const uint32_t length = static_cast<uint32_t>((e - s) & 0xFFFF);
        if (length == 0 && empty) list.AppendValue(rec.id, rec.type, nullptr, 0);
        if (length == 0 || s + length > size) continue;
        list.AppendValue(rec.id, rec.type, data + s, length);
    }
}

void ReadNodeProperties(PstStore& st, uint64_t bidData, PropertyList& list, const SubnodeList& subnodes,
                        BlockStartList& starts, bool keepEmpty) {
    std::vector<uint8_t> block;
    if (!st.ReadRawBlock(bidData, block)) return;
    st.NormalizeBlock(block, static_cast<uint32_t>(bidData), static_cast<uint32_t>(bidData >> 32), &starts);
    ReadPropertyContext(st, block.data(), block.size(), list, subnodes, &starts, false, keepEmpty);
}

namespace {

// A zero-terminated UTF-16 string at `at` within [0, end); stops at the end.
std::wstring Utf16ZAt(const uint8_t* v, size_t at, size_t end) {
    // Steps by whole characters, so an odd last byte is left out: from 24 with end 29 and no
    // terminator, the text is the four bytes 24 to 27.
    size_t stop = at;
    while (stop + 1 < end && (v[stop] != 0 || v[stop + 1] != 0)) stop += 2;
    return platform::Utf16LeToWide(v + at, stop - at);
}

}  // namespace

bool ReadOneOffList(const uint8_t* bytes, size_t length, std::vector<std::wstring>& names,
                    std::vector<std::wstring>& addressTypes, std::vector<std::wstring>& addresses, bool dedupe) {
    if (bytes == nullptr || length < 8) return false;
    const uint32_t count = Le32(bytes);
    if (count >= length) return false;
    std::vector<size_t> offsets;
    size_t last = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = 4 + 4 * i;
        if (at + 4 > length) break;
        if (length < 8 + 4 * i) break;
        const size_t o = Le32(bytes + at);
        // Offsets must rise strictly, and 0 never passes. The limit falls by 4 with each index:
        // for length 100 it is 92, then 88. A refused offset leaves no gap, as the entry before it
        // runs on to the next one kept.
        if (o < length - 8 - 4 * i && o > last) {
            offsets.push_back(o);
            last = o;
        }
    }
    bool found = false;
    for (size_t k = 0; k < offsets.size(); ++k) {
        const size_t from = offsets[k];
        const size_t to = (k + 1 < offsets.size()) ? offsets[k + 1] : length;
        if (to <= from) continue;
        const uint8_t* v = bytes + from;
        const size_t n = to - from;
        // Flags, provider id, version and flags come first: 24 bytes.
        if (n <= 24) continue;
        const std::wstring name = Utf16ZAt(v, 24, n);
        if (name.empty()) continue;
        // The name starts at 24 and ends with a 2-byte zero: "Bob" puts the type at 26 + 6 = 32,
        // and "SMTP" then puts the address at 28 + 14 = 42.
        const size_t typeAt = 26 + 2 * name.size();
        if (typeAt >= n) continue;
        const std::wstring type = Utf16ZAt(v, typeAt, n);
        if (type.empty()) continue;
        const size_t addrAt = 28 + 2 * (name.size() + type.size());
        if (addrAt >= n) continue;
        const std::wstring address = Utf16ZAt(v, addrAt, n);
        if (address.empty()) continue;
        // Set before the duplicate test, so a list holding nothing but known addresses still
        // counts as found.
        found = true;
        if (dedupe && std::find(addresses.begin(), addresses.end(), address) != addresses.end()) continue;
        names.push_back(name);
        addressTypes.push_back(type);
        addresses.push_back(address);
    }
    return found;
}

bool ReadOneOffList(const PropertyRecord& record, std::vector<std::wstring>& names,
                    std::vector<std::wstring>& addressTypes, std::vector<std::wstring>& addresses, bool dedupe) {
    // A value kept in a file has length 0 and is turned away here; the file is not read.
    if (record.length == 0) return false;
    return ReadOneOffList(record.data.data(), record.length, names, addressTypes, addresses, dedupe);
}

bool ReadOneOffList(const PropertyList& list, uint16_t id, std::vector<std::wstring>& names,
                    std::vector<std::wstring>& addressTypes, std::vector<std::wstring>& addresses, bool dedupe) {
    const PropertyRecord* r = list.FindProperty(id);
    if (r == nullptr || r->length == 0 || r->type != kPtypMultipleBinary) return false;
    return ReadOneOffList(*r, names, addressTypes, addresses, dedupe);
}

}  // namespace store
