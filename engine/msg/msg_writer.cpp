/*
 * Writes one message as one MSG file, a compound file of nested storages and streams. BuildMsg has
 * Builder walk the message, its recipients and its attachments, going into embedded messages by
 * recursion, and lay each property out as a 16-byte entry plus, where the value does not fit
 * there, a stream of its own. All levels share one NameMap, which hands out ids as named
 * properties are met, so its mapping storage can only be written after the walk. MsgWriter then
 * turns the layout into bytes, at once in AddItem or ahead of the turn in BuildItem, and gives the
 * file its target name only where that name is still free.
 */
#include "engine/msg/msg_writer.h"

#include "platform/file_system.h"
#include "platform/native_file.h"
#include "platform/text.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <system_error>

#include "engine/cfb/cfb_writer.h"
#include "store/property_ids.h"

namespace engine::msg {

namespace {

namespace tag = store::tag;
using store::kMultipleValues;
using store::kPtypBinary;
using store::kPtypBoolean;
using store::kPtypCurrency;
using store::kPtypErrorCode;
using store::kPtypFloating32;
using store::kPtypFloating64;
using store::kPtypFloatingTime;
using store::kPtypGuid;
using store::kPtypInteger16;
using store::kPtypInteger32;
using store::kPtypInteger64;
using store::kPtypObject;
using store::kPtypRestriction;
using store::kPtypRuleAction;
using store::kPtypServerId;
using store::kPtypString;
using store::kPtypString8;
using store::kPtypTime;

constexpr uint32_t kAttachEmbeddedMsg = 5;
constexpr uint32_t kStoreUnicodeOk = 0x00040000;

// Readable and writable, as Outlook marks the properties of a saved item.
constexpr uint32_t kEntryFlags = 0x2 | 0x4;

// Set by BuildMsg on the root storage alone; the storages of embedded messages get no class id
// here.
const cfb::Clsid kMsgClsid = {0x0B, 0x0D, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// PS_MAPI and PS_PUBLIC_STRINGS have fixed GUID indexes 1 and 2 and are not
// listed in the GUID stream.
const Guid kPsMapi = {0x28, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
const Guid kPsPublicStrings = {0x29, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Values at least this big and held in a file are copied from the file
// while writing instead of being loaded.
constexpr uint64_t kStreamFromFileAt = 64 * 1024;

// Low byte first, whatever the machine's own order: 0x1234 becomes 34 12. Put32 does the same with
// four bytes.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
// Reads what Put32 writes. There is no bounds check here, so the caller makes sure that at + 3
// lies inside `v`.
uint32_t Get32(const std::vector<uint8_t>& v, size_t at) {
    return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (uint32_t(v[at + 3]) << 24);
}

// Widens char by char, which is right for ASCII only; its one caller passes hex digits.
std::u16string Ascii16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Eight upper-case digits, padded with zeros, and the terminator fill the nine chars: 10 gives
// 0000000A.
std::u16string Hex8(uint32_t v) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08X", v);
    return Ascii16(buf);
}

// The name of a value's stream or storage is its tag in hex, id first and then type: 0x00020102
// gives "__substg1.0_00020102".
std::u16string SubstgName(uint32_t tag) { return u"__substg1.0_" + Hex8(tag); }

// The CRC-32 of the named-property hash (reflected 0xEDB88320, starting at
// 0 and not inverted at the end).
uint32_t NameCrc(const std::vector<uint8_t>& bytes) {
    // Built at the first call; the language makes this initialisation happen once even when
    // several threads arrive together.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t crc = 0;
    // One table step per byte. As the sum starts at 0, an empty name gives 0, leading zero bytes
    // leave it at 0, and the single byte 0x01 gives table[1], 0x77073096.
    for (uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc;
}

// UTF-16 in low-byte-first order, without a terminator. Where wchar_t has 32 bits, a character
// above 0xFFFF is split into a surrogate pair; where it has 16, the pairs are there already and
// pass through unit by unit.
std::vector<uint8_t> Utf16Bytes(const std::wstring& s) {
    std::vector<uint8_t> out;
    out.reserve(s.size() * 2);
    for (wchar_t wc : s) {
        uint32_t c = uint32_t(wc);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            // For U+1F600 this leaves 0xF600: the upper ten bits, 0x3D, give 0xD83D and the lower
            // ten, 0x200, give 0xDE00.
            c -= 0x10000;
            Put16(out, uint16_t(0xD800 + (c >> 10)));
            Put16(out, uint16_t(0xDC00 + (c & 0x3FF)));
        } else {
            Put16(out, uint16_t(c));
        }
    }
    return out;
}

// 0 stands for a type of varying or unknown size. A GUID has a size here although a single one
// goes into a stream, because MultiValue cuts lists of GUIDs by it.
size_t FixedSize(uint16_t base) {
    switch (base) {
        case kPtypInteger16: return 2;
        case kPtypInteger32: case kPtypFloating32: case kPtypErrorCode: case kPtypBoolean: return 4;
        case kPtypFloating64: case kPtypCurrency: case kPtypFloatingTime: case kPtypInteger64: case kPtypTime: return 8;
        case kPtypGuid: return 16;
        default: return 0;
    }
}

// The types whose value sits in the last eight bytes of the property's entry. A type with the
// multiple-values flag matches neither this list nor that of InStream, which is how Value comes to
// MultiValue.
bool InEntry(uint16_t type) {
    switch (type) {
        case kPtypInteger16: case kPtypInteger32: case kPtypFloating32: case kPtypFloating64: case kPtypCurrency: case kPtypFloatingTime:
        case kPtypErrorCode: case kPtypBoolean: case kPtypInteger64: case kPtypTime:
            return true;
        default:
            return false;
    }
}

// The types whose value gets a stream of its own, the entry then holding only its size.
bool InStream(uint16_t type) {
    switch (type) {
        case kPtypString8: case kPtypString: case kPtypBinary: case kPtypGuid: case kPtypServerId:
        case kPtypRestriction: case kPtypRuleAction:
            return true;
        default:
            return false;
    }
}

// The named properties of the whole file: every name gets 0x8000 + its
// index, in the order first met.
class NameMap {
public:
    // The property id for `name`, or 0 when the file is full.
    uint16_t IdOf(const PropertyName& name) {
        // The search covers the names of the whole file, so a name used by the message, a
        // recipient and an embedded message has one id throughout.
        for (size_t i = 0; i < names_.size(); ++i)
            if (names_[i] == name) return uint16_t(0x8000 + i);
        // With 0x7FFF names the last id given is 0xFFFE. As real ids start at 0x8000, 0 cannot be
        // mistaken for one.
        if (names_.size() >= 0x7FFF) return 0;
        names_.push_back(name);
        return uint16_t(0x8000 + names_.size() - 1);
    }

    // Adds the mapping storage with its GUID, entry and string streams and
    // the hash buckets that are not empty.
    bool Write(cfb::CompoundFileWriter& w) const {
        // To be called once the whole message has been walked: a name met later would have an id
        // but no entry in the mapping.
        const int st = w.AddStorage(cfb::CompoundFileWriter::kRoot, u"__nameid_version1.0");
        if (st < 0) return false;
        std::vector<Guid> guids;
        std::vector<uint8_t> guidStream, entryStream, stringStream;
        std::map<uint16_t, std::vector<uint8_t>> buckets;
        for (size_t i = 0; i < names_.size(); ++i) {
            const PropertyName& n = names_[i];
            uint16_t guidIndex;
            if (n.guid == kPsMapi) {
                guidIndex = 1;
            } else if (n.guid == kPsPublicStrings) {
                guidIndex = 2;
            } else {
                // GUIDs other than the two fixed ones are numbered from 3 in the order first met,
                // and each is stored once in the GUID stream.
                size_t g = 0;
                while (g < guids.size() && guids[g] != n.guid) ++g;
                if (g == guids.size()) {
                    guids.push_back(n.guid);
                    guidStream.insert(guidStream.end(), n.guid.begin(), n.guid.end());
                }
                guidIndex = uint16_t(3 + g);
            }
            const uint16_t kind = n.isString ? 1 : 0;
            // The lowest bit tells a string name from a numeric one and the rest is the GUID
            // index: index 3 gives 7 for a string and 6 for a number.
            const uint16_t indexKind = uint16_t((guidIndex << 1) | kind);
            uint32_t key;
            uint32_t idOrOffset;
            if (n.isString) {
                const std::vector<uint8_t> bytes = Utf16Bytes(n.name);
                // The offset points at the length in front of the name. A three-letter name takes
                // 4 + 6 bytes and is padded to 12, so the next one starts at 12; the length stays
                // 6, without the padding.
                idOrOffset = uint32_t(stringStream.size());
                Put32(stringStream, uint32_t(bytes.size()));
                stringStream.insert(stringStream.end(), bytes.begin(), bytes.end());
                while (stringStream.size() % 4) stringStream.push_back(0);
                key = NameCrc(bytes);
            } else {
                idOrOffset = n.lid;
                key = n.lid;
            }
            // Eight bytes per name, in index order: the entry at 8 * i describes the property id
            // 0x8000 + i.
            Put32(entryStream, idOrOffset);
            Put16(entryStream, indexKind);
            Put16(entryStream, uint16_t(i));
            // The names are spread over 31 buckets, 0x1000 to 0x101E. The number 0x8005 with
            // indexKind 6 gives 0x8003, which leaves 4 when divided by 31, so it goes into 0x1004.
            // A bucket entry looks like one of the entry stream, but a string name is given by its
            // CRC instead of its offset.
            std::vector<uint8_t>& b = buckets[uint16_t(0x1000 + (key ^ indexKind) % 0x1F)];
            Put32(b, key);
            Put16(b, indexKind);
            Put16(b, uint16_t(i));
        }
        // These three streams are added even when the message has no named property and they are
        // empty.
        if (w.AddStream(st, SubstgName(0x00020102), std::move(guidStream)) < 0) return false;
        if (w.AddStream(st, SubstgName(0x00030102), std::move(entryStream)) < 0) return false;
        if (w.AddStream(st, SubstgName(0x00040102), std::move(stringStream)) < 0) return false;
        // The bucket number takes the place of the property id in the stream name: 0x1004 gives
        // "__substg1.0_10040102".
        for (auto& [bucket, bytes] : buckets)
            if (w.AddStream(st, SubstgName((uint32_t(bucket) << 16) | 0x0102), std::move(bytes)) < 0) return false;
        return true;
    }

private:
    // A name's position is its id less 0x8000, so names may only be added at the end: removing or
    // sorting them would change ids already written into entries.
    std::vector<PropertyName> names_;
};

// Decides the length of the header before the property entries: 32 bytes for the top message, 24
// for an embedded one.
enum class Level { Top, Embedded };

// Lays a message out in `w_`. A method that returns false has left a half-finished layout behind,
// so the compound file must then be dropped, as the callers of BuildMsg do with their local one.
class Builder {
public:
    Builder(cfb::CompoundFileWriter& w, std::wstring& error) : w_(w), error_(error) {}

    // Lays out one message in `storage`: its own properties first, then a storage for each
    // recipient and each attachment. The limits are checked before anything is added for this
    // message.
    bool Message(int storage, const engine::Message& m, Level level, int depth) {
        // The top message has depth 0 and each embedded one its parent's depth plus one; a message
        // at exactly the limit still passes. This also bounds the recursion.
        if (depth > kMaxEmbeddingDepth) return Fail(L"embedded messages nest more than " +
                                                    std::to_wstring(kMaxEmbeddingDepth) + L" deep");
        if (m.recipients.size() > kMaxRowsPerMessage)
            return Fail(L"the message has " + std::to_wstring(m.recipients.size()) +
                        L" recipients; an MSG file holds at most " + std::to_wstring(kMaxRowsPerMessage));
        if (m.attachments.size() > kMaxRowsPerMessage)
            return Fail(L"the message has " + std::to_wstring(m.attachments.size()) +
                        L" attachments; an MSG file holds at most " + std::to_wstring(kMaxRowsPerMessage));
        // Eight zero bytes and four counts make 24; the top message is filled up with zeros to 32.
        // The streams of recipients and attachments have the eight zero bytes alone.
        std::vector<uint8_t> header(8, 0);
        const uint32_t nr = uint32_t(m.recipients.size()), na = uint32_t(m.attachments.size());
        Put32(header, nr);  // next recipient id
        Put32(header, na);  // next attachment id
        Put32(header, nr);
        Put32(header, na);
        if (level == Level::Top) header.resize(32, 0);

        std::vector<uint8_t> stream = std::move(header);
        // Made before the support mask, as these lists are Unicode strings and so call for the
        // flag even if the message had none. Properties takes only pointers to them, so they have
        // to live until it returns.
        const std::vector<Property> display = DisplayLists(m);
        std::vector<Extra> extra;
        if (const auto mask = SupportMask(m, display)) extra.push_back({tag::kStoreSupportMask, kPtypInteger32, *mask});
        if (!Properties(storage, m.props, extra, stream, false, &display)) return false;
        if (w_.AddStream(storage, u"__properties_version1.0", std::move(stream)) < 0)
            return Fail(L"cannot add the property stream");

        for (size_t i = 0; i < m.recipients.size(); ++i) {
            const int st = w_.AddStorage(storage, u"__recip_version1.0_#" + Hex8(uint32_t(i)));
            if (st < 0) return Fail(L"cannot add a recipient storage");
            std::vector<Extra> extra;
            // The position serves as row id only when the recipient brings none; the source's own
            // number is kept.
            if (!Has(m.recipients[i].props, tag::kRowId)) extra.push_back({tag::kRowId, kPtypInteger32, uint32_t(i)});
            std::vector<uint8_t> s(8, 0);
            if (!Properties(st, m.recipients[i].props, extra, s)) return false;
            if (w_.AddStream(st, u"__properties_version1.0", std::move(s)) < 0)
                return Fail(L"cannot add a property stream");
        }

        for (size_t i = 0; i < m.attachments.size(); ++i) {
            const Attachment& a = m.attachments[i];
            const int st = w_.AddStorage(storage, u"__attach_version1.0_#" + Hex8(uint32_t(i)));
            if (st < 0) return Fail(L"cannot add an attachment storage");
            std::vector<Extra> extra;
            if (!Has(a.props, tag::kAttachNumber)) extra.push_back({tag::kAttachNumber, kPtypInteger32, uint32_t(i)});
            // An embedded message is method 5 whatever the source said.
            if (a.embedded) extra.push_back({tag::kAttachMethod, kPtypInteger32, kAttachEmbeddedMsg});
            std::vector<uint8_t> s(8, 0);
            // The last argument leaves out a data property the attachment itself carries, since
            // its id is used just below for the embedded message.
            if (!Properties(st, a.props, extra, s, a.embedded != nullptr)) return false;
            if (a.embedded) {
                // The entry of the embedded message's storage.
                Put32(s, (uint32_t(tag::kAttachDataBinary) << 16) | kPtypObject);
                Put32(s, kEntryFlags);
                // An object has no byte count, so the size field is filled with ones.
                Put32(s, 0xFFFFFFFF);
                Put32(s, 0);
                const int inner = w_.AddStorage(st, SubstgName((uint32_t(tag::kAttachDataBinary) << 16) | kPtypObject));
                if (inner < 0) return Fail(L"cannot add an embedded message storage");
                // The embedded message goes through the same Builder, so its named properties join
                // the one mapping at the root and it gets no mapping storage of its own.
                if (!Message(inner, *a.embedded, Level::Embedded, depth + 1)) return false;
            }
            if (w_.AddStream(st, u"__properties_version1.0", std::move(s)) < 0)
                return Fail(L"cannot add a property stream");
        }
        return true;
    }

    // Filled by Message at every depth; BuildMsg writes it out afterwards.
    NameMap names;

private:
    // A 32-bit value set by the builder. Properties enters these first, so each takes the place of
    // a property with the same id from the source.
    struct Extra {
        uint16_t id;
        uint16_t type;
        uint32_t value;
    };

    // Keeps the first text, so the cause found deepest down is not replaced on the way up. It
    // returns false to let callers fail in one statement.
    bool Fail(const std::wstring& text) {
        if (error_.empty()) error_ = text;
        return false;
    }

    // The To, Cc and Bcc display lists ("; "-separated recipient names)
    // that Outlook keeps on a message and readers take the recipients
    // from; made up from the recipients when the message has none.
    static std::vector<Property> DisplayLists(const engine::Message& m) {
        std::vector<Property> out;
        if (m.recipients.empty()) return out;
        static const uint16_t ids[3] = {0x0E04, 0x0E03, 0x0E02};  // To, Cc, Bcc
        // The recipient kinds 1, 2 and 3 match the ids in the order To, Cc, Bcc. A list the
        // message already has is left alone, whatever its type.
        for (uint32_t kind = 1; kind <= 3; ++kind) {
            if (Has(m.props, ids[kind - 1])) continue;
            std::vector<uint8_t> text;
            for (const Recipient& r : m.recipients) {
                const Property* type = nullptr;
                const Property* name = nullptr;
                for (const Property& p : r.props) {
                    if (p.name) continue;
                    if (p.id == tag::kRecipientType && !type) type = &p;
                    if (p.id == tag::kDisplayName && !name) name = &p;
                }
                // Only the low four bits hold the kind, so a type byte of 0x81 still counts as 1.
                // A recipient without a type or a name is left out of the lists.
                if (!type || !name || type->value.bytes.empty() || (type->value.bytes[0] & 0x0F) != kind) continue;
                if (!text.empty()) text.insert(text.end(), {';', 0, ' ', 0});
                const std::vector<uint8_t>& v = name->value.bytes;
                if (name->type == kPtypString) {
                    // An odd last byte is dropped: half a character would shift all the text that
                    // follows it.
                    text.insert(text.end(), v.begin(), v.begin() + long(v.size() & ~size_t(1)));
                } else if (name->type == kPtypString8) {
                    for (uint8_t c : v) text.insert(text.end(), {c, 0});  // Latin-1 widening
                }
            }
            // Added even when no recipient is of this kind: a message with To recipients only gets
            // an empty Cc and an empty Bcc list.
            Property p;
            p.id = ids[kind - 1];
            p.type = kPtypString;
            p.value.bytes = std::move(text);
            out.push_back(std::move(p));
        }
        return out;
    }

    // Readers of MSG files learn from PidTagStoreSupportMask that the
    // strings are Unicode: a message with Unicode strings gets the flag
    // added to what it had.
    static std::optional<uint32_t> SupportMask(const engine::Message& m, const std::vector<Property>& added) {
        // Looks at the message's own properties and the made-up lists, multiple strings included,
        // but not at recipients or attachments. Without a Unicode string no mask is made up, and
        // one the message has is written as it stands.
        bool unicode = false;
        for (const auto* list : {&m.props, &added})
            for (const Property& p : *list)
                if ((p.type & ~kMultipleValues) == kPtypString) unicode = true;
        if (!unicode) return std::nullopt;
        uint32_t mask = 0;
        for (const Property& p : m.props)
            if (!p.name && p.id == tag::kStoreSupportMask && p.type == kPtypInteger32 && p.value.bytes.size() >= 4) {
                mask = p.value.bytes[0] | (p.value.bytes[1] << 8) | (p.value.bytes[2] << 16) |
                       (uint32_t(p.value.bytes[3]) << 24);
                break;
            }
        // Other flags survive: a mask of 0x2 becomes 0x00040002.
        return mask | kStoreUnicodeOk;
    }

    // A value held in a file must be read whole: a short read is a failed
    // item, not a silently shortened value.
    bool Load(const Property& p, std::vector<uint8_t>& v) {
        v = p.value.Load();
        if (!p.value.file.empty() && v.size() != p.value.Size())
            return Fail(L"cannot read \"" + platform::PathToWide(p.value.file) + L"\"");
        return true;
    }

    // Named properties are passed over, because their id means nothing until NameMap has given
    // one.
    static bool Has(const std::vector<Property>& props, uint16_t id) {
        for (const Property& p : props)
            if (!p.name && p.id == id) return true;
        return false;
    }

    // One 16-byte entry: tag, flags and two 32-bit fields. For a value in a stream `a` is its
    // size; for an Extra it is the value itself.
    static void Entry(std::vector<uint8_t>& s, uint32_t tag, uint32_t a, uint32_t b) {
        Put32(s, tag);
        Put32(s, kEntryFlags);
        Put32(s, a);
        Put32(s, b);
    }

    // Appends an entry per property to `s` and adds the value streams.
    // Properties the file cannot hold (unknown types, malformed multiple
    // values, an object without its message) are left out; a repeated id
    // keeps its first value.
    bool Properties(int storage, const std::vector<Property>& props, const std::vector<Extra>& extra,
                    std::vector<uint8_t>& s, bool embeddedData = false, const std::vector<Property>* more = nullptr) {
        // Goes by id alone, so a second property with the same id is dropped even if its type
        // differs.
        std::vector<bool> seen(0x10000, false);
        for (const Extra& e : extra) {
            seen[e.id] = true;
            Entry(s, (uint32_t(e.id) << 16) | e.type, e.value, 0);
        }
        // The message's own properties come before those in `more`, so they win where both have an
        // id. Only pointers are kept, so neither list may change during the loop.
        std::vector<const Property*> all;
        all.reserve(props.size() + (more ? more->size() : 0));
        for (const Property& p : props) all.push_back(&p);
        if (more)
            for (const Property& p : *more) all.push_back(&p);
        for (const Property* pp : all) {
            const Property& p = *pp;
            uint16_t id = p.id;
            if (p.name) {
                // The id the property had in its source is replaced by this file's own. The name
                // is entered in the mapping before the value is looked at, so it stays there even
                // if the value is then left out.
                id = names.IdOf(*p.name);
                if (id == 0) return Fail(L"the message has more named properties than an MSG file holds");
            } else if (id >= 0x8000) {
                continue;  // a mapped id without its name means nothing in another file
            }
            if (seen[id]) continue;
            if (embeddedData && id == tag::kAttachDataBinary) continue;
            const uint32_t tag = (uint32_t(id) << 16) | p.type;
            bool written;
            if (!Value(storage, tag, p, s, written)) return false;
            // Set only after a value was written: a malformed first value does not keep out a good
            // one with the same id further on.
            if (written) seen[id] = true;
        }
        return true;
    }

    // A store may begin a subject with 0x01 and one more character (the
    // length of its "RE: " prefix); that is the store's encoding, and a
    // reader of an MSG file would show both characters.
    static void DropSubjectMarker(uint16_t type, std::vector<uint8_t>& v) {
        // The bytes 01 00 05 00 before the text go in one cut, two UTF-16 characters; in an 8-bit
        // string the marker takes two bytes. A subject too short to hold both characters is left
        // as it is.
        if (type == kPtypString && v.size() >= 4 && v[0] == 0x01 && v[1] == 0)
            v.erase(v.begin(), v.begin() + 4);
        else if (type == kPtypString8 && v.size() >= 2 && v[0] == 0x01)
            v.erase(v.begin(), v.begin() + 2);
    }

    // Has three outcomes: false fails the whole item, true with `written` set means entry and
    // value are there, and true without it means the property was left out with nothing added for
    // it.
    bool Value(int storage, uint32_t tag, const Property& p, std::vector<uint8_t>& s, bool& written) {
        written = false;
        const uint16_t type = p.type;
        if (InEntry(type)) {
            std::vector<uint8_t> v;
            if (!Load(p, v)) return false;
            uint8_t value[8] = {};
            if (type == kPtypBoolean) {
                // Any first byte other than 0 becomes 1, and an empty value is written as false
                // rather than left out.
                value[0] = (!v.empty() && v[0] != 0) ? 1 : 0;
            } else {
                // Bytes beyond the type's size are ignored. A shorter value stays at the front of
                // the eight bytes with zeros behind it.
                const size_t n = std::min(v.size(), FixedSize(type));
                if (n < FixedSize(type)) return true;  // too short to mean anything
                std::copy(v.begin(), v.begin() + long(n), value);
            }
            Put32(s, tag);
            Put32(s, kEntryFlags);
            s.insert(s.end(), value, value + 8);
            written = true;
            return true;
        }
        if (InStream(type)) {
            uint32_t size;
            int added;
            const std::u16string name = SubstgName(tag);
            // Only binaries are copied straight from their file: strings have to be trimmed or
            // ended and a GUID has its length checked, so those are loaded. The file must still be
            // there when the compound file is written out.
            if (type == kPtypBinary && !p.value.file.empty() && p.value.Size() >= kStreamFromFileAt) {
                // The entry's size field has 32 bits. A larger value fails the item instead of
                // being quietly left out.
                if (p.value.Size() >= 0xFFFFFFFFull) return Fail(L"a value is too large for an MSG file");
                size = uint32_t(p.value.Size());
                added = w_.AddFileStream(storage, name, p.value.file, p.value.offset, p.value.Size());
            } else {
                std::vector<uint8_t> v;
                if (!Load(p, v)) return false;
                // The parameter `tag` does not hide the namespace of that name: before "::" only
                // namespaces and types are looked up.
                if (tag >> 16 == tag::kSubject) DropSubjectMarker(type, v);
                if (type == kPtypString) {
                    v.resize(v.size() & ~size_t(1));
                    // The terminator is counted but not stored: "Hi" is a stream of 4 bytes with
                    // the size 6.
                    size = uint32_t(v.size() + 2);
                } else if (type == kPtypString8) {
                    // Outlook keeps the terminator in the stream and still
                    // counts one more in the size.
                    v.push_back(0);
                    // "Hi" gives a stream of 3 bytes and the size 4.
                    size = uint32_t(v.size() + 1);
                } else if (type == kPtypGuid) {
                    if (v.size() != 16) return true;
                    size = 16;
                } else {
                    size = uint32_t(v.size());
                }
                added = w_.AddStream(storage, name, std::move(v));
            }
            if (added < 0) return Fail(L"cannot add a value stream");
            Entry(s, tag, size, 0);
            written = true;
            return true;
        }
        if (type & kMultipleValues) return MultiValue(storage, tag, p, s, written);
        return true;  // objects without a message, nulls and unknown types
    }

    // Multiple values arrive as a property context holds them: fixed-size
    // values back to back; strings and binaries as a count, offsets and
    // the data.
    bool MultiValue(int storage, uint32_t tag, const Property& p, std::vector<uint8_t>& s, bool& written) {
        const uint16_t base = p.type & ~kMultipleValues;
        std::vector<uint8_t> v;
        if (!Load(p, v)) return false;
        if (const size_t each = FixedSize(base); each != 0 && base != kPtypErrorCode && base != kPtypBoolean) {
            // A broken value at the end is cut off: 10 bytes of 32-bit integers keep 8, two
            // values. The entry gives the size in bytes, not the number of values.
            std::vector<uint8_t> out(v.begin(), v.begin() + long(v.size() - v.size() % each));
            const uint32_t size = uint32_t(out.size());
            if (w_.AddStream(storage, SubstgName(tag), std::move(out)) < 0) return Fail(L"cannot add a value stream");
            Entry(s, tag, size, 0);
            written = true;
            return true;
        }
        // Error codes and booleans, kept out of the branch above, end here and are left out like
        // any other type without a list form.
        if (base != kPtypString && base != kPtypString8 && base != kPtypBinary) return true;
        if (v.size() < 4) return true;
        const uint32_t count = Get32(v, 0);
        // Dividing the space instead of multiplying the count cannot overflow: 12 bytes have room
        // for at most 2 offsets after the count.
        if (count > (v.size() - 4) / 4) return true;
        std::vector<uint32_t> offsets(count + 1);
        for (uint32_t i = 0; i < count; ++i) offsets[i] = Get32(v, 4 + 4 * size_t(i));
        // The end of the data serves as one more offset, so the last value needs no case of its
        // own. With 2 values, offsets 12 and 15 and 20 bytes in all, the first takes 3 bytes and
        // the second 5.
        offsets[count] = uint32_t(v.size());
        // Every offset must lie behind the offset table and none may go backwards, which keeps the
        // ranges copied below inside `v`. All are checked before the first stream is added, so a
        // malformed list leaves no streams behind.
        for (uint32_t i = 0; i < count; ++i)
            if (offsets[i] < 4 + 4 * uint64_t(count) || offsets[i] > offsets[i + 1]) return true;

        std::vector<uint8_t> lengths;
        for (uint32_t i = 0; i < count; ++i) {
            std::vector<uint8_t> one(v.begin() + offsets[i], v.begin() + offsets[i + 1]);
            if (base == kPtypString) {
                one.resize(one.size() & ~size_t(1));
                one.push_back(0);
                one.push_back(0);
            } else if (base == kPtypString8) {
                one.push_back(0);
            }
            Put32(lengths, uint32_t(one.size()));
            // A binary takes eight bytes in the length stream and a string four: two binaries give
            // 16 bytes, two strings 8.
            if (base == kPtypBinary) Put32(lengths, 0);
            // Each value has a stream named after the tag and its position, the first ending in
            // "-00000000". The stream without that ending holds the lengths, and the entry gives
            // its size.
            if (w_.AddStream(storage, SubstgName(tag) + u"-" + Hex8(i), std::move(one)) < 0)
                return Fail(L"cannot add a value stream");
        }
        const uint32_t size = uint32_t(lengths.size());
        if (w_.AddStream(storage, SubstgName(tag), std::move(lengths)) < 0) return Fail(L"cannot add a value stream");
        Entry(s, tag, size, 0);
        written = true;
        return true;
    }

    cfb::CompoundFileWriter& w_;
    std::wstring& error_;
};

// The salt, drawn once per run, tells processes apart and the counter tells the files of one
// process apart, on any thread. The counter part repeats after 65536 names.
std::wstring TempSuffix() {
    static std::atomic<uint32_t> counter{0};
    static const uint32_t salt = [] {
        std::random_device rd;
        return rd() ^ uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
    }();
    wchar_t buf[32];
    std::swprintf(buf, 32, L".%08x%04x.tmp", salt, unsigned(counter++ & 0xFFFF));
    return buf;
}

}  // namespace

namespace {

// The MSG file's storages and streams, laid out but not yet written.
bool BuildMsg(const Message& message, cfb::CompoundFileWriter& w, std::wstring& error) {
    // Fail keeps a text that is already there, so one left from an earlier item would hide the
    // real cause.
    error.clear();
    w.SetClsid(cfb::CompoundFileWriter::kRoot, kMsgClsid);
    Builder b(w, error);
    if (!b.Message(cfb::CompoundFileWriter::kRoot, message, Level::Top, 0)) return false;
    if (!b.names.Write(w)) {
        error = L"cannot add the named-property mapping";
        return false;
    }
    return true;
}

// Up to this much a file is put together in memory and written at once.
constexpr uint64_t kInMemoryMsgBytes = 16 * 1024 * 1024;

}  // namespace

// Writes straight to `path`, without the target check and the temporary name that AddItem uses.
bool WriteMsgFile(const Message& message, const std::filesystem::path& path, std::wstring& error) {
    cfb::CompoundFileWriter w;
    return BuildMsg(message, w, error) && w.Write(path, error);
}

// There is nothing to open or to create folders in: each item comes with its own target file.
bool MsgWriter::Open(const std::filesystem::path&, const std::wstring&, std::wstring&) { return true; }

bool MsgWriter::CreateFolder(const std::wstring&, FolderClass, const handoff::FolderRecords*, std::wstring&) {
    return true;
}

namespace {

// Up to this much an item is put together ahead of its turn (the engine
// holds the few items in flight so at once).
constexpr uint64_t kAheadMsgBytes = 2 * 1024 * 1024;

std::wstring TakenText(const std::filesystem::path& target) {
    return L"\"" + platform::PathToWide(target) + L"\" already exists; an existing file is never overwritten";
}

// The target named, free, and its folder there (made when missing).
bool TargetReady(const std::filesystem::path& target, std::wstring& error) {
    if (target.empty() || !target.has_filename()) {
        error = L"no MSG file name was given for the item";
        return false;
    }
    std::error_code ec;
    // Looks at the name itself and not at what a link points to, so a dangling link counts as
    // taken too. This early check saves needless work; the final word comes when the file is
    // named.
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec))) {
        error = TakenText(target);
        return false;
    }
    const std::filesystem::path folder = target.parent_path();
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        // Asks whether the folder is there now instead of trusting the result of the call, as
        // someone else may have made it in the meantime.
        if (!std::filesystem::is_directory(folder, ec)) {
            error = L"cannot create the folder \"" + platform::PathToWide(folder) + L"\"";
            return false;
        }
    }
    return true;
}

// Gives a file under `temp`, whole, the name `target` if that is still free.
bool NameTemp(const std::filesystem::path& temp, const std::filesystem::path& target, std::wstring& error) {
    // The move itself refuses a taken name, which covers a file that appeared after TargetReady
    // looked.
    if (platform::MoveNoReplace(temp, target)) return true;
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    if (std::filesystem::exists(std::filesystem::symlink_status(target, ec)))
        error = TakenText(target);
    else
        error = L"cannot name the file \"" + platform::PathToWide(target) + L"\"";
    return false;
}

// Writes `bytes` as the new file `target`, named only once whole (with no
// temporary name where the system can); never over a file there.
bool PlaceBytes(const std::string& bytes, const std::filesystem::path& target, std::wstring& error) {
    std::wstring why;
    switch (platform::WriteWholeNewFile(target, bytes.data(), bytes.size(), &why)) {
        case platform::WholeFile::Done: return true;
        case platform::WholeFile::Exists: error = TakenText(target); return false;
        case platform::WholeFile::Failed:
            error = L"cannot write \"" + platform::PathToWide(target) + L"\"" + (why.empty() ? L"" : L": " + why);
            return false;
        case platform::WholeFile::Unsupported: break;
    }
    // In the target's own folder, so that naming it is a rename and not a copy to another volume.
    const std::filesystem::path temp = target.parent_path() / (L"~msg" + TempSuffix());
    platform::NativeFile file;
    bool ok = file.CreateNew(temp, /*privateToUser=*/false) == platform::FileOpen::Ok &&
              file.WriteAt(0, bytes.data(), bytes.size());
    why = file.ErrorText();
    // Close stands first so that it runs even after a failed write. A failure reported only on
    // closing counts as well, and the error text was taken before it.
    ok = file.Close() && ok;
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(temp, ec);
        error = L"cannot write \"" + platform::PathToWide(target) + L"\"" + (why.empty() ? L"" : L": " + why);
        return false;
    }
    return NameTemp(temp, target, error);
}

}  // namespace

// The target is checked before the message is built, so a taken name costs no work. Small files go
// through memory, while larger ones are written to a temporary file and then named.
bool MsgWriter::AddItem(const Message& item, const std::filesystem::path& target, std::wstring& error) {
    if (!TargetReady(target, error)) return false;
    cfb::CompoundFileWriter w;
    if (!BuildMsg(item, w, error)) {
        if (error.empty()) error = L"cannot write \"" + platform::PathToWide(target) + L"\"";
        return false;
    }
    if (w.DataBytes() <= kInMemoryMsgBytes) {
        // Most items: put together in memory and written at once.
        std::string bytes;
        if (!w.WriteTo(bytes, error)) return false;
        return PlaceBytes(bytes, target, error);
    }
    // A short name of its own, so a long target name still leaves room.
    const std::filesystem::path temp = target.parent_path() / (L"~msg" + TempSuffix());
    if (!w.Write(temp, error)) {
        std::error_code ec;
        std::filesystem::remove(temp, ec);
        if (error.empty()) error = L"cannot write \"" + platform::PathToWide(target) + L"\"";
        return false;
    }
    return NameTemp(temp, target, error);
}

bool MsgWriter::BuildItem(const Message& item, std::string& built, std::wstring& error) {
    // An empty `built` is the sign that nothing was put together, so a leftover from before must
    // go.
    built.clear();
    cfb::CompoundFileWriter w;
    if (!BuildMsg(item, w, error)) {
        if (error.empty()) error = L"cannot put the MSG file together";
        return false;
    }
    // Success with `built` still empty: the item can be written but is too large to hold, and the
    // caller gives it to AddItem at its turn.
    if (w.DataBytes() > kAheadMsgBytes) return true;
    return w.WriteTo(built, error);
}

// The target is looked at only now, at the item's turn, since BuildItem is not told it. `built` is
// written as given, so the empty result for a large item must not come here.
bool MsgWriter::AddBuilt(const std::string& built, const std::filesystem::path& target, std::wstring& error) {
    return TargetReady(target, error) && PlaceBytes(built, target, error);
}

// Each item was finished when it was added, so no saved file or store name is left to report.
bool MsgWriter::Close(std::filesystem::path& savedFile, std::wstring& storeName, std::wstring&) {
    savedFile.clear();
    storeName.clear();
    return true;
}

}  // namespace engine::msg

namespace engine {
std::unique_ptr<IEngineWriter> MakeMsgWriter() { return std::make_unique<msg::MsgWriter>(); }
}  // namespace engine
