// One simulator and one connected OpcuaClient shared by the tests of this
// executable, started at first use, since starting node-opcua costs many
// seconds on a loaded machine.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data/opcua/opcua_client.h"
#include "support/opcua_sim.h"

namespace velmora::testing {

inline GlobalConfig simConfig(const OpcuaSim& sim) {
  GlobalConfig config;
  config.opcuaIpAddress = "127.0.0.1";
  config.opcuaPort = std::to_string(sim.port());
  return config;
}

struct SharedSimSession {
  SharedSimSession() {
    OpcuaSimOptions options;
    options.logRequests = true;
    options.maxNodesPerRead = 10;  // small, so group reads are split
    sim = std::make_unique<OpcuaSim>(options);
    if (!sim->start()) {
      error = sim->lastError();
      return;
    }
    // No keep-alive (none without a handler): it has a test of its own.
    auto connected = newOpcuaClient(simConfig(*sim));
    if (!connected) {
      error = connected.error().message();
      return;
    }
    client = *connected;
  }
  ~SharedSimSession() {
    client.reset();
    sim.reset();
  }
  std::unique_ptr<OpcuaSim> sim;
  std::shared_ptr<OpcuaClient> client;
  std::string error;
};

inline SharedSimSession& sharedSession() {
  static SharedSimSession session;
  return session;
}

class SimSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = sharedSession();
    ASSERT_TRUE(s.client) << "simulator did not start: " << s.error;
    sim_ = s.sim.get();
    client_ = s.client.get();
    sim_->clearLog();
  }

  size_t countRequests(const std::string& service) const {
    size_t n = 0;
    for (const auto& e : sim_->logEntries()) n += e.value("service", "") == service;
    return n;
  }

  OpcuaSim* sim_ = nullptr;
  OpcuaClient* client_ = nullptr;
};

}  // namespace velmora::testing
