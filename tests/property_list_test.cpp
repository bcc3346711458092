// Property lists: the getters, value files and their lifetime, subject
// prefixes, times and one-off entry lists, on records built in the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/text.h"
#include "store/property_context.h"
#include "store/property_list.h"
#include "tests/test_support.h"

using namespace testing_support;
using store::PropertyList;

namespace {

// No terminator is added: L"plain" gives ten bytes.
std::vector<uint8_t> Utf16(const std::wstring& s) {
    const std::string b = platform::WideToUtf16Le(s);
    return {b.begin(), b.end()};
}

// Bytes are taken as they stand, embedded zeros included, and a char such as \xe9 becomes 0xE9
// whether or not char is signed.
std::vector<uint8_t> Raw(const std::string& s) { return {s.begin(), s.end()}; }

void Add(PropertyList& l, uint16_t id, uint16_t type, const std::vector<uint8_t>& v) {
    l.AppendValue(id, type, v.data(), static_cast<uint32_t>(v.size()));
}


// Sets the 8-bit code page and puts the default back.
class CodePageGuard {
public:
    // The current name is copied in the initialiser, before the body replaces it. The code page is
    // shared by the whole process, so without the restore in the destructor later tests would
    // decode their 8-bit strings differently.
    explicit CodePageGuard(const std::string& name) : old_(platform::AnsiCodePage()) { platform::SetAnsiCodePage(name); }
    ~CodePageGuard() { platform::SetAnsiCodePage(old_); }

private:
    std::string old_;
};

}  // namespace

TEST(PropertyList, IntegerGettersLookAtLengthAndTakeTheFirstRecord) {
    PropertyList l;
    Add(l, 0x0E07, 0x0003, {0x31, 0, 0, 0});
    Add(l, 0x0E07, 0x0003, {0x99, 0, 0, 0});                    // a later twin is never seen
    Add(l, 0x0E08, 0x0014, {1, 2, 3, 4, 5, 6, 7, 8});          // 8 bytes
    // The getters go by length and do not widen: a two-byte value reads as 0. Records read from a
    // property context avoid this, because such values arrive there with four bytes.
    Add(l, 0x0E09, 0x0002, {7, 0});                            // 2 bytes: not an int32
    Add(l, 0x0E0A, 0x0003, {0xFF, 0xFF, 0xFF, 0xFF});

    struct Case {
        uint16_t id;
        uint32_t int32;
        uint64_t int64;
    } cases[] = {
        {0x0E07, 0x31, 0x31},                                // 4 bytes: GetInt64 falls back to 32 bits
        {0x0E08, 0, 0x0807060504030201ull},                  // 8 bytes: no 32-bit value
        {0x0E09, 0, 0},
        {0x0E0A, 0xFFFFFFFFu, 0xFFFFFFFFull},                // not sign-extended
        {0x1234, 0, 0},                                      // absent
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(l.GetInt32(c.id), c.int32);
        EXPECT_EQ(l.GetInt64(c.id), c.int64);
    }
    // The lookup must return the earlier twin, whose first byte is 0x31 and not 0x99.
    ASSERT_NE(l.FindProperty(0x0E07), nullptr);
    EXPECT_EQ(l.FindProperty(0x0E07)->data[0], 0x31);
    EXPECT_EQ(l.FindProperty(0x1234), nullptr);
    // Both twins are kept as records; it is the lookup by id that hides the second one.
    EXPECT_EQ(l.size(), 5u);
}

TEST(PropertyList, InMemoryValuesEndInTwoZeroBytes) {
    PropertyList l;
    Add(l, 0x0037, 0x001E, Raw("abc"));
    const auto* r = l.FindProperty(0x0037);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->length, 3u);
    // Three bytes of value and two zeros behind it. Two are needed because a UTF-16 terminator is
    // two bytes wide; length leaves them out.
    ASSERT_EQ(r->data.size(), 5u);
    EXPECT_EQ(r->data[3], 0);
    EXPECT_EQ(r->data[4], 0);
}

TEST(HasSubjectPrefix, MarkerAndKnownLengths) {
    // The test is on raw bytes: the first must be 01 and the second one of 0, 1, 4, 5, 6, 7, 16,
    // 20 or 26. A marker with no second byte is no prefix.
    struct Case {
        std::vector<uint8_t> bytes;
        bool want;
    } cases[] = {
        {{0x01, 0}, true},   {{0x01, 1}, true},   {{0x01, 4}, true},  {{0x01, 5}, true},
        {{0x01, 6}, true},   {{0x01, 7}, true},   {{0x01, 16}, true}, {{0x01, 20}, true},
        {{0x01, 26}, true},  {{0x01, 2}, false},  {{0x01, 3}, false}, {{0x01, 8}, false},
        {{0x01, 25}, false}, {{0x02, 5}, false},  {{0x01}, false},    {{}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        // The data pointer of an empty vector is unspecified, so null is passed on purpose to
        // check that a length of 0 is settled before the bytes are looked at.
        EXPECT_EQ(store::HasSubjectPrefix(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size()), c.want);
    }
}

TEST(PropertyList, GetStringDecodesStripsAndStopsAtZero) {
    // Stripping removes two characters, the marker and the length, so 01 05 "FW: x" becomes "FW:
    // x". The same 01 02 start is treated differently by width: as UTF-16 its bytes are 01 00 02
    // 00 and the second byte 0 is a known length, while as 8-bit text the second byte is 02, which
    // is not. The strings with an embedded zero are built with an explicit length, since a plain
    // literal would end at the zero.
    struct Case {
        const char* what;
        uint16_t type;
        std::vector<uint8_t> value;
        bool strip;
        std::wstring want;
    } cases[] = {
        {"utf16 plain", 0x001F, Utf16(L"Hello"), false, L"Hello"},
        {"utf16 prefixed, kept", 0x001F, Utf16(L"\x01\x05" L"FW: x"), false, L"\x01\x05" L"FW: x"},
        {"utf16 prefixed, stripped", 0x001F, Utf16(L"\x01\x05" L"FW: x"), true, L"FW: x"},
        // In UTF-16 the marker's high byte is 0, a known length: any U+0001 start strips.
        {"utf16 any marker strips", 0x001F, Utf16(L"\x01\x02" L"abc"), true, L"abc"},
        {"utf16 no marker", 0x001F, Utf16(L"Plain"), true, L"Plain"},
        {"utf16 stops at zero", 0x001F, Utf16(std::wstring(L"ab\0cd", 5)), false, L"ab"},
        {"utf16 non-latin", 0x001F, Utf16(L"\x30c6\x30b9\x30c8"), false, L"\x30c6\x30b9\x30c8"},
        {"8-bit plain", 0x001E, Raw("Hello"), false, L"Hello"},
        {"8-bit prefixed, stripped", 0x001E, Raw("\x01\x05" "FW: x"), true, L"FW: x"},
        {"8-bit unknown length kept", 0x001E, Raw("\x01\x02" "abc"), true, L"\x01\x02" L"abc"},
        {"8-bit code page", 0x001E, Raw("caf\xe9 \x80"), false, L"caf\xe9 \x20ac"},
        {"8-bit stops at zero", 0x001E, Raw(std::string("ab\0cd", 5)), false, L"ab"},
        {"binary is no string", 0x0102, Raw("abc"), false, L""},
        {"int is no string", 0x0003, {1, 0, 0, 0}, false, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new list for each case, because the getter would otherwise keep returning the first
        // case's record under the same id.
        PropertyList l;
        Add(l, 0x0037, c.type, c.value);
        EXPECT_EQ(l.GetString(0x0037, c.strip), c.want);
    }
    PropertyList empty;
    EXPECT_EQ(empty.GetString(0x0037), L"");
}

TEST(PropertyList, EightBitStringsFollowTheConfiguredCodePage) {
    PropertyList l;
    Add(l, 0x3001, 0x001E, Raw("\xcf\xf0\xe8\xe2\xe5\xf2"));
    EXPECT_EQ(l.GetString(0x3001), L"\xcf\xf0\xe8\xe2\xe5\xf2");  // windows-1252 by default
    // The list holds the raw bytes and decodes them when asked, so a change of code page after the
    // value was added alters what the same record gives: CF becomes U+041F.
    CodePageGuard g("WINDOWS-1251");
    EXPECT_EQ(l.GetString(0x3001), L"\x041f\x0440\x0438\x0432\x0435\x0442");
}

TEST(PropertyList, ValuesHeldInFiles) {
    // The folder is declared before the list, so the list is destroyed first and can still delete
    // its value files there.
    ScratchDir dir;
    const auto body = dir / "body.Bin";
    // The literal is split because a hex escape takes in as many hex digits as follow, and the B
    // of "Body" would become part of it.
    WriteFileBytes(body, Utf16(L"\x01\x01" L"Body text"));
    const auto missing = dir / "gone.Bin";

    PropertyList l;
    l.AppendFile(0x1000, 0x001F, body);
    // Adding a path does not need the file to exist; the failure shows up later, when the value is
    // read.
    l.AppendFile(0x1009, 0x0102, missing);
    const auto* r = l.FindProperty(0x1000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->length, 0u);
    EXPECT_TRUE(r->data.empty());
    EXPECT_EQ(l.GetString(0x1000), L"\x01\x01" L"Body text");
    EXPECT_EQ(l.GetString(0x1000, true), L"Body text");
    // The record's length is 0 here, so the size has to come from the file: two prefix characters
    // and nine of text, at two bytes each, make 22.
    EXPECT_EQ(l.ValueSize(*r), 22u);

    const auto bytes = l.GetBytes(0x1000);
    ASSERT_TRUE(bytes.has_value());
    // GetBytes returns the stored bytes unchanged, with the subject prefix still in front.
    EXPECT_EQ(*bytes, ReadFileBytes(body));

    EXPECT_FALSE(l.GetBytes(0x1009).has_value());  // its file cannot be opened
    EXPECT_EQ(l.GetString(0x1009), L"");
    EXPECT_FALSE(l.GetBytes(0x4444).has_value());  // no such property
}

TEST(PropertyList, GetBytesCopiesInMemoryValues) {
    PropertyList l;
    Add(l, 0x0002, 0x0102, {9, 8, 7});
    const auto b = l.GetBytes(0x0002);
    ASSERT_TRUE(b.has_value());
    // The two zero bytes that the list keeps behind the value are not part of the copy.
    EXPECT_EQ(*b, (std::vector<uint8_t>{9, 8, 7}));
}

TEST(PropertyList, GetValueFileGivesTheOwnFileOrWritesTheTarget) {
    ScratchDir dir;
    const auto held = dir / "held.Bin";
    WriteFileBytes(held, Raw("<html>held</html>"));
    PropertyList l;
    l.AppendFile(0x1013, 0x0102, held);
    Add(l, 0x1000, 0x001F, Utf16(L"plain"));
    Add(l, 0x1001, 0x0102, {});

    // Both outputs start with values that are wrong for the first call, so a call that leaves one
    // of them unset fails the checks.
    uint64_t length = 99;
    bool utf16 = true;
    EXPECT_EQ(l.GetValueFile(0x1013, dir / "unused.Bin", length, utf16), held);
    EXPECT_EQ(length, 17u);
    EXPECT_FALSE(utf16);
    // When the value already has a file, that path is returned and the suggested target is not
    // written.
    EXPECT_FALSE(std::filesystem::exists(dir / "unused.Bin"));

    const auto target = dir / "target.Bin";
    EXPECT_EQ(l.GetValueFile(0x1000, target, length, utf16), target);
    // Five characters at two bytes each. The zero bytes kept behind the value in memory are not
    // written to the file.
    EXPECT_EQ(length, 10u);
    EXPECT_TRUE(utf16);
    EXPECT_EQ(ReadFileBytes(target), Utf16(L"plain"));

    // An empty value gives an empty path just as an absent one does, and the length is set back to
    // 0 from the 10 of the call before.
    EXPECT_TRUE(l.GetValueFile(0x1001, dir / "empty.Bin", length, utf16).empty());
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(l.GetValueFile(0x7777, dir / "none.Bin", length, utf16).empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "none.Bin"));
}

TEST(PropertyList, DestroyingDeletesTheValueFilesItOwns) {
    ScratchDir dir;
    const auto a = dir / "a.Bin", b = dir / "b.Bin", other = dir / "other.Bin";
    WriteFileBytes(a, Raw("a"));
    WriteFileBytes(b, Raw("b"));
    WriteFileBytes(other, Raw("not ours"));
    {
        PropertyList l;
        l.AppendFile(0x1000, 0x001F, a);
        Add(l, 0x0037, 0x001F, Utf16(L"s"));
        // Destroying empties the list at once, so its destructor at the end of the block finds no
        // file left to delete.
        store::DestroyPropertyList(l);
        EXPECT_TRUE(l.empty());
        EXPECT_FALSE(std::filesystem::exists(a));
    }
    {
        PropertyList moved;
        {
            PropertyList l;
            l.AppendFile(0x1000, 0x001E, b);
            // Ownership of the file moves with the record. If the source kept the path, its
            // destructor at the next brace would delete the file that the target still has to
            // read.
            moved = std::move(l);
        }  // the emptied source owns nothing any more
        EXPECT_TRUE(std::filesystem::exists(b));
        EXPECT_EQ(moved.GetString(0x1000), L"b");
    }
    EXPECT_FALSE(std::filesystem::exists(b));
    // This file was never added to a list, so it must survive although it lies beside the owned
    // ones.
    EXPECT_TRUE(std::filesystem::exists(other));
}

TEST(GetTimeText, LocalTimeFormatAndRawValue) {
    // A value counts units of 100 ns from the start of 1601 in UTC and is shown in local time
    // without seconds. The hour runs from 00 to 23 and still gets AM or PM, as in 17:12 PM. Values
    // before 1901 or after 9999 give an empty text, and the cases sit close to both borders.
    struct Case {
        const char* tz;
        uint64_t filetime;
        std::wstring text;
        std::wstring raw;
    } cases[] = {
        {"UTC0", 129131467279515197ull, L"Mon 03/15/2010 17:12 PM", L"129131467279515197"},
        {"UTC0", 132541923000000000ull, L"Mon 01/04/2021 00:05 AM", L"132541923000000000"},
#ifdef _WIN32
        // Windows' C library reads no POSIX zone rules (and applies its own
        // summer time to any zone that names one): a zone west of UTC
        // without summer time.
        {"EST5", 129131467279515197ull, L"Mon 03/15/2010 12:12 PM", L"129131467279515197"},
#else
        // New York had gone over to summer time the day before.
        {"EST5EDT,M3.2.0,M11.1.0", 129131467279515197ull, L"Mon 03/15/2010 13:12 PM", L"129131467279515197"},
#endif
        {"UTC0", 94670640000000000ull, L"Tue 01/01/1901 12:00 PM", L"94670640000000000"},
        {"UTC0", 94670207990000000ull, L"", L""},  // the last second of 1900
        {"UTC0", 0, L"", L""},                     // 1601
        {"UTC0", 2650467312000000000ull, L"Fri 12/31/9999 12:00 PM", L"2650467312000000000"},
        {"UTC0", 2650467744000000000ull, L"", L""},  // year 10000
        {"UTC0", 0x8000000000000000ull, L"", L""},
        {"UTC0", 0xFFFFFFFFFFFFFFFFull, L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filetime);
        testing_support::ScopedTimeZone zone(c.tz);
        PropertyList l;
        std::vector<uint8_t> v(8);
        // The value is stored lowest byte first, so byte i holds bits 8 * i to 8 * i + 7.
        for (int i = 0; i < 8; ++i) v[i] = static_cast<uint8_t>(c.filetime >> (8 * i));
        Add(l, 0x0E06, 0x0040, v);
        EXPECT_EQ(l.GetTimeText(0x0E06), c.text);
        // The raw form is the same number in decimal, yet it passes the same range check: a time
        // outside the accepted years is empty here too.
        EXPECT_EQ(l.GetTimeText(0x0E06, true), c.raw);
    }
    testing_support::ScopedTimeZone zone("UTC0");
    PropertyList l;
    Add(l, 0x0E06, 0x0040, {1, 2, 3, 4});  // not 8 bytes
    EXPECT_EQ(l.GetTimeText(0x0E06), L"");
    EXPECT_EQ(l.GetTimeText(0x3007), L"");
}

namespace {

// One one-off entry id: 24 header bytes, then name, address type and
// address as zero-terminated UTF-16.
std::vector<uint8_t> OneOff(const std::wstring& name, const std::wstring& type, const std::wstring& address,
                            bool terminateLast = true) {
    std::vector<uint8_t> v(24, 0);
    v[20] = 0x00;
    v[22] = 0x01;
    auto put = [&](const std::wstring& s, bool terminate) {
        const auto b = Utf16(s);
        v.insert(v.end(), b.begin(), b.end());
        if (terminate) v.insert(v.end(), {0, 0});
    };
    put(name, true);
    put(type, true);
    // Without its terminator the address ends where the entry ends, which makes the reader rely on
    // the entry's bounds.
    put(address, terminateLast);
    return v;
}

// A multi-valued binary: count, offsets, then the values.
std::vector<uint8_t> MultiBinary(const std::vector<std::vector<uint8_t>>& values) {
    // Offsets count from the start of the value, and no lengths are stored: a value ends where the
    // next one begins, or at the end of the data. Two entries of 74 bytes give a 12-byte head, the
    // offsets 12 and 86, and 160 bytes in total.
    std::vector<uint8_t> out(4 + 4 * values.size(), 0);
    // One byte of the count is filled in, so the helper is good for at most 255 values.
    out[0] = static_cast<uint8_t>(values.size());
    size_t at = out.size();
    for (size_t i = 0; i < values.size(); ++i) {
        for (int k = 0; k < 4; ++k) out[4 + 4 * i + k] = static_cast<uint8_t>(at >> (8 * k));
        at += values[i].size();
    }
    for (const auto& v : values) out.insert(out.end(), v.begin(), v.end());
    return out;
}

// The three lists run in parallel: position i in each belongs to the same entry.
struct OneOffLists {
    std::vector<std::wstring> names, types, addresses;
};

}  // namespace

TEST(ReadOneOffList, DecodesEntriesAndSkipsIncompleteOnes) {
    const auto a = OneOff(L"Ann", L"SMTP", L"ann@example.com");
    const auto b = OneOff(L"Bob", L"SMTP", L"bob@example.com");
    const auto noAddress = OneOff(L"Cy", L"SMTP", L"");
    // The name differs but the address is the same, so this entry shows that duplicates are judged
    // by address and that the first one stays.
    const auto aAgain = OneOff(L"Ann Again", L"SMTP", L"ann@example.com");
    const auto cutLast = OneOff(L"Dee", L"EX", L"/o=x/cn=dee", false);  // runs to the end of the value

    // The result ok means that at least one complete entry was taken; skipped entries alone give
    // false. The too-short value has 7 bytes, although one count and one offset already need 8.
    struct Case {
        const char* what;
        std::vector<uint8_t> value;
        bool dedupe;
        bool ok;
        std::vector<std::wstring> addresses;
    } cases[] = {
        {"two entries", MultiBinary({a, b}), false, true, {L"ann@example.com", L"bob@example.com"}},
        {"incomplete entry skipped", MultiBinary({noAddress, b}), false, true, {L"bob@example.com"}},
        {"only incomplete", MultiBinary({noAddress}), false, false, {}},
        {"duplicate kept", MultiBinary({a, aAgain}), false, true, {L"ann@example.com", L"ann@example.com"}},
        {"duplicate dropped", MultiBinary({a, aAgain}), true, true, {L"ann@example.com"}},
        {"unterminated last string", MultiBinary({a, cutLast}), false, true, {L"ann@example.com", L"/o=x/cn=dee"}},
        {"header only", MultiBinary({std::vector<uint8_t>(24, 0)}), false, false, {}},
        {"too short", {1, 0, 0, 0, 8, 0, 0}, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OneOffLists o;
        EXPECT_EQ(store::ReadOneOffList(c.value.data(), c.value.size(), o.names, o.types, o.addresses, c.dedupe), c.ok);
        EXPECT_EQ(o.addresses, c.addresses);
        // A skipped entry must not leave its name or type behind, or the positions in the three
        // lists would drift apart.
        EXPECT_EQ(o.names.size(), o.addresses.size());
        EXPECT_EQ(o.types.size(), o.addresses.size());
    }
    OneOffLists o;
    const auto two = MultiBinary({a, b});
    store::ReadOneOffList(two.data(), two.size(), o.names, o.types, o.addresses, false);
    EXPECT_EQ(o.names, (std::vector<std::wstring>{L"Ann", L"Bob"}));
    EXPECT_EQ(o.types, (std::vector<std::wstring>{L"SMTP", L"SMTP"}));
}

TEST(ReadOneOffList, DamagedCountsAndOffsetsStayInside) {
    const auto a = OneOff(L"Ann", L"SMTP", L"ann@example.com");
    auto v = MultiBinary({a, a});
    // A count as large as the value is refused outright.
    auto big = v;
    // The size is written into the low two bytes of the count. These two entries make 160 bytes,
    // so the count becomes 160, far more offsets than the data can hold.
    big[0] = static_cast<uint8_t>(big.size());
    big[1] = static_cast<uint8_t>(big.size() >> 8);
    OneOffLists o;
    EXPECT_FALSE(store::ReadOneOffList(big.data(), big.size(), o.names, o.types, o.addresses, false));

    // A second offset pointing backwards or past the end is not taken; the
    // first value then runs to the end and is still read.
    for (uint32_t bad : {0u, 4u, 0xFFFFFFF0u, static_cast<uint32_t>(v.size())}) {
        SCOPED_TRACE(bad);
        auto w = v;
        // The second offset lies in bytes 8 to 11. With it refused, the first value covers both
        // entries, but reading stops after three strings, so one address is expected and not two.
        for (int k = 0; k < 4; ++k) w[8 + k] = static_cast<uint8_t>(bad >> (8 * k));
        OneOffLists p;
        EXPECT_TRUE(store::ReadOneOffList(w.data(), w.size(), p.names, p.types, p.addresses, false));
        EXPECT_EQ(p.addresses, (std::vector<std::wstring>{L"ann@example.com"}));
    }

    // Every cut of the value reads without going past it.
    for (size_t n = 0; n <= v.size(); ++n) {
        std::vector<uint8_t> cut(v.begin(), v.begin() + n);
        OneOffLists p;
        store::ReadOneOffList(cut.data(), cut.size(), p.names, p.types, p.addresses, false);
        // Whether a cut still yields an entry depends on where it falls, so the return value is
        // left open and just the number of entries is bounded.
        EXPECT_LE(p.addresses.size(), 2u);
    }
}

TEST(ReadOneOffList, ByIdWantsAnInMemoryMultipleBinary) {
    const auto v = MultiBinary({OneOff(L"Ann", L"SMTP", L"ann@example.com")});
    PropertyList l;
    Add(l, 0x8054, 0x1102, v);
    // The same bytes under the single-binary type: the lookup by id refuses them because of the
    // type, not the content.
    Add(l, 0x8055, 0x0102, v);
    OneOffLists o;
    EXPECT_TRUE(store::ReadOneOffList(l, 0x8054, o.names, o.types, o.addresses, false));
    EXPECT_FALSE(store::ReadOneOffList(l, 0x8055, o.names, o.types, o.addresses, false));
    EXPECT_FALSE(store::ReadOneOffList(l, 0x8056, o.names, o.types, o.addresses, false));
    // Given the record itself, the type is not looked at.
    EXPECT_TRUE(store::ReadOneOffList(*l.FindProperty(0x8055), o.names, o.types, o.addresses, false));
    // Results are added to the lists without clearing them. The first call and the one given the
    // record brought one address each, and the two refused calls added nothing.
    EXPECT_EQ(o.addresses.size(), 2u);
}
