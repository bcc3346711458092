// A stand-in engine for the link's tests: the real server and record
// handling, with a writer that only records what it is asked (one line per
// call in $MORVANE_FAKE_ENGINE_LOG) and writes small marker files.
//
// $MORVANE_FAKE_ENGINE_MODE picks a misbehaviour:
//   never      exits at once, before listening
//   hang       never listens, never exits by itself
//   slow       takes $MORVANE_FAKE_ENGINE_DELAY_MS (default 5000) over each item,
//              between two reads of its message file (logged "stable 0" when
//              the file changed meanwhile)
//   crash      dies (SIGKILL) in the middle of item record
//              $MORVANE_FAKE_ENGINE_CRASH_AT (default 1, the first)
//   crash-written  the same, once that item's file is written and before
//              it answers for it
//   crash-lingering  drops its link in the middle of that item record and
//              dies $MORVANE_FAKE_ENGINE_DELAY_MS (default 1500) later, as a
//              process that is going can on a loaded machine
//   wrong-uid  takes only connections from another user
// $MORVANE_FAKE_ENGINE_ITEM_SIZE: bytes each item adds to the reported size.
// $MORVANE_FAKE_ENGINE_START_DELAY_MS: waits that long before it listens.
// $MORVANE_FAKE_ENGINE_CLOSE_DELAY_MS: takes that long to finish its output.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "engine/engine_server.h"
#include "handoff/records.h"
#include "platform/native_file.h"
#include "platform/temp_paths.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

void Log(const std::string& line) {
    const std::string path = Env("MORVANE_FAKE_ENGINE_LOG");
    if (path.empty()) return;
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << line << "\n";
}

std::string U8(const std::wstring& s) { return platform::WideToUtf8(s); }

// Creates `path` only when nothing stands there.
bool CreateNew(const fs::path& path, const std::string& text) {
    platform::NativeFile file;
    if (file.CreateNew(path, /*privateToUser=*/true) != platform::FileOpen::Ok) return false;
    const bool ok = file.WriteAt(0, text.data(), text.size());
    return file.Close() && ok;
}

class RecordingWriter final : public engine::IEngineWriter {
public:
    RecordingWriter(std::string mode, uint64_t itemSize) : mode_(std::move(mode)), itemSize_(itemSize) {}

    bool Open(const fs::path& folder, const std::wstring& storeName, std::wstring&) override {
        folder_ = folder;
        store_ = storeName;
        Log("open " + folder.string() + "|" + U8(storeName));
        return true;
    }
    bool CreateFolder(const std::wstring& path, engine::FolderClass cls, const handoff::FolderRecords*,
                      std::wstring&) override {
        Log("folder " + U8(path) + "|" + std::to_string(static_cast<int>(cls)));
        return true;
    }
    bool AddItem(const engine::Message& item, const fs::path& target, std::wstring& error) override {
        const std::string crashAt = Env("MORVANE_FAKE_ENGINE_CRASH_AT");
        ++items_;
        const bool crashHere = items_ == (crashAt.empty() ? 1 : std::stoul(crashAt));
        if (mode_ == "crash" && crashHere) Die();
        if (mode_ == "crash-lingering" && crashHere) {
#ifndef _WIN32
            ::close_range(3, ~0U, 0);
#endif
            const std::string d = Env("MORVANE_FAKE_ENGINE_DELAY_MS");
            std::this_thread::sleep_for(std::chrono::milliseconds(d.empty() ? 1500 : std::stol(d)));
            Die();
        }
        Log("item " + target.string() + "|" + std::to_string(item.props.size()));
        // With $MORVANE_FAKE_ENGINE_SUBJECTS set: the subject line of the
        // message file the item was read from.
        const engine::Property* p = item.Find(0x0037);
        if (p != nullptr && !Env("MORVANE_FAKE_ENGINE_SUBJECTS").empty())
            Log("subject " + target.string() + "|" + std::string(p->value.bytes.begin(), p->value.bytes.end()));
        if (!target.empty() && !CreateNew(target, "fake msg\n")) {
            error = L"cannot create " + platform::PathToWide(target);
            return false;
        }
        if (mode_ == "crash-written" && crashHere) Die();
        size_ += itemSize_;
        return true;
    }
    uint64_t CurrentSize() const override { return size_; }
    bool Close(fs::path& savedFile, std::wstring& storeName, std::wstring&) override {
        Log("close");
        const std::string delay = Env("MORVANE_FAKE_ENGINE_CLOSE_DELAY_MS");
        if (!delay.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(delay)));
        if (store_.empty()) return true;
        // A continuation file gets a number, as a real writer's would.
        const fs::path base = platform::PathFromWide(store_);
        fs::path p = folder_ / base;
        for (int n = 2; !CreateNew(p, "fake pst\n"); ++n) {
            if (n > 1000) return false;
            p = folder_ / (base.stem().string() + " (" + std::to_string(n) + ")" + base.extension().string());
        }
        savedFile = p;
        storeName = p.stem().wstring();
        return true;
    }

private:
    static void Die() {
#ifdef _WIN32
        std::_Exit(137);
#else
        ::kill(::getpid(), SIGKILL);
#endif
    }
    std::string mode_;
    uint64_t itemSize_;
    size_t items_ = 0;
    uint64_t size_ = 0;
    fs::path folder_;
    std::wstring store_;
};

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Stands in for the hand-off reader: the item is its files being there,
// and the subject line of its message file.
bool CheckHandoff(const fs::path& work, const fs::path& temp, engine::Message& out, std::wstring& error) {
    std::error_code ec;
    const bool eml = fs::is_regular_file(work / "EmlFile.Eml", ec);
    const bool props = fs::is_regular_file(temp / "11comtextjj.tProp", ec);
    const bool text = fs::is_regular_file(temp / "11comtextjj.t", ec);
    Log(std::string("handoff eml=") + (eml ? "1" : "0") + " tprop=" + (props ? "1" : "0") + " t=" + (text ? "1" : "0"));
    // Everything the folder holds, and the RTF body file the text names
    // (its second line), so a test can tell this item's files from any
    // another item left there.
    if (work == temp && Env("MORVANE_FAKE_ENGINE_FILES") == "1") {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(work, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::string line = "files";
        for (const std::string& n : names) line += " " + n;
        std::string rtf = "NO";
        if (text) {
            const std::string raw = ReadAll(temp / "11comtextjj.t");
            const std::wstring t =
                platform::Utf16LeToWide(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
            const size_t a = t.find(L"\r\n");
            const size_t b = a == std::wstring::npos ? a : t.find(L"\r\n", a + 2);
            if (b != std::wstring::npos) rtf = platform::WideToUtf8(t.substr(a + 2, b - a - 2));
        }
        if (rtf != "NO") rtf = fs::path(rtf).parent_path() == work ? fs::path(rtf).filename().string() : rtf;
        // The value files the item's records name.
        std::string values;
        handoff::ItemRecords records;
        std::wstring recordsError;
        if (handoff::ReadItemRecords(work, fs::canonical(work, ec), records, recordsError) ==
            handoff::RecordsRead::Read) {
            std::vector<std::string> named;
            std::function<void(const engine::Message&)> walk = [&](const engine::Message& m) {
                auto take = [&](const std::vector<engine::Property>& props) {
                    for (const engine::Property& p : props)
                        if (!p.value.file.empty() && p.value.file.filename() != handoff::kItemRecordsFileName)
                            named.push_back(p.value.file.filename().string());
                };
                take(m.props);
                for (const auto& r : m.recipients) take(r.props);
                for (const auto& a : m.attachments) {
                    take(a.props);
                    if (a.embedded) walk(*a.embedded);
                }
            };
            walk(records.message);
            std::sort(named.begin(), named.end());
            for (const std::string& n : named) values += " " + n;
        }
        Log(line + " | rtf " + rtf + " | values" + values);
    }
    if (!eml) {
        error = L"no EmlFile.Eml in " + platform::PathToWide(work);
        return false;
    }
    const std::string before = ReadAll(work / "EmlFile.Eml");
    if (Env("MORVANE_FAKE_ENGINE_MODE") == "slow") {
        const std::string d = Env("MORVANE_FAKE_ENGINE_DELAY_MS");
        std::this_thread::sleep_for(std::chrono::milliseconds(d.empty() ? 5000 : std::stol(d)));
        const bool same = before == ReadAll(work / "EmlFile.Eml") &&
                          fs::is_regular_file(temp / "11comtextjj.tProp", ec) &&
                          fs::is_regular_file(temp / "11comtextjj.t", ec);
        Log(std::string("stable ") + (same ? "1" : "0"));
        Log("read from " + work.filename().string());
    }
    std::string subject;
    for (size_t at = 0; at < before.size();) {
        size_t end = before.find("\r\n", at);
        if (end == std::string::npos) end = before.size();
        if (end == at) break;  // the end of the headers
        if (before.compare(at, 9, "Subject: ") == 0) {
            subject = before.substr(at + 9, end - at - 9);
            break;
        }
        at = end + 2;
    }
    out.Set(0x0037, 0x001F, std::vector<uint8_t>(subject.begin(), subject.end()));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = Env("MORVANE_FAKE_ENGINE_MODE");
    Log("start " + std::string(argc > 1 ? argv[1] : "") + " args=" + std::to_string(argc - 1));
    if (argc != 2) return 2;
    if (mode == "never") return 0;
    const std::string startDelay = Env("MORVANE_FAKE_ENGINE_START_DELAY_MS");
    if (!startDelay.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(startDelay)));
    if (mode == "hang") {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    const std::string size = Env("MORVANE_FAKE_ENGINE_ITEM_SIZE");
    const uint64_t itemSize = size.empty() ? 1000 : std::stoull(size);
    engine::EngineSettings settings;
    settings.makeWriter = [&](bool) { return std::make_unique<RecordingWriter>(mode, itemSize); };
    settings.readHandoff = CheckHandoff;
#ifndef _WIN32
    settings.allowedUid = mode == "wrong-uid" ? ::getuid() + 1 : ::getuid();
#endif
    settings.acceptTimeoutMs = 20000;
    // Items read ahead on threads, as the real engine reads them.
    settings.itemThreads = 2;
    const int rc = engine::RunEngine(platform::Utf8ToWide(argv[1]), settings);
    Log("exit " + std::to_string(rc));
    return rc;
}
