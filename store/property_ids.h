#pragma once

#include <cstdint>

// Property types and the property ids the code reads or writes by id,
// named once for the reader, the item code and the engine's writers. Named
// properties reached by their LID in PSETID_Appointment are listed apart.
namespace store {

enum : uint16_t {
    kPtypInteger16 = 0x0002,
    kPtypInteger32 = 0x0003,
    kPtypFloating32 = 0x0004,
    kPtypFloating64 = 0x0005,
    kPtypCurrency = 0x0006,
    kPtypFloatingTime = 0x0007,
    kPtypErrorCode = 0x000A,
    kPtypBoolean = 0x000B,
    kPtypObject = 0x000D,
    kPtypInteger64 = 0x0014,
    kPtypString8 = 0x001E,
    kPtypString = 0x001F,
    kPtypTime = 0x0040,
    kPtypGuid = 0x0048,
    kPtypServerId = 0x00FB,
    kPtypRestriction = 0x00FD,
    kPtypRuleAction = 0x00FE,
    kPtypBinary = 0x0102,
    kPtypMultipleBinary = 0x1102,
    // Set on a type for a multi-valued property.
    kMultipleValues = 0x1000,
};

}  // namespace store

namespace store::tag {

constexpr uint16_t kImportance = 0x0017;
constexpr uint16_t kMessageClass = 0x001A;
constexpr uint16_t kSubject = 0x0037;
constexpr uint16_t kClientSubmitTime = 0x0039;
constexpr uint16_t kSubjectPrefix = 0x003D;
constexpr uint16_t kSentRepresentingName = 0x0042;
constexpr uint16_t kSentRepresentingAddrType = 0x0064;
constexpr uint16_t kSentRepresentingEmailAddress = 0x0065;
constexpr uint16_t kTransportHeaders = 0x007D;
constexpr uint16_t kSenderName = 0x0C1A;
constexpr uint16_t kSenderAddrType = 0x0C1E;
constexpr uint16_t kSenderEmailAddress = 0x0C1F;
constexpr uint16_t kDisplayBcc = 0x0E02;
constexpr uint16_t kDisplayCc = 0x0E03;
constexpr uint16_t kDisplayTo = 0x0E04;
constexpr uint16_t kDeliveryTime = 0x0E06;
constexpr uint16_t kMessageFlags = 0x0E07;
constexpr uint16_t kBody = 0x1000;
constexpr uint16_t kRtfCompressed = 0x1009;
constexpr uint16_t kHtml = 0x1013;
constexpr uint16_t kIconIndex = 0x1080;
constexpr uint16_t kFlagStatus = 0x1090;
constexpr uint16_t kSenderSmtpAddress = 0x5D01;
constexpr uint16_t kSentRepresentingSmtpAddress = 0x5D02;
// The sender's SMTP address as some stores keep it, at a fixed id in the
// named range.
constexpr uint16_t kSenderSmtpNamed = 0x8235;

// Recipients, attachments and the objects a store keeps.
constexpr uint16_t kRecipientType = 0x0C15;
constexpr uint16_t kMessageSize = 0x0E08;
constexpr uint16_t kHasAttachments = 0x0E1B;
constexpr uint16_t kAttachSize = 0x0E20;
constexpr uint16_t kAttachNumber = 0x0E21;
constexpr uint16_t kRecordKey = 0x0FF9;
constexpr uint16_t kObjectType = 0x0FFE;
constexpr uint16_t kEntryId = 0x0FFF;
constexpr uint16_t kInternetMessageId = 0x1035;
constexpr uint16_t kRowId = 0x3000;
constexpr uint16_t kDisplayName = 0x3001;
constexpr uint16_t kAddressType = 0x3002;
constexpr uint16_t kEmailAddress = 0x3003;
constexpr uint16_t kCreationTime = 0x3007;
constexpr uint16_t kLastModificationTime = 0x3008;
constexpr uint16_t kSearchKey = 0x300B;
constexpr uint16_t kStoreSupportMask = 0x340D;
constexpr uint16_t kValidFolderMask = 0x35DF;
constexpr uint16_t kIpmSubtreeEntryId = 0x35E0;
constexpr uint16_t kIpmWastebasketEntryId = 0x35E3;
constexpr uint16_t kFinderEntryId = 0x35E7;
constexpr uint16_t kContentCount = 0x3602;
constexpr uint16_t kContentUnreadCount = 0x3603;
constexpr uint16_t kSubfolders = 0x360A;
constexpr uint16_t kContainerClass = 0x3613;
constexpr uint16_t kAttachDataBinary = 0x3701;   // also the embedded message's object
constexpr uint16_t kAttachExtension = 0x3703;
constexpr uint16_t kAttachFilename = 0x3704;
constexpr uint16_t kAttachMethod = 0x3705;
constexpr uint16_t kAttachLongFilename = 0x3707;
constexpr uint16_t kRenderingPosition = 0x370B;
constexpr uint16_t kAttachMimeTag = 0x370E;
constexpr uint16_t kAttachContentId = 0x3712;
constexpr uint16_t kDisplayType = 0x3900;
constexpr uint16_t kSmtpAddress = 0x39FE;
constexpr uint16_t kInternetCodepage = 0x3FDE;
constexpr uint16_t kRecipientDisplayName = 0x5FF6;
constexpr uint16_t kLtpRowId = 0x67F2;
constexpr uint16_t kLtpRowVersion = 0x67F3;
constexpr uint16_t kPstPassword = 0x67FF;

// The name-to-id map's properties: its bucket count, GUID, entry and
// string streams, and the buckets from 0x1000 on.
constexpr uint16_t kNameidBucketCount = 0x0001;
constexpr uint16_t kNameidStreamGuid = 0x0002;
constexpr uint16_t kNameidStreamEntry = 0x0003;
constexpr uint16_t kNameidStreamString = 0x0004;
constexpr uint16_t kNameidBucketBase = 0x1000;

}  // namespace store::tag

namespace store::lid {

// PSETID_Appointment.
constexpr uint32_t kAppointmentStart = 0x820D;
constexpr uint32_t kAppointmentEnd = 0x820E;
constexpr uint32_t kLocation = 0x8208;

}  // namespace store::lid
