#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "export/item_writer.h"
#include "export/oe_store.h"
#include "export/output_record.h"
#include "scan/folder_tree_model.h"

namespace export_ {

// How far opening the mail store got: its place, the store folder, the
// store itself. The folder picker names each failure in its own words.
enum class OeOpenStep { Done, Locate, Create, Initialize };

// Opens the store at `path` (empty: the default place). `detail` says what
// went wrong in words for the user.
OeOpenStep OpenMailStore(const std::filesystem::path& path, std::unique_ptr<OeStore>& store, std::wstring& detail);

// The save driver's side of the mail store: one store per save, the folder
// that receives the items, and the messages added to it.
class OeWriter : public MailClientWriter {
public:
    // Opens the store; false (errorText says why) saves nothing.
    bool Begin(SaveSession& session) override;
    // The folder's path below the folder chosen in the picker.
    bool BeginFolder(const SaveFolder& folder) override;
    void WriteItemForOutlookExpress(const PreparedItem& item) override;
    void End() override {
        record_.Close();
        MailClientWriter::End();
    }

    // The store's place (the "store" setting); empty for the default.
    std::filesystem::path storePath;

    bool OpenOeStore();
    // Finds or makes each component of the path (which ends in a backslash)
    // below the parent and opens the last one. A component that cannot be
    // made leaves its parent as the target of the rest.
    void PrepareOeFolder(const std::wstring& relativePath, OeFolderId parentId);
    // The sub-folder of exactly that name (case counts), 0 when none.
    OeFolderId FindOeSubFolder(const std::wstring& name, OeFolderId parentId);
    // One message into the open folder, unread; true when it was stored,
    // else `reason` (when given) says why not. `beforeCommit`, when given,
    // is told the message's base name before it is moved where clients see
    // it; false from it stores nothing.
    bool AddToOeFolder(const std::filesystem::path& messageFile, std::wstring* reason = nullptr,
                       const std::function<bool(const std::string& baseName, std::wstring& why)>& beforeCommit = {});

    OeStore* store() { return store_.get(); }
    OeStoreFolder* openFolder() { return folder_.get(); }
    // Why OpenOeStore failed.
    std::wstring errorText;
    // Folders that could not be made, for the command line to tell.
    std::vector<std::wstring> problems;

    // The record each mail folder keeps of the messages saved into it.
    static const char* const kRecordName;

private:
    // Opens the record of the open folder and lists the messages it holds.
    void OpenRecord();
    std::unique_ptr<OeStore> store_;
    std::unique_ptr<OeStoreFolder> folder_;
    // The open folder's record, and the base names of the messages in its
    // new/ and cur/: a message saved before and still there is not stored
    // again.
    KeyRecord record_;
    std::wstring recordError_;
    std::set<std::string> held_;
};

// The folder picker's access to the store: it connects once and fills a
// tree with the store's folders, each item's data being the folder id.
class COEHandler {
public:
    virtual ~COEHandler() = default;

    // The store's place; empty for the default.
    std::filesystem::path storePath;

    bool Connect(scan::FolderTreeModel& tree);
    void FillTree(OeFolderId folderId, scan::TreeItem parentItem);

    // One of kOeInitFailedText, kOeCreateFailedText, kOeStartFailedText
    // after a failed Connect; detailText says exactly what went wrong.
    std::wstring errorText;
    std::wstring detailText;
    static constexpr int kFolderImage = 3;

private:
    scan::FolderTreeModel* tree_ = nullptr;
    std::unique_ptr<OeStore> store_;
    int depth_ = 0;
};

extern const wchar_t* const kOeInitFailedText;    // the store's place is unknown
extern const wchar_t* const kOeCreateFailedText;  // the store folder cannot be had
extern const wchar_t* const kOeStartFailedText;   // the store cannot be opened

}  // namespace export_
