#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "export/folder_items.h"
#include "export/item_writer.h"
#include "prepare/item_preparer.h"
#include "store/pst_store.h"

namespace export_ {

// Items of a save prepared on helper threads while this thread writes the
// ones before them. Each helper reads through a store of its own over the
// same file (PstStore::OpenCopyOf) into preparers of its own, so nothing
// read or built is shared; items are given in order, a batch of a few
// consecutive ones to each helper in turn, and taken back in that same
// order. A batch costs the helper one wake-up, not one per item: on a busy
// machine each wake-up of a sleeping thread costs about as much as the
// reading of a small item. Each item of a batch has its own preparer, which
// keeps it until it is taken; an item built as a file (in the work folder,
// which is the helper's store's) is taken before the helper builds the
// next. A helper frees its batch, and starts the next, once all of it is
// taken.
class ItemWorkers {
public:
    // Up to `count` helpers, set up as `model` is for this save (the save's
    // choices of body, memory and encoding); none when the store cannot be
    // opened again or no thread can be had.
    // `writer`, when given, has its BeginItem and ItemPrepared called for
    // each item on the helper that prepares it.
    ItemWorkers(const store::PstStore& store, const prepare::ItemPreparer& model, unsigned count,
                IItemWriter* writer = nullptr);
    ~ItemWorkers();
    ItemWorkers(const ItemWorkers&) = delete;
    ItemWorkers& operator=(const ItemWorkers&) = delete;

    size_t size() const { return helpers_.size(); }
    // Items given and not taken yet.
    size_t pending() const { return given_ - taken_; }
    // True when the next item's helper still holds items of its last batch:
    // take the oldest before giving another.
    bool Full() const;
    // Gives the next item to its helper; call only while not Full(). The
    // helper starts once its batch is full, or when the oldest item is
    // asked for.
    void Give(const FolderItem& item, uint64_t sequence = 0);
    // Items given and not taken yet, at most.
    size_t capacity() const { return helpers_.size() * kBatch; }
    // Waits for the oldest item given and not yet taken and hands its
    // preparer and the built file (empty when built in memory) to `use`,
    // here on this thread; the preparer is then free for another item.
    void TakeOldest(const std::function<void(prepare::ItemPreparer&, const std::filesystem::path&)>& use);
    // Tells the helpers to stop reading: what they are preparing ends as a
    // stopped read would.
    void Stop() { stop_.store(true); }

    // How many helpers a save of `items` items uses when it may run on
    // `cores` processors; each helper must have at least `itemsPerHelper`
    // items for the hand-overs and the reads it adds to be worth it.
    static constexpr uint64_t kItemsPerHelper = 500;
    static unsigned HelperCount(unsigned cores, uint64_t items, uint64_t itemsPerHelper = kItemsPerHelper);
    static constexpr unsigned kMaxHelpers = 8;
    // Consecutive items a helper is given at once.
    static constexpr size_t kBatch = 2;
    // Bytes of built messages a helper holds, at most, before it prepares
    // the next item of its batch (one item of any size is always built).
    static constexpr size_t kHeldBytes = size_t{2} << 20;
    // A preparer's message buffer kept for its next item, at most.
    static constexpr size_t kKeptMessageBytes = size_t{256} << 10;

private:
    struct Helper;
    void Run(Helper& h);
    // Starts the helper on the items of its batch given so far.
    void Send(Helper& h);
    std::vector<std::unique_ptr<Helper>> helpers_;
    IItemWriter* writer_ = nullptr;
    uint64_t given_ = 0, taken_ = 0;
    std::atomic<bool> stop_{false};
};

}  // namespace export_
