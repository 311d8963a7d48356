// Launcher for the control-system simulator (tests/sim/server.js, node-opcua):
// starts it on a loopback port, waits for its ready line, and stops it by PID.
//
//   velmora::testing::OpcuaSim sim;
//   ASSERT_TRUE(sim.start()) << sim.lastError();
//   ... connect to sim.endpointUrl() ...
//   auto writes = sim.writes();   // every write item seen, in order, with its OPC UA type
//
// Address space (ns=1 is "urn:velmora:control-system-sim", ns=2 "urn:velmora:sim:values",
// ns=3 "urn:velmora:sim:odd;100%" with only ns=3;s=Pump_nsu=2):
//   ns=1;s=ServerInterfaces (folder below Objects)
//     ApiFeeding            ns=1;s=ApiFeeding
//       GetApiData          ns=1;s=ApiFeeding.GetApiData.{requestStatus,state,system,systems}
//       SetApiData          ns=1;s=ApiFeeding.SetApiData.{requestStatus,command,system,systems}
//     Values                ns=2;s=Values.<Type> and ns=2;s=Values.<Type>Array for every built-in type,
//                           Values.Int32Matrix, Values.EmptyDoubleArray, Values.Null, Values.ReadOnly
//     PlantTavix1           marker with GetApiData and SetApiData (ns=1;s=PlantTavix1.GetApiData...)
//     TavixLine2            marker with SetApiData only
//   ns=1;s=BrowseTests (folder below Objects): Big (1,500 children), Mixed, ComponentsOnly,
//     PropertiesOnly, Shared (Left/Right both organize Common), Level1..Level5
// tests/sim/README.md lists the served values and the handshake configuration.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::testing {

struct OpcuaSimOptions {
  std::uint16_t port = 0;  // 0: the simulator picks a free port; kept for restarts
  // Handshake configuration as JSON (see tests/sim/README.md), e.g.
  // {"systems": 3, "status": {"bySystem": {"2": {"answer": 40}}}}. Empty: defaults.
  std::string configJson;
  bool secure = false;    // also offer Basic256Sha256 Sign and SignAndEncrypt
  bool signOnly = false;  // with secure: Basic256Sha256 Sign only
  bool noneEndpoint = true;
  bool allowAnonymous = true;
  bool rejectUnknownCertificates = false;
  std::vector<std::pair<std::string, std::string>> users;  // accepted user-name logins
  std::optional<std::uint32_t> tokenLifetimeMs;
  std::optional<std::uint32_t> maxNodesPerRead;
  std::optional<std::uint32_t> maxNodesPerWrite;
  std::optional<std::uint32_t> maxNodesPerBrowse;
  std::optional<std::uint32_t> maxReferencesPerNode;
  bool logRequests = false;  // also log Read/Browse/BrowseNext requests
  std::vector<std::string> extraArgs;
  // Starting node-opcua takes several seconds, far more on a loaded machine.
  std::chrono::milliseconds readyTimeout = std::chrono::seconds(180);
};

// One write item the simulator received.
struct SimWrite {
  std::string node;  // e.g. "ns=1;s=ApiFeeding.GetApiData.requestStatus"
  std::string type;  // OPC UA built-in type name of the written variant, e.g. "UInt16"
  nlohmann::json value;
};

class OpcuaSim {
 public:
  explicit OpcuaSim(OpcuaSimOptions options = {});
  ~OpcuaSim();
  OpcuaSim(const OpcuaSim&) = delete;
  OpcuaSim& operator=(const OpcuaSim&) = delete;

  // Starts the simulator and waits for its ready line. False with lastError() on failure.
  bool start();
  // Ends it gracefully (SIGTERM; SIGKILL after 10 s) and reaps it.
  void stop();
  // Ends it at once (SIGKILL), as a crashed or unplugged controller.
  void kill();
  // Stop, then Start on the same port with the same certificate store.
  bool restart();
  bool running() const { return pid_ > 0; }

  std::uint16_t port() const { return port_; }
  std::string endpointUrl() const;                                 // "opc.tcp://127.0.0.1:<port>"
  const std::string& serverCertPath() const { return certPath_; }  // DER
  const std::string& writeLogPath() const { return writeLogPath_; }
  const std::string& stderrPath() const { return stderrPath_; }
  const std::string& directory() const { return dir_; }
  pid_t pid() const { return pid_; }
  const std::string& lastError() const { return error_; }

  // Replaces the handshake configuration; a running simulator re-reads it (SIGHUP).
  // Returns once the simulator confirmed the reload (or false on time-out).
  bool setConfig(const std::string& configJson);

  // Every log entry so far, in order ({"service": "Write"|"Answer"|"Read"|..., ...}).
  std::vector<nlohmann::json> logEntries() const;
  // The write items so far, in order.
  std::vector<SimWrite> writes() const;
  // Forgets the log so far.
  void clearLog();
  // Polls the log until `done` holds (true) or `timeout` passes (false).
  bool waitForLog(const std::function<bool(const std::vector<nlohmann::json>&)>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // The last lines of the simulator's standard error, for failure messages.
  std::string stderrTail(std::size_t maxBytes = 4000) const;

 private:
  bool spawn();
  bool waitReady();
  void signal(int sig, std::chrono::milliseconds grace);
  bool ownedHere() const;

  OpcuaSimOptions options_;
  pid_t owner_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string dir_;
  std::string configPath_;
  std::string writeLogPath_;
  std::string stdoutPath_;
  std::string stderrPath_;
  std::string certPath_;
  std::string error_;
};

// Folder of tests/sim: $VELMORA_SIM_DIR, else $VELMORA_SOURCE_DIR/tests/sim, else the source tree.
std::string simDirectory();

}  // namespace velmora::testing
