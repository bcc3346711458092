#pragma once

// The sample stores' messages, for tests that walk every item of a store.

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "store/named_props.h"
#include "store/pst_store.h"
#include "tests/test_support.h"

namespace testing_support {

struct Msg {
    uint64_t nid, dataBid, subBid;
};

// Opens a sample store with its named-property map. Another test's process
// may hold the store for a moment: tries for ten seconds.
inline bool OpenSample(store::PstStore& st, const std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (st.OpenStore(StorePath(name))) {
            store::LoadNamedPropertyMap(st);
            return true;
        }
        ::usleep(100 * 1000);
    }
    return false;
}

// Every message of every folder the node index lists, in folder order.
inline std::vector<Msg> Messages(store::PstStore& st) {
    std::vector<Msg> out;
    st.CollectFolders();
    const store::FolderNodes folders = st.folderNodes();
    for (size_t i = 0; i < folders.size(); ++i)
        st.ForEachMessage(folders.nid[i], [&](uint64_t d, uint64_t n, uint64_t s) { out.push_back({n, d, s}); });
    return out;
}

}  // namespace testing_support
