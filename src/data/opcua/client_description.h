// How the gateway names itself to the OPC UA server: in the session it
// creates and in the client certificate it generates.
#pragma once

namespace velmora {

inline constexpr const char* kClientApplicationUri = "urn:tavix:velmora-feeding-interface";
inline constexpr const char* kClientApplicationName = "Velmora Feeding Interface";
inline constexpr const char* kClientProductUri = "urn:tavix:velmora-feeding-interface";
inline constexpr const char* kClientSessionName = "velmora-feeding-interface";

}  // namespace velmora
