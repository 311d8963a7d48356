// One simulator and one connected OpcuaClient shared by the tests of this
// executable, started at first use, since starting node-opcua costs many
// seconds on a loaded machine.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data/opcua/opcua_client.h"
#include "support/opcua_sim.h"

namespace velmora::test {

inline GlobalConfig SimConfig(const OpcuaSim& sim) {
  GlobalConfig config;
  config.OpcuaIpAddress = "127.0.0.1";
  config.OpcuaPort = std::to_string(sim.Port());
  return config;
}

struct SharedSimSession {
  SharedSimSession() {
    OpcuaSimOptions options;
    options.logRequests = true;
    options.maxNodesPerRead = 10;  // small, so group reads are split
    sim = std::make_unique<OpcuaSim>(options);
    if (!sim->Start()) {
      error = sim->LastError();
      return;
    }
    // No keep-alive (none without a handler): it has a test of its own.
    auto connected = NewOpcuaClient(SimConfig(*sim));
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

inline SharedSimSession& SharedSession() {
  static SharedSimSession session;
  return session;
}

class SimSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = SharedSession();
    ASSERT_TRUE(s.client) << "simulator did not start: " << s.error;
    sim_ = s.sim.get();
    client_ = s.client.get();
    sim_->ClearLog();
  }

  size_t CountRequests(const std::string& service) const {
    size_t n = 0;
    for (const auto& e : sim_->LogEntries()) n += e.value("service", "") == service;
    return n;
  }

  OpcuaSim* sim_ = nullptr;
  OpcuaClient* client_ = nullptr;
};

}  // namespace velmora::test
