// morvane-cli dump: one node's properties, subnodes, recipients and attachments.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include "cli/cli_common.h"
#include "platform/text.h"
#include "store/attachments.h"
#include "store/message_reader.h"
#include "store/property_list.h"
#include "store/pst_store.h"
#include "store/recipients.h"

namespace cli {

namespace {

// Values longer than this are shown cut; the length field keeps the full size.
constexpr size_t kShownValueBytes = 4096;

// Two lowercase digits per byte, high half first: the bytes 1A 05 become "1a05", and no bytes give
// an empty string.
std::string Hex(const uint8_t* b, size_t n) {
    static const char* const kDigits = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s.push_back(kDigits[b[i] >> 4]);
        s.push_back(kDigits[b[i] & 15]);
    }
    return s;
}

// The first bytes of a value, from memory or from its value file.
std::vector<uint8_t> ShownBytes(const store::PropertyRecord& r, size_t limit) {
    // An empty valueFile means the value is in memory; r.data must then hold at least the smaller
    // of r.length and limit bytes.
    if (r.valueFile.empty()) return {r.data.begin(), r.data.begin() + std::min<size_t>(r.length, limit)};
    std::vector<uint8_t> out(limit);
    std::ifstream in(r.valueFile, std::ios::binary);
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(limit));
    // A file shorter than limit puts the stream in a failed state, and gcount then tells how much
    // arrived: 100 bytes resize the buffer to 100, and a file that did not open leaves it empty.
    out.resize(in ? limit : static_cast<size_t>(in.gcount()));
    return out;
}

// Picks the JSON form by property type. A value whose size does not suit its type breaks out of
// the switch and is shown as hex, as are unlisted types: two bytes 01 02 under type 0x0003 give
// "0102" instead of a read past the end.
Json ValueOf(const store::PropertyRecord& r) {
    const std::vector<uint8_t> b = ShownBytes(r, kShownValueBytes);
    const uint8_t* p = b.data();
    const size_t n = b.size();
    switch (r.type) {
        case 0x0002:
            if (n >= 2) return static_cast<int16_t>(store::Le16(p));
            break;
        case 0x0003:
            if (n >= 4) return static_cast<int32_t>(store::Le32(p));
            break;
        case 0x000A:
        case 0x0001:
            if (n >= 4) return store::Le32(p);
            break;
        case 0x000B:
            // Only the low byte counts; whatever the upper three hold is masked off, so 0x00000101
            // shows as 1.
            if (n >= 4) return store::Le32(p) & 0xFF;
            break;
        case 0x0004:
            if (n >= 4) {
                float f;
                uint32_t u = store::Le32(p);
                // Copying the bits reinterprets them without breaking the aliasing rules. The JSON
                // library writes a NaN or infinity as null.
                std::memcpy(&f, &u, 4);
                return f;
            }
            break;
        case 0x0005:
        case 0x0007:
            if (n == 8) {
                double d;
                uint64_t u = store::Le64(p);
                std::memcpy(&d, &u, 8);
                return d;
            }
            break;
        case 0x0006:
        case 0x0014:
            // Signed here, unsigned for 0x0040 below: eight FF bytes show as -1 in this case and
            // as 18446744073709551615 in that one.
            if (n == 8) return static_cast<int64_t>(store::Le64(p));
            break;
        case 0x0040:
            if (n == 8) return store::Le64(p);
            break;
        case store::kPtypString:
        case store::kPtypString8:
            // Decoding sees only the shown bytes, so a long string is cut before it is converted.
            return platform::WideToUtf8(store::DecodeStringValue(r.type, p, n, false));
        default:
            break;
    }
    return Hex(p, n);
}

// Ids become text, without padding: 290 gives "0x122". As JSON numbers, large 64-bit ids would
// lose digits in readers that store numbers as doubles.
std::string IdText(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

// Builds the whole result as one JSON tree that owns copies of everything it shows, so it stays
// valid after the store's work files are gone. CmdDump uses it for both output forms, which makes
// the key names and value types set here a contract with its printing code.
Json DumpNode(store::PstStore& st, uint64_t nid) {
    uint64_t bidData = 0, bidSub = 0;
    // The outcome is read from the outputs: both start at zero, and a data bid still zero means
    // the node was not found.
    st.FindNode(nid, bidData, bidSub);
    if (bidData == 0) return nullptr;

    Json out;
    out["node"] = IdText(nid);
    out["dataBid"] = IdText(bidData);
    out["subBid"] = IdText(bidSub);
    {
        // The enclosing braces end the message record's life before the folder lookup starts.
        store::MessageRecord m = store::ReadMessage(st, bidData, bidSub);
        Json props = Json::array();
        for (const store::PropertyRecord& r : m.props) {
            Json p;
            p["id"] = IdText(r.id);
            p["type"] = IdText(r.type);
            // This is the full size, while the value below may be cut: 10000 bytes of an unlisted
            // type report length 10000 with 8192 hex digits.
            p["length"] = m.props.ValueSize(r);
            p["value"] = ValueOf(r);
            props.push_back(std::move(p));
        }
        out["properties"] = std::move(props);
        Json subs = Json::array();
        // The subnode table is three parallel arrays, so one index must be used for all of them.
        for (size_t i = 0; i < m.subnodes.size(); ++i)
            subs.push_back(Json{{"nid", IdText(m.subnodes.nid[i])},
                                {"dataBid", IdText(m.subnodes.dataBid[i])},
                                {"subBid", IdText(m.subnodes.subBid[i])}});
        out["subnodes"] = std::move(subs);
        out["recipients"] = platform::WideToUtf8(store::ReadRecipients(st, m.subnodes));
        Json atts = Json::array();
        for (const store::AttachmentRecord& a : store::ReadAttachments(st, m.subnodes))
            atts.push_back(Json{{"name", platform::WideToUtf8(a.name)}, {"size", a.dataSize}, {"embedded", a.embedded}});
        out["attachments"] = std::move(atts);
    }
    // The key is set for every node because CmdDump reads it through a const reference, where
    // looking up a missing key is undefined. It stays null if the node is no folder or cannot be
    // located.
    out["folder"] = nullptr;
    // The low five bits of a node id give its type: 0x122 & 0x1F is 2, a folder, while 0x21 gives
    // 1 and skips this part.
    if ((nid & 0x1F) == 2) {
        store::NodeLocation loc;
        if (store::LocateNode(st, bidData, bidSub, loc)) {
            const store::FolderProperties f = store::ReadFolderProperties(st, loc);
            out["folder"] = Json{{"displayName", platform::WideToUtf8(f.displayName)},
                                 {"contentCount", f.contentCount},
                                 {"containerClass", platform::WideToUtf8(f.containerClass)}};
        }
    }
    return out;
}

// Returns 2 for a bad command line, 1 when the store does not open or the node is not found, and 0
// after printing.
int CmdDump(const Args& args) {
    const auto nodeText = args.Value("node");
    if (args.positional.empty() || !nodeText) {
        std::cerr << "usage: morvane-cli dump STORE --node NID [--json] [--codepage NAME]\n";
        return 2;
    }
    const auto nid = ParseId(*nodeText);
    if (!nid) {
        std::cerr << "not a node id: " << *nodeText << "\n";
        return 2;
    }
    // 8-bit strings are read in this code page (windows-1252 unless told).
    if (const auto cp = args.Value("codepage"); cp && !cp->empty()) platform::SetAnsiCodePage(*cp);
    // The code page has to be set before this point, since strings are decoded while the node is
    // read.
    store::PstStore st(store::NewParserWorkFolder());
    st.SetStopCheck(CtrlCStop());
    if (!st.OpenStore(ArgPath(args.positional[0]))) {
        std::cerr << platform::WideToUtf8(st.lastError()) << "\n";
        return 1;
    }
    // Must run before ClearWorkFolder, because long values may still be read from their value
    // files in here.
    const Json out = DumpNode(st, *nid);
    st.ClearWorkFolder();
    if (out.is_null()) {
        std::cerr << "node " << IdText(*nid) << " not found\n";
        return 1;
    }

    if (args.Has("json")) {
        std::cout << out.dump(1) << "\n";
        return 0;
    }
    std::printf("node %s  data %s  sub %s\n", out["node"].get<std::string>().c_str(),
                out["dataBid"].get<std::string>().c_str(), out["subBid"].get<std::string>().c_str());
    std::printf("%zu propert%s\n", out["properties"].size(), out["properties"].size() == 1 ? "y" : "ies");
    for (const auto& p : out["properties"]) {
        // Strings print bare, while other values go through dump. The temporaries behind each
        // c_str live until printf returns.
        const Json& v = p["value"];
        std::printf("  %-6s %-6s %8llu  %s\n", p["id"].get<std::string>().c_str(), p["type"].get<std::string>().c_str(),
                    static_cast<unsigned long long>(p["length"].get<uint64_t>()),
                    v.is_string() ? v.get<std::string>().c_str() : v.dump().c_str());
    }
    std::printf("%zu subnode(s)\n", out["subnodes"].size());
    for (const auto& s : out["subnodes"])
        std::printf("  %s  data %s  sub %s\n", s["nid"].get<std::string>().c_str(),
                    s["dataBid"].get<std::string>().c_str(), s["subBid"].get<std::string>().c_str());
    std::printf("recipients: %s\n", out["recipients"].get<std::string>().c_str());
    std::printf("%zu attachment(s)\n", out["attachments"].size());
    for (const auto& a : out["attachments"])
        std::printf("  %s  %llu bytes%s\n", a["name"].get<std::string>().c_str(),
                    static_cast<unsigned long long>(a["size"].get<uint64_t>()),
                    a["embedded"].get<bool>() ? "  embedded message" : "");
    // Null marks a node without folder facts, and indexing into it for displayName would fail.
    if (!out["folder"].is_null())
        std::printf("folder: %s  count %u  class %s\n", out["folder"]["displayName"].get<std::string>().c_str(),
                    out["folder"]["contentCount"].get<unsigned>(),
                    out["folder"]["containerClass"].get<std::string>().c_str());
    return 0;
}

}  // namespace cli
