// Runs the real gateway binary for end-to-end tests, in a private mount
// namespace (tests/e2e/isolate.sh) so its fixed directories never touch the
// host: as root a mount namespace, otherwise an unprivileged user namespace
// whose root is the caller, with a mount namespace of its own. Captures
// standard output and standard error to files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace velmora::testing {

class GatewayProcess {
 public:
  // A fresh state directory (overlay uppers, seed) and working directory.
  GatewayProcess();
  ~GatewayProcess();  // kills the gateway if it still runs
  GatewayProcess(const GatewayProcess&) = delete;
  GatewayProcess& operator=(const GatewayProcess&) = delete;

  // Paths as the gateway sees them.
  std::filesystem::path workDir() const { return work_; }
  // Host path of a file that the gateway wrote under /etc, /var/lib or /var/log
  // (e.g. hostPath("/etc/tavix-gateway/velmora/velmora-bindings.yaml")).
  std::filesystem::path hostPath(const std::string& absolute) const;
  // Places a file at an absolute path inside the namespace before the start.
  void seedFile(const std::string& absolute, const std::string& content);
  // Places a file in the working directory.
  void workFile(const std::string& relative, const std::string& content);

  void setEnv(const std::string& name, const std::string& value) { env_[name] = value; }
  // The broker ("host:port") and the OPC UA server on 127.0.0.1:`opcuaPort`.
  void setPeers(const std::string& mqttBroker, int opcuaPort);

  void start();
  // Waits for the exit; nullopt on timeout. The value is the exit status, or
  // 128 + signal number when a signal ended it.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void signal(int sig);
  // A shell command line that runs `command` inside the running gateway's
  // namespaces, seeing its /etc, /var/lib and /var/log.
  std::string enterCommand(const std::string& command) const;
  bool running();
  pid_t pid() const { return pid_; }

  std::string stdoutText() const;
  std::string stderrText() const;
  // Waits until standard error contains `text`; false at once when the
  // gateway has ended without writing it.
  bool waitForStderr(const std::string& text, std::chrono::milliseconds timeout) const;

 private:
  bool ended() const;

  std::filesystem::path root_, state_, work_;
  std::map<std::string, std::string> env_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Why the gateway cannot be isolated on this machine (no usable user or mount
// namespaces, no overlay mounts in them), or nullopt when it can. Probed once.
std::optional<std::string> isolationUnavailable();

// Path of the built gateway binary.
std::filesystem::path gatewayBinary();

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace velmora::testing
