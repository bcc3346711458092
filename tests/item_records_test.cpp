// The item records: every item of the sample stores written the way the
// save writes them and read back the way the engine reads them, against
// what the store reader gives for the same item; and damaged records files
// refused with a reason, never a crash.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "handoff/records.h"
#include "platform/text.h"
#include "store/attachments.h"
#include "store/message_reader.h"
#include "store/node_ids.h"
#include "store/table_context.h"
#include "engine/pst/pst_writer.h"
#include "tests/engine_props.h"
#include "tests/sample_messages.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Bytes(const handoff::Property& p) { return p.value.Load(); }

// The key a property goes by in the engine: its id, or its name.
std::string KeyOf(const handoff::Property& p) {
    std::string k = std::to_string(p.type) + ":";
    if (!p.name) return k + std::to_string(p.id);
    k += std::string(reinterpret_cast<const char*>(p.name->guid.data()), 16);
    return k + (p.name->isString ? "s" + platform::WideToUtf8(p.name->name) : "l" + std::to_string(p.name->lid));
}

// The same key for a store record; empty for one the records leave out.
std::string KeyOf(const store::PstStore& st, uint16_t id, uint16_t type) {
    if (type == store::kPtypObject) return {};
    std::string k = std::to_string(type) + ":";
    if (id < 0x8000) return k + std::to_string(id);
    const store::PropertyNameEntry* n = st.PropertyNameOf(id);
    if (n == nullptr) return {};
    k += std::string(reinterpret_cast<const char*>(n->guid.data()), 16);
    return k + (n->isString ? "s" + platform::WideToUtf8(n->name) : "l" + std::to_string(n->lid));
}

std::map<std::string, std::vector<uint8_t>> ByKey(const std::vector<handoff::Property>& props) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const handoff::Property& p : props) out.emplace(KeyOf(p), Bytes(p));
    return out;
}

struct Tally {
    size_t messages = 0, properties = 0, recipients = 0, attachments = 0, embedded = 0, named = 0, stringNamed = 0;
};

// Compares what the records hold for one message with the store's own
// reading of it, down through its embedded messages.
void ExpectSame(store::PstStore& st, const store::PropertyList& props, const store::SubnodeList& subnodes,
                const handoff::Message& m, Tally& t, const std::string& where) {
    ++t.messages;
    const auto got = ByKey(m.props);
    for (const store::PropertyRecord& r : props) {
        const std::string key = KeyOf(st, r.id, r.type);
        if (key.empty()) continue;
        const auto it = got.find(key);
        ASSERT_NE(it, got.end()) << where << ": property 0x" << std::hex << r.id << " type 0x" << r.type;
        const auto want = props.GetBytes(r.id);
        if (props.FindProperty(r.id) == &r) EXPECT_EQ(it->second, want.value_or(std::vector<uint8_t>())) << where;
        ++t.properties;
        if (r.id >= 0x8000) {
            ++t.named;
            t.stringNamed += st.PropertyNameOf(r.id)->isString;
        }
    }

    store::TableContext recipients;
    const bool hasTable = std::find(subnodes.nid.begin(), subnodes.nid.end(), store::kNidRecipientTable) !=
                              subnodes.nid.end() &&
                          recipients.Load(st, store::kNidRecipientTable, subnodes);
    ASSERT_EQ(m.recipients.size(), hasTable ? recipients.RowCount() : 0) << where;
    for (size_t row = 0; row < m.recipients.size(); ++row) {
        const auto cells = ByKey(m.recipients[row].props);
        for (const store::TcColumn& c : recipients.Columns()) {
            if (c.id == 0x67F2 || c.id == 0x67F3) continue;
            const auto cell = recipients.Cell(row, c.id);
            const std::string key = KeyOf(st, c.id, c.type);
            if (!cell || key.empty()) continue;
            const auto it = cells.find(key);
            ASSERT_NE(it, cells.end()) << where << ": recipient " << row << " column 0x" << std::hex << c.id;
            EXPECT_EQ(it->second, *cell) << where;
        }
        ++t.recipients;
    }

    // Attachments in the order of the attachment table.
    std::vector<uint64_t> nids;
    store::TableContext table;
    if (std::find(subnodes.nid.begin(), subnodes.nid.end(), store::kNidAttachmentTable) != subnodes.nid.end() &&
        table.Load(st, store::kNidAttachmentTable, subnodes)) {
        for (size_t row = 0; row < table.RowCount(); ++row) nids.push_back(*table.GetInt32(row, 0x67F2));
    }
    ASSERT_EQ(m.attachments.size(), nids.size()) << where;
    for (size_t i = 0; i < nids.size(); ++i) {
        store::AttachmentRecord a;
        ASSERT_TRUE(store::ReadAttachment(st, nids[i], subnodes, a, true, true)) << where;
        const handoff::Attachment& got = m.attachments[i];
        const auto gotProps = ByKey(got.props);
        for (const store::PropertyRecord& r : a.props) {
            if (r.id == 0x3701) continue;
            const std::string key = KeyOf(st, r.id, r.type);
            if (!key.empty()) EXPECT_EQ(gotProps.count(key), 1u) << where << ": attachment property 0x" << std::hex << r.id;
        }
        ++t.attachments;
        if (a.embedded) {
            ASSERT_TRUE(got.embedded) << where;
            ++t.embedded;
            ExpectSame(st, a.embeddedProps, a.embeddedSubnodes, *got.embedded, t, where + " > embedded");
        } else if (a.hasData) {
            const auto data = gotProps.find(KeyOf(st, 0x3701, store::kPtypBinary));
            ASSERT_NE(data, gotProps.end()) << where;
            EXPECT_EQ(data->second, a.DataBytes()) << where;
        }
    }
}

TEST(ItemRecords, EverySampleItemReadsBackAsTheStoreHoldsIt) {
    Tally t;
    for (const char* name : {"enron.pst", "ost4k-calendar.ost", "pstsdk-submessage.pst", "rubymsg-msg-in-msg.pst",
                             "rubymsg-200-recipients.pst", "tghanem-nested.pst", "tika-body-types.pst",
                             "gopst-32bit-ansi.pst", "rubymsg-attach-inline.pst"}) {
        SCOPED_TRACE(name);
        store::PstStore st;
        ASSERT_TRUE(OpenSample(st, name));
        for (const Msg& msg : Messages(st)) {
            st.ClearWorkFolder();
            store::MessageRecord item = store::ReadMessage(st, msg.dataBid, msg.subBid);
            ScratchDir folder;
            std::vector<fs::path> written;
            ASSERT_TRUE(handoff::WriteItemRecords(st, item.props, item.subnodes, folder.path(), written));
            for (const fs::path& f : written) EXPECT_EQ(f.parent_path(), folder.path());
            handoff::ItemRecords back;
            std::wstring error;
            ASSERT_EQ(handoff::ReadItemRecords(folder.path(), fs::canonical(folder.path()), back, error),
                      handoff::RecordsRead::Read)
                << platform::WideToUtf8(error);
            ExpectSame(st, item.props, item.subnodes, back.message, t, std::string(name) + " item " + std::to_string(msg.nid));
        }
    }
    // The samples hold all of these: the test saw them go through.
    EXPECT_GT(t.messages, 250u);
    EXPECT_GT(t.recipients, 300u);
    EXPECT_GT(t.attachments, 50u);
    EXPECT_GE(t.embedded, 3u);
    EXPECT_GT(t.named, 10000u);
    EXPECT_GT(t.stringNamed, 1000u);
}

// A value the store reader keeps in a file travels as a value file, and a
// large value inside the records file stays there as a range.
TEST(ItemRecords, LargeValuesAreStreamedNotLoaded) {
    store::PstStore st;
    ScratchDir work;
    const std::vector<uint8_t> big(300000, 0x5A);
    WriteFileBytes(work / "big.Bin", big);
    const std::vector<uint8_t> inlineBig(handoff::kStreamedValueBytes + 10, 0x33);
    store::PropertyList props;
    props.AppendFile(0x1000, 0x001F, work / "big.Bin");
    props.AppendValue(0x1013, 0x0102, inlineBig.data(), static_cast<uint32_t>(inlineBig.size()));
    const uint8_t four[4] = {1, 0, 0, 0};
    props.AppendValue(0x0E07, 0x0003, four, 4);
    ScratchDir folder;
    std::vector<fs::path> written;
    ASSERT_TRUE(handoff::WriteItemRecords(st, props, {}, folder.path(), written));
    // The store's own value file stays where it is: the message is built
    // from it after the records are written.
    EXPECT_TRUE(fs::exists(work / "big.Bin"));
    handoff::ItemRecords back;
    std::wstring error;
    ASSERT_EQ(handoff::ReadItemRecords(folder.path(), fs::canonical(folder.path()), back, error),
              handoff::RecordsRead::Read);
    ASSERT_EQ(back.message.props.size(), 3u);
    const handoff::Property& body = back.message.props[0];
    EXPECT_EQ(body.value.file, folder / handoff::ValueFileName(1));
    EXPECT_EQ(body.value.Load(), big);
    const handoff::Property& html = back.message.props[1];
    EXPECT_EQ(html.value.file, folder / handoff::kItemRecordsFileName);
    EXPECT_TRUE(html.value.bytes.empty());
    EXPECT_EQ(html.value.Load(), inlineBig);
    EXPECT_EQ(back.message.props[2].value.bytes, std::vector<uint8_t>(four, four + 4));
    EXPECT_FALSE(back.recipientTable);
    EXPECT_FALSE(back.attachmentTable);
}

std::string Le16(uint16_t v) { return std::string{char(v), char(v >> 8)}; }
std::string Le32(uint32_t v) { return Le16(uint16_t(v)) + Le16(uint16_t(v >> 16)); }
std::string Le64(uint64_t v) { return Le32(uint32_t(v)) + Le32(uint32_t(v >> 32)); }
std::string Head() { return std::string("MRVR") + Le32(1); }
std::string Plain(uint16_t id, uint16_t type, const std::string& value) {
    return std::string("\x04") + Le16(type) + '\0' + Le16(id) + '\0' + Le32(uint32_t(value.size())) + value;
}

TEST(ItemRecords, DamagedFilesAreRefusedWithAReason) {
    const std::string good = Head() + std::string("\x01\x00", 2) + Plain(0x37, 0x1F, std::string("a\0", 2)) + "\x05";
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;  // part of the error text
    };
    const std::vector<Case> cases = {
        {"empty", "", "ends inside"},
        {"other magic", "MRVX" + Le32(1) + "\x01" + std::string(1, '\0') + "\x05", "does not begin"},
        {"other version", "MRVR" + Le32(2), "version 2"},
        {"no message", Head() + "\x02", "holds no message"},
        {"cut in a property", good.substr(0, good.size() - 4), "ends inside"},
        {"no end", good.substr(0, good.size() - 1), "ends inside"},
        {"something after", good + "\x05", "goes on after"},
        {"value longer than the file",
         Head() + std::string("\x01\x00\x04\x1f\x00\x00\x37\x00\x00", 9) + Le32(1000) + "ab", "only"},
        {"mapped id without a name", Head() + std::string("\x01\x00", 2) + Plain(0x8001, 3, "abcd") + "\x05",
         "without its name"},
        {"unknown name kind", Head() + std::string("\x01\x00\x04\x03\x00\x07", 6) + "\x05", "unknown way"},
        {"unknown record", Head() + std::string("\x01\x00\x09", 3), "unknown record"},
        {"two embedded messages",
         Head() + std::string("\x01\x00\x03\x01\x00\x05\x01\x00\x05\x05\x05", 11), "two embedded"},
        {"embedded too deep",
         Head() + std::string("\x01\x00", 2) + [] {
             std::string s;
             for (int i = 0; i < handoff::kMaxRecordDepth; ++i) s += std::string("\x03\x01\x00", 3);
             return s;
         }(),
         "too deep"},
        {"value file missing",
         Head() + std::string("\x01\x00\x04\x02\x01\x00\x01\x37\x01", 9) + Le32(7) + Le64(3) + "\x05",
         "not there"},
        {"value file index 0",
         Head() + std::string("\x01\x00\x04\x02\x01\x00\x01\x37\x01", 9) + Le32(0) + Le64(3) + "\x05",
         "out of range"},
        {"value file of another size",
         Head() + std::string("\x01\x00\x04\x02\x01\x00\x01\x37\x01", 9) + Le32(1) + Le64(99) + "\x05",
         "holds 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir folder;
        WriteFileBytes(folder / handoff::kItemRecordsFileName, std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
        WriteFileBytes(folder / handoff::ValueFileName(1), {1, 2, 3});
        handoff::ItemRecords back;
        std::wstring error;
        EXPECT_EQ(handoff::ReadItemRecords(folder.path(), fs::canonical(folder.path()), back, error),
                  handoff::RecordsRead::Damaged);
        EXPECT_NE(platform::WideToUtf8(error).find(c.reason), std::string::npos) << platform::WideToUtf8(error);
        EXPECT_TRUE(back.message.props.empty());
    }
    // The good one reads.
    ScratchDir folder;
    WriteFileBytes(folder / handoff::kItemRecordsFileName, std::vector<uint8_t>(good.begin(), good.end()));
    handoff::ItemRecords back;
    std::wstring error;
    ASSERT_EQ(handoff::ReadItemRecords(folder.path(), fs::canonical(folder.path()), back, error),
              handoff::RecordsRead::Read);
    ASSERT_EQ(back.message.props.size(), 1u);
    EXPECT_EQ(back.message.props[0].id, 0x37);
}

TEST(ItemRecords, AValueFileLeadingOutOfItsFolderIsRefused) {
    MORVANE_SKIP_WITHOUT_LINKS();
    ScratchDir outside, folder;
    WriteFileBytes(outside / "secret", {1, 2, 3});
    fs::create_symlink(outside / "secret", folder / handoff::ValueFileName(1));
    const std::string bytes =
        Head() + std::string("\x01\x00\x04\x02\x01\x00\x01\x37\x01", 9) + Le32(1) + Le64(3) + "\x05";
    WriteFileBytes(folder / handoff::kItemRecordsFileName, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    handoff::ItemRecords back;
    std::wstring error;
    EXPECT_EQ(handoff::ReadItemRecords(folder.path(), fs::canonical(folder.path()), back, error),
              handoff::RecordsRead::Damaged);
    EXPECT_NE(platform::WideToUtf8(error).find("outside"), std::string::npos) << platform::WideToUtf8(error);
}

}  // namespace

namespace {

// An item whose attachments together pass what the records hold in memory
// until its message is built: the later ones go to value files at once, and
// every attachment reads back whole.
TEST(ItemRecords, ManyLargeAttachmentsDoNotAllWaitInMemory) {
    ScratchDir dir;
    std::vector<std::vector<uint8_t>> datas;
    {
        std::unique_ptr<engine::IEngineWriter> w = engine::MakePstWriter();
        std::wstring err;
        ASSERT_TRUE(w->Open(dir.path(), L"BIG.PST", err));
        ASSERT_TRUE(w->CreateFolder(L"Inbox", engine::FolderClass::Note, err));
        engine::Message m;
        m.props.push_back(Str(0x0037, L"big"));
        for (int i = 0; i < 4; ++i) {
            std::vector<uint8_t> data(3u << 20);
            for (size_t k = 0; k < data.size(); ++k) data[k] = uint8_t(k * 31 + i * 7 + k / 4096);
            engine::Attachment a;
            a.props.push_back(Prop(0x3705, 0x0003, U32(1)));
            a.props.push_back(Str(0x3707, L"part" + std::to_wstring(i) + L".bin"));
            a.props.push_back(Prop(0x3701, 0x0102, data));
            m.attachments.push_back(std::move(a));
            datas.push_back(std::move(data));
        }
        ASSERT_TRUE(w->AddItem(m, {}, err)) << platform::WideToUtf8(err);
        fs::path saved;
        std::wstring name;
        ASSERT_TRUE(w->Close(saved, name, err));
    }
    store::PstStore st;
    ASSERT_TRUE(st.OpenStore(dir / "BIG.PST"));
    store::LoadNamedPropertyMap(st);
    st.SetMemoryValueBytes(8u << 20);
    const std::vector<Msg> messages = Messages(st);
    ASSERT_EQ(messages.size(), 1u);
    store::MessageRecord item = store::ReadMessage(st, messages[0].dataBid, messages[0].subBid);
    ScratchDir folder;
    handoff::ItemRecordsWriter w(st, folder.path());
    w.Collect(item.props, item.subnodes);
    EXPECT_FALSE(w.ValueFiles().empty());
    std::vector<fs::path> written;
    ASSERT_TRUE(w.Finish({}, written));
    handoff::ItemRecords back;
    std::wstring error;
    ASSERT_EQ(handoff::ReadItemRecords(folder.path(), fs::canonical(folder.path()), back, error),
              handoff::RecordsRead::Read);
    ASSERT_EQ(back.message.attachments.size(), datas.size());
    for (size_t i = 0; i < datas.size(); ++i) {
        const handoff::Property* data = nullptr;
        for (const handoff::Property& p : back.message.attachments[i].props)
            if (!p.name && p.id == 0x3701) data = &p;
        ASSERT_NE(data, nullptr);
        // Streamed, never loaded: a range of a file.
        EXPECT_FALSE(data->value.file.empty());
        EXPECT_EQ(data->value.Load(), datas[i]);
    }
}

}  // namespace
