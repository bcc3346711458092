// The table-context reader: tables built from bytes here (row matrix in the
// heap or in a subnode, values in a second heap block or in subnodes,
// damage of every kind), and the 200-recipient sample against pffexport.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "platform/text.h"
#include "store/message_reader.h"
#include "store/pst_store.h"
#include "store/table_context.h"
#include "tests/message_store_builder.h"
#include "tests/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Columns of the little recipient table the tests build: row id, display
// name, SMTP address, e-mail address (all HNIDs), recipient type and a
// one-byte flag. Rows are 22 bytes: 21 of cells and one bitmap byte.
constexpr uint16_t kRowSize = 22;

// One column as its TCINFO descriptor gives it: ib is the cell's offset in the row, cb its width,
// and bit its place in the row's bitmap, counted from the top bit down. Column 0x3001 has bit 1,
// so its mask is 0x80 >> 1 = 0x40, the value Row sets for it.
struct Col {
    uint16_t id, type, ib;
    uint8_t cb, bit;
};
// The cells fill the row without gaps: five four-byte cells end at 20 and the flag ends at 21,
// where the bitmap byte starts. 0x3003 is an 8-bit string (type 0x001E) while the other texts are
// UTF-16 (0x001F), so both decodings are covered. Moving a cell means changing Row and the offsets
// in TcInfo as well.
const Col kCols[] = {
    {0x67F2, 0x0003, 0, 4, 0},  {0x3001, 0x001F, 4, 4, 1}, {0x39FE, 0x001F, 8, 4, 2},
    {0x3003, 0x001E, 12, 4, 3}, {0x0C15, 0x0003, 16, 4, 4}, {0x0E0F, 0x000B, 20, 1, 5},
};

// Builds a TCINFO of 22 header bytes plus 8 per column. The defaults agree with kCols and Row; a
// test passes other offsets to make a header that contradicts itself. hnidRows says where the row
// matrix is: a heap allocation, a subnode, or 0 for no rows.
std::vector<uint8_t> TcInfo(uint32_t hnidRows, uint16_t tci1b = 21, uint16_t tciBm = kRowSize, size_t cols = 6) {
    std::vector<uint8_t> b;
    b.push_back(0x7C);
    b.push_back(static_cast<uint8_t>(cols));
    // The four offsets are the ends of the four-byte, two-byte and one-byte cells and of the
    // bitmap. With no two-byte column the second equals the first, and the last is also the row
    // size.
    Put16(b, 2, 20);
    Put16(b, 4, 20);
    Put16(b, 6, tci1b);
    Put16(b, 8, tciBm);
    Put32(b, 10, 0);  // row index: not needed to read the rows
    Put32(b, 14, hnidRows);
    Put32(b, 18, 0);
    for (size_t i = 0; i < cols && i < std::size(kCols); ++i) {
        const size_t at = 22 + 8 * i;
        // The type goes before the id here, the reverse of their order in Col.
        Put16(b, at, kCols[i].type);
        Put16(b, at + 2, kCols[i].id);
        Put16(b, at + 4, kCols[i].ib);
        // The 16-bit fields end at at + 6, and the last two bytes are stored by plain indexing, so
        // the vector has to reach at + 8 first.
        b.resize(at + 8);
        b[at + 6] = kCols[i].cb;
        b[at + 7] = kCols[i].bit;
    }
    return b;
}

// One row: the HNIDs of its three texts (0: absent) and its type.
std::vector<uint8_t> Row(uint32_t id, uint32_t name, uint32_t smtp, uint32_t email, uint32_t type) {
    std::vector<uint8_t> r(kRowSize, 0);
    Put32(r, 0, id);
    Put32(r, 4, name);
    Put32(r, 8, smtp);
    Put32(r, 12, email);
    Put32(r, 16, type);
    r[20] = 1;
    // A zero HNID leaves its bit clear, which marks the cell as absent whatever its bytes are. A
    // row with a name and an SMTP address but no e-mail gives 0x8C | 0x40 | 0x20 = 0xEC.
    uint8_t ceb = 0x80 | 0x08 | 0x04;  // row id, type, flag
    if (name) ceb |= 0x40;
    if (smtp) ceb |= 0x20;
    if (email) ceb |= 0x10;
    r[21] = ceb;
    return r;
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// For tables that live in the heap alone: every lookup fails, so a NID found in such a table
// counts as a missing subnode.
store::TcSubnodeReader NoSubnodes() {
    return [](uint32_t, std::vector<uint8_t>&, store::BlockStartList&) { return false; };
}

}  // namespace

TEST(TableContext, RowsAndCellsFromOneHeapBlock) {
    // Allocations: 1 TCINFO, 2 rows, 3.. the texts.
    const auto rows = Join({Row(1, Hid(0, 3), Hid(0, 4), 0, 1), Row(2, Hid(0, 5), 0, Hid(0, 6), 2)});
    // Hid takes a block index and an allocation number that starts at 1, in the order of this
    // list, so putting an allocation in front shifts every HID behind it. The rows take 44 bytes,
    // and 44 / 22 gives the two rows expected below.
    const auto heap = HeapBlock(0x7C, {TcInfo(Hid(0, 2)), rows, Utf16Bytes(L"Ann Lee"), Utf16Bytes(L"ann@x.com"),
                                       Utf16Bytes(L"Bob"), AsciiBytes("bob@y.org")});
    store::TableContext t;
    ASSERT_TRUE(t.Parse(heap.data(), heap.size(), nullptr, NoSubnodes()));
    EXPECT_EQ(t.Columns().size(), 6u);
    ASSERT_EQ(t.RowCount(), 2u);
    EXPECT_EQ(t.GetString(0, 0x3001), L"Ann Lee");
    EXPECT_EQ(t.GetString(0, 0x39FE), L"ann@x.com");
    EXPECT_EQ(t.GetString(0, 0x3003), L"");
    EXPECT_FALSE(t.Cell(0, 0x3003).has_value());  // its bit is clear
    EXPECT_EQ(t.GetString(1, 0x3001), L"Bob");
    EXPECT_EQ(t.GetString(1, 0x3003), L"bob@y.org");  // an 8-bit string
    EXPECT_EQ(t.GetInt32(0, 0x0C15), 1u);
    EXPECT_EQ(t.GetInt32(1, 0x0C15), 2u);
    EXPECT_EQ(t.GetInt32(1, 0x67F2), 2u);
    // An optional equals a plain vector only if it holds a value, so this checks presence and
    // content together.
    EXPECT_EQ(t.Cell(1, 0x0E0F), std::vector<uint8_t>{1});
    // Asked for what is not there.
    EXPECT_FALSE(t.Cell(2, 0x3001).has_value());
    EXPECT_FALSE(t.Cell(0, 0x1234).has_value());
    // In the row a text column is a four-byte HNID, which must not come out as a number; the next
    // check is the reverse, a number asked for as text.
    EXPECT_FALSE(t.GetInt32(0, 0x3001).has_value());
    EXPECT_EQ(t.GetString(0, 0x0C15), L"");

    const auto recipients = store::RecipientRowsOf(t);
    ASSERT_EQ(recipients.size(), 2u);
    EXPECT_EQ(recipients[0].displayName, L"Ann Lee");
    EXPECT_EQ(recipients[0].smtpAddress, L"ann@x.com");
    EXPECT_EQ(recipients[1].emailAddress, L"bob@y.org");
    EXPECT_EQ(recipients[1].recipientType, 2u);
}

TEST(TableContext, ValuesInALaterHeapBlockAndRowsInASubnode) {
    // Block 0: TCINFO and one text; block 1 (a page of its own): two texts.
    const auto block0 = HeapBlock(0x7C, {TcInfo(0x8041), Utf16Bytes(L"Ann")});
    const auto block1 = HeapBlock(0, {Utf16Bytes(L"Bob"), Utf16Bytes(L"Cy")}, false);
    // The heap is passed as one run of bytes, and this list says where each block starts in it.
    // Hid(1, 1) counts allocations from the start of block 1, so its offset cannot be found
    // without the entry for that block.
    store::BlockStartList blocks;
    blocks.Append(0, static_cast<uint32_t>(block0.size()));
    blocks.Append(static_cast<uint32_t>(block0.size()), static_cast<uint32_t>(block1.size()));
    const auto heap = Join({block0, block1});

    // The matrix in subnode 0x8041, two blocks: two rows and some slack that
    // is not a row, then one row. The third name is in subnode 0x8062.
    std::vector<uint8_t> m0 = Join({Row(1, Hid(0, 2), 0, 0, 1), Row(2, Hid(1, 1), 0, 0, 1)});
    // Rows do not run across blocks. Block 0 is now 53 bytes, two rows and 9 left over, so row 3
    // starts at 53. Reading the matrix as one run would also give 75 / 22 = 3 rows, but the third
    // would start at 44, inside the slack, and the checks of row 2 would fail.
    m0.resize(m0.size() + 9, 0xEE);
    const std::vector<uint8_t> m1 = Row(3, 0x8062, Hid(1, 2), 0, 3);
    int reads = 0;
    store::TcSubnodeReader reader = [&](uint32_t nid, std::vector<uint8_t>& out, store::BlockStartList& b) {
        ++reads;
        out.clear();
        b.clear();
        if (nid == 0x8041) {
            // The starts have to match the order in which Join puts the blocks together.
            b.Append(0, static_cast<uint32_t>(m0.size()));
            b.Append(static_cast<uint32_t>(m0.size()), static_cast<uint32_t>(m1.size()));
            out = Join({m0, m1});
            return true;
        }
        if (nid == 0x8062) {
            out = Utf16Bytes(L"Dee, from a subnode");
            b.Append(0, static_cast<uint32_t>(out.size()));
            return true;
        }
        return false;
    };
    store::TableContext t;
    ASSERT_TRUE(t.Parse(heap.data(), heap.size(), &blocks, reader));
    ASSERT_EQ(t.RowCount(), 3u);
    EXPECT_EQ(t.GetString(0, 0x3001), L"Ann");
    EXPECT_EQ(t.GetString(1, 0x3001), L"Bob");
    EXPECT_EQ(t.GetString(2, 0x3001), L"Dee, from a subnode");
    EXPECT_EQ(t.GetString(2, 0x39FE), L"Cy");
    // The row id shows that the third row was taken from the start of the second block and not
    // from the slack before it.
    EXPECT_EQ(t.GetInt32(2, 0x67F2), 3u);
    EXPECT_EQ(t.GetInt32(2, 0x0C15), 3u);

    // Without the block starts, a HID of block 1 resolves to nothing.
    store::TableContext single;
    ASSERT_TRUE(single.Parse(heap.data(), heap.size(), nullptr, reader));
    EXPECT_EQ(single.GetString(1, 0x3001), L"");
    EXPECT_EQ(single.GetString(0, 0x3001), L"Ann");
}

TEST(TableContext, DamagedTablesReadAsFarAsTheyAreSound) {
    const auto rows = Row(1, Hid(0, 3), Hid(0, 9), 0, 1);  // the SMTP HID names no allocation
    const auto good = TcInfo(Hid(0, 2));
    auto infoWrongType = good;
    infoWrongType[0] = 0x7B;
    auto infoShort = good;
    // 22 header bytes and one descriptor of 8 make 30, while the count byte still says 6.
    infoShort.resize(30);  // claims six columns, holds one
    auto infoColumnPastRow = good;
    Put16(infoColumnPastRow, 22 + 8 * 2 + 4, 19);  // SMTP cell at 19..23, over the one-byte part
    auto infoBitPastColumns = good;
    // Six columns use bits 0 to 5, and the row has a single bitmap byte, so bit 9 would lie
    // outside the row.
    infoBitPastColumns[22 + 8 * 3 + 7] = 9;

    // The expected values show three grades of damage. A wrong heap type or an inconsistent header
    // makes Parse fail with no columns. One bad descriptor costs only that column, leaving 5 of 6.
    // A matrix that is missing or too short still parses, with all columns and no rows.
    struct Case {
        const char* what;
        std::vector<uint8_t> heap;
        bool parses;
        size_t rows;
        size_t columns;
    } cases[] = {
        {"sound", HeapBlock(0x7C, {good, rows, Utf16Bytes(L"Ann")}), true, 1, 6},
        {"not a table heap", HeapBlock(0xBC, {good, rows, Utf16Bytes(L"Ann")}), false, 0, 0},
        {"TCINFO of another type", HeapBlock(0x7C, {infoWrongType, rows}), false, 0, 0},
        {"TCINFO cut short", HeapBlock(0x7C, {infoShort, rows}), false, 0, 0},
        {"offsets out of order", HeapBlock(0x7C, {TcInfo(Hid(0, 2), 23, 22), rows}), false, 0, 0},
        {"bitmap too small", HeapBlock(0x7C, {TcInfo(Hid(0, 2), 21, 21), rows}), false, 0, 0},
        {"column over the row's end", HeapBlock(0x7C, {infoColumnPastRow, rows, Utf16Bytes(L"Ann")}), true, 1, 5},
        {"bit past the columns", HeapBlock(0x7C, {infoBitPastColumns, rows, Utf16Bytes(L"Ann")}), true, 1, 5},
        {"rows nowhere", HeapBlock(0x7C, {TcInfo(Hid(0, 7))}), true, 0, 6},
        {"no rows", HeapBlock(0x7C, {TcInfo(0)}), true, 0, 6},
        {"rows in a missing subnode", HeapBlock(0x7C, {TcInfo(0x8041)}), true, 0, 6},
        {"matrix shorter than a row", HeapBlock(0x7C, {good, std::vector<uint8_t>(kRowSize - 1, 0xFF)}), true, 0, 6},
        {"too short for a heap", {0x10, 0x00, 0xEC, 0x7C}, false, 0, 0},
    };
    for (const Case& c : cases) {
        store::TableContext t;
        EXPECT_EQ(t.Parse(c.heap.data(), c.heap.size(), nullptr, NoSubnodes()), c.parses) << c.what;
        EXPECT_EQ(t.RowCount(), c.rows) << c.what;
        EXPECT_EQ(t.Columns().size(), c.columns) << c.what;
        for (size_t r = 0; r < t.RowCount(); ++r) {
            // A cell whose value cannot be found is absent, never garbage.
            EXPECT_FALSE(t.Cell(r, 0x39FE).has_value()) << c.what;
            // The values are thrown away; what counts is that reading each remaining column of a
            // damaged table ends normally.
            for (const auto& col : t.Columns()) (void)t.Cell(r, col.id);
        }
    }
    store::TableContext none;
    EXPECT_FALSE(none.Parse(nullptr, 0, nullptr, NoSubnodes()));
}

TEST(TableContext, RecipientTableOfAMessageInABuiltStore) {
    const auto rows = Join({Row(1, Hid(0, 3), Hid(0, 4), 0, 1), Row(2, Hid(0, 5), 0, 0, 3)});
    const auto table = HeapBlock(0x7C, {TcInfo(Hid(0, 2)), rows, Utf16Bytes(L"Ann Lee"), Utf16Bytes(L"ann@x.com"),
                                        Utf16Bytes(L"Bob")});
    MessageStoreBuilder b;
    // 0x692 is the NID under which a message keeps its recipient table. The second message has no
    // such subnode and has to give an empty list, not a failure.
    b.AddPcNode(0x200024, 0x8082, PcBuilder().String(0x0037, L"with table").Build(), {{0x692, table, {}}});
    b.AddPcNode(0x200044, 0x8082, PcBuilder().String(0x0037, L"without").Build());
    OpenedStore s(b);
    ASSERT_TRUE(s.ok);
    struct Case {
        uint64_t nid;
        size_t rows;
    } cases[] = {{0x200024, 2}, {0x200044, 0}};
    for (const auto& c : cases) {
        uint64_t data = 0, sub = 0;
        s.st.FindNode(c.nid, data, sub);
        // ReadMessage comes first because the recipient rows are looked up in the subnodes it
        // returns.
        store::MessageRecord m = store::ReadMessage(s.st, data, sub);
        const auto got = store::ReadRecipientRows(s.st, m.subnodes);
        ASSERT_EQ(got.size(), c.rows) << c.nid;
        if (c.rows == 2) {
            EXPECT_EQ(got[0].displayName, L"Ann Lee");
            EXPECT_EQ(got[0].smtpAddress, L"ann@x.com");
            EXPECT_EQ(got[1].displayName, L"Bob");
            EXPECT_EQ(got[1].recipientType, 3u);
        }
    }
}

TEST(TableContext, TwoHundredRecipientsAgreeWithPffexport) {
    ScratchDir dir;
    const fs::path storePath = StorePath("rubymsg-200-recipients.pst");
    RunCommand("pffexport -q -m all -t " + Quote((dir / "x").string()) + " " + Quote(storePath.string()) +
               " >/dev/null");
    // pffexport's Recipients.txt: blocks of "Label:<tabs>value" lines.
    std::vector<std::map<std::string, std::string>> theirs;
    std::error_code ec;
    const fs::path exported = dir / "x.export";
    // With an error code the iterator does not throw when the export folder is missing. The loop
    // is then skipped, and the count of 200 below fails instead.
    for (auto it = fs::recursive_directory_iterator(exported, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path().filename() != "Recipients.txt") continue;
        std::ifstream in(it->path());
        std::string line;
        std::map<std::string, std::string> cur;
        while (std::getline(in, line)) {
            if (line.empty()) {
                // A blank line closes a block, and the check for an empty one keeps repeated blank
                // lines from adding recipients. The last block may end with the file, so it is
                // pushed after the loop.
                if (!cur.empty()) theirs.push_back(cur);
                cur.clear();
                continue;
            }
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            // In "Display name:" followed by two tabs and "Ann" the colon is at 12 and the value
            // starts at 15. Only tabs are skipped, so spaces in a value stay, and a label with
            // nothing behind it gives an empty string.
            const size_t v = line.find_first_not_of('\t', colon + 1);
            cur[line.substr(0, colon)] = v == std::string::npos ? "" : line.substr(v);
        }
        if (!cur.empty()) theirs.push_back(cur);
    }
    ASSERT_EQ(theirs.size(), 200u);

    store::PstStore st(store::NewParserWorkFolder());
    bool opened = false;
    // Tries up to 100 times with 100 ms between tries, so a store that never opens fails the test
    // after about 10 seconds.
    for (int i = 0; i < 100 && !opened; ++i) {
        opened = st.OpenStore(storePath);
        if (!opened) ::usleep(100 * 1000);
    }
    ASSERT_TRUE(opened);
    st.CollectFolders();
    std::vector<store::RecipientRow> ours;
    const store::FolderNodes folders = st.folderNodes();
    for (size_t f = 0; f < folders.size(); ++f) {
        st.ForEachMessage(folders.nid[f], [&](uint64_t d, uint64_t, uint64_t s) {
            store::MessageRecord m = store::ReadMessage(st, d, s);
            for (auto& r : store::ReadRecipientRows(st, m.subnodes)) ours.push_back(r);
        });
    }
    // Rows are paired by position below, so the counts must agree before theirs[i] is used.
    ASSERT_EQ(ours.size(), theirs.size());
    const std::map<std::string, uint32_t> kinds = {{"To", 1}, {"CC", 2}, {"Cc", 2}, {"BCC", 3}, {"Bcc", 3}};
    for (size_t i = 0; i < ours.size(); ++i) {
        // Indexing the map gives an empty string for a label pffexport did not print, so a field
        // it leaves out has to be empty here too.
        EXPECT_EQ(platform::WideToUtf8(ours[i].displayName), theirs[i]["Display name"]) << i;
        EXPECT_EQ(platform::WideToUtf8(ours[i].emailAddress), theirs[i]["Email address"]) << i;
        EXPECT_EQ(platform::WideToUtf8(ours[i].addressType), theirs[i]["Address type"]) << i;
        auto k = kinds.find(theirs[i]["Recipient type"]);
        // A label outside the table stops the test here, before the end iterator would be
        // dereferenced.
        ASSERT_NE(k, kinds.end()) << theirs[i]["Recipient type"];
        EXPECT_EQ(ours[i].recipientType, k->second) << i;
    }
}
