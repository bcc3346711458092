#include "scan/scan_job.h"

#include "platform/text.h"

namespace scan {

const wchar_t* const kSwitchToAdvancedText =
    L"The OST file is severely damaged; therefore, the software is switching to Advance Mode. Please, keep "
    L"patience.";

namespace {
constexpr int kStoreImage = 9;
}

bool ScanJob::RunScan(const std::filesystem::path& path, bool advanced) {
    scanRunning_ = true;
    openFailed_ = false;
    switchedToAdvanced_ = false;
    tree_.DeleteItem(kTreeRoot);
    status_.SetActivityText(L"");
    status_.SetDetailText(L"");
    status_.SetStepText(L"");
    status_.SetProgressPos(0);

    rootItem_ = tree_.InsertItem(kTreeRoot, platform::PathToWide(path), kStoreImage, kStoreImage);
    tree_.SetCheck(rootItem_, true);
    tree_.SetEnabled(false);

    stopFlag = false;
    parser_.reset();
    parser_ = std::make_unique<CVardentPstParser>();
    parser_->SetStatusSink(&status_);
    parser_->SetStopCallback(stopCallback_, stopUserData_);
    parser_->rootItem = rootItem_;

    bool opened = parser_->OpenStore(path);
    if (!opened) {
        prompt_.ShowMessage(parser_->lastError());
        openFailed_ = true;
    } else {
        // Facts the pages gave in place of a damaged header are guesses the
        // node index cannot be trusted to agree with: the page scan runs.
        const std::wstring inferred = parser_->store.InferredFactsText();
        if (!inferred.empty()) {
            status_.SetDetailText(inferred);
            if (!advanced) {
                prompt_.ShowMessage(kSwitchToAdvancedText);
                switchedToAdvanced_ = true;
                advanced = true;
            }
        }
        parser_->ScanStore(&tree_, advanced);
        if (!advanced && tree_.GetChild(rootItem_) == 0 && !parser_->store.Stopped()) {
            prompt_.ShowMessage(kSwitchToAdvancedText);
            switchedToAdvanced_ = true;
            parser_->ScanStore(&tree_, true);
        }
        // The page scan keeps its records on disk; when it cannot, say so
        // rather than show a tree that silently lacks what was lost.
        if (parser_->slow.failed()) prompt_.ShowMessage(parser_->slow.errorText());
        // The scan empties the status lines; what was inferred stays shown.
        if (!inferred.empty()) status_.SetDetailText(inferred);
    }
    tree_.SetEnabled(true);
    scanRunning_ = false;
    return opened;
}

}  // namespace scan
