/*
 * Runs a real broker as a child process, with its files in one temporary directory and its ports
 * chosen in the constructor. The first start() makes the certificates, password file and
 * configuration through command line tools; each launch then polls until the child ends, the
 * listeners answer or time runs out. Broker output goes to a log file, which serves waitForLog and
 * also decides whether a failed start is retried on other ports. Once the broker has been up, its
 * ports stay fixed, so a stop and start keeps the addresses.
 */
#include "support/mosquitto_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool acceptsConnections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// A file that cannot be opened gives an empty text, so log() is empty before the first start.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string currentUserName() {
  const passwd* entry = ::getpwuid(::getuid());
  // Goes into the broker's `user` setting. Mosquitto started as root switches to that user, and
  // another one could not read the files in the private temporary directory.
  return entry != nullptr ? entry->pw_name : "root";
}

// Starts `argv` with standard output and error appended to `outputFile`.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& outputFile) {
  // Built before the fork, so the child need not allocate memory: another thread might have held
  // the allocator's lock at the moment of the fork.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Ends with the test process (more exactly, the forking thread), even when that crashes.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) ::dup2(devNull, 0);
    if (!outputFile.empty()) {
      // Appending collects the output of several runs in one file. After a stop and start the
      // broker's log therefore still holds the lines of the earlier run, and waitForLog finds
      // those too.
      const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

// `count` distinct ports that were free on 127.0.0.1 a moment ago. The
// sockets stay bound until all are chosen, so the kernel cannot hand the
// same port out twice. -1 for a port that could not be had.
std::vector<int> freeLoopbackPorts(int count) {
  std::vector<int> fds;
  std::vector<int> ports;
  for (int i = 0; i < count; ++i) {
    int port = -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0) {
      // Kept even when the bind below fails, so the final loop closes it.
      fds.push_back(fd);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = 0;
      socklen_t length = sizeof address;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
      }
    }
    ports.push_back(port);
  }
  for (int fd : fds) ::close(fd);
  return ports;
}

// A program that cannot be executed yields 127, from spawn's child. -1 means that the fork or the
// wait failed, or that a signal ended the program.
int runProgram(const std::vector<std::string>& argv, const fs::path& outputFile) {
  const pid_t pid = spawn(argv, outputFile);
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal that arrives in this process only interrupts the wait, so it is tried again.
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MosquittoBroker::makeCa(const fs::path& certFile, const fs::path& keyFile, const std::string& commonName) {
  // Static, so there is no dir_ to use: the log goes next to the certificate. When prepare() calls
  // this, that is the same openssl.log it uses for its own steps.
  const fs::path output = certFile.parent_path() / "openssl.log";
  // -nodes leaves the key without a passphrase, so the signing step in prepare() runs without a
  // prompt. The CA and keyCertSign extensions are what allow this certificate to sign another.
  const int status = runProgram({"openssl",
                                 "req",
                                 "-x509",
                                 "-newkey",
                                 "ec",
                                 "-pkeyopt",
                                 "ec_paramgen_curve:prime256v1",
                                 "-nodes",
                                 "-keyout",
                                 keyFile.string(),
                                 "-out",
                                 certFile.string(),
                                 "-days",
                                 "3",
                                 "-subj",
                                 "/CN=" + commonName,
                                 "-addext",
                                 "basicConstraints=critical,CA:TRUE",
                                 "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign"},
                                output);
  return status == 0 ? "" : "openssl could not make the CA " + certFile.string() + ": " + readText(output);
}

MosquittoBroker::MosquittoBroker() {
  char pattern[] = "/tmp/velmora-mosquitto-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  dir_ = made != nullptr ? made : pattern;
  // Chosen here, so the port and address accessors can be used before start().
  ports_ = freeLoopbackPorts(3);
}

MosquittoBroker::~MosquittoBroker() {
  // The broker must have ended before its directory goes, since it still writes its log there.
  stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string MosquittoBroker::plainAddress() const { return "127.0.0.1:" + std::to_string(plainPort()); }
std::string MosquittoBroker::tlsAddress() const { return "localhost:" + std::to_string(tlsPort()); }
std::string MosquittoBroker::authAddress() const { return "127.0.0.1:" + std::to_string(authPort()); }

std::string MosquittoBroker::log() const { return readText(dir_ / "mosquitto.log"); }

bool MosquittoBroker::waitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Looks at least once, even with a timeout of zero.
  do {
    if (log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// The CA, the server certificate (localhost and 127.0.0.1), the password
// file and the configuration.
std::string MosquittoBroker::prepare() {
  for (int port : ports_) {
    if (port <= 0) return "no free loopback port";
  }
  if (auto error = makeCa(caFile(), dir_ / "ca.key", "Velmora Test CA"); !error.empty()) return error;
  const fs::path output = dir_ / "openssl.log";
  // The extensions are given to the signing step in a file, because the request made below carries
  // none. Clients check the host against subjectAltName, so both the name and the address are
  // listed.
  writeText(dir_ / "server.ext",
            "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
            "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
  // The order matters: the second command signs the request that the first one writes, and ||
  // skips it when the first fails.
  if (runProgram({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  (dir_ / "server.key").string(), "-out", (dir_ / "server.csr").string(), "-subj", "/CN=localhost"},
                 output) != 0 ||
      runProgram({"openssl", "x509", "-req", "-in", (dir_ / "server.csr").string(), "-CA", caFile().string(), "-CAkey",
                  (dir_ / "ca.key").string(), "-CAcreateserial", "-out", (dir_ / "server.crt").string(), "-days", "3",
                  "-extfile", (dir_ / "server.ext").string()},
                 output) != 0) {
    return "openssl could not make the server certificate: " + readText(output);
  }
  // The arguments reach the program without a shell, so a blank in the password needs no quoting.
  // -c creates the file anew, which lets a repeated prepare() start over.
  if (runProgram({"mosquitto_passwd", "-b", "-c", (dir_ / "passwd").string(), user_, password_}, output) != 0) {
    return "mosquitto_passwd failed: " + readText(output);
  }
  writeConfig();
  return "";
}

void MosquittoBroker::writeConfig() const {
  std::ostringstream conf;
  // With per_listener_settings, the access lines apply to the listener above them, so their place
  // in the text matters; without it, anonymous and password listeners could not differ. Logging to
  // stderr is what fills mosquitto.log, through spawn. Without persistence, sessions and retained
  // messages are gone after a restart.
  conf << "per_listener_settings true\n"
       << "persistence false\n"
       << "user " << currentUserName() << "\n"
       << "log_dest stderr\n"
       << "log_type all\n"
       << "connection_messages true\n"
       << "max_queued_messages 0\n"
       << "\nlistener " << plainPort() << " 127.0.0.1\n"
       << "allow_anonymous true\n"
       << "\nlistener " << tlsPort() << " 127.0.0.1\n"
       << "allow_anonymous true\n"
       << "cafile " << caFile().string() << "\n"
       << "certfile " << (dir_ / "server.crt").string() << "\n"
       << "keyfile " << (dir_ / "server.key").string() << "\n"
       << "\nlistener " << authPort() << " 127.0.0.1\n"
       << "allow_anonymous false\n"
       << "password_file " << (dir_ / "passwd").string() << "\n";
  writeText(dir_ / "mosquitto.conf", conf.str());
}

bool MosquittoBroker::listening() const {
  for (int port : ports_) {
    if (!acceptsConnections(port)) return false;
  }
  return true;
}

bool MosquittoBroker::start(std::chrono::milliseconds timeout) {
  error_.clear();
  if (pid_ > 0) return true;
  if (!prepared_) {
    error_ = prepare();
    if (!error_.empty()) return false;
    // Set only after success, so a failed preparation is repeated in full by the next start().
    prepared_ = true;
  }
  // Another test may take one of the ports between the choice and the
  // broker's bind. Until the broker has once been up, that is mended with
  // fresh ports; afterwards the ports must stay what callers were told.
  for (int attempt = 1;; ++attempt) {
    if (launch(timeout)) {
      everStarted_ = true;
      return true;
    }
    // Only a port clash is worth another try. Failures one to four lead to fresh ports, the fifth
    // gives up, and error_ keeps the text of the last launch.
    if (everStarted_ || attempt == 5 || error_.find("Address already in use") == std::string::npos) return false;
    ports_ = freeLoopbackPorts(3);
    for (int port : ports_) {
      if (port <= 0) {
        error_ = "no free loopback port";
        return false;
      }
    }
    // Only the configuration names the ports. The certificates name hosts, so they stay valid.
    writeConfig();
    std::error_code ec;
    // launch() copies the whole log into error_. An old "Address already in use" left in it would
    // make a later, different failure look like another clash.
    fs::remove(dir_ / "mosquitto.log", ec);
  }
}

bool MosquittoBroker::launch(std::chrono::milliseconds timeout) {
  pid_ = spawn({"mosquitto", "-c", (dir_ / "mosquitto.conf").string()}, dir_ / "mosquitto.log");
  if (pid_ < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Looked at before the ports, because after a clash some other process may be accepting
    // connections on them. This call also reaps the child, so pid_ is cleared at once and stop()
    // will not signal that number.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "mosquitto ended at start: " + log();
      return false;
    }
    if (listening()) return true;
    std::this_thread::sleep_for(50ms);
  }
  // Composed before stop(), so it shows the log as it was at the timeout. stop() then clears pid_;
  // otherwise the next start() would take the broker for running.
  error_ = "mosquitto did not listen in time: " + log();
  stop();
  return false;
}

void MosquittoBroker::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int status = 0;
  // Zero means still running; the PID or an error ends the loop. After ten seconds SIGKILL, which
  // cannot be caught, makes the blocking wait return.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  // Lets start() launch again; ports_ and prepared_ are kept, so the same files and addresses are
  // reused.
  pid_ = -1;
}

}  // namespace velmora::testing
