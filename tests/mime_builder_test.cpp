// The message builder: dates, recipient lists, attachment files, body
// choices, and every message of the sample stores built and read back by
// GMime and by Python's email package, attachments against pffexport.
#include <gtest/gtest.h>

#include <cstdlib>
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
    std::wstring subject, to, cc, bcc;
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
