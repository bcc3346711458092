// The PST writer: stores written from messages built here, checked with the
// independent structure checker, our own reader and the packaged readers.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>
#include <regex>
#include <set>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/engine_writer.h"
#include "engine/pst/pst_writer.h"
#include "test_support.h"

using namespace testing_support;

namespace {

constexpr uint16_t kPtypInteger32 = 0x0003;
constexpr uint16_t kPtypBoolean = 0x000B;
constexpr uint16_t kPtypString = 0x001F;
constexpr uint16_t kPtypTime = 0x0040;
constexpr uint16_t kPtypBinary = 0x0102;

std::vector<uint8_t> U16(const std::wstring& s) {
    std::vector<uint8_t> v;
    for (wchar_t c : s) {
        v.push_back(uint8_t(c));
        v.push_back(uint8_t(c >> 8));
    }
    return v;
}
std::vector<uint8_t> U32(uint32_t x) { return {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)}; }
std::vector<uint8_t> U64(uint64_t x) {
    std::vector<uint8_t> v;
    for (int i = 0; i < 8; ++i) v.push_back(uint8_t(x >> (8 * i)));
    return v;
}

engine::Property Prop(uint16_t id, uint16_t type, std::vector<uint8_t> bytes) {
    engine::Property p;
    p.id = id;
    p.type = type;
    p.value.bytes = std::move(bytes);
    return p;
}
engine::Property Str(uint16_t id, const std::wstring& s) { return Prop(id, kPtypString, U16(s)); }
engine::Property Named(const engine::Guid& g, uint32_t lid, uint16_t type, std::vector<uint8_t> bytes) {
    engine::Property p = Prop(0, type, std::move(bytes));
    engine::PropertyName n;
    n.guid = g;
    n.lid = lid;
    p.name = n;
    return p;
}
engine::Property NamedString(const engine::Guid& g, const std::wstring& name, uint16_t type,
                             std::vector<uint8_t> bytes) {
    engine::Property p = Prop(0, type, std::move(bytes));
    engine::PropertyName n;
    n.guid = g;
    n.isString = true;
    n.name = name;
    p.name = n;
    return p;
}

// {00062004-0000-0000-C000-000000000046} and friends, in on-disk order.
engine::Guid MapiGuid(uint16_t second) {
    return {uint8_t(second), uint8_t(second >> 8), 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
            0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
}
const engine::Guid kPsetidAddress = MapiGuid(0x2004);
const engine::Guid kPsetidAppointment = MapiGuid(0x2002);
const engine::Guid kPsInternetHeaders = {0x86, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

engine::Recipient Recip(uint32_t type, const std::wstring& name, const std::wstring& addr) {
    engine::Recipient r;
    r.props.push_back(Prop(0x0C15, kPtypInteger32, U32(type)));
    r.props.push_back(Str(0x3001, name));
    r.props.push_back(Str(0x3002, L"SMTP"));
    r.props.push_back(Str(0x3003, addr));
    return r;
}

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return v;
}

engine::Attachment ByValue(const std::wstring& name, std::vector<uint8_t> data) {
    engine::Attachment a;
    a.props.push_back(Prop(0x3705, kPtypInteger32, U32(1)));
    a.props.push_back(Str(0x3704, name));
    a.props.push_back(Str(0x3707, name));
    a.props.push_back(Str(0x370E, L"application/octet-stream"));
    a.props.push_back(Prop(0x3701, kPtypBinary, std::move(data)));
    return a;
}

engine::Message Mail(const std::wstring& subject, uint32_t flags = 1) {
    engine::Message m;
    m.props.push_back(Str(0x001A, L"IPM.Note"));
    m.props.push_back(Str(0x0037, subject));
    m.props.push_back(Str(0x0070, subject));
    m.props.push_back(Str(0x0042, L"Ann Sender"));
    m.props.push_back(Str(0x0C1A, L"Ann Sender"));
    m.props.push_back(Str(0x0C1F, L"ann@example.com"));
    m.props.push_back(Str(0x0065, L"ann@example.com"));
    m.props.push_back(Str(0x0064, L"SMTP"));
    m.props.push_back(Prop(0x0E06, kPtypTime, U64(133000000000000000ull)));
    m.props.push_back(Prop(0x0039, kPtypTime, U64(133000000000000000ull)));
    m.props.push_back(Prop(0x0E07, kPtypInteger32, U32(flags)));
    m.props.push_back(Prop(0x0017, kPtypInteger32, U32(1)));
    m.props.push_back(Str(0x1000, L"Plain body of " + subject));
    return m;
}

std::string Run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = ::pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

std::string Q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

const char* kLint = "/usr/bin/python3 " MORVANE_SOURCE_DIR "/../shared/validators/pst_lint.py ";

void ExpectLintClean(const std::filesystem::path& file) {
    int rc = -1;
    const std::string out = Run(kLint + Q(file), &rc);
    EXPECT_EQ(rc, 0) << out;
}

struct Written {
    std::filesystem::path file;
    std::wstring storeName;
};

// Writes one store: folder path -> (class, messages).
Written WriteStore(const std::filesystem::path& dir, const std::wstring& name,
                   const std::vector<std::tuple<std::wstring, engine::FolderClass, std::vector<engine::Message>>>& content) {
    auto w = engine::MakePstWriter();
    std::wstring err;
    EXPECT_TRUE(w->Open(dir, name, err)) << std::string(err.begin(), err.end());
    for (const auto& [path, cls, items] : content) {
        EXPECT_TRUE(w->CreateFolder(path, cls, err));
        for (const auto& m : items) EXPECT_TRUE(w->AddItem(m, {}, err)) << std::string(err.begin(), err.end());
    }
    Written out;
    EXPECT_TRUE(w->Close(out.file, out.storeName, err)) << std::string(err.begin(), err.end());
    return out;
}

}  // namespace

TEST(PstWriter, EmptyStoreHasTheMandatoryNodesAndPassesTheChecker) {
    ScratchDir dir;
    const Written w = WriteStore(dir.path(), L"EMPTY.PST", {});
    ASSERT_TRUE(std::filesystem::exists(w.file));
    EXPECT_EQ(w.storeName, L"EMPTY");
    EXPECT_EQ(std::filesystem::file_size(w.file), 0x4400u + 253952u);
    ExpectLintClean(w.file);
}
