#include "handoff/records.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <system_error>

#include "handoff/conventions.h"
#include "handoff/files.h"
#include "platform/file_rewriter.h"
#include "platform/text.h"
#include "store/attachments.h"
#include "store/node_ids.h"
#include "store/property_ids.h"
#include "store/table_context.h"

namespace fs = std::filesystem;

namespace handoff {

namespace {

constexpr uint8_t kBeginMessage = 0x01;
constexpr uint8_t kBeginRecipient = 0x02;
constexpr uint8_t kBeginAttachment = 0x03;
constexpr uint8_t kProperty = 0x04;
constexpr uint8_t kEnd = 0x05;
constexpr uint8_t kNamePlain = 0, kNameLid = 1, kNameString = 2;
constexpr uint8_t kValueHere = 0, kValueFile = 1, kValueInMessage = 2;
// Attachment data this large or larger is looked for in the message.
constexpr size_t kRangeFromMessageBytes = 256;
// Attachment data an item's records hold in memory until its message is
// built, at most (the message builder holds as much).
constexpr uint64_t kPendingDataBytes = uint64_t{8} << 20;
constexpr uint8_t kFlagRecipientTable = 1, kFlagAttachmentTable = 2;
constexpr uint32_t kVersion = 1;
const char kItemMagic[4] = {'M', 'R', 'V', 'R'};
const char kFolderMagic[4] = {'M', 'R', 'V', 'F'};

// Table bookkeeping, not properties of the row.
constexpr uint16_t kLtpRowId = 0x67F2;
constexpr uint16_t kLtpRowVersion = 0x67F3;
// Of the largest value file a reader takes.
constexpr uint64_t kMaxValueFileBytes = uint64_t{4} << 30;
// Values read into memory together, at most; the rest are streamed.
constexpr uint64_t kLoadedBytesBudget = uint64_t{64} << 20;

void Put8(std::string& s, uint8_t v) { s.push_back(static_cast<char>(v)); }
void Put16(std::string& s, uint16_t v) {
    Put8(s, uint8_t(v));
    Put8(s, uint8_t(v >> 8));
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, uint16_t(v));
    Put16(s, uint16_t(v >> 16));
}
void Put64(std::string& s, uint64_t v) {
    Put32(s, uint32_t(v));
    Put32(s, uint32_t(v >> 32));
}

// The property record's head: tag, type and name; false when the property
// has no name this file can give (a mapped id the store's map lacks).
bool PropertyHead(const store::PstStore& st, uint16_t id, uint16_t type, std::string& out) {
    out.clear();
    Put8(out, kProperty);
    Put16(out, type);
    if (id < 0x8000) {
        Put8(out, kNamePlain);
        Put16(out, id);
        return true;
    }
    const store::PropertyNameEntry* name = st.PropertyNameOf(id);
    if (name == nullptr) return false;
    if (name->isString) {
        const std::string units = platform::WideToUtf16Le(name->name);
        if (units.size() / 2 > 0xFFFF) return false;
        Put8(out, kNameString);
        out.append(reinterpret_cast<const char*>(name->guid.data()), 16);
        Put16(out, static_cast<uint16_t>(units.size() / 2));
        out += units;
    } else {
        Put8(out, kNameLid);
        out.append(reinterpret_cast<const char*>(name->guid.data()), 16);
        Put32(out, name->lid);
    }
    return true;
}

// Puts a value file the store reader wrote under `to`: moved when the
// caller owns it, else linked (its owner deletes it in its own time);
// copied where neither can be done.
bool PlaceValueFile(const fs::path& from, bool owned, const fs::path& to) {
    std::error_code ec;
    fs::remove(to, ec);
    if (owned) {
        ec.clear();
        fs::rename(from, to, ec);
        if (!ec) return true;
    }
    ec.clear();
    fs::create_hard_link(from, to, ec);
    if (!ec) return true;
    ec.clear();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

}  // namespace

// The records are put together in memory as the item is read; the data of
// attachments held in memory waits until the built message is known, as
// the message carries most of them unencoded: those are named as ranges of
// it rather than written a second time.
struct ItemRecordsWriter::Impl {
    struct Pending {
        size_t at = 0;     // where in `out` the property goes
        std::string head;  // its tag, type and name
        std::string data;
    };

    Impl(store::PstStore& s, const fs::path& f) : st(s), folder(f) {}

    void Tag(uint8_t t) { out.push_back(static_cast<char>(t)); }
    void Begin(uint8_t t, uint8_t flags) {
        Put8(out, t);
        Put8(out, flags);
    }

    void Inline(uint16_t id, uint16_t type, const void* bytes, size_t n) {
        if (n > 0xFFFFFFFFu || !PropertyHead(st, id, type, scratch)) return;
        Put8(scratch, kValueHere);
        Put32(scratch, static_cast<uint32_t>(n));
        out += scratch;
        if (n > 0) out.append(static_cast<const char*>(bytes), n);
    }

    void FromFile(uint16_t id, uint16_t type, const fs::path& file, bool owned) {
        if (!PropertyHead(st, id, type, scratch)) return;
        std::error_code ec;
        const uint64_t size = fs::file_size(file, ec);
        if (ec || nextValue >= kMaxValueFiles) {
            if (error.empty()) error = L"the value file " + platform::PathToWide(file) + L" could not be taken";
            return;
        }
        const fs::path to = folder / ValueFileName(nextValue);
        if (!PlaceValueFile(file, owned, to)) {
            if (error.empty()) error = L"the value file " + platform::PathToWide(to) + L" could not be made";
            return;
        }
        valueFiles.push_back(to);
        Put8(scratch, kValueFile);
        Put32(scratch, nextValue++);
        Put64(scratch, size);
        out += scratch;
    }

    void Data(std::string&& data) {
        // An item's attachment data waits in memory up to a budget; past it
        // each goes into a value file of its own at once.
        if (pendingBytes + data.size() > kPendingDataBytes) {
            if (!PropertyHead(st, store::tag::kAttachDataBinary, store::kPtypBinary, scratch)) return;
            if (nextValue >= kMaxValueFiles) {
                if (error.empty()) error = L"the item has more values than the records can name";
                return;
            }
            const fs::path to = folder / ValueFileName(nextValue);
            if (!platform::RewriteFile(to, data)) {
                if (error.empty()) error = L"the value file " + platform::PathToWide(to) + L" could not be written";
                return;
            }
            valueFiles.push_back(to);
            Put8(scratch, kValueFile);
            Put32(scratch, nextValue++);
            Put64(scratch, data.size());
            out += scratch;
            return;
        }
        Pending p;
        if (data.size() > 0xFFFFFFFFu || !PropertyHead(st, store::tag::kAttachDataBinary, store::kPtypBinary, p.head))
            return;
        p.at = out.size();
        pendingBytes += data.size();
        p.data = std::move(data);
        pending.push_back(std::move(p));
    }

    void Record(const store::PropertyRecord& r, bool ownsValues) {
        if (r.type == store::kPtypObject) return;
        if (!r.valueFile.empty())
            FromFile(r.id, r.type, r.valueFile, ownsValues);
        else
            Inline(r.id, r.type, r.data.data(), r.length);
    }

    void Message(const store::PropertyList& props, const store::SubnodeList& subnodes, bool ownsValues, int depth) {
        const auto has = [&](uint64_t nid) {
            return std::find(subnodes.nid.begin(), subnodes.nid.end(), nid) != subnodes.nid.end();
        };
        uint8_t flags = 0;
        store::TableContext recipients;
        if (has(store::kNidRecipientTable) && recipients.Load(st, store::kNidRecipientTable, subnodes))
            flags |= kFlagRecipientTable;
        if (has(store::kNidAttachmentTable)) flags |= kFlagAttachmentTable;
        Begin(kBeginMessage, flags);
        for (const store::PropertyRecord& r : props) Record(r, ownsValues);

        for (size_t row = 0; (flags & kFlagRecipientTable) && row < recipients.RowCount(); ++row) {
            Tag(kBeginRecipient);
            for (const store::TcColumn& c : recipients.Columns()) {
                if (c.id == kLtpRowId || c.id == kLtpRowVersion || c.type == store::kPtypObject) continue;
                const auto cell = recipients.Cell(row, c.id);
                if (cell) Inline(c.id, c.type, cell->data(), cell->size());
            }
            Tag(kEnd);
        }

        for (uint64_t nid : AttachmentNodes(subnodes)) {
            if (st.Stopped()) break;
            store::AttachmentRecord a;
            if (!store::ReadAttachment(st, nid, subnodes, a, true, /*namelessToo=*/true)) continue;
            Tag(kBeginAttachment);
            for (const store::PropertyRecord& r : a.props)
                if (r.id != store::tag::kAttachDataBinary) Record(r, true);
            if (a.embedded) {
                if (depth + 1 < kMaxRecordDepth) Message(a.embeddedProps, a.embeddedSubnodes, true, depth + 1);
            } else if (a.hasData) {
                const fs::path file = a.TakeDataFile();
                if (!file.empty()) {
                    FromFile(store::tag::kAttachDataBinary, store::kPtypBinary, file, true);
                    std::error_code ec;
                    fs::remove(file, ec);  // when it was copied rather than moved
                } else {
                    Data(std::move(a.inlineData));
                }
            }
            Tag(kEnd);
        }
        Tag(kEnd);
    }

    // The attachments in the order of the message's attachment table; a
    // message whose table cannot be read has its candidates taken in
    // subnode order.
    std::vector<uint64_t> AttachmentNodes(const store::SubnodeList& subnodes) {
        std::vector<uint64_t> nids;
        if (std::find(subnodes.nid.begin(), subnodes.nid.end(), store::kNidAttachmentTable) == subnodes.nid.end())
            return store::AttachmentCandidates(subnodes);
        store::TableContext table;
        if (!table.Load(st, store::kNidAttachmentTable, subnodes)) return store::AttachmentCandidates(subnodes);
        for (size_t row = 0; row < table.RowCount(); ++row) {
            const auto id = table.GetInt32(row, kLtpRowId);
            if (id && std::find(subnodes.nid.begin(), subnodes.nid.end(), *id) != subnodes.nid.end() &&
                std::find(nids.begin(), nids.end(), *id) == nids.end())
                nids.push_back(*id);
        }
        return nids;
    }

    // Where `data` lies in `message`, looked for from where the last one
    // was found on, then from the start; npos when it is not there whole.
    size_t Find(std::string_view message, const std::string& data) {
        if (data.size() < kRangeFromMessageBytes || data.size() > message.size()) return std::string_view::npos;
        for (size_t from : {cursor, size_t{0}}) {
            if (from <= message.size()) {
                const size_t at = message.find(std::string_view(data), from);
                if (at != std::string_view::npos) {
                    cursor = at + data.size();
                    return at;
                }
            }
            if (from == 0) break;
        }
        return std::string_view::npos;
    }

    bool Finish(std::string_view message, std::vector<fs::path>& written) {
        if (!error.empty()) {
            std::error_code ec;
            fs::remove(folder / kItemRecordsFileName, ec);
            return false;
        }
        platform::FileRewriter file(folder / kItemRecordsFileName);
        std::string head(kItemMagic, 4);
        Put32(head, kVersion);
        file.Append(head);
        size_t from = 0;
        for (Pending& p : pending) {
            file.Append(out.data() + from, p.at - from);
            from = p.at;
            const size_t at = Find(message, p.data);
            if (at != std::string_view::npos) {
                Put8(p.head, kValueInMessage);
                Put64(p.head, at);
                Put64(p.head, p.data.size());
                file.Append(p.head);
            } else {
                Put8(p.head, kValueHere);
                Put32(p.head, static_cast<uint32_t>(p.data.size()));
                file.Append(p.head);
                file.Append(p.data);
            }
        }
        file.Append(out.data() + from, out.size() - from);
        if (!file.Finish()) {
            error = L"it could not be written";
            return false;
        }
        written.push_back(folder / kItemRecordsFileName);
        return true;
    }

    store::PstStore& st;
    fs::path folder;
    std::string out;
    std::string scratch;
    std::vector<Pending> pending;
    uint64_t pendingBytes = 0;
    std::vector<fs::path> valueFiles;
    uint32_t nextValue = 1;
    size_t cursor = 0;
    std::wstring error;
};

ItemRecordsWriter::ItemRecordsWriter(store::PstStore& st, const fs::path& folder)
    : impl_(std::make_unique<Impl>(st, folder)) {}
ItemRecordsWriter::~ItemRecordsWriter() = default;

void ItemRecordsWriter::Collect(const store::PropertyList& props, const store::SubnodeList& subnodes) {
    impl_->out.clear();
    impl_->pending.clear();
    impl_->pendingBytes = 0;
    impl_->error.clear();
    try {
        impl_->Message(props, subnodes, /*ownsValues=*/false, 0);
    } catch (const std::exception& e) {
        impl_->error = L"the item could not be read whole: " + platform::Utf8ToWide(e.what());
    }
}

const std::vector<fs::path>& ItemRecordsWriter::ValueFiles() const { return impl_->valueFiles; }
const std::wstring& ItemRecordsWriter::Error() const { return impl_->error; }

bool ItemRecordsWriter::Finish(std::string_view message, std::vector<fs::path>& written) {
    try {
        return impl_->Finish(message, written);
    } catch (const std::exception& e) {
        impl_->error = platform::Utf8ToWide(e.what());
        std::error_code ec;
        fs::remove(impl_->folder / kItemRecordsFileName, ec);
        return false;
    }
}

namespace {

// --------------------------------------------------------------- reading

std::wstring N(uint64_t v) { return std::to_wstring(v); }

// Reads objects and properties from a source of `size` bytes. Every length
// is checked against what is left before anything is allocated.
class RecordReader {
public:
    RecordReader(BufferedFile& in, uint64_t size, const fs::path& recordsFile, const fs::path& folder,
                 const fs::path& realFolder, const std::wstring& what, std::wstring& error)
        : in_(in), size_(size), recordsFile_(recordsFile), folder_(folder), realFolder_(realFolder), what_(what),
          error_(error) {}

    bool Magic(const char* magic) {
        char got[4];
        uint32_t version = 0;
        if (!Bytes(got, 4) || std::memcmp(got, magic, 4) != 0) return Fail(L"does not begin as one");
        if (!U32(version)) return false;
        if (version != kVersion) return Fail(L"is of version " + N(version) + L", not " + N(kVersion));
        return true;
    }

    bool TopMessage(ItemRecords& out) {
        uint8_t tag = 0, flags = 0;
        if (!U8(tag)) return false;
        if (tag != kBeginMessage) return Fail(L"holds no message");
        if (!U8(flags)) return false;
        out.recipientTable = (flags & kFlagRecipientTable) != 0;
        out.attachmentTable = (flags & kFlagAttachmentTable) != 0;
        if (!MessageBody(out.message, 0)) return false;
        if (Left() != 0) return Fail(L"goes on after its message");
        return true;
    }

    // Property records up to the end of the file, values here only (a
    // reader without a records file to stream from reads them all).
    bool PropertiesToEnd(std::vector<Property>& props) {
        while (Left() > 0) {
            uint8_t tag = 0;
            if (!U8(tag)) return false;
            if (tag != kProperty) return Fail(L"holds something other than properties");
            Property p;
            if (!PropertyRecord(p, /*filesToo=*/false)) return false;
            props.push_back(std::move(p));
        }
        return true;
    }

    bool U8(uint8_t& v) { return Bytes(&v, 1); }

private:
    uint64_t Left() const { return size_ - in_.Position(); }

    bool Fail(const std::wstring& text) {
        if (error_.empty()) error_ = what_ + L" " + text + L" (at byte " + N(in_.Position()) + L").";
        return false;
    }
    bool Bytes(void* into, size_t n) {
        if (n > Left()) return Fail(L"ends inside a record");
        if (n > 0 && !in_.Read(static_cast<uint8_t*>(into), n)) return Fail(L"could not be read");
        return true;
    }
    bool U16(uint16_t& v) {
        uint8_t b[2];
        if (!Bytes(b, 2)) return false;
        v = uint16_t(b[0] | b[1] << 8);
        return true;
    }
    bool U32(uint32_t& v) {
        uint8_t b[4];
        if (!Bytes(b, 4)) return false;
        v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return true;
    }
    bool U64(uint64_t& v) {
        uint32_t lo = 0, hi = 0;
        if (!U32(lo) || !U32(hi)) return false;
        v = uint64_t(lo) | uint64_t(hi) << 32;
        return true;
    }

    bool MessageBody(Message& m, int depth) {
        for (;;) {
            uint8_t tag = 0;
            if (!U8(tag)) return false;
            switch (tag) {
                case kProperty: {
                    Property p;
                    if (!PropertyRecord(p, true)) return false;
                    m.props.push_back(std::move(p));
                    break;
                }
                case kBeginRecipient: {
                    Recipient r;
                    if (!Properties(r.props)) return false;
                    m.recipients.push_back(std::move(r));
                    break;
                }
                case kBeginAttachment: {
                    Attachment a;
                    if (!AttachmentBody(a, depth)) return false;
                    m.attachments.push_back(std::move(a));
                    break;
                }
                case kEnd: return true;
                default: return Fail(L"holds an unknown record " + N(tag) + L" in a message");
            }
        }
    }

    bool Properties(std::vector<Property>& props) {
        for (;;) {
            uint8_t tag = 0;
            if (!U8(tag)) return false;
            if (tag == kEnd) return true;
            if (tag != kProperty) return Fail(L"holds an unknown record " + N(tag) + L" in a recipient row");
            Property p;
            if (!PropertyRecord(p, true)) return false;
            props.push_back(std::move(p));
        }
    }

    bool AttachmentBody(Attachment& a, int depth) {
        for (;;) {
            uint8_t tag = 0;
            if (!U8(tag)) return false;
            if (tag == kEnd) return true;
            if (tag == kProperty) {
                Property p;
                if (!PropertyRecord(p, true)) return false;
                a.props.push_back(std::move(p));
                continue;
            }
            if (tag != kBeginMessage) return Fail(L"holds an unknown record " + N(tag) + L" in an attachment");
            if (a.embedded) return Fail(L"gives an attachment two embedded messages");
            if (depth + 1 >= kMaxRecordDepth) return Fail(L"nests embedded messages too deep");
            uint8_t flags = 0;
            if (!U8(flags)) return false;
            a.embedded = std::make_unique<Message>();
            if (!MessageBody(*a.embedded, depth + 1)) return false;
        }
    }

    bool PropertyRecord(Property& p, bool filesToo) {
        uint8_t kind = 0;
        if (!U16(p.type) || !U8(kind)) return false;
        if (kind == kNamePlain) {
            if (!U16(p.id)) return false;
            if (p.id >= 0x8000) return Fail(L"names a mapped property id " + N(p.id) + L" without its name");
        } else if (kind == kNameLid || kind == kNameString) {
            PropertyName n;
            if (!Bytes(n.guid.data(), 16)) return false;
            if (kind == kNameLid) {
                if (!U32(n.lid)) return false;
            } else {
                uint16_t units = 0;
                if (!U16(units)) return false;
                std::string bytes(size_t{units} * 2, '\0');
                if (!Bytes(bytes.data(), bytes.size())) return false;
                n.isString = true;
                n.name = platform::Utf16LeToWide(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            }
            p.name = std::move(n);
            p.id = 0;
        } else {
            return Fail(L"names a property in an unknown way " + N(kind));
        }
        uint8_t where = 0;
        if (!U8(where)) return false;
        if (where == kValueHere) {
            uint32_t length = 0;
            if (!U32(length)) return false;
            if (length > Left()) return Fail(L"says a value has " + N(length) + L" bytes, but only " + N(Left()) +
                                             L" are left");
            if (!recordsFile_.empty() && (length >= kStreamedValueBytes || loaded_ + length > kLoadedBytesBudget)) {
                // Left in the file: the writers stream it from there.
                p.value.file = recordsFile_;
                p.value.offset = in_.Position();
                p.value.size = length;
                if (!in_.Skip(length)) return Fail(L"could not be read");
                return true;
            }
            loaded_ += length;
            p.value.bytes.resize(length);
            return Bytes(p.value.bytes.data(), length);
        }
        if (where == kValueInMessage && filesToo) {
            uint64_t offset = 0, size = 0;
            if (!U64(offset) || !U64(size)) return false;
            if (!MessageSize()) return false;
            if (offset > messageSize_ || size > messageSize_ - offset)
                return Fail(L"names bytes " + N(offset) + L" to " + N(offset + size) + L" of the message, which has " +
                            N(messageSize_));
            p.value.file = folder_ / kEmlFileName;
            p.value.offset = offset;
            p.value.size = size;
            return true;
        }
        if (where != kValueFile || !filesToo) return Fail(L"keeps a value in an unknown place " + N(where));
        uint32_t index = 0;
        uint64_t size = 0;
        if (!U32(index) || !U64(size)) return false;
        if (index == 0 || index >= kMaxValueFiles) return Fail(L"names a value file " + N(index) + L" out of range");
        const fs::path file = folder_ / ValueFileName(index);
        int fd = -1;
        uint64_t actual = 0;
        std::wstring why;
        const OpenResult r = OpenInside(folder_, realFolder_, file, kMaxValueFileBytes, fd, actual, why);
        if (r == OpenResult::Missing) return Fail(L"names the value file " + platform::Utf8ToWide(ValueFileName(index)) +
                                                  L", which is not there");
        if (r == OpenResult::Refused) return Fail(L"names a value file that cannot be used: " + why);
        FdCloser closer{fd};
        if (actual != size)
            return Fail(L"says " + platform::Utf8ToWide(ValueFileName(index)) + L" holds " + N(size) +
                        L" bytes; it holds " + N(actual));
        p.value.file = file;
        p.value.offset = 0;
        p.value.size = size;
        return true;
    }

    // The size of the message beside the records, looked up once.
    bool MessageSize() {
        if (messageSize_ != kUnknown) return true;
        int fd = -1;
        uint64_t size = 0;
        std::wstring why;
        const OpenResult r = OpenInside(folder_, realFolder_, folder_ / kEmlFileName, UINT64_MAX, fd, size, why);
        if (r == OpenResult::Missing) return Fail(L"names bytes of a message that is not there");
        if (r == OpenResult::Refused) return Fail(L"names bytes of a message that cannot be used: " + why);
        FdCloser closer{fd};
        messageSize_ = size;
        return true;
    }

    static constexpr uint64_t kUnknown = UINT64_MAX;
    BufferedFile& in_;
    uint64_t size_;
    uint64_t messageSize_ = kUnknown;
    fs::path recordsFile_, folder_, realFolder_;
    std::wstring what_;
    std::wstring& error_;
    uint64_t loaded_ = 0;
};

}  // namespace

std::string ValueFileName(uint32_t index) { return "value-" + std::to_string(index) + ".bin"; }

bool WriteItemRecords(store::PstStore& st, const store::PropertyList& props, const store::SubnodeList& subnodes,
                      const fs::path& folder, std::vector<fs::path>& written) {
    try {
        ItemRecordsWriter w(st, folder);
        w.Collect(props, subnodes);
        written = w.ValueFiles();
        return w.Finish({}, written);
    } catch (const std::exception&) {
        return false;
    }
}

bool WriteFolderRecords(const store::PstStore& st, const store::PropertyList& props, FolderPlace place,
                        const fs::path& path, const std::vector<uint8_t>& entryId) {
    platform::FileRewriter out(path);
    std::string s(kFolderMagic, 4);
    Put32(s, kVersion);
    Put8(s, static_cast<uint8_t>(place));
    out.Append(s);
    std::string head;
    if (!entryId.empty() && PropertyHead(st, store::tag::kEntryId, store::kPtypBinary, head)) {
        Put8(head, kValueHere);
        Put32(head, static_cast<uint32_t>(entryId.size()));
        out.Append(head);
        out.Append(entryId.data(), entryId.size());
    }
    for (const store::PropertyRecord& r : props) {
        if (r.type == store::kPtypObject || (!entryId.empty() && r.id == store::tag::kEntryId) ||
            !PropertyHead(st, r.id, r.type, head))
            continue;
        std::vector<uint8_t> value;
        if (!r.valueFile.empty()) {
            auto bytes = props.GetBytes(r.id);
            if (!bytes || &r != props.FindProperty(r.id)) continue;
            value = std::move(*bytes);
        } else {
            value.assign(r.data.begin(), r.data.begin() + r.length);
        }
        Put8(head, kValueHere);
        Put32(head, static_cast<uint32_t>(value.size()));
        out.Append(head);
        out.Append(value.data(), value.size());
    }
    return out.Finish();
}

RecordsRead ReadItemRecords(const fs::path& folder, const fs::path& realFolder, ItemRecords& out,
                            std::wstring& error) {
    out = ItemRecords{};
    const fs::path file = folder / kItemRecordsFileName;
    int fd = -1;
    uint64_t size = 0;
    std::wstring why;
    const OpenResult r = OpenInside(folder, realFolder, file, kMaxItemRecordsBytes, fd, size, why);
    if (r == OpenResult::Missing) return RecordsRead::Missing;
    if (r == OpenResult::Refused) {
        error = L"The item records cannot be used: " + why + L".";
        return RecordsRead::Damaged;
    }
    FdCloser closer{fd};
    BufferedFile in(fd);
    const std::wstring what = L"The item records \"" + platform::Utf8ToWide(kItemRecordsFileName) + L"\"";
    RecordReader reader(in, size, file, folder, realFolder, what, error);
    if (!reader.Magic(kItemMagic) || !reader.TopMessage(out)) {
        out = ItemRecords{};
        return RecordsRead::Damaged;
    }
    return RecordsRead::Read;
}

namespace {

bool FolderRecordsFrom(BufferedFile& in, uint64_t size, const std::wstring& what, FolderRecords& out,
                       std::wstring& error) {
    out = FolderRecords{};
    RecordReader reader(in, size, {}, {}, {}, what, error);
    uint8_t place = 0;
    if (!reader.Magic(kFolderMagic) || !reader.U8(place)) return false;
    if (place > static_cast<uint8_t>(FolderPlace::Wastebasket)) {
        error = what + L" gives an unknown place " + N(place) + L".";
        return false;
    }
    out.place = static_cast<FolderPlace>(place);
    if (!reader.PropertiesToEnd(out.props)) {
        out = FolderRecords{};
        return false;
    }
    return true;
}

}  // namespace

bool ReadFolderRecords(const fs::path& path, FolderRecords& out, std::wstring& error) {
    std::error_code ec;
    const fs::path folder = path.parent_path();
    const fs::path real = fs::canonical(folder, ec);
    int fd = -1;
    uint64_t size = 0;
    std::wstring why;
    const OpenResult r = OpenInside(folder, ec ? fs::path() : real, path, kMaxFolderRecordsBytes, fd, size, why);
    const std::wstring what = L"The folder records \"" + platform::PathToWide(path.filename()) + L"\"";
    if (r == OpenResult::Missing) {
        error = what + L" are missing.";
        return false;
    }
    if (r == OpenResult::Refused) {
        error = what + L" cannot be used: " + why + L".";
        return false;
    }
    FdCloser closer{fd};
    BufferedFile in(fd);
    return FolderRecordsFrom(in, size, what, out, error);
}

}  // namespace handoff
