#include "store/pst_store.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_set>


#include "platform/native_file.h"
#include "platform/temp_paths.h"
#include "store/crypt.h"
#include "store/header_check.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace store {

const wchar_t* const kOpenFailureText = L"Unable to open source file. Please make sure that file is not shared.";
const wchar_t* const kNotAStoreText = L"This file is not an Outlook data file.";

namespace {
// Raw index pages kept in memory; dropped wholesale when the budget is used.
// Items are read in the order they were stored, so the pages a save needs
// next are mostly those it just read: a small budget serves as well as a
// large one, and a large one only fills, as stores grow, with pages
// never read again (8 MB here and 2 MB a copy grew an EML save from 54 MB
// at 1 GB to 72 MB at 5 GB, and were no faster).
constexpr size_t kPageCacheBudget = 1u << 20;
// A copy for another thread keeps less: a save runs several.
constexpr size_t kCopyPageCacheBudget = 256u << 10;
// Bytes of header every variant needs: the Unicode header runs to 564.
}  // namespace

// Process id and counter keep parsers apart, within a process and between running ones: 1234-1,
// then 1234-2. The parent folder is made here, the last one not until GetWorkFolder is called. An
// empty path means that no private parent could be had.
fs::path NewParserWorkFolder() {
    static std::atomic<unsigned> counter{0};
    fs::path base = platform::PrivateTempFolder();
    if (base.empty() || !platform::MakePrivateFolder(base / "tempjj32125")) return {};
    return base / "tempjj32125" / (std::to_string(platform::CurrentProcessId()) + "-" + std::to_string(++counter));
}

WorkFileFailures& ThreadWorkFileFailures() {
    thread_local WorkFileFailures failures;
    return failures;
}

FileSink::FileSink(const fs::path& path) {
    if (path.empty()) return;
    file_ = platform::OpenStdioFile(path, "w+b");
    if (file_ == nullptr) Failed();
}

FileSink::~FileSink() { Close(); }

void FileSink::Failed() {
    if (failed_) return;
    failed_ = true;
    WorkFileFailures& f = ThreadWorkFileFailures();
    ++f.count;
    f.lastError = platform::LastSystemErrorText();
}

bool FileSink::Append(const uint8_t* data, size_t length) {
    if (file_ == nullptr) return false;
    if (length == 0) return true;
    // Only ever appended to, so the stream's own position is the end: a
    // seek here would flush the buffer on every block.
    size_t w = std::fwrite(data, 1, length, file_);
    size_ += w;
    if (w != length) Failed();
    return w == length;
}

void FileSink::Close() {
    // What the buffer held reaches the file only here: a full disk is seen
    // at this point as often as not.
    if (file_ != nullptr && std::fclose(file_) != 0) Failed();
    file_ = nullptr;
}

PstStore::PstStore(fs::path folder) : workFolder_(std::move(folder)) {}

PstStore::~PstStore() {
    storeFile_.Close();
    // Without a folder of its own the store uses a common one, which is left alone here because
    // others may have files in it.
    if (!workFolder_.empty()) {
        platform::RemoveTreeContents(workFolder_);
        std::error_code ec;
        fs::remove(workFolder_, ec);
    }
}

bool PstStore::OpenStore(const fs::path& path) {
    ++blockGeneration_;
    pageCacheBudget_ = kPageCacheBudget;
    sourcePath_ = path;
    storeFile_.Close();
    pageCache_.clear();
    pageCacheBytes_ = 0;

    const CFile641::OpenResult r = storeFile_.Open(path);
    if (r != CFile641::OpenResult::Ok) {
        lastError_ = kOpenFailureText;
        return false;
    }

    uint8_t header[layout::kHeaderMinUnicode] = {};
    const size_t got = storeFile_.ReadAt(0, header, sizeof header);
    const uint16_t ver = Le16(header + layout::kHeaderVersionAt);
    layout::Variant v = layout::VariantOfVersion(ver);
    const HeaderVerdict verdict = CheckHeader(header, got, FileSize());
    headerTrusted_ = verdict.Trusted();
    inferredFacts_ = 0;

    PageEvidence pages;
    if (!headerTrusted_) {
        // The header fails a check of its own: the pages decide what it
        // cannot. A file with neither a store's header nor a page that
        // proves itself is no store at all.
        pages = InferLayoutFromPages(storeFile_, stop_);
        if (!pages.proven && !verdict.LooksLikeStore()) {
            storeFile_.Close();
            lastError_ = kNotAStoreText;
            return false;
        }
    }
    // A file shorter than its header holds no store we could read.
    if (!pages.proven && got < layout::HeaderMinSize(v)) {
        storeFile_.Close();
        lastError_ = kOpenFailureText;
        return false;
    }
    if (pages.proven && (!verdict.versionKnown || v != pages.variant)) {
        v = pages.variant;
        inferredFacts_ |= kInferredLayout;
    }

    wVer_ = ver;
    variant_ = v;
    const layout::HeaderRoots roots = layout::ReadHeaderRoots(v, header);
    cryptMethod_ = roots.cryptMethod;
    nbtRoot_ = roots.nbtRoot;
    bbtRoot_ = roots.bbtRoot;
    if (pages.proven) {
        // A header root stands when the page it names is that index's page;
        // otherwise the highest index page found stands in (or none).
        if (!RootConfirmed(nbtRoot_, layout::kPageTypeNbt)) {
            nbtRoot_ = pages.nbtFound ? pages.nbtRoot : 0;
            inferredFacts_ |= kInferredRoots;
        }
        if (!RootConfirmed(bbtRoot_, layout::kPageTypeBbt)) {
            bbtRoot_ = pages.bbtFound ? pages.bbtRoot : 0;
            inferredFacts_ |= kInferredRoots;
        }
        // The encoding byte of a header that is not a store's, or is read
        // in the wrong layout, means nothing: blocks are tried instead.
        if (!verdict.LooksLikeStore() || (inferredFacts_ & kInferredLayout) != 0) {
            cryptMethod_ = kCryptNone;
            inferredFacts_ |= kInferredEncoding;
        }
    }
    encodingSettled_ = false;
    SettleEncoding();
    lastError_.clear();
    return true;
}

bool PstStore::OpenCopyOf(const PstStore& other) {
    ++blockGeneration_;
    storeFile_.Close();
    pageCache_.clear();
    pageCacheBytes_ = 0;
    if (other.advancedMode_ || !other.IsOpen() || !storeFile_.OpenDuplicateOf(other.storeFile_)) return false;
    pageCacheBudget_ = kCopyPageCacheBudget;
    sourcePath_ = other.sourcePath_;
    variant_ = other.variant_;
    wVer_ = other.wVer_;
    headerTrusted_ = other.headerTrusted_;
    inferredFacts_ = other.inferredFacts_;
    cryptMethod_ = other.cryptMethod_;
    encodingSettled_ = other.encodingSettled_;
    nbtRoot_ = other.nbtRoot_;
    bbtRoot_ = other.bbtRoot_;
    namedProps_ = other.namedProps_;
    namedIndex_ = other.namedIndex_;
    propertyNames_ = other.propertyNames_;
    memoryValueBytes_ = other.memoryValueBytes_;
    scannedBlocks_ = nullptr;
    advancedMode_ = false;
    lastError_.clear();
    return true;
}

bool PstStore::RootConfirmed(uint64_t offset, uint8_t ptype) {
    const uint32_t size = PageSize();
    // The offset is compared first so that the unsigned subtraction cannot wrap. The page must lie
    // wholly in the file: with 1000 bytes and 512-byte pages, offset 600 leaves 400 and fails.
    if (offset == 0 || offset > FileSize() || FileSize() - offset < size) return false;
    std::vector<uint8_t> page(size, 0);
    if (storeFile_.ReadAt(offset, page.data(), size) != size) return false;
    return page[layout::PageTypeAt(variant())] == ptype && PageProvesItself(variant(), page.data(), offset);
}

// Empty when nothing was inferred, so a caller can test the text itself. The parts follow in fixed
// order, a space before the first and a semicolon between them: inferred roots and encoding read
// "the index roots; the encoding, by trial as blocks are read."
std::wstring PstStore::InferredFactsText() const {
    if (inferredFacts_ == 0) return {};
    std::wstring text = L"The store's header is damaged; found from the pages:";
    const wchar_t* sep = L" ";
    if (inferredFacts_ & kInferredLayout) {
        text += sep;
        text += isFourK() ? L"4 KB pages (Unicode layout)" : (isAnsi() ? L"512-byte pages (ANSI layout)" : L"512-byte pages (Unicode layout)");
        sep = L"; ";
    }
    if (inferredFacts_ & kInferredRoots) {
        text += sep;
        if (nbtRoot_ == 0 && bbtRoot_ == 0)
            text += L"no index root (the pages alone are scanned)";
        else if (nbtRoot_ != 0 && bbtRoot_ != 0)
            text += L"the index roots";
        else
            text += nbtRoot_ != 0 ? L"the node index root (no block index root)" : L"the block index root (no node index root)";
        sep = L"; ";
    }
    if (inferredFacts_ & kInferredEncoding) {
        text += sep;
        text += L"the encoding, by trial as blocks are read";
    }
    return text + L".";
}

fs::path PstStore::GetWorkFolder() {
    // Set on every call, because the caller may write to the folder from now on; ClearWorkFolder
    // relies on it to know whether there can be anything to remove.
    workFolderTouched_ = true;
    std::error_code ec;
    if (!workFolder_.empty()) {
        if (workFolder_ == workFolderChecked_) return workFolder_;
        // Work files are for us alone, wherever the folder is.
        fs::create_directories(workFolder_.parent_path(), ec);
        // Only a success is remembered, so a failed attempt is made again at the next call, while
        // a checked folder is not checked for each new value.
        if (platform::MakePrivateFolder(workFolder_)) workFolderChecked_ = workFolder_;
        return workFolder_;
    }
    // With no folder of its own the store falls back on the parent that NewParserWorkFolder also
    // uses.
    fs::path base = platform::PrivateTempFolder();
    if (base.empty()) return {};
    fs::path p = base / "tempjj32125";
    if (!platform::MakePrivateFolder(p)) return {};
    return p;
}

// Gives a fresh name but creates no file. An empty path means there is no folder, and FileSink
// opens nothing for it.
fs::path PstStore::NewValueFilePath() {
    fs::path folder = GetWorkFolder();
    if (folder.empty()) return {};
    std::wstring name = platform::NewGuidText() + L".Bin";
    return folder / platform::PathFromWide(name);
}

void PstStore::ClearWorkFolder() {
    if (workFolder_.empty()) return;
    // While values are held in memory nothing reaches the folder unless its
    // path was asked for since it was last cleared.
    if (memoryValueBytes_ != 0 && !workFolderTouched_) return;
    platform::RemoveTreeContents(workFolder_, workFolderKeeps_);
    // Made again if something removed it meanwhile.
    workFolderChecked_.clear();
    // GetWorkFolder marks the folder as touched, so the mark is cleared after this call; the other
    // way round, the early return above would never be taken again.
    GetWorkFolder();
    workFolderTouched_ = false;
}

bool PstStore::NormalizeFoundBlock(std::vector<uint8_t>& data, uint64_t bid, BlockStartList* starts) {
    // Normalizing a block may change cryptMethod_. Unless the encoding is an inferred one, a
    // single block must not change it for the whole store: the old value is put back and the block
    // refused. The data may have been altered by then.
    const int encoding = cryptMethod_;
    NormalizeBlock(data, static_cast<uint32_t>(bid), static_cast<uint32_t>(bid >> 32), starts);
    if (cryptMethod_ != encoding && (inferredFacts_ & kInferredEncoding) == 0) {
        cryptMethod_ = encoding;
        return false;
    }
    return true;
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
        storeFile_.ReadAt(offset, page.data(), size);
        if (pageCacheBytes_ + size > pageCacheBudget_) {
            pageCache_.clear();
            pageCacheBytes_ = 0;
        }
        pageCache_.emplace(offset, page);
        pageCacheBytes_ += size;
    }
    return page[layout::PageTypeAt(variant())] == ptype;
}

PageHeader PstStore::CheckPageHeader(layout::Variant v, const uint8_t* page, bool isBbt) {
    PageHeader h;
    const layout::PageCounts c = layout::ReadPageCounts(v, page);
    // Leaves of the node index are told apart from other pages, as the expected entry shape
    // depends on it.
    if (!layout::PageShapeMatches(v, c.cLevel == 0 && !isBbt, c.cEntMax, c.cbEnt)) return h;
    if (c.cEnt > c.cEntMax) return h;
    h.valid = true;
    // Cuts the count to the whole entries that fit, so callers stepping by cbEnt stay inside the
    // entry area: 21 entries of 24 bytes need 504, so an area of 488 gives 20.
    h.cEnt = c.cEnt * c.cbEnt > c.area ? c.area / c.cbEnt : c.cEnt;
    h.cbEnt = c.cbEnt;
    h.cLevel = c.cLevel;
    return h;
}

bool PstStore::FindBlockInIndex(uint64_t bid, uint64_t& offset, uint64_t& size) {
    layout::BlockEntry b;
    if (!FindBlockEntry(bid, b)) return false;
    offset = b.ib;
    size = b.cb;
    return true;
}

// Zero means either a stored count of zero or a block the index lacks; blocks known from a scan
// are not consulted.
uint16_t PstStore::BlockReferenceCount(uint64_t bid) {
    layout::BlockEntry b;
    return FindBlockEntry(bid, b) ? b.cRef : 0;
}

bool PstStore::FindBlockEntry(uint64_t bid, layout::BlockEntry& out) {
    // Block ids in the ANSI layout have 32 bits, so an id with a high half cannot be there.
    if (isAnsi() && (bid >> 32) != 0) return false;
    if (bbtRoot_ >= FileSize()) return false;
    const layout::Variant v = variant();
    std::unordered_set<uint64_t> visited;
    std::vector<uint8_t> page;
    uint64_t next = bbtRoot_;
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
            // A leaf is read entry by entry and the first match wins, so the order within it does
            // not matter.
            for (uint32_t i = 0; i < h.cEnt; ++i, e += h.cbEnt) {
                const layout::BlockEntry b = layout::ReadBlockEntry(v, e);
                if (b.bid == bid) {
                    out = b;
                    return true;
                }
            }
            break;
        }
        uint64_t child = 0;
        for (uint32_t i = 0; i < h.cEnt; ++i, e += h.cbEnt) {
            const layout::ChildEntry c = layout::ReadChildEntry(v, e);
            // Takes the last child whose key is not above the id, which needs keys in rising
            // order: with keys 4, 20 and 40, id 25 goes to the child at 20. If even the first key
            // is higher, child stays 0 and the search ends.
            if (c.key > bid) break;
            child = c.ib;
        }
        next = child;
    }
    return false;
}

bool PstStore::FindBlock(uint32_t bidLow, uint32_t bidHigh, uint64_t& offset, uint64_t& size) {
    const uint64_t bid = (static_cast<uint64_t>(bidHigh) << 32) | bidLow;
    if (advancedMode_) {
        advancedMode_ = false;
        // The index is asked first; scanned blocks answer only for ids it does not have.
        const bool found = FindBlockInIndex(bid, offset, size);
        advancedMode_ = true;
        if (found) return true;
        if (scannedBlocks_ != nullptr) return scannedBlocks_->FindScannedBlock(bid, offset, size);
        return false;
    }
    return FindBlockInIndex(bid, offset, size);
}

// With seek set, one path is followed down to the leaf that should hold seekNid; otherwise the
// whole index is walked. Either way leafEntry gets each entry of a leaf reached, so a seeking
// caller must still compare ids. The pointer it gets is good only during the call, because the
// next page is read into the same buffer.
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
        if (stop_()) return;
        // A page named by two parents is read once, so its entries are not reported twice.
        if (!visited.insert(at).second) continue;
        if (!ReadIndexPage(at, 0x81, page)) continue;
        const PageHeader h = CheckPageHeader(page.data(), false);
        if (!h.valid) continue;
        const uint8_t* e = page.data();
        if (h.cLevel == 0) {
            for (uint32_t i = 0; i < h.cEnt; ++i, e += h.cbEnt) {
                if (stop_()) return;
                leafEntry(e);
            }
            continue;
        }
        if (seek) {
            uint64_t child = 0;
            for (uint32_t i = 0; i < h.cEnt; ++i, e += h.cbEnt) {
                const layout::ChildEntry c = layout::ReadChildEntry(variant(), e);
                if (c.key > seekNid) break;
                child = c.ib;
            }
            if (child != 0) stack.push_back(child);
            continue;
        }
        // Children go on the stack last-first so that they are visited in
        // entry order.
        const size_t mark = stack.size();
        for (uint32_t i = 0; i < h.cEnt; ++i, e += h.cbEnt) {
            if (stop_()) return;
            stack.push_back(layout::ReadChildEntry(variant(), e).ib);
        }
        // Only this page's children are turned round: A, B, C become C, B, A and A is popped
        // first, while what lay below the mark keeps its place.
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    }
}

void PstStore::FindNode(uint64_t nid, uint64_t& bidData, uint64_t& bidSub) {
    // Both ids stay 0 when the node is not found.
    bidData = 0;
    bidSub = 0;
    WalkNbt(
        nbtRoot_,
        [&](const uint8_t* e) {
            const layout::NodeEntry n = layout::ReadNodeEntry(variant(), e);
            if (n.nid == nid) {
                // A later equal entry wins, as the whole page is read.
                bidData = n.bidData;
                bidSub = n.bidSub;
            }
        },
        nid, true);
}

void PstStore::ForEachMessage(uint64_t folderNid, const MessageStep& step) {
    // The index is ordered by node id, not by parent, so finding one folder's messages takes a
    // walk over all of it.
    WalkNbt(
        nbtRoot_,
        [&](const uint8_t* e) {
            const layout::NodeEntry n = layout::ReadNodeEntry(variant(), e);
            // The low five bits are the node type: 0x200024 gives 4 and passes if its parent
            // matches.
            if (n.parent != folderNid || (n.nid & 0x1F) != 4) return;
            try {
                step(n.bidData, n.nid, n.bidSub);
            } catch (const std::exception&) {
                // One bad message must not end the walk.
            }
        },
        0, false);
}

// Works level by level through a growing queue, not depth-first like WalkNbt. A stop request
// returns early and leaves the folders gathered so far in folderNodes_.
void PstStore::CollectFolders() {
    folderNodes_.clear();
    SetActivity(L"Please wait...");
    std::vector<uint64_t> queue{nbtRoot_};
    std::unordered_set<uint64_t> done;
    std::vector<uint8_t> page;
    const uint64_t fileSize = FileSize();
    size_t taken = 0;
    for (size_t next = 0; next < queue.size(); ++next) {
        const uint64_t at = queue[next];
        if (!done.insert(at).second) continue;
        // The queue grows during the walk, so the percentage is an estimate that can fall: one
        // page done out of 51 queued shows 1.
        if (taken > 0 && status_ != nullptr)
            status_->SetProgressPos(static_cast<int>(100 * taken / queue.size()));
        ++taken;
        if (stop_()) return;
        if (at >= fileSize) continue;
        if (!ReadIndexPage(at, 0x81, page)) continue;
        const PageHeader h = CheckPageHeader(page.data(), false);
        if (!h.valid) continue;
        const uint8_t* e = page.data();
        for (uint32_t i = 0; i < h.cEnt; ++i, e += h.cbEnt) {
            if (h.cLevel == 0) {
                const layout::NodeEntry n = layout::ReadNodeEntry(variant(), e);
                // Type 2 is kept: the root folder 0x122 passes, while the search folder 0x2223 has
                // type 3 and does not.
                if ((n.nid & 0x1F) != 2) continue;
                folderNodes_.Append(n.nid, n.bidData, n.bidSub, n.parent);
            } else {
                const uint64_t child = layout::ReadChildEntry(variant(), e).ib;
                if (stop_()) return;
                // Children beyond the end of the file are not queued, so they do not count in the
                // progress either.
                if (child < fileSize) queue.push_back(child);
            }
        }
    }
}

}  // namespace store
