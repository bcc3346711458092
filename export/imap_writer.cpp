/*
 * Saves messages into an IMAP account folder by folder, and lists an account's folders for a tree.
 * ImapWriter expects Begin, then BeginFolder, the items and EndFolder for each folder, then End.
 * Items queue in pending_ and Flush appends them to target_, while held_ has the source ids
 * already there, so that a repeated save skips them. After a lost connection Reconnect reloads
 * held_ from the server, which is how Flush tells what arrived. Once broken_ is set no more items
 * are taken. ImapFolderHandler uses a connection of its own and keeps just the folder list.
 */
#include "export/imap_writer.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "export/oe_store.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace export_ {

// Written at the head of each appended message and read back by LoadHeld. Under another name, the
// messages saved earlier would no longer be recognised and would be sent again.
const char* const kSourceItemField = "X-Morvane-Source-Item";

namespace {

constexpr uint32_t kMessageRead = 0x1;      // MSGFLAG_READ
constexpr uint32_t kFollowupFlagged = 2;    // PR_FLAG_STATUS "flagged"

std::string UpperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// IMAP takes the name INBOX in any letter case, unlike other mailbox names.
bool IsInbox(const std::string& wire) { return UpperAscii(wire) == "INBOX"; }

void Wipe(std::string& s) {
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing as useless
    // just before the string is cleared.
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// Empty parts are dropped, so leading, trailing and doubled separators do no harm: "a//b/" gives
// "a" and "b".
std::vector<std::wstring> SplitPath(const std::wstring& path, wchar_t sep) {
    std::vector<std::wstring> out;
    std::wstring part;
    for (wchar_t c : path) {
        if (c == sep) {
            if (!part.empty()) out.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) out.push_back(part);
    return out;
}

}  // namespace

namespace {
// A wire name shown to the user: each name decoded, "/" between them.
std::wstring ImapDisplayPathOf(const std::string& wire, char delimiter);
}  // namespace

std::wstring ImapDisplayName(const std::string& wire, char delimiter) {
    // A delimiter of 0 means the account has no hierarchy, so the whole wire name is the last
    // name.
    const size_t cut = delimiter != 0 ? wire.rfind(delimiter) : std::string::npos;
    const std::string last = cut == std::string::npos ? wire : wire.substr(cut + 1);
    std::wstring decoded;
    if (ModifiedUtf7Decode(last, decoded)) return decoded;
    return platform::Utf8ToWide(last);
}

std::string ImapEncodeName(const std::wstring& name, char delimiter) {
    std::wstring n = name;
    if (n.empty()) n = L"_";
    for (wchar_t& c : n) {
        if (delimiter == 0 || c != static_cast<unsigned char>(delimiter)) continue;
        // The delimiter inside a name would make the server see another level, so it is replaced
        // by a lookalike, or by "_" where there is none. With the delimiter "/", "a/b" stays one
        // folder; with ".", its slash is left alone.
        c = c == L'/' ? L'\u2215' : c == L'.' ? L'\u2024' : c == L'\\' ? L'\u2216' : L'_';
    }
    return ModifiedUtf7Encode(n);
}

namespace {
std::wstring ImapDisplayPathOf(const std::string& wire, char delimiter) {
    std::wstring out;
    size_t start = 0;
    for (;;) {
        const size_t cut = delimiter != 0 ? wire.find(delimiter, start) : std::string::npos;
        const std::string part = wire.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
        std::wstring decoded;
        out += ModifiedUtf7Decode(part, decoded) ? decoded : platform::Utf8ToWide(part);
        if (cut == std::string::npos) return out;
        out += L"/";
        start = cut + 1;
    }
}
}  // namespace

std::wstring ImapWriter::ImapDisplayPath(const std::string& wire) const {
    return ImapDisplayPathOf(wire, conn_.delimiter());
}

ImapWriter::~ImapWriter() { Wipe(password_); }

bool ImapWriter::Connect() {
    if (!conn_.Open(settings, password_)) {
        errorText = conn_.errorText();
        return false;
    }
    std::vector<ImapMailbox> boxes;
    if (!conn_.List(boxes)) {
        errorText = conn_.errorText();
        return false;
    }
    // The set is rebuilt from the listing, because EnsureFolder and FindOeSubFolder answer from it
    // without asking the server.
    mailboxes_.clear();
    for (const ImapMailbox& b : boxes) mailboxes_.insert(b.wire);
    return true;
}

bool ImapWriter::OpenOeStore() {
    errorText.clear();
    reconnects = 0;
    broken_ = false;
    target_.clear();
    if (!Connect()) return false;
    base_.clear();
    // chosenFolder is already a wire name and wins over settings.folder, which is split and
    // encoded name by name. INBOX is not looked up or created, since the listing may spell it in
    // another case.
    if (!chosenFolder.empty()) {
        base_ = chosenFolder;
        if (mailboxes_.count(base_) == 0 && !IsInbox(base_) && !EnsureFolder(base_)) return false;
        return true;
    }
    for (const std::wstring& name : SplitPath(settings.folder, L'/')) {
        const std::string found = FindOeSubFolder(name, base_);
        if (!found.empty()) {
            base_ = found;
            continue;
        }
        const std::string wire =
            (base_.empty() ? conn_.personalPrefix() : base_ + conn_.delimiter()) + ImapEncodeName(name, conn_.delimiter());
        if (!EnsureFolder(wire)) return false;
        base_ = wire;
    }
    return true;
}

// A folder just created is added to mailboxes_, so that the next lookup finds it and does not try
// to create it twice.
bool ImapWriter::EnsureFolder(const std::string& wire) {
    if (mailboxes_.count(wire) != 0) return true;
    if (!conn_.Create(wire)) {
        errorText = conn_.errorText();
        return false;
    }
    mailboxes_.insert(wire);
    return true;
}

// Returns the wire name of an existing folder, or an empty string when there is none. An empty
// parent means the top of the account, where the personal prefix takes the place of the parent:
// with the prefix "INBOX.", "Sent" is looked up as "INBOX.Sent". Any spelling of Inbox at the top
// gives "INBOX" without a lookup.
std::string ImapWriter::FindOeSubFolder(const std::wstring& name, const std::string& parent) const {
    const std::string enc = ImapEncodeName(name, conn_.delimiter());
    if (parent.empty() && IsInbox(enc)) return "INBOX";
    const std::string wire = (parent.empty() ? conn_.personalPrefix() : parent + conn_.delimiter()) + enc;
    if (mailboxes_.count(wire) != 0) return wire;
    // The personal namespace's INBOX is the top on servers that put every
    // folder under it.
    if (parent.empty() && !conn_.personalPrefix().empty() && mailboxes_.count(enc) != 0) return enc;
    return {};
}

// Walks the path down from parent, using the folders that exist and creating the others, and
// leaves the result in target_. When a folder is refused, at stays where it was, so the names
// after it are looked for one level higher. A lost connection stops the walk halfway; BeginFolder
// then reconnects and walks the path again from base_.
void ImapWriter::PrepareOeFolder(const std::wstring& relativePath, const std::string& parent) {
    std::string at = parent;
    for (const std::wstring& name : SplitPath(relativePath, L'\\')) {
        if (const std::string found = FindOeSubFolder(name, at); !found.empty()) {
            at = found;
            continue;
        }
        const std::string wire =
            (at.empty() ? conn_.personalPrefix() : at + conn_.delimiter()) + ImapEncodeName(name, conn_.delimiter());
        if (EnsureFolder(wire)) {
            at = wire;
        } else {
            if (conn_.connectionLost()) break;
            if (session_ != nullptr)
                session_->account.FolderNotice(session_->CurrentFolder(),
                                               L"The folder " + name + L" could not be made in the account (" +
                                                   errorText + L"); its items went to the folder above it.");
        }
    }
    // The top of an account is no folder: what would land there goes to
    // the INBOX.
    target_ = at.empty() ? "INBOX" : at;
}

bool ImapWriter::Begin(SaveSession& session) {
    session_ = &session;
    pending_.clear();
    pendingBytes_ = 0;
    if (OpenOeStore()) return true;
    session.OutputFailed(errorText);
    return false;
}

bool ImapWriter::LoadHeld() {
    held_.clear();
    uint32_t exists = 0;
    if (!conn_.Examine(target_, exists)) return false;
    // An empty mailbox has no header to fetch, and held_ is rightly empty.
    if (exists == 0) return true;
    return conn_.FetchHeaderValues(kSourceItemField, held_);
}

bool ImapWriter::BeginFolder(const SaveFolder& folder) {
    // What is still queued belongs to the previous folder, so it must go out before target_ and
    // held_ change.
    Flush();
    if (broken_) return true;
    // Each round walks the path and loads the held ids afresh, since the connection may go during
    // either. The result is true even on failure: an empty target_ or a set broken_ makes the item
    // writes return at once.
    for (int round = 0; round <= maxReconnects; ++round) {
        PrepareOeFolder(folder.displayPath, base_);
        if (conn_.IsOpen() && LoadHeld()) {
            session_->FolderOutput(platform::Utf8ToWide(settings.Url()) + L" " + ImapDisplayPath(target_));
            return true;
        }
        if (!conn_.connectionLost() && conn_.IsOpen()) {
            // The server will not open the folder: its items cannot be
            // told from those it holds, so none is sent twice by guess.
            session_->FolderRefused(L"The folder " + ImapDisplayPath(target_) + L" cannot be read in the account: " +
                                    conn_.errorText());
            held_.clear();
            target_.clear();
            return true;
        }
        // Reconnect has already called BreakOff when it returns false, so the account must not be
        // ended a second time here.
        if (!Reconnect()) return true;
    }
    BreakOff();
    return true;
}

void ImapWriter::WriteItemForOutlookExpress(const PreparedItem& item) {
    if (broken_ || target_.empty()) return;
    const prepare::CurrentItem& facts = item.facts;
    std::string id = item.identity;
    const size_t folder = session_->CurrentFolder();
    if (held_.count(id) != 0) {
        session_->account.AlreadyThere(folder);
        return;
    }
    Pending p;
    // The folder is noted with the item because its outcome is known only at a later Flush, and
    // Refuse and Saved must count it under the folder it came from.
    p.folder = folder;
    p.id = id;
    p.number = item.number;
    p.subject = facts.subject;
    p.message.seen = (facts.messageFlags & kMessageRead) != 0;
    p.message.flagged = facts.flagStatus == kFollowupFlagged;
    p.message.internalDate = facts.deliveryTime;
    std::string body;
    if (item.file.empty()) {
        body.swap(item.message);
    } else {
        std::ifstream in(item.file, std::ios::binary);
        body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            Refuse(p, L"its message file could not be read");
            return;
        }
    }
    // The id field goes first, ahead of the message's own header, so that a later LoadHeld finds
    // it.
    p.message.bytes = std::string(kSourceItemField) + ": " + id + "\r\n" + WithCrLf(std::move(body));
    pendingBytes_ += p.message.bytes.size();
    // The id counts as held from now on: a source item given twice is sent once.
    held_.insert(std::move(id));
    pending_.push_back(std::move(p));
    // Whichever limit is reached first sends the batch: the count bounds the number of messages,
    // the bytes bound the memory they take.
    if (pending_.size() >= batchMessages || pendingBytes_ >= batchBytes) Flush();
}

void ImapWriter::EndFolder() { Flush(); }

void ImapWriter::End() {
    Flush();
    if (conn_.IsOpen()) conn_.Logout();
    MailClientWriter::End();
}

void ImapWriter::Refuse(const Pending& p, const std::wstring& reason) {
    if (session_ != nullptr) session_->ItemRefusedIn(p.folder, p.number, p.subject, reason);
}

void ImapWriter::Saved(const Pending& p) {
    if (session_ != nullptr) session_->ItemSavedIn(p.folder, {});
}

// broken_ is what ends the loops in Flush and BeginFolder. The queued items are reported one by
// one before the queue is emptied, so that none goes missing from the account's record.
void ImapWriter::BreakOff() {
    broken_ = true;
    errorText = L"The connection to " + platform::Utf8ToWide(settings.host) + L" went and could not be made again (" +
                std::to_wstring(maxReconnects) + L" tries): " + conn_.errorText();
    // What was on its way is not in the account; a later save sends it.
    for (const Pending& p : pending_) Refuse(p, L"not sent: the connection to the server went");
    pending_.clear();
    pendingBytes_ = 0;
    if (session_ != nullptr) session_->account.End(SaveEnd::Failed, errorText);
}

// Returns true with a new session, a fresh mailbox list and, if a folder is in use, a reloaded
// held_. Otherwise it has called BreakOff. The wait doubles with each attempt: a start of 500 ms
// gives 500, 1000 and 2000.
bool ImapWriter::Reconnect() {
    int wait = reconnectWaitMs;
    for (int attempt = 0; attempt < maxReconnects; ++attempt) {
        // Sleeping in slices of 50 ms lets a stop request cut the wait short.
        for (int slept = 0; slept < wait; slept += 50) {
            if (session_ != nullptr && session_->stop && session_->stop()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        wait *= 2;
        ++reconnects;
        if (!conn_.Open(settings, password_)) {
            // A server that now refuses the login or the certificate will
            // go on refusing: no more tries.
            if (!conn_.connectionLost()) break;
            continue;
        }
        std::vector<ImapMailbox> boxes;
        if (!conn_.List(boxes)) continue;
        mailboxes_.clear();
        for (const ImapMailbox& b : boxes) mailboxes_.insert(b.wire);
        if (target_.empty()) return true;
        // What reached the folder before the connection went counts as held.
        std::set<std::string> before;
        // held_ also has the ids of queued items, which may not have arrived, so the server's list
        // must replace it and not be merged in. The old set comes back only if the reload fails.
        before.swap(held_);
        if (!LoadHeld()) {
            held_.swap(before);
            continue;
        }
        return true;
    }
    BreakOff();
    return false;
}

// Sends the queue until it is empty or the connection is given up. The first round appends the
// whole batch; later rounds go one by one. If the connection goes on message A in the batch, the
// loss is not counted, as the batch does not show which message caused it. A second loss, in a
// careful round, makes losses 1, a third makes it 2, and A is refused so that the rest can go on.
void ImapWriter::Flush() {
    int tries = 0;
    while (!pending_.empty() && !broken_) {
        if (!conn_.IsOpen() && !Reconnect()) return;
        // After a connection went, whatever arrived counts, and the rest
        // goes one by one, each waiting for the server's go-ahead: a message
        // that the server drops the connection over is then found out.
        const bool carefully = tries > 0;
        std::vector<Pending> still;
        if (carefully) {
            for (Pending& p : pending_) {
                if (held_.count(p.id) != 0) {
                    Saved(p);
                    continue;
                }
                still.push_back(std::move(p));
            }
            pending_.swap(still);
            still.clear();
            // held_ was reloaded from the server: these are on their way again.
            for (const Pending& p : pending_) held_.insert(p.id);
        }
        std::vector<const ImapAppend*> batch;
        // These pointers reach into pending_, so it must not be changed until the sending is done.
        for (const Pending& p : pending_) batch.push_back(&p.message);
        std::vector<ImapAppendResult> results(batch.size());
        bool whole = true;
        if (carefully) {
            // Stops at the first message that loses the connection; it and those after it stay
            // Unanswered.
            for (size_t i = 0; i < batch.size() && whole; ++i) whole = conn_.AppendWaiting(target_, *batch[i], results[i]);
        } else {
            whole = conn_.Append(target_, batch, results);
        }
        bool progress = false;
        for (size_t i = 0; i < pending_.size(); ++i) {
            Pending& p = pending_[i];
            switch (results[i].state) {
                case ImapAppendResult::State::Stored:
                    progress = true;
                    Saved(p);
                    break;
                case ImapAppendResult::State::Refused:
                    progress = true;
                    Refuse(p, L"the server refused it: " + platform::Utf8ToWide(results[i].serverText));
                    break;
                case ImapAppendResult::State::Unanswered:
                    // Unanswered messages keep their order, so after a careful round the front of
                    // the queue is the one the connection went on.
                    still.push_back(std::move(p));
                    break;
            }
        }
        pending_.swap(still);
        pendingBytes_ = 0;
        for (const Pending& p : pending_) pendingBytes_ += p.message.bytes.size();
        if (whole && pending_.empty()) return;
        if (progress) tries = 0;
        ++tries;
        // The message the connection went on, twice over: the server will
        // not take it.
        if (!pending_.empty() && carefully && ++pending_.front().losses >= 2) {
            Refuse(pending_.front(), L"the server closed the connection each time it was sent");
            pending_.erase(pending_.begin());
        }
        // Closing even a session that still looks open forces Reconnect in the next round, and
        // with it the reload of held_ that the careful round relies on.
        if (conn_.IsOpen()) conn_.Close();
    }
}

ImapFolderHandler::~ImapFolderHandler() { Wipe(password_); }

bool ImapFolderHandler::Connect(scan::FolderTreeModel& tree) {
    tree_ = &tree;
    errorText.clear();
    wires_.clear();
    parents_.clear();
    ImapConnection conn;
    std::vector<ImapMailbox> boxes;
    if (!conn.Open(settings, password_) || !conn.List(boxes)) {
        errorText = conn.errorText();
        return false;
    }
    delimiter_ = conn.delimiter();
    conn.Logout();
    // Each folder under its parent; a parent the listing left out (a
    // server may list "a/b" without "a") is put in as a folder of its own.
    std::map<std::string, uint32_t> ids;
    // In sorted order a parent comes before its children, and the ids follow that order.
    std::sort(boxes.begin(), boxes.end(), [](const ImapMailbox& a, const ImapMailbox& b) { return a.wire < b.wire; });
    // Gives each wire name an id, counted from 1, with 0 for the top of the account. The parent is
    // numbered first: if only "a/b" is listed, "a" becomes folder 1 under 0 and "a/b" folder 2
    // under 1. A name already numbered returns its id, so duplicates add nothing. A delimiter at
    // the very start or end of a name does not split it there.
    std::function<uint32_t(const std::string&)> idOf = [&](const std::string& wire) -> uint32_t {
        if (const auto it = ids.find(wire); it != ids.end()) return it->second;
        uint32_t parent = 0;
        const size_t cut = delimiter_ != 0 ? wire.rfind(delimiter_) : std::string::npos;
        if (cut != std::string::npos && cut > 0 && cut + 1 < wire.size()) parent = idOf(wire.substr(0, cut));
        wires_.push_back(wire);
        parents_.push_back(parent);
        const uint32_t id = static_cast<uint32_t>(wires_.size());
        ids[wire] = id;
        return id;
    };
    for (const ImapMailbox& b : boxes)
        if (b.wire.size() < 1024 && std::count(b.wire.begin(), b.wire.end(), delimiter_) < 200) idOf(b.wire);
    // One entry more than there are folders, as entry 0 lists the folders at the top.
    children_.assign(wires_.size() + 1, {});
    for (size_t i = 0; i < wires_.size(); ++i) children_[parents_[i]].push_back(static_cast<uint32_t>(i + 1));
    return true;
}

// Adds the folders under folderId, each with its own subtree, so a call with 0 fills the whole
// tree. It needs Connect to have run first. The id stored with each item is what FolderWire turns
// back into a wire name.
void ImapFolderHandler::FillTree(uint32_t folderId, scan::TreeItem parentItem) {
    if (tree_ == nullptr || folderId >= children_.size()) return;
    for (const uint32_t id : children_[folderId]) {
        const scan::TreeItem item = tree_->InsertItem(parentItem, ImapDisplayName(wires_[id - 1], delimiter_), kFolderImage,
                                                      kFolderImage, scan::FolderTreeModel::Insert::Last);
        // A folder that could not be inserted has no item to hang children on, so its subtree is
        // left out.
        if (item == 0) continue;
        tree_->Expand(item);
        tree_->SetItemData(item, id);
        FillTree(id, item);
    }
}

std::string ImapFolderHandler::FolderWire(uint32_t folderId) const {
    // Id 0, the top of the account, has no wire name and gives an empty string, as does an id
    // beyond the list.
    if (folderId == 0 || folderId > wires_.size()) return {};
    return wires_[folderId - 1];
}

}  // namespace export_
