#pragma once

// Helpers for the tests of the item text renderings: property lists made in
// the test, line splitting, and pffexport's text export
// of a sample store read back as key/value facts per item.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/text.h"
#include "store/message_reader.h"
#include "store/named_props.h"
#include "store/property_list.h"
#include "store/pst_store.h"
#include "tests/test_support.h"

namespace testing_support {

// Builds a property list record by record, as a store would hand it over.
class PropsBuilder {
public:
    PropsBuilder& Text(uint16_t id, const std::wstring& s) {
        const std::string b = platform::WideToUtf16Le(s);
        list_.AppendValue(id, store::kPtypString, reinterpret_cast<const uint8_t*>(b.data()),
                          static_cast<uint32_t>(b.size()));
        return *this;
    }
    PropsBuilder& Text8(uint16_t id, const std::string& s) {
        list_.AppendValue(id, store::kPtypString8, reinterpret_cast<const uint8_t*>(s.data()),
                          static_cast<uint32_t>(s.size()));
        return *this;
    }
    PropsBuilder& Time(uint16_t id, uint64_t filetime) {
        uint8_t b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(filetime >> (8 * i));
        list_.AppendValue(id, store::kPtypTime, b, 8);
        return *this;
    }
    PropsBuilder& Int32(uint16_t id, uint32_t v) {
        uint8_t b[4];
        for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
        list_.AppendValue(id, store::kPtypInteger32, b, 4);
        return *this;
    }
    PropsBuilder& Raw(uint16_t id, uint16_t type, const std::vector<uint8_t>& bytes) {
        list_.AppendValue(id, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
        return *this;
    }
    store::PropertyList& list() { return list_; }

private:
    store::PropertyList list_;
};

// A multi-valued binary of one-off entry ids: count, offsets, then per
// entry the 24-byte header and the three UTF-16 strings.
struct OneOff {
    std::wstring name, type, address;
};
inline std::vector<uint8_t> OneOffList(const std::vector<OneOff>& entries) {
    std::vector<std::vector<uint8_t>> values;
    for (const OneOff& e : entries) {
        std::vector<uint8_t> v(24, 0);  // flags, provider UID, version: not read
        for (const std::wstring* s : {&e.name, &e.type, &e.address}) {
            const std::string b = platform::WideToUtf16Le(*s);
            v.insert(v.end(), b.begin(), b.end());
            v.push_back(0);
            v.push_back(0);
        }
        values.push_back(std::move(v));
    }
    std::vector<uint8_t> out;
    auto put32 = [&](uint32_t x) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(x >> (8 * i)));
    };
    put32(static_cast<uint32_t>(values.size()));
    uint32_t at = 4 + 4 * static_cast<uint32_t>(values.size());
    for (const auto& v : values) {
        put32(at);
        at += static_cast<uint32_t>(v.size());
    }
    for (const auto& v : values) out.insert(out.end(), v.begin(), v.end());
    return out;
}


// The lines of a rendered text, each without its "\r\n". A text that does
// not end in "\r\n" gets its remainder as a last line marked with "<open>".
inline std::vector<std::wstring> SplitLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(L"\r\n", from);
        if (at == std::wstring::npos) break;
        lines.push_back(text.substr(from, at - from));
        from = at + 2;
    }
    if (from < text.size()) lines.push_back(L"<open>" + text.substr(from));
    return lines;
}

// The label of a display-form line ("LABEL : value").
inline std::wstring LabelOf(const std::wstring& line) {
    const size_t at = line.find(L" : ");
    return at == std::wstring::npos ? line : line.substr(0, at);
}

inline std::string Narrow(const std::wstring& s) { return platform::WideToUtf8(s); }

// Sample stores are opened under an exclusive lock that another test run
// may hold for a moment.
inline bool OpenSampleStore(store::PstStore& st, const std::filesystem::path& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (st.OpenStore(path)) return true;
        ::usleep(100 * 1000);
    }
    return false;
}

// One item of pffexport's text export: the folder it was written to (its
// kind, such as "Contact00002") and the "Key: value" facts of its text file,
// the first of each key.
struct ExportedItem {
    std::string folder;
    std::map<std::string, std::string> facts;
    std::string Fact(const std::string& key) const {
        auto it = facts.find(key);
        return it == facts.end() ? std::string() : it->second;
    }
    bool Has(const std::string& key) const { return facts.count(key) == 1; }
};

inline std::map<std::string, std::string> ReadExportFacts(const std::filesystem::path& file) {
    std::map<std::string, std::string> facts;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0 || line[0] == '\t') continue;
        std::string value = line.substr(colon + 1);
        const size_t start = value.find_first_not_of('\t');
        value = start == std::string::npos ? std::string() : value.substr(start);
        facts.emplace(line.substr(0, colon), value);
    }
    return facts;
}

// Runs pffexport over a sample store into `scratch` and reads back every
// item whose text file is `fileName` ("Contact.txt", "Appointment.txt").
// Empty when pffexport is not installed.
inline std::vector<ExportedItem> PffexportItems(const std::string& storeName, const std::string& fileName,
                                                const ScratchDir& scratch) {
    std::vector<ExportedItem> items;
    const std::filesystem::path target = scratch / "export";
    const CommandResult r = RunCommand("pffexport -q -t " + Quote(target.string()) + " " +
                                       Quote(StorePath(storeName).string()) + " >/dev/null");
    if (r.exitCode != 0) return items;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(scratch.path(), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file() || it->path().filename() != fileName) continue;
        ExportedItem item;
        item.folder = it->path().parent_path().filename().string();
        item.facts = ReadExportFacts(it->path());
        items.push_back(std::move(item));
    }
    return items;
}

// Every message the node index files under a folder, read whole, in folder
// order: `step` (node id, message, subnode block id).
template <typename Step>
void ForEachStoreMessage(store::PstStore& st, Step step) {
    st.CollectFolders();
    struct Where {
        uint64_t nid, bidData, bidSub;
    };
    std::vector<Where> all;
    const store::FolderNodes folders = st.folderNodes();
    for (size_t i = 0; i < folders.size(); ++i)
        st.ForEachMessage(folders.nid[i], [&](uint64_t bidData, uint64_t nid, uint64_t bidSub) {
            all.push_back({nid, bidData, bidSub});
        });
    for (const Where& w : all) {
        store::MessageRecord rec = store::ReadMessage(st, w.bidData, w.bidSub);
        step(w.nid, rec, w.bidSub);
    }
}

inline bool HavePffexport() { return RunCommand("command -v pffexport >/dev/null").exitCode == 0; }

}  // namespace testing_support
