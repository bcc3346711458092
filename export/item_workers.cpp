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
    std::vector<std::unique_ptr<prepare::ItemPreparer>> preps;  // one per item of a batch
    std::mutex lock;
    std::condition_variable changed;
    // Free: its batch is being given (by this thread, which alone touches
    // `items` then); Given: sent, being prepared; Quit.
    enum class State { Free, Given, Quit } state = State::Free;
    FolderItem items[kBatch];
    uint64_t sequences[kBatch] = {};
    fs::path files[kBatch];
    size_t sizes[kBatch] = {};  // bytes each built message held when prepared
    size_t count = 0;   // items in the batch
    size_t ready = 0;   // of them prepared
    size_t taken = 0;   // of them taken back
    size_t heldBytes = 0;
    size_t filesHeld = 0;  // of the items prepared and not taken, those built as files
    bool sent = false;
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

ItemWorkers::ItemWorkers(const store::PstStore& store, const prepare::ItemPreparer& model, unsigned count,
                         IItemWriter* writer)
    : writer_(writer) {
    for (unsigned i = 0; i < count; ++i) {
        auto h = std::make_unique<Helper>();
        if (!h->store.OpenCopyOf(store)) break;
        h->store.SetStopCheck(StopCheck{&ReadStopFlag, &stop_});
        for (size_t k = 0; k < kBatch; ++k) {
            auto prep = std::make_unique<prepare::ItemPreparer>(h->store);
            prep->outlookExpressSave = model.outlookExpressSave;
            prep->inMemory = model.inMemory;
            prep->binaryParts = model.binaryParts;
            h->preps.push_back(std::move(prep));
        }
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
        // The next item of the batch, once given. It is built at once when
        // all before it are taken; else only while those waiting hold no
        // file (the next item clears the work folder, which is the store's)
        // and not too many bytes.
        h.changed.wait(hold, [&] {
            return h.state == Helper::State::Quit ||
                   (h.state == Helper::State::Given && h.ready < h.count &&
                    (h.taken == h.ready || (h.filesHeld == 0 && h.heldBytes < kHeldBytes)));
        });
        if (h.state == Helper::State::Quit) return;
        const size_t i = h.ready;
        const FolderItem item = h.items[i];
        const uint64_t sequence = h.sequences[i];
        prepare::ItemPreparer& prep = *h.preps[i];
        hold.unlock();
        fs::path file;
        auto lose = [&] {
            // Lost, this item alone, as when the save's own thread meets it.
            prep.currentItem.Reset();
            prep.builtMessage.clear();
            file.clear();
        };
        try {
            file = prep.PrepareItem(item.bidData, item.bidSub,
                                    writer_ != nullptr ? writer_->BeginItem(h.store, sequence)
                                                       : prepare::ItemPreparer::PropertiesHook{});
        } catch (const std::exception&) {
            lose();
        }
        if (writer_ != nullptr) {
            try {
                writer_->ItemPrepared(prep, file, sequence);
            } catch (const std::exception&) {
                lose();
            }
        }
        hold.lock();
        h.filesHeld += !file.empty();
        h.files[i] = std::move(file);
        h.sizes[i] = prep.builtMessage.size();
        h.heldBytes += h.sizes[i];
        h.ready = i + 1;
        // Wakes this thread only if it waits for the item.
        h.changed.notify_all();
    }
}

void ItemWorkers::Send(Helper& h) {
    {
        std::lock_guard<std::mutex> hold(h.lock);
        h.sent = true;
        if (h.state != Helper::State::Quit) h.state = Helper::State::Given;
    }
    h.changed.notify_all();
}

bool ItemWorkers::Full() const {
    // A helper's next batch begins only when all of its last is taken.
    return given_ % kBatch == 0 && given_ - taken_ > capacity() - kBatch;
}

void ItemWorkers::Give(const FolderItem& item, uint64_t sequence) {
    Helper& h = *helpers_[(given_ / kBatch) % helpers_.size()];
    const size_t slot = given_ % kBatch;
    if (slot == 0) {
        std::unique_lock<std::mutex> hold(h.lock);
        h.changed.wait(hold, [&] { return h.state == Helper::State::Free; });
        h.count = h.ready = h.taken = 0;
        h.heldBytes = 0;
        h.filesHeld = 0;
        h.sent = false;
    }
    h.items[slot] = item;
    h.sequences[slot] = sequence;
    {
        std::lock_guard<std::mutex> hold(h.lock);
        h.count = slot + 1;
    }
    ++given_;
    // A full batch goes at once; so does an item added to a batch already
    // sent for want of its oldest item.
    if (slot + 1 == kBatch || h.sent) Send(h);
}

void ItemWorkers::TakeOldest(const std::function<void(prepare::ItemPreparer&, const fs::path&)>& use) {
    if (pending() == 0) return;
    Helper& h = *helpers_[(taken_ / kBatch) % helpers_.size()];
    const size_t slot = taken_ % kBatch;
    if (!h.sent) Send(h);  // a batch not full yet: what there is of it
    {
        std::unique_lock<std::mutex> hold(h.lock);
        h.changed.wait(hold, [&] { return h.ready > slot; });
    }
    ++taken_;
    // The helper goes on with the rest of its batch meanwhile; this
    // preparer and its work folder are this thread's until it is taken.
    auto release = [&] {
        bool wake = false;
        {
            std::lock_guard<std::mutex> hold(h.lock);
            h.heldBytes -= std::min(h.heldBytes, h.sizes[slot]);
            h.filesHeld -= !h.files[slot].empty();
            // A large message's buffer is not kept for the next: many
            // preparers each keeping their largest would add up.
            std::string& kept = h.preps[slot]->builtMessage;
            if (kept.capacity() > kKeptMessageBytes) std::string().swap(kept);
            h.taken = slot + 1;
            // The last of its batch: the helper is free for the next. Else
            // it may be waiting for room to build its next item.
            if (h.taken == kBatch) h.state = Helper::State::Free;
            wake = h.state == Helper::State::Given && h.ready < h.count;
        }
        if (wake) h.changed.notify_all();
    };
    try {
        use(*h.preps[slot], h.files[slot]);
    } catch (...) {
        release();
        throw;
    }
    release();
}

}  // namespace export_
