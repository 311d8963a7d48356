/*
 * Starts the Node.js simulator as a child process and talks to it through files in a private
 * temporary folder, plus signals. The configuration goes in through a file that SIGHUP makes it
 * read again; the ready line, diagnostics and write log come back through files that are polled.
 * start() runs spawn() and then waitReady(), which learns the port and certificate path. pid_ is
 * positive only while a child is still to be reaped, and the other methods rely on that. Failures
 * are reported as false with the reason in error_.
 */
#include "opcua_sim.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Handed to posix_spawnp, so the simulator inherits the environment of the test process.
extern char** environ;

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(50);
// Both markers must match what the simulator prints on standard error; setConfig() counts them to
// tell a reload from a refusal.
constexpr char kReloaded[] = "sim: configuration re-read";
constexpr char kKept[] = "sim: configuration kept:";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

std::size_t countOccurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Each search resumes behind the last hit, so `what` must not be empty or the loop would not
  // advance.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The value of `key=` in the ready line, up to the next blank.
std::string field(const std::string& line, const std::string& key) {
  // The blank in front keeps "port" from matching inside a longer key. In " READY port=4840
  // cert=/c.pem" the match is at 6, so the value begins at 6 + 4 + 2 = 12 and ends at the next
  // blank: "4840". A value at the end of the line runs to its end, and a value cannot contain
  // blanks.
  const auto at = line.find(" " + key + "=");
  if (at == std::string::npos) return {};
  const auto begin = at + key.size() + 2;
  return line.substr(begin, line.find(' ', begin) - begin);
}

}  // namespace

std::string simDirectory() {
  if (const char* dir = std::getenv("VELMORA_SIM_DIR"); dir && *dir) return dir;
  if (const char* src = std::getenv("VELMORA_SOURCE_DIR"); src && *src) return std::string(src) + "/tests/sim";
#ifdef VELMORA_DEFAULT_SOURCE_DIR
  return std::string(VELMORA_DEFAULT_SOURCE_DIR) + "/tests/sim";
#else
  // Two steps up from tests/support/opcua_sim.cpp is tests, the parent of sim.
  return (fs::path(__FILE__).parent_path().parent_path() / "sim").string();
#endif
}

OpcuaSim::OpcuaSim(OpcuaSimOptions options) : options_(std::move(options)), owner_(getpid()), port_(options_.port) {
  std::string templ = (fs::temp_directory_path() / "velmora-sim-XXXXXX").string();
  // mkdtemp writes the chosen name into `templ`. On failure dir_ stays empty, which makes start()
  // return false and the destructor skip the removal.
  if (mkdtemp(templ.data()) == nullptr) {
    error_ = std::string("cannot create a folder for the simulator: ") + std::strerror(errno);
    return;
  }
  dir_ = templ;
  configPath_ = dir_ + "/config.json";
  writeLogPath_ = dir_ + "/write-log.jsonl";
  stdoutPath_ = dir_ + "/stdout.txt";
  stderrPath_ = dir_ + "/stderr.txt";
  writeFile(configPath_, options_.configJson.empty() ? "{}" : options_.configJson);
}

OpcuaSim::~OpcuaSim() {
  // A forked child (death tests) shares this object but not the simulator.
  if (!ownedHere()) return;
  // The simulator must be gone before its folder is removed, as it has its log and output files
  // there.
  stop();
  if (!dir_.empty()) {
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
}

bool OpcuaSim::ownedHere() const { return getpid() == owner_; }

std::string OpcuaSim::endpointUrl() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }

bool OpcuaSim::start() {
  if (dir_.empty()) return false;  // error_ tells why
  if (pid_ > 0) return true;
  // Cleared only after the folder check, so the constructor's error survives a call to start().
  error_.clear();
  const std::string simDir = simDirectory();
  if (!fs::exists(simDir + "/server.js")) {
    error_ = "simulator not found: " + simDir + "/server.js (set VELMORA_SIM_DIR)";
    return false;
  }
  if (!fs::exists(simDir + "/node_modules/node-opcua")) {
    error_ = "node-opcua is not installed in " + simDir + ": run scripts/setup.sh (npm install there)";
    return false;
  }
  if (!spawn()) return false;
  if (!waitReady()) {
    // Ends and reaps a simulator that is too slow or printed an unreadable line. If waitReady()
    // already reaped it, pid_ is -1 and this does nothing; error_ keeps the reason either way.
    kill();
    return false;
  }
  return true;
}

bool OpcuaSim::spawn() {
  const std::string simDir = simDirectory();
  const char* nodeEnv = std::getenv("VELMORA_NODE");
  const std::string node = nodeEnv && *nodeEnv ? nodeEnv : "node";
  // port_ may be 0 on the first start; waitReady() then stores the real port, so a restart asks
  // for the same one. The pki folder lies in dir_ and also outlives a restart.
  std::vector<std::string> args = {
      node,          simDir + "/server.js", "--port", std::to_string(port_), "--config",          configPath_,
      "--write-log", writeLogPath_,         "--pki",  dir_ + "/pki",         "--exit-with-parent"};
  // An unset limit adds no flag at all, which leaves the simulator's own default in force.
  auto add = [&args](const std::string& flag, const std::optional<std::uint32_t>& v) {
    if (v) {
      args.push_back(flag);
      args.push_back(std::to_string(*v));
    }
  };
  if (options_.secure) args.emplace_back("--secure");
  if (options_.signOnly) args.emplace_back("--sign-only");
  if (!options_.noneEndpoint) args.emplace_back("--no-none");
  if (!options_.allowAnonymous) args.emplace_back("--no-anonymous");
  if (options_.rejectUnknownCertificates) args.emplace_back("--reject-unknown-certs");
  for (const auto& [user, password] : options_.users) {
    args.insert(args.end(), {"--user", user, "--password", password});
  }
  add("--token-lifetime", options_.tokenLifetimeMs);
  add("--max-nodes-per-read", options_.maxNodesPerRead);
  add("--max-nodes-per-write", options_.maxNodesPerWrite);
  add("--max-nodes-per-browse", options_.maxNodesPerBrowse);
  add("--max-refs-per-node", options_.maxReferencesPerNode);
  if (options_.logRequests) args.emplace_back("--log-requests");
  args.insert(args.end(), options_.extraArgs.begin(), options_.extraArgs.end());

  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must not be changed or resized from here
  // until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Fresh stdout for the ready line; stderr is kept across restarts for diagnosis.
  writeFile(stdoutPath_, "");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Appending also means that the marker counts in setConfig() only grow, even across restarts.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so a terminal's Ctrl-C reaches it only through us.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group numbered by its own PID.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno, hence strerror(rc) below.
  const int rc = posix_spawnp(&pid, node.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    error_ = "cannot start " + node + ": " + std::strerror(rc);
    return false;
  }
  pid_ = pid;
  return true;
}

bool OpcuaSim::waitReady() {
  const auto deadline = Clock::now() + options_.readyTimeout;
  while (Clock::now() < deadline) {
    const std::string out = readFile(stdoutPath_);
    const auto ready = out.find("READY ");
    // Only a line with its newline counts, so a port that is half written is not taken for a whole
    // one.
    const auto eol = ready == std::string::npos ? std::string::npos : out.find('\n', ready);
    if (eol != std::string::npos) {
      const std::string line = " " + out.substr(ready, eol - ready);
      const std::string port = field(line, "port");
      certPath_ = field(line, "cert");
      try {
        // stoul throws when the port field is missing or not a number, and the handler turns that
        // into a failed start.
        port_ = static_cast<std::uint16_t>(std::stoul(port));
      } catch (const std::exception&) {
        error_ = "unreadable ready line from the simulator: " + line;
        return false;
      }
      return true;
    }
    int status = 0;
    // A match also reaps the child, so pid_ must be reset: the system may give that PID to another
    // process. An end by a signal has no exit code and is reported as -1.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "simulator ended before it was ready (status " +
               std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "): " + stderrTail();
      return false;
    }
    std::this_thread::sleep_for(kPoll);
  }
  error_ = "simulator not ready within " + std::to_string(options_.readyTimeout.count()) + " ms: " + stderrTail();
  return false;
}

// Sends `sig`, polls for the end during `grace`, then falls back to SIGKILL and a blocking wait.
// On return pid_ is -1 unless the guard stopped the call. ECHILD means there is no such child left
// to reap, so it counts as ended. The calls need `::kill` because the member kill() hides the
// system function.
void OpcuaSim::signal(int sig, std::chrono::milliseconds grace) {
  if (pid_ <= 0 || !ownedHere()) return;
  ::kill(pid_, sig);
  const auto deadline = Clock::now() + grace;
  while (Clock::now() < deadline) {
    const pid_t r = waitpid(pid_, nullptr, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(kPoll);
  }
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void OpcuaSim::stop() { signal(SIGTERM, std::chrono::seconds(10)); }

void OpcuaSim::kill() { signal(SIGKILL, std::chrono::seconds(10)); }

bool OpcuaSim::restart() {
  stop();
  return start();
}

bool OpcuaSim::setConfig(const std::string& configJson) {
  const std::string previous = readFile(configPath_);
  if (!writeFile(configPath_, configJson)) {
    error_ = "cannot write " + configPath_;
    return false;
  }
  // Without a running simulator the new file is enough, as the next start passes its path.
  if (pid_ <= 0) return true;
  const std::string errBefore = readFile(stderrPath_);
  // Counted before the signal, because standard error still holds the markers of earlier reloads.
  // After two of them the count is 2, and only a third marker confirms this one.
  const std::size_t reloadedBefore = countOccurrences(errBefore, kReloaded);
  const std::size_t keptBefore = countOccurrences(errBefore, kKept);
  ::kill(pid_, SIGHUP);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    const std::string err = readFile(stderrPath_);
    if (countOccurrences(err, kReloaded) > reloadedBefore) return true;
    if (countOccurrences(err, kKept) > keptBefore) {
      // Keep the file in step with what the simulator runs, for later restarts.
      writeFile(configPath_, previous);
      // The last marker belongs to this refusal; the message is cut at the end of its line.
      const auto at = err.rfind(kKept);
      error_ = "simulator refused the configuration: " + err.substr(at, err.find('\n', at) - at);
      return false;
    }
    std::this_thread::sleep_for(kPoll);
  }
  error_ = "simulator did not confirm the new configuration: " + stderrTail();
  return false;
}

std::vector<nlohmann::json> OpcuaSim::logEntries() const {
  std::vector<nlohmann::json> entries;
  std::istringstream in(readFile(writeLogPath_));
  for (std::string line; std::getline(in, line);) {
    // A line still being written has no newline yet and fails to parse; it is read next time.
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (!entry.is_discarded()) entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<SimWrite> OpcuaSim::writes() const {
  std::vector<SimWrite> writes;
  for (const auto& e : logEntries()) {
    if (e.value("service", "") != "Write") continue;
    // A type that is not a string, such as null, becomes an empty one.
    writes.push_back({e.value("node", ""), e["type"].is_string() ? e["type"].get<std::string>() : "", e["value"]});
  }
  return writes;
}

void OpcuaSim::clearLog() { truncate(writeLogPath_.c_str(), 0); }

bool OpcuaSim::waitForLog(const std::function<bool(const std::vector<nlohmann::json>&)>& done,
                          std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // `done` gets the whole log each time, not just new entries, and is called at least once even
    // with a zero timeout.
    if (done(logEntries())) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
}

std::string OpcuaSim::stderrTail(std::size_t maxBytes) const {
  const std::string err = readFile(stderrPath_);
  // With 5000 bytes and a limit of 4000 the text starts at byte 1000, possibly inside a line.
  return err.size() <= maxBytes ? err : err.substr(err.size() - maxBytes);
}

}  // namespace velmora::testing
