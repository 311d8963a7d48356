/*
 * Runs mosquitto_sub as a child process whose standard output is a file, and answers queries by
 * reading that file. No message is held in memory: text() loads the file, payloads() filters its
 * lines by topic, and the two waits call payloads() until their condition holds or time runs out.
 * The constructor does not wait for the subscription to be in place.
 */
#include "mqtt_subscriber.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "mosquitto_broker.h"

namespace velmora::testing {

MqttSubscriber::MqttSubscriber(int port, std::filesystem::path file, const std::string& filter)
    : file_(std::move(file)) {
  // Built before the fork, so the child only passes on pointers to finished strings.
  const std::string portText = std::to_string(port);
  const std::string out = file_.string();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) ::dup2(fd, 1);
    ::execlp("mosquitto_sub", "mosquitto_sub", "-h", "127.0.0.1", "-p", portText.c_str(), "-v", "-t", filter.c_str(),
             nullptr);
    ::_exit(127);
  }
}

MqttSubscriber::~MqttSubscriber() {
  // A failed fork leaves -1 here, and kill(-1) would signal every process the user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string MqttSubscriber::text() const {
  std::ifstream in(file_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> MqttSubscriber::payloads(const std::string& topic) const {
  std::vector<std::string> found;
  std::istringstream lines(text());
  for (std::string line; std::getline(lines, line);) {
    // The blank is part of the match, so "e2e/val" does not pick up "e2e/values 42". For topic
    // "e2e/values" (10 characters) the payload starts at index 11, giving "42".
    if (line.rfind(topic + " ", 0) == 0) found.push_back(line.substr(topic.size() + 1));
  }
  return found;
}

std::string MqttSubscriber::waitFor(const std::string& topic, const std::string& part,
                                    std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The file is read before the clock is checked, so even a zero timeout finds a payload that is
  // already there.
  do {
    for (const auto& payload : payloads(topic)) {
      if (payload.find(part) != std::string::npos) return payload;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return "";
}

std::vector<std::string> MqttSubscriber::waitForCount(const std::string& topic, std::size_t count,
                                                      std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::string> found = payloads(topic);
  while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    found = payloads(topic);
  }
  return found;
}

bool publishMqtt(int port, const std::string& topic, const std::string& payload) {
  return runProgram({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", topic, "-m", payload}) == 0;
}

}  // namespace velmora::testing
