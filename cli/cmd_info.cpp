// morvane-cli info: what the header says and which folders the node index holds.
#include <cstdio>
#include <iostream>

#include "cli/cli_common.h"
#include "platform/text.h"
#include "store/pst_store.h"

namespace cli {

namespace {
// Asks about 4k first, so such a store is named "4k" whatever isAnsi() returns for it.
const char* VariantName(const store::PstStore& s) {
    if (s.isFourK()) return "4k";
    return s.isAnsi() ? "ansi" : "unicode";
}
}  // namespace

// Builds the whole report as one Json object before printing. The text form reads its folder and
// message lines back from that object, so both forms show the same nodes in the same order.
// Returns 2 without a store path, 1 when the store does not open, otherwise 0.
int CmdInfo(const Args& args) {
    if (args.positional.empty()) {
        std::cerr << "usage: morvane-cli info STORE [--json] [--messages]\n";
        return 2;
    }
    const bool json = args.Has("json");
    const bool messages = args.Has("messages");
    store::PstStore st(store::NewParserWorkFolder());
    // Set before OpenStore, so the Ctrl+C check is already in place while the store is opened and
    // its folders are collected.
    st.SetStopCheck(CtrlCStop());
    if (!st.OpenStore(ArgPath(args.positional[0]))) {
        std::cerr << platform::WideToUtf8(st.lastError()) << "\n";
        return 1;
    }
    st.CollectFolders();

    Json out;
    out["wVer"] = st.wVer();
    out["variant"] = VariantName(st);
    out["cryptMethod"] = st.cryptMethod();
    out["nbtRoot"] = st.nbtRoot();
    out["bbtRoot"] = st.bbtRoot();
    // Only a store whose header failed its checks says what it inferred.
    const std::wstring inferred = st.InferredFactsText();
    if (!inferred.empty()) out["inferred"] = platform::WideToUtf8(inferred);
    Json folders = Json::array();
    // The node list is held as parallel columns: index i in nid, dataBid, subBid and parentNid
    // describes one and the same node.
    const store::FolderNodes& fn = st.folderNodes();
    for (size_t i = 0; i < fn.size(); ++i) {
        Json f;
        f["nid"] = fn.nid[i];
        f["dataBid"] = fn.dataBid[i];
        f["subBid"] = fn.subBid[i];
        f["parentNid"] = fn.parentNid[i];
        if (messages) {
            Json list = Json::array();
            // The callback receives the data id first and the node id second, unlike the order of
            // the Json keys. All three are uint64_t, so a swap here would still compile.
            st.ForEachMessage(fn.nid[i], [&](uint64_t bidData, uint64_t nid, uint64_t bidSub) {
                list.push_back(Json{{"nid", nid}, {"dataBid", bidData}, {"subBid", bidSub}});
            });
            // This key exists only with --messages, which is why the text loop further down reads
            // it only under the same flag.
            f["messages"] = std::move(list);
        }
        folders.push_back(std::move(f));
    }
    // The list is moved, so from here on out["folders"] is the copy to read.
    out["folders"] = std::move(folders);

    if (json) {
        std::cout << out.dump(1) << "\n";
        return 0;
    }
    std::printf("wVer %u  variant %s  cryptMethod %d  nbtRoot 0x%llx  bbtRoot 0x%llx\n",
                static_cast<unsigned>(st.wVer()), VariantName(st), st.cryptMethod(),
                static_cast<unsigned long long>(st.nbtRoot()), static_cast<unsigned long long>(st.bbtRoot()));
    if (!inferred.empty()) std::printf("%s\n", platform::WideToUtf8(inferred).c_str());
    std::printf("%zu folder node(s)\n", fn.size());
    size_t total = 0;
    for (const auto& f : out["folders"]) {
        std::printf("  folder nid 0x%llx  data 0x%llx  sub 0x%llx  parent 0x%llx",
                    static_cast<unsigned long long>(f["nid"].get<uint64_t>()),
                    static_cast<unsigned long long>(f["dataBid"].get<uint64_t>()),
                    static_cast<unsigned long long>(f["subBid"].get<uint64_t>()),
                    static_cast<unsigned long long>(f["parentNid"].get<uint64_t>()));
        if (messages) {
            std::printf("  messages %zu", f["messages"].size());
            total += f["messages"].size();
        }
        std::printf("\n");
        if (messages) {
            for (const auto& m : f["messages"])
                std::printf("    message nid 0x%llx  data 0x%llx  sub 0x%llx\n",
                            static_cast<unsigned long long>(m["nid"].get<uint64_t>()),
                            static_cast<unsigned long long>(m["dataBid"].get<uint64_t>()),
                            static_cast<unsigned long long>(m["subBid"].get<uint64_t>()));
        }
    }
    if (messages) std::printf("%zu message node(s)\n", total);
    return 0;
}

}  // namespace cli
