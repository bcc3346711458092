#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/status_sink.h"
#include "platform/stop.h"
#include "scan/virtual_link_list.h"
#include "store/file641.h"
#include "store/pst_store.h"

namespace scan {

// The page scanner of the advanced scan: reads the whole file page by page,
// trusting no index, and records every folder and message entry of any
// node-index leaf page (stale slots included) and every data block whose
// trailer proves it genuine. The records live in file-backed lists.
class CVardentPstParseSlow : public store::IScannedBlockIndex {
public:
    // The record lists' files go into the private temporary folder, or into
    // `listFolder` when one is given.
    CVardentPstParseSlow();
    explicit CVardentPstParseSlow(const std::filesystem::path& listFolder);
    ~CVardentPstParseSlow() override;

    // The store file and variant; set when the store is opened.
    void SetStore(const store::CFile641* file, bool ansi, bool fourK) {
        storeFile_ = file;
        isAnsi_ = ansi;
        isFourK_ = fourK;
    }

    void ScanPages();
    bool FindScannedBlock(uint64_t bid, uint64_t& offset, uint64_t& size) override;
    std::vector<std::pair<uint64_t, uint64_t>> FindScannedBlockCopies(uint64_t bid);

    // Examines `length` bytes read from file offset `base` (whole pages only).
    void ExamineChunk(const uint8_t* bytes, size_t length, uint64_t base);

    // True when a record list could not keep its records; the scan then
    // stopped and errorText() says why.
    bool failed() const { return failed_; }
    const std::wstring& errorText() const { return errorText_; }

    IStatusSink* status = nullptr;
    StopCheck stop;

    // Folder records: node id, data block id, subnode block id, parent, flag.
    CVardentVirtualLinkList folderNid, folderDataBid, folderSubBid, folderParent, folderFlag;
    // Message records, the same five.
    CVardentVirtualLinkList messageNid, messageDataBid, messageSubBid, messageParent, messageFlag;
    // Block records: block id, file offset of its first byte, stored size.
    CVardentVirtualLinkList blockId, blockOffset, blockSize;

    uint64_t chunkSize = 65536;
    uint64_t fileSize = 0;
    uint64_t pageOffset = 0;
    store::PageHeader4K pageHeader4K;

private:
    void ExaminePage(const uint8_t* page, uint64_t offset);
    void ExamineNodePage(const uint8_t* page);
    void ScanForBlocks(const uint8_t* page, uint64_t offset);
    void AppendNode(bool folder, uint64_t nid, uint64_t bidData, uint64_t bidSub, uint64_t parent);
    void CheckLists();

    const store::CFile641* storeFile_ = nullptr;
    bool isAnsi_ = false;
    bool isFourK_ = false;
    bool failed_ = false;
    std::wstring errorText_;
    std::vector<uint8_t> crcBuffer_;
    // The chunk being examined, for CRC checks of blocks that lie inside it.
    const uint8_t* chunk_ = nullptr;
    uint64_t chunkBase_ = 0;
    size_t chunkLength_ = 0;
};

}  // namespace scan
