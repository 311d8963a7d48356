// A real Mosquitto broker for tests, on free loopback ports, with three
// listeners: plain (anonymous), TLS (server certificate signed by a test CA
// made with openssl at run time) and plain with user name and password.
//
//   velmora::testing::MosquittoBroker broker;
//   ASSERT_TRUE(broker.start()) << broker.lastError();
//   ... connect to broker.plainAddress() / tlsAddress() / authAddress() ...
//   broker.stop(); ASSERT_TRUE(broker.start());   // same ports again
//
// It writes everything into its own temporary directory, removed at the end,
// and stops only the process it started, by its PID.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::testing {

class MosquittoBroker {
 public:
  MosquittoBroker();
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  // Starts mosquitto (making the certificates and configuration the first
  // time) and waits until every listener accepts connections. False, with
  // lastError() saying why, when it does not come up.
  bool start(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Ends the broker (SIGTERM, then SIGKILL) and waits for it.
  void stop();
  bool running() const { return pid_ > 0; }
  const std::string& lastError() const { return error_; }

  int plainPort() const { return ports_[0]; }
  int tlsPort() const { return ports_[1]; }
  int authPort() const { return ports_[2]; }
  // "host:port", as the gateway's mqtt_broker setting takes it. The TLS
  // address uses the name in the server certificate ("localhost").
  std::string plainAddress() const;
  std::string tlsAddress() const;
  std::string authAddress() const;

  // The test CA's certificate (PEM), which signed the server certificate.
  std::filesystem::path caFile() const { return dir_ / "ca.crt"; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

  // The broker's log so far (log_type all: connections with their protocol
  // level, clean-session flag, keep-alive and user name; every packet).
  std::string log() const;
  // Waits until the log contains `text`.
  bool waitForLog(const std::string& text, std::chrono::milliseconds timeout) const;

  std::filesystem::path dir() const { return dir_; }

  // Makes a self-signed CA certificate and key with openssl. Empty on
  // success, else what failed.
  static std::string makeCa(const std::filesystem::path& certFile, const std::filesystem::path& keyFile,
                            const std::string& commonName);

 private:
  std::string prepare();
  void writeConfig() const;
  bool launch(std::chrono::milliseconds timeout);
  bool listening() const;

  std::filesystem::path dir_;
  std::vector<int> ports_;
  std::string user_ = "velmora";
  std::string password_ = "s3cret pass";
  pid_t pid_ = -1;
  bool prepared_ = false;
  bool everStarted_ = false;
  std::string error_;
};

// `count` distinct ports that were free on 127.0.0.1 a moment ago.
std::vector<int> freeLoopbackPorts(int count);

// Runs a program and waits for it; output goes to `outputFile` (appended)
// when given. The exit status, or -1 when it could not run.
int runProgram(const std::vector<std::string>& argv, const std::filesystem::path& outputFile = {});

}  // namespace velmora::testing
