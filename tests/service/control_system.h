// Plays the control system's side of the handshakes on a FakeNodeAccess:
// when the request-status node is raised to 10, the next reads of it return
// the answers scripted for the system number last written into the system
// node, and the status-value node holds that system's status.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_node_access.h"

namespace velmora::testing {

struct ControlSystem {
  std::string requestNode;
  std::string systemNode;
  std::string statusNode;                                      // empty for command exchanges
  std::map<int, std::vector<Result<opcua::Variant>>> answers;  // by system number
  std::map<int, opcua::Variant> statuses;                      // by system number

  void attach(FakeNodeAccess& nodes) const {
    auto self = std::make_shared<ControlSystem>(*this);
    auto system = std::make_shared<int>(0);
    nodes.onWrite([self, system](FakeNodeAccess& fake, const std::string& nodeId, const opcua::Variant& value) {
      if (nodeId == self->systemNode && value.get<int16_t>()) {
        *system = *value.get<int16_t>();
        auto status = self->statuses.find(*system);
        if (status != self->statuses.end()) fake.setValue(self->statusNode, status->second);
      }
      if (nodeId == self->requestNode && value.get<uint16_t>() && *value.get<uint16_t>() == 10) {
        auto answer = self->answers.find(*system);
        if (answer != self->answers.end()) fake.queueReads(self->requestNode, answer->second);
      }
    });
  }
};

}  // namespace velmora::testing
