// The MSG writer: messages built here are written, then checked by the
// strict validator, by readers we did not write (python3-olefile,
// msgconvert, @kenjiuno/msgreader) and against the layout conventions of
// the Outlook-written fixture files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/msg/msg_writer.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using engine::Attachment;
using engine::Guid;
using engine::Message;
using engine::Property;
using engine::PropertyName;
using engine::Recipient;

// The trailing slash matters, because callers append a bare script name, as in kTools +
// "cfb_dump.py".
const std::string kTools = std::string(MORVANE_SOURCE_DIR) + "/tests/tools/";

// The probe starts Python once per process: a function-local static is initialised on the first
// call and later calls reuse the answer.
bool HaveOlefile() {
    static const bool have = RunCommand("/usr/bin/python3 -c 'import olefile'").exitCode == 0;
    return have;
}
// Needs both the command on the PATH and a Perl module that loads; the && turns the lack of either
// into a non-zero exit code.
bool HaveMsgconvert() {
    static const bool have = RunCommand("command -v msgconvert >/dev/null && perl -MEmail::Outlook::Message -e 1").exitCode == 0;
    return have;
}
// The validator lives in a sibling of the fixtures directory, so it is reached through the parent.
// RunTool looks under kTools and cannot start it, which is why the tests build this command
// themselves.
std::filesystem::path LintScript() { return FixturesDir().parent_path() / "validators" / "msg_lint.py"; }

// Property-set GUIDs in their stored byte order.
Guid MakeGuid(uint32_t d1, uint16_t d2, uint16_t d3) {
    // The first three fields are stored low byte first, so 0x00062004 becomes 04 20 06 00. The
    // last eight bytes are the fixed tail C0 00 00 00 00 00 00 46; GuidFromText overwrites them
    // for other sets.
    return Guid{uint8_t(d1), uint8_t(d1 >> 8), uint8_t(d1 >> 16), uint8_t(d1 >> 24), uint8_t(d2), uint8_t(d2 >> 8),
                uint8_t(d3), uint8_t(d3 >> 8), 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
}
const Guid kPsetidAddress = MakeGuid(0x00062004, 0, 0);
const Guid kPsetidAppointment = MakeGuid(0x00062002, 0, 0);
const Guid kPsetidCommon = MakeGuid(0x00062008, 0, 0);
const Guid kPsPublicStrings = MakeGuid(0x00020329, 0, 0);
const Guid kPsetidTask = MakeGuid(0x00062003, 0, 0);

// Gives UTF-16 code units low byte first and adds no terminator: u"Red" is 52 00 65 00 64 00.
// Checks that expect a terminator add it through withNul.
std::vector<uint8_t> U16(const std::u16string& s) {
    std::vector<uint8_t> v;
    for (char16_t c : s) {
        v.push_back(uint8_t(c));
        v.push_back(uint8_t(c >> 8));
    }
    return v;
}
// Keeps the low n bytes of x, lowest first, and drops the rest: Le(28, 4) is 1C 00 00 00. n must
// not exceed 8, since shifting a 64-bit value by 64 or more is undefined.
std::vector<uint8_t> Le(uint64_t x, int n) {
    std::vector<uint8_t> v;
    for (int i = 0; i < n; ++i) v.push_back(uint8_t(x >> (8 * i)));
    return v;
}
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
// Two lower-case digits per byte with no separators. The expected lines for msg_named.py are
// compared as text, so case and spacing count.
std::string Hex(const std::vector<uint8_t>& v) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t b : v) {
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}
// A xorshift generator whose low byte is taken at each step. The same size and seed give the same
// bytes, so a test can rebuild the expected data instead of keeping a copy. A state of zero would
// yield nothing but zeros, which is why the seed is multiplied and offset first.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> v(size);
    uint32_t x = seed * 2654435761u + 7;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    return v;
}
// Decimal text, because it is pasted into the lines expected from cfb_dump.py. An empty vector
// gives "0", even if data() is null.
std::string Crc(const std::vector<uint8_t>& v) { return std::to_string(crc32(0, v.data(), uInt(v.size()))); }

// The common base of the property helpers: the value is held in memory and the name is left unset.
// Named and NamedS fill in the name afterwards.
Property P(uint16_t id, uint16_t type, std::vector<uint8_t> bytes) {
    Property p;
    p.id = id;
    p.type = type;
    p.value.bytes = std::move(bytes);
    return p;
}
Property Str(uint16_t id, const std::u16string& s) { return P(id, 0x001F, U16(s)); }
Property I4(uint16_t id, uint32_t v) { return P(id, 0x0003, Le(v, 4)); }
// The id is left at 0, since the set and number identify the property. In the written file ids
// count up from 0x8000, which is what stream names such as 8000101F in the checks rely on.
Property Named(const Guid& g, uint32_t lid, uint16_t type, std::vector<uint8_t> bytes) {
    Property p = P(0, type, std::move(bytes));
    p.name = PropertyName{g, false, lid, {}};
    return p;
}
// As Named, but keyed by text: the flag is true and the numeric id is an unused 0.
Property NamedS(const Guid& g, const std::wstring& name, uint16_t type, std::vector<uint8_t> bytes) {
    Property p = P(0, type, std::move(bytes));
    p.name = PropertyName{g, true, 0, name};
    return p;
}

// Type 1 is To, 2 is Cc and 3 is Bcc. The address goes in twice, as the plain address and as the
// SMTP address, so a reader may use either.
Recipient Recip(uint32_t type, const std::u16string& name, const std::u16string& address) {
    Recipient r;
    r.props = {I4(0x0C15, type), Str(0x3001, name), Str(0x3002, u"SMTP"), Str(0x3003, address), Str(0x39FE, address)};
    return r;
}
// The data property must stay last: callers with a file-backed attachment pass empty data and then
// replace props.back().value. Adding a property after it here would make them overwrite the wrong
// one.
Attachment ByValue(const std::u16string& name, std::vector<uint8_t> data, const std::u16string& mime) {
    Attachment a;
    a.props = {I4(0x3705, 1), Str(0x3707, name), Str(0x3704, name), Str(0x3001, name), Str(0x370E, mime),
               P(0x3701, 0x0102, std::move(data))};
    return a;
}
// A compressed RTF value in its uncompressed ("MELA") form.
std::vector<uint8_t> RtfValue(const std::string& rtf) {
    // The first field counts what follows it, that is three more 4-byte fields and the text. The
    // 25 characters used in Mail give 25 + 12 = 37, then 25 as the raw size, 41 bytes in all.
    std::vector<uint8_t> v = Le(rtf.size() + 12, 4);
    // The signature is a number written low byte first, so 0x414C454D comes out as the letters
    // MELA. The last field is the checksum, which is zero in the uncompressed form.
    for (auto part : {Le(rtf.size(), 4), Le(0x414C454D, 4), Le(0, 4)}) v.insert(v.end(), part.begin(), part.end());
    v.insert(v.end(), rtf.begin(), rtf.end());
    return v;
}
// Strings in the property-context layout: count, offsets, then the data.
std::vector<uint8_t> MultiStrings(const std::vector<std::u16string>& values) {
    std::vector<uint8_t> v = Le(values.size(), 4);
    // Offsets count from the start of the value, so the first string begins after the count and
    // the table. For "Red" and "Blue category" that is 4 + 4 × 2 = 12; the second offset is 12 + 6
    // = 18 and the value ends at 44. A string ends where the next begins, with no terminator.
    uint32_t at = uint32_t(4 + 4 * values.size());
    std::vector<uint8_t> data;
    for (const auto& s : values) {
        // Must be taken before this string is appended, while data.size() is still the length of
        // the strings ahead of it.
        auto off = Le(at + data.size(), 4);
        v.insert(v.end(), off.begin(), off.end());
        auto b = U16(s);
        data.insert(data.end(), b.begin(), b.end());
    }
    v.insert(v.end(), data.begin(), data.end());
    return v;
}

// The base of most messages here. Apart from the subject, and the body made from it, the values
// are fixed, so two calls with one subject give equal mails; LeavesOutValuesItCannotStore depends
// on that. It already holds one recipient and no attachment, which matters to the row limit cases.
Message SimpleMail(const std::u16string& subject) {
    Message m;
    m.props = {Str(0x001A, u"IPM.Note"), Str(0x0037, subject), Str(0x0C1A, u"Ann Sender"),
               Str(0x0C1F, u"ann@example.com"), Str(0x0C1E, u"SMTP"), Str(0x0065, u"ann@example.com"),
               Str(0x0064, u"SMTP"), Str(0x0042, u"Ann Sender"), I4(0x0E07, 1),
               P(0x0E06, 0x0040, Le(0x01D5C1E2F3A4B000ull, 8)), Str(0x1000, u"Plain body of " + subject)};
    m.recipients.push_back(Recip(1, u"Bob To", u"bob@example.com"));
    return m;
}

// What the tests write: the items of a mail folder, a contact and an
// appointment, with every kind of value the writer handles.
struct Sample {
    // Serves as the file name stem and as the label in failure messages.
    std::string name;
    Message message;
};

// 307,217 bytes, which is 600 sectors of 512 bytes and 17 more, so the last sector is partly
// filled. It lies far above the 4,096-byte limit of a compound file's mini stream.
std::vector<uint8_t> BigAttachment() { return Pattern(300 * 1024 + 17, 42); }
// Below the 4,096-byte limit, so this one belongs in the mini stream, whereas the 7,000 bytes of
// InnerAttachment do not.
std::vector<uint8_t> SmallAttachment() { return Pattern(2500, 3); }
std::vector<uint8_t> InnerAttachment() { return Pattern(7000, 9); }

// The scratch directory must last until the message is written, because the second attachment
// merely points at big.bin in it. The order of recipients and attachments is part of the tests:
// storages are numbered from 0, so recipient 3 is Dora and attachment 2 is the nested message.
Message Mail(const std::filesystem::path& scratch) {
    Message m = SimpleMail(u"Quarterly report — draft №2");
    m.props.push_back(P(0x1013, 0x0102, Bytes("<html><body><p>HTML body</p></body></html>")));
    m.props.push_back(P(0x1009, 0x0102, RtfValue("{\\rtf1\\ansi RTF body\\par}")));
    // An 8-bit string given without its terminator; the stream check expects the writer to have
    // added one zero byte.
    m.props.push_back(P(0x007D, 0x001E, Bytes("Received: by example.com\r\nX-Test: 1\r\n")));
    m.props.push_back(Str(0x0E1D, u""));  // an empty string: a 0-byte stream
    m.props.push_back(P(0x0017, 0x0003, Le(2, 4)));
    m.props.push_back(P(0x0E1F, 0x000B, Le(1, 2)));
    // Must stay the first named property. The stream checks look for it under 8000 and for the
    // next one under 8001, and the list of accepted msgconvert messages also names 8000101F.
    m.props.push_back(NamedS(kPsPublicStrings, L"Keywords", 0x101F, MultiStrings({u"Red", u"Blue category"})));
    // Unlike the strings above, this has no count and no offsets: the four bytes are the single
    // value, and the same four are expected in the stream.
    m.props.push_back(Named(kPsetidCommon, 0x8580, 0x1003, Le(7, 4)));  // fixed-size multiple values
    m.recipients.push_back(Recip(1, u"Зоя Получатель", u"zoya@example.com"));
    m.recipients.push_back(Recip(2, u"Carl Copy", u"carl@example.com"));
    m.recipients.push_back(Recip(3, u"Dora Blind", u"dora@example.com"));

    m.attachments.push_back(ByValue(u"notes.txt", SmallAttachment(), u"text/plain"));
    // A large attachment whose bytes stay in a file until the MSG is written.
    const auto big = BigAttachment();
    // The 100 filler bytes give the source a non-zero start. A writer that ignored the offset
    // would copy 0xAB bytes first and the checksum would differ.
    std::vector<uint8_t> file(100, 0xAB);
    file.insert(file.end(), big.begin(), big.end());
    WriteFileBytes(scratch / "big.bin", file);
    Attachment large = ByValue(u"résumé.pdf", {}, u"application/pdf");
    // Relies on ByValue putting the data last, and has to come before the next push_back, after
    // which back() is the content id.
    large.props.back().value = engine::ValueSource{{}, scratch / "big.bin", 100, big.size()};
    large.props.push_back(Str(0x3712, u"cid-1@example"));
    m.attachments.push_back(std::move(large));

    // An embedded message holding another, which holds a file.
    Message inner = SimpleMail(u"Innermost");
    // As a store keeps it: 0x01 and the prefix length first. The file
    // holds the subject alone.
    for (Property& p : inner.props)
        if (p.id == 0x0037) p = Str(0x0037, u"\u0001\u0001Innermost");
    inner.attachments.push_back(ByValue(u"inner.bin", InnerAttachment(), u"application/octet-stream"));
    // The nesting is built from the inside out, because each message is moved into the attachment
    // that holds it. Anything meant for a message must be added before its move.
    Message middle = SimpleMail(u"Forwarded once");
    Attachment a2;
    a2.props = {I4(0x3705, 5), Str(0x3001, u"Innermost")};
    a2.embedded = std::make_unique<Message>(std::move(inner));
    middle.attachments.push_back(std::move(a2));
    Attachment a1;
    a1.props = {Str(0x3001, u"Forwarded once"), I4(0x3705, 1)};  // a wrong method: 5 is written
    a1.embedded = std::make_unique<Message>(std::move(middle));
    m.attachments.push_back(std::move(a1));
    return m;
}

// Mixes two property sets and both kinds of name, numbers and a string, so that the mapping has to
// keep them apart. It has neither recipients nor attachments.
Message Contact() {
    Message m;
    m.props = {Str(0x001A, u"IPM.Contact"), Str(0x0037, u"Erika Mustermann"), Str(0x3001, u"Erika Mustermann"),
               Str(0x3A06, u"Erika"), Str(0x3A11, u"Mustermann"), Str(0x3A08, u"+49 30 1234567")};
    m.props.push_back(Named(kPsetidAddress, 0x8005, 0x001F, U16(u"Mustermann, Erika")));        // FileUnder
    m.props.push_back(Named(kPsetidAddress, 0x8080, 0x001F, U16(u"Erika (erika@example.de)")));  // Email1DisplayName
    m.props.push_back(Named(kPsetidAddress, 0x8082, 0x001F, U16(u"SMTP")));                      // Email1AddressType
    m.props.push_back(Named(kPsetidAddress, 0x8083, 0x001F, U16(u"erika@example.de")));          // Email1EmailAddress
    m.props.push_back(Named(kPsetidAddress, 0x8028, 0x1003, Le(0, 4)));                          // AddressBookProviderArrayType
    m.props.push_back(NamedS(kPsPublicStrings, L"Custom Field", 0x001F, U16(u"custom value")));
    return m;
}

// Named values of fixed size, namely times, an integer and a boolean, which are kept in the
// property entry itself, next to one string that needs its own stream.
Message Appointment() {
    Message m;
    m.props = {Str(0x001A, u"IPM.Appointment"), Str(0x0037, u"Planning meeting"), Str(0x1000, u"Agenda")};
    m.props.push_back(Named(kPsetidAppointment, 0x820D, 0x0040, Le(0x01DA4F1E8C2E4000ull, 8)));  // start
    m.props.push_back(Named(kPsetidAppointment, 0x820E, 0x0040, Le(0x01DA4F2695D2C000ull, 8)));  // end
    m.props.push_back(Named(kPsetidAppointment, 0x8208, 0x001F, U16(u"Room 4.12")));              // location
    m.props.push_back(Named(kPsetidAppointment, 0x8205, 0x0003, Le(2, 4)));                      // busy
    m.props.push_back(Named(kPsetidAppointment, 0x8215, 0x000B, Le(0, 2)));                       // all day
    m.recipients.push_back(Recip(1, u"Bob To", u"bob@example.com"));
    return m;
}

Message Task() {
    Message m;
    m.props = {Str(0x001A, u"IPM.Task"), Str(0x0037, u"File the report")};
    m.props.push_back(Named(kPsetidTask, 0x8101, 0x0003, Le(1, 4)));                         // status
    m.props.push_back(Named(kPsetidTask, 0x8105, 0x0040, Le(0x01DA4F1E8C2E4000ull, 8)));      // due
    // The bytes are the bit pattern of a double, not an integer: the exponent field 0x3FE is 1022,
    // and 1022 - 1023 = -1 gives 2^-1 = 0.5.
    m.props.push_back(Named(kPsetidTask, 0x8102, 0x0005, Le(0x3FE0000000000000ull, 8)));      // 0.5 done
    return m;
}

// Members of a distribution list: multiple binaries.
std::vector<uint8_t> MultiBinary(const std::vector<std::vector<uint8_t>>& values) {
    std::vector<uint8_t> v = Le(values.size(), 4);
    // The same layout as MultiStrings. For the 40-byte and 52-byte members of DistList the offsets
    // are 12 and 12 + 40 = 52, and the value ends at 104.
    uint32_t at = uint32_t(4 + 4 * values.size());
    std::vector<uint8_t> data;
    for (const auto& b : values) {
        for (uint8_t x : Le(at + data.size(), 4)) v.push_back(x);
        data.insert(data.end(), b.begin(), b.end());
    }
    v.insert(v.end(), data.begin(), data.end());
    return v;
}

// The member list is the second named property, so its streams are looked up under 8001.
Message DistList() {
    Message m;
    m.props = {Str(0x001A, u"IPM.DistList"), Str(0x0037, u"Team")};
    m.props.push_back(Named(kPsetidAddress, 0x8053, 0x001F, U16(u"Team")));  // list name
    m.props.push_back(Named(kPsetidAddress, 0x8055, 0x1102, MultiBinary({Pattern(40, 1), Pattern(52, 2)})));
    return m;
}

// A set drops order and repeats, so tests built on it can tell whether a line is present but not
// how often or where. Lines are otherwise kept whole and must match to the last character.
std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.insert(l);
    return out;
}

// A failing tool is recorded without ending the test: the caller goes on with whatever was
// printed, and later checks may fail as a result.
std::string RunTool(const std::string& tool, const std::filesystem::path& file) {
    const auto r = RunCommand("/usr/bin/python3 " + Quote(kTools + tool) + " " + Quote(file.string()));
    EXPECT_EQ(r.exitCode, 0) << tool << ": " << r.out << r.err;
    return r.out;
}

// Reads pairs of digits and ignores an odd last one; an empty string gives no bytes. Text that
// does not start with a hex digit makes stoul throw.
std::vector<uint8_t> FromHex(const std::string& h) {
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < h.size(); i += 2) v.push_back(uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
    return v;
}

// A property-set GUID from its registry text, in stored byte order.
Guid GuidFromText(const std::string& t) {
    // The text has groups of 8, 4, 4, 4 and 12 digits, so they begin at 0, 9, 14, 19 and 24.
    // Surrounding braces would shift them all.
    const auto d1 = uint32_t(std::stoul(t.substr(0, 8), nullptr, 16));
    const auto d2 = uint16_t(std::stoul(t.substr(9, 4), nullptr, 16));
    const auto d3 = uint16_t(std::stoul(t.substr(14, 4), nullptr, 16));
    Guid g = MakeGuid(d1, d2, d3);
    const auto rest = FromHex(t.substr(19, 4) + t.substr(24, 12));
    // The last two groups are stored in the order they are written, without swapping, and replace
    // the fixed tail that MakeGuid put there.
    std::copy(rest.begin(), rest.end(), g.begin() + 8);
    return g;
}

// The message model of msg_model.py's listing (named properties whose
// mapping is missing are left out: they mean nothing in another file).
Message ModelFromListing(const std::string& text) {
    Message top;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream f(line);
        std::string object, tag, name, hex;
        // The columns are split at white space. If the last one is blank the extraction fails and
        // hex stays empty, which makes a property with an empty value.
        f >> object >> tag >> name >> hex;
        if (name == "?") continue;
        // Three cursors follow the object path: m is the message reached so far, att the last
        // attachment met, and props the list the property goes to. They start again at the top for
        // each line. For A2/E/R0 the walk makes attachment 2, enters its embedded message and ends
        // at that message's first recipient.
        Message* m = &top;
        std::vector<Property>* props = &top.props;
        Attachment* att = nullptr;
        std::istringstream parts(object);
        for (std::string c; std::getline(parts, c, '/');) {
            // Splitting a lone "/" gives an empty component; skipping it leaves the cursors on the
            // top message.
            if (c.empty()) continue;
            if (c[0] == 'R' || c[0] == 'A') {
                const size_t n = std::stoul(c.substr(1));
                if (c[0] == 'R') {
                    // Grows the list to reach the index, filling gaps with empty rows, so lines
                    // may come in any order. The pointer is taken after the resize, which can move
                    // the elements.
                    if (m->recipients.size() <= n) m->recipients.resize(n + 1);
                    props = &m->recipients[n].props;
                } else {
                    if (m->attachments.size() <= n) m->attachments.resize(n + 1);
                    att = &m->attachments[n];
                    props = &att->props;
                }
            } else if (c == "E" && att) {
                // Made by the first line that mentions it and reused by the others; a new one each
                // time would lose the properties read before.
                if (!att->embedded) att->embedded = std::make_unique<Message>();
                m = att->embedded.get();
                props = &m->props;
            }
        }
        const auto t = uint32_t(std::stoul(tag, nullptr, 16));
        // The tag holds the id in its high half and the type in its low half: 0037001F gives id
        // 0x0037 and type 0x001F.
        Property p = P(uint16_t(t >> 16), uint16_t(t), FromHex(hex));
        if (name != "-") {
            PropertyName n;
            n.guid = GuidFromText(name.substr(0, 36));
            // After the 36 characters of the GUID comes one marker: '#' means the rest is the
            // name's UTF-16 bytes in hex, and anything else means it is a hex number.
            if (name[36] == '#') {
                n.isString = true;
                const auto bytes = FromHex(name.substr(37));
                // Joins two bytes, low byte first, into one character, so 52 00 becomes R.
                for (size_t i = 0; i + 1 < bytes.size(); i += 2) n.name += wchar_t(bytes[i] | (bytes[i + 1] << 8));
            } else {
                n.lid = uint32_t(std::stoul(name.substr(37), nullptr, 16));
            }
            p.name = n;
        }
        props->push_back(std::move(p));
    }
    return top;
}

class MsgFiles : public ::testing::Test {
protected:
    // The checks belong here because gtest does not run the test body once SetUp has skipped.
    void SetUp() override {
        MORVANE_SKIP_WITHOUT_HOST_TOOLS();
        if (!HaveOlefile()) GTEST_SKIP() << "python3-olefile is not installed";
    }
    // A failed write is recorded but the path is returned all the same, so later checks in the
    // test fail too. The extension is appended, not substituted, so a name with a dot keeps its
    // whole text.
    std::filesystem::path Write(const std::string& name, const Message& m) {
        std::wstring error;
        const auto path = dir_ / (name + ".msg");
        EXPECT_TRUE(engine::msg::WriteMsgFile(m, path, error)) << std::string(error.begin(), error.end());
        return path;
    }
    // One for each test, since gtest builds a new fixture object every time. It holds the written
    // files as well as the data files that attachments point at.
    ScratchDir dir_;
};

// Works in two passes: the facts shown by the fixtures are pooled, then each fact about our own
// files must be among them. A new fact printed by msg_conventions.py therefore fails here until
// some fixture shows it too.
TEST_F(MsgFiles, PassTheStrictValidatorAndFollowTheOutlookFixturesConventions) {
    // What the real files do, as our reader of conventions sees them.
    std::set<std::string> real;
    int fixtures = 0;
    for (const auto& e : std::filesystem::directory_iterator(FixturesDir() / "msg")) {
        const auto facts = Lines(RunTool("msg_conventions.py", e.path()));
        EXPECT_TRUE(facts.count("header top 32")) << e.path();
        EXPECT_TRUE(facts.count("clsid 00020D0B-0000-0000-C000-000000000046")) << e.path();
        EXPECT_TRUE(facts.count("nameid buckets match")) << e.path();
        // One fixture is enough to establish a convention, since the facts of all of them are
        // merged.
        real.insert(facts.begin(), facts.end());
        ++fixtures;
    }
    // Stops the test here because the pool is the yardstick for everything below; another number
    // of fixtures would make it a different one.
    ASSERT_EQ(fixtures, 20);
    // The facts our files are asked for at the end must first be shown by real ones; otherwise the
    // two lists could drift apart.
    for (const char* f : {"header embedded 24", "header recipient 8", "header attachment 8", "size unicode stream+2",
                          "size string8 stream+1", "size object ffffffff", "empty-stream-start fffffffe"})
        ASSERT_TRUE(real.count(f)) << "the fixtures no longer show " << f;

    const Sample samples[] = {{"mail", Mail(dir_.path())}, {"contact", Contact()}, {"appointment", Appointment()},
                              {"task", Task()},           {"distlist", DistList()}};
    std::set<std::string> ours;
    for (const auto& s : samples) {
        const auto path = Write(s.name, s.message);
        const auto lint = RunCommand("/usr/bin/python3 " + Quote(LintScript().string()) + " " + Quote(path.string()));
        EXPECT_EQ(lint.exitCode, 0) << s.name << ": " << lint.out << lint.err;
        const auto facts = Lines(RunTool("msg_conventions.py", path));
        for (const auto& f : facts) {
            // With start position 0, rfind can match only at the beginning, so this rejects lines
            // that start with BAD and lets the word appear later in a line.
            EXPECT_NE(f.rfind("BAD", 0), 0u) << s.name << ": " << f;
            EXPECT_TRUE(real.count(f)) << s.name << " does what no Outlook fixture does: " << f;
        }
        // Pooled because the samples have to cover the list below together, not one by one: the
        // task, for instance, has no recipients and no attachments.
        ours.insert(facts.begin(), facts.end());
    }
    // Every convention our messages exercise was seen.
    for (const char* f : {"header top 32", "header embedded 24", "header recipient 8", "header attachment 8",
                          "size unicode stream+2", "size string8 stream+1", "size object ffffffff",
                          "empty-stream-start fffffffe", "nameid strings 4-aligned", "counts match",
                          "named ids mapped"})
        EXPECT_TRUE(ours.count(f)) << f;
}

// Each Outlook fixture read into the model and written again keeps every
// property of every object, embedded messages included, and passes the
// strict check.
TEST_F(MsgFiles, OutlookFixturesRewrittenKeepEveryProperty) {
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(FixturesDir() / "msg")) {
        const std::string source = RunTool("msg_model.py", e.path());
        const Message m = ModelFromListing(source);
        // Each output is named after its fixture, so one scratch directory can hold them all.
        const auto path = Write(e.path().stem().string(), m);
        const auto lint = RunCommand("/usr/bin/python3 " + Quote(LintScript().string()) + " " + Quote(path.string()));
        EXPECT_EQ(lint.exitCode, 0) << e.path() << ": " << lint.out;
        const auto ours = Lines(RunTool("msg_model.py", path));
        int missing = 0, checked = 0;
        // The comparison runs one way: a line of the original must reappear, while extra lines in
        // our file are no failure. Object path, tag, name and value are all in the line, so
        // renumbered recipients would show up as losses.
        for (const auto& l : Lines(source)) {
            // ModelFromListing leaves out the properties marked with a question mark, so they
            // cannot come back and must not count as lost.
            if (l.find(" ? ") != std::string::npos) continue;
            ++checked;
            // The increment happens for each lost line, but only the first three are printed, cut
            // to 200 characters. The total is checked after the loop.
            if (!ours.count(l) && ++missing <= 3) ADD_FAILURE() << e.path().filename() << " lost: " << l.substr(0, 200);
        }
        EXPECT_EQ(missing, 0) << e.path();
        // Keeps an empty or very short listing from passing merely because nothing was there to
        // lose.
        EXPECT_GT(checked, 20) << e.path();
        ++files;
    }
    EXPECT_EQ(files, 20);
}

TEST_F(MsgFiles, StreamsHoldTheValuesByteForByte) {
    const auto path = Write("mail", Mail(dir_.path()));
    const auto listing = Lines(RunCommand("/usr/bin/python3 " + Quote(kTools + "cfb_dump.py") + " " +
                                          Quote(path.string())).out);
    // Matches a whole line of the dump: S, path, size and checksum. A wrong byte, a wrong length
    // or a stream in another storage all show up as the same absent line.
    auto expect = [&](const std::string& stream, const std::vector<uint8_t>& bytes) {
        const std::string line = "S " + stream + " " + std::to_string(bytes.size()) + " " + Crc(bytes);
        EXPECT_TRUE(listing.count(line)) << line;
    };
    // n is a number of bytes: 1 ends an 8-bit string, 2 a UTF-16 one. The vector is taken by value
    // so that the caller's data stays as it was.
    auto withNul = [](std::vector<uint8_t> v, int n) {
        v.insert(v.end(), size_t(n), 0);
        return v;
    };
    // A single Unicode string is expected without a terminator. The 8-bit string below and the
    // strings of a multiple value are expected with one.
    expect("__substg1.0_0037001F", U16(u"Quarterly report — draft №2"));
    expect("__substg1.0_1000001F", U16(u"Plain body of Quarterly report — draft №2"));
    expect("__substg1.0_10130102", Bytes("<html><body><p>HTML body</p></body></html>"));
    expect("__substg1.0_10090102", RtfValue("{\\rtf1\\ansi RTF body\\par}"));
    expect("__substg1.0_007D001E", withNul(Bytes("Received: by example.com\r\nX-Test: 1\r\n"), 1));
    // An empty string must still have a stream, with size 0 and checksum 0; leaving it out would
    // fail.
    expect("__substg1.0_0E1D001F", {});
    // Recipient 0 is the one SimpleMail adds, so the first one added in Mail is number 1.
    expect("__recip_version1.0_#00000001/__substg1.0_3001001F", U16(u"Зоя Получатель"));
    expect("__recip_version1.0_#00000003/__substg1.0_3003001F", U16(u"dora@example.com"));
    expect("__attach_version1.0_#00000000/__substg1.0_37010102", SmallAttachment());
    // The expected bytes are generated afresh, while the file's bytes came from big.bin at offset
    // 100, so this covers both the offset and the length.
    expect("__attach_version1.0_#00000001/__substg1.0_37010102", BigAttachment());
    expect("__attach_version1.0_#00000001/__substg1.0_3707001F", U16(u"résumé.pdf"));
    // Goes through attachment 2 into "Forwarded once", then through that message's attachment 0
    // into "Innermost". The trailing slash lets names be appended.
    const std::string inner = "__attach_version1.0_#00000002/__substg1.0_3701000D/__attach_version1.0_#00000000/"
                              "__substg1.0_3701000D/";
    expect(inner + "__attach_version1.0_#00000000/__substg1.0_37010102", InnerAttachment());
    // The model's subject starts with two U+0001 characters, and this expects the nine letters
    // without them.
    expect(inner + "__substg1.0_0037001F", U16(u"Innermost"));
    // Keywords: the first named property, multiple strings as a length
    // stream and one stream per value with its terminator.
    std::vector<uint8_t> lengths = Le(8, 4);  // "Red" and its terminator
    for (uint8_t b : Le(28, 4)) lengths.push_back(b);  // "Blue category" and its terminator
    // One 4-byte length per string, counted with the terminator: (3 + 1) × 2 = 8 and (13 + 1) × 2
    // = 28.
    expect("__substg1.0_8000101F", lengths);
    expect("__substg1.0_8000101F-00000000", withNul(U16(u"Red"), 2));
    expect("__substg1.0_8000101F-00000001", withNul(U16(u"Blue category"), 2));
    expect("__substg1.0_80011003", Le(7, 4));
    EXPECT_TRUE(listing.count("D __attach_version1.0_#00000002/__substg1.0_3701000D"));
    // Unicode strings are flagged as such, top level and embedded.
    for (const char* storage : {"/", "__attach_version1.0_#00000002/__substg1.0_3701000D"}) {
        const auto mask = RunCommand("/usr/bin/python3 " + Quote(kTools + "msg_named.py") + " " + Quote(path.string()) +
                                     " " + storage + " 340D0003");
        // These are the eight value bytes of the property entry: 0x00040000 low byte first, then
        // four zero bytes of padding.
        EXPECT_EQ(mask.out, "0000040000000000\n") << storage;
    }
    // Mail asked for method 1 on this attachment, so 5 shows that the embedded message decides,
    // not the property supplied.
    const auto method = RunCommand("/usr/bin/python3 " + Quote(kTools + "msg_named.py") + " " + Quote(path.string()) +
                                   " __attach_version1.0_#00000002 37050003");
    EXPECT_EQ(method.out, "0500000000000000\n");
    EXPECT_TRUE(listing.count("CLSID 00020D0B-0000-0000-C000-000000000046"));
    for (const auto& l : listing) EXPECT_NE(l.rfind("TREE", 0), 0u) << l;
}

TEST_F(MsgFiles, NamedPropertiesKeepTheirSetsAndNames) {
    const auto contact = Lines(RunTool("msg_named.py", Write("contact", Contact())));
    const std::set<std::string> wantContact = {
        "00062004-0000-0000-C000-000000000046 8005 001F " + Hex(U16(u"Mustermann, Erika")),
        "00062004-0000-0000-C000-000000000046 8080 001F " + Hex(U16(u"Erika (erika@example.de)")),
        "00062004-0000-0000-C000-000000000046 8082 001F " + Hex(U16(u"SMTP")),
        "00062004-0000-0000-C000-000000000046 8083 001F " + Hex(U16(u"erika@example.de")),
        "00062004-0000-0000-C000-000000000046 8028 1003 00000000",
        "00020329-0000-0000-C000-000000000046 Custom Field 001F " + Hex(U16(u"custom value")),
    };
    // Whole sets are compared, so an unexpected named property fails just as a lost one does.
    EXPECT_EQ(contact, wantContact);

    const auto appointment = Lines(RunTool("msg_named.py", Write("appointment", Appointment())));
    // Fixed-size values are listed with the full 8-byte field of their entry. The boolean was
    // given as two bytes and the integer as four, so the rest must be zeros.
    const std::set<std::string> wantAppointment = {
        "00062002-0000-0000-C000-000000000046 820D 0040 " + Hex(Le(0x01DA4F1E8C2E4000ull, 8)),
        "00062002-0000-0000-C000-000000000046 820E 0040 " + Hex(Le(0x01DA4F2695D2C000ull, 8)),
        "00062002-0000-0000-C000-000000000046 8208 001F " + Hex(U16(u"Room 4.12")),
        "00062002-0000-0000-C000-000000000046 8205 0003 " + Hex(Le(2, 8)),
        "00062002-0000-0000-C000-000000000046 8215 000B " + Hex(Le(0, 8)),
    };
    EXPECT_EQ(appointment, wantAppointment);

    const auto task = Lines(RunTool("msg_named.py", Write("task", Task())));
    const std::set<std::string> wantTask = {
        "00062003-0000-0000-C000-000000000046 8101 0003 " + Hex(Le(1, 8)),
        "00062003-0000-0000-C000-000000000046 8105 0040 " + Hex(Le(0x01DA4F1E8C2E4000ull, 8)),
        "00062003-0000-0000-C000-000000000046 8102 0005 " + Hex(Le(0x3FE0000000000000ull, 8)),
    };
    EXPECT_EQ(task, wantTask);

    // The members' length stream: 8 bytes per value, then each value in a
    // stream of its own.
    const auto path = Write("distlist", DistList());
    const auto dl = Lines(RunTool("msg_named.py", path));
    // 40 and 52 are the member sizes from DistList. The lengths take eight bytes each, twice the
    // width used for multiple strings.
    std::vector<uint8_t> lengths = Le(40, 8);
    for (uint8_t b : Le(52, 8)) lengths.push_back(b);
    const std::set<std::string> wantDl = {
        "00062004-0000-0000-C000-000000000046 8053 001F " + Hex(U16(u"Team")),
        "00062004-0000-0000-C000-000000000046 8055 1102 " + Hex(lengths),
    };
    EXPECT_EQ(dl, wantDl);
    const auto listing = Lines(RunTool("cfb_dump.py", path));
    EXPECT_TRUE(listing.count("S __substg1.0_80011102-00000000 40 " + Crc(Pattern(40, 1))));
    EXPECT_TRUE(listing.count("S __substg1.0_80011102-00000001 52 " + Crc(Pattern(52, 2))));
}

TEST_F(MsgFiles, MsgconvertReadsSubjectRecipientsAndAttachments) {
    if (!HaveMsgconvert()) GTEST_SKIP() << "msgconvert (libemail-outlook-message-perl) is not installed";
    const auto path = Write("mail", Mail(dir_.path()));
    const auto eml = dir_ / "mail.eml";
    const auto r = RunCommand("msgconvert --outfile " + Quote(eml.string()) + " " + Quote(path.string()));
    // Stops here on failure, since without a converted mail the searches below would only repeat
    // the same fault.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // What msgconvert says that is no fault of the file: it knows no
    // multiple-value streams (a real item's categories give the same), its
    // MIME library warns about any header above Latin-1 (it still writes
    // them) and it has no place for Bcc recipients. Anything else is ours.
    for (const auto& l : Lines(r.err)) {
        // Comparing with 0 ties a text to the start of the line. The stream index is cut to seven
        // zeros, which covers both keyword streams, 00000000 and 00000001. Other unknown streams
        // still fail.
        const bool known = l.find("Bcc") != std::string::npos ||
                           l.find("Unknown FILE entry __substg1 0_8000101F 0000000") == 0 ||
                           l.find("header with wide characters at ") != std::string::npos ||
                           l.find("Wide character in print at ") == 0;
        EXPECT_TRUE(known) << "msgconvert: " << l;
    }
    const auto bytes = ReadFileBytes(eml);
    const std::string text(bytes.begin(), bytes.end());
    // X-Test comes from the transport headers, and the last subjects and inner.bin show that both
    // levels of nesting were followed.
    for (const char* want : {"From: Ann Sender <ann@example.com>", "To: Bob To <bob@example.com>",
                             "zoya@example.com", "Cc: Carl Copy <carl@example.com>", "notes.txt",
                             "Plain body of Quarterly", "HTML body", "Subject: Forwarded once",
                             "Subject: Innermost", "inner.bin", "X-Test: 1"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text.substr(0, 2000);
    // A blind recipient must not show up anywhere in the converted mail.
    EXPECT_EQ(text.find("dora@example.com"), std::string::npos);
}

TEST_F(MsgFiles, MsgreaderReadsTheMessageTree) {
    const auto path = Write("mail", Mail(dir_.path()));
    const auto r = RunCommand(Quote(kTools + "msgreader.sh") + " " + Quote(path.string()));
    // The script uses exit code 77 to say that the reader cannot be installed. It has to be tested
    // before the assertion below, which would turn it into a failure.
    if (r.exitCode == 77) GTEST_SKIP() << "@kenjiuno/msgreader cannot be installed here";
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string& j = r.out;
    // The texts include the space after the colon and unescaped non-ASCII letters, so they depend
    // on how the script prints its JSON.
    for (const char* want : {"\"subject\": \"Quarterly report — draft №2\"", "\"senderName\": \"Ann Sender\"",
                             "\"name\": \"Зоя Получатель\"", "\"type\": \"cc\"", "\"type\": \"bcc\"",
                             "\"email\": \"dora@example.com\"", "\"fileName\": \"notes.txt\"",
                             "\"fileName\": \"résumé.pdf\"", "\"subject\": \"Forwarded once\"",
                             "\"subject\": \"Innermost\"", "\"fileName\": \"inner.bin\""})
        EXPECT_NE(j.find(want), std::string::npos) << want << "\n" << j;
    EXPECT_NE(j.find("\"size\": " + std::to_string(BigAttachment().size())), std::string::npos) << j;
    EXPECT_EQ(j.find("\"error\""), std::string::npos) << j;
}

// An attachment bigger than the header's FAT sector list can address
// (7 MB) is copied from its file into a file with DIFAT sectors.
TEST_F(MsgFiles, LargeAttachmentComesFromItsFile) {
    // The header lists 109 FAT sectors, each with 128 entries for sectors of 512 bytes: 109 × 128
    // × 512 = 7,143,424 bytes. These 8,388,613 bytes need about 129 FAT sectors, so the rest must
    // be listed in a DIFAT sector.
    const auto big = Pattern(8 * 1024 * 1024 + 5, 77);
    WriteFileBytes(dir_ / "large.bin", big);
    Message m = SimpleMail(u"Large");
    Attachment a = ByValue(u"large.bin", {}, u"application/octet-stream");
    a.props.back().value = engine::ValueSource{{}, dir_ / "large.bin", 0, big.size()};
    m.attachments.push_back(std::move(a));
    const auto path = Write("large", m);
    const auto lint = RunCommand("/usr/bin/python3 " + Quote(LintScript().string()) + " " + Quote(path.string()));
    EXPECT_EQ(lint.exitCode, 0) << lint.out;
    const auto listing = Lines(RunTool("cfb_dump.py", path));
    EXPECT_TRUE(listing.count("S __attach_version1.0_#00000000/__substg1.0_37010102 " + std::to_string(big.size()) +
                              " " + Crc(big)));
    const auto bytes = ReadFileBytes(path);
    // The count is a 4-byte field at 0x48, so the file has to reach past 0x4B before it is read.
    ASSERT_GT(bytes.size(), 0x4Cu);
    // Looks at the low byte alone, which is enough here: one DIFAT sector lists 127 more FAT
    // sectors and about 20 are needed.
    EXPECT_GE(bytes[0x48], 1);  // DIFAT sectors
}

// The writer as the engine drives it.
TEST(MsgWriter, WritesOnlyNewCompleteFiles) {
    ScratchDir dir;
    auto writer = engine::MakeMsgWriter();
    std::wstring error;
    ASSERT_TRUE(writer->Open({}, L"", error));
    EXPECT_TRUE(writer->CreateFolder(L"Inbox\\Sub\\", engine::FolderClass::Note, nullptr, error));
    // Creating a folder succeeds without touching the disk; the directory appears when the first
    // item is added below.
    EXPECT_FALSE(std::filesystem::exists(dir / "Inbox"));

    const Message m = SimpleMail(u"One");
    const auto target = dir / "Inbox" / "One.msg";
    ASSERT_TRUE(writer->AddItem(m, target, error)) << std::string(error.begin(), error.end());
    EXPECT_TRUE(std::filesystem::is_regular_file(target));
    // Stays at 0 even though an item has just been written.
    EXPECT_EQ(writer->CurrentSize(), 0u);

    // A name that is taken fails and leaves the file alone.
    const auto before = ReadFileBytes(target);
    // Cleared before each refusal, so that text left by an earlier one cannot satisfy the check.
    error.clear();
    EXPECT_FALSE(writer->AddItem(SimpleMail(u"Two"), target, error));
    EXPECT_NE(error.find(L"already exists"), std::wstring::npos);
    EXPECT_EQ(ReadFileBytes(target), before);

    error.clear();
    // An empty target path must be refused with a message.
    EXPECT_FALSE(writer->AddItem(m, {}, error));
    EXPECT_FALSE(error.empty());

    // An attachment whose file is gone: no file, no leftovers.
    Message broken = SimpleMail(u"Broken");
    Attachment a = ByValue(u"gone.bin", {}, u"application/octet-stream");
    // Big enough to be streamed, unlike the 300-byte value in the next test, so the writer may
    // already have begun its output when the source turns out to be gone.
    a.props.back().value = engine::ValueSource{{}, dir / "missing.bin", 0, 200000};
    broken.attachments.push_back(std::move(a));
    error.clear();
    EXPECT_FALSE(writer->AddItem(broken, dir / "Inbox" / "Broken.msg", error));
    EXPECT_FALSE(error.empty());

    std::vector<std::string> files;
    // Lists whatever is in the directory, so a temporary file left by the refused writes would
    // show up too. With a single name expected, the listing order does not matter.
    for (const auto& e : std::filesystem::directory_iterator(dir / "Inbox")) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"One.msg"});

    // Both start out non-empty, so finding them empty afterwards proves that Close cleared them.
    std::filesystem::path saved = "x";
    std::wstring store = L"x";
    EXPECT_TRUE(writer->Close(saved, store, error));
    EXPECT_TRUE(saved.empty());
    EXPECT_TRUE(store.empty());
}

TEST(MsgWriter, RefusesWhatAnMsgFileCannotHold) {
    ScratchDir dir;
    // what labels a failure, and text is the fragment the error must contain, so a case refused
    // for another reason does not pass.
    struct Case {
        const char* what;
        Message message;
        const wchar_t* text;
    };
    std::vector<Case> cases;
    {
        Message m = SimpleMail(u"Many");
        // Runs up to but not including the limit, because SimpleMail already has one recipient:
        // the total is one row too many.
        for (size_t i = 0; i < engine::msg::kMaxRowsPerMessage; ++i) m.recipients.push_back(Recip(1, u"R", u"r@x"));
        cases.push_back({"recipients", std::move(m), L"recipients"});
    }
    {
        Message m = SimpleMail(u"Many");
        // Includes the limit, as SimpleMail has no attachments; this too ends one row over.
        for (size_t i = 0; i <= engine::msg::kMaxRowsPerMessage; ++i) m.attachments.push_back(ByValue(u"a", {1}, u"x/y"));
        cases.push_back({"attachments", std::move(m), L"attachments"});
    }
    {
        Message m = SimpleMail(u"Deep");
        // Each pass wraps the message in another, so the innermost ends up one level deeper than
        // kMaxEmbeddingDepth.
        for (int i = 0; i <= engine::msg::kMaxEmbeddingDepth; ++i) {
            Message outer = SimpleMail(u"Deep");
            Attachment a;
            a.embedded = std::make_unique<Message>(std::move(m));
            outer.attachments.push_back(std::move(a));
            // m was emptied by the move into the attachment and is filled again here before the
            // next pass uses it.
            m = std::move(outer);
        }
        cases.push_back({"depth", std::move(m), L"nest"});
    }
    {
        // A small value kept in a file that is gone: loaded, not streamed.
        Message m = SimpleMail(u"Gone");
        Property body = P(0x1013, 0x0102, {});
        body.value = engine::ValueSource{{}, dir / "gone.html", 0, 300};
        m.props.push_back(body);
        cases.push_back({"value file", std::move(m), L"cannot read"});
    }
    for (const auto& c : cases) {
        std::wstring error;
        EXPECT_FALSE(engine::msg::WriteMsgFile(c.message, dir / "x.msg", error)) << c.what;
        EXPECT_NE(error.find(c.text), std::wstring::npos) << c.what;
    }
}

TEST(MsgWriter, LeavesOutValuesItCannotStore) {
    MORVANE_SKIP_WITHOUT_HOST_TOOLS();
    if (!HaveOlefile()) GTEST_SKIP() << "python3-olefile is not installed";
    ScratchDir dir;
    Message m = SimpleMail(u"Odd values");
    // The offset table alone would need 4 + 4 × 0x7FFFFFFF = 0x200000000 bytes. In 32 bits that
    // wraps to 0, so a size check done at that width would let the value through.
    m.props.push_back(P(0x3FFF, 0x101F, Le(0x7FFFFFFF, 4)));          // a count far past the data
    // A count of 2 puts the end of the table at 12, which is also the end of the value. The first
    // offset, 200, lies far beyond it, and the second is lower than the first.
    m.props.push_back(P(0x3FFE, 0x101F, {2, 0, 0, 0, 200, 0, 0, 0, 12, 0, 0, 0}));  // offsets out of range
    m.props.push_back(P(0x3FFD, 0x0003, {1, 2}));                       // too short for its type
    m.props.push_back(P(0x3FFC, 0x0001, {}));                           // a null value
    m.props.push_back(P(0x3FFB, 0x000D, {1, 2, 3}));                    // an object without its message
    // Ids from 0x8000 up mean something only through the name mapping, so without a name there is
    // nothing to write.
    m.props.push_back(P(0x8123, 0x0003, Le(1, 4)));                     // a mapped id without its name
    // The first subject is the one kept, as the check on the 0037001F stream further down shows.
    m.props.push_back(Str(0x0037, u"second subject"));                  // a repeated id
    std::wstring error;
    // Values that cannot be stored are dropped one by one; the message as a whole must still be
    // written.
    ASSERT_TRUE(engine::msg::WriteMsgFile(m, dir / "odd.msg", error));
    const auto lint = RunCommand("/usr/bin/python3 " + Quote(LintScript().string()) + " " + Quote((dir / "odd.msg").string()));
    EXPECT_EQ(lint.exitCode, 0) << lint.out;
    const auto listing = RunCommand("/usr/bin/python3 " + Quote(kTools + "cfb_dump.py") + " " +
                                    Quote((dir / "odd.msg").string())).out;
    // These three have types that would get streams of their own. The others would at most leave
    // an entry, which the comparison of property streams covers.
    for (const char* absent : {"3FFF", "3FFE", "3FFB"}) EXPECT_EQ(listing.find(absent), std::string::npos) << absent;
    // None of them has an entry: the property stream is the plain mail's.
    ASSERT_TRUE(engine::msg::WriteMsgFile(SimpleMail(u"Odd values"), dir / "plain.msg", error));
    const auto plain = RunCommand("/usr/bin/python3 " + Quote(kTools + "cfb_dump.py") + " " +
                                  Quote((dir / "plain.msg").string())).out;
    // Takes the line with the size and checksum of the top-level property stream. Those of
    // recipients have their storage path after the S, so the search text does not match them. An
    // absent line gives an empty string.
    auto propertyStream = [](const std::string& l) {
        const auto at = l.find("S __properties_version1.0 ");
        return at == std::string::npos ? std::string() : l.substr(at, l.find('\n', at) - at);
    };
    // Without this, two dumps that both lack the line would compare as equal.
    EXPECT_FALSE(propertyStream(plain).empty());
    // Equal size and checksum mean that none of the odd values left an entry, the repeated subject
    // included.
    EXPECT_EQ(propertyStream(listing), propertyStream(plain));
    // Ten characters of two bytes each make the 20, with no terminator.
    EXPECT_NE(listing.find("S __substg1.0_0037001F 20 " + Crc(U16(u"Odd values"))), std::string::npos) << listing;
    for (const auto& f : Lines(RunTool("msg_conventions.py", dir / "odd.msg"))) EXPECT_NE(f.rfind("BAD", 0), 0u) << f;
}

}  // namespace
