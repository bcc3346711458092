// Writes one PST of a chosen size and prints the figures: items, bytes,
// seconds, MB/s and peak memory. With no size given it goes past 4 GiB,
// where 64-bit offsets and the free-map pages matter.
//
//   pst_writer_bench DIR [GIB] [--mail]
//
// By default every item is alike: a line of body and one 1 MB attachment.
// With --mail the items look like a mailbox's: distinct subjects, senders
// and dates, plain bodies of a few hundred bytes to 20 KB, an HTML body on
// every third, an attachment of 4 KB to 300 KB on every fifth; large
// stores for the export and scan benchmarks.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "engine/pst/pst_writer.h"

namespace {

engine::Property Prop(uint16_t id, uint16_t type, std::vector<uint8_t> bytes) {
    engine::Property p;
    p.id = id;
    p.type = type;
    p.value.bytes = std::move(bytes);
    return p;
}

// Gives every char a zero high byte, which is right for ASCII text only: "ab" becomes 61 00 62 00.
std::vector<uint8_t> Utf16(const std::string& s) {
    std::vector<uint8_t> v;
    for (char c : s) {
        v.push_back(static_cast<uint8_t>(c));
        v.push_back(0);
    }
    return v;
}

}  // namespace

// A small generator of plausible words, the same for every run.
class Words {
public:
    // One step of a linear congruential generator modulo 2^32. The low eight bits are dropped
    // because they repeat with a very short period, so results stay below 2^24.
    uint32_t Next() {
        x_ = x_ * 1103515245u + 12345u;
        return x_ >> 8;
    }
    // Adds whole words until the length is reached. The text is never shorter than asked and at
    // most 10 bytes longer, since the last word has up to 8 letters and its separator up to 3
    // bytes. About one separator in twelve ends a sentence.
    std::string Text(size_t bytes) {
        static const char* const kWords[] = {"meeting", "budget",  "report", "please", "review", "the",  "attached",
                                             "schedule", "project", "team",   "thanks", "update", "for",  "our",
                                             "customer", "quarter", "plan",   "draft",  "call",   "with", "today"};
        std::string out;
        while (out.size() < bytes) {
            out += kWords[Next() % (sizeof kWords / sizeof kWords[0])];
            out += (Next() % 12 == 0) ? ".\r\n" : " ";
        }
        return out;
    }

private:
    // The fixed seed makes runs repeatable. The state carries over from call to call, so each text
    // depends on all the draws before it.
    uint32_t x_ = 7;
};

// Least significant byte first: Le(1, 4) gives 01 00 00 00.
std::vector<uint8_t> Le(uint64_t v, int n) {
    std::vector<uint8_t> b;
    for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return b;
}

// Each random choice draws from the same words object, so adding, removing or reordering a draw
// changes every later item. blob must be larger than the biggest attachment, 311,295 bytes,
// because slices are cut from it.
engine::Message MailItem(uint64_t n, Words& words, const std::vector<uint8_t>& blob) {
    engine::Message m;
    const std::string sender = "Sender " + std::to_string(words.Next() % 500);
    const std::string address = "sender" + std::to_string(words.Next() % 500) + "@example.com";
    m.props.push_back(Prop(0x001A, 0x001F, Utf16("IPM.Note")));
    m.props.push_back(Prop(0x0037, 0x001F, Utf16("Item " + std::to_string(n) + ": " + words.Text(20 + words.Next() % 40))));
    m.props.push_back(Prop(0x0C1A, 0x001F, Utf16(sender)));
    m.props.push_back(Prop(0x0C1F, 0x001F, Utf16(address)));
    m.props.push_back(Prop(0x0042, 0x001F, Utf16(sender)));
    m.props.push_back(Prop(0x0065, 0x001F, Utf16(address)));
    // A delivery time walking back from 2026 a few minutes per item.
    const uint64_t delivered = 134000000000000000ull - n * 3000000000ull;
    // FILETIME counts steps of 100 ns, so 3,000,000,000 steps are 300 seconds and each item is
    // five minutes older than the one before. The subtraction holds for about 44 million items
    // before it would wrap.
    m.props.push_back(Prop(0x0E06, 0x0040, Le(delivered, 8)));
    // 600,000,000 steps are 60 seconds: the mail was submitted one minute before its delivery.
    m.props.push_back(Prop(0x0039, 0x0040, Le(delivered - 600000000ull, 8)));
    m.props.push_back(Prop(0x0E07, 0x0003, Le(1, 4)));
    // Asks for 300 to 20,299 characters. Stored as UTF-16 the body takes twice as many bytes.
    const std::string body = words.Text(300 + words.Next() % 20000);
    m.props.push_back(Prop(0x1000, 0x001F, Utf16(body)));
    if (n % 3 == 0) {
        const std::string html = "<html><body><p>" + body + "</p></body></html>";
        m.props.push_back(Prop(0x1013, 0x0102, std::vector<uint8_t>(html.begin(), html.end())));
    }
    engine::Recipient r;
    r.props.push_back(Prop(0x0C15, 0x0003, Le(1, 4)));
    r.props.push_back(Prop(0x3001, 0x001F, Utf16("Someone " + std::to_string(words.Next() % 100))));
    r.props.push_back(Prop(0x3003, 0x001F, Utf16("someone@example.com")));
    m.recipients.push_back(std::move(r));
    if (n % 5 == 0) {
        engine::Attachment a;
        const size_t size = 4096 + words.Next() % (300 * 1024);
        // size is at most 4,096 + 307,199 = 311,295. With main's blob of 1,048,576 bytes the
        // divisor stays at or above 737,281, and the slice ends inside the blob.
        const size_t from = words.Next() % (blob.size() - size);
        a.props.push_back(Prop(0x3705, 0x0003, Le(1, 4)));
        a.props.push_back(Prop(0x3707, 0x001F, Utf16("file" + std::to_string(n) + ".bin")));
        a.props.push_back(Prop(0x3701, 0x0102, std::vector<uint8_t>(blob.begin() + from, blob.begin() + from + size)));
        m.attachments.push_back(std::move(a));
    }
    return m;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: pst_writer_bench DIR [GIB] [--mail]\n";
        return 2;
    }
    // atof gives 0 for text that is no number, and the write loop then adds no items.
    const double gib = argc > 2 ? std::atof(argv[2]) : 4.2;
    // The switch counts only in third place, so a size has to be given with it.
    const bool mail = argc > 3 && std::string(argv[3]) == "--mail";
    Words words;
    // The default of 4.2 becomes 4,509,715,660 bytes, beyond the 4,294,967,296 that 32-bit offsets
    // can reach.
    const uint64_t target = static_cast<uint64_t>(gib * (1ull << 30));
    std::vector<uint8_t> blob(1 << 20);
    uint32_t x = 1;
    // The seed is fixed here too, so every run starts from the same megabyte.
    for (auto& b : blob) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    auto w = engine::MakePstWriter();
    std::wstring err;
    if (!w->Open(argv[1], L"large.pst", err)) {
        std::wcerr << err << L"\n";
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    uint64_t items = 0;
    // The size is tested before each item, so the loop ends after the first item that brings
    // CurrentSize to the target or past it.
    while (w->CurrentSize() < target) {
        // Each thousand items start a new folder: item 0 opens Part 0 and item 1000 opens Part 1.
        if (items % 1000 == 0) w->CreateFolder(L"Inbox\\Part " + std::to_wstring(items / 1000), engine::FolderClass::Note, err);
        if (mail) {
            if (!w->AddItem(MailItem(items, words, blob), {}, err)) {
                std::wcerr << err << L"\n";
                return 1;
            }
            ++items;
            continue;
        }
        engine::Message m;
        m.props.push_back(Prop(0x0037, 0x001F, Utf16("Item " + std::to_string(items))));
        m.props.push_back(Prop(0x1000, 0x001F, Utf16("A body for item " + std::to_string(items))));
        engine::Recipient r;
        r.props.push_back(Prop(0x0C15, 0x0003, {1, 0, 0, 0}));
        r.props.push_back(Prop(0x3001, 0x001F, Utf16("Someone")));
        r.props.push_back(Prop(0x3003, 0x001F, Utf16("someone@example.com")));
        m.recipients.push_back(std::move(r));
        engine::Attachment a;
        a.props.push_back(Prop(0x3705, 0x0003, {1, 0, 0, 0}));
        a.props.push_back(Prop(0x3707, 0x001F, Utf16("blob.bin")));
        // Changing the first byte keeps neighbouring attachments from being identical. The value
        // repeats after 256 items.
        blob[0] = static_cast<uint8_t>(items);
        a.props.push_back(Prop(0x3701, 0x0102, blob));
        m.attachments.push_back(std::move(a));
        if (!w->AddItem(m, {}, err)) {
            std::wcerr << err << L"\n";
            return 1;
        }
        ++items;
    }
    std::filesystem::path file;
    std::wstring name;
    // Close runs before the clock is read, so its work counts in the time. It also fills in the
    // path whose size is printed below.
    if (!w->Close(file, name, err)) {
        std::wcerr << err << L"\n";
        return 1;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Linux reports ru_maxrss in kilobytes, so dividing by 1024 below gives megabytes.
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const uint64_t size = std::filesystem::file_size(file);
    std::cout << file.string() << ": " << items << " items, " << size << " bytes, " << secs << " s, "
              << (size / 1048576.0) / secs << " MB/s, peak " << ru.ru_maxrss / 1024 << " MB\n";
    return 0;
}
