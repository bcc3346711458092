// Writes one PST of a chosen size from repeated items and prints the
// figures: items, bytes, seconds, MB/s and peak memory. With no size given
// it goes past 4 GiB, where 64-bit offsets and the free-map pages matter.
//
//   pst_writer_bench DIR [GIB]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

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

std::vector<uint8_t> Utf16(const std::string& s) {
    std::vector<uint8_t> v;
    for (char c : s) {
        v.push_back(static_cast<uint8_t>(c));
        v.push_back(0);
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: pst_writer_bench DIR [GIB]\n";
        return 2;
    }
    const double gib = argc > 2 ? std::atof(argv[2]) : 4.2;
    const uint64_t target = static_cast<uint64_t>(gib * (1ull << 30));
    std::vector<uint8_t> blob(1 << 20);
    uint32_t x = 1;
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
    while (w->CurrentSize() < target) {
        if (items % 1000 == 0) w->CreateFolder(L"Inbox\\Part " + std::to_wstring(items / 1000), engine::FolderClass::Note, err);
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
    if (!w->Close(file, name, err)) {
        std::wcerr << err << L"\n";
        return 1;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    const uint64_t size = std::filesystem::file_size(file);
    std::cout << file.string() << ": " << items << " items, " << size << " bytes, " << secs << " s, "
              << (size / 1048576.0) / secs << " MB/s, peak " << ru.ru_maxrss / 1024 << " MB\n";
    return 0;
}
