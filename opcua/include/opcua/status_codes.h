// OPC UA status codes: the ones the stack itself produces or tests for, and
// lookups into the whole standard table (generated at build time).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace opcua {

namespace status {
// Checked against the standard table when the library is built.
inline constexpr uint32_t Good = 0x00000000;
inline constexpr uint32_t BadUnexpectedError = 0x80010000;
inline constexpr uint32_t BadInternalError = 0x80020000;
inline constexpr uint32_t BadOutOfMemory = 0x80030000;
inline constexpr uint32_t BadCommunicationError = 0x80050000;
inline constexpr uint32_t BadEncodingError = 0x80060000;
inline constexpr uint32_t BadDecodingError = 0x80070000;
inline constexpr uint32_t BadEncodingLimitsExceeded = 0x80080000;
inline constexpr uint32_t BadRequestTooLarge = 0x80B80000;
inline constexpr uint32_t BadResponseTooLarge = 0x80B90000;
inline constexpr uint32_t BadUnknownResponse = 0x80090000;
inline constexpr uint32_t BadTimeout = 0x800A0000;
inline constexpr uint32_t BadServiceUnsupported = 0x800B0000;
inline constexpr uint32_t BadShutdown = 0x800C0000;
inline constexpr uint32_t BadServerNotConnected = 0x800D0000;
inline constexpr uint32_t BadServerHalted = 0x800E0000;
inline constexpr uint32_t BadNothingToDo = 0x800F0000;
inline constexpr uint32_t BadTooManyOperations = 0x80100000;
inline constexpr uint32_t BadSecurityChecksFailed = 0x80130000;
inline constexpr uint32_t BadCertificateInvalid = 0x80120000;
inline constexpr uint32_t BadCertificateUntrusted = 0x801A0000;
inline constexpr uint32_t BadIdentityTokenInvalid = 0x80200000;
inline constexpr uint32_t BadIdentityTokenRejected = 0x80210000;
inline constexpr uint32_t BadSecureChannelIdInvalid = 0x80220000;
inline constexpr uint32_t BadNonceInvalid = 0x80240000;
inline constexpr uint32_t BadSessionIdInvalid = 0x80250000;
inline constexpr uint32_t BadSessionClosed = 0x80260000;
inline constexpr uint32_t BadSessionNotActivated = 0x80270000;
inline constexpr uint32_t BadRequestHeaderInvalid = 0x802A0000;
inline constexpr uint32_t BadNodeIdInvalid = 0x80330000;
inline constexpr uint32_t BadNodeIdUnknown = 0x80340000;
inline constexpr uint32_t BadAttributeIdInvalid = 0x80350000;
inline constexpr uint32_t BadNotReadable = 0x803A0000;
inline constexpr uint32_t BadNotWritable = 0x803B0000;
inline constexpr uint32_t BadTypeMismatch = 0x80740000;
inline constexpr uint32_t BadContinuationPointInvalid = 0x804A0000;
inline constexpr uint32_t BadNoContinuationPoints = 0x804B0000;
inline constexpr uint32_t BadTcpMessageTypeInvalid = 0x807E0000;
inline constexpr uint32_t BadTcpSecureChannelUnknown = 0x807F0000;
inline constexpr uint32_t BadTcpMessageTooLarge = 0x80800000;
inline constexpr uint32_t BadTcpInternalError = 0x80820000;
inline constexpr uint32_t BadTcpEndpointUrlInvalid = 0x80830000;
inline constexpr uint32_t BadSecureChannelClosed = 0x80860000;
inline constexpr uint32_t BadSecureChannelTokenUnknown = 0x80870000;
inline constexpr uint32_t BadSequenceNumberInvalid = 0x80880000;
inline constexpr uint32_t BadNotConnected = 0x808A0000;
inline constexpr uint32_t BadProtocolVersionUnsupported = 0x80BE0000;
inline constexpr uint32_t BadConnectionClosed = 0x80AE0000;
inline constexpr uint32_t BadInvalidState = 0x80AF0000;
inline constexpr uint32_t BadDisconnect = 0x80AD0000;
}  // namespace status

struct StatusInfo {
  std::string_view name;         // the standard's name, "BadNodeIdUnknown"
  std::string_view description;  // the standard's description
};

// The standard's entry for `code`. The low 16 bits (info bits) are ignored
// when the exact code is not in the table.
std::optional<StatusInfo> findStatus(uint32_t code);
// The code of a status name; accepts the standard's name ("BadNodeIdUnknown")
// and the error-text form ("StatusBadNodeIDUnknown").
std::optional<uint32_t> findStatusCode(std::string_view name);
// The error-text name: "Status" + the standard's name with "Id" written "ID",
// as in "StatusBadNodeIDUnknown"; "StatusUnknown" for a code not in the table.
std::string statusName(uint32_t code);
// "<description> <statusName> (0x<CODE>)", upper-case hexadecimal.
std::string statusText(uint32_t code);

}  // namespace opcua
