/*
 * Runs a Python HTTP receiver as a child process and reads the requests it recorded. The
 * constructor blocks until the script has reported its port through a pipe, so dsn() is usable as
 * soon as the object exists. After that the script's output file is the only channel: requests()
 * parses it afresh on each call, and waitForRequests() polls that. The child and the temporary
 * folder belong to the object and go with it.
 */
#include "sentry_receiver.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velmora::testing {
namespace fs = std::filesystem;

namespace {

fs::path receiverScript() {
  if (const char* src = std::getenv("VELMORA_SOURCE_DIR"); src && *src) {
    fs::path p = fs::path(src) / "tests" / "support" / "sentry_receiver.py";
    // A source folder without the script is passed over in favour of the one next to this source.
    if (fs::exists(p)) return p;
  }
  return fs::path(__FILE__).parent_path() / "sentry_receiver.py";
}

// Reads the "PORT <n>" line from `fd` within `timeout`; 0 on failure.
int readPort(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (line.find('\n') == std::string::npos) {
    // Worked out anew in each round, so a line arriving in pieces or an interrupted poll does not
    // extend the total wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[128];
    ssize_t n = ::read(fd, buf, sizeof buf);
    // End of file means that the child closed its output, usually by exiting, so there is no point
    // in waiting out the timeout.
    if (n <= 0) return 0;
    line.append(buf, static_cast<size_t>(n));
  }
  if (line.rfind("PORT ", 0) != 0) return 0;
  // "PORT 8125" is read from index 5, and atoi stops at the newline. Text that is not a number
  // gives 0, which the constructor treats as a failure.
  return std::atoi(line.c_str() + 5);
}

}  // namespace

SentryReceiver::SentryReceiver(const std::string& responses) {
  std::string tmpl = (fs::temp_directory_path() / "velmora-sentry-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  std::string script = receiverScript().string();
  std::string out = (dir_ / "requests.jsonl").string();
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  // Built before fork: the child of a threaded process may not allocate.
  // The system interpreter when there is one: version-manager shims on PATH
  // can take seconds to start.
  std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  std::vector<std::string> args{python, script, "--out", out, "--responses", responses};
  std::vector<char*> argv;
  // The pointers lead into `args`, which has to stay unchanged until the child has called execvp.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(pipeFds[1], 1);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // The parent's copy of the write end has to be closed by now; while it is open, a child that
  // dies early would not show up as end of file.
  port_ = readPort(pipeFds[0], std::chrono::seconds(30));
  ::close(pipeFds[0]);
  // A constructor that throws gets no destructor call, so the child is ended and reaped here.
  if (port_ <= 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    throw std::runtime_error("the Sentry receiver did not start (" + script + ")");
  }
}

SentryReceiver::~SentryReceiver() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Give it a moment to stop by itself, then make sure.
    for (int i = 0; i < 100; ++i) {
      // Up to 100 rounds of 20 ms give the script about 2 s. A successful wait sets pid_ to -1,
      // which skips the SIGKILL below.
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string SentryReceiver::dsn(const std::string& publicKey, const std::string& project) const {
  return "http://" + publicKey + "@127.0.0.1:" + std::to_string(port_) + "/" + project;
}

std::vector<ReceivedRequest> SentryReceiver::requests() const {
  std::vector<ReceivedRequest> out;
  std::ifstream in(dir_ / "requests.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions turned off, a broken line gives a discarded value instead of throwing.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;  // a line still being written
    ReceivedRequest r;
    r.method = j.value("method", "");
    r.path = j.value("path", "");
    r.body = j.value("body", "");
    // An entry without headers leaves the map empty, since indexing adds a null and a null has no
    // items. Header values must be strings, or get() throws.
    for (auto& [k, v] : j["headers"].items()) r.headers[k] = v.get<std::string>();
    out.push_back(std::move(r));
  }
  return out;
}

bool SentryReceiver::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The count covers all requests since construction, not those since the last call.
  while (requests().size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

nlohmann::json envelopeEvent(const std::string& body) {
  std::istringstream in(body);
  std::string header, itemHeader, payload;
  std::getline(in, header);
  std::getline(in, itemHeader);
  std::getline(in, payload);
  // The payload has to fit on one line. A body with fewer than three lines leaves it empty, and
  // the result is then a discarded value, not an exception.
  return nlohmann::json::parse(payload, nullptr, false);
}

}  // namespace velmora::testing
