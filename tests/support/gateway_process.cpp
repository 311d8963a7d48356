/*
 * Starts the gateway through unshare and the isolate script, around a temporary root folder that
 * holds the overlay state, the working directory and both output files. Environment entries take
 * effect only at start(), when the forked child applies them. The parent then works from pid_ and
 * status_: wait() reaps the child and stores its status, after which signal() and the destructor
 * leave the PID alone. Output is read back from the files, so it stays available after the exit
 * until the object is destroyed.
 */
#include "gateway_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velmora::testing {
namespace fs = std::filesystem;

namespace {

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return v && *v ? v : fallback;
}

bool asRoot() { return ::geteuid() == 0; }

// unshare's options for a private mount namespace. Without root, a user
// namespace whose root is the caller grants the mounts.
std::vector<std::string> unshareOptions() {
  if (asRoot()) return {"-m", "--propagation", "private"};
  return {"--user", "--map-root-user", "--mount", "--propagation", "private"};
}

std::string isolateScript() {
  return envOr("VELMORA_SOURCE_DIR", VELMORA_DEFAULT_SOURCE_DIR) + "/tests/e2e/isolate.sh";
}

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void writeFile(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::optional<std::string> isolationUnavailable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    std::string tmpl = (fs::temp_directory_path() / "velmora-isolation-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return "cannot create a temporary folder";
    fs::path dir = tmpl;
    fs::create_directories(dir / "work");
    std::string cmd = "unshare";
    for (const auto& o : unshareOptions()) cmd += " " + o;
    // Same options and script as in start(), with `true` in place of the gateway, so the probe
    // exercises the setup that a real run needs. The script's output goes to a file to explain a
    // failure.
    cmd += " sh " + shellQuote(isolateScript()) + " " + shellQuote((dir / "state").string()) + " " +
           shellQuote((dir / "work").string()) + " true >" + shellQuote((dir / "out").string()) + " 2>&1";
    int rc = std::system(cmd.c_str());
    // Must be read before the folder that holds it is removed.
    std::string output = readFile(dir / "out");
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (rc == 0) return std::nullopt;
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    // Joins the lines with semicolons, so the reason fits on one line.
    for (char& c : output) c = c == '\n' ? ';' : c;
    return std::string(asRoot() ? "no private mount namespace with overlay mounts"
                                : "no unprivileged user namespace with mount namespace and overlay mounts") +
           " (" + (output.empty() ? "unshare failed" : output) + ")";
  }();
  return reason;
}

fs::path gatewayBinary() {
  return fs::path(envOr("VELMORA_BINARY_DIR", VELMORA_DEFAULT_BINARY_DIR)) / "velmora-feeding-interface";
}

GatewayProcess::GatewayProcess() {
  std::string tmpl = (fs::temp_directory_path() / "velmora-e2e-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the string itself, so tmpl is the real path afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  state_ = root_ / "state";
  work_ = root_ / "work";
  fs::create_directories(state_);
  fs::create_directories(work_);
}

GatewayProcess::~GatewayProcess() {
  // Only a child that has not been reaped is killed: once wait() has its status, the kernel may
  // give the PID to another process. The process is reaped before its folder is removed.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

fs::path GatewayProcess::hostPath(const std::string& absolute) const {
  // /etc/x -> state/etc/upper/x ; /var/lib/x -> state/var_lib/upper/x
  for (const auto& [prefix, dir] : std::vector<std::pair<std::string, std::string>>{
           {"/var/lib/", "var_lib"}, {"/var/log/", "var_log"}, {"/etc/", "etc"}}) {
    // rfind from position 0 matches only at the start of the path. The prefix goes with its
    // closing slash, which leaves a relative rest that can be joined.
    if (absolute.rfind(prefix, 0) == 0) return state_ / dir / "upper" / absolute.substr(prefix.size());
  }
  throw std::invalid_argument("not under /etc, /var/lib or /var/log: " + absolute);
}

void GatewayProcess::seedFile(const std::string& absolute, const std::string& content) {
  // Drops the leading slash, because joining an absolute path would discard state_ / "seed".
  // "/etc/a.yaml" ends up in seed/etc/a.yaml. An empty path makes substr throw.
  writeFile(state_ / "seed" / absolute.substr(1), content);
}

void GatewayProcess::workFile(const std::string& relative, const std::string& content) {
  writeFile(work_ / relative, content);
}

void GatewayProcess::setPeers(const std::string& mqttBroker, int opcuaPort) {
  setEnv("MQTT_BROKER", mqttBroker);
  setEnv("OPCUA_IP_ADDRESS", "127.0.0.1");
  setEnv("OPCUA_PORT", std::to_string(opcuaPort));
}

void GatewayProcess::start() {
  std::string isolate = isolateScript();
  std::string binary = gatewayBinary().string();
  std::string out = (root_ / "stdout").string(), err = (root_ / "stderr").string();
  // Without this, wait() would return the status of an earlier run for the new process.
  status_.reset();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // The child leaves this block only through exec or _exit. _exit skips the exit handlers and
  // stream buffers inherited from the test process; when unshare cannot be executed, wait()
  // reports 127.
  if (pid_ == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    // Set in the child only, so the test's own environment stays as it is; the last argument lets
    // these values replace inherited ones.
    for (const auto& [k, v] : env_) ::setenv(k.c_str(), v.c_str(), 1);
    // The gateway must not inherit a blocked or ignored SIGINT from the test runner.
    sigset_t none;
    // A signal mask and an ignored signal both survive exec, so they have to be reset here.
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    std::string s = state_.string(), w = work_.string();
    std::vector<std::string> args{"unshare"};
    for (const auto& option : unshareOptions()) args.push_back(option);
    for (const auto& a : {isolate, s, w, binary}) args.push_back(a);
    // Holds pointers into the strings of args, so args must be complete first: growing it later
    // could move them. execvp needs the closing null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("unshare", argv.data());
    ::_exit(127);
  }
}

std::optional<int> GatewayProcess::wait(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    // Checked after the poll, so a timeout of zero still looks once; running() relies on that.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void GatewayProcess::signal(int sig) {
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

std::string GatewayProcess::enterCommand(const std::string& command) const {
  // Entering the user namespace keeps the caller's credentials: the caller is
  // that namespace's root.
  std::string enter = asRoot() ? "nsenter -r -m -t " : "nsenter -U --preserve-credentials -r -m -t ";
  // Quoting keeps the command one argument of sh -c. As root with PID 42, `cat /etc/x` becomes
  // nsenter -r -m -t 42 sh -c 'cat /etc/x'.
  return enter + std::to_string(pid_) + " sh -c " + shellQuote(command);
}

bool GatewayProcess::running() { return pid_ > 0 && !wait(std::chrono::milliseconds(0)); }

std::string GatewayProcess::stdoutText() const { return readFile(root_ / "stdout"); }
std::string GatewayProcess::stderrText() const { return readFile(root_ / "stderr"); }

bool GatewayProcess::ended() const {
  if (status_) return true;
  if (pid_ <= 0) return false;
  // Looks without reaping, so wait() still reads the status.
  siginfo_t info{};
  // While the child runs, waitid with WNOHANG also returns 0 but reports no PID, so si_pid has to
  // be compared as well.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

bool GatewayProcess::waitForStderr(const std::string& text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (stderrText().find(text) != std::string::npos) return true;
    if (ended()) break;  // nothing more will be written
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A last look finds text written between the previous read and the end of the process or the
  // deadline.
  return stderrText().find(text) != std::string::npos;
}

}  // namespace velmora::testing
