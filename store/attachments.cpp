#include "store/attachments.h"

#include <algorithm>
#include <fstream>

#include "store/layout.h"
#include "store/node_ids.h"
#include "store/property_context.h"
#include "store/pst_store.h"
#include "store/value_sink.h"

namespace fs = std::filesystem;

namespace store {

namespace {
constexpr uint16_t kPidTagDisplayName = 0x3001;
constexpr uint16_t kPidTagAttachFilename = 0x3704;
constexpr uint16_t kPidTagAttachLongFilename = 0x3707;
constexpr uint16_t kPidTagAttachMimeTag = 0x370E;
constexpr uint16_t kPidTagAttachContentId = 0x3712;

// The subnode holding an attachment's data, or 0 when the data is held in
// the attachment's heap. A value read from the heap is data even when it
// happens to be 4 or 8 bytes long; only an id the property context gave as
// a subnode, or an object value (subnode id and size), names a subnode.
uint64_t DataSubnodeOf(const PropertyRecord* r) {
    if (r == nullptr) return 0;
    if (r->subnodeReference && r->length == 4) return Le32(r->data.data());
    // An object value read from a subnode or kept in a file is content already, so only an 8-byte
    // one from the heap counts as a reference. Its first four bytes are the subnode id.
    if (r->type == kPtypObject && r->valueFile.empty() && !r->fromSubnode && r->length == 8) return Le32(r->data.data());
    return 0;
}

// The length test comes first, so a short or empty buffer is refused before it is indexed.
bool IsMessageHeap(const uint8_t* b, size_t n) { return n >= 4 && b[layout::kHeapSignatureAt] == layout::kHeapSignature && b[layout::kHeapClientAt] == layout::kHeapClientProperties; }
}  // namespace

AttachmentRecord::~AttachmentRecord() { RemoveDataFile(); }

AttachmentRecord::AttachmentRecord(AttachmentRecord&& o) noexcept
    : subnodeId(o.subnodeId),
      props(std::move(o.props)),
      subnodes(std::move(o.subnodes)),
      name(std::move(o.name)),
      mimeType(std::move(o.mimeType)),
      contentId(std::move(o.contentId)),
      hasData(o.hasData),
      dataSize(o.dataSize),
      dataFile(std::move(o.dataFile)),
      inlineData(std::move(o.inlineData)),
      embedded(o.embedded),
      embeddedProps(std::move(o.embeddedProps)),
      embeddedSubnodes(std::move(o.embeddedSubnodes)) {
    // A moved-from path has an unspecified value. Without the clear, the destructor of the source
    // could delete the file that now belongs to this record.
    o.dataFile.clear();
}

AttachmentRecord& AttachmentRecord::operator=(AttachmentRecord&& o) noexcept {
    // Without this test a self-move would delete the record's own data file on the next line.
    if (this == &o) return *this;
    // The old file goes before its path is overwritten, or nothing would be left to delete it by.
    RemoveDataFile();
    subnodeId = o.subnodeId;
    props = std::move(o.props);
    subnodes = std::move(o.subnodes);
    name = std::move(o.name);
    mimeType = std::move(o.mimeType);
    contentId = std::move(o.contentId);
    hasData = o.hasData;
    dataSize = o.dataSize;
    dataFile = std::move(o.dataFile);
    o.dataFile.clear();
    inlineData = std::move(o.inlineData);
    embedded = o.embedded;
    embeddedProps = std::move(o.embeddedProps);
    embeddedSubnodes = std::move(o.embeddedSubnodes);
    return *this;
}

void AttachmentRecord::RemoveDataFile() {
    if (dataFile.empty()) return;
    std::error_code ec;
    fs::remove(dataFile, ec);
    dataFile.clear();
}

// Passes the file to the caller, who must delete it from now on. hasData and dataSize keep their
// values, although DataBytes no longer finds the content.
fs::path AttachmentRecord::TakeDataFile() {
    fs::path p = std::move(dataFile);
    dataFile.clear();
    return p;
}

// An empty result can mean empty content, a file over kMaxValueBytes or a failed read; a partly
// read file is never returned.
std::vector<uint8_t> AttachmentRecord::DataBytes() const {
    if (dataFile.empty()) return std::vector<uint8_t>(inlineData.begin(), inlineData.end());
    std::vector<uint8_t> out;
    std::error_code ec;
    const uintmax_t size = fs::file_size(dataFile, ec);
    if (ec || size > kMaxValueBytes) return out;
    std::ifstream in(dataFile, std::ios::binary);
    out.resize(static_cast<size_t>(size));
    if (!in || !in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size))) out.clear();
    return out;
}

// Leaves out only the attachment table itself. Other subnodes that are no attachments stay in the
// list and are turned down by ReadAttachment.
std::vector<uint64_t> AttachmentCandidates(const SubnodeList& messageSubnodes) {
    std::vector<uint64_t> out;
    for (uint64_t nid : messageSubnodes.nid)
        if (nid != kNidAttachmentTable) out.push_back(nid);
    return out;
}

bool ReadAttachment(PstStore& st, uint64_t subnodeId, const SubnodeList& messageSubnodes, AttachmentRecord& out,
                    bool readData, bool namelessToo) {
    out = AttachmentRecord{};
    out.subnodeId = subnodeId;

    // The candidate's data is taken as it is read, decoded, without the
    // first-block treatment a node's data gets.
    std::vector<uint8_t> pc;
    uint64_t ownSub = 0;
    if (!ReadSubnodeBytes(st, subnodeId, messageSubnodes, kMaxValueBytes, pc, &ownSub)) return false;
    // Only a heap holding a property context can be an attachment; tables
    // and raw values stop here without their subnodes being read.
    if (!IsMessageHeap(pc.data(), pc.size())) return false;
    st.ReadSubnodeList(ownSub, out.subnodes);
    ReadPropertyContext(st, pc.data(), pc.size(), out.props, out.subnodes, nullptr, false);

    out.name = out.props.GetString(kPidTagDisplayName);
    if (out.name.empty()) out.name = out.props.GetString(kPidTagAttachLongFilename);
    if (out.name.empty()) out.name = out.props.GetString(kPidTagAttachFilename);
    if (out.name.empty() && !namelessToo) {
        out = AttachmentRecord{};
        return false;
    }
    out.mimeType = out.props.GetString(kPidTagAttachMimeTag);
    out.contentId = out.props.GetString(kPidTagAttachContentId);
    if (!readData) return true;

    const PropertyRecord* dataRecord = out.props.FindProperty(tag::kAttachDataBinary);
    const uint64_t dataSubnode = DataSubnodeOf(dataRecord);
    if (dataSubnode != 0) {
        uint64_t dataSub = 0;
        std::string held;
        fs::path path;
        const uint64_t size = ReadSubnodeValue(st, dataSubnode, out.subnodes, st.memoryValueBytes(), held, path, &dataSub);
        if (size == 0) return true;
        out.hasData = true;
        out.dataSize = size;
        uint8_t head[4] = {};
        if (path.empty()) {
            // Small enough to stay in memory.
            out.inlineData = std::move(held);
            std::copy_n(reinterpret_cast<const uint8_t*>(out.inlineData.data()), std::min<size_t>(4, out.inlineData.size()),
                        head);
        } else {
            out.dataFile = path;
            std::ifstream in(path, std::ios::binary);
            in.read(reinterpret_cast<char*>(head), sizeof head);
        }
        if (size >= 4 && IsMessageHeap(head, 4)) {
            const std::vector<uint8_t> bytes = out.DataBytes();
            out.embedded = true;
            st.ReadSubnodeList(dataSub, out.embeddedSubnodes);
            ReadPropertyContext(st, bytes.data(), bytes.size(), out.embeddedProps, out.embeddedSubnodes, nullptr,
                                false);
        }
        return true;
    }
    if (dataRecord != nullptr && dataRecord->length > 0 && !dataRecord->subnodeReference) {
        out.hasData = true;
        out.dataSize = dataRecord->length;
        out.inlineData.assign(reinterpret_cast<const char*>(dataRecord->data.data()), dataRecord->length);
    }
    return true;
}

std::vector<AttachmentRecord> ReadAttachments(PstStore& st, const SubnodeList& messageSubnodes, bool readData) {
    std::vector<AttachmentRecord> out;
    for (uint64_t nid : AttachmentCandidates(messageSubnodes)) {
        // A stop ends the loop with the attachments read so far, so a short list alone does not
        // show that the message had no more.
        if (st.Stopped()) break;
        AttachmentRecord a;
        if (ReadAttachment(st, nid, messageSubnodes, a, readData)) out.push_back(std::move(a));
    }
    return out;
}

}  // namespace store
