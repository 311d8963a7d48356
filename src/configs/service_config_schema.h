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
constexpr SchemaField<Record, Member> field(const char* key, Member Record::*member, NodeRole role = NodeRole::None) {
  return {key, member, role};
}

// Schema<Record>::fields: the record's keys, in the order they are written.
template <class Record>
struct Schema;

template <>
struct Schema<OpcuaNode> {
  static constexpr auto fields =
      std::make_tuple(field("title", &OpcuaNode::title), field("datatype", &OpcuaNode::datatype),
                      field("path", &OpcuaNode::path), field("nodeId", &OpcuaNode::nodeId, NodeRole::Value));
};

template <>
struct Schema<PublishValueConfigs> {
  static constexpr auto fields =
      std::make_tuple(field("topic", &PublishValueConfigs::topic), field("interval_s", &PublishValueConfigs::interval),
                      field("endpoints", &PublishValueConfigs::endpoints));
};

template <>
struct Schema<PublishingStatusBindings> {
  static constexpr auto fields =
      std::make_tuple(field("requestStatusNodeId", &PublishingStatusBindings::requestStatusNodeId, NodeRole::Handshake),
                      field("statusValueNodeId", &PublishingStatusBindings::statusValueNodeId, NodeRole::Handshake),
                      field("systemNodeId", &PublishingStatusBindings::systemNodeId, NodeRole::Handshake),
                      field("systemLengthNodeId", &PublishingStatusBindings::systemLengthNodeId, NodeRole::Handshake));
};

template <>
struct Schema<PublishingStatusConfig> {
  static constexpr auto fields = std::make_tuple(field("topic", &PublishingStatusConfig::topic),
                                                 field("interval_s", &PublishingStatusConfig::interval),
                                                 field("bindings", &PublishingStatusConfig::bindings));
};

template <>
struct Schema<Binding> {
  static constexpr auto fields =
      std::make_tuple(field("requestStatusNodeId", &Binding::requestStatusNodeId, NodeRole::Handshake),
                      field("commandNodeId", &Binding::commandNodeId, NodeRole::Handshake),
                      field("systemNodeId", &Binding::systemNodeId, NodeRole::Handshake),
                      field("systemLengthNodeId", &Binding::systemLengthNodeId, NodeRole::Handshake));
};

template <>
struct Schema<SubscribeStatusConfig> {
  static constexpr auto fields = std::make_tuple(field("topic", &SubscribeStatusConfig::topic),
                                                 field("bindings", &SubscribeStatusConfig::bindings));
};

template <>
struct Schema<DiscoveryConfig> {
  static constexpr auto fields =
      std::make_tuple(field("enabled", &DiscoveryConfig::enabled), field("rootNodeId", &DiscoveryConfig::rootNodeId),
                      field("maxDepth", &DiscoveryConfig::maxDepth), field("autoUpdate", &DiscoveryConfig::autoUpdate));
};

template <>
struct Schema<ServiceConfig> {
  static constexpr auto fields = std::make_tuple(field("publishingValues", &ServiceConfig::publishValueBindings),
                                                 field("publishingStatus", &ServiceConfig::publishingStatusConfig),
                                                 field("subscribingStatus", &ServiceConfig::subscribeStatusConfig),
                                                 field("systemMapping", &ServiceConfig::systemMapping),
                                                 field("discovery", &ServiceConfig::discovery));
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
concept SchemaRecord = requires {
  Schema<T>::fields;
};

template <class T>
concept SchemaRecordList = requires {
  typename T::value_type;
}
&&SchemaRecord<typename T::value_type>;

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
