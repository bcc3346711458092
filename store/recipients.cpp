#include "store/recipients.h"

#include <cstring>
#include <unordered_set>

#include "platform/text.h"
#include "store/node_ids.h"
#include "store/property_list.h"
#include "store/pst_store.h"
#include "store/value_sink.h"

namespace fs = std::filesystem;

namespace store {

namespace {

// A zero-terminated 8-bit string at `at`, ending at the end of the data at the latest.
std::wstring AnsiZAt(const uint8_t* data, size_t size, size_t at) {
    size_t end = at;
    while (end < size && data[end] != 0) ++end;
    return platform::AnsiToWide(reinterpret_cast<const char*>(data + at), end - at);
}
}  // namespace

std::wstring FindRecipientsInBytes(const uint8_t* data, size_t size) {
    static const uint8_t kSmtp[] = {0, 'S', 'M', 'T', 'P', 0};
    static const uint8_t kEx[] = {0, 'E', 'X', 0};
    std::wstring text;
    if (data == nullptr) return text;
    std::unordered_set<std::wstring> taken;
    // The name of a recipient follows the nearest 0x01 0x10 marker before
    // its address type. Tracking that marker while walking forward keeps the
    // search linear however many address types the table holds.
    size_t marker = 0;  // position of the 0x10 byte; 0 = none yet
    for (size_t i = 0; i < size; ++i) {
        if (i >= 2 && data[i] == 0x10 && data[i - 1] == 0x01) marker = i;
        size_t addrAt = 0;
        if (i + sizeof kSmtp <= size && std::memcmp(data + i, kSmtp, sizeof kSmtp) == 0) {
            addrAt = i + sizeof kSmtp;
        } else if (i + sizeof kEx <= size && std::memcmp(data + i, kEx, sizeof kEx) == 0) {
            addrAt = i + sizeof kEx;
        } else {
            continue;
        }
        const std::wstring address = AnsiZAt(data, size, addrAt);
        const std::wstring name = marker != 0 ? AnsiZAt(data, size, marker + 1) : std::wstring();
        if (!taken.insert(address).second) continue;
        text += name;
        text += L'<';
        text += address;
        text += L">;";
    }
    if (!text.empty() && text.back() == L';') text.pop_back();
    return text;
}

std::wstring ReadRecipients(PstStore& st, const SubnodeList& subnodes) {
    bool present = false;
    for (size_t i = 0; i < subnodes.size() && !present; ++i) present = (subnodes.nid[i] == kNidRecipientTable);
    if (!present) return {};
    std::vector<uint8_t> bytes;
    if (!ReadSubnodeBytes(st, kNidRecipientTable, subnodes, kMaxValueBytes, bytes, nullptr)) return {};
    return FindRecipientsInBytes(bytes.data(), bytes.size());
}

void DumpSubnodes(PstStore& st, const SubnodeList& subnodes, std::vector<fs::path>& paths) {
    for (size_t i = 0; i < subnodes.size(); ++i) {
        if (st.Stopped()) return;
        const fs::path path = st.NewValueFilePath();
        paths.push_back(path);
        if (path.empty()) return;
        uint64_t written = 0;
        bool overflow = false;
        {
            LimitedFileSink sink(path, kMaxValueBytes);
            if (!sink.ok()) return;
            st.ReadSubnodeData(subnodes.nid[i], subnodes, sink);
            written = sink.Size();
            overflow = sink.overflowed();
        }
        if (written == 0 || overflow) return;
    }
}

}  // namespace store
