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
#include "prepare/item_preparer.h"
#include "store/pst_store.h"

namespace export_ {

// Items of a save prepared on helper threads while this thread writes the
// ones before them. Each helper reads through a store of its own over the
// same file (PstStore::OpenCopyOf) into a preparer of its own, so nothing
// read or built is shared; items are given in order, helper by helper in
// turn, and taken back in that same order. A helper keeps its item (and the
// files in its work folder) until it is taken, and starts the next only
// then.
class ItemWorkers {
public:
    // Up to `count` helpers, set up as `model` is for this save (the save's
    // choices of body, memory and encoding); none when the store cannot be
    // opened again or no thread can be had.
    ItemWorkers(const store::PstStore& store, const prepare::ItemPreparer& model, unsigned count);
    ~ItemWorkers();
    ItemWorkers(const ItemWorkers&) = delete;
    ItemWorkers& operator=(const ItemWorkers&) = delete;

    size_t size() const { return helpers_.size(); }
    // Items given and not taken yet.
    size_t pending() const { return given_ - taken_; }
    // Gives the next item to its helper; call only while pending() < size().
    void Give(const FolderItem& item);
    // Waits for the oldest item given and not yet taken and hands its
    // preparer and the built file (empty when built in memory) to `use`,
    // here on this thread; the helper is then free for another item.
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

private:
    struct Helper;
    void Run(Helper& h);
    std::vector<std::unique_ptr<Helper>> helpers_;
    uint64_t given_ = 0, taken_ = 0;
    std::atomic<bool> stop_{false};
};

}  // namespace export_
