// The message reader and `dump` on the sample stores, against what
// pffexport exports for the same messages (tests/data/pffexport-messages.json,
// recorded once with tests/tools/record_pffexport_messages.py) and the
// folder names in the fixtures' expected-pffexport.json.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <set>

#include "cli/cli_common.h"
#include "platform/text.h"
#include "store/message_reader.h"
#include "store/named_props.h"
#include "store/pst_store.h"
#include "tests/message_store_builder.h"
#include "tests/test_support.h"

using namespace testing_support;
using cli::Json;

namespace {

// Sample stores are opened under an exclusive lock, and other test runs on
// this machine may hold one for a moment: wait a little before giving up.
bool OpenSample(store::PstStore& st, const std::filesystem::path& path) {
    // Up to 100 tries with a tenth of a second between them, so about ten seconds at worst. The
    // cause of a failure is not looked at: a missing file takes the full wait too.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (st.OpenStore(path)) return true;
        ::usleep(100 * 1000);
    }
    return false;
}

// With exceptions turned off, a missing or malformed file gives a discarded value. That is not an
// object, so the callers' is_object checks catch it.
Json LoadJson(const std::filesystem::path& p) {
    std::ifstream in(p);
    return Json::parse(in, nullptr, false);
}

// What we compare of one message.
struct Item {
    std::string where;  // our node id, or pffexport's folder path and item name
    // These start as null, which stands for a property that is absent. Null equals null, so a
    // property missing on both sides counts as agreement.
    Json cls, subject, sender, delivery, bodySize, flags, start, end;
    // An array from the start, so that a message without attachments has size 0 and not a null
    // value.
    Json attachments = Json::array();
    bool meeting = false;  // a pffexport "Meeting" item
    // Set once an item has found its partner, so that it cannot serve a second one.
    bool matched = false;
};

std::string Describe(const Item& i) {
    Json j{{"class", i.cls},       {"subject", i.subject}, {"sender", i.sender},       {"delivery", i.delivery},
           {"bodySize", i.bodySize}, {"flags", i.flags},   {"attachments", i.attachments}};
    return i.where + " " + j.dump();
}

// pffexport writes attachment files under names with some characters
// replaced by '_'; any other difference is a real one.
bool SameFileName(const std::string& ours, const std::string& theirs) {
    // Compared as wide text because one replaced character is one '_': "é" takes two bytes in
    // UTF-8, and byte lengths would then differ. The allowance goes one way: our "a:b" equals
    // their "a_b", but our "a_b" does not equal their "a:b".
    const std::wstring a = platform::Utf8ToWide(ours), b = platform::Utf8ToWide(theirs);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && b[i] != L'_') return false;
    return true;
}

bool SameAttachments(const Item& ours, const Item& theirs) {
    if (theirs.meeting) {
        // pffexport exports no attachments of meeting items; the message
        // flags say whether there are any.
        const bool flagged = theirs.flags.is_number() && (theirs.flags.get<uint32_t>() & 0x10) != 0;
        // Both directions count: a set flag without attachments of ours fails, and so do
        // attachments without the flag. Flags that are not a number are read as not set.
        return flagged == !ours.attachments.empty();
    }
    if (ours.attachments.size() != theirs.attachments.size()) return false;
    // Attachments are paired by position, so both sides must list them in the same order.
    for (size_t k = 0; k < ours.attachments.size(); ++k) {
        const Json& a = ours.attachments[k];
        const Json& b = theirs.attachments[k];
        // Both must agree on whether it is an embedded message. For those the comparison ends
        // here, and name and size go unchecked.
        if (a["embedded"] != b["embedded"]) return false;
        // Embedded messages are written as folders without a name.
        if (b["embedded"].get<bool>()) continue;
        if (!SameFileName(a["name"].get<std::string>(), b["name"].get<std::string>())) return false;
        if (a["size"] != b["size"]) return false;
    }
    return true;
}

bool Same(const Item& ours, const Item& theirs) {
    if (ours.cls != theirs.cls || ours.subject != theirs.subject || ours.sender != theirs.sender ||
        ours.delivery != theirs.delivery || ours.bodySize != theirs.bodySize || ours.flags != theirs.flags)
        return false;
    // Times are compared only where pffexport recorded one. If it did and we have none, null
    // differs from the number and the items do not match.
    if (!theirs.start.is_null() && ours.start != theirs.start) return false;
    if (!theirs.end.is_null() && ours.end != theirs.end) return false;
    return SameAttachments(ours, theirs);
}

// Node ids of the messages in all collected folders, folder by folder. CollectFolders has to run
// first, because it fills the list that folderNodes returns.
std::vector<uint64_t> MessageNids(store::PstStore& st) {
    st.CollectFolders();
    std::vector<uint64_t> nids;
    // A copy, so the loop does not depend on the store's own list while ForEachMessage works on
    // the store.
    const store::FolderNodes folders = st.folderNodes();
    for (size_t i = 0; i < folders.size(); ++i)
        st.ForEachMessage(folders.nid[i], [&](uint64_t, uint64_t nid, uint64_t) { nids.push_back(nid); });
    return nids;
}

// Our messages of a store, as `dump` reports them.
std::vector<Item> OurItems(const std::string& storeName, size_t* filesLeft) {
    // Turns each message's dump into an Item, so what is compared is the output of `dump` and not
    // the reader's inner records.
    store::PstStore st(store::NewParserWorkFolder());
    std::vector<Item> items;
    if (!OpenSample(st, StorePath(storeName))) {
        // ASSERT cannot be used where a value is returned, so the failure is recorded by hand. The
        // empty list then makes pffexport's items fail as unmatched too.
        ADD_FAILURE() << "cannot open " << storeName;
        return items;
    }
    // Must come before the two lookups, which search the map loaded here. Named properties have
    // ids that differ from store to store, so the start and end of an appointment cannot be read
    // under fixed ids.
    store::LoadNamedPropertyMap(st);
    const uint32_t startId = store::FindNamedPropertyId(st, 0x820D);
    const uint32_t endId = store::FindNamedPropertyId(st, 0x820E);
    for (uint64_t nid : MessageNids(st)) {
        const Json d = cli::DumpNode(st, nid);
        if (d.is_null()) continue;
        // Properties by id. Should an id occur twice, emplace keeps the first and ignores the
        // later one.
        std::map<uint32_t, Json> first;
        for (const Json& p : d["properties"]) {
            // Ids are printed in hex, and stoul with base 16 accepts the 0x prefix: "0x37" becomes
            // 0x37.
            const uint32_t id = std::stoul(p["id"].get<std::string>(), nullptr, 16);
            first.emplace(id, p);
        }
        // Text of a string property, Unicode (0x1f) or 8-bit (0x1e). An absent property and one of
        // another type both give null.
        auto text = [&](uint32_t id) -> Json {
            auto it = first.find(id);
            if (it == first.end()) return nullptr;
            const std::string t = it->second["type"].get<std::string>();
            return (t == "0x1f" || t == "0x1e") ? it->second["value"] : Json();
        };
        // Times are 64-bit values, so a property of another length is treated as absent.
        auto eightBytes = [&](uint32_t id) -> Json {
            auto it = first.find(id);
            if (it == first.end() || it->second["length"].get<uint64_t>() != 8) return nullptr;
            return it->second["value"];
        };
        Item i;
        char where[64];
        std::snprintf(where, sizeof where, "node 0x%llx", static_cast<unsigned long long>(nid));
        i.where = where;
        i.cls = text(0x001A);
        i.subject = text(0x0037);
        i.sender = text(0x0C1A);
        i.delivery = eightBytes(0x0E06);
        // The length of the body is compared, not its text.
        if (auto it = first.find(0x1000); it != first.end()) i.bodySize = it->second["length"];
        // The dump shows the flags as a signed number. The cast brings them to unsigned, so a
        // value with its top bit set becomes a large positive number: -1 would be 4294967295.
        if (auto it = first.find(0x0E07); it != first.end()) i.flags = static_cast<uint32_t>(it->second["value"].get<int32_t>());
        // Named properties are mapped to ids from 0x8000 up. The range test alone is not enough,
        // since 0x820D lies in that range itself: getting the same number back is taken as not
        // mapped, and the time stays null.
        if (startId >= 0x8000 && startId != 0x820D) i.start = eightBytes(startId);
        if (endId >= 0x8000 && endId != 0x820E) i.end = eightBytes(endId);
        // Just the fields that are compared are copied.
        for (const Json& a : d["attachments"]) i.attachments.push_back(Json{{"name", a["name"]}, {"embedded", a["embedded"]}, {"size", a["size"]}});
        items.push_back(std::move(i));
    }
    // Counted while the store is still open, because the question is whether the records removed
    // their value files themselves. A null pointer means the caller does not want the count.
    if (filesLeft != nullptr) {
        *filesLeft = 0;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(st.workFolder(), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file()) ++*filesLeft;
    }
    return items;
}

// Brings the recorded table into the same form as OurItems, so that Same can treat both sides
// alike.
std::vector<Item> TheirItems(const Json& list) {
    std::vector<Item> items;
    for (const Json& t : list) {
        Item i;
        i.where = t["path"].get<std::string>() + "/" + t["item"].get<std::string>();
        i.cls = t["class"];
        i.subject = t["subject"];
        i.sender = t["sender"];
        i.delivery = t["delivery"];
        i.bodySize = t["bodySize"];
        i.flags = t["flags"];
        // Entries without times lack these keys. They are tested first because reading a missing
        // key of a constant object is not allowed.
        if (t.contains("start")) i.start = t["start"];
        if (t.contains("end")) i.end = t["end"];
        i.attachments = t["attachments"];
        // Such items are named by kind, and the prefix decides how SameAttachments compares them.
        i.meeting = t["item"].get<std::string>().rfind("Meeting", 0) == 0;
        items.push_back(std::move(i));
    }
    return items;
}

// Messages that the node index files under a folder but that the folder's
// contents table does not list. pffexport (and readpst) list folders by
// their contents tables; we follow the node index, as the scan does, so we
// see these and they do not. In the two "empty" stores they are leftovers
// of deleted items; the LocalFreebusy items are the free/busy folder's own
// (folder-associated) data.
const std::set<std::pair<std::string, std::string>> kOnlyInTheNodeIndex = {
    {"pstsdk-empty-ansi.pst", "\x01\x01Post"},
    {"pstsdk-empty-unicode.pst", "\x01\x01Test"},
    {"pstsdk-empty-unicode.pst", "\x01\x01Post"},
    {"javalibpst-dist-list.pst", "LocalFreebusy"},
    {"javalibpst-passworded.pst", "LocalFreebusy"},
};

// Search folders (node type 3), which pffexport lists among the folders;
// the folder walk collects normal folders (type 2) only.
const std::set<std::string> kSearchFolders = {
    "SPAM Search Folder 2", "ItemProcSearch", "Reminders", "To-Do Search", "Tracked Mail Processing",
    "All Messages",         "Contact Search",
};

}  // namespace

// Pairs the messages of the two tools store by store, then looks at what is left over on either
// side. Theirs must all find a partner; ours may stay alone only if listed in kOnlyInTheNodeIndex.
TEST(PffexportAgreement, EveryMessageOfEveryStoreMatches) {
    const Json table = LoadJson(std::filesystem::path(MORVANE_SOURCE_DIR) / "tests/data/pffexport-messages.json");
    ASSERT_TRUE(table.is_object());
    // A sample store added without a new recording would otherwise go unchecked without a word.
    ASSERT_EQ(table.size(), AllStoreNames().size()) << "the table misses a sample store; record it again";
    size_t compared = 0, withStart = 0;
    for (const auto& [storeName, list] : table.items()) {
        SCOPED_TRACE(storeName);
        size_t filesLeft = 0;
        std::vector<Item> ours = OurItems(storeName, &filesLeft);
        std::vector<Item> theirs = TheirItems(list);
        EXPECT_EQ(filesLeft, 0u) << "value files outlived the records of a whole-store dump";
        for (Item& t : theirs) {
            for (Item& o : ours) {
                // The first free equal item is taken and marked, so pairs are one to one: two
                // identical messages of theirs need two of ours.
                if (!o.matched && Same(o, t)) {
                    o.matched = t.matched = true;
                    ++compared;
                    if (!t.start.is_null()) ++withStart;
                    break;
                }
            }
            EXPECT_TRUE(t.matched) << "pffexport's item has no equal among ours: " << Describe(t);
        }
        for (const Item& o : ours) {
            if (o.matched) continue;
            // A message without a subject is looked up under the empty string, which the exception
            // list does not contain, so it counts as a failure.
            const std::string subject = o.subject.is_string() ? o.subject.get<std::string>() : "";
            EXPECT_TRUE(kOnlyInTheNodeIndex.count({storeName, subject}) == 1)
                << "our item has no equal in pffexport's export: " << Describe(o);
        }
    }
    // Guard against a table that compares nothing.
    EXPECT_GT(compared, 450u);
    EXPECT_GT(withStart, 150u);
}

// Checks that each folder pffexport names is found by our walk. Just the last part of the path is
// compared, so the place in the hierarchy is not covered.
TEST(PffexportAgreement, FolderNamesIncludingNonEnglishOnes) {
    const Json expected = LoadJson(FixturesDir() / "expected-pffexport.json");
    ASSERT_TRUE(expected.is_object());
    std::set<std::string> all;
    for (const auto& [storeName, facts] : expected.items()) {
        SCOPED_TRACE(storeName);
        store::PstStore st(store::NewParserWorkFolder());
        ASSERT_TRUE(OpenSample(st, StorePath(storeName)));
        st.CollectFolders();
        std::vector<std::string> ours;
        for (size_t i = 0; i < st.folderNodes().size(); ++i) {
            store::NodeLocation loc;
            // A folder whose node cannot be located is passed over; its name then shows up below
            // as not found.
            if (!store::LocateNode(st, st.folderNodes().dataBid[i], st.folderNodes().subBid[i], loc)) continue;
            const store::FolderProperties f = store::ReadFolderProperties(st, loc);
            if (f.hasName) ours.push_back(platform::WideToUtf8(f.displayName));
        }
        for (const auto& [path, count] : facts["folders"].items()) {
            // The part behind the last slash: "A/B" gives "B", and a path without a slash is used
            // whole.
            const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
            if (kSearchFolders.count(name) == 1) continue;
            bool found = false;
            for (const auto& o : ours) found = found || SameFileName(o, name);
            EXPECT_TRUE(found) << "folder " << path;
            // Names from both tools are gathered over all stores for the exact spellings at the
            // end, where a '_' in place of a letter would not pass.
            all.insert(name);
        }
        all.insert(ours.begin(), ours.end());
    }
    // The Japanese, French and Italian stores, spelled out.
    for (const char* name : {"Outlook データ ファイルのトップ", "削除済みアイテム", "検索ルート",
                             "Début du fichier de données Outlook", "Éléments supprimés", "Racine (pour la recherche)",
                             "Attività", "Posta in arrivo", "Posta eliminata"})
        EXPECT_EQ(all.count(name), 1u) << name;
}

// In this older format strings are stored with one byte per character, so reading them involves a
// conversion.
TEST(PffexportAgreement, AnsiStoresReadTheirEightBitStringsInTheDefaultCodePage) {
    store::PstStore st(store::NewParserWorkFolder());
    ASSERT_TRUE(OpenSample(st, StorePath("pstsdk-sample2-ansi.pst")));
    // Makes sure that the sample is of the ANSI kind, without which the checks below would show
    // nothing about 8-bit strings.
    ASSERT_EQ(st.isAnsi(), 1);
    const auto nids = MessageNids(st);
    ASSERT_EQ(nids.size(), 1u);
    uint64_t data = 0, sub = 0;
    // Gives the ids of the message's data block and its subnode block, the two things ReadMessage
    // starts from.
    st.FindNode(nids[0], data, sub);
    store::MessageRecord m = store::ReadMessage(st, data, sub);
    ASSERT_NE(m.props.FindProperty(0x0037), nullptr);
    // The stored type is checked along with the text: 0x001E shows that the value was 8-bit and
    // was converted on reading.
    EXPECT_EQ(m.props.FindProperty(0x0037)->type, 0x001E);
    EXPECT_EQ(m.props.GetString(0x0037, true), L"Here is a sample message");
    EXPECT_EQ(m.props.GetString(0x0C1A), L"Terry Mahaffey");
    ASSERT_NE(m.props.FindProperty(0x1000), nullptr);
    EXPECT_EQ(m.props.FindProperty(0x1000)->type, 0x001E);
    EXPECT_NE(m.props.GetString(0x1000).find(L"It's my daughter and our puppy."), std::wstring::npos);
}

// Follows the lookup both ways, from the number to the property id and back to number and property
// set, and then uses the ids on real appointments.
TEST(NamedPropsOnRealStores, AppointmentTimesResolveThroughNode0x61) {
    store::PstStore st(store::NewParserWorkFolder());
    ASSERT_TRUE(OpenSample(st, StorePath("ost4k-calendar.ost")));
    store::LoadNamedPropertyMap(st);
    ASSERT_FALSE(st.namedProps().lid.empty());
    for (uint32_t lid : {0x820Du, 0x820Eu}) {
        SCOPED_TRACE(lid);
        const uint32_t id = store::FindNamedPropertyId(st, lid);
        EXPECT_GE(id, 0x8000u);
        // An id equal to the number would mean that no mapping was found, and the range check
        // before it would not notice: 0x820D is above 0x8000 too.
        EXPECT_NE(id, lid);
        uint16_t back = 0;
        std::wstring guid;
        ASSERT_TRUE(store::FindNamedPropertyName(st, id, back, guid));
        EXPECT_EQ(back, lid);
        EXPECT_EQ(guid, L"{00062002-0000-0000-c000-000000000046}");  // the appointment property set
    }
    // Every appointment has a start no later than its end.
    const uint32_t start = store::FindNamedPropertyId(st, 0x820D), end = store::FindNamedPropertyId(st, 0x820E);
    size_t appointments = 0;
    for (uint64_t nid : MessageNids(st)) {
        uint64_t data = 0, sub = 0;
        st.FindNode(nid, data, sub);
        store::NodeLocation loc;
        if (!store::LocateNode(st, data, sub, loc)) continue;
        store::MessageRecord m = store::ReadNodeAt(st, loc, true);
        if (m.props.GetString(0x001A) != L"IPM.Appointment") continue;
        ++appointments;
        // Needed beside the comparison with the end, since two zeros would pass that one.
        EXPECT_NE(m.props.GetInt64(start), 0u);
        EXPECT_LE(m.props.GetInt64(start), m.props.GetInt64(end));
    }
    // Without a lower limit the test would pass if no message were recognised as an appointment.
    EXPECT_GT(appointments, 100u);
}

namespace {
// Runs the command line tool, waiting out another run's lock on the store.
CommandResult RunCli(const std::string& line) {
    // Only the message about the source file leads to another try, up to 50 times or about five
    // seconds. Any other failure is returned at once, and after the last try the caller gets the
    // failed result.
    CommandResult r;
    for (int attempt = 0; attempt < 50; ++attempt) {
        r = RunCommand(line);
        if (r.err.find("Unable to open source file") == std::string::npos) break;
        ::usleep(100 * 1000);
    }
    return r;
}
}  // namespace

TEST(DumpCommand, JsonShapeOfAMessageAndAFolder) {
    const std::string cli = MORVANE_CLI_PATH;
    const std::string storePath = StorePath("rubymsg-attach-inline.pst").string();
    uint64_t messageNid = 0, folderNid = 0;
    {
        // The scope closes the store before the program runs. Samples are opened under an
        // exclusive lock, so the program could not open the file while this object held it.
        store::PstStore st(store::NewParserWorkFolder());
        ASSERT_TRUE(OpenSample(st, storePath));
        const auto nids = MessageNids(st);
        ASSERT_EQ(nids.size(), 1u);
        messageNid = nids[0];
        // Filled by the CollectFolders call inside MessageNids, so this line has to come after it.
        folderNid = st.folderNodes().nid.back();
    }
    char id[32];
    // The node is given in hex here and in decimal for the folder below, which covers both forms
    // of --node.
    std::snprintf(id, sizeof id, "0x%llx", static_cast<unsigned long long>(messageNid));
    const auto r = RunCli(cli + " dump " + Quote(storePath) + " --node " + id + " --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json d = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(d.is_object());
    for (const char* key : {"properties", "subnodes", "recipients", "attachments", "folder"})
        EXPECT_TRUE(d.contains(key)) << key;
    // The key is present for messages as well, with null as its value. For a folder it holds an
    // object.
    EXPECT_TRUE(d["folder"].is_null());
    size_t cut = 0;
    for (const Json& p : d["properties"]) {
        const std::string type = p["type"].get<std::string>();
        const uint64_t length = p["length"].get<uint64_t>();
        if (type == "0x3" || type == "0x40" || type == "0xb") EXPECT_TRUE(p["value"].is_number()) << p.dump();
        if (type == "0x1f" || type == "0x102") EXPECT_TRUE(p["value"].is_string()) << p.dump();
        if (type == "0x102") {
            // Hex, cut at 4 KB of value with the full length kept.
            EXPECT_EQ(p["value"].get<std::string>().size(), 2 * std::min<uint64_t>(length, 4096)) << p["id"];
            if (length > 4096) ++cut;
        }
    }
    // At least one value must have been long enough, or the cut would have gone untested.
    EXPECT_GT(cut, 0u) << "the sample's compressed RTF body should be longer than 4 KB";
    // pffexport writes the same two attachments with these names and sizes.
    ASSERT_EQ(d["attachments"].size(), 2u);
    EXPECT_EQ(d["attachments"][0], (Json{{"name", "attach.png"}, {"size", 1558}, {"embedded", false}}));
    EXPECT_EQ(d["attachments"][1], (Json{{"name", "image001.png"}, {"size", 809}, {"embedded", false}}));

    std::snprintf(id, sizeof id, "%llu", static_cast<unsigned long long>(folderNid));
    const auto f = RunCli(cli + " dump " + Quote(storePath) + " --node " + id + " --json");
    ASSERT_EQ(f.exitCode, 0) << f.err;
    const Json folder = Json::parse(f.out, nullptr, false);
    ASSERT_TRUE(folder["folder"].is_object());
    EXPECT_TRUE(folder["folder"].contains("displayName"));
    EXPECT_TRUE(folder["folder"]["contentCount"].is_number());
    EXPECT_TRUE(folder["folder"].contains("containerClass"));

    // The same message without --json: the plain listing names the attachments too.
    const auto text = RunCli(cli + " dump " + Quote(storePath) + " --node " + std::to_string(messageNid));
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("image001.png"), std::string::npos);

    // Exit code 1 stands for a well-formed id that cannot be dumped, 2 for a command line that is
    // wrong: an id that is no number, or no --node at all.
    struct Bad {
        std::string args;
        int exitCode;
    } bad[] = {{" --node 0x7fffff84", 1}, {" --node xyz", 2}, {"", 2}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.args);
        EXPECT_EQ(RunCli(cli + " dump " + Quote(storePath) + b.args).exitCode, b.exitCode);
    }
}

// A store built with one 8-bit subject is read twice. The bytes stay the same and only the code
// page changes, so any difference in the text comes from the option.
TEST(DumpCommand, CodePageOptionDecidesEightBitStrings) {
    MessageStoreBuilder b;
    b.AddPcNode(0x200024, 0x8082, PcBuilder().String8(0x0037, "\xcf\xf0\xe8\xe2\xe5\xf2").Build());
    ScratchDir dir;
    b.Write(dir / "s.pst");
    struct Case {
        const char* option;
        // By default CF reads as U+00CF, Ï. In Windows-1251 the same byte is U+041F, П, and the
        // six bytes together spell Привет.
        std::wstring subject;
    } cases[] = {
        {"", L"\xcf\xf0\xe8\xe2\xe5\xf2"},
        {" --codepage WINDOWS-1251", L"\x041f\x0440\x0438\x0432\x0435\x0442"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const auto r = RunCli(std::string(MORVANE_CLI_PATH) + " dump " + Quote((dir / "s.pst").string()) +
                              " --node 0x200024 --json" + c.option);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Json d = Json::parse(r.out, nullptr, false);
        ASSERT_EQ(d["properties"].size(), 1u);
        EXPECT_EQ(d["properties"][0]["value"], platform::WideToUtf8(c.subject));
    }
}

// Overwrites random bytes in the blocks of one message and dumps it again. The result may be poor,
// but it has to be a JSON object, and the process has to survive.
TEST(DumpOfDamagedStores, RandomDamageInMessageBlocksNeverCrashes) {
    // Where the message's own blocks lie in a copy of a sample store.
    const std::vector<uint8_t> original = ReadFileBytes(StorePath("pstsdk-submessage.pst"));
    ScratchDir dir;
    const auto copy = dir / "damaged.pst";
    WriteFileBytes(copy, original);
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    uint64_t messageNid = 0;
    {
        // This undamaged copy is read to learn where the blocks lie. The scope closes it before
        // the rounds write the file anew.
        store::PstStore st(dir.path() / "work");
        ASSERT_TRUE(st.OpenStore(copy));
        const auto nids = MessageNids(st);
        ASSERT_EQ(nids.size(), 1u);
        messageNid = nids[0];
        uint64_t data = 0, sub = 0;
        st.FindNode(messageNid, data, sub);
        store::SubnodeList subs;
        st.ReadSubnodeList(sub, subs);
        // The message's data and subnode blocks, followed by those of its direct subnodes. An id
        // of 0 means no block and is dropped below, as are blocks that are empty or not found.
        std::vector<uint64_t> bids{data, sub};
        bids.insert(bids.end(), subs.dataBid.begin(), subs.dataBid.end());
        bids.insert(bids.end(), subs.subBid.begin(), subs.subBid.end());
        for (uint64_t bid : bids) {
            uint64_t offset = 0, size = 0;
            if (bid != 0 && st.FindBlock(bid, offset, size) && size > 0) ranges.emplace_back(offset, size);
        }
    }
    // Keeps the test from passing on a few blocks that would leave most of the reader untouched.
    ASSERT_GE(ranges.size(), 5u);

    // A fixed seed gives the same damage in each run, so a failing round can be repeated. The
    // standard lays down the numbers of mt19937, and taking remainders avoids the distributions,
    // which differ between libraries.
    std::mt19937 rng(77);
    for (int round = 0; round < 150; ++round) {
        // Each round starts from the original bytes, so damage does not pile up and a failure
        // belongs to its own round.
        std::vector<uint8_t> bytes = original;
        // Between 1 and 8 bytes are overwritten. A byte may be hit twice or get the value it
        // already had.
        const int hits = 1 + static_cast<int>(rng() % 8);
        for (int h = 0; h < hits; ++h) {
            const auto& [offset, size] = ranges[rng() % ranges.size()];
            bytes[offset + rng() % size] = static_cast<uint8_t>(rng());
        }
        WriteFileBytes(copy, bytes);
        store::PstStore st(dir.path() / "work");
        // Opening must still succeed, since the damage is confined to the blocks gathered above. A
        // failure here would mean that the dump was never put to the test.
        ASSERT_TRUE(st.OpenStore(copy));
        const Json d = cli::DumpNode(st, messageNid);
        EXPECT_TRUE(d.is_object());
        // The next round uses the same work folder, so what this one left in it is removed first.
        st.ClearWorkFolder();
    }
}
