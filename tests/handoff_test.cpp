// The engine's hand-off reader: hand-off files made by the save path from
// the sample stores read back into handoff::Message, compared with what the
// store reader says; and damaged or hostile hand-off files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <cwctype>
#include <map>
#include <optional>
#include <set>

#include "export/engine_writer.h"
#include "handoff/conventions.h"
#include "handoff/property_file.h"
#include "handoff/reader.h"
#include "handoff/text_file.h"
#include "mime/mime_kit.h"
#include "platform/text.h"
#include "prepare/item_preparer.h"
#include "render/rtf_decompress.h"
#include "store/attachments.h"
#include "store/message_reader.h"
#include "store/named_props.h"
#include "store/pst_store.h"
#include "store/table_context.h"
#include "tests/test_support.h"
#include "tests/sample_messages.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Makes the three hand-off files of one item the way the save driver does
// for a PST or MSG save: the property file while the item is prepared, the
// message file copied to "EmlFile.Eml" in the working folder, the text
// file beside the property file. False when the item builds no message.
bool Produce(store::PstStore& st, prepare::ItemPreparer& item, const Msg& m, const fs::path& temp) {
    const fs::path propertyFile = temp / handoff::kPropertyFileName;
    // PrepareItem calls back with the item's property list while it works, and the property file
    // is written from that list then and there. The returned path is the message file, which is
    // copied below because the reader looks for it under a fixed name.
    const fs::path file = item.PrepareItem(m.dataBid, m.subBid, [&](const store::PropertyList& props, const store::SubnodeList&) {
        handoff::WritePropertyFile(props, st, propertyFile);
    });
    if (file.empty()) return false;
    std::error_code ec;
    const fs::path eml = st.GetWorkFolder() / handoff::kEmlFileName;
    // The error code is shared, but copy_file sets it afresh, so a failed removal does not count
    // by itself; what decides is whether the copy succeeded.
    fs::remove(eml, ec);
    fs::copy_file(file, eml, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    // The facts come from the preparer's current item, so this has to follow PrepareItem. The text
    // file is written last, and its success is the result of the whole function.
    return platform::WriteUtf16File(temp / handoff::kTextFileName, handoff::PropertyText(export_::ItemFactsOf(item.currentItem)));
}

[[maybe_unused]] std::vector<uint8_t> Utf16(const std::wstring& s) {
    const std::string b = platform::WideToUtf16Le(s);
    return std::vector<uint8_t>(b.begin(), b.end());
}

// A null property gives an empty text, so a missing property and an empty one look the same here;
// tests that care about the difference check the pointer. Type 0x001E is read as ANSI and anything
// else as UTF-16, where an odd last byte is dropped: 5 bytes are read as 4.
std::wstring Text(const handoff::Property* p) {
    if (p == nullptr) return {};
    const std::vector<uint8_t> b = p->value.Load();
    if (p->type == 0x001E) return platform::AnsiToWide(std::string(b.begin(), b.end()));
    return platform::Utf16LeToWide(b.data(), b.size() & ~size_t{1});
}

// Named properties are skipped, since their id does not identify them. The result points into the
// vector, so it holds only as long as the vector lives and is not changed.
const handoff::Property* FindIn(const std::vector<handoff::Property>& props, uint16_t id) {
    for (const handoff::Property& p : props)
        if (!p.name && p.id == id) return &p;
    return nullptr;
}

// Reads the low byte first: {0, 1, 0, 0} gives 256. A null property or one shorter than 4 bytes
// gives 0, so an expected 0 would not prove that the property exists.
uint32_t Int32(const handoff::Property* p) {
    if (p == nullptr) return 0;
    const std::vector<uint8_t> b = p->value.Load();
    if (b.size() < 4) return 0;
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Takes at most 8 bytes, low byte first; a shorter value counts as if it were filled up with zero
// bytes at the high end.
uint64_t Int64(const std::vector<uint8_t>& b) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8 && i < b.size(); ++i) v |= uint64_t(b[i]) << (8 * i);
    return v;
}

// Maps one character at a time by the C locale in force. Callers pass both sides of a comparison
// through it, so the two are treated alike.
std::wstring Lower(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}

// The value a store record carries into the property file, or nothing when
// the record gives no entry.
std::optional<std::vector<uint8_t>> RecordValue(const store::PropertyRecord& r) {
    // A length other than zero means that the bytes are in the record itself, and it must not
    // exceed the data held there. With length zero the value may lie in a file; no file, or an
    // empty or unreadable one, means that no entry is expected.
    if (r.length != 0) return std::vector<uint8_t>(r.data.begin(), r.data.begin() + r.length);
    if (r.valueFile.empty()) return std::nullopt;
    std::vector<uint8_t> b = ReadFileBytes(r.valueFile);
    if (b.empty()) return std::nullopt;
    return b;
}

// Totals over all stores, printed and held against minimums at the end of
// EverySampleItemReadsBack. The groups overlap: named properties also count in props, embedded
// messages in attachments, and recipients found by name in recipients.
struct Figures {
    size_t items = 0, props = 0, named = 0, attachments = 0, embedded = 0, recipients = 0, sameType = 0,
           byNameOnly = 0;
};

// Every property the store gives the item is in the message, with the
// same type and bytes; named ones under their property set and LID.
void ExpectPropertiesKept(store::PstStore& st, const store::PropertyList& props, const handoff::Message& m,
                          const std::string& what, Figures& f) {
    // The hand-off keeps the first of several records with the same id, so later ones are passed
    // over here; comparing them would fail against the first one's value. Named records are told
    // apart by set and LID together, as the same LID may occur in two sets.
    std::set<uint32_t> seenPlain;
    std::set<std::pair<std::wstring, uint16_t>> seenNamed;
    for (const store::PropertyRecord& r : props) {
        uint16_t lid = 0;
        std::wstring guid;
        const bool named = store::FindNamedPropertyName(st, r.id, lid, guid);
        const uint16_t tag = named ? lid : r.id;
        // The delivery time travels in the text file and not as an entry, whether it is stored
        // plainly or under a LID of the same number. The calling test compares it separately.
        if (tag == 0x0E06) continue;
        const auto value = RecordValue(r);
        // This comes before the duplicate checks, so a record without a value does not claim its
        // id, and a later record that has one is still compared.
        if (!value) continue;
        const handoff::Property* p = nullptr;
        if (named) {
            if (!seenNamed.insert({guid, lid}).second) continue;
            handoff::PropertyName n;
            // A failed ASSERT leaves only this helper; the test that called it goes on with the
            // item's attachments and recipients.
            ASSERT_TRUE(handoff::ParseGuidText(platform::WideToUtf8(guid), n.guid)) << what;
            n.lid = lid;
            p = m.FindNamed(n);
            ++f.named;
        } else {
            // An id of 0x8000 or above means nothing without a name from the store's map, so such
            // a record has no counterpart to look for.
            if (r.id >= 0x8000 || !seenPlain.insert(r.id).second) continue;
            p = m.Find(r.id);
        }
        ++f.props;
        ASSERT_NE(p, nullptr) << what << " property 0x" << std::hex << r.id;
        EXPECT_EQ(p->type, r.type) << what << " property 0x" << std::hex << r.id;
        EXPECT_EQ(p->value.Load(), *value) << what << " property 0x" << std::hex << r.id;
    }
}

// Attachments with the store's names and bytes; embedded messages with
// their subjects.
void ExpectAttachmentsKept(store::PstStore& st, const store::SubnodeList& subnodes, const handoff::Message& m,
                           const std::string& what, Figures& f) {
    std::vector<store::AttachmentRecord> records = store::ReadAttachments(st, subnodes, true);
    // Each attachment of the message can stand for one record only. Two records with the same name
    // and bytes therefore need two attachments, and one that was lost is not hidden by its twin.
    std::vector<bool> used(m.attachments.size(), false);
    for (const store::AttachmentRecord& r : records) {
        // A record without a name, or with neither data nor an embedded message, is not expected
        // in the message.
        if (r.name.empty()) continue;
        if (!r.embedded && !r.hasData) continue;
        bool found = false;
        for (size_t i = 0; i < m.attachments.size() && !found; ++i) {
            if (used[i]) continue;
            const handoff::Attachment& a = m.attachments[i];
            if (Text(FindIn(a.props, 0x3001)) != r.name) continue;
            const uint32_t method = Int32(FindIn(a.props, 0x3705));
            if (r.embedded) {
                // An embedded message has method 5 and a parsed message behind it; a plain file
                // has method 1.
                if (method != 5 || !a.embedded) continue;
                const std::wstring subject = r.embeddedProps.GetString(0x0037, true);
                // Trailing spaces are cut from both subjects before they are compared, so a
                // subject that lost its padding on the way still matches.
                std::wstring got = Text(a.embedded->Find(0x0037));
                while (!got.empty() && got.back() == L' ') got.pop_back();
                std::wstring want = subject;
                while (!want.empty() && want.back() == L' ') want.pop_back();
                EXPECT_EQ(got, want) << what << " embedded " << platform::WideToUtf8(r.name);
                ++f.embedded;
            } else {
                if (method != 1) continue;
                const handoff::Property* data = FindIn(a.props, 0x3701);
                // Different bytes are no failure yet, since another attachment of the same name
                // may follow. If none fits, found stays false and the check after the loop reports
                // it. An embedded message is settled by its name, and a different subject fails at
                // once.
                if (data == nullptr || data->value.Load() != r.DataBytes()) continue;
                EXPECT_EQ(Int32(FindIn(a.props, 0x0E20)), r.DataBytes().size());
                EXPECT_EQ(Text(FindIn(a.props, 0x3707)), r.name);
                if (!r.mimeType.empty()) {
                    EXPECT_EQ(Text(FindIn(a.props, 0x370E)), r.mimeType) << what;
                }
                // The id as the attachment had it, or the name the builder
                // stands in for a missing one; never the header's escaped form.
                EXPECT_EQ(Text(FindIn(a.props, 0x3712)), r.contentId.empty() ? r.name : r.contentId) << what;
            }
            used[i] = true;
            found = true;
            ++f.attachments;
        }
        EXPECT_TRUE(found) << what << " attachment " << platform::WideToUtf8(r.name)
                           << (r.embedded ? " (embedded)" : "");
    }
}

// Every recipient row with an Internet address is a recipient with that
// address (SMTP, a name, a type). The builder adds a display-list entry
// only when the message's own headers do not name that person already, so
// a row whose person the headers name with another address is found by
// name.
void ExpectRecipientsKept(store::PstStore& st, const store::SubnodeList& subnodes, const handoff::Message& m,
                          const std::string& what, Figures& f) {
    for (const store::RecipientRow& row : store::ReadRecipientRows(st, subnodes)) {
        // The SMTP address comes first. The other address stands in for it only when it contains
        // an @, so an Exchange path such as /O=ORG/CN=EP leaves the row out of the comparison.
        std::wstring address = row.smtpAddress;
        if (address.empty() && row.emailAddress.find(L'@') != std::wstring::npos) address = row.emailAddress;
        if (address.empty()) continue;
        const handoff::Recipient* byAddress = nullptr;
        const handoff::Recipient* byName = nullptr;
        // Remembers the first recipient that fits by address and the first that fits by name. The
        // whole list is gone through before either is used, because a match by address outranks
        // one by name that comes earlier.
        for (const handoff::Recipient& r : m.recipients) {
            if (!byAddress && Lower(Text(FindIn(r.props, 0x3003))) == Lower(address)) byAddress = &r;
            if (!byName && Lower(Text(FindIn(r.props, 0x3001))) == Lower(row.displayName)) byName = &r;
        }
        ++f.recipients;
        if (byAddress != nullptr) {
            EXPECT_EQ(Text(FindIn(byAddress->props, 0x3002)), L"SMTP") << what;
            EXPECT_EQ(Lower(Text(FindIn(byAddress->props, 0x39FE))), Lower(address)) << what;
            EXPECT_FALSE(Text(FindIn(byAddress->props, 0x3001)).empty()) << what;
            const uint32_t type = Int32(FindIn(byAddress->props, 0x0C15));
            EXPECT_TRUE(type >= 1 && type <= 3) << what;
            // A type that differs from the row's is counted and not failed, since the message's
            // own headers may have placed the person elsewhere. The check above still wants it
            // within 1 to 3.
            if (type == row.recipientType) ++f.sameType;
            continue;
        }
        ++f.byNameOnly;
        // Neither address nor name was found. The failure lists the name and address of each
        // recipient that was read, so the sample can be judged from the log alone.
        if (byName == nullptr) {
            std::string got;
            for (const handoff::Recipient& r : m.recipients)
                got += "[" + platform::WideToUtf8(Text(FindIn(r.props, 0x3001))) + " | " +
                       platform::WideToUtf8(Text(FindIn(r.props, 0x3003))) + "] ";
            ADD_FAILURE() << what << " recipient " << platform::WideToUtf8(address) << " got " << got;
        }
    }
}

// Every item of every sample store, made into hand-off files by the save
// path and read back.
TEST(Handoff, EverySampleItemReadsBack) {
    Figures f;
    size_t stores = 0;
    for (const std::string& name : AllStoreNames()) {
        store::PstStore st;
        if (!OpenSample(st, name)) continue;  // a store the reader refuses (password) has no items to hand off
        ++stores;
        // One temporary folder serves all items of the store, and each Produce writes over the
        // files of the item before it. An item therefore has to be read back before the next one
        // is made.
        ScratchDir temp;
        for (const Msg& msg : Messages(st)) {
            prepare::ItemPreparer item(st);
            if (!Produce(st, item, msg, temp.path())) continue;
            const std::string what = name + " nid " + std::to_string(msg.nid);
            handoff::Message m;
            std::wstring error;
            // A read that fails ends the whole test here, with the store's name and the item's nid
            // in the message to find it by.
            ASSERT_TRUE(handoff::ReadHandoff(st.GetWorkFolder(), temp.path(), m, error))
                << what << ": " << platform::WideToUtf8(error);
            EXPECT_TRUE(error.empty());
            ++f.items;

            // The item is read from the store once more, so the comparison rests on the store
            // reader and not on what the preparer passed along.
            store::MessageRecord rec = store::ReadMessage(st, msg.dataBid, msg.subBid);
            ExpectPropertiesKept(st, rec.props, m, what, f);
            // Zero stands for an item without a delivery time; nothing is asked of the message
            // then.
            const uint64_t delivery = rec.props.GetInt64(0x0E06);
            if (delivery != 0) {
                ASSERT_NE(m.Find(0x0E06), nullptr) << what;
                EXPECT_EQ(Int64(m.Find(0x0E06)->value.Load()), delivery) << what;
            }
            ASSERT_NE(m.Find(0x001A), nullptr) << what;
            // No property twice.
            std::set<uint16_t> ids;
            // Find gives back one property for an id and would hide a second, so the list itself
            // is walked. Named properties are left out because they share the id 0.
            for (const handoff::Property& p : m.props) {
                if (!p.name) {
                    EXPECT_TRUE(ids.insert(p.id).second) << what << " 0x" << std::hex << p.id;
                }
            }
            ExpectAttachmentsKept(st, rec.subnodes, m, what, f);
            ExpectRecipientsKept(st, rec.subnodes, m, what, f);
        }
        // The work folder holds the message file that ReadHandoff opens, so it is cleared after
        // the store's last item and not between items.
        st.ClearWorkFolder();
    }
    std::printf("hand-off read back: %zu stores, %zu items, %zu properties (%zu named), %zu attachments "
                "(%zu embedded), %zu recipients (%zu of the same type, %zu found by name only)\n",
                stores, f.items, f.props, f.named, f.attachments, f.embedded, f.recipients, f.sameType, f.byNameOnly);
    // Stores that do not open and items that build no message are skipped without a failure. These
    // minimums keep the test from passing when hardly anything was compared.
    EXPECT_GT(f.items, 470u);
    EXPECT_GT(f.attachments, 20u);
    EXPECT_GT(f.embedded, 1u);
    EXPECT_GT(f.named, 100u);
}


// A list shorter than the GUID leaves the remaining bytes zero; a longer one would be copied past
// its end, so callers give at most 16 bytes.
handoff::Guid GuidBytes(std::initializer_list<uint8_t> b) {
    handoff::Guid g{};
    std::copy(b.begin(), b.end(), g.begin());
    return g;
}

// PSETID_Address in its on-disk order.
const handoff::Guid kPsetidAddress =
    GuidBytes({0x04, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46});

// Contacts and distribution lists keep their named properties under the
// right property set and LID, with the store's bytes.
TEST(Handoff, ContactsKeepNamedPropertiesBySetAndLid) {
    struct Case {
        const char* store;
        const wchar_t* cls;
        uint16_t lid;  // a PSETID_Address property such items carry
    };
    const Case cases[] = {{"gopst-aspose-contacts.ost", L"IPM.Contact", 0x8005},  // PidLidFileUnder
                          {"javalibpst-dist-list.pst", L"IPM.Contact", 0x8005},
                          // PidLidDistributionListMembers, multi-valued binary
                          {"javalibpst-dist-list.pst", L"IPM.DistList", 0x8055}};
    for (const Case& c : cases) {
        store::PstStore st;
        ASSERT_TRUE(OpenSample(st, c.store)) << c.store;
        ScratchDir temp;
        // Counts the items of the wanted class in which the wanted property was found and
        // compared. Without it, a store where the class never turns up would pass.
        size_t checked = 0;
        for (const Msg& msg : Messages(st)) {
            prepare::ItemPreparer item(st);
            if (!Produce(st, item, msg, temp.path())) continue;
            store::MessageRecord rec = store::ReadMessage(st, msg.dataBid, msg.subBid);
            // Items of other classes in the same store are passed over, which is why
            // javalibpst-dist-list.pst can serve two cases.
            if (rec.props.GetString(0x001A) != c.cls) continue;
            handoff::Message m;
            std::wstring error;
            ASSERT_TRUE(handoff::ReadHandoff(st.GetWorkFolder(), temp.path(), m, error)) << platform::WideToUtf8(error);
            EXPECT_EQ(Text(m.Find(0x001A)), c.cls);
            // Every named property of the item: set, LID, type and bytes.
            size_t named = 0;
            for (const store::PropertyRecord& r : rec.props) {
                uint16_t lid = 0;
                std::wstring guid;
                if (!store::FindNamedPropertyName(st, r.id, lid, guid)) continue;
                const auto value = RecordValue(r);
                if (!value || lid == 0x0E06) continue;
                handoff::PropertyName n;
                ASSERT_TRUE(handoff::ParseGuidText(platform::WideToUtf8(guid), n.guid));
                n.lid = lid;
                const handoff::Property* p = m.FindNamed(n);
                ASSERT_NE(p, nullptr) << c.store << " LID 0x" << std::hex << lid;
                // The number a store gives a named property is valid in that store's own map only,
                // so the message carries 0 and the set and LID do the naming.
                EXPECT_EQ(p->id, 0);
                EXPECT_EQ(p->type, r.type);
                EXPECT_EQ(p->value.Load(), *value);
                ++named;
            }
            // A minimum for each item, so that one whose named properties were all skipped above
            // is noticed.
            EXPECT_GT(named, 5u) << c.store;
            // The wanted property under PSETID_Address, by the store's own map.
            for (const store::PropertyRecord& r : rec.props) {
                uint16_t lid = 0;
                std::wstring guid;
                // Here the set is compared as the store's text, while the lookup below uses the
                // fixed bytes of kPsetidAddress. A mistake in turning text into bytes would go
                // unseen in the loop above, where both sides come from the same text, but not
                // here.
                if (!store::FindNamedPropertyName(st, r.id, lid, guid) || lid != c.lid ||
                    guid != L"{00062004-0000-0000-c000-000000000046}")
                    continue;
                handoff::PropertyName want;
                want.guid = kPsetidAddress;
                want.lid = c.lid;
                const handoff::Property* p = m.FindNamed(want);
                ASSERT_NE(p, nullptr) << c.store << " " << platform::WideToUtf8(c.cls);
                EXPECT_EQ(p->type, r.type);
                EXPECT_EQ(p->value.Load(), *RecordValue(r));
                ++checked;
                break;
            }
        }
        EXPECT_GT(checked, 0u) << c.store << " " << platform::WideToUtf8(c.cls);
    }
}

// The by-value attachments of a store message, compared by name and bytes
// with an engine message's; embedded ones by subject, recursively.
void ExpectSameAttachments(store::PstStore& st, const store::SubnodeList& subnodes, const handoff::Message& m,
                           int depth, size_t& embedded) {
    std::vector<store::AttachmentRecord> records = store::ReadAttachments(st, subnodes, true);
    // Counts the records that should have come through at this level, for the comparison of totals
    // at the end; that one catches attachments the message has beyond the store's.
    size_t expected = 0;
    for (const store::AttachmentRecord& r : records) {
        if (r.name.empty() || (!r.embedded && !r.hasData)) continue;
        ++expected;
        const handoff::Attachment* match = nullptr;
        // The loop does not stop at the first match, so with two attachments of one name the last
        // would be compared for both records. The samples used here need distinct names within a
        // level.
        for (const handoff::Attachment& a : m.attachments)
            if (Text(FindIn(a.props, 0x3001)) == r.name) match = &a;
        ASSERT_NE(match, nullptr) << "depth " << depth << " " << platform::WideToUtf8(r.name);
        if (!r.embedded) {
            EXPECT_EQ(Int32(FindIn(match->props, 0x3705)), 1u);
            ASSERT_NE(FindIn(match->props, 0x3701), nullptr);
            EXPECT_EQ(FindIn(match->props, 0x3701)->value.Load(), r.DataBytes());
            continue;
        }
        // The counter is passed by reference through the recursion, so it adds up the embedded
        // messages of all depths.
        ++embedded;
        EXPECT_EQ(Int32(FindIn(match->props, 0x3705)), 5u);
        // The reference below needs a parsed message, so a missing one has to end this level
        // first.
        ASSERT_TRUE(match->embedded);
        const handoff::Message& inner = *match->embedded;
        std::wstring want = r.embeddedProps.GetString(0x0037, true);
        std::wstring got = Text(inner.Find(0x0037));
        while (!want.empty() && want.back() == L' ') want.pop_back();
        while (!got.empty() && got.back() == L' ') got.pop_back();
        EXPECT_EQ(got, want);
        // The class is compared with a fixed text and not with the store's, because an embedded
        // message comes back as ordinary mail.
        EXPECT_EQ(Text(inner.Find(0x001A)), L"IPM.Note");
        // The store's body comes through as one of the three bodies.
        const bool storeHasBody = r.embeddedProps.FindProperty(0x1000) || r.embeddedProps.FindProperty(0x1013) ||
                                  r.embeddedProps.FindProperty(0x1009);
        // Which of the three bodies arrives may differ from the one stored, so any of them is
        // accepted, and nothing is asked when the store has none.
        if (storeHasBody) {
            EXPECT_TRUE(inner.Find(0x1000) || inner.Find(0x1013) || inner.Find(0x1009)) << platform::WideToUtf8(want);
        }
        const std::wstring senderName = r.embeddedProps.GetString(0x0C1A);
        // The store's sender name is expected back only if the record has no 0x007D; with that
        // property present, the name is not compared.
        if (!senderName.empty() && r.embeddedProps.FindProperty(0x007D) == nullptr) {
            EXPECT_EQ(Text(inner.Find(0x0C1A)), senderName);
        }
        if (r.embeddedProps.GetInt64(0x0E06) != 0) {
            EXPECT_NE(inner.Find(0x0E06), nullptr);
        }
        // Goes down with the embedded message's own subnodes. A failed ASSERT further down ends
        // that level only, and the levels above still finish their comparison.
        ExpectSameAttachments(st, r.embeddedSubnodes, inner, depth + 1, embedded);
    }
    EXPECT_EQ(m.attachments.size(), expected) << "depth " << depth;
}

TEST(Handoff, EmbeddedMessagesBecomeMessages) {
    for (const char* name : {"pstsdk-submessage.pst", "rubymsg-msg-in-msg.pst", "tghanem-nested.pst"}) {
        store::PstStore st;
        ASSERT_TRUE(OpenSample(st, name));
        ScratchDir temp;
        // Starts afresh for each store, so each of the three has to contribute an embedded message
        // of its own.
        size_t embedded = 0;
        for (const Msg& msg : Messages(st)) {
            prepare::ItemPreparer item(st);
            if (!Produce(st, item, msg, temp.path())) continue;
            handoff::Message m;
            std::wstring error;
            ASSERT_TRUE(handoff::ReadHandoff(st.GetWorkFolder(), temp.path(), m, error)) << platform::WideToUtf8(error);
            store::MessageRecord rec = store::ReadMessage(st, msg.dataBid, msg.subBid);
            ExpectSameAttachments(st, rec.subnodes, m, 0, embedded);
        }
        EXPECT_GT(embedded, 0u) << name;
    }
}


// --- hand-off files made by hand -------------------------------------------

std::vector<uint8_t> Entry(uint16_t tag, uint16_t type, const std::string& name, const std::vector<uint8_t>& value,
                           std::optional<uint32_t> claimedLength = std::nullopt) {
    // The layout is tag, type and name length with 2 bytes each, the name, a 4-byte value length
    // and the value, low byte first throughout. Tag 0x0037 and type 0x001F with the name FAKE and
    // 10 bytes of value give 37 00 1F 00 04 00, FAKE, 0A 00 00 00 and the value: 24 bytes.
    std::vector<uint8_t> out = {uint8_t(tag), uint8_t(tag >> 8), uint8_t(type), uint8_t(type >> 8),
                                uint8_t(name.size()), uint8_t(name.size() >> 8)};
    for (char ch : name) out.push_back(static_cast<uint8_t>(ch));
    // A claimed length replaces the true one in the header without changing the bytes that follow,
    // which is how a test makes an entry that promises more than it holds.
    const uint32_t n = claimedLength.value_or(static_cast<uint32_t>(value.size()));
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(n >> (8 * i)));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Several tests expect exact values from this message: its subject, sender, date and body, and the
// order of its three recipients. A change here has to be followed there.
const char* const kSimpleEml =
    "From: \"Ann Lee\" <ann@example.com>\r\n"
    "To: \"Bob\" <bob@example.com>, \"Carl\" <Carl>\r\n"
    "Cc: \"Exchange Person\" </O=ORG/OU=SITE/CN=RECIPIENTS/CN=EP>\r\n"
    "Subject: Hello there\r\n"
    "Date: Fri, 08 Jul 2011 12:08:00 +0000\r\n"
    "Message-ID: <abc@example.com>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Body text\r\n";

// A hand-off lies in two folders: the message file in work, the property and text files in temp. A
// file that a test does not write is simply absent, and a new object starts with nothing in either
// folder.
struct Folders {
    ScratchDir work, temp;
    void Eml(const std::string& text) const {
        WriteFileBytes(work / handoff::kEmlFileName, std::vector<uint8_t>(text.begin(), text.end()));
    }
    void Prop(const std::vector<uint8_t>& bytes) const { WriteFileBytes(temp / handoff::kPropertyFileName, bytes); }
    void Text(const std::wstring& text) const { platform::WriteUtf16File(temp / handoff::kTextFileName, text); }
    bool Read(handoff::Message& m, std::wstring& error) const {
        return handoff::ReadHandoff(work.path(), temp.path(), m, error);
    }
};

// Goes through the same functions as the save path, so the layout of the text stays in one place.
// PropertyEntriesAsWritten expects the fixed icon index 0x100 and importance 2 back, and its own
// entry overrides the flags value 1. Callers pass NO as the path when there is no RTF file.
std::wstring PropertyTextOf(const std::wstring& rtfPath, uint64_t delivery, const std::wstring& cls) {
    prepare::CurrentItem ci;
    ci.rtfBodyFile = platform::PathFromWide(rtfPath);
    ci.deliveryTime = delivery;
    ci.messageClass = cls;
    ci.messageFlags = 1;
    ci.iconIndex = 0x100;
    ci.importance = 2;
    return handoff::PropertyText(export_::ItemFactsOf(ci));
}

TEST(Handoff, PropertyEntriesAsWritten) {
    // PR_SUBJECT with a 10-byte value: the bytes of the format's example.
    const std::vector<uint8_t> subject = Utf16(L"Hello");
    const std::string addressSet = "{00062004-0000-0000-c000-000000000046}";
    Folders f;
    f.Eml(kSimpleEml);
    // The entries cover the plain case and the exceptions: named by a set, a named id without a
    // set, a repeated tag, a tag the text file also supplies, and an empty value.
    f.Prop(Join({Entry(0x0037, 0x001F, "FAKE", subject),
                 Entry(0x8005, 0x001F, addressSet, Utf16(L"Lee, Ann")),
                 Entry(0x8123, 0x0003, "FAKE", {1, 0, 0, 0}),     // an unnamed named id: left out
                 Entry(0x0037, 0x001F, "FAKE", Utf16(L"Later")),  // the first one wins
                 Entry(0x0E07, 0x0003, "FAKE", {9, 0, 0, 0}),
                 Entry(0x3FFD, 0x0003, "FAKE", {})}));           // an empty value is kept as it is
    f.Text(PropertyTextOf(L"NO", 0x01CC3D6A4E1A7000ull, L"IPM.Note"));
    handoff::Message m;
    std::wstring error;
    ASSERT_TRUE(f.Read(m, error)) << platform::WideToUtf8(error);
    ASSERT_NE(m.Find(0x0037), nullptr);
    EXPECT_EQ(m.Find(0x0037)->value.Load(), subject);
    EXPECT_EQ(m.Find(0x0037)->type, 0x001F);
    handoff::PropertyName fileUnder;
    fileUnder.guid = kPsetidAddress;
    fileUnder.lid = 0x8005;
    ASSERT_NE(m.FindNamed(fileUnder), nullptr);
    EXPECT_EQ(m.FindNamed(fileUnder)->value.Load(), Utf16(L"Lee, Ann"));
    EXPECT_EQ(m.Find(0x8123), nullptr);
    EXPECT_EQ(Int32(m.Find(0x0E07)), 9u);  // the property file wins over the text file's 1
    // The pointer is checked first, because an empty value and a missing property have to be told
    // apart.
    ASSERT_NE(m.Find(0x3FFD), nullptr);
    EXPECT_TRUE(m.Find(0x3FFD)->value.Load().empty());
    // From the text file: the delivery time, and what the entries lack.
    EXPECT_EQ(Int64(m.Find(0x0E06)->value.Load()), 0x01CC3D6A4E1A7000ull);
    EXPECT_EQ(m.Find(0x0E06)->type, 0x0040);
    EXPECT_EQ(Text(m.Find(0x001A)), L"IPM.Note");
    EXPECT_EQ(Int32(m.Find(0x1080)), 0x100u);
    EXPECT_EQ(Int32(m.Find(0x0017)), 2u);
    // Find would return a single subject in either case, so the duplicates are counted in the list
    // itself.
    size_t subjects = 0;
    for (const handoff::Property& p : m.props) subjects += !p.name && p.id == 0x0037;
    EXPECT_EQ(subjects, 1u);

    // From the message: sender, recipients, body, date; the entries' subject stays.
    EXPECT_EQ(Text(m.Find(0x0C1A)), L"Ann Lee");
    EXPECT_EQ(Text(m.Find(0x0C1F)), L"ann@example.com");
    EXPECT_EQ(Text(m.Find(0x0C1E)), L"SMTP");
    EXPECT_EQ(Text(m.Find(0x0042)), L"Ann Lee");
    EXPECT_EQ(Text(m.Find(0x1000)), L"Body text\r\n");
    EXPECT_EQ(Text(m.Find(0x1035)), L"<abc@example.com>");
    // 2011-07-08 12:08:00 UTC.
    EXPECT_EQ(Int64(m.Find(0x0039)->value.Load()), (uint64_t{1310126880} + 11644473600ull) * 10000000ull);
    ASSERT_EQ(m.recipients.size(), 3u);
    struct Want {
        uint32_t type;
        const wchar_t* name;
        const wchar_t* address;
        const wchar_t* addressType;
    };
    const Want want[] = {{1, L"Bob", L"bob@example.com", L"SMTP"},
                         {1, L"Carl", nullptr, nullptr},  // a word from a display name, not an address
                         {2, L"Exchange Person", L"/O=ORG/OU=SITE/CN=RECIPIENTS/CN=EP", L"EX"}};
    for (size_t i = 0; i < 3; ++i) {
        const auto& r = m.recipients[i].props;
        EXPECT_EQ(Int32(FindIn(r, 0x0C15)), want[i].type) << i;
        EXPECT_EQ(Text(FindIn(r, 0x3001)), want[i].name) << i;
        EXPECT_EQ(Text(FindIn(r, 0x5FF6)), want[i].name) << i;
        EXPECT_EQ(Int32(FindIn(r, 0x0FFE)), 6u) << i;
        // Without an address both properties have to be absent, not just empty. The pointers are
        // compared because Text would give the same empty string for either.
        if (want[i].address == nullptr) {
            EXPECT_EQ(FindIn(r, 0x3003), nullptr) << i;
            EXPECT_EQ(FindIn(r, 0x3002), nullptr) << i;
            continue;
        }
        EXPECT_EQ(Text(FindIn(r, 0x3003)), want[i].address) << i;
        EXPECT_EQ(Text(FindIn(r, 0x3002)), want[i].addressType) << i;
        // The extra SMTP address goes with SMTP recipients only; the one of type EX must not have
        // it.
        EXPECT_EQ(FindIn(r, 0x39FE) != nullptr, std::wstring(want[i].addressType) == L"SMTP") << i;
    }
}

// The property file is read a block at a time: entries that straddle a
// block's end, a value larger than a block and a long run of small entries
// all come back byte for byte, as when the same bytes are parsed in memory.
TEST(Handoff, LargePropertyFilesReadBackWhole) {
    // Multiplying by 7 alone repeats every 256 bytes, so data from a whole block further on would
    // look right. Adding i / 251 breaks that: byte 65536 differs from byte 0 by 261, which is 5 in
    // a single byte.
    auto pattern = [](size_t n, uint8_t seed) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7 + i / 251);
        return v;
    };
    std::vector<std::vector<uint8_t>> values;
    std::vector<uint8_t> file;
    // Appends to the file and to the expected values together, so values[i] belongs to the entry
    // at position i. The entry is built before the value is moved away.
    auto add = [&](uint16_t tag, std::vector<uint8_t> value) {
        const std::vector<uint8_t> e = Entry(tag, 0x0102, "FAKE", value);
        file.insert(file.end(), e.begin(), e.end());
        values.push_back(std::move(value));
    };
    // An entry named FAKE has 14 bytes besides its value, so this one ends at 65516 + 14 = 65530.
    // The next entry's tag, type and name length fill the last 6 bytes of the block, and its name
    // begins in the following one.
    add(0x1001, pattern(65536 - 20, 1));   // ends just before the first block's end
    add(0x1002, pattern(40, 2));           // straddles it
    add(0x1003, pattern(200000, 3));       // larger than a block
    // The lengths run from 0 to 49 again and again, so empty values are among them. The tags reach
    // 0x4BB7, which stays below the named range and clear of the tags of the large values.
    for (uint16_t i = 0; i < 3000; ++i) add(uint16_t(0x4000 + i), pattern(i % 50, uint8_t(i)));
    add(0x1004, pattern(65536, 4));        // exactly a block, last
    Folders f;
    f.Eml(kSimpleEml);
    f.Prop(file);
    handoff::Message m;
    std::wstring error;
    ASSERT_TRUE(f.Read(m, error)) << platform::WideToUtf8(error);
    std::vector<handoff::Property> inMemory;
    ASSERT_TRUE(handoff::ParsePropertyEntries(file.data(), file.size(), inMemory, error));
    // The parser that works in memory has to find each entry too, so the two ways of reading can
    // be compared value by value below.
    ASSERT_EQ(inMemory.size(), values.size());
    const uint16_t tags[] = {0x1001, 0x1002, 0x1003};
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_NE(m.Find(tags[i]), nullptr) << i;
        EXPECT_EQ(m.Find(tags[i])->value.Load(), values[i]) << i;
    }
    ASSERT_NE(m.Find(0x1004), nullptr);
    EXPECT_EQ(m.Find(0x1004)->value.Load(), values.back());
    for (uint16_t i = 0; i < 3000; ++i) {
        const handoff::Property* p = m.Find(uint16_t(0x4000 + i));
        ASSERT_NE(p, nullptr) << i;
        // The small entries follow the three large ones, hence the offset of 3 into the expected
        // values.
        EXPECT_EQ(p->value.Load(), values[3 + i]) << i;
        EXPECT_EQ(inMemory[3 + i].value.Load(), values[3 + i]) << i;
    }
}

TEST(Handoff, GuidTextRoundTrip) {
    // The first three groups are stored with the low byte first: 04 20 06 00 is written as
    // 00062004 in the text. The last eight bytes keep their order.
    const uint8_t raw[16] = {0x04, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    handoff::Guid g{};
    ASSERT_TRUE(handoff::ParseGuidText(platform::WideToUtf8(store::GuidText(raw)), g));
    EXPECT_TRUE(std::equal(g.begin(), g.end(), raw));
    ASSERT_TRUE(handoff::ParseGuidText("{00062004-0000-0000-C000-000000000046}", g));
    EXPECT_EQ(g, kPsetidAddress);
    // Three of the bad texts are 38 characters long, just like a good one: the one with a G, the
    // one without braces and the one with a plus sign. Checking the length would not be enough.
    // FAKE has to fail as well, since it marks an entry that has no set.
    for (const char* bad : {"", "FAKE", "{00062004-0000-0000-C000-00000000004}", "{00062004-0000-0000-C000-00000000004G}",
                            "00062004-0000-0000-C000-000000000046xx", "{00062004+0000-0000-C000-000000000046}"})
        EXPECT_FALSE(handoff::ParseGuidText(bad, g)) << bad;
}

// Damaged and hostile hand-off files: a clear failure for the item, never a
// crash or a huge allocation; an attachment's name never becomes a path.
TEST(Handoff, BadInputFailsClearly) {
    const std::vector<uint8_t> good = Entry(0x0037, 0x001F, "FAKE", Utf16(L"Hello"));
    // The numbers come from a fixed seed, so a failure shows up again on the next run with the
    // same bytes.
    std::vector<uint8_t> garbage(4096);
    uint32_t seed = 12345;
    for (uint8_t& b : garbage) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    // An empty optional means that the file is not written at all, which is a different case from
    // a file that exists with nothing in it.
    struct Case {
        const char* what;
        std::optional<std::vector<uint8_t>> prop;
        std::optional<std::wstring> text;
        bool eml;
        const char* errorHas;  // null: the item reads
    };
    const std::wstring goodText = PropertyTextOf(L"NO", 0, L"IPM.Note");
    // The good entry is 24 bytes long, so the cuts fall where their names say: 3 bytes end inside
    // the type, 8 bytes end after two letters of the name, and one byte less than the whole ends
    // inside the value. For the false length, the error has to quote the number 0xFFFFFFFF in
    // decimal.
    const std::vector<Case> cases = {
        {"all three files", good, goodText, true, nullptr},
        {"no property file, no text file", std::nullopt, std::nullopt, true, nullptr},
        {"empty property file", std::vector<uint8_t>{}, goodText, true, nullptr},
        {"missing EmlFile.Eml", good, goodText, false, "EmlFile.Eml"},
        {"truncated in a header", std::vector<uint8_t>(good.begin(), good.begin() + 3), goodText, true, "11comtextjj.tProp"},
        {"truncated in a name", std::vector<uint8_t>(good.begin(), good.begin() + 8), goodText, true, "11comtextjj.tProp"},
        {"truncated in a value", std::vector<uint8_t>(good.begin(), good.end() - 1), goodText, true, "11comtextjj.tProp"},
        {"absurd value length", Join({good, Entry(0x1000, 0x001F, "FAKE", {1, 2}, 0xFFFFFFFFu)}), goodText, true,
         "4294967295"},
        {"name longer than the file", Join({good, std::vector<uint8_t>{0x37, 0, 0x1F, 0, 0xFF, 0xFF, 'F'}}), goodText,
         true, "11comtextjj.tProp"},
        {"neither FAKE nor a GUID", Entry(0x0037, 0x001F, "NOPE", {1, 2}), goodText, true, "NOPE"},
        {"garbage", garbage, goodText, true, "11comtextjj.tProp"},
        {"text file with three lines", good, std::wstring(L"EMAIL\r\nNO\r\n0\r\n"), true, "11comtextjj.t"},
        {"text file with a word for a number", good, std::wstring(L"EMAIL\r\nNO\r\nsoon\r\nIPM.Note\r\n0\r\n0\r\n0\r\n"),
         true, "delivery time"},
    };
    for (const Case& c : cases) {
        Folders f;
        if (c.eml) f.Eml(kSimpleEml);
        if (c.prop) f.Prop(*c.prop);
        if (c.text) f.Text(*c.text);
        handoff::Message m;
        // The message starts with a property in it, so the checks below show that a read replaces
        // the old content whether it succeeds or fails.
        m.Set(0x0001, 0x0003, {1, 2, 3, 4});  // whatever was there goes
        std::wstring error;
        const bool ok = f.Read(m, error);
        if (c.errorHas == nullptr) {
            EXPECT_TRUE(ok) << c.what << ": " << platform::WideToUtf8(error);
            // The subject tells which source was used: Hello comes from the property file, Hello
            // there from the message when there are no entries.
            EXPECT_EQ(Text(m.Find(0x0037)), c.prop && !c.prop->empty() ? L"Hello" : L"Hello there") << c.what;
            EXPECT_EQ(m.Find(0x0001), nullptr) << c.what;
            continue;
        }
        EXPECT_FALSE(ok) << c.what;
        EXPECT_NE(platform::WideToUtf8(error).find(c.errorHas), std::string::npos)
            << c.what << ": " << platform::WideToUtf8(error);
        // A failed read leaves nothing half filled, even where a good entry came before the
        // damaged one.
        EXPECT_TRUE(m.props.empty() && m.recipients.empty() && m.attachments.empty()) << c.what;
    }
    // An odd number of bytes is no UTF-16 text.
    Folders f;
    f.Eml(kSimpleEml);
    WriteFileBytes(f.temp / handoff::kTextFileName, {'E', 0, 'M'});
    handoff::Message m;
    std::wstring error;
    EXPECT_FALSE(f.Read(m, error));
    EXPECT_NE(platform::WideToUtf8(error).find("11comtextjj.t"), std::string::npos);
}

TEST(Handoff, LinksThatLeaveTheirFolderAreRefused) {
    MORVANE_SKIP_WITHOUT_LINKS();
    ScratchDir outside;
    // Both files outside are well formed, so a refusal can only come from where the link leads and
    // not from what it leads to.
    WriteFileBytes(outside / "secret.eml", std::vector<uint8_t>(kSimpleEml, kSimpleEml + std::strlen(kSimpleEml)));
    WriteFileBytes(outside / "secret.tProp", Entry(0x0037, 0x001F, "FAKE", Utf16(L"Secret")));
    {
        Folders f;
        fs::create_symlink(outside / "secret.eml", f.work / handoff::kEmlFileName);
        handoff::Message m;
        std::wstring error;
        EXPECT_FALSE(f.Read(m, error));
        EXPECT_NE(platform::WideToUtf8(error).find("outside"), std::string::npos) << platform::WideToUtf8(error);
    }
    {
        Folders f;
        f.Eml(kSimpleEml);
        // The property file is judged against the temp folder, as the message file above was
        // judged against work; each has to stay within its own.
        fs::create_symlink(outside / "secret.tProp", f.temp / handoff::kPropertyFileName);
        handoff::Message m;
        std::wstring error;
        EXPECT_FALSE(f.Read(m, error));
        EXPECT_NE(platform::WideToUtf8(error).find("outside"), std::string::npos) << platform::WideToUtf8(error);
    }
    {
        // A link that stays inside its folder is fine.
        Folders f;
        f.Eml(kSimpleEml);
        WriteFileBytes(f.temp / "props.bin", Entry(0x0037, 0x001F, "FAKE", Utf16(L"Inside")));
        fs::create_symlink(f.temp / "props.bin", f.temp / handoff::kPropertyFileName);
        handoff::Message m;
        std::wstring error;
        ASSERT_TRUE(f.Read(m, error)) << platform::WideToUtf8(error);
        EXPECT_EQ(Text(m.Find(0x0037)), L"Inside");
    }
    {
        // A dangling link.
        Folders f;
        fs::create_symlink(f.work / "nowhere.eml", f.work / handoff::kEmlFileName);
        handoff::Message m;
        std::wstring error;
        EXPECT_FALSE(f.Read(m, error));
        // For a link that leads nowhere the wording of the error is left open; it only has to be
        // there.
        EXPECT_FALSE(error.empty());
    }
}

// The RTF body file the text file names: taken only from inside the working
// folder, and only when the entries carry no compressed RTF; it holds the
// decompressed document, stored back in the uncompressed form.
TEST(Handoff, RtfBodyFileOnlyFromTheWorkingFolder) {
    const std::string rtf = "{\\rtf1\\ansi\\deff0 {\\fonttbl{\\f0 Arial;}}\\f0 Hello RTF\\par}";
    ScratchDir outside;
    WriteFileBytes(outside / "body.rtf", std::vector<uint8_t>(rtf.begin(), rtf.end()));
    struct Case {
        const char* what;
        bool inside;
        bool entryHasRtf;
        bool relative;
        bool expectFromFile;
    };
    const Case cases[] = {{"inside", true, false, false, true},
                          {"outside", false, false, false, false},
                          {"relative path", true, false, true, false},
                          {"entries carry RTF", true, true, false, false}};
    for (const Case& c : cases) {
        Folders f;
        f.Eml(kSimpleEml);
        // The file is put into the working folder in all four cases. When it is not used, the
        // reason is therefore the path in the text file or the entry, and not a missing file.
        WriteFileBytes(f.work / "body.Rtf", std::vector<uint8_t>(rtf.begin(), rtf.end()));
        // These three bytes are no valid compressed RTF. They still have to come back unchanged,
        // as a value from an entry is passed on without being interpreted.
        const std::vector<uint8_t> stored = {1, 2, 3};
        f.Prop(c.entryHasRtf ? Entry(0x1009, 0x0102, "FAKE", stored) : std::vector<uint8_t>{});
        // The relative path would name an existing file if it were joined to the working folder;
        // it is refused all the same.
        const fs::path path = c.relative ? fs::path("body.Rtf") : (c.inside ? f.work / "body.Rtf" : outside / "body.rtf");
        f.Text(PropertyTextOf(platform::PathToWide(path), 0, L"IPM.Note"));
        handoff::Message m;
        std::wstring error;
        ASSERT_TRUE(f.Read(m, error)) << c.what << ": " << platform::WideToUtf8(error);
        const handoff::Property* p = m.Find(0x1009);
        if (c.entryHasRtf) {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->value.Load(), stored) << c.what;
            continue;
        }
        if (!c.expectFromFile) {
            EXPECT_EQ(p, nullptr) << c.what;
            // The plain text body of the message fills in.
            EXPECT_NE(m.Find(0x1000), nullptr) << c.what;
            continue;
        }
        ASSERT_NE(p, nullptr) << c.what;
        EXPECT_EQ(p->type, 0x0102);
        const std::vector<uint8_t> value = p->value.Load();
        // The file holds plain RTF, while the property needs the compressed-value format with its
        // header. Unpacking the stored value has to give the exact document again.
        ASSERT_TRUE(render::IsRtfCompressedValue(value.data(), value.size()));
        std::vector<uint8_t> back;
        ASSERT_TRUE(render::DecompressRtf(value.data(), value.size(), back));
        EXPECT_EQ(std::string(back.begin(), back.end()), rtf);
        // With an RTF body the message's text is not taken as another body.
        EXPECT_EQ(m.Find(0x1000), nullptr);
    }
}

// Attachment names are names: one that looks like a path is kept as it is
// and never used to make a file.
TEST(Handoff, AttachmentNameWithPathSeparatorsStaysAName) {
    Folders f;
    // A NUL, a 0xFF and a line break are included, so a change made to the data as if it were text
    // would show.
    const std::vector<uint8_t> data = {'P', 'K', 0, 1, 2, 0xFF, '\r', '\n', 'x'};
    WriteFileBytes(f.work / "a.bin", data);
    mime::MimeKit kit;
    kit.SetSubject(L"names");
    kit.SetTextBody(L"see attached", L"text/plain");
    std::wstring derived;
    const struct {
        const wchar_t* name;
        const wchar_t* extension;
    } names[] = {{L"../../x", nullptr}, {L"..\\..\\evil.txt", L".txt"}, {L"/etc/passwd", nullptr}};
    for (const auto& n : names) {
        ASSERT_TRUE(kit.AddFileAttachment(f.work / "a.bin", derived));
        // The headers go to an attachment by index, and the one just added is the last.
        const size_t k = kit.GetNumAttachments() - 1;
        kit.AddAttachmentHeader(k, L"content-type", L"application/octet-stream");
        kit.AddAttachmentHeader(k, L"content-iD", n.name);
        kit.AddAttachmentHeader(k, L"Content-Disposition", std::wstring(L"attachment; filename=") + n.name);
    }
    ASSERT_TRUE(kit.SaveEml(f.work / handoff::kEmlFileName));
    // A file created one level up would add an entry next to the test's folder, so the entries
    // there are counted before the read and again after it. Nothing else may create or remove
    // entries there in between.
    const auto before = std::distance(fs::directory_iterator(f.work.path().parent_path()), fs::directory_iterator());
    // Two levels up is outside the test's own folder: a file named x may be
    // there already (another run's), so only a new or changed one is a fault.
    const fs::path escaped = f.work.path() / ".." / ".." / "x";
    std::error_code ec;
    const bool escapedBefore = fs::exists(escaped, ec);
    const auto escapedTime = escapedBefore ? fs::last_write_time(escaped, ec) : fs::file_time_type{};
    handoff::Message m;
    std::wstring error;
    ASSERT_TRUE(f.Read(m, error)) << platform::WideToUtf8(error);
    ASSERT_EQ(m.attachments.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const auto& a = m.attachments[i].props;
        EXPECT_EQ(Text(FindIn(a, 0x3001)), names[i].name);
        EXPECT_EQ(Text(FindIn(a, 0x3707)), names[i].name);
        EXPECT_EQ(FindIn(a, 0x3701)->value.Load(), data);
        EXPECT_EQ(Int32(FindIn(a, 0x0E20)), data.size());
        EXPECT_EQ(Int32(FindIn(a, 0x370B)), 0xFFFFFFFFu);
        // The extension is taken from the part after the last separator, be it a slash or a
        // backslash: ../../x has none in spite of its dots, and ..\..\evil.txt gives .txt.
        if (names[i].extension) {
            EXPECT_EQ(Text(FindIn(a, 0x3703)), names[i].extension);
        } else {
            EXPECT_EQ(FindIn(a, 0x3703), nullptr);
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(f.work.path().parent_path()), fs::directory_iterator()), before);
    if (escapedBefore) {
        EXPECT_EQ(fs::last_write_time(escaped, ec), escapedTime);
    } else {
        EXPECT_FALSE(fs::exists(escaped, ec));
    }
}

// A message built for the engine carries its attachments unencoded, and
// the engine gets every byte back exactly: bare CR and LF, a CR or LF
// last, NULs, every byte value, lines that start with dashes, an
// attachment nested in an embedded message, and an attachment (or an
// embedded message) that holds the very boundary first tried around it,
// which then gives way to another.
TEST(Handoff, UnencodedAttachmentsReadBackByteForByte) {
    std::string every;
    for (int i = 0; i < 256; ++i) every.push_back(static_cast<char>(i));
    const std::string taken = "=-TakenBoundary0123456789";
    // Contains the first-choice boundary both as the start of a part and as the closing line.
    // Taken literally, it would end the attachment early and add a part that does not exist.
    const std::string clash = "x\r\n--" + taken + "\r\nContent-Type: text/plain\r\n\r\nnot a part\r\n--" + taken + "--\r\n";
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"every.bin", every + every},
        {"endings.bin", std::string("a\nb\r\nc\rd\n\n.\r\nFrom x\n-x\n- -\n") + every},
        {"cr-last.bin", std::string("x\r\ny\r")},
        {"lf-last.bin", std::string("\0\0\n", 3)},
        {"crlf-last.bin", std::string("z\r\n")},
        {"empty-line-last.bin", std::string("z\n\r\n\n")},
        {"dashes-line.bin", std::string("one\n--=-boundary-like\ntwo")},
        {"dashes-first.bin", std::string("--first")},
        {"clash.bin", clash},
        {"big.bin", std::string(300000, '\n') + every},
    };
    // The same data goes through both encodings, so the result has to be equal whether the bytes
    // were sent as they are or in base64.
    for (const bool forEngine : {true, false}) {
        SCOPED_TRACE(forEngine ? "for the engine" : "for a mail client");
        Folders f;
        // The embedded message's own attachment holds the outer boundary too.
        mime::MimeKit inner;
        inner.SetBinaryParts(forEngine);
        inner.SetSubject(L"inner");
        inner.SetTextBody(L"inside", L"text/plain");
        std::wstring type;
        // The inner data ends in a lone CR, directly before the line break that belongs to the
        // boundary. A reader that strips line ends loosely would take it along.
        ASSERT_TRUE(inner.AddMemoryAttachment("inner.bin", every + clash + "\r", type));
        const std::string innerBytes = inner.ToBytes();

        mime::MimeKit kit;
        kit.SetBinaryParts(forEngine);
        // Sets the boundary to try first. As clash.bin contains it, the builder has to choose
        // another when the parts are not encoded.
        kit.SetAttachmentsBoundary(taken);
        kit.SetSubject(L"binary");
        kit.SetTextBody(L"see attached", L"text/plain");
        for (const auto& c : cases) {
            // The large one goes in through the overload that takes a shared string and the others
            // through the one that takes a plain string, so both are covered.
            if (std::string(c.name) == "big.bin")
                ASSERT_TRUE(kit.AddMemoryAttachment(c.name, std::make_shared<const std::string>(c.bytes), type));
            else
                ASSERT_TRUE(kit.AddMemoryAttachment(c.name, c.bytes, type));
        }
        // Added last, so that it is the final attachment when the message is read back; the checks
        // below rely on that position.
        ASSERT_TRUE(kit.AddMemoryAttachment("message.mht", innerBytes, type));
        const std::string built = kit.ToBytes();
        f.Eml(built);

        // Each attachment went in unencoded for the engine, base64 else.
        for (const auto& c : cases) {
            const size_t at = built.find(std::string("filename=") + c.name);
            ASSERT_NE(at, std::string::npos) << c.name;
            // Steps back from the file name to the boundary line that opens the part, so head
            // holds only that part's own headers and a neighbour's encoding cannot be mistaken for
            // it. The encoding header has to stand before the file name for this to work.
            const size_t partStart = built.rfind("\r\n--", at);
            const std::string head = built.substr(partStart, at - partStart);
            EXPECT_EQ(head.find("Content-Transfer-Encoding: binary") != std::string::npos, forEngine) << c.name;
        }
        // Checked for the engine only: base64 has no dash in its alphabet, so an encoded
        // attachment cannot contain the boundary and the first choice may stay.
        if (forEngine) EXPECT_EQ(built.find("boundary=\"" + taken + "\""), std::string::npos);

        handoff::Message m;
        std::wstring error;
        ASSERT_TRUE(f.Read(m, error)) << platform::WideToUtf8(error);
        ASSERT_EQ(m.attachments.size(), std::size(cases) + 1);
        for (size_t i = 0; i < std::size(cases); ++i) {
            const auto* data = FindIn(m.attachments[i].props, 0x3701);
            ASSERT_NE(data, nullptr) << cases[i].name;
            EXPECT_EQ(data->value.Load(), std::vector<uint8_t>(cases[i].bytes.begin(), cases[i].bytes.end()))
                << cases[i].name;
        }
        const handoff::Message* embedded = m.attachments.back().embedded.get();
        ASSERT_NE(embedded, nullptr);
        ASSERT_EQ(embedded->attachments.size(), 1u);
        const std::string innerWant = every + clash + "\r";
        EXPECT_EQ(FindIn(embedded->attachments[0].props, 0x3701)->value.Load(),
                  std::vector<uint8_t>(innerWant.begin(), innerWant.end()));
    }
}

// Messages nested deeper than the reader takes apart stay whole, by value.
TEST(Handoff, EmbeddingDepthIsBounded) {
    // Built from the inside out: the text starts as level 12, and each round wraps what is there
    // into the next level up, until level 0 is outermost. Each level has a boundary of its own, so
    // its closing line does not end another.
    std::string eml = "Subject: level 12\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\ninnermost\r\n";
    for (int level = 11; level >= 0; --level) {
        const std::string boundary = "b" + std::to_string(level);
        eml = "Subject: level " + std::to_string(level) +
              "\r\nDate: Fri, 08 Jul 2011 12:08:00 +0000\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
              "boundary=\"" + boundary + "\"\r\n\r\n--" + boundary +
              "\r\nContent-Type: text/plain\r\n\r\ntext\r\n--" + boundary +
              "\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment; filename=\"level " +
              std::to_string(level + 1) + ".eml\"\r\n\r\n" + eml + "\r\n--" + boundary + "--\r\n";
    }
    Folders f;
    f.Eml(eml);
    handoff::Message m;
    std::wstring error;
    ASSERT_TRUE(f.Read(m, error)) << platform::WideToUtf8(error);
    const handoff::Message* at = &m;
    int depth = 0;
    // Follows the single attachment down for as long as it was parsed into a message. It stops at
    // the first one that was kept as bytes, which is where the limit took effect.
    while (at->attachments.size() == 1 && at->attachments[0].embedded) {
        const handoff::Attachment& a = at->attachments[0];
        EXPECT_EQ(Int32(FindIn(a.props, 0x3705)), 5u);
        // The attachment is named after the inner message's subject, without the .eml of the file
        // name in its header.
        EXPECT_EQ(Text(FindIn(a.props, 0x3001)), L"level " + std::to_wstring(depth + 1));
        at = a.embedded.get();
        ++depth;
        EXPECT_EQ(Text(at->Find(0x0037)), L"level " + std::to_wstring(depth));
        // No text file supplies a delivery time here, and the only time these messages carry is
        // their Date header.
        EXPECT_NE(at->Find(0x0E06), nullptr);
    }
    // The test needs the limit to be below the 12 levels it builds; otherwise no level would be
    // left over for the checks that follow.
    EXPECT_EQ(depth, handoff::kMaxEmbeddedDepth);
    ASSERT_EQ(at->attachments.size(), 1u);
    const auto& last = at->attachments[0].props;
    EXPECT_EQ(Int32(FindIn(last, 0x3705)), 1u);
    EXPECT_EQ(Text(FindIn(last, 0x370E)), L"message/rfc822");
    const std::vector<uint8_t> bytes = FindIn(last, 0x3701)->value.Load();
    // The innermost text has to be found in the raw bytes, which shows that nothing beneath the
    // limit was cut off.
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("innermost"), std::string::npos);
}


// Real hand-off files with bytes changed, cut or repeated: every read ends
// with a message or a clear error, and what is read never exceeds what the
// file holds.
TEST(Handoff, DamagedRealFilesNeverCrash) {
    store::PstStore st;
    ASSERT_TRUE(OpenSample(st, "rubymsg-attach-inline.pst"));
    ScratchDir temp;
    std::vector<uint8_t> prop, eml;
    for (const Msg& msg : Messages(st)) {
        prepare::ItemPreparer item(st);
        if (!Produce(st, item, msg, temp.path())) continue;
        std::vector<uint8_t> p = ReadFileBytes(temp / handoff::kPropertyFileName);
        std::vector<uint8_t> e = ReadFileBytes(st.GetWorkFolder() / handoff::kEmlFileName);
        // Keeps the files of the item with the longest message. Both are taken from the same item
        // and read at once, because the next Produce writes over them.
        if (e.size() > eml.size()) {
            prop = std::move(p);
            eml = std::move(e);
        }
    }
    // These sizes also protect the changes below: with fewer than 5 bytes, the position for the
    // huge length could not be chosen within the data.
    ASSERT_GT(prop.size(), 100u);
    ASSERT_GT(eml.size(), 1000u);
    uint32_t seed = 7;
    // Gives a number from 0 to below - 1, or 0 when below is 0, which avoids dividing by zero. The
    // lowest 8 bits are dropped because in a generator of this kind they repeat after a short run.
    auto next = [&](uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return below == 0 ? 0u : (seed >> 8) % below;
    };
    // Takes its input by value, so each round damages a fresh copy of the real file and the damage
    // does not pile up.
    auto mutate = [&](std::vector<uint8_t> b) {
        switch (next(4)) {
            case 0:  // flip a few bytes
                for (int i = 0, n = 1 + int(next(8)); i < n; ++i) b[next(uint32_t(b.size()))] = uint8_t(next(256));
                break;
            case 1:  // cut
                b.resize(next(uint32_t(b.size())));
                break;
            case 2: {  // a length field made huge
                // The position is at most size - 5, so the four bytes written from there stay
                // inside the data.
                const size_t at = next(uint32_t(b.size() - 4));
                for (int i = 0; i < 4; ++i) b[at + i] = 0xFF;
                break;
            }
            default: {  // a stretch repeated
                const size_t from = next(uint32_t(b.size())), len = next(64);
                // The end is held to the size of the data, so a stretch chosen near the end gets
                // shorter; with length 0 nothing is inserted.
                const std::vector<uint8_t> piece(b.begin() + from, b.begin() + std::min(b.size(), from + len));
                b.insert(b.begin() + next(uint32_t(b.size())), piece.begin(), piece.end());
            }
        }
        return b;
    };
    size_t refused = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::vector<uint8_t> bad = mutate(prop);
        std::vector<handoff::Property> props;
        std::wstring error;
        if (handoff::ParsePropertyEntries(bad.data(), bad.size(), props, error)) {
            // A length claimed in a damaged header must not turn into a value of that size: all
            // values together can hold no more than the bytes that were given.
            uint64_t total = 0;
            for (const handoff::Property& p : props) total += p.value.Size();
            EXPECT_LE(total, bad.size());
        } else {
            EXPECT_FALSE(error.empty());
            EXPECT_TRUE(props.empty());
            ++refused;
        }
    }
    // Some changes only touch the inside of a value and still parse. This minimum shows that a
    // good share of the 3000 rounds did break the structure and was refused.
    EXPECT_GT(refused, 500u);
    Folders f;
    // The property file stays whole in this part and there is no text file, so the message file
    // alone is damaged.
    f.Prop(prop);
    for (int round = 0; round < 300; ++round) {
        const std::vector<uint8_t> bad = mutate(eml);
        WriteFileBytes(f.work / handoff::kEmlFileName, bad);
        handoff::Message m;
        std::wstring error;
        // A damaged message may still be read, since the parser makes what it can of it; only a
        // refusal is held to a rule, which is to give a reason.
        if (!f.Read(m, error)) {
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
