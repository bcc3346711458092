// The recipients and the Date of every message file an EML save writes,
// checked over all sample stores against the store's own facts read apart
// from the builder: the recipient table, the sender properties, the
// message's transport headers and its times.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <set>

#include <unistd.h>

#include "platform/text.h"
#include "prepare/item_preparer.h"
#include "store/message_reader.h"
#include "store/named_props.h"
#include "store/table_context.h"
#include "tests/test_support.h"
#include "tests/sample_messages.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Case, quotes and runs of blanks do not count.
std::string Folded(const std::string& s) {
    std::string out;
    bool blank = false;
    for (char c : s) {
        if (c == '"') continue;
        if (std::isspace(static_cast<unsigned char>(c))) {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string Unfolded(const char* raw) {
    std::string out;
    for (const char* c = raw; c != nullptr && *c; ++c)
        if (*c != '\r' && *c != '\n') out += *c;
    const size_t b = out.find_first_not_of(" \t");
    const size_t e = out.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : out.substr(b, e - b + 1);
}

// The address fields of a message as written: per field the raw text, the
// mailboxes and the names of groups (a group stands for a recipient
// without an address).
struct AddressField {
    std::string raw;
    std::vector<std::pair<std::string, std::string>> boxes;  // name, address
    std::vector<std::string> groups;
};

void Collect(InternetAddressList* list, AddressField& f, int depth) {
    if (list == nullptr || depth > 3) return;
    for (int i = 0; i < internet_address_list_length(list); ++i) {
        InternetAddress* a = internet_address_list_get_address(list, i);
        const char* name = internet_address_get_name(a);
        if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
            const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
            f.boxes.emplace_back(name ? name : "", addr ? addr : "");
        } else if (INTERNET_ADDRESS_IS_GROUP(a)) {
            InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a));
            if (internet_address_list_length(members) == 0) f.groups.push_back(name ? name : "");
            Collect(members, f, depth + 1);
        }
    }
}

struct ParsedHeaders {
    bool ok = false;
    std::map<std::string, AddressField> fields;  // "from", "to", "cc", "bcc"
    std::string date;                            // raw, unfolded; empty without one
    bool hasDate = false;
};

ParsedHeaders Parse(const std::string& bytes) {
    g_mime_init();
    ParsedHeaders p;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* m = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    g_object_unref(stream);
    if (m == nullptr) return p;
    p.ok = true;
    GMimeHeaderList* list = g_mime_object_get_header_list(GMIME_OBJECT(m));
    for (int i = 0; i < g_mime_header_list_get_count(list); ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        const std::string name = Lower(g_mime_header_get_name(h));
        const std::string raw = Unfolded(g_mime_header_get_raw_value(h));
        if (name == "date" && !p.hasDate) {
            p.hasDate = true;
            p.date = raw;
        }
        if (name != "from" && name != "to" && name != "cc" && name != "bcc") continue;
        AddressField& f = p.fields[name];
        if (!f.raw.empty()) f.raw += ", ";
        f.raw += raw;
        InternetAddressList* parsed = internet_address_list_parse(nullptr, raw.c_str());
        Collect(parsed, f, 0);
        if (parsed) g_object_unref(parsed);
    }
    g_object_unref(m);
    return p;
}

std::string U8(const std::wstring& w) { return platform::WideToUtf8(w); }

bool IsSmtp(const std::string& a) {
    const size_t at = a.find('@');
    return at != std::string::npos && at > 0 && at + 1 < a.size();
}

// Seconds since 1970 of a FILETIME property, when it has one.
bool UnixTimeOf(const store::PropertyList& props, uint16_t id, int64_t& out) {
    const store::PropertyRecord* r = props.FindProperty(id);
    if (r == nullptr || r->length != 8) return false;
    const uint64_t ft = props.GetInt64(id);
    if (ft == 0 || ft > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(ft / 10000000) - 11644473600LL;
    return out > -2208988800LL;  // after 1900
}

struct Figures {
    size_t files = 0, invented = 0, duplicates = 0, rows = 0, missingRows = 0, wrongDates = 0;
    size_t byHeader = 0, bySubmit = 0, byDelivery = 0, undated = 0;
};

// One built file against its message. `what` names it in failures.
void Audit(const std::string& bytes, const store::PropertyList& props, const std::vector<store::RecipientRow>& rows,
           bool nonMail, const std::string& what, Figures& f) {
    const ParsedHeaders eml = Parse(bytes);
    ASSERT_TRUE(eml.ok) << what;
    const std::string transport = U8(props.GetString(0x007D));
    const ParsedHeaders source = transport.empty() ? ParsedHeaders{} : Parse(transport + "\r\n\r\n");
    const std::string transportLower = Lower(transport);
    ++f.files;

    // Every address the store knows for this message.
    std::set<std::string> known;
    for (const store::RecipientRow& r : rows) {
        known.insert(Lower(U8(r.emailAddress)));
        known.insert(Lower(U8(r.smtpAddress)));
    }
    for (uint16_t id : {0x0C1F, 0x0065, 0x5D01, 0x5D02, 0x8235}) known.insert(Lower(U8(props.GetString(id))));
    known.erase("");

    bool invented = false;
    for (const auto& [field, af] : eml.fields) {
        for (const auto& [name, address] : af.boxes) {
            const std::string a = Lower(address);
            if (a.empty() || known.count(a) != 0 || transportLower.find(a) != std::string::npos) continue;
            invented = true;
            ADD_FAILURE() << what << ": " << field << " address <" << address << "> is not the store's";
        }
    }
    f.invented += invented ? 1 : 0;

    // One recipient twice, unless the source's own headers list it twice.
    std::map<std::string, int> seen, sourceSeen;
    for (const char* field : {"to", "cc", "bcc"}) {
        if (auto it = eml.fields.find(field); it != eml.fields.end()) {
            for (const auto& b : it->second.boxes)
                if (!b.second.empty()) ++seen[Lower(b.second)];
            for (const std::string& g : it->second.groups) ++seen["group:" + Folded(g)];
        }
        if (auto it = source.fields.find(field); it != source.fields.end()) {
            for (const auto& b : it->second.boxes)
                if (!b.second.empty()) ++sourceSeen[Lower(b.second)];
        }
    }
    bool duplicate = false;
    for (const auto& [key, n] : seen) {
        if (n < 2 || sourceSeen[key] >= n) continue;
        duplicate = true;
        ADD_FAILURE() << what << ": " << key << " listed " << n << " times";
    }
    f.duplicates += duplicate ? 1 : 0;

    // Every row is there: by its SMTP address when the store gives one;
    // else by its other address or its name. A person the source's headers
    // name already counts as there as the headers name them.
    std::string recipientsRaw;
    for (const char* field : {"to", "cc", "bcc"})
        if (auto it = eml.fields.find(field); it != eml.fields.end()) recipientsRaw += it->second.raw + ",";
    const std::string recipientsFolded = Folded(recipientsRaw);
    for (const store::RecipientRow& r : rows) {
        ++f.rows;
        std::string smtp = U8(r.smtpAddress);
        if (!IsSmtp(smtp)) smtp = IsSmtp(U8(r.emailAddress)) ? U8(r.emailAddress) : std::string();
        const std::string name = Folded(U8(r.displayName));
        const std::string other = Lower(U8(r.emailAddress));
        bool present = false;
        for (const auto& [field, af] : eml.fields) {
            if (field == "from") continue;
            for (const auto& b : af.boxes) {
                const std::string a = Lower(b.second);
                if (!smtp.empty() && a == Lower(smtp)) present = true;
                if (!other.empty() && a == other) present = present || smtp.empty() || !transport.empty();
                if (!name.empty() && Folded(b.first) == name) present = present || smtp.empty() || !transport.empty();
            }
            for (const std::string& g : af.groups)
                if (!name.empty() && Folded(g) == name) present = present || smtp.empty();
        }
        // A source header that names the person in its own way.
        if (!present && !transport.empty() && !name.empty() && recipientsFolded.find(name) != std::string::npos)
            present = true;
        if (!present && name.empty() && smtp.empty() && other.empty()) present = true;  // a row naming nobody
        if (!present) {
            ++f.missingRows;
            ADD_FAILURE() << what << ": recipient row \"" << U8(r.displayName) << "\" <" << smtp << "|" << other
                          << "> is missing from " << recipientsRaw;
        }
    }

    // The Date: the message's own, else its submit time, else its delivery
    // time, to the second.
    bool wrong = false;
    int64_t want = 0;
    const bool hasSubmit = UnixTimeOf(props, 0x0039, want);
    int64_t delivery = 0;
    const bool hasDelivery = UnixTimeOf(props, 0x0E06, delivery);
    if (nonMail) {
        // A contact, task, appointment or journal entry written for a mail
        // client is dated by its delivery time (else by the save).
        if (hasDelivery) {
            GDateTime* dt = g_mime_utils_header_decode_date(eml.date.c_str());
            wrong = dt == nullptr || g_date_time_to_unix(dt) != delivery;
            if (dt) g_date_time_unref(dt);
            ++f.byDelivery;
        } else {
            ++f.undated;
        }
    } else if (source.hasDate) {
        ++f.byHeader;
        wrong = !eml.hasDate || eml.date != source.date;
    } else if (hasSubmit || hasDelivery) {
        if (!hasSubmit) want = delivery;
        ++(hasSubmit ? f.bySubmit : f.byDelivery);
        GDateTime* dt = eml.hasDate ? g_mime_utils_header_decode_date(eml.date.c_str()) : nullptr;
        wrong = dt == nullptr || g_date_time_to_unix(dt) != want;
        if (dt) g_date_time_unref(dt);
    } else {
        ++f.undated;
        wrong = eml.hasDate;
    }
    if (wrong) {
        ++f.wrongDates;
        ADD_FAILURE() << what << ": Date \"" << eml.date << "\", source \"" << source.date << "\", submit " << want
                      << ", delivery " << delivery;
    }
}

TEST(EmlSave, RecipientsAndDatesOfEverySampleMessage) {
    Figures f;
    for (const std::string& name : AllStoreNames()) {
        store::PstStore st;
        if (!OpenSample(st, name)) continue;  // a store the reader refuses has nothing to save
        for (const Msg& m : Messages(st)) {
            prepare::ItemPreparer item(st);
            item.outlookExpressSave = true;  // as an EML save does
            const fs::path file = item.PrepareItem(m.dataBid, m.subBid);
            if (file.empty()) continue;
            const std::vector<uint8_t> bytes = ReadFileBytes(file);
            store::MessageRecord rec = store::ReadMessage(st, m.dataBid, m.subBid);
            std::vector<store::RecipientRow> rows;
            try {
                rows = store::ReadRecipientRows(st, rec.subnodes);
            } catch (const std::exception&) {
            }
            char nid[32];
            std::snprintf(nid, sizeof nid, "0x%llx", static_cast<unsigned long long>(m.nid));
            Audit(std::string(bytes.begin(), bytes.end()), rec.props, rows, item.nonMailRewritten, name + " " + nid,
                  f);
        }
        st.ClearWorkFolder();
    }
    std::printf("EML audit: %zu files, %zu with an invented address, %zu listing a recipient twice, %zu of %zu "
                "recipient rows missing, %zu wrong Dates (%zu by header Date, %zu by submit time, %zu by delivery "
                "time, %zu undated)\n",
                f.files, f.invented, f.duplicates, f.missingRows, f.rows, f.wrongDates, f.byHeader, f.bySubmit,
                f.byDelivery, f.undated);
    EXPECT_GT(f.files, 470u);
    EXPECT_EQ(f.invented, 0u);
    EXPECT_EQ(f.duplicates, 0u);
    EXPECT_EQ(f.missingRows, 0u);
    EXPECT_EQ(f.wrongDates, 0u);
}

}  // namespace

namespace {

// The message files an EML save makes of the messages of one sample store,
// with each message's properties and recipient rows.
struct SavedMessage {
    uint64_t nid = 0;
    ParsedHeaders eml;
    std::map<uint16_t, std::wstring> strings;  // the sender and header properties
    std::vector<store::RecipientRow> rows;
    std::wstring Get(uint16_t id) const {
        auto it = strings.find(id);
        return it == strings.end() ? std::wstring() : it->second;
    }
};

std::vector<SavedMessage> SaveSample(const std::string& name) {
    std::vector<SavedMessage> out;
    store::PstStore st;
    if (!OpenSample(st, name)) return out;
    for (const Msg& m : Messages(st)) {
        prepare::ItemPreparer item(st);
        item.outlookExpressSave = true;
        const fs::path file = item.PrepareItem(m.dataBid, m.subBid);
        if (file.empty()) continue;
        const std::vector<uint8_t> bytes = ReadFileBytes(file);
        SavedMessage s;
        s.nid = m.nid;
        s.eml = Parse(std::string(bytes.begin(), bytes.end()));
        store::MessageRecord rec = store::ReadMessage(st, m.dataBid, m.subBid);
        s.rows = store::ReadRecipientRows(st, rec.subnodes);
        // Read now: a large value lives in a file of the working folder,
        // which the next item clears.
        for (uint16_t id : {0x007D, 0x0C1F, 0x5D01}) s.strings[id] = rec.props.GetString(id);
        out.push_back(std::move(s));
    }
    st.ClearWorkFolder();
    return out;
}

std::vector<std::string> Addresses(const ParsedHeaders& p, const char* field) {
    std::vector<std::string> out;
    if (auto it = p.fields.find(field); it != p.fields.end())
        for (const auto& b : it->second.boxes) out.push_back(Lower(b.second));
    return out;
}

// The four cases the recipient fault was reported with, each on its store.
TEST(EmlSave, ReportedRecipientCases) {
    struct Case {
        const char* what;
        const char* store;
        std::function<void(const std::vector<SavedMessage>&)> check;
    };
    const std::vector<Case> cases = {
        {"\"Last, First M.\" from the display list is the person the header names, not a second entry",
         "tika-body-types.pst",
         [](const std::vector<SavedMessage>& saved) {
             ASSERT_EQ(saved.size(), 4u);
             for (const SavedMessage& s : saved) {
                 const AddressField& to = s.eml.fields.at("to");
                 ASSERT_EQ(to.boxes.size(), 1u) << to.raw;
                 EXPECT_EQ(to.boxes[0].first, "Allison, Timothy B.");
                 EXPECT_EQ(to.boxes[0].second, "tallison@mitre.org");
                 EXPECT_TRUE(to.groups.empty()) << to.raw;
             }
         }},
        {"a Bcc list of 100 rows: each row once, with its own address", "gopst-support.pst",
         [](const std::vector<SavedMessage>& saved) {
             size_t longLists = 0;
             for (const SavedMessage& s : saved) {
                 std::set<std::string> want;
                 for (const store::RecipientRow& r : s.rows)
                     if (r.recipientType == 3 && IsSmtp(U8(r.smtpAddress))) want.insert(Lower(U8(r.smtpAddress)));
                 if (want.size() < 50) continue;
                 ++longLists;
                 const std::vector<std::string> bcc = Addresses(s.eml, "bcc");
                 const std::set<std::string> got(bcc.begin(), bcc.end());
                 EXPECT_EQ(got.size(), bcc.size()) << s.nid << " lists an address twice";
                 for (const std::string& a : bcc) EXPECT_TRUE(IsSmtp(a)) << a;
                 // Each row by its address, unless the message's own Bcc
                 // field names that person under another one.
                 const std::string ownBcc = Folded(U8(s.Get(0x007D)));
                 for (const store::RecipientRow& r : s.rows) {
                     const std::string a = Lower(U8(r.smtpAddress));
                     if (r.recipientType != 3 || !IsSmtp(a) || got.count(a) != 0) continue;
                     EXPECT_NE(ownBcc.find(Folded(U8(r.displayName))), std::string::npos) << s.nid << " misses " << a;
                 }
                 for (const std::string& a : got) EXPECT_TRUE(want.count(a) != 0 || ownBcc.find(a) != std::string::npos) << a;
             }
             EXPECT_GE(longLists, 9u);
         }},
        {"unquoted \"Last, First\" names of the source header stay as written, nothing added", "enron.pst",
         [](const std::vector<SavedMessage>& saved) {
             const SavedMessage* sent = nullptr;
             for (const SavedMessage& s : saved) sent = s.nid == 0x2002c4 ? &s : sent;
             ASSERT_NE(sent, nullptr);
             EXPECT_EQ(sent->eml.fields.at("to").raw,
                       "Harris, Steven </O=ENRON/OU=NA/CN=RECIPIENTS/CN=Sharris1>, Watson, Kimberly");
             EXPECT_EQ(sent->eml.fields.at("cc").raw, "Lokay, Michelle </O=ENRON/OU=NA/CN=RECIPIENTS/CN=Mlokay>");
             EXPECT_EQ(sent->eml.fields.at("from").raw, "Lokay");
             EXPECT_EQ(sent->eml.fields.count("bcc"), 0u);
         }},
        {"the sender's SMTP address (0x5D01) rather than a word of its name", "ost4k-pdf.ost",
         [](const std::vector<SavedMessage>& saved) {
             size_t checked = 0;
             for (const SavedMessage& s : saved) {
                 const std::string smtp = U8(s.Get(0x5D01));
                 if (smtp.empty() || !s.Get(0x007D).empty()) continue;
                 ++checked;
                 ASSERT_EQ(Addresses(s.eml, "from"), std::vector<std::string>{Lower(smtp)}) << s.nid;
             }
             EXPECT_GT(checked, 150u);
         }},
        {"a sender with only an Exchange address keeps that address", "pstsdk-empty-unicode.pst",
         [](const std::vector<SavedMessage>& saved) {
             ASSERT_EQ(saved.size(), 2u);
             for (const SavedMessage& s : saved) {
                 // An Exchange path with blanks is no addr-spec: read as written.
                 EXPECT_EQ(s.eml.fields.at("from").raw,
                           "Terry Mahaffey\t<" + U8(s.Get(0x0C1F)) + ">");
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<SavedMessage> saved = SaveSample(c.store);
        ASSERT_FALSE(saved.empty()) << c.store;
        c.check(saved);
    }
}

}  // namespace

namespace {

// pffexport's Recipients.txt files of one store, one row per entry:
// "type|display name|email address" (its own reading of the table).
std::multiset<std::string> PffexportRows(const std::string& storeName, const fs::path& scratch, bool& ok) {
    std::multiset<std::string> out;
    const fs::path target = scratch / storeName;
    const CommandResult r =
        RunCommand("pffexport -q -t " + Quote(target.string()) + " " + Quote(StorePath(storeName).string()) +
                   " >/dev/null 2>&1");
    const fs::path exported = target.string() + ".export";
    ok = r.exitCode == 0 && fs::is_directory(exported);
    if (!ok) return out;
    for (const auto& e : fs::recursive_directory_iterator(exported)) {
        if (e.path().filename() != "Recipients.txt") continue;
        // Only a message's own table, not those of its attachments.
        if (e.path().string().find("/Attachments/") != std::string::npos) continue;
        std::ifstream in(e.path());
        std::string line, name, email, type;
        auto flush = [&] {
            if (!name.empty() || !email.empty()) out.insert(type + "|" + name + "|" + email);
            name.clear(), email.clear(), type.clear();
        };
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t colon = line.find(':');
            if (line.empty()) flush();
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of('\t'));  // a name may start with a blank
            const std::string key = line.substr(0, colon);
            if (key == "Display name") name = value;
            if (key == "Email address") email = value;
            if (key == "Recipient type") type = Lower(value);
        }
        flush();
    }
    return out;
}

// The recipient rows the save works from are the rows pffexport reads, in
// every sample store both can read; each row once in the saved file is then
// checked by RecipientsAndDatesOfEverySampleMessage.
TEST(EmlSave, RecipientRowsAgreeWithPffexport) {
    MORVANE_SKIP_WITHOUT_HOST_TOOLS();
    if (RunCommand("command -v pffexport >/dev/null").exitCode != 0) GTEST_SKIP() << "pffexport is not installed";
    ScratchDir scratch;
    size_t stores = 0, rowsCompared = 0;
    for (const std::string& name : AllStoreNames()) {
        bool ok = false;
        const std::multiset<std::string> theirs = PffexportRows(name, scratch.path(), ok);
        if (!ok) continue;  // a store pffexport cannot read
        store::PstStore st;
        if (!OpenSample(st, name)) continue;
        std::multiset<std::string> ours;
        for (const Msg& m : Messages(st)) {
            store::MessageRecord rec = store::ReadMessage(st, m.dataBid, m.subBid);
            for (const store::RecipientRow& r : store::ReadRecipientRows(st, rec.subnodes)) {
                const char* type = r.recipientType == 2 ? "cc" : r.recipientType == 3 ? "bcc" : "to";
                ours.insert(std::string(type) + "|" + U8(r.displayName) + "|" + U8(r.emailAddress));
            }
        }
        ++stores;
        rowsCompared += theirs.size();
        // pffexport leaves out the tables of some items (meetings in a
        // calendar); every row it shows must be ours.
        std::vector<std::string> missing;
        std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(), std::back_inserter(missing));
        EXPECT_TRUE(missing.empty()) << name << ": " << missing.size() << " rows, first " << missing.front();
        if (name.find("ost4k-calendar") == std::string::npos) EXPECT_EQ(ours.size(), theirs.size()) << name;
    }
    std::printf("recipient rows against pffexport: %zu stores, %zu rows\n", stores, rowsCompared);
    EXPECT_GT(stores, 0u);
}

}  // namespace
