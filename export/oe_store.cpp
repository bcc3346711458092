/*
 * Keeps mail as files in a directory tree: the root is the INBOX, and each deeper folder is a flat
 * sibling directory named "." plus its encoded path, such as ".a.b" for b inside a. A caller runs
 * Create when the root may be missing and then Initialize, which loads the folder ids that
 * listing, creating and opening depend on. OpenFolder hands out an object through which a message
 * goes from CreateStream through Write to CommitStream, moving from tmp/ to new/;
 * MarkMessagesAsRead may then rename it into cur/. Two maps, one from stored name to id and one
 * back, tie the calls together and are saved to a list file whenever a listing or a creation adds
 * an entry. Failures come back as return values, for the most part with a sentence in errorText.
 */
#include "export/oe_store.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/file_system.h"
#include "platform/native_file.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace export_ {

namespace {

// The name has no leading dot, so ScanFolders, which takes only dotted entries, passes over this
// file in the root.
const char* const kIdsFile = "morvane-folder-ids";
// The id list is a few bytes per folder; anything bigger is not ours.
constexpr uintmax_t kMaxIdsFileBytes = 8u << 20;

std::wstring W(const fs::path& p) { return platform::PathToWide(p); }

// A file name of the store from its UTF-8 bytes (never the narrow code
// page on Windows).
fs::path Utf8Name(const std::string& name) { return platform::PathFromWide(platform::Utf8ToWide(name)); }

// A real directory, not a link to one.
bool IsRealDirectory(const fs::path& p) { return platform::EntryAt(p).kind == platform::EntryKind::Directory; }

bool IsLink(const fs::path& p) { return platform::EntryAt(p).kind == platform::EntryKind::Link; }

// Makes one folder of the store; true when it is there afterwards.
bool MakeStoreFolder(const fs::path& p, std::wstring& reason) {
    // A folder that exists already counts as success, so callers that must not end up in a link
    // check IsRealDirectory or IsLink separately.
    return platform::MakeFolder(p, reason) != platform::MakeFolderResult::Failed;
}

// The mark before a message's flags: ":2," as Maildir has it; Windows file
// names cannot hold ':', and there ";2," is what Maildir readers use.
const std::string& InfoMark() {
    // CountMessages, which parses names, and MarkMessagesAsRead, which also builds them, share
    // this one string, so they agree on where the flags begin.
    static const std::string mark = platform::kColonInFileNames ? ":2," : ";2,";
    return mark;
}

// The base64 alphabet of IMAP's modified UTF-7: the last character is "," where plain base64 has
// "/", which keeps a path separator out of the encoded names. Base64Value is its inverse and must
// change with it.
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

// Upper-case digits are accepted as well, although EncodeFolderName writes lower-case ones, so
// "\2E" and "\2e" both decode to a dot.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The unread messages of a Maildir: everything in new/, and the files in
// cur/ whose flags lack S.
void CountMessages(const fs::path& dir, uint32_t& total, uint32_t& unread) {
    total = unread = 0;
    for (const char* sub : {"new", "cur"}) {
        std::error_code ec;
        // A subdirectory that cannot be opened sets ec, which ends the loop at once, so a folder
        // that exists only as a prefix of a deeper one counts zero messages.
        for (fs::directory_iterator it(dir / sub, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = platform::PathToUtf8(it->path().filename());
            if (name.empty() || name[0] == '.') continue;
            ++total;
            // The search for S starts behind the mark, because the base name itself may hold an S,
            // as in ",S=2048". A file in cur/ without the mark has no flags and counts as unread.
            const size_t flags = name.find(InfoMark());
            if (std::strcmp(sub, "new") == 0 || flags == std::string::npos ||
                name.find('S', flags + InfoMark().size()) == std::string::npos)
                ++unread;
        }
    }
}

// Builds a Maildir file name from the time, the process id, a counter and the computer name. At
// 1700000000.25 seconds it begins "1700000000.M250000P". The counter keeps two names apart that
// one process makes within the same microsecond, and the process id separates processes on one
// computer.
std::string UniqueBaseName() {
    static unsigned counter = 0;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - seconds);
    // "/" and ":" cannot stand in a Maildir file name; the usual escapes.
    // (A Windows computer name holds neither.)
    std::string h;
    for (char c : platform::ComputerName()) {
        if (c == '/')
            h += "\\057";
        else if (c == ':')
            h += "\\072";
        else
            h += c;
    }
    std::ostringstream s;
    s << seconds.count() << ".M" << micros.count() << "P" << platform::CurrentProcessId() << "Q" << ++counter << "."
      << h;
    return s.str();
}

// The Maildir itself is the INBOX; IMAP takes that name in any case, so a
// top-level folder "Inbox" is the INBOX too, and its sub-folders are
// stored below "INBOX" as clients make them.
const char* const kInbox = "INBOX";

bool IsInboxName(const std::string& s) {
    if (s.size() != 5) return false;
    // The cast matters: toupper is undefined for negative values, which a plain char can hold for
    // bytes above 0x7F.
    for (size_t i = 0; i < 5; ++i)
        if (std::toupper(static_cast<unsigned char>(s[i])) != kInbox[i]) return false;
    return true;
}

// Without a dot, find returns npos and substr yields the whole string, so a top-level name is its
// own first component.
std::string FirstComponent(const std::string& stored) { return stored.substr(0, stored.find('.')); }

}  // namespace

fs::path DefaultMailStorePath() {
    // A relative MAILDIR gives an empty path and does not fall through to the home folder, so a
    // wrong setting never sends mail to a different place unnoticed.
    if (const fs::path m = platform::EnvironmentPath("MAILDIR"); !m.empty()) return m.is_absolute() ? m : fs::path{};
    if (const fs::path h = platform::HomeFolder(); !h.empty()) return h.is_absolute() ? h / "Maildir" : fs::path{};
    return {};
}

// Printable ASCII is copied as it is, with "&" written as "&-"; other characters are gathered as
// UTF-16 units in run, which flush writes as one "&...-" block. For U+00E9 the bytes 00 E9 split
// into the six-bit values 0, 14 and 36, giving "&AOk-".
std::string ModifiedUtf7Encode(const std::wstring& text) {
    std::string out;
    std::vector<uint16_t> run;
    auto flush = [&]() {
        if (run.empty()) return;
        out += '&';
        uint32_t bits = 0;
        int nbits = 0;
        for (uint16_t u : run) {
            for (int shift : {8, 0}) {
                // Old bits fall off the top of the unsigned value, which does no harm: only the
                // lowest nbits are still waiting, and the mask picks six of them.
                bits = (bits << 8) | ((u >> shift) & 0xFF);
                nbits += 8;
                while (nbits >= 6) {
                    nbits -= 6;
                    out += kBase64[(bits >> nbits) & 0x3F];
                }
            }
        }
        // The last bits are filled up with zeros on the right. One 16-bit unit leaves four bits,
        // so they move left by two; ModifiedUtf7Decode insists that this padding is zero.
        if (nbits > 0) out += kBase64[(bits << (6 - nbits)) & 0x3F];
        out += '-';
        run.clear();
    };
    for (wchar_t wc : text) {
        const uint32_t c = static_cast<uint32_t>(wc);
        if (c >= 0x20 && c <= 0x7E) {
            // The pending run must be written before the plain character, or the two would change
            // places in the output.
            flush();
            out += static_cast<char>(c);
            if (c == '&') out += '-';
        } else if (c >= 0x10000 && c <= 0x10FFFF) {
            // Where wchar_t has 32 bits, a character beyond the BMP is split into a surrogate
            // pair: U+1F600 leaves v = 0xF600 and becomes D83D DE00. Where it has 16 bits, the
            // pair is in the text already and passes through the branch below, so both give the
            // same bytes.
            const uint32_t v = c - 0x10000;
            run.push_back(static_cast<uint16_t>(0xD800 + (v >> 10)));
            run.push_back(static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            run.push_back(static_cast<uint16_t>(c > 0x10FFFF ? 0xFFFD : c));
        }
    }
    flush();
    return out;
}

// Strict on purpose, since DecodeFolderName takes false as the sign that a name was stored some
// other way. Bytes outside printable ASCII, a block without its "-", characters foreign to the
// alphabet and unpaired surrogates all fail. On failure out may hold the part decoded so far.
bool ModifiedUtf7Decode(const std::string& text, std::wstring& out) {
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7E) return false;
        if (c != '&') {
            out += static_cast<wchar_t>(c);
            ++i;
            continue;
        }
        const size_t end = text.find('-', i + 1);
        if (end == std::string::npos) return false;
        if (end == i + 1) {
            out += L'&';
            i = end + 1;
            continue;
        }
        uint32_t bits = 0;
        int nbits = 0;
        std::vector<uint16_t> units;
        std::vector<uint8_t> bytes;
        for (size_t k = i + 1; k < end; ++k) {
            const int v = Base64Value(text[k]);
            if (v < 0) return false;
            bits = (bits << 6) | static_cast<uint32_t>(v);
            nbits += 6;
            if (nbits >= 8) {
                nbits -= 8;
                bytes.push_back(static_cast<uint8_t>((bits >> nbits) & 0xFF));
            }
        }
        // Left-over bits must be zero padding, and whole UTF-16 units only.
        if (nbits >= 6 || (bits & ((1u << nbits) - 1)) != 0 || bytes.size() % 2 != 0) return false;
        for (size_t k = 0; k < bytes.size(); k += 2) units.push_back(static_cast<uint16_t>(bytes[k] << 8 | bytes[k + 1]));
        for (size_t k = 0; k < units.size(); ++k) {
            const uint16_t u = units[k];
            if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 && units[k + 1] <= 0xDFFF) {
                out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (units[k + 1] - 0xDC00));
                ++k;
            } else if (u >= 0xD800 && u <= 0xDFFF) {
                return false;
            } else {
                out += static_cast<wchar_t>(u);
            }
        }
        i = end + 1;
    }
    return true;
}

std::string EncodeFolderName(const std::wstring& name) {
    // "/" is the clients' hierarchy separator and no escape gets it past
    // them; the division slash looks the same and stays one name.
    std::wstring n = name;
    // Done before the encoding, so the replacement character goes through modified UTF-7 like
    // other non-ASCII text. It is not turned back on decoding.
    std::replace(n.begin(), n.end(), L'/', L'\u2215');
    const std::string imap = ModifiedUtf7Encode(n);
    std::string out;
    for (size_t i = 0; i < imap.size(); ++i) {
        const char c = imap[i];
        // Escaping after the UTF-7 step is sound because the encoded blocks consist of letters,
        // digits, "+", ",", "&" and "-", none of which is escaped here. A dot has to go because it
        // separates levels on disk: "a.b" becomes "a\2eb", one component.
        if (c == '.' || c == '\\' || (i == 0 && c == '~')) {
            static const char hex[] = "0123456789abcdef";
            out += '\\';
            out += hex[(static_cast<unsigned char>(c) >> 4) & 0xF];
            out += hex[static_cast<unsigned char>(c) & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// Undoes the two steps of EncodeFolderName in reverse order, escapes first. It expects a single
// component, as FillProps passes it; with a whole stored path, separator dots and escaped dots
// would look alike in the result.
std::wstring DecodeFolderName(const std::string& stored) {
    std::string raw;
    for (size_t i = 0; i < stored.size(); ++i) {
        // A backslash not followed by two hex digits is kept as text, so names made by other
        // programs lose nothing. In "\2e" the digits give 2 * 16 + 14 = 46, the dot.
        if (stored[i] == '\\' && i + 2 < stored.size() && HexValue(stored[i + 1]) >= 0 && HexValue(stored[i + 2]) >= 0) {
            raw += static_cast<char>(HexValue(stored[i + 1]) * 16 + HexValue(stored[i + 2]));
            i += 2;
        } else {
            raw += stored[i];
        }
    }
    std::wstring out;
    if (ModifiedUtf7Decode(raw, out)) return out;
    // Written by something that stores UTF-8 names: shown as they are.
    return platform::Utf8ToWide(raw);
}

bool MakeMaildir(const fs::path& dir, std::wstring& errorText) {
    if (!IsRealDirectory(dir)) {
        errorText = L"The mail folder " + W(dir) + L" is not a folder.";
        return false;
    }
    for (const char* sub : {"cur", "new", "tmp"}) {
        const fs::path p = dir / sub;
        std::wstring reason;
        if (!MakeStoreFolder(p, reason)) {
            errorText = L"Cannot make " + W(p) + L": " + reason;
            return false;
        }
        // Checked again after the making, because MakeStoreFolder may find an entry that was there
        // before, and mail must not go through a link to some other place.
        if (!IsRealDirectory(p)) {
            errorText = L"The mail folder " + W(p) + L" is not a folder of its own (a file or a link).";
            return false;
        }
    }
    return true;
}

// ---- streams and folders -------------------------------------------------

OeStream::~OeStream() { Discard(); }

// Closes before removing, since Windows may refuse to delete an open file. An empty tmpPath_ means
// that no file belongs to the stream, so a repeated call, or the destructor after a commit,
// removes nothing.
void OeStream::Discard() {
    file_.Close();
    if (!tmpPath_.empty()) platform::RemoveFile(tmpPath_);
    tmpPath_.clear();
}

bool OeStream::Write(const void* data, size_t size) {
    if (!file_.IsOpen() || failed_) return false;
    // size_ doubles as the offset of the next write and grows only on success. After one failure
    // failed_ stays set, so later writes are refused and CommitStream rejects the message instead
    // of delivering it with a gap.
    if (!file_.WriteAt(size_, data, size)) {
        failed_ = true;
        return false;
    }
    size_ += size;
    return true;
}

// The folder holds a reference to its store and not ownership, so the store must outlive each
// folder it opened.
bool OeStoreFolder::GetFolderProperties(OeFolderProps& props) const { return store_.GetFolderProperties(id_, props); }

// The message id is taken from the counter only once the file is open, so a failed call uses up no
// number. Ids count from 1 for each opened folder object and are not stored on disk.
bool OeStoreFolder::CreateStream(uint32_t /*batchLock*/, std::unique_ptr<OeStream>& stream, uint32_t& messageId) {
    const fs::path tmp = dir_ / "tmp";
    if (!IsRealDirectory(tmp)) {
        errorText = L"The mail folder " + W(tmp) + L" is not a folder of its own.";
        return false;
    }
    std::unique_ptr<OeStream> s(new OeStream());
    for (int attempt = 0; attempt < 8 && !s->file_.IsOpen(); ++attempt) {
        s->baseName_ = UniqueBaseName();
        s->tmpPath_ = tmp / Utf8Name(s->baseName_);
        // A result other than Failed that leaves the file closed leads to another attempt under a
        // fresh name, at most eight in all. Failed ends the loop, as a new name would not help.
        if (s->file_.CreateNew(s->tmpPath_, true) == platform::FileOpen::Failed) break;
    }
    if (!s->file_.IsOpen()) {
        errorText = L"Cannot create a message in " + W(tmp) + L": " + s->file_.ErrorText();
        // Forgets the path before the stream is destroyed, because Discard would otherwise delete
        // an entry that this stream did not create.
        s->tmpPath_.clear();
        return false;
    }
    messageId = nextMessageId_++;
    stream = std::move(s);
    return true;
}

// Flush, close and move run in this order so that a message appears in new/ only when it is
// complete on disk. On success the caller's stream becomes null, so BaseName must be read
// beforehand. When the first check fails the stream is left untouched; later failures remove the
// temporary file.
bool OeStoreFolder::CommitStream(uint32_t /*batchLock*/, uint32_t /*flags*/, uint32_t /*messageFlags*/,
                                 std::unique_ptr<OeStream>& stream, uint32_t messageId) {
    if (!stream || !stream->file_.IsOpen() || stream->failed_) {
        errorText = L"The message was not written in full";
        return false;
    }
    const bool flushed = stream->file_.Flush();
    std::wstring why = stream->file_.ErrorText();
    // Close stands first in the condition so that it runs even when the flush failed. The flush's
    // reason was copied beforehand and is preferred over that of Close.
    if (!stream->file_.Close() || !flushed) {
        if (why.empty()) why = stream->file_.ErrorText();
        errorText = L"Cannot put the message on the disk: " + why;
        stream->Discard();
        return false;
    }
    const fs::path newDir = dir_ / "new";
    if (!IsRealDirectory(newDir)) {
        errorText = L"The mail folder " + W(newDir) + L" is not a folder of its own.";
        stream->Discard();
        return false;
    }
    // The byte count becomes part of the name, as Maildir++ has it: 2048 bytes written give the
    // base name plus ",S=2048".
    const fs::path target =
        newDir / Utf8Name(stream->baseName_ + ",S=" + std::to_string(stream->size_));
    // Never replaces a message that is there.
    if (!platform::MoveNoReplace(stream->tmpPath_, target)) {
        errorText = L"Cannot move the message into " + W(newDir) + L": " + platform::LastSystemErrorText();
        stream->Discard();
        return false;
    }
    // The file now belongs to the folder, so the path is cleared before the reset runs the
    // destructor, which deletes whatever tmpPath_ names.
    stream->tmpPath_.clear();
    stream.reset();
    messages_[messageId] = target;
    return true;
}

// Works only on messages committed through this same object, since messages_ is filled by
// CommitStream alone. An unknown id or a failed move makes the result false, but the remaining ids
// are still handled.
bool OeStoreFolder::MarkMessagesAsRead(bool read, const std::vector<uint32_t>& messageIds) {
    bool ok = true;
    for (uint32_t id : messageIds) {
        auto it = messages_.find(id);
        if (it == messages_.end()) {
            ok = false;
            continue;
        }
        const fs::path& from = it->second;
        std::string name = platform::PathToUtf8(from.filename());
        const size_t info = name.find(InfoMark());
        std::string flags = info == std::string::npos ? "" : name.substr(info + InfoMark().size());
        const std::string base = info == std::string::npos ? name : name.substr(0, info);
        const bool inNew = from.parent_path().filename() == "new";
        if (read) {
            if (flags.find('S') == std::string::npos) flags += 'S';
            // Maildir wants the flags in ASCII order: "F" with S added becomes "FS". Other flags
            // are kept.
            std::sort(flags.begin(), flags.end());
        } else {
            if (inNew) continue;  // new/ holds unread messages only
            flags.erase(std::remove(flags.begin(), flags.end(), 'S'), flags.end());
        }
        // The target is in cur/ for both directions, as flags belong there; a message made unread
        // loses S but does not return to new/.
        const fs::path to = dir_ / "cur" / Utf8Name(base + InfoMark() + flags);
        if (to == from) continue;
        if (!platform::MoveReplacing(from, to)) {
            ok = false;
            continue;
        }
        // The map follows the rename, so that MessagePath and a later call find the file. The
        // reference from aliases this entry and is not to be used after this point.
        it->second = to;
    }
    return ok;
}

fs::path OeStoreFolder::MessagePath(uint32_t messageId) const {
    auto it = messages_.find(messageId);
    return it == messages_.end() ? fs::path{} : it->second;
}

// ---- the store -------------------------------------------------------------

bool OeStore::Create() {
    if (root_.empty() || !root_.is_absolute()) {
        errorText = L"The mail store needs a full path.";
        return false;
    }
    const platform::EntryInfo at = platform::EntryAt(root_);
    if (at.kind != platform::EntryKind::Missing) {
        if (at.kind == platform::EntryKind::Link) {
            errorText = L"The mail store " + W(root_) +
                        L" is a symbolic link; give the folder it points to, so that nothing is written elsewhere.";
            return false;
        }
        if (at.kind != platform::EntryKind::Directory) {
            errorText = L"The mail store " + W(root_) + L" is not a folder.";
            return false;
        }
        // An existing directory is accepted without testing whether it can be written; Initialize
        // does that.
        return true;
    }
    // Missing: made, with every missing parent, readable by its owner only.
    fs::path built;
    for (const fs::path& part : root_) {
        built /= part;
        // The root and a drive ("C:\\") are there already.
        if (!built.has_relative_path()) continue;
        std::wstring reason;
        if (!MakeStoreFolder(built, reason)) {
            errorText = L"Cannot make the mail store " + W(root_) + L": " + reason;
            return false;
        }
    }
    if (!IsRealDirectory(root_)) {
        errorText = L"The mail store " + W(root_) + L" is not a folder.";
        return false;
    }
    return true;
}

bool OeStore::Initialize() {
    // Reset first, so that a repeated call that fails leaves the store refusing work rather than
    // running on older ids.
    initialized_ = false;
    if (!IsRealDirectory(root_)) {
        errorText = L"The mail store " + W(root_) + L" is not a folder.";
        return false;
    }
    if (std::wstring reason; !platform::CanWriteInFolder(root_, reason)) {
        errorText = L"The mail store " + W(root_) + L" cannot be written: " + reason;
        return false;
    }
    if (!MakeMaildir(root_, errorText)) return false;
    ids_.clear();
    names_.clear();
    nextId_ = 1;
    const fs::path idsPath = root_ / kIdsFile;
    if (const platform::EntryInfo at = platform::EntryAt(idsPath); at.kind != platform::EntryKind::Missing) {
        if (at.kind != platform::EntryKind::File || at.size > kMaxIdsFileBytes) {
            errorText = L"The folder id list " + W(idsPath) + L" is not a plain file of ours.";
            return false;
        }
        std::ifstream in(idsPath, std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            const size_t tab = line.find('\t');
            // Each line is an id, a tab and a stored name. Lines lacking either part are skipped,
            // so a damaged line costs one id and not the whole list.
            if (tab == std::string::npos || tab == 0 || tab + 1 >= line.size()) continue;
            char* end = nullptr;
            const unsigned long v = std::strtoul(line.c_str(), &end, 10);
            // The number must end exactly at the tab, so "12x" is refused. Zero is kOeRootFolder
            // and no folder may have it; the upper limit keeps id + 1 below from wrapping around.
            if (end != line.c_str() + tab || v == 0 || v > 0x7FFFFFFFul) continue;
            const std::string stored = line.substr(tab + 1);
            const OeFolderId id = static_cast<OeFolderId>(v);
            // The first line wins for a repeated name or id, which keeps the two maps exact
            // inverses of each other.
            if (ids_.count(stored) != 0 || names_.count(id) != 0) continue;
            ids_[stored] = id;
            names_[id] = stored;
            // New ids start above the highest loaded one: 3 and 7 in the list give 8 next. Entries
            // of folders that have vanished stay in the list, so their ids are not handed to other
            // folders.
            nextId_ = std::max(nextId_, id + 1);
        }
    }
    initialized_ = true;
    return true;
}

// Reads the directory afresh on each call, so folders made by other mail programs show up. The set
// removes duplicates: ".a.b.c" alone yields "a", "a.b" and "a.b.c", and a real ".a" adds nothing
// new.
std::vector<std::string> OeStore::ScanFolders() {
    std::set<std::string> found;
    std::error_code ec;
    fs::directory_iterator it(root_, ec);
    if (ec) return {};
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string name = platform::PathToUtf8(it->path().filename());
        if (name.size() < 2 || name[0] != '.' || name == "..") continue;
        // A link is not followed: a folder must lie inside the store.
        if (!IsRealDirectory(it->path())) continue;
        std::string stored = name.substr(1);
        // Empty components are refused, because a name such as "a..b" would produce a folder
        // without a name.
        if (stored.front() == '.' || stored.back() == '.' || stored.find("..") != std::string::npos) continue;
        // Clients never see an "Inbox" folder beside the INBOX.
        if (IsInboxName(FirstComponent(stored)) && FirstComponent(stored) != kInbox) continue;
        // Parents that are only a prefix are folders too, as clients show them.
        for (size_t dot = stored.find('.'); dot != std::string::npos; dot = stored.find('.', dot + 1))
            found.insert(stored.substr(0, dot));
        found.insert(std::move(stored));
    }
    found.insert(kInbox);
    return {found.begin(), found.end()};
}

// Assigns an id in memory only. Callers that may meet new names compare the size of names_ before
// and after, and call SaveIds once if it grew.
OeFolderId OeStore::IdFor(const std::string& stored) {
    auto it = ids_.find(stored);
    if (it != ids_.end()) return it->second;
    const OeFolderId id = nextId_++;
    ids_[stored] = id;
    names_[id] = stored;
    return id;
}

// Writes a complete new list beside the old one and then moves it over, so a failed write leaves
// the old list in place. A leftover temporary file is removed first, because CreateNew needs a
// name that is free.
bool OeStore::SaveIds() {
    const fs::path idsPath = root_ / kIdsFile;
    const fs::path tmp = root_ / (std::string(kIdsFile) + ".new");
    platform::RemoveFile(tmp);
    platform::NativeFile file;
    if (file.CreateNew(tmp, true) != platform::FileOpen::Ok) return false;
    std::string text;
    for (const auto& [id, stored] : names_) text += std::to_string(id) + "\t" + stored + "\n";
    const bool written = file.WriteAt(0, text.data(), text.size());
    file.Close();
    if (!written || !platform::MoveReplacing(tmp, idsPath)) {
        platform::RemoveFile(tmp);
        return false;
    }
    return true;
}

std::string OeStore::StoredName(OeFolderId id) const {
    auto it = names_.find(id);
    return it == names_.end() ? std::string{} : it->second;
}

// The id of the INBOX leads to the root itself, while kOeRootFolder, which has no entry in names_,
// gives an empty path just as an unknown id does.
fs::path OeStore::FolderDirectory(OeFolderId id) const {
    const std::string stored = StoredName(id);
    if (stored == kInbox) return root_;
    return stored.empty() ? fs::path{} : root_ / Utf8Name("." + stored);
}

void OeStore::FillProps(const std::string& stored, const std::vector<std::string>& all, OeFolderProps& props) {
    props = OeFolderProps{};
    props.folderId = IdFor(stored);
    const size_t dot = stored.rfind('.');
    props.name = DecodeFolderName(dot == std::string::npos ? stored : stored.substr(dot + 1));
    const std::string prefix = stored + ".";
    // Counts direct children only. For "a" the prefix is "a.", so "a.b" counts, while "a.b.c" has
    // a further dot and "ab" does not match the prefix.
    for (const std::string& s : all)
        if (s.size() > prefix.size() && s.compare(0, prefix.size(), prefix) == 0 &&
            s.find('.', prefix.size()) == std::string::npos)
            ++props.subFolderCount;
    CountMessages(stored == kInbox ? root_ : root_ / Utf8Name("." + stored), props.messageCount, props.unreadCount);
}

// Takes a full snapshot of the direct sub-folders, sorted by display name, and returns its first
// item. GetNextSubFolder reads on from the snapshot, so folders created meanwhile do not appear in
// it. The handle stays 0 on failure or for an empty list, and then nothing needs closing.
OeResult OeStore::GetFirstSubFolder(OeFolderId parent, OeFolderProps& props, uint32_t& handle) {
    handle = 0;
    if (!initialized_) return OeResult::Failed;
    std::string prefix;
    if (parent != kOeRootFolder) {
        prefix = StoredName(parent);
        if (prefix.empty()) return OeResult::Failed;
        prefix += ".";
    }
    const std::vector<std::string> all = ScanFolders();
    const size_t before = names_.size();
    Listing listing;
    for (const std::string& s : all) {
        if (s.size() <= prefix.size() || s.compare(0, prefix.size(), prefix) != 0) continue;
        if (s.find('.', prefix.size()) != std::string::npos) continue;
        OeFolderProps p;
        FillProps(s, all, p);
        listing.items.push_back(std::move(p));
    }
    if (names_.size() != before) SaveIds();
    std::stable_sort(listing.items.begin(), listing.items.end(),
                     [](const OeFolderProps& a, const OeFolderProps& b) { return a.name < b.name; });
    if (listing.items.empty()) return OeResult::End;
    props = listing.items[0];
    // Item 0 has just been returned, so the next call starts with item 1.
    listing.next = 1;
    handle = nextHandle_++;
    listings_[handle] = std::move(listing);
    return OeResult::Ok;
}

OeResult OeStore::GetNextSubFolder(uint32_t handle, OeFolderProps& props) {
    auto it = listings_.find(handle);
    if (it == listings_.end()) return OeResult::Failed;
    // Reaching the end does not release the listing: further calls return End again, and the
    // memory is held until GetSubFolderClose.
    if (it->second.next >= it->second.items.size()) return OeResult::End;
    props = it->second.items[it->second.next++];
    return OeResult::Ok;
}

void OeStore::GetSubFolderClose(uint32_t handle) { listings_.erase(handle); }

bool OeStore::CreateFolder(OeFolderId parent, const std::wstring& name, uint32_t /*flags*/, OeFolderId& newId) {
    newId = 0;
    if (!initialized_) return false;
    if (name.empty()) {
        errorText = L"A mail folder needs a name.";
        return false;
    }
    std::string stored;
    if (parent != kOeRootFolder) {
        stored = StoredName(parent);
        if (stored.empty()) {
            errorText = L"No such mail folder.";
            return false;
        }
        stored += ".";
    }
    // Nothing is made on disk here, since Initialize has already turned the root into the INBOX's
    // Maildir. Below another folder "Inbox" is an ordinary name.
    if (parent == kOeRootFolder && IsInboxName(EncodeFolderName(name))) {
        const size_t before = names_.size();
        newId = IdFor(kInbox);
        if (names_.size() != before) SaveIds();
        return true;
    }
    stored += EncodeFolderName(name);
    // The limit covers the whole path, because the layout is flat and all levels share one
    // directory entry. The added 1 is the leading dot, so a stored name may have at most 254
    // bytes.
    if (stored.size() + 1 > kMaxStoredName) {
        errorText = L"The folder name is too long for the mail store: " + name;
        return false;
    }
    const fs::path dir = root_ / Utf8Name("." + stored);
    if (std::wstring reason; !MakeStoreFolder(dir, reason)) {
        errorText = L"Cannot make the mail folder " + W(dir) + L": " + reason;
        return false;
    }
    if (!MakeMaildir(dir, errorText)) return false;
    // The Maildir++ mark of a sub-folder, which delivery agents look for
    // (an empty file; one that is there already is left as it is).
    platform::NativeFile mark;
    mark.CreateNew(dir / "maildirfolder", true);
    const size_t before = names_.size();
    newId = IdFor(stored);
    if (names_.size() != before) SaveIds();
    return true;
}

bool OeStore::OpenFolder(OeFolderId id, std::unique_ptr<OeStoreFolder>& folder) {
    if (!initialized_) return false;
    // The top of the store is the place of folders, not of saved messages.
    const fs::path dir = FolderDirectory(id);
    if (dir.empty()) {
        errorText = L"No such mail folder.";
        return false;
    }
    // A parent that so far exists only as a prefix has an id but no directory, so it is made now,
    // when mail is about to go into it. The root is left out, as Initialize requires it to exist.
    if (std::wstring reason; dir != root_ && !MakeStoreFolder(dir, reason)) {
        errorText = L"Cannot make the mail folder " + W(dir) + L": " + reason;
        return false;
    }
    if (IsLink(dir) || !MakeMaildir(dir, errorText)) return false;
    folder.reset(new OeStoreFolder(*this, id, dir));
    return true;
}

bool OeStore::GetFolderProperties(OeFolderId id, OeFolderProps& props) {
    const std::string stored = StoredName(id);
    // Needs a directory of its own, so a prefix-only parent that a listing shows yields false here
    // until OpenFolder or CreateFolder has made it.
    if (!initialized_ || stored.empty() || !IsRealDirectory(FolderDirectory(id))) return false;
    FillProps(stored, ScanFolders(), props);
    return true;
}

}  // namespace export_
