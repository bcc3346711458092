// Writes 1,000 MSG files of a typical mail through the engine's MSG writer
// and prints the wall time: `morvane_msg_bench [FOLDER] [COUNT]`.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/msg/msg_writer.h"

namespace {

// Writes each UTF-16 unit low byte first and adds no terminator: u"A" becomes 41 00.
std::vector<uint8_t> U16(const std::u16string& s) {
    std::vector<uint8_t> v;
    for (char16_t c : s) {
        v.push_back(uint8_t(c));
        v.push_back(uint8_t(c >> 8));
    }
    return v;
}
// Gives the n lowest bytes of x, least significant first: Le(0x414C454D, 4) is 4D 45 4C 41, which
// reads "MELA".
std::vector<uint8_t> Le(uint64_t x, int n) {
    std::vector<uint8_t> v;
    for (int i = 0; i < n; ++i) v.push_back(uint8_t(x >> (8 * i)));
    return v;
}
engine::Property P(uint16_t id, uint16_t type, std::vector<uint8_t> bytes) {
    engine::Property p;
    p.id = id;
    p.type = type;
    p.value.bytes = std::move(bytes);
    return p;
}

// A compressed RTF body in its uncompressed ("MELA") form.
std::vector<uint8_t> Rtf() {
    std::string rtf = "{\\rtf1\\ansi ";
    while (rtf.size() < 4000) rtf += "A paragraph of an ordinary business mail.\\par ";
    rtf += "}";
    // The first header field counts everything after itself: the three other 4-byte fields and the
    // text, hence the + 12.
    std::vector<uint8_t> v = Le(rtf.size() + 12, 4);
    // The raw size, the form's magic and a checksum follow, the last being 0 for uncompressed
    // text.
    for (auto part : {Le(rtf.size(), 4), Le(0x414C454D, 4), Le(0, 4)}) v.insert(v.end(), part.begin(), part.end());
    v.insert(v.end(), rtf.begin(), rtf.end());
    return v;
}

// Builds the whole mail in memory: a plain body of at least 3,000 characters, twice that in bytes,
// at least 8,000 bytes of HTML, the RTF body, 1,500 bytes of headers and a 40,000-byte attachment.
engine::Message TypicalMail() {
    engine::Message m;
    std::u16string body;
    while (body.size() < 3000) body += u"A line of an ordinary business mail, nothing special. ";
    std::string html = "<html><body>";
    while (html.size() < 8000) html += "<p>A paragraph of an ordinary business mail.</p>";
    html += "</body></html>";
    // The second argument is the MAPI type: 0x001F is a UTF-16 string, 0x001E an 8-bit string,
    // 0x0003 a 32-bit integer, 0x0040 a FILETIME and 0x0102 binary data.
    m.props = {P(0x001A, 0x001F, U16(u"IPM.Note")), P(0x0037, 0x001F, U16(u"Re: the quarterly figures")),
               P(0x0C1A, 0x001F, U16(u"Ann Sender")), P(0x0C1F, 0x001F, U16(u"ann@example.com")),
               P(0x0065, 0x001F, U16(u"ann@example.com")), P(0x0042, 0x001F, U16(u"Ann Sender")),
               P(0x0E07, 0x0003, Le(1, 4)), P(0x0E06, 0x0040, Le(0x01D5C1E2F3A4B000ull, 8)),
               P(0x0039, 0x0040, Le(0x01D5C1E2F3A4B000ull, 8)), P(0x0017, 0x0003, Le(1, 4)),
               P(0x1000, 0x001F, U16(body)), P(0x1013, 0x0102, std::vector<uint8_t>(html.begin(), html.end())),
               P(0x1009, 0x0102, Rtf()), P(0x007D, 0x001E, std::vector<uint8_t>(1500, 'h'))};
    // A named property has no fixed id. It goes in with id 0 and is identified by the GUID and
    // string set on the next line.
    engine::Property keywords = P(0, 0x001F, U16(u"Finance"));
    keywords.name = engine::PropertyName{{0x29, 0x03, 2, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}, true, 0, L"Keywords"};
    m.props.push_back(keywords);
    for (int i = 0; i < 3; ++i) {
        engine::Recipient r;
        // 1 + i % 2 gives 1, 2, 1, so the mail has two To recipients and one Cc.
        r.props = {P(0x0C15, 0x0003, Le(1 + i % 2, 4)), P(0x3001, 0x001F, U16(u"Recipient Name")),
                   P(0x3003, 0x001F, U16(u"someone@example.com")), P(0x3002, 0x001F, U16(u"SMTP"))};
        m.recipients.push_back(std::move(r));
    }
    engine::Attachment a;
    // Attach method 1 means the file is stored by value, with its bytes in property 0x3701.
    a.props = {P(0x3705, 0x0003, Le(1, 4)), P(0x3707, 0x001F, U16(u"figures.xlsx")),
               P(0x370E, 0x001F, U16(u"application/vnd.ms-excel")), P(0x3701, 0x0102, std::vector<uint8_t>(40000, 7))};
    m.attachments.push_back(std::move(a));
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : std::filesystem::temp_directory_path() / "msg-bench";
    const int count = argc > 2 ? std::stoi(argv[2]) : 1000;
    std::filesystem::create_directories(folder);
    // The message is built once, before the clock starts, so the time covers the writing and not
    // the making of the mail.
    const engine::Message m = TypicalMail();
    auto writer = engine::MakeMsgWriter();
    std::wstring error;
    const auto t0 = std::chrono::steady_clock::now();
    uint64_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        const auto target = folder / ("mail-" + std::to_string(i) + ".msg");
        if (!writer->AddItem(m, target, error)) {
            std::fprintf(stderr, "item %d: %ls\n", i, error.c_str());
            return 1;
        }
        // This size lookup lies inside the timed span, so the figure includes one per file.
        bytes += std::filesystem::file_size(target);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%d MSG files, %.1f MB, %.3f s, %.2f ms per file\n", count, bytes / 1048576.0, s, 1000.0 * s / count);
    return 0;
}
