// The bindings file's schema: one table of fields per record, in the order the
// gateway writes them. Decoding (service_config_yaml.cpp), the text the gateway
// writes (the default file), the discovery rewrite and the list of node IDs the
// reachability check reads are all made from these tables, so a new key is one
// row here.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "configs/service_config.h"

namespace velmora::configs {

// What a text field holds for the reachability check.
enum class NodeRole {
  None,       // not a node ID
  Handshake,  // a node of the status or command handshake: read whenever set
  Value,      // a node of a publishing group: read when set and not the placeholder
};

template <class Record, class Member>
struct SchemaField {
  const char* key;
  Member Record::*member;
  NodeRole role = NodeRole::None;
};

template <class Record, class Member>
constexpr SchemaField<Record, Member> field(const char* key, Member Record::*member,
                                            NodeRole role = NodeRole::None) {
  return {key, member, role};
}

// Schema<Record>::fields: the record's keys, in the order they are written.
template <class Record>
struct Schema;

template <>
struct Schema<OpcuaNode> {
  static constexpr auto fields = std::make_tuple(
      field("title", &OpcuaNode::Title), field("datatype", &OpcuaNode::Datatype),
      field("path", &OpcuaNode::Path), field("nodeId", &OpcuaNode::NodeID, NodeRole::Value));
};

template <>
struct Schema<PublishValueConfigs> {
  static constexpr auto fields = std::make_tuple(field("topic", &PublishValueConfigs::Topic),
                                                 field("interval_s", &PublishValueConfigs::Interval),
                                                 field("endpoints", &PublishValueConfigs::Endpoints));
};

template <>
struct Schema<PublishingStatusBindings> {
  static constexpr auto fields = std::make_tuple(
      field("requestStatusNodeId", &PublishingStatusBindings::RequestStatusNodeID, NodeRole::Handshake),
      field("statusValueNodeId", &PublishingStatusBindings::StatusValueNodeID, NodeRole::Handshake),
      field("systemNodeId", &PublishingStatusBindings::SystemNodeID, NodeRole::Handshake),
      field("systemLengthNodeId", &PublishingStatusBindings::SystemLengthNodeID, NodeRole::Handshake));
};

template <>
struct Schema<PublishingStatusConfig> {
  static constexpr auto fields = std::make_tuple(field("topic", &PublishingStatusConfig::Topic),
                                                 field("interval_s", &PublishingStatusConfig::Interval),
                                                 field("bindings", &PublishingStatusConfig::Bindings));
};

template <>
struct Schema<Binding> {
  static constexpr auto fields =
      std::make_tuple(field("requestStatusNodeId", &Binding::RequestStatusNodeID, NodeRole::Handshake),
                      field("commandNodeId", &Binding::CommandNodeID, NodeRole::Handshake),
                      field("systemNodeId", &Binding::SystemNodeID, NodeRole::Handshake),
                      field("systemLengthNodeId", &Binding::SystemLengthNodeID, NodeRole::Handshake));
};

template <>
struct Schema<SubscribeStatusConfig> {
  static constexpr auto fields = std::make_tuple(field("topic", &SubscribeStatusConfig::Topic),
                                                 field("bindings", &SubscribeStatusConfig::Bindings));
};

template <>
struct Schema<DiscoveryConfig> {
  static constexpr auto fields = std::make_tuple(
      field("enabled", &DiscoveryConfig::Enabled), field("rootNodeId", &DiscoveryConfig::RootNodeID),
      field("maxDepth", &DiscoveryConfig::MaxDepth), field("autoUpdate", &DiscoveryConfig::AutoUpdate));
};

template <>
struct Schema<ServiceConfig> {
  static constexpr auto fields =
      std::make_tuple(field("publishingValues", &ServiceConfig::PublishValueBindings),
                      field("publishingStatus", &ServiceConfig::PublishingStatusConfig),
                      field("subscribingStatus", &ServiceConfig::SubscribeStatusConfig),
                      field("systemMapping", &ServiceConfig::SystemMapping),
                      field("discovery", &ServiceConfig::Discovery));
};

// Calls `visit(field)` for each field of Record, in table order.
template <class Record, class Visit>
constexpr void forEachField(Visit&& visit) {
  std::apply([&](const auto&... fields) { (visit(fields), ...); }, Schema<Record>::fields);
}

// The key of a member in its record's table, e.g. keyOf(&OpcuaNode::NodeID) is "nodeId".
template <class Record, class Member>
constexpr const char* keyOf(Member Record::*member) {
  const char* key = nullptr;
  forEachField<Record>([&](const auto& f) {
    if constexpr (std::is_same_v<decltype(f.member), Member Record::*>) {
      if (f.member == member) key = f.key;
    }
  });
  return key;
}

template <class T>
concept SchemaRecord = requires { Schema<T>::fields; };

template <class T>
concept SchemaRecordList = requires { typename T::value_type; } && SchemaRecord<typename T::value_type>;

// Every node ID the record holds with its role, in table order (lists in
// their order), empty ones included.
template <class Record, class Out>
void forEachNodeID(const Record& record, Out&& out) {
  forEachField<Record>([&](const auto& f) {
    using Member = std::remove_cvref_t<decltype(record.*(f.member))>;
    const Member& value = record.*(f.member);
    if constexpr (std::is_same_v<Member, std::string>) {
      if (f.role != NodeRole::None) out(value, f.role);
    } else if constexpr (SchemaRecord<Member>) {
      forEachNodeID(value, out);
    } else if constexpr (SchemaRecordList<Member>) {
      for (const auto& item : value) forEachNodeID(item, out);
    }
  });
}

}  // namespace velmora::configs
