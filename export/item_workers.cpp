#include "export/item_workers.h"

#include <algorithm>
#include <exception>
#include <system_error>


namespace fs = std::filesystem;

namespace export_ {

namespace {

unsigned char ReadStopFlag(void* flag) { return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0; }

}  // namespace

struct ItemWorkers::Helper {
    store::PstStore store;
    prepare::ItemPreparer prep{store};
    std::mutex lock;
    std::condition_variable changed;
    enum class State { Free, Given, Ready, Quit } state = State::Free;
    FolderItem item;
    fs::path file;
    std::thread thread;
};

unsigned ItemWorkers::HelperCount(unsigned cores, uint64_t items, uint64_t itemsPerHelper) {
    // This thread hands the items out and over, and the EML writer's
    // threads write the files; the rest of the cores, up to eight, prepare
    // (past eight the items wait for the files to be written). A helper
    // pays for itself only over many items: each reads the indexes again
    // through its own store and each hand-over wakes a thread, so a store
    // of a few hundred items is prepared faster, for less CPU, on this
    // thread alone. One helper alone would only add a hand-over per item.
    if (cores <= 2) return 0;
    const uint64_t n = std::min<uint64_t>({cores - 2, kMaxHelpers, items / std::max<uint64_t>(itemsPerHelper, 1)});
    return n < 2 ? 0 : static_cast<unsigned>(n);
}

ItemWorkers::ItemWorkers(const store::PstStore& store, const prepare::ItemPreparer& model, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        auto h = std::make_unique<Helper>();
        if (!h->store.OpenCopyOf(store)) break;
        h->store.SetStopCheck(StopCheck{&ReadStopFlag, &stop_});
        h->prep.outlookExpressSave = model.outlookExpressSave;
        h->prep.inMemory = model.inMemory;
        h->prep.binaryParts = model.binaryParts;
        try {
            Helper* raw = h.get();
            h->thread = std::thread([this, raw] { Run(*raw); });
        } catch (const std::system_error&) {
            break;
        }
        helpers_.push_back(std::move(h));
    }
    // One helper alone would only add a hand-over to every item.
    if (helpers_.size() == 1) {
        Helper& h = *helpers_.front();
        {
            std::lock_guard<std::mutex> hold(h.lock);
            h.state = Helper::State::Quit;
        }
        h.changed.notify_all();
        h.thread.join();
        helpers_.clear();
    }
}

ItemWorkers::~ItemWorkers() {
    stop_.store(true);
    for (auto& h : helpers_) {
        {
            std::lock_guard<std::mutex> hold(h->lock);
            h->state = Helper::State::Quit;
        }
        h->changed.notify_all();
    }
    for (auto& h : helpers_)
        if (h->thread.joinable()) h->thread.join();
}

void ItemWorkers::Run(Helper& h) {
    std::unique_lock<std::mutex> hold(h.lock);
    for (;;) {
        h.changed.wait(hold, [&] { return h.state == Helper::State::Given || h.state == Helper::State::Quit; });
        if (h.state == Helper::State::Quit) return;
        const FolderItem item = h.item;
        hold.unlock();
        fs::path file;
        try {
            file = h.prep.PrepareItem(item.bidData, item.bidSub);
        } catch (const std::exception&) {
            // Lost, this item alone, as when the save's own thread meets it.
            h.prep.currentItem.Reset();
            h.prep.builtMessage.clear();
            file.clear();
        }
        hold.lock();
        h.file = std::move(file);
        if (h.state == Helper::State::Quit) return;
        h.state = Helper::State::Ready;
        h.changed.notify_all();
    }
}

void ItemWorkers::Give(const FolderItem& item) {
    Helper& h = *helpers_[given_ % helpers_.size()];
    {
        std::unique_lock<std::mutex> hold(h.lock);
        h.changed.wait(hold, [&] { return h.state == Helper::State::Free; });
        h.item = item;
        h.state = Helper::State::Given;
    }
    h.changed.notify_all();
    ++given_;
}

void ItemWorkers::TakeOldest(const std::function<void(prepare::ItemPreparer&, const fs::path&)>& use) {
    if (pending() == 0) return;
    Helper& h = *helpers_[taken_ % helpers_.size()];
    {
        std::unique_lock<std::mutex> hold(h.lock);
        h.changed.wait(hold, [&] { return h.state == Helper::State::Ready; });
    }
    ++taken_;
    // The helper waits for its next item meanwhile: its preparer and work
    // folder are this thread's until it is freed.
    // Only this thread waits for a helper to be free (in Give), so freeing
    // it wakes nobody: the helper itself waits for its next item.
    try {
        use(h.prep, h.file);
    } catch (...) {
        std::lock_guard<std::mutex> hold(h.lock);
        h.state = Helper::State::Free;
        throw;
    }
    std::lock_guard<std::mutex> hold(h.lock);
    h.state = Helper::State::Free;
}

}  // namespace export_
