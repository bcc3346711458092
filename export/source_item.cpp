#include "export/source_item.h"

#include <cstdio>
#include <exception>

#include "platform/text.h"
#include "store/message_reader.h"
#include "store/node_ids.h"
#include "store/property_ids.h"
#include "store/pst_store.h"

namespace export_ {

const char* const kSourceItemField = "X-Morvane-Source-Item";

std::string SourceStoreKey(store::PstStore& st) {
    static const char hex[] = "0123456789abcdef";
    try {
        uint64_t bidData = 0, bidSub = 0;
        st.FindNode(store::kNidMessageStore, bidData, bidSub);
        if (bidData != 0) {
            const store::MessageRecord record = store::ReadMessage(st, bidData, bidSub);
            if (const auto key = record.props.GetBytes(store::tag::kRecordKey); key && !key->empty() && key->size() <= 64) {
                std::string out;
                for (uint8_t b : *key) {
                    out += hex[b >> 4];
                    out += hex[b & 15];
                }
                return out;
            }
        }
    } catch (const std::exception&) {
        // A damaged store record: the file's name stands in.
    }
    std::string name;
    for (char c : platform::WideToUtf8(platform::PathToWide(st.sourcePath().filename())))
        name += (static_cast<unsigned char>(c) > 0x20 && c != '/' && c != ';' && static_cast<unsigned char>(c) < 0x7F) ? c : '_';
    return "file-" + name;
}

std::string SourceItemId(const std::string& storeKey, uint64_t nid, uint64_t bidData) {
    char ids[48];
    std::snprintf(ids, sizeof ids, "/%llx/%llx", static_cast<unsigned long long>(nid),
                  static_cast<unsigned long long>(bidData));
    return storeKey + ids;
}

}  // namespace export_
