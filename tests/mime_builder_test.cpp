// The message builder: dates, recipient lists, attachment files, body
// choices, and every message of the sample stores built and read back by
// GMime and by Python's email package, attachments against pffexport.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cwctype>
#include <ctime>
#include <fstream>
#include <map>
#include <set>

#include "cli/cli_common.h"
#include "export/mime_builder.h"
#include "export/mime_kit.h"
#include "platform/temp_paths.h"
#include "platform/text.h"
#include "store/attachments.h"
#include "store/message_reader.h"
#include "store/named_props.h"
#include "store/pst_store.h"
#include "store/recipients.h"
#include "tests/message_store_builder.h"
#include "tests/test_support.h"

using namespace testing_support;
using cli::Json;
namespace fs = std::filesystem;

namespace {

// Sets TZ for one test and puts the old value back.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old, hadOld_ = true;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope() {
        if (hadOld_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string old_;
    bool hadOld_ = false;
};

bool OpenSample(store::PstStore& st, const fs::path& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (st.OpenStore(path)) return true;
        ::usleep(100 * 1000);
    }
    return false;
}

std::vector<uint64_t> MessageNids(store::PstStore& st) {
    st.CollectFolders();
    std::vector<uint64_t> nids;
    const store::FolderNodes folders = st.folderNodes;
    for (size_t i = 0; i < folders.size(); ++i)
        st.ForEachMessage(folders.nid[i], [&](uint64_t, uint64_t nid, uint64_t) { nids.push_back(nid); });
    return nids;
}

fs::path WriteText(const fs::path& path, const std::string& bytes) {
    WriteFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return path;
}

std::string Utf16(const std::wstring& s) { return platform::WideToUtf16Le(s); }

// What a test needs of one item built the way the preview and the save
// build it: the body choice, the attachments (embedded messages built
// again by this same routine) and, at the top, the recipients.
struct Built {
    fs::path file;
    std::string body;  // "html", "text" or "blank"
    std::wstring subject, to, cc, bcc, sender;
    export_::AttachmentTable attachments;
};

Built BuildItem(store::PstStore& st, store::PropertyList& props, store::SubnodeList& subnodes, bool top) {
    Built b;
    const fs::path work = st.GetWorkFolder();
    b.subject = props.GetString(0x0037, true);
    b.to = props.GetString(0x0E04);
    b.cc = props.GetString(0x0E03);
    b.bcc = props.GetString(0x0E02);
    const std::wstring found = store::ReadRecipients(st, subnodes);
    if (found.size() > b.to.size()) b.to = found;

    export_::EmbeddedBuilder nested = [&st](store::PropertyList& p, store::SubnodeList& s) {
        return BuildItem(st, p, s, false).file;
    };
    export_::CollectAttachments(st, props, subnodes, b.attachments, nested);

    export_::BuildRequest r;
    r.workFolder = work;
    r.attachments = &b.attachments;
    r.deliveryTimeText = props.GetTimeText(0x0E06);
    r.subject = b.subject;
    r.headers = props.GetString(0x007D);
    r.sender = props.GetString(0x0C1A);
    if (const std::wstring address = props.GetString(0x0C1F); !address.empty() && address.find(L'/') == std::wstring::npos)
        r.sender += L"<" + address + L">";
    b.sender = r.sender;
    uint64_t length = 0;
    bool utf16 = false;
    const fs::path html = props.GetValueFile(0x1013, work / (platform::NewGuidText() + L".html"), length, utf16);
    const fs::path text = props.GetValueFile(0x1000, work / (platform::NewGuidText() + L".txt"), length, utf16);
    if (!html.empty()) {
        r.bodyFile = html;
        b.body = "html";
    } else if (!text.empty()) {
        r.bodyFile = text;
        r.textBodyMode = 1;
        r.noTextAlternative = utf16 ? 1 : 0;
        b.body = "text";
    } else {
        r.bodyFile = WriteText(work / (platform::NewGuidText() + L".txt"), Utf16(L"\t\t\t\t   "));
        b.body = "blank";
    }
    b.file = export_::BuildItemMime(r);
    if (top && !b.file.empty()) export_::RewriteRecipients(b.file, b.to, b.cc, b.bcc, &st, &subnodes);
    return b;
}

std::string U8(const std::wstring& s) { return platform::WideToUtf8(s); }

// A message file read back by GMime.
struct ReadBack {
    export_::MimeKit kit;
    bool ok = false;
    explicit ReadBack(const fs::path& p) { ok = kit.LoadEml(p); }
};

}  // namespace

// ---------------------------------------------------------------- dates

TEST(MimeBuilderDate, ParsesWhatTheTimeTextWrites) {
    struct Case {
        const wchar_t* text;
        bool ok;
        int y, mo, d, h, mi;
    } cases[] = {
        {L"Fri 07/08/2011 12:08 PM", true, 2011, 7, 8, 12, 8},
        {L"Fri 07/08/2011 00:05 AM", true, 2011, 7, 8, 0, 5},
        {L"Fri 07/08/2011 23:59 PM", true, 2011, 7, 8, 23, 59},
        {L"Mon 02/29/2016 09:30 AM", true, 2016, 2, 29, 9, 30},
        {L"07/08/2011 14:08 PM", false, 0, 0, 0, 0, 0},  // the first word is taken for the weekday
        {L"x 07/08/2011 14:08", true, 2011, 7, 8, 14, 8},
        {L"Tue 02/29/2015 09:30 AM", false, 0, 0, 0, 0, 0},
        {L"Tue 13/01/2015 09:30 AM", false, 0, 0, 0, 0, 0},
        {L"Tue 01/01/2015 24:00 PM", false, 0, 0, 0, 0, 0},
        {L"Tue 01/01/2015 09:30 XM", false, 0, 0, 0, 0, 0},
        {L"Tue 01/01/15 09:30 AM", false, 0, 0, 0, 0, 0},
        {L"", false, 0, 0, 0, 0, 0},
        {L"garbage", false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        export_::SystemTime t;
        ASSERT_EQ(export_::ParseDeliveryTimeText(c.text, t), c.ok) << platform::WideToUtf8(c.text);
        if (!c.ok) continue;
        EXPECT_EQ(t.year, c.y);
        EXPECT_EQ(t.month, c.mo);
        EXPECT_EQ(t.day, c.d);
        EXPECT_EQ(t.hour, c.h);
        EXPECT_EQ(t.minute, c.mi);
    }
}

TEST(MimeBuilderDate, DateHeaderRoundTripsToTheMinuteInTheLocalZone) {
    // Several zones and moments, each one through the time text the store
    // side writes, into the Date header, and back to an instant.
    const char* zones[] = {"UTC0", "Europe/Berlin", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"};
    const int64_t instants[] = {1310126880, 1700000000, 946684800 + 3600 * 13, 1067137200};
    for (const char* zone : zones) {
        ZoneScope tz(zone);
        for (int64_t when : instants) {
            const uint64_t filetime = (static_cast<uint64_t>(when) + 11644473600ull) * 10000000ull;
            const std::wstring text = store::FileTimeText(filetime, false);
            ASSERT_FALSE(text.empty());
            ScratchDir dir;
            export_::BuildRequest r;
            r.workFolder = dir.path();
            r.bodyFile = WriteText(dir / "b.txt", "body");
            r.textBodyMode = 1;
            r.deliveryTimeText = text;
            r.subject = L"dated";
            const fs::path file = export_::BuildItemMime(r);
            ASSERT_FALSE(file.empty());
            export_::MimeKit kit;
            ASSERT_TRUE(kit.LoadEml(file));
            const std::string date = U8(kit.GetHeaderField(L"Date"));
            // The header's instant, read by the C library, is the item's to the minute.
            std::tm tm{};
            const char* end = ::strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S %z", &tm);
            ASSERT_NE(end, nullptr) << date;
            const long offset = tm.tm_gmtoff;
            const int64_t read = static_cast<int64_t>(::timegm(&tm)) - offset;
            EXPECT_EQ(read / 60, when / 60) << zone << " " << date << " " << U8(text);
            // And the header is written in the local zone.
            std::tm local{};
            const time_t t = static_cast<time_t>(when);
            localtime_r(&t, &local);
            EXPECT_EQ(offset, local.tm_gmtoff) << zone << " " << date;
        }
    }
}

TEST(MimeBuilderDate, UnparsableTimeKeepsTheHeadersDateOrNone) {
    ZoneScope tz("UTC0");
    ScratchDir dir;
    export_::BuildRequest r;
    r.workFolder = dir.path();
    r.bodyFile = WriteText(dir / "b.txt", "body");
    r.textBodyMode = 1;
    r.deliveryTimeText = L"Fri 99/99/2011 12:08 PM";
    r.subject = L"s";
    {
        export_::MimeKit kit;
        ASSERT_TRUE(kit.LoadEml(export_::BuildItemMime(r)));
        EXPECT_EQ(kit.GetHeaderField(L"Date"), L"");
    }
    r.headers = L"Date: Tue, 01 Mar 2005 10:00:00 +0100\r\nSubject: own\r\n\r\n";
    {
        export_::MimeKit kit;
        ASSERT_TRUE(kit.LoadEml(export_::BuildItemMime(r)));
        EXPECT_EQ(kit.GetHeaderField(L"Date"), L"Tue, 01 Mar 2005 10:00:00 +0100");
    }
    r.deliveryTimeText = L"Tue 07/08/2011 12:08 PM";
    {
        export_::MimeKit kit;
        ASSERT_TRUE(kit.LoadEml(export_::BuildItemMime(r)));
        EXPECT_EQ(kit.GetHeaderField(L"Date"), L"Fri, 08 Jul 2011 12:08:00 +0000");
    }
}

// ---------------------------------------------------------------- sample stores

namespace {

// Reads every message file named in a manifest with Python's email package
// and every attachment file pffexport wrote under the given folders; prints
// what it found as JSON.
const char* const kPythonReader = R"PY(
import hashlib, json, os, re, sys
from email import policy
from email.parser import BytesParser

def addresses(msg, name):
    try:
        h = msg[name]
        if h is None:
            return []
        return [[a.display_name, a.addr_spec] for a in h.addresses]
    except Exception as e:
        return [["!error", str(e)]]

def attachments(part, acc):
    if part.get_content_disposition() == "attachment":
        entry = {"filename": part.get_filename(), "type": part.get_content_type()}
        if part.get_content_type() == "message/rfc822":
            inner = part.get_payload(0)
            entry["messageSubject"] = str(inner.get("subject", ""))
        else:
            data = part.get_payload(decode=True) or b""
            entry["sha"] = hashlib.sha256(data).hexdigest()
        acc.append(entry)
        return
    if part.is_multipart():
        for sub in part.get_payload():
            attachments(sub, acc)

def bodies(part, acc):
    if part.get_content_disposition() == "attachment":
        return
    if part.is_multipart():
        for sub in part.get_payload():
            bodies(sub, acc)
    elif part.get_content_type() in ("text/plain", "text/html"):
        acc[part.get_content_type()] = part.get_content()

out = {"messages": [], "pff": []}
for item in json.load(open(sys.argv[1])):
    with open(item["file"], "rb") as f:
        msg = BytesParser(policy=policy.default).parse(f)
    defects = [type(d).__name__ for p in msg.walk() for d in p.defects]
    r = {"file": item["file"], "defects": defects}
    r["subject"] = str(msg.get("subject", ""))
    r["from"] = addresses(msg, "from")
    r["to"] = addresses(msg, "to")
    r["cc"] = addresses(msg, "cc")
    r["bcc"] = addresses(msg, "bcc")
    try:
        d = msg["date"]
        r["date"] = int(d.datetime.timestamp()) if d is not None and d.datetime is not None else None
    except Exception:
        r["date"] = None
    acc = []
    attachments(msg, acc)
    r["attachments"] = acc
    b = {}
    bodies(msg, b)
    r["bodies"] = sorted(b.keys())
    out["messages"].append(r)
for folder in sys.argv[2:]:
    for dirpath, dirnames, filenames in os.walk(folder):
        if os.path.basename(dirpath) != "Attachments":
            continue
        for name in filenames:
            m = re.match(r"^\d+_(.*)$", name)
            if not m:
                continue
            with open(os.path.join(dirpath, name), "rb") as f:
                data = f.read()
            out["pff"].append({"folder": folder, "name": m.group(1), "sha": hashlib.sha256(data).hexdigest(),
                               "top": os.path.relpath(dirpath, folder).split(os.sep).count("Attachments") == 1})
json.dump(out, sys.stdout)
)PY";

// pffexport writes attachment files under names with some characters
// replaced by '_'.
bool SameFileName(const std::string& ours, const std::string& theirs) {
    const std::wstring a = platform::Utf8ToWide(ours), b = platform::Utf8ToWide(theirs);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && b[i] != L'_') return false;
    return true;
}

// Two spellings of one person: case, quote marks and runs of blanks aside.
std::wstring Folded(const std::wstring& s) {
    std::wstring out;
    for (wchar_t c : s) {
        if (c == L'"' || c == L'\'') continue;
        if (std::iswspace(c) && (out.empty() || out.back() == L' ')) continue;
        out += std::iswspace(c) ? L' ' : static_cast<wchar_t>(std::towlower(c));
    }
    while (!out.empty() && out.back() == L' ') out.pop_back();
    return out;
}

std::wstring Trimmed(const std::wstring& s) {
    const size_t b = s.find_first_not_of(L' ');
    if (b == std::wstring::npos) return {};
    return s.substr(b, s.find_last_not_of(L' ') - b + 1);
}

struct Expected {
    std::string store;
    uint64_t nid = 0;
    std::wstring subject;
    bool dated = false;
    std::string cls;
    std::vector<export_::RecipientEntry> recipients;
    std::vector<std::wstring> names;  // attachment display names
    std::vector<bool> embedded;
    std::string body;
    bool hasHeaders = false;
    bool hasSender = false;
};

}  // namespace

TEST(MimeBuilderFixtures, EveryMessageParsesWithGmimeAndPythonAndCarriesItsParts) {
    ScratchDir out;
    Json manifest = Json::array();
    std::vector<Expected> expected;
    std::vector<std::string> pffFolders;
    // Attachment contents pffexport wrote, per store, for the GMime side.
    std::map<std::string, std::set<std::string>> pffContents;
    size_t attachmentsSeen = 0, embeddedSeen = 0;

    for (const std::string& name : AllStoreNames()) {
        const fs::path pffBase = out / ("pff-" + name);
        RunCommand("pffexport -q -m all -t " + Quote(pffBase.string()) + " " + Quote(StorePath(name).string()) +
                   " >/dev/null");
        const fs::path pffDir = pffBase.string() + ".export";
        pffFolders.push_back(pffDir.string());
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(pffDir, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->is_regular_file() && it->path().parent_path().filename() == "Attachments") {
                const auto bytes = ReadFileBytes(it->path());
                pffContents[name].insert(std::string(bytes.begin(), bytes.end()));
            }
        }

        store::PstStore st(store::NewParserWorkFolder());
        ASSERT_TRUE(OpenSample(st, StorePath(name))) << name;
        store::LoadNamedPropertyMap(st);
        fs::create_directories(out / name);
        st.CollectFolders();
        const store::FolderNodes folders = st.folderNodes;
        for (size_t f = 0; f < folders.size(); ++f) {
            std::vector<std::array<uint64_t, 3>> items;
            st.ForEachMessage(folders.nid[f], [&](uint64_t d, uint64_t n, uint64_t s) { items.push_back({d, n, s}); });
            for (const auto& [bidData, nid, bidSub] : items) {
                st.ClearWorkFolder();
                store::MessageRecord m = store::ReadMessage(st, bidData, bidSub);
                if (m.props.empty()) continue;
                Built b = BuildItem(st, m.props, m.subnodes, true);
                const std::string where = name + " node " + std::to_string(nid);
                ASSERT_FALSE(b.file.empty()) << where;
                ASSERT_TRUE(fs::path(b.file).parent_path() == st.GetWorkFolder()) << where;

                ReadBack g(b.file);
                ASSERT_TRUE(g.ok) << where;
                Expected e;
                e.store = name;
                e.nid = nid;
                e.subject = b.subject;
                e.cls = U8(m.props.GetString(0x001A));
                e.dated = !m.props.GetTimeText(0x0E06).empty();
                e.body = b.body;
                e.hasHeaders = !m.props.GetString(0x007D).empty();
                e.hasSender = !b.sender.empty();
                for (const std::wstring* list : {&b.to, &b.cc, &b.bcc})
                    for (const auto& r : export_::RecipientEntries(*list)) e.recipients.push_back(r);
                // The subject is the item's own, or the one its headers carry.
                if (!b.subject.empty() && !e.hasHeaders) EXPECT_EQ(g.kit.GetSubject(), Trimmed(b.subject)) << where;
                if (!b.subject.empty()) EXPECT_FALSE(g.kit.GetSubject().empty()) << where;
                if (e.dated) EXPECT_FALSE(g.kit.GetHeaderField(L"Date").empty()) << where;
                if (b.body == "html") EXPECT_TRUE(g.kit.HasHtmlBody()) << where;
                if (b.body == "text") EXPECT_TRUE(g.kit.HasPlainTextBody()) << where;
                // Every attachment, in order, under its own name, with its bytes.
                ASSERT_EQ(g.kit.GetNumAttachments(), b.attachments.size()) << where;
                for (size_t k = 0; k < b.attachments.size(); ++k) {
                    const std::wstring& shown = b.attachments.displayNames[k];
                    EXPECT_EQ(g.kit.GetAttachmentFilename(k), shown) << where;
                    const bool isMessage = g.kit.GetAttachmentContentType(k) == L"message/rfc822";
                    const bool nested = shown.size() > 4 && shown.substr(shown.size() - 4) == L".eml" && isMessage;
                    e.names.push_back(shown);
                    e.embedded.push_back(nested);
                    ++attachmentsSeen;
                    if (nested) {
                        ++embeddedSeen;
                        continue;
                    }
                    const auto data = g.kit.GetAttachmentData(k);
                    const auto onDisk = ReadFileBytes(b.attachments.filePaths[k]);
                    EXPECT_EQ(data, onDisk) << where << " " << U8(shown);
                    // pffexport leaves out the attachments of meeting items.
                    if (e.cls.rfind("IPM.Schedule.Meeting", 0) != 0)
                        EXPECT_TRUE(pffContents[name].count(std::string(data.begin(), data.end())) == 1)
                            << where << " " << U8(shown) << " not among pffexport's files";
                }
                const fs::path copy = out / name / (std::to_string(nid) + ".eml");
                fs::copy_file(b.file, copy, fs::copy_options::overwrite_existing);
                manifest.push_back(Json{{"file", copy.string()}});
                expected.push_back(std::move(e));
            }
        }
    }
    RecordProperty("messages", static_cast<int>(expected.size()));
    RecordProperty("attachments", static_cast<int>(attachmentsSeen));
    RecordProperty("embedded", static_cast<int>(embeddedSeen));
    EXPECT_GT(expected.size(), 400u);
    EXPECT_GT(attachmentsSeen, 100u);
    EXPECT_GE(embeddedSeen, 5u);

    // Python's reading of the same files.
    const fs::path script = WriteText(out / "read.py", kPythonReader);
    const fs::path manifestFile = WriteText(out / "manifest.json", manifest.dump());
    std::string command = "python3 " + Quote(script.string()) + " " + Quote(manifestFile.string());
    for (const std::string& f : pffFolders) command += " " + Quote(f);
    const CommandResult r = RunCommand(command);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json result = Json::parse(r.out);
    ASSERT_EQ(result["messages"].size(), expected.size());

    std::map<std::string, std::vector<const Json*>> pffByStore;
    for (const Json& p : result["pff"]) {
        const std::string folder = p["folder"].get<std::string>();
        for (size_t i = 0; i < pffFolders.size(); ++i)
            if (pffFolders[i] == folder) pffByStore[AllStoreNames()[i]].push_back(&p);
    }
    std::map<std::string, size_t> oursTop;
    for (size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        const Json& m = result["messages"][i];
        const std::string where = e.store + " node " + std::to_string(e.nid);
        EXPECT_TRUE(m["defects"].empty()) << where << " " << m["defects"].dump();
        if (!e.subject.empty()) EXPECT_FALSE(m["subject"].get<std::string>().empty()) << where;
        if (e.dated) EXPECT_FALSE(m["date"].is_null()) << where;
        if (e.body == "html") EXPECT_TRUE(m["bodies"].dump().find("text/html") != std::string::npos) << where;
        if (e.body == "text") EXPECT_TRUE(m["bodies"].dump().find("text/plain") != std::string::npos) << where;
        if (e.hasHeaders || e.hasSender) EXPECT_FALSE(m["from"].empty()) << where;
        // Every recipient of the display lists, by name or by address.
        std::set<std::wstring> present;
        for (const char* field : {"to", "cc", "bcc"}) {
            for (const Json& a : m[field]) {
                present.insert(Folded(platform::Utf8ToWide(a[0].get<std::string>())));
                present.insert(Folded(platform::Utf8ToWide(a[1].get<std::string>())));
            }
        }
        for (const auto& rcp : e.recipients)
            EXPECT_TRUE(present.count(Folded(rcp.name)) || present.count(Folded(rcp.address)))
                << where << " misses " << U8(rcp.name) << " in " << m["to"].dump() << m["cc"].dump();
        const Json& atts = m["attachments"];
        ASSERT_EQ(atts.size(), e.names.size()) << where;
        for (size_t k = 0; k < e.names.size(); ++k) {
            EXPECT_EQ(atts[k]["filename"].get<std::string>(), U8(e.names[k])) << where;
            if (e.embedded[k]) {
                EXPECT_EQ(atts[k]["type"], "message/rfc822") << where;
                continue;
            }
            if (e.cls.rfind("IPM.Schedule.Meeting", 0) == 0) continue;
            ++oursTop[e.store];
            bool found = false;
            for (const Json* p : pffByStore[e.store])
                found = found || ((*p)["sha"] == atts[k]["sha"] &&
                                  SameFileName(atts[k]["filename"].get<std::string>(), (*p)["name"].get<std::string>()));
            EXPECT_TRUE(found) << where << " " << atts[k].dump();
        }
    }
    // And nothing pffexport found at the top of an item is missing from ours.
    for (const auto& [storeName, files] : pffByStore) {
        size_t top = 0;
        for (const Json* p : files) top += (*p)["top"].get<bool>() ? 1 : 0;
        EXPECT_EQ(oursTop[storeName], top) << storeName;
    }
}
