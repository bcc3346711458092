#pragma once

#include <cstdint>

// The property tags the item code reads by id, named once. Named
// properties reached by their LID in PSETID_Appointment are listed apart.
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
constexpr uint16_t kSenderSmtpAddress = 0x5D01;
constexpr uint16_t kSentRepresentingSmtpAddress = 0x5D02;
// The sender's SMTP address as some stores keep it, at a fixed id in the
// named range.
constexpr uint16_t kSenderSmtpNamed = 0x8235;

}  // namespace store::tag

namespace store::lid {

// PSETID_Appointment.
constexpr uint32_t kAppointmentStart = 0x820D;
constexpr uint32_t kAppointmentEnd = 0x820E;
constexpr uint32_t kLocation = 0x8208;

}  // namespace store::lid
