#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "sinks/status_sink.h"
#include "platform/stop.h"
#include "sinks/user_prompt.h"
#include "scan/folder_tree_model.h"
#include "scan/vardent_pst_parser.h"

namespace scan {

extern const wchar_t* const kSwitchToAdvancedText;

// The scan job without a window: the flags that keep jobs from overlapping,
// a new parser per scan, the open failure, and the switch to the advanced
// scan when a Standard scan finds no folder. The GUI's frame and the command
// line drive the same class.
class ScanJob {
public:
    ScanJob(FolderTreeModel& tree, IStatusSink& status, IUserPrompt& prompt) : tree_(tree), status_(status), prompt_(prompt) {}

    // The stop check the parser's loops call (the GUI's pumps its events).
    void SetStopCallback(StopCallback callback, void* userData) {
        stopCallback_ = callback;
        stopUserData_ = userData;
    }

    // Scans the store at `path`: true when it opened. Messages go through
    // the user prompt; the tree gets a root item for the store and the
    // folders under it.
    bool RunScan(const std::filesystem::path& path, bool advanced);

    CVardentPstParser* parser() { return parser_.get(); }
    TreeItem rootItem() const { return rootItem_; }
    bool openFailed() const { return openFailed_; }
    bool switchedToAdvanced() const { return switchedToAdvanced_; }
    bool scanRunning() const { return scanRunning_; }

    // The user's stop flag; the front end's stop callback returns it.
    bool stopFlag = false;

private:
    FolderTreeModel& tree_;
    IStatusSink& status_;
    IUserPrompt& prompt_;
    StopCallback stopCallback_ = nullptr;
    void* stopUserData_ = nullptr;
    std::unique_ptr<CVardentPstParser> parser_;
    TreeItem rootItem_ = kTreeRoot;
    bool openFailed_ = false;
    bool switchedToAdvanced_ = false;
    bool scanRunning_ = false;
};

}  // namespace scan
