// The fixed CPU cost of one value cycle's two thread hand-offs, without any
// of the gateway's own work: a receiving thread blocked on a socket wakes for
// a message (as the OPC UA receiver does for a response), hands it to a
// sending thread through a condition variable (as a publish hands its message
// to the MQTT library's send thread), which writes it to another socket.
// Counts only the CPU time of those two threads, per message.
//
// With a pause between messages (how responses arrive when the server answers
// one read at a time) both threads fall asleep before each message; without
// one (50 messages at once) they find the next message waiting and mostly
// stay awake.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr size_t kMessageSize = 3500;  // a Read response of 100 values, about

double threadCpuMicros() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

bool readExactly(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void BM_HandOffs(benchmark::State& state) {
  const auto pause = std::chrono::microseconds(state.range(0));
  int in[2], out[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, in) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, out) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::vector<char>> queue;
  bool stop = false;
  std::atomic<double> receiverCpu{0}, senderCpu{0};

  std::thread receiver([&] {
    const double start = threadCpuMicros();
    std::vector<char> message(kMessageSize);
    while (readExactly(in[1], message.data(), message.size())) {
      {
        std::lock_guard lock(mutex);
        queue.push_back(message);
      }
      wake.notify_one();
    }
    receiverCpu = threadCpuMicros() - start;
  });
  std::thread sender([&] {
    const double start = threadCpuMicros();
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stop || !queue.empty(); });
      if (queue.empty()) break;
      auto message = std::move(queue.front());
      queue.erase(queue.begin());
      lock.unlock();
      (void)!::send(out[0], message.data(), message.size(), MSG_NOSIGNAL);
      lock.lock();
    }
    senderCpu = threadCpuMicros() - start;
  });

  std::vector<char> message(kMessageSize, 'x'), echoed(kMessageSize);
  int64_t messages = 0;
  // Paused: one message at a time. Back to back: 50 at once, then their echoes.
  const int64_t batch = pause.count() > 0 ? 1 : 50;
  for (auto _ : state) {
    (void)!::send(in[0], message.data(), message.size(), MSG_NOSIGNAL);
    if (++messages % batch == 0) {
      for (int64_t i = 0; i < batch; ++i) readExactly(out[1], echoed.data(), echoed.size());
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
  }
  for (int64_t i = 0; i < messages % batch; ++i) readExactly(out[1], echoed.data(), echoed.size());
  ::shutdown(in[0], SHUT_RDWR);
  receiver.join();
  {
    std::lock_guard lock(mutex);
    stop = true;
  }
  wake.notify_one();
  sender.join();
  for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
  state.counters["handoff_cpu_us_per_message"] = (receiverCpu + senderCpu) / static_cast<double>(messages);
}

// 1 ms apart, as 100 groups' responses spread over a second; and back to back.
BENCHMARK(BM_HandOffs)->Arg(1000)->Arg(0)->Iterations(3000)->UseRealTime();  // 3000: a multiple of 50

}  // namespace
