#include "store/pst_store.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_set>

#include <unistd.h>

#include "platform/temp_paths.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace store {

const wchar_t* const kOpenFailureText = L"Unable to open source file. Please make sure that file is not shared.";

namespace {
// Raw index pages kept in memory; dropped wholesale when the budget is used.
constexpr size_t kPageCacheBudget = 32u << 20;
// Bytes of header every variant needs: the Unicode header runs to 564.
constexpr uint64_t kMinHeaderUnicode = 564;
constexpr uint64_t kMinHeaderAnsi = 512;
}  // namespace

fs::path NewParserWorkFolder() {
    static std::atomic<unsigned> counter{0};
    fs::path base = platform::PrivateTempFolder();
    if (base.empty() || !platform::MakePrivateFolder(base / "tempjj32125")) return {};
    return base / "tempjj32125" / (std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

FileSink::FileSink(const fs::path& path) {
    if (!path.empty()) file_ = std::fopen(path.c_str(), "w+b");
}

FileSink::~FileSink() { Close(); }

bool FileSink::Append(const uint8_t* data, size_t length) {
    if (file_ == nullptr) return false;
    if (length == 0) return true;
    if (std::fseek(file_, 0, SEEK_END) != 0) return false;
    size_t w = std::fwrite(data, 1, length, file_);
    size_ += w;
    return w == length;
}

void FileSink::Close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

PstStore::PstStore(fs::path folder) : workFolder(std::move(folder)) {}

PstStore::~PstStore() {
    storeFile.Close();
    if (!workFolder.empty()) {
        platform::RemoveTreeContents(workFolder);
        std::error_code ec;
        fs::remove(workFolder, ec);
    }
}

bool PstStore::OpenStore(const fs::path& path) {
    sourcePath = path;
    storeFile.Close();
    pageCache_.clear();
    pageCacheBytes_ = 0;

    const CFile641::OpenResult r = storeFile.Open(path);
    if (r != CFile641::OpenResult::Ok) {
        lastError = kOpenFailureText;
        return false;
    }

    uint8_t header[kMinHeaderUnicode] = {};
    const size_t got = storeFile.ReadAt(0, header, sizeof header);
    const uint16_t ver = Le16(header + 10);
    const bool unicode = (ver == 21 || ver == 23);
    const bool fourK = ver >= 35;
    // A file shorter than its header holds no store we could read.
    if (got < ((unicode || fourK) ? kMinHeaderUnicode : kMinHeaderAnsi)) {
        storeFile.Close();
        lastError = kOpenFailureText;
        return false;
    }

    wVer = ver;
    isFourK = fourK;
    isAnsi = (unicode || fourK) ? 0 : 1;
    if (isAnsi) {
        cryptMethod = header[461];
        nbtRoot = Le32(header + 188);
        bbtRoot = Le32(header + 196);
    } else {
        cryptMethod = header[513];
        nbtRoot = Le64(header + 224);
        bbtRoot = Le64(header + 240);
    }
    headerCryptMethod = static_cast<uint8_t>(cryptMethod);
    lastError.clear();
    return true;
}

fs::path PstStore::GetWorkFolder() {
    std::error_code ec;
    if (!workFolder.empty()) {
        // Work files are for us alone, wherever the folder is.
        fs::create_directories(workFolder.parent_path(), ec);
        platform::MakePrivateFolder(workFolder);
        return workFolder;
    }
    fs::path base = platform::PrivateTempFolder();
    if (base.empty()) return {};
    fs::path p = base / "tempjj32125";
    if (!platform::MakePrivateFolder(p)) return {};
    return p;
}

fs::path PstStore::NewValueFilePath() {
    fs::path folder = GetWorkFolder();
    if (folder.empty()) return {};
    std::wstring name = platform::NewGuidText() + L".Bin";
    return folder / platform::PathFromWide(name);
}

void PstStore::ClearWorkFolder() {
    if (workFolder.empty()) return;
    platform::RemoveTreeContents(workFolder);
    GetWorkFolder();
}

// ---------------------------------------------------------------- indexes

bool PstStore::ReadIndexPage(uint64_t offset, uint8_t ptype, std::vector<uint8_t>& page) {
    const uint64_t fileSize = FileSize();
    if (offset >= fileSize) return false;
    const uint32_t size = PageSize();
    auto it = pageCache_.find(offset);
    if (it != pageCache_.end()) {
        page = it->second;
    } else {
        page.assign(size, 0);
        storeFile.ReadAt(offset, page.data(), size);
        if (pageCacheBytes_ + size > kPageCacheBudget) {
            pageCache_.clear();
            pageCacheBytes_ = 0;
        }
        pageCache_.emplace(offset, page);
        pageCacheBytes_ += size;
    }
    const uint32_t trailer = isFourK ? 4072 : (isAnsi ? 500 : 496);
    return page[trailer] == ptype;
}

bool PageShapeMatches(bool ansi, bool fourK, bool nbtLeaf, uint32_t cEntMax, uint32_t cbEnt) {
    uint32_t wantMax, wantCb;
    if (fourK) {
        wantMax = nbtLeaf ? 126 : 169;
        wantCb = nbtLeaf ? 32 : 24;
    } else if (ansi) {
        wantMax = nbtLeaf ? 31 : 41;
        wantCb = nbtLeaf ? 16 : 12;
    } else {
        wantMax = nbtLeaf ? 15 : 20;
        wantCb = nbtLeaf ? 32 : 24;
    }
    return cEntMax == wantMax && cbEnt == wantCb;
}

PageHeader PstStore::CheckPageHeader(const uint8_t* page, bool isBbt) {
    PageHeader h;
    uint32_t cEnt, cEntMax, cbEnt, cLevel, area;
    if (isFourK) {
        cEnt = Le16(page + 4056);
        cEntMax = Le16(page + 4058);
        cbEnt = page[4060];
        cLevel = page[4061];
        area = 4096;
        pageHeader4K.cEnt = static_cast<uint16_t>(cEnt);
        pageHeader4K.cEntMax = static_cast<uint16_t>(cEntMax);
        pageHeader4K.cbEnt = static_cast<uint8_t>(cbEnt);
        pageHeader4K.cLevel = static_cast<uint8_t>(cLevel);
    } else {
        const uint32_t at = isAnsi ? 496 : 488;
        cEnt = page[at];
        cEntMax = page[at + 1];
        cbEnt = page[at + 2];
        cLevel = page[at + 3];
        area = at;
    }
    if (!PageShapeMatches(isAnsi != 0, isFourK, cLevel == 0 && !isBbt, cEntMax, cbEnt)) return h;
    if (cEnt > cEntMax) return h;
    if (cEnt * cbEnt > area) cEnt = area / cbEnt;
    h.valid = true;
    h.cEnt = cEnt;
    h.cbEnt = cbEnt;
    h.cLevel = cLevel;
    return h;
}

bool PstStore::FindBlockInIndex(uint64_t bid, uint64_t& offset, uint64_t& size) {
    if (isAnsi && (bid >> 32) != 0) return false;
    if (bbtRoot >= FileSize()) return false;
    std::unordered_set<uint64_t> visited;
    std::vector<uint8_t> page;
    uint64_t next = bbtRoot;
    // A search follows a single path; the visited set ends index cycles.
    while (next != 0) {
        const uint64_t at = next;
        next = 0;
        if (!visited.insert(at).second) break;
        if (!ReadIndexPage(at, 0x80, page)) break;
        const PageHeader h = CheckPageHeader(page.data(), true);
        if (!h.valid) break;
        const uint8_t* e = page.data();
        if (h.cLevel == 0) {
            for (uint32_t i = 0; i < h.cEnt; ++i, e += h.cbEnt) {
                const uint64_t id = isAnsi ? Le32(e) : Le64(e);
                if (id == bid) {
                    offset = isAnsi ? Le32(e + 4) : Le64(e + 8);
                    size = Le16(e + (isAnsi ? 8 : 16));
                    return true;
                }
            }
            break;
        }
        uint64_t child = 0;
        for (uint32_t i = 0; i < h.cEnt; ++i, e += h.cbEnt) {
            const uint64_t key = isAnsi ? Le32(e) : Le64(e);
            if (key > bid) break;
            child = isAnsi ? Le32(e + 8) : Le64(e + 16);
        }
        next = child;
    }
    return false;
}

bool PstStore::FindBlock(uint32_t bidLow, uint32_t bidHigh, uint64_t& offset, uint64_t& size) {
    const uint64_t bid = (static_cast<uint64_t>(bidHigh) << 32) | bidLow;
    if (advancedMode) {
        advancedMode = false;
        const bool found = FindBlockInIndex(bid, offset, size);
        advancedMode = true;
        if (found) return true;
        if (scannedBlocks != nullptr) return scannedBlocks->FindScannedBlock(bid, offset, size);
        return false;
    }
    return FindBlockInIndex(bid, offset, size);
}

void PstStore::WalkNbt(uint64_t root, const std::function<void(const uint8_t* entry)>& leafEntry, uint64_t seekNid,
                       bool seek) {
    // Depth-first in entry order, with an explicit stack so that a long
    // chain of damaged pages cannot exhaust the call stack.
    std::unordered_set<uint64_t> visited;
    std::vector<uint64_t> stack{root};
    std::vector<uint8_t> page;
    while (!stack.empty()) {
        const uint64_t at = stack.back();
        stack.pop_back();
        if (stop()) return;
        if (!visited.insert(at).second) continue;
        if (!ReadIndexPage(at, 0x81, page)) continue;
        const PageHeader h = CheckPageHeader(page.data(), false);
        if (!h.valid) continue;
        const uint8_t* e = page.data();
        if (h.cLevel == 0) {
            for (uint32_t i = 0; i < h.cEnt; ++i, e += h.cbEnt) {
                if (stop()) return;
                leafEntry(e);
            }
            continue;
        }
        if (seek) {
            uint64_t child = 0;
            for (uint32_t i = 0; i < h.cEnt; ++i, e += h.cbEnt) {
                const uint64_t key = isAnsi ? Le32(e) : Le64(e);
                if (key > seekNid) break;
                child = isAnsi ? Le32(e + 8) : Le64(e + 16);
            }
            if (child != 0) stack.push_back(child);
            continue;
        }
        // Children go on the stack last-first so that they are visited in
        // entry order.
        const size_t mark = stack.size();
        for (uint32_t i = 0; i < h.cEnt; ++i, e += h.cbEnt) {
            if (stop()) return;
            stack.push_back(isAnsi ? Le32(e + 8) : Le64(e + 16));
        }
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    }
}

void PstStore::FindNode(uint64_t nid, uint64_t& bidData, uint64_t& bidSub) {
    bidData = 0;
    bidSub = 0;
    WalkNbt(
        nbtRoot,
        [&](const uint8_t* e) {
            const uint64_t id = Le32(e);
            if (id == nid) {
                // A later equal entry wins, as the whole page is read.
                bidData = isAnsi ? Le32(e + 4) : Le64(e + 8);
                bidSub = isAnsi ? Le32(e + 8) : Le64(e + 16);
            }
        },
        nid, true);
}

void PstStore::ForEachMessage(uint64_t folderNid, const MessageStep& step) {
    WalkNbt(
        nbtRoot,
        [&](const uint8_t* e) {
            const uint64_t nid = Le32(e);
            const uint64_t parent = Le32(e + (isAnsi ? 12 : 24));
            if (parent != folderNid || (nid & 0x1F) != 4) return;
            const uint64_t bidData = isAnsi ? Le32(e + 4) : Le64(e + 8);
            const uint64_t bidSub = isAnsi ? Le32(e + 8) : Le64(e + 16);
            if (advancedMode) {
                savedMessageBids[0].push_back(bidData);
                savedMessageBids[1].push_back(bidData);
            }
            try {
                step(bidData, nid, bidSub);
            } catch (const std::exception&) {
                // One bad message must not end the walk.
            }
        },
        0, false);
}

void PstStore::CollectFolders() {
    SetActivity(L"Please wait...");
    std::vector<uint64_t> queue{nbtRoot};
    std::unordered_set<uint64_t> done;
    std::vector<uint8_t> page;
    const uint64_t fileSize = FileSize();
    size_t taken = 0;
    for (size_t next = 0; next < queue.size(); ++next) {
        const uint64_t at = queue[next];
        if (!done.insert(at).second) continue;
        if (taken > 0 && status != nullptr)
            status->SetProgressPos(static_cast<int>(100 * taken / queue.size()));
        ++taken;
        if (stop()) return;
        if (at >= fileSize) continue;
        if (!ReadIndexPage(at, 0x81, page)) continue;
        const PageHeader h = CheckPageHeader(page.data(), false);
        if (!h.valid) continue;
        const uint8_t* e = page.data();
        for (uint32_t i = 0; i < h.cEnt; ++i, e += h.cbEnt) {
            if (h.cLevel == 0) {
                const uint64_t nid = Le32(e);
                if ((nid & 0x1F) != 2) continue;
                folderNodes.Append(nid, isAnsi ? Le32(e + 4) : Le64(e + 8), isAnsi ? Le32(e + 8) : Le64(e + 16),
                                   Le32(e + (isAnsi ? 12 : 24)));
            } else {
                const uint64_t child = isAnsi ? Le32(e + 8) : Le64(e + 16);
                if (stop()) return;
                if (child < fileSize) queue.push_back(child);
            }
        }
    }
}

}  // namespace store
