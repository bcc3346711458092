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
#include "mime/mime_builder.h"
#include "mime/mime_kit.h"
#include "platform/temp_paths.h"
#include "platform/text.h"
#include "render/rtf_decompress.h"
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


// An open that fails is tried again up to 100 times with a tenth of a second after each failure,
// so a sample that never opens costs about ten seconds before false comes back. Callers assert on
// the result, because nothing can be read from a store that did not open.
bool OpenSample(store::PstStore& st, const fs::path& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (st.OpenStore(path)) return true;
        ::usleep(100 * 1000);
    }
    return false;
}

// CollectFolders has to run before folderNodes is read. The ids come out in folder order and,
// within a folder, in the order ForEachMessage reports them; a node reported under two folders
// would be listed twice. The callback keeps the middle id alone, so callers look up the data and
// subnode blocks again with FindNode.
std::vector<uint64_t> MessageNids(store::PstStore& st) {
    st.CollectFolders();
    std::vector<uint64_t> nids;
    const store::FolderNodes folders = st.folderNodes();
    for (size_t i = 0; i < folders.size(); ++i)
        st.ForEachMessage(folders.nid[i], [&](uint64_t, uint64_t nid, uint64_t) { nids.push_back(nid); });
    return nids;
}

// The bytes go to the file as they are, with no terminator or conversion, so text with zero bytes
// in it, such as the result of Utf16, is kept whole. The path is handed back so that a call can
// stand where a body file is wanted.
fs::path WriteText(const fs::path& path, const std::string& bytes) {
    WriteFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    return path;
}

// Two bytes for each ASCII character, one of them zero. The result must travel as a std::string
// with its length, because a C string would end after the first letter.
std::string Utf16(const std::wstring& s) { return platform::WideToUtf16Le(s); }

// What a test needs of one item built the way the preview and the save
// build it: the body choice, the attachments (embedded messages built
// again by this same routine) and, at the top, the recipients.
struct Built {
    // The path BuildItemMime returned, empty when it built nothing. The file lies in the store's
    // working folder, so a caller that needs it after the next ClearWorkFolder has to copy it
    // first.
    fs::path file;
    std::string body;  // "html", "text" or "blank"
    // The values as they went into the build, not as they were read back. `to` may hold the text
    // of the recipient search in place of the display list, and `sender` may have an address added
    // in angle brackets.
    std::wstring subject, to, cc, bcc, sender;
    mime::AttachmentTable attachments;
};

// A built file's recipients put in through the kit, as a save does to a
// message as it builds it.
void RewriteRecipientsInFile(const fs::path& file, const std::wstring& to, const std::wstring& cc,
                             const std::wstring& bcc, const std::vector<store::RecipientRow>& rows) {
    // A file that cannot be loaded ends the routine before SaveEml, so a missing path stays
    // missing; EmptyListsLeaveTheFileAlone checks that. Otherwise the changed message is saved
    // over the same file.
    mime::MimeKit kit;
    if (!kit.LoadEml(file)) return;
    mime::RewriteRecipients(kit, to, cc, bcc, rows);
    kit.SaveEml(file);
}

// Gathers the texts, then the attachments, then chooses a body, and hands the lot to
// BuildItemMime. For a message inside another one it is called again through `nested` with `top`
// false, which skips the recipient step at the end.
Built BuildItem(store::PstStore& st, store::PropertyList& props, store::SubnodeList& subnodes, bool top) {
    Built b;
    const fs::path work = st.GetWorkFolder();
    b.subject = props.GetString(0x0037, true);
    b.to = props.GetString(0x0E04);
    b.cc = props.GetString(0x0E03);
    b.bcc = props.GetString(0x0E02);
    const std::wstring found = store::ReadRecipients(st, subnodes);
    if (found.size() > b.to.size()) b.to = found;

    // CollectAttachments calls this for an embedded message and takes the path of the finished
    // file; the rest of the inner Built is dropped. The recursion has no limit of its own here. It
    // relies on the one in CollectAttachments, which EmbeddedMessagesStopAtTheDepthLimit tests.
    mime::EmbeddedBuilder nested = [&st](store::PropertyList& p, store::SubnodeList& s) {
        return BuildItem(st, p, s, false).file;
    };
    mime::CollectAttachments(st, props, subnodes, b.attachments, nested);

    mime::BuildRequest r;
    r.workFolder = work;
    // The request holds a pointer, not a copy, so b.attachments must be filled before the build
    // and must stay alive until BuildItemMime returns.
    r.attachments = &b.attachments;
    r.deliveryTimeText = props.GetTimeText(0x0E06);
    r.subject = b.subject;
    r.headers = props.GetString(0x007D);
    r.sender = props.GetString(0x0C1A);
    const std::wstring address = props.GetString(0x0C1F);
    if (!address.empty() && address.find(L'/') == std::wstring::npos)
        r.sender += L"<" + address + L">";
    b.sender = r.sender;
    uint64_t length = 0;
    bool utf16 = false;
    // Both bodies are fetched before one is chosen. The text must come second: both calls write
    // `length` and `utf16`, and the text branch below needs the flag of the text. New GUID names
    // keep an embedded item, built in the same folder, from overwriting the files of the item
    // around it.
    const fs::path html = props.GetValueFile(0x1013, work / (platform::NewGuidText() + L".html"), length, utf16);
    const fs::path text = props.GetValueFile(0x1000, work / (platform::NewGuidText() + L".txt"), length, utf16);
    if (!html.empty()) {
        r.bodyFile = html;
        b.body = "html";
    } else if (!text.empty()) {
        r.bodyFile = text;
        r.textBodyMode = 1;
        // UTF-16 text goes in with this flag at 1 and 8-bit text with 0. TheBodiesOfTikaBodyTypes
        // pairs the two in the same way.
        r.noTextAlternative = utf16 ? 1 : 0;
        b.body = "text";
    } else {
        // An item with neither body still gets a body file, holding four tabs and three spaces in
        // UTF-16. textBodyMode is not set to 1 here, so this is not handed over as plain text;
        // "the blank body" in HeaderCasesOfTheBuild shows such bytes coming back as the HTML body
        // with mode 0.
        r.bodyFile = WriteText(work / (platform::NewGuidText() + L".txt"), Utf16(L"\t\t\t\t   "));
        b.body = "blank";
    }
    b.file = mime::BuildItemMime(r);
    if (top && !b.file.empty()) {
        // Declared outside the try block so that a recipient table that cannot be read costs the
        // rows and not the item: the rewrite then goes ahead with the three display lists and an
        // empty table.
        std::vector<store::RecipientRow> rows;
        try {
            rows = store::ReadRecipientRows(st, subnodes);
        } catch (const std::exception&) {
            rows.clear();
        }
        RewriteRecipientsInFile(b.file, b.to, b.cc, b.bcc, rows);
    }
    return b;
}

std::string U8(const std::wstring& s) { return platform::WideToUtf8(s); }

// A message file read back by GMime.
struct ReadBack {
    // Loaded by the constructor. Check `ok` before asking the kit for anything, because a failed
    // load is reported there and not by an exception of this type.
    mime::MimeKit kit;
    bool ok = false;
    explicit ReadBack(const fs::path& p) { ok = kit.LoadEml(p); }
};

}  // namespace

// ---------------------------------------------------------------- dates

TEST(MimeBuilderDate, ParsesWhatTheTimeTextWrites) {
    // The hour is on a 24-hour clock and the AM or PM behind it does not shift it: "00:05 AM"
    // gives hour 0 and "23:59 PM" gives hour 23. The suffix may be missing, but "XM" is refused,
    // as are a two-digit year, hour 24, month 13 and 29 February in a year that is not a leap
    // year.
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
        mime::SystemTime t;
        // The result is compared before the fields are looked at. For a text that must be refused
        // the row ends here, so nothing is required of `t` after a failed parse.
        ASSERT_EQ(mime::ParseDeliveryTimeText(c.text, t), c.ok) << platform::WideToUtf8(c.text);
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
    // Seconds since 1970 in UTC. The first is 2011-07-08 12:08:00. The second is 2023-11-14
    // 22:13:20, whose 20 seconds the time text cannot carry. The third is 13:00 on the first day
    // of 2000. The last is 2003-10-26 03:00, two hours after Berlin went back to winter time.
    const int64_t instants[] = {1310126880, 1700000000, 946684800 + 3600 * 13, 1067137200};
    for (const char* zone : zones) {
        // Must be in force before FileTimeText runs and until localtime_r has been called: the
        // time text names no zone, so writer, builder and check have to agree on the local one.
        testing_support::ScopedTimeZone tz(zone);
        for (int64_t when : instants) {
            // A FILETIME counts steps of 100 nanoseconds from 1601, which is 11644473600 seconds
            // before 1970. So 1310126880 becomes 12954600480 seconds, times ten million.
            const uint64_t filetime = (static_cast<uint64_t>(when) + 11644473600ull) * 10000000ull;
            const std::wstring text = store::FileTimeText(filetime, false);
            ASSERT_FALSE(text.empty());
            ScratchDir dir;
            mime::BuildRequest r;
            r.workFolder = dir.path();
            r.bodyFile = WriteText(dir / "b.txt", "body");
            r.textBodyMode = 1;
            r.deliveryTimeText = text;
            r.subject = L"dated";
            const fs::path file = mime::BuildItemMime(r);
            ASSERT_FALSE(file.empty());
            mime::MimeKit kit;
            ASSERT_TRUE(kit.LoadEml(file));
            const std::string date = U8(kit.GetHeaderField(L"Date"));
            // The header's instant, read by the C library, is the item's to the minute.
            std::tm tm{};
            const char* end = ::strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S %z", &tm);
            ASSERT_NE(end, nullptr) << date;
            // Saved before timegm is called, since timegm normalises the structure and may
            // overwrite this field. It also ignores the offset and takes the fields for UTC, so
            // the offset is subtracted by hand: 14:08 +0200 reads as 14:08 UTC, less 7200 seconds
            // is 12:08 UTC.
            const long offset = tm.tm_gmtoff;
            const int64_t read = static_cast<int64_t>(::timegm(&tm)) - offset;
            // Whole minutes are compared, because the text in between has no seconds. 1700000000 /
            // 60 is 28333333 with 20 seconds dropped, and the header's instant gives the same
            // quotient.
            EXPECT_EQ(read / 60, when / 60) << zone << " " << date << " " << U8(text);
            // And the header is written in the local zone.
            std::tm local{};
            const time_t t = static_cast<time_t>(when);
            localtime_r(&t, &local);
            // Compared on its own, because a header written in UTC would name the right instant
            // and pass the check above. Zones with half-hour offsets, such as Kolkata at +05:30,
            // show that the minutes of the offset are kept too.
            EXPECT_EQ(offset, local.tm_gmtoff) << zone << " " << date;
        }
    }
}

TEST(MimeBuilderDate, UnparsableTimeKeepsTheHeadersDateOrNone) {
    // Fixes the zone so that the "+0000" expected at the end of the test does not depend on the
    // machine.
    testing_support::ScopedTimeZone tz("UTC0");
    ScratchDir dir;
    mime::BuildRequest r;
    r.workFolder = dir.path();
    r.bodyFile = WriteText(dir / "b.txt", "body");
    r.textBodyMode = 1;
    // Month 99 and day 99 do not parse, so at first the build has no date from the item. The
    // blocks below share `r` and change one thing at a time, so their order matters.
    r.deliveryTimeText = L"Fri 99/99/2011 12:08 PM";
    r.subject = L"s";
    {
        // No headers and no usable time: the message goes without a Date header, and neither the
        // current time nor a made-up one is put in.
        mime::MimeKit kit;
        ASSERT_TRUE(kit.LoadEml(mime::BuildItemMime(r)));
        EXPECT_EQ(kit.GetHeaderField(L"Date"), L"");
    }
    r.headers = L"Date: Tue, 01 Mar 2005 10:00:00 +0100\r\nSubject: own\r\n\r\n";
    {
        mime::MimeKit kit;
        ASSERT_TRUE(kit.LoadEml(mime::BuildItemMime(r)));
        EXPECT_EQ(kit.GetHeaderField(L"Date"), L"Tue, 01 Mar 2005 10:00:00 +0100");
    }
    // The message's own Date wins over the delivery time.
    r.deliveryTimeText = L"Tue 07/08/2011 12:08 PM";
    {
        mime::MimeKit kit;
        ASSERT_TRUE(kit.LoadEml(mime::BuildItemMime(r)));
        EXPECT_EQ(kit.GetHeaderField(L"Date"), L"Tue, 01 Mar 2005 10:00:00 +0100");
    }
    r.headers.clear();
    {
        // With the headers gone the delivery time is used at last. Its text says "Tue", but the
        // header must say "Fri": the weekday is worked out from 8 July 2011 and not copied from
        // the text.
        mime::MimeKit kit;
        ASSERT_TRUE(kit.LoadEml(mime::BuildItemMime(r)));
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
        # A person without an address is written as an empty group.
        out = []
        for g in h.groups:
            if g.display_name is not None and not g.addresses:
                out.append([g.display_name, ""])
            out.extend([a.display_name, a.addr_spec] for a in g.addresses)
        return out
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
    // Compared as wide text, so that one replaced character is one position; in UTF-8 a non-ASCII
    // letter takes several bytes and the lengths would differ. The rule runs one way: "a:b.txt"
    // matches "a_b.txt" from pffexport, but an underscore in our name does not stand for another
    // character.
    const std::wstring a = platform::Utf8ToWide(ours), b = platform::Utf8ToWide(theirs);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && b[i] != L'_') return false;
    return true;
}

// Two spellings of one person: case, quote marks and runs of blanks aside.
std::wstring Folded(const std::wstring& s) {
    // Quote marks are dropped before blanks are looked at, so blanks on both sides of a quote mark
    // also shrink to one. A blank is skipped at the start or after another blank, and one left at
    // the end is removed last: ` "Ann  LEE" ` becomes "ann lee".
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
    // Takes off spaces and leaves tabs and line ends alone. Text made of spaces gives an empty
    // string; the early return is needed because substr throws when it is told to start at npos.
    const size_t b = s.find_first_not_of(L' ');
    if (b == std::wstring::npos) return {};
    return s.substr(b, s.find_last_not_of(L' ') - b + 1);
}

// What the first half of the fixture test learned about one item, kept for the comparison with
// Python's reading. Entry i belongs to entry i of the manifest, so the two lists must grow
// together.
struct Expected {
    std::string store;
    uint64_t nid = 0;
    std::wstring subject;
    bool dated = false;
    std::string cls;
    // The entries of the To, Cc and Bcc lists in one row, without their kind: the later check asks
    // whether a person is in the message at all, not in which field.
    std::vector<mime::RecipientEntry> recipients;
    std::vector<std::wstring> names;  // attachment display names
    // Runs parallel to `names`: entry k says whether attachment k is a message of its own, which
    // has a type to check but no hash to compare.
    std::vector<bool> embedded;
    std::string body;
    bool hasHeaders = false;
    bool hasSender = false;
};

}  // namespace

// Works in two halves. The first builds each item, checks it through GMime while its files still
// exist and copies the message out. The second has Python read the copies in one run and compares
// its JSON with what was noted. pffexport's files serve as the reference for attachment contents
// in both.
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
        // pffexport adds ".export" to the target name it is given, which is why the folder
        // searched next is not pffBase itself.
        RunCommand("pffexport -q -m all -t " + Quote(pffBase.string()) + " " + Quote(StorePath(name).string()) +
                   " >/dev/null");
        const fs::path pffDir = pffBase.string() + ".export";
        pffFolders.push_back(pffDir.string());
        std::error_code ec;
        // The loop runs on an error code instead of exceptions, so a store for which no export
        // folder was made gives no contents here and does not end the test.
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
        const store::FolderNodes folders = st.folderNodes();
        for (size_t f = 0; f < folders.size(); ++f) {
            // The ids are gathered first and the items built afterwards, so that clearing the
            // working folder and reading messages happen outside the store's walk over the folder.
            std::vector<std::array<uint64_t, 3>> items;
            st.ForEachMessage(folders.nid[f], [&](uint64_t d, uint64_t n, uint64_t s) { items.push_back({d, n, s}); });
            for (const auto& [bidData, nid, bidSub] : items) {
                // Starts each item with an empty working folder. Files of the item before are gone
                // from here on, which is why the message is copied out at the end of the loop
                // body.
                st.ClearWorkFolder();
                store::MessageRecord m = store::ReadMessage(st, bidData, bidSub);
                // A node without properties is no message to build; it gets neither a manifest
                // entry nor an Expected, so the two lists stay in step.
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
                    for (const auto& r : mime::RecipientEntries(*list)) e.recipients.push_back(r);
                // The subject is the item's own (without the store's prefix
                // marker), or the one its headers carry.
                std::wstring own = b.subject;
                // The marker is the character 1 and one more character, so two are cut:
                // "\x01\x05RE: x" becomes "RE: x". The size test leaves a subject of a lone marker
                // character as it is.
                if (own.size() >= 2 && own.front() == L'\x01') own.erase(0, 2);
                // Equality is asked for when the item has no transport headers. With headers their
                // own Subject line wins, as HeaderCasesOfTheBuild shows, so the next check asks
                // only that there is a subject.
                if (!b.subject.empty() && !e.hasHeaders) EXPECT_EQ(g.kit.GetSubject(), Trimmed(own)) << where;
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
                    // Both signs are needed. A file somebody attached under a name ending in
                    // ".eml", but with another content type, is still compared byte by byte below.
                    const bool nested = shown.size() > 4 && shown.substr(shown.size() - 4) == L".eml" && isMessage;
                    e.names.push_back(shown);
                    e.embedded.push_back(nested);
                    ++attachmentsSeen;
                    // Counted here without a byte comparison; EmbeddedMessagesOfTheSamples opens
                    // such parts and looks inside.
                    if (nested) {
                        ++embeddedSeen;
                        continue;
                    }
                    const auto data = g.kit.GetAttachmentData(k);
                    // The file the table names is still there, since the working folder is not
                    // cleared before the next item. Comparing with it shows that encoding and
                    // decoding the part changed no byte.
                    const auto onDisk = ReadFileBytes(b.attachments.filePaths[k]);
                    EXPECT_EQ(data, onDisk) << where << " " << U8(shown);
                    // pffexport leaves out the attachments of meeting items.
                    if (e.cls.rfind("IPM.Schedule.Meeting", 0) != 0)
                        EXPECT_TRUE(pffContents[name].count(std::string(data.begin(), data.end())) == 1)
                            << where << " " << U8(shown) << " not among pffexport's files";
                }
                // One folder per store, because node ids repeat from store to store. Within a
                // store the id makes the name, and overwrite_existing keeps a node met again from
                // failing the copy.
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
    // Floors for the totals: without them a walk that found no messages or attachments would pass,
    // as the checks inside the loops would never run.
    EXPECT_GT(expected.size(), 400u);
    EXPECT_GT(attachmentsSeen, 100u);
    EXPECT_GE(embeddedSeen, 5u);

    // Python's reading of the same files.
    const fs::path script = WriteText(out / "read.py", kPythonReader);
    // The script takes the manifest as its first argument and the export folders as the rest, so
    // the order in which the command is put together matters.
    const fs::path manifestFile = WriteText(out / "manifest.json", manifest.dump());
    std::string command = "python3 " + Quote(script.string()) + " " + Quote(manifestFile.string());
    for (const std::string& f : pffFolders) command += " " + Quote(f);
    const CommandResult r = RunCommand(command);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json result = Json::parse(r.out);
    // Has to hold before the loop below, which pairs message i with expected[i] by position alone.
    ASSERT_EQ(result["messages"].size(), expected.size());

    std::map<std::string, std::vector<const Json*>> pffByStore;
    for (const Json& p : result["pff"]) {
        const std::string folder = p["folder"].get<std::string>();
        // pffFolders got one entry per store in the order of AllStoreNames, so the same index
        // leads from a folder back to its store name. The pointers stored here point into
        // `result`, which must outlive the map.
        for (size_t i = 0; i < pffFolders.size(); ++i)
            if (pffFolders[i] == folder) pffByStore[AllStoreNames()[i]].push_back(&p);
    }
    // Counts, per store, the attachments that pffexport should have as well: embedded messages and
    // those of meeting items are passed over before the count goes up.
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
        // The fields are put together because an item's own headers may list a person in another
        // field than its display lists do. Names and addresses share one set, in folded spelling,
        // so either can match.
        for (const char* field : {"to", "cc", "bcc"}) {
            for (const Json& a : m[field]) {
                present.insert(Folded(platform::Utf8ToWide(a[0].get<std::string>())));
                present.insert(Folded(platform::Utf8ToWide(a[1].get<std::string>())));
            }
        }
        // A display-list name may be a word of the name the headers give
        // the same person ("support" for "RCS Support").
        auto wordOfPresent = [&](const std::wstring& name) {
            if (name.empty()) return false;
            for (const std::wstring& p : present) {
                const size_t at = p.find(name);
                if (at == std::wstring::npos) continue;
                const size_t end = at + name.size();
                // The name must stand between characters that are not letters or digits, or at an
                // end. In "rcs support", "support" starts at 4 after a blank and ends at 11, the
                // end of the text, so it counts; "port" starts at 7 behind a "p" and does not.
                if ((at == 0 || !std::iswalnum(p[at - 1])) && (end == p.size() || !std::iswalnum(p[end])))
                    return true;
            }
            return false;
        };
        for (const auto& rcp : e.recipients)
            EXPECT_TRUE(present.count(Folded(rcp.name)) || present.count(Folded(rcp.address)) ||
                        wordOfPresent(Folded(rcp.name)))
                << where << " misses " << U8(rcp.name) << " in " << m["to"].dump() << m["cc"].dump();
        const Json& atts = m["attachments"];
        ASSERT_EQ(atts.size(), e.names.size()) << where;
        for (size_t k = 0; k < e.names.size(); ++k) {
            EXPECT_EQ(atts[k]["filename"].get<std::string>(), U8(e.names[k])) << where;
            if (e.embedded[k]) {
                EXPECT_EQ(atts[k]["type"], "message/rfc822") << where;
                continue;
            }
            // pffexport writes no files for these, so a search would fail. Leaving before the
            // count also keeps the totals at the end of the test equal.
            if (e.cls.rfind("IPM.Schedule.Meeting", 0) == 0) continue;
            ++oursTop[e.store];
            bool found = false;
            const std::string ourName = atts[k]["filename"].get<std::string>();
            // Contents and name must agree in the same entry; the right bytes under another name
            // are not enough.
            for (const Json* p : pffByStore[e.store])
                found = found ||
                        ((*p)["sha"] == atts[k]["sha"] && SameFileName(ourName, (*p)["name"].get<std::string>()));
            EXPECT_TRUE(found) << where << " " << atts[k].dump();
        }
    }
    // And nothing pffexport found at the top of an item is missing from ours.
    for (const auto& [storeName, files] : pffByStore) {
        size_t top = 0;
        // The script marks a file as top when "Attachments" occurs once in its path. Files of
        // messages inside messages lie below a second such folder and are not counted, just as our
        // own lists hold the outer item's attachments alone.
        for (const Json* p : files) top += (*p)["top"].get<bool>() ? 1 : 0;
        EXPECT_EQ(oursTop[storeName], top) << storeName;
    }
}

// ---------------------------------------------------------------- recipient lists

TEST(MimeBuilderRecipients, FormatRecipientListTurnsDisplayListsIntoEntries) {
    // Input entries are parted by semicolons and output entries by commas without a blank. An
    // entry with an address but no name uses the address for both, and a quote mark inside a name
    // gets a backslash.
    struct Case {
        const wchar_t* text;
        const wchar_t* want;
    } cases[] = {
        {L"", L""},
        // A name alone gets no address: it is written as an empty group.
        {L"Ann Lee; Bob", L"\"Ann Lee\": ;,\"Bob\": ;"},
        {L"ann@x.com", L"\"ann@x.com\"<ann@x.com>"},
        {L"A;;B", L"\"A\": ;"},                        // an empty entry ends the list
        {L";A", L""},
        // "Last, First" is one name.
        {L"Lee, Ann;Bob", L"\"Lee, Ann\": ;,\"Bob\": ;"},
        {L"  Ann  ;  Bob  ", L"\"Ann\": ;,\"Bob\": ;"},
        {L" ;B", L"\"B\": ;"},                         // a blank entry names nobody
        {L"Ann \"Q\" Lee", L"\"Ann \\\"Q\\\" Lee\": ;"},
        // What the recipient-table search writes: the address is given.
        {L"Ann Lee<ann@x.com>;Bob</o=x/cn=bob>", L"\"Ann Lee\"<ann@x.com>,\"Bob\"</o=x/cn=bob>"},
        {L"<only@x.com>", L"\"only@x.com\"<only@x.com>"},
    };
    for (const Case& c : cases) EXPECT_EQ(mime::FormatRecipientList(c.text), c.want) << U8(c.text);
}

TEST(MimeBuilderRecipients, RewriteAddsOnlyWhoTheHeadersLackWithTheTablesAddresses) {
    ScratchDir dir;
    mime::BuildRequest r;
    r.workFolder = dir.path();
    r.bodyFile = WriteText(dir / "b.txt", "body");
    r.textBodyMode = 1;
    r.subject = L"s";
    // Ann and Eve are in the message from the start, so the lists given later must not add them a
    // second time. Ann's address here appears in no table row and has to survive the rewrite.
    r.headers = L"From: Zed <zed@x.com>\r\nTo: \"Ann Lee\" <ann@real.com>\r\nCc: eve@real.com\r\nSubject: s\r\n\r\n";
    const fs::path file = mime::BuildItemMime(r);
    ASSERT_FALSE(file.empty());
    std::vector<store::RecipientRow> table(4);
    table[0].displayName = L"Bob Stone";
    table[0].smtpAddress = L"bob@real.org";
    table[0].emailAddress = L"/o=corp/cn=bob";
    // The results below show the kinds: type 1 ends up in To, 2 in Cc and 3 in Bcc.
    table[0].recipientType = 1;
    table[1].displayName = L"Carl";
    table[1].emailAddress = L"carl@corp.example";
    table[1].recipientType = 2;
    table[2].displayName = L"Carl";  // the same name with another address: a row of its own
    table[2].emailAddress = L"carl-other@corp.example";
    table[2].recipientType = 1;
    table[3].displayName = L"Nobody";
    table[3].recipientType = 3;  // no address at all
    RewriteRecipientsInFile(file, L"Ann Lee; Bob Stone; ann lee", L"Carl; EVE@real.com", L"Dee Dee; Nobody", table);

    mime::MimeKit kit;
    ASSERT_TRUE(kit.LoadEml(file));
    auto flat = [](const std::vector<mime::MailAddress>& list) {
        std::vector<std::string> out;
        for (const auto& a : list) out.push_back(U8(a.name) + " <" + U8(a.address) + ">");
        return out;
    };
    // The person from the headers stays first and the added rows follow in table order. Carl of
    // row 2 is here and Carl of row 1 is in Cc: the address tells them apart, not the name.
    EXPECT_EQ(flat(kit.GetRecipients(mime::RecipientKind::To)),
              (std::vector<std::string>{"Ann Lee <ann@real.com>", "Bob Stone <bob@real.org>",
                                        "Carl <carl-other@corp.example>"}));
    // Eve came from a bare address, so her name is empty and the flattened text starts with a
    // blank.
    EXPECT_EQ(flat(kit.GetRecipients(mime::RecipientKind::Cc)),
              (std::vector<std::string>{" <eve@real.com>", "Carl <carl@corp.example>"}));
    // No address is made from a name: the row without one is an empty
    // group, and a display-list name that no row has is left to the table.
    EXPECT_TRUE(kit.GetRecipients(mime::RecipientKind::Bcc).empty());
    // Read as raw header text, because GetRecipients leaves out a group with no address and would
    // not show that Nobody was written.
    EXPECT_EQ(kit.GetHeaderField(L"Bcc"), L"Nobody: ;");
    EXPECT_EQ(kit.GetFrom(), L"\"Zed\" <zed@x.com>");
}

TEST(MimeBuilderRecipients, EmptyListsLeaveTheFileAlone) {
    ScratchDir dir;
    mime::BuildRequest r;
    r.workFolder = dir.path();
    r.bodyFile = WriteText(dir / "b.txt", "body");
    r.textBodyMode = 1;
    r.subject = L"s";
    const fs::path file = mime::BuildItemMime(r);
    // Read before the rewrite, to show at the end that the build had written a message and the
    // test did not run on an empty file.
    const auto before = ReadFileBytes(file);
    RewriteRecipientsInFile(file, L"", L"", L"", std::vector<store::RecipientRow>{});
    mime::MimeKit kit;
    ASSERT_TRUE(kit.LoadEml(file));
    EXPECT_TRUE(kit.GetRecipients(mime::RecipientKind::To).empty());
    EXPECT_TRUE(kit.GetRecipients(mime::RecipientKind::Cc).empty());
    EXPECT_TRUE(kit.GetRecipients(mime::RecipientKind::Bcc).empty());
    EXPECT_EQ(kit.GetSubject(), L"s");
    EXPECT_FALSE(before.empty());
    // A file that is not there is not made.
    RewriteRecipientsInFile(dir / "missing.mht", L"A", L"", L"", std::vector<store::RecipientRow>{});
    EXPECT_FALSE(fs::exists(dir / "missing.mht"));
}

TEST(MimeBuilderRecipients, TwoHundredRecipientsOfTheSample) {
    store::PstStore st(store::NewParserWorkFolder());
    ASSERT_TRUE(OpenSample(st, StorePath("rubymsg-200-recipients.pst")));
    const std::vector<uint64_t> nids = MessageNids(st);
    // With exactly one message in the store, nids[0] below is sure to be the one with the
    // recipients.
    ASSERT_EQ(nids.size(), 1u);
    uint64_t data = 0, sub = 0;
    st.FindNode(nids[0], data, sub);
    store::MessageRecord m = store::ReadMessage(st, data, sub);
    const auto rows = store::ReadRecipientRows(st, m.subnodes);
    ASSERT_EQ(rows.size(), 200u);
    Built b = BuildItem(st, m.props, m.subnodes, true);
    ReadBack g(b.file);
    ASSERT_TRUE(g.ok);
    // Multisets ignore order and field but still count repeats, so a recipient lost or written
    // twice makes the two differ. On the wanted side the SMTP address goes first and the other is
    // used when it is empty, as the rewrite does.
    std::multiset<std::wstring> got, want;
    for (auto kind : {mime::RecipientKind::To, mime::RecipientKind::Cc, mime::RecipientKind::Bcc})
        for (const auto& a : g.kit.GetRecipients(kind)) got.insert(Folded(a.address));
    for (const auto& r : rows) want.insert(Folded(r.smtpAddress.empty() ? r.emailAddress : r.smtpAddress));
    EXPECT_EQ(got, want);
}

// ---------------------------------------------------------------- attachments

namespace {

constexpr uint64_t kMessageNid = 0x200024;

// 296 letters and the 4 characters of ".txt" make 300, more than the 255 bytes that common file
// systems allow for one name, so it cannot be used on disk as it is.
std::wstring LongName() { return std::wstring(296, L'a') + L".txt"; }

// A message whose attachments have names chosen to do harm, and two that
// share a name.
MessageStoreBuilder HostileMessage() {
    MessageStoreBuilder b;
    // Makes an attachment whose bytes lie in a subnode of its own: the data property holds that
    // subnode's id instead of a place in the heap. The attachment's own id is left at 0 and given
    // out below.
    auto att = [](const std::wstring& name, const std::string& data, uint64_t dataNid) {
        return TestSubnode{0, PcBuilder().String(0x3001, name).RawValue(0x3701, 0x0102, dataNid).Build(),
                           {{dataNid, AsciiBytes(data), {}}}};
    };
    // The last entry differs from the eight before it: its bytes are in the heap and its name is
    // under 0x3704, with no 0x3001, so the other way of storing both is covered too.
    std::vector<TestSubnode> subs = {
        att(L"../../x", "climbs out", 0x804F),
        att(L"/etc/passwd", "root:x:0:0", 0x806F),
        att(LongName(), "long", 0x808F),
        att(L"..", "dots", 0x80AF),
        att(L"same.txt", "first same", 0x80CF),
        att(L"same.txt", "second same", 0x80EF),
        att(L"a\\b:c*?<>|\x01.bin", "odd", 0x810F),
        att(L"r\x00e9sum\x00e9 \x4e2d.pdf", "not ASCII", 0x812F),
        {0, PcBuilder().String(0x3704, L"inline.dat").String(0x3712, L"cid-7").Heap(0x3701, 0x0102,
                                                                                    AsciiBytes("in the heap")).Build(),
         {}},
    };
    // The ids run 0x8025, 0x8045 and so on up to 0x8125. A step of 0x20 leaves the low five bits
    // alone, so the entries keep the same kind of id, and they rise in list order, which is the
    // order AddSubnodes writes them in.
    uint64_t nid = 0x8025;
    for (auto& s : subs) {
        s.nid = nid;
        nid += 0x20;
    }
    b.AddPcNode(kMessageNid, 0x8082, PcBuilder().String(0x0037, L"hostile").Build(), subs);
    return b;
}

}  // namespace

TEST(MimeBuilderAttachments, HostileNamesStayInsideTheWorkingFolderAndSameNamesKeepTheirOwnFiles) {
    auto builder = HostileMessage();
    OpenedStore s(builder);
    ASSERT_TRUE(s.ok);
    const fs::path work = s.st.GetWorkFolder();
    // Makes sure beforehand that the place the first name points to is free; otherwise the same
    // check after the build would say nothing about the build.
    ASSERT_FALSE(fs::exists(work / "../../x"));
    uint64_t data = 0, sub = 0;
    s.st.FindNode(kMessageNid, data, sub);
    store::MessageRecord m = store::ReadMessage(s.st, data, sub);
    Built b = BuildItem(s.st, m.props, m.subnodes, true);
    ASSERT_FALSE(b.file.empty());

    // In the order of HostileMessage. The two "same.txt" rows have different data, so a build that
    // let one file overwrite the other would show up in the contents.
    struct Want {
        std::wstring name;
        std::string data;
    } want[] = {{L"../../x", "climbs out"}, {L"/etc/passwd", "root:x:0:0"}, {LongName(), "long"},
                {L"..", "dots"},           {L"same.txt", "first same"}, {L"same.txt", "second same"},
                {L"a\\b:c*?<>|\x01.bin", "odd"}, {L"r\x00e9sum\x00e9 \x4e2d.pdf", "not ASCII"},
                {L"inline.dat", "in the heap"}};
    const auto& t = b.attachments;
    ASSERT_EQ(t.size(), std::size(want));
    // Links in the path to the working folder are resolved here and again for each file below, so
    // the two parents can be compared even when the temporary folder is reached through a link.
    const fs::path realWork = fs::canonical(work);
    std::set<fs::path> paths;
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(t.displayNames[i], want[i].name) << i;
        // Every file is a plain file right in the working folder.
        EXPECT_EQ(fs::canonical(t.filePaths[i]).parent_path(), realWork) << t.filePaths[i];
        EXPECT_FALSE(fs::is_symlink(t.filePaths[i]));
        // The 300 characters of LongName have to be cut to fit. The display name checked above
        // stays whole, because only the name on disk is shortened.
        EXPECT_LE(t.filePaths[i].filename().string().size(), 130u);
        const auto bytes = ReadFileBytes(t.filePaths[i]);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), want[i].data) << i;
        paths.insert(t.filePaths[i]);
    }
    EXPECT_EQ(paths.size(), t.size());  // no two rows share a file
    EXPECT_FALSE(fs::exists(work / "../../x"));
    EXPECT_FALSE(fs::exists(work / "../x"));

    // The message keeps the names as the store gave them, with each one's own bytes.
    ReadBack g(b.file);
    ASSERT_TRUE(g.ok);
    ASSERT_EQ(g.kit.GetNumAttachments(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        // Although the files on disk have other names, the message must carry "../../x" and the
        // rest unchanged: file names are made up for storage and the table's display names go into
        // the parts.
        EXPECT_EQ(g.kit.GetAttachmentFilename(i), want[i].name) << i;
        const auto bytes = g.kit.GetAttachmentData(i);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), want[i].data) << i;
    }
}

TEST(MimeBuilderAttachments, NewAttachmentFileNamesAreHarmless) {
    ScratchDir dir;
    const fs::path work = dir / "work";
    fs::create_directories(work);
    // Climbing paths, names made of dots, blanks or control characters, an empty name and one of
    // 404 characters, with one ordinary name as a control.
    const std::wstring names[] = {L"../../x", L"/etc/passwd", L"..", L".", L"", L"   ", L"a/../../b",
                                  std::wstring(400, L'\x00e9') + L".pdf", L"\x0001\x0002", L"ok name.doc"};
    std::set<fs::path> made;
    for (const auto& n : names) {
        const fs::path p = mime::NewAttachmentFile(work, n);
        ASSERT_FALSE(p.empty()) << U8(n);
        EXPECT_EQ(p.parent_path(), work) << p;
        // The file exists as soon as the name is handed out. That reserves the name, so a later
        // call with the same wish has to choose another.
        EXPECT_TRUE(fs::is_regular_file(p)) << p;
        EXPECT_LE(p.filename().string().size(), 130u) << p;
        EXPECT_TRUE(made.insert(p).second) << p;
    }
    // "ok name.doc" was already handed out in the loop, so the second request gets a number in
    // front and keeps the rest of the name.
    EXPECT_EQ(mime::NewAttachmentFile(work, L"ok name.doc").filename(), "2_ok name.doc");
    // Shortening takes characters from the stem and keeps the extension.
    EXPECT_EQ(mime::NewAttachmentFile(work, std::wstring(400, L'b') + L".pdf").extension(), ".pdf");
    EXPECT_TRUE(mime::NewAttachmentFile(fs::path(), L"x").empty());
    // Nothing appeared beside the working folder.
    size_t beside = 0;
    // A name that climbed one level, as "a/../../b" would, leaves an entry here next to "work".
    for (const auto& e : fs::directory_iterator(dir.path())) beside += e.path() != work ? 1 : 0;
    EXPECT_EQ(beside, 0u);
}

TEST(MimeBuilderAttachments, EachPartCarriesItsOwnRowsHeaders) {
    ScratchDir dir;
    mime::AttachmentTable t;
    t.Append(L"application/pdf", L"report.pdf", WriteText(dir / "f1", "%PDF"), L"cid-1@x");
    t.Append(L"", L"notes.txt", WriteText(dir / "f2.txt", "plain notes"), L"");
    t.Append(L"image/png", L"gone.png", dir / "not-there.png", L"");  // left out
    t.Append(L"image/gif", L"pic.gif", WriteText(dir / "f3", "GIF89a"), L"");
    mime::BuildRequest r;
    r.workFolder = dir.path();
    r.bodyFile = WriteText(dir / "b.txt", "body");
    r.textBodyMode = 1;
    r.subject = L"s";
    r.attachments = &t;
    ReadBack g(mime::BuildItemMime(r));
    ASSERT_TRUE(g.ok);
    // Four rows give three parts, so row and part numbers drift apart: pic.gif is row 3 but part
    // 2. Headers taken by part number would give it image/png, the type of the row that was left
    // out.
    ASSERT_EQ(g.kit.GetNumAttachments(), 3u);
    struct Want {
        const wchar_t* name;
        const wchar_t* type;
        const char* data;
    } want[] = {{L"report.pdf", L"application/pdf", "%PDF"},
                {L"notes.txt", L"text/plain", "plain notes"},  // no type of its own: the name's
                {L"pic.gif", L"image/gif", "GIF89a"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g.kit.GetAttachmentFilename(i), want[i].name);
        EXPECT_EQ(g.kit.GetAttachmentContentType(i), want[i].type);
        const auto bytes = g.kit.GetAttachmentData(i);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), want[i].data);
    }
    // The content ids, as the file holds them: the row's own, else the name.
    std::string file;
    // The path of the built file was not kept, so it is found by its extension; the attachments
    // and the body in this folder have other extensions or none.
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().extension() == ".mht") {
            const auto bytes = ReadFileBytes(e.path());
            file.assign(bytes.begin(), bytes.end());
        }
    // The search is case-sensitive and expects the header name in just this spelling, so a change
    // in how the builder writes it fails here.
    EXPECT_NE(file.find("content-iD: <cid-1@x>"), std::string::npos);
    EXPECT_NE(file.find("content-iD: <notes.txt>"), std::string::npos);
    EXPECT_NE(file.find("content-iD: <pic.gif>"), std::string::npos);
    EXPECT_EQ(file.find("gone.png"), std::string::npos);
}

TEST(MimeBuilderAttachments, EmbeddedMessagesOfTheSamples) {
    for (const char* name : {"pstsdk-submessage.pst", "rubymsg-msg-in-msg.pst"}) {
        store::PstStore st(store::NewParserWorkFolder());
        ASSERT_TRUE(OpenSample(st, StorePath(name))) << name;
        size_t embedded = 0;
        for (uint64_t nid : MessageNids(st)) {
            st.ClearWorkFolder();
            uint64_t data = 0, sub = 0;
            st.FindNode(nid, data, sub);
            store::MessageRecord m = store::ReadMessage(st, data, sub);
            // What the store reader sees, for comparison.
            std::vector<std::wstring> innerSubjects;
            // Notes one entry per attachment, with "-" for a plain file. The entries have to stay
            // in step with the message's parts, because the loop below compares them by index.
            for (auto& a : store::ReadAttachments(st, m.subnodes))
                innerSubjects.push_back(a.embedded ? a.embeddedProps.GetString(0x0037, true) : L"-");
            Built b = BuildItem(st, m.props, m.subnodes, true);
            ReadBack g(b.file);
            ASSERT_TRUE(g.ok) << name;
            ASSERT_EQ(g.kit.GetNumAttachments(), innerSubjects.size()) << name;
            for (size_t k = 0; k < innerSubjects.size(); ++k) {
                if (innerSubjects[k] == L"-") continue;
                ++embedded;
                const std::wstring shown = g.kit.GetAttachmentFilename(k);
                // Guards the substr in the next check: with fewer than four characters, size() - 4
                // would wrap round to a huge position and throw.
                ASSERT_GT(shown.size(), 4u);
                EXPECT_EQ(shown.substr(shown.size() - 4), L".eml") << name;
                EXPECT_EQ(g.kit.GetAttachmentContentType(k), L"message/rfc822") << name;
                const auto bytes = g.kit.GetAttachmentData(k);
                mime::MimeKit inner;
                // The part's bytes must be a complete message by themselves, so they are loaded
                // into a second kit instead of being searched as text.
                ASSERT_TRUE(inner.LoadEmlBytes(std::string(bytes.begin(), bytes.end())));
                EXPECT_EQ(Trimmed(inner.GetSubject()), Trimmed(innerSubjects[k])) << name;
                EXPECT_TRUE(inner.HasPlainTextBody() || inner.HasHtmlBody()) << name;
            }
        }
        EXPECT_GE(embedded, 1u) << name;
    }
}

TEST(MimeBuilderAttachments, EmbeddedMessagesStopAtTheDepthLimit) {
    // A message whose embedded message's builder asks for the same embedded
    // message again, for ever: the builder below only ever sees a bounded
    // number of levels.
    auto b = MessageStoreBuilder();
    const auto inner = PcBuilder().String(0x001A, L"IPM.Note").String(0x0037, L"Inner").Build();
    // Eight bytes: the id of the subnode that holds the inner message, then the size of its data.
    // The attachment below stores them with type 0x000D, where plain files in these tests have
    // 0x0102.
    std::vector<uint8_t> objectValue;
    Put32(objectValue, 0, 0x80AF);
    Put32(objectValue, 4, static_cast<uint32_t>(inner.size()));
    b.AddPcNode(kMessageNid, 0x8082, PcBuilder().String(0x0037, L"Outer").Build(),
                {{0x8085, PcBuilder().String(0x3001, L"Fwd").Heap(0x3701, 0x000D, objectValue).Build(),
                  {{0x80AF, inner, {}}}}});
    OpenedStore s(b);
    ASSERT_TRUE(s.ok);
    uint64_t data = 0, sub = 0;
    s.st.FindNode(kMessageNid, data, sub);
    store::MessageRecord m = store::ReadMessage(s.st, data, sub);
    int deepest = 0, depth = 0;
    // Declared before it is assigned because the lambda captures it by reference and passes it on
    // to the next level; the variable must outlive the outer call.
    mime::EmbeddedBuilder again;
    // Ignores the inner message it is given and collects from the outer one again, so there is an
    // embedded message at each level. The recursion ends only because CollectAttachments stops
    // calling the builder at kMaxEmbeddedDepth. `depth` goes up on entry and down on exit, and
    // `deepest` keeps the highest value.
    again = [&](store::PropertyList&, store::SubnodeList&) -> fs::path {
        ++depth;
        deepest = std::max(deepest, depth);
        mime::AttachmentTable t;
        mime::CollectAttachments(s.st, m.props, m.subnodes, t, again);
        --depth;
        return WriteText(s.st.GetWorkFolder() / (platform::NewGuidText() + L".mht"), "Subject: x\r\n\r\nx\r\n");
    };
    mime::AttachmentTable t;
    mime::CollectAttachments(s.st, m.props, m.subnodes, t, again);
    EXPECT_EQ(deepest, mime::kMaxEmbeddedDepth);
    // Reaching the limit deep down must not cost the outer message its own attachment, whose name
    // "Fwd" gets ".eml" added.
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t.displayNames[0], L"Fwd.eml");
}

// ---------------------------------------------------------------- headers and bodies

TEST(MimeBuilderBodies, TheBodiesOfTikaBodyTypes) {
    store::PstStore st(store::NewParserWorkFolder());
    ASSERT_TRUE(OpenSample(st, StorePath("tika-body-types.pst")));
    size_t html = 0, text = 0, rtf = 0;
    for (uint64_t nid : MessageNids(st)) {
        st.ClearWorkFolder();
        uint64_t data = 0, sub = 0;
        st.FindNode(nid, data, sub);
        store::MessageRecord m = store::ReadMessage(st, data, sub);
        const fs::path work = st.GetWorkFolder();
        uint64_t length = 0;
        bool utf16 = false;
        struct Body {
            fs::path file;
            uint8_t mode, noAlternative;
            std::string kind;
        };
        // A message may have up to three bodies, and a separate message is built from each of
        // them, so one item can add to several of the counters.
        std::vector<Body> bodies;
        fs::path f = m.props.GetValueFile(0x1013, work / "b.html", length, utf16);
        if (!f.empty()) bodies.push_back({f, 0, 0, "html"});
        // This call sets `utf16` anew and nothing after it changes the flag, so it still describes
        // the text body when the loop decodes the raw bytes.
        f = m.props.GetValueFile(0x1000, work / "b.txt", length, utf16);
        if (!f.empty()) bodies.push_back({f, 1, static_cast<uint8_t>(utf16 ? 1 : 0), "text"});
        if (render::WriteRtfBody(m.props, 0x1009, work / "b.Rtf")) bodies.push_back({work / "b.Rtf", 0, 0, "rtf"});
        for (const Body& body : bodies) {
            mime::BuildRequest r;
            r.workFolder = work;
            r.bodyFile = body.file;
            r.textBodyMode = body.mode;
            r.noTextAlternative = body.noAlternative;
            r.subject = m.props.GetString(0x0037, true);
            r.headers = m.props.GetString(0x007D);
            ReadBack g(mime::BuildItemMime(r));
            ASSERT_TRUE(g.ok);
            const auto raw = ReadFileBytes(body.file);
            if (body.kind == "text") {
                ++text;
                EXPECT_FALSE(g.kit.HasHtmlBody());
                // Decodes the stored bytes apart from the builder, by the same flag, and then cuts
                // at the first zero character, since stored text may go on behind its end.
                std::wstring want = utf16 ? platform::Utf16LeToWide(raw.data(), raw.size())
                                          : platform::AnsiToWide(reinterpret_cast<const char*>(raw.data()), raw.size());
                if (const size_t z = want.find(L'\0'); z != std::wstring::npos) want.resize(z);
                std::wstring got = g.kit.GetPlainTextBody();
                // Carriage returns and line feeds at the end are left out on both sides: mail has
                // its own line ends and may add a last one, which is no change to the text.
                std::erase(want, L'\r');
                std::erase(got, L'\r');
                while (!want.empty() && want.back() == L'\n') want.pop_back();
                while (!got.empty() && got.back() == L'\n') got.pop_back();
                EXPECT_EQ(got, want);
            } else {
                // An HTML file, and the RTF text too, go in as the HTML body.
                (body.kind == "html" ? html : rtf)++;
                EXPECT_TRUE(g.kit.HasHtmlBody());
                std::wstring got = g.kit.GetHtmlBody();
                // The first 40 bytes, or fewer in a short file, up to the first carriage return.
                // The body's line ends may have changed, so a piece from inside one line is looked
                // for; without a carriage return all 40 bytes are used.
                const std::string head(raw.begin(), raw.begin() + std::min<size_t>(raw.size(), 40));
                std::erase(got, L'\r');
                EXPECT_NE(U8(got).find(head.substr(0, head.find('\r'))), std::string::npos) << body.kind;
            }
        }
    }
    EXPECT_GE(html, 1u);
    EXPECT_GE(text, 1u);
    EXPECT_GE(rtf, 1u);
}

TEST(MimeBuilderBodies, HeaderCasesOfTheBuild) {
    ScratchDir dir;
    // In the rows, mode 1 is plain text and 0 is HTML, and an empty want means that nothing may
    // come back there. Some literals are split, as in "\xdf" "e", because a hex escape takes in
    // the hex digits that follow and would swallow the "e".
    struct Case {
        const char* what;
        std::wstring headers;
        std::string body;
        uint8_t mode, noAlternative;
        std::wstring subject;
        std::wstring wantSubject, wantFrom, wantPlain, wantHtml;
    } cases[] = {
        {"no headers", L"", "plain", 1, 0, L"Store subject", L"Store subject", L"", L"plain", L""},
        {"headers without a subject", L"From: a@b.c\r\nTo: d@e.f\r\n\r\n", "x", 1, 0, L"From the store",
         L"From the store", L"a@b.c", L"x", L""},
        {"headers with their own subject", L"Subject: Own\r\nFrom: \"A B\" <a@b.c>\r\n\r\n", "x", 1, 0, L"Other",
         L"Own", L"\"A B\" <a@b.c>", L"x", L""},
        {"the old body structure is dropped",
         L"Subject: s\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"old\"\r\n\r\n", "new", 1,
         0, L"s", L"s", L"", L"new", L""},
        {"8-bit body in the headers' charset", L"Subject: s\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\n",
         "Gr\xfc\xdf" "e", 1, 0, L"s", L"s", L"", L"Gr\x00fc\x00df" L"e", L""},
        {"8-bit body without a charset: the ANSI code page", L"", "caf\xe9", 1, 0, L"s", L"s", L"", L"caf\x00e9", L""},
        {"UTF-16 text that the headers' charset cannot hold",
         L"Subject: s\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\n", Utf16(L"\x20ac 5 \x4e2d"), 1, 1, L"s",
         L"s", L"", L"\x20ac 5 \x4e2d", L""},
        {"HTML bytes that are not UTF-8", L"", "<p>caf\xe9</p>", 0, 0, L"s", L"s", L"", L"", L"<p>caf\x00e9</p>"},
        {"HTML that names its charset", L"",
         "<meta charset=\"koi8-r\"><p>\xf0\xd2\xc9\xd7\xc5\xd4</p>", 0, 0, L"s", L"s", L"", L"",
         L"<meta charset=\"koi8-r\"><p>\x041f\x0440\x0438\x0432\x0435\x0442</p>"},
        {"the blank body", L"", Utf16(L"\t\t\t\t   "), 0, 0, L"s", L"s", L"", L"", L"\t\t\t\t   "},
        {"an X.500 sender is read again", L"From: /o=Org/ou=Site/cn=Recipients/cn=ann\r\nSubject: s\r\n\r\n", "x", 1, 0,
         L"s", L"s", L"/o=Org/ou=Site/cn=Recipients/cn=ann", L"x", L""},
        {"non-ASCII in the headers", L"Subject: Gr\x00fc\x00df" L"e \x4e2d\r\n\r\n", "x", 1, 0, L"s",
         L"Gr\x00fc\x00df" L"e \x4e2d", L"", L"x", L""},
    };
    for (const Case& c : cases) {
        mime::BuildRequest r;
        r.workFolder = dir.path();
        // The same file is written again for each row, so a row's message must be built before the
        // next row starts.
        r.bodyFile = WriteText(dir / "body", c.body);
        r.textBodyMode = c.mode;
        r.noTextAlternative = c.noAlternative;
        r.subject = c.subject;
        r.headers = c.headers;
        ReadBack g(mime::BuildItemMime(r));
        ASSERT_TRUE(g.ok) << c.what;
        EXPECT_EQ(g.kit.GetSubject(), c.wantSubject) << c.what;
        EXPECT_EQ(g.kit.GetFrom(), c.wantFrom) << c.what;
        // Both bodies are read in each case, so a text that also came back as HTML, or the other
        // way round, is noticed.
        std::wstring plain = g.kit.GetPlainTextBody(), html = g.kit.GetHtmlBody();
        std::erase(plain, L'\r');
        std::erase(html, L'\r');
        while (!plain.empty() && plain.back() == L'\n') plain.pop_back();
        while (!html.empty() && html.back() == L'\n') html.pop_back();
        EXPECT_EQ(plain, c.wantPlain) << c.what;
        EXPECT_EQ(html, c.wantHtml) << c.what;
        // The body must not come back as an attachment, even when the headers described an older
        // multipart structure.
        EXPECT_EQ(g.kit.GetNumAttachments(), 0u) << c.what;
    }
}

TEST(MimeBuilderBodies, SenderFromTransportHeaders) {
    // A bare address comes back without brackets, and a name is put in quotes after decoding:
    // "J=C3=BCrgen" holds the two UTF-8 bytes of the u with two dots. In the last row an empty
    // line ends the headers before From is reached, so there is no sender.
    struct Case {
        std::wstring headers, want;
    } cases[] = {
        {L"From: \"Ann Lee\" <ann@x.com>\r\nTo: b@c.d\r\n\r\n", L"\"Ann Lee\" <ann@x.com>"},
        {L"From: ann@x.com\r\n\r\n", L"ann@x.com"},
        {L"From: =?utf-8?q?J=C3=BCrgen?= <j@x.de>\r\n\r\n", L"\"J\x00fcrgen\" <j@x.de>"},
        {L"To: b@c.d\r\n\r\n", L""},
        {L"", L""},
        {L"\r\n\r\nFrom: late@x.com\r\n", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(mime::SenderFromTransportHeaders(c.headers), c.want) << U8(c.headers);
}
