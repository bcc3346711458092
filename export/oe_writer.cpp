#include "export/oe_writer.h"

#include <fstream>

#include "platform/file_system.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace export_ {

const wchar_t* const kOeInitFailedText = L"Unable to initialize oe instance";
const wchar_t* const kOeCreateFailedText = L"Unable to create oe instance";
const wchar_t* const kOeStartFailedText = L"Fail to create oe instance";
const char* const OeWriter::kRecordName = "morvane-saved";

// The caller's store is emptied first and set only on Done, so after a failed step it holds null,
// not a half-opened store. The path is normalized as text, without asking the disk:
// "/srv/mail/../box" becomes "/srv/box", while the relative "mail/box" stops at Locate.
OeOpenStep OpenMailStore(const fs::path& path, std::unique_ptr<OeStore>& store, std::wstring& detail) {
    store.reset();
    const fs::path where = path.empty() ? DefaultMailStorePath() : path;
    if (where.empty() || !where.is_absolute()) {
        detail = path.empty() ? L"No mail store is set and neither MAILDIR nor HOME names a full path."
                              : L"The mail store needs a full path.";
        return OeOpenStep::Locate;
    }
    auto s = std::make_unique<OeStore>(where.lexically_normal());
    if (!s->Create()) {
        detail = s->errorText;
        return OeOpenStep::Create;
    }
    if (!s->Initialize()) {
        detail = s->errorText;
        return OeOpenStep::Initialize;
    }
    store = std::move(s);
    return OeOpenStep::Done;
}

bool OeWriter::OpenOeStore() {
    // The open folder keeps a reference to the store it came from, so it has to go before
    // OpenMailStore replaces that store.
    folder_.reset();
    problems.clear();
    errorText.clear();
    return OpenMailStore(storePath, store_, errorText) == OeOpenStep::Done;
}

bool OeWriter::Begin(SaveSession& session) {
    session_ = &session;
    if (OpenOeStore()) return true;
    session.OutputFailed(errorText);
    return false;
}

bool OeWriter::BeginFolder(const SaveFolder& folder) {
    const size_t before = problems.size();
    PrepareOeFolder(folder.displayPath, session_->options.oeFolderId);
    std::wstring said;
    for (size_t i = before; i < problems.size(); ++i) said += (said.empty() ? L"" : L" ") + problems[i];
    if (folder_ == nullptr) {
        session_->FolderRefused(said.empty() ? L"No mail folder could be opened for it." : said);
        return true;
    }
    // Its items go to a folder above it, or the one before: saved all the
    // same, and the account says where.
    if (!said.empty()) session_->account.FolderNotice(session_->CurrentFolder(), said);
    session_->FolderOutput(platform::PathToWide(folder_->Directory()));
    OpenRecord();
    return true;
}

void OeWriter::OpenRecord() {
    record_.Close();
    held_.clear();
    recordError_.clear();
    if (!folder_) return;
    bool another = false;
    // Any save's record: a mail folder takes the messages of every store.
    if (!record_.Open(folder_->Directory() / kRecordName, "", another, recordError_) && another)
        recordError_ = L"The mail folder's record " + platform::PathToWide(folder_->Directory() / kRecordName) +
                       L" is not a file of ours";
    for (const char* sub : {"new", "cur"}) {
        std::error_code ec;
        for (fs::directory_iterator it(folder_->Directory() / sub, ec), end; !ec && it != end; it.increment(ec)) {
            // The base name ends where the size (",S=") or the flags begin.
            std::string name = platform::PathToUtf8(it->path().filename());
            const size_t cut = std::min(name.find(",S="), name.find(platform::kColonInFileNames ? ":2," : ";2,"));
            if (cut != std::string::npos) name.resize(cut);
            held_.insert(std::move(name));
        }
    }
}

void OeWriter::WriteItemForOutlookExpress(const PreparedItem& item) {
    // Saved before into this folder, and still there: not stored twice.
    if (const std::string* had = record_.Find(item.identity); had != nullptr && held_.count(*had) != 0) {
        session_->ItemAlreadyThere();
        return;
    }
    std::wstring why;
    // Noted before the message is moved where clients see it: a message
    // there is always known to be this one.
    const auto note = [&](const std::string& base, std::wstring& error) {
        if (!record_.IsOpen()) {
            error = recordError_.empty() ? std::wstring(L"The mail folder's record is not open") : recordError_;
            return false;
        }
        return record_.Add(item.identity, base, error);
    };
    if (AddToOeFolder(item.file, &why, note))
        session_->ItemSaved({});
    else
        session_->ItemRefused(item.number, item.facts.subject, why);
}

// Returning 0 for "none" is unambiguous because a found folder never has the root's id. The break
// on a match still passes through GetSubFolderClose, so the listing is released either way.
OeFolderId OeWriter::FindOeSubFolder(const std::wstring& name, OeFolderId parentId) {
    if (!store_) return 0;
    OeFolderProps props;
    uint32_t handle = 0;
    if (store_->GetFirstSubFolder(parentId, props, handle) != OeResult::Ok || handle == 0) return 0;
    OeFolderId found = 0;
    do {
        if (props.name == name) {
            found = props.folderId;
            break;
        }
    } while (store_->GetNextSubFolder(handle, props) == OeResult::Ok);
    store_->GetSubFolderClose(handle);
    return found;
}

// Each backslash ends one component, so "A\B\" gives A, then B below it, and text after the last
// backslash is ignored. An empty path opens parentId itself. If B in "A\B\C\" cannot be made, C is
// looked up or made below A.
void OeWriter::PrepareOeFolder(const std::wstring& relativePath, OeFolderId parentId) {
    if (!store_) return;
    OeFolderId parent = parentId;
    size_t start = 0;
    for (size_t end = relativePath.find(L'\\'); end != std::wstring::npos;
         start = end + 1, end = relativePath.find(L'\\', start)) {
        const std::wstring name = relativePath.substr(start, end - start);
        if (const OeFolderId id = FindOeSubFolder(name, parent); id != 0) {
            parent = id;
            continue;
        }
        OeFolderId made = 0;
        if (store_->CreateFolder(parent, name, 0, made))
            parent = made;
        else
            problems.push_back(store_->errorText);
    }
    // Opened into a local first, so a failed open leaves the earlier folder_ in place; the message
    // below depends on whether there is one.
    std::unique_ptr<OeStoreFolder> opened;
    if (store_->OpenFolder(parent, opened)) {
        folder_ = std::move(opened);
        OeFolderProps props;
        folder_->GetFolderProperties(props);
    } else {
        problems.push_back(L"The mail folder for " + relativePath + L" cannot be opened; " +
                           (folder_ ? L"its items go to the folder before it." : L"its items are not saved."));
    }
}

bool OeWriter::AddToOeFolder(const fs::path& messageFile, std::wstring* reason,
                             const std::function<bool(const std::string&, std::wstring&)>& beforeCommit) {
    auto fail = [&](const std::wstring& why) {
        if (reason != nullptr) *reason = why;
        return false;
    };
    if (!folder_) return fail(L"No mail folder is open for the message.");
    std::ifstream in(messageFile, std::ios::binary);
    if (!in) return fail(L"The built message " + platform::PathToWide(messageFile) + L" cannot be read.");
    std::unique_ptr<OeStream> stream;
    uint32_t messageId = 0;
    if (!folder_->CreateStream(0, stream, messageId)) return fail(folder_->errorText);
    char buf[65536];
    bool ok = true;
    while (ok && in) {
        in.read(buf, sizeof buf);
        const std::streamsize n = in.gcount();
        if (n > 0) ok = stream->Write(buf, static_cast<size_t>(n));
    }
    if (!ok) return fail(L"Cannot write the message into " + platform::PathToWide(folder_->Directory() / "tmp") + L": " +
                         stream->ErrorText());
    if (in.bad()) return fail(L"The built message " + platform::PathToWide(messageFile) + L" cannot be read.");
    if (std::wstring why; beforeCommit && !beforeCommit(stream->BaseName(), why)) return fail(why);
    if (!folder_->CommitStream(0, 0, 0, stream, messageId)) return fail(folder_->errorText);
    folder_->MarkMessagesAsRead(false, {messageId});
    return true;
}

bool COEHandler::Connect(scan::FolderTreeModel& tree) {
    tree_ = &tree;
    errorText.clear();
    detailText.clear();
    switch (OpenMailStore(storePath, store_, detailText)) {
        case OeOpenStep::Done:
            return true;
        case OeOpenStep::Locate:
            errorText = kOeInitFailedText;
            return false;
        case OeOpenStep::Create:
            errorText = kOeCreateFailedText;
            return false;
        case OeOpenStep::Initialize:
            errorText = kOeStartFailedText;
            return false;
    }
    return false;
}

// Calls itself for each folder before asking for the next one, so one listing stays open per
// level, each with its own handle. depth_ counts those levels and is lowered again on the way out,
// leaving it at 0 for the next call.
void COEHandler::FillTree(OeFolderId folderId, scan::TreeItem parentItem) {
    // A Maildir++ name holds at most about 128 levels; a deeper walk is a loop.
    if (!store_ || tree_ == nullptr || depth_ > 200) return;
    OeFolderProps props;
    uint32_t handle = 0;
    if (store_->GetFirstSubFolder(folderId, props, handle) != OeResult::Ok || handle == 0) return;
    ++depth_;
    do {
        const scan::TreeItem item =
            tree_->InsertItem(parentItem, props.name, kFolderImage, kFolderImage, scan::FolderTreeModel::Insert::Last);
        // In a do-while, continue jumps to the condition, so the walk still moves on to the next
        // folder; only this one and its sub-folders are left out.
        if (item == 0) continue;
        tree_->Expand(item);
        tree_->SetItemData(item, props.folderId);
        FillTree(props.folderId, item);
    } while (store_->GetNextSubFolder(handle, props) == OeResult::Ok);
    --depth_;
    store_->GetSubFolderClose(handle);
}

}  // namespace export_
