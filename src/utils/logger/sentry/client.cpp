/*
 * Sends log entries as error reports from a background thread, so a caller of capture does not
 * wait for the network. capture filters an entry and queues it; sendLoop takes entries one at a
 * time and send posts them, feeding the server's answer back into the rate limits that capture and
 * sendLoop consult. mutex_ guards the queue, repeat memory, limits and counters, and is released
 * during the post. changed_ wakes both the sender and callers of flush.
 */
#include "utils/logger/sentry/client.h"

#include <random>

#include "utils/logger/sentry/event.h"

namespace velmora::logger::sentry {
namespace {

constexpr std::string_view kCategory = "error";

// The view points into the response and must not outlive it.
std::optional<std::string_view> header(const HttpResponse& r, const std::string& name) {
  auto it = r.headers.find(name);
  if (it == r.headers.end()) return std::nullopt;
  return std::string_view(it->second);
}

}  // namespace

// An empty DSN is not an error: the client is created but capture drops each entry. The transport
// may then stay null, since nothing is queued that would use it.
Result<std::shared_ptr<Client>> Client::create(ClientOptions options, std::shared_ptr<HttpTransport> transport,
                                               std::function<Clock::time_point()> now) {
  std::optional<Dsn> dsn;
  if (!options.dsn.empty()) {
    auto parsed = parseDsn(options.dsn);
    if (!parsed) return parsed.error();
    dsn = std::move(parsed.value());
  }
  if (!now) now = [] { return Clock::now(); };
  if (dsn && !transport) transport = curlTransport();
  return std::shared_ptr<Client>(new Client(std::move(options), std::move(dsn), std::move(transport), std::move(now)));
}

Client::Client(ClientOptions options, std::optional<Dsn> dsn, std::shared_ptr<HttpTransport> transport,
               std::function<Clock::time_point()> now)
    : options_(std::move(options)), dsn_(std::move(dsn)), transport_(std::move(transport)), now_(std::move(now)) {}

// Waits for a report being sent, but entries still queued are abandoned; call flush first to get
// them out.
Client::~Client() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (sender_.joinable()) sender_.join();
}

// `time` is when the entry was logged and goes into the report; the limits and the repeat check
// use the client's own clock. The sender thread is started by the first entry that gets into the
// queue.
void Client::capture(Level level, std::string message, Clock::time_point time) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = now_();
  if (!dsn_ || stopping_ || limits_.limited(kCategory, now)) {
    ++stats_.dropped;
    return;
  }
  if (repeats_.holdBack(level, message, now)) {
    ++stats_.heldBack;
    return;
  }
  if (queue_.size() >= options_.queueSize) {
    ++stats_.dropped;  // not counted as sent: the next repeat may go
    return;
  }
  // Called only once there is room in the queue, and before the message is moved away. The count
  // it returns travels with the entry and becomes its suppressed_repeats tag.
  uint64_t heldBack = repeats_.sent(level, message, now);
  queue_.push_back({level, std::move(message), time, heldBack});
  if (!sender_.joinable()) sender_ = std::thread([this] { sendLoop(); });
  changed_.notify_all();
}

bool Client::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Both conditions are needed because an entry leaves the queue before it is posted. An idle
  // client returns true at once, a timeout gives false.
  return changed_.wait_for(lock, timeout, [&] { return queue_.empty() && !inFlight_; });
}

Client::Stats Client::stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

void Client::sendLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Pending next = std::move(queue_.front());
    queue_.pop_front();
    // Checked again because an earlier answer may have set a limit after this entry was queued.
    // The notification lets flush see that the queue has shrunk.
    if (limits_.limited(kCategory, now_())) {
      ++stats_.dropped;
      changed_.notify_all();
      continue;
    }
    // Set in the same locked stretch as the pop, so flush cannot see an empty queue and an idle
    // sender while this report is still to go out.
    inFlight_ = true;
    lock.unlock();
    send(next);
    lock.lock();
    inFlight_ = false;
    changed_.notify_all();
  }
}

// Runs without the lock until the answer is in; options_, dsn_ and transport_ are fixed at
// construction. dsn_ has a value here because capture queues nothing without one.
void Client::send(const Pending& pending) {
  Event event;
  event.eventId = newEventId();
  event.time = pending.time;
  event.level = std::string(reportLevel(pending.level));
  event.message = pending.message;
  event.serverName = options_.serverName;
  event.release = options_.release;
  event.environment = options_.environment;
  event.tags = options_.tags;
  if (pending.heldBack > 0) event.tags["suppressed_repeats"] = std::to_string(pending.heldBack);
  std::string client = std::string(kSdkName) + "/" + std::string(kSdkVersion);
  std::vector<std::string> headers{
      "Content-Type: application/x-sentry-envelope",
      "User-Agent: " + client,
      "X-Sentry-Auth: " + dsn_->authHeader(client),
  };
  // now_ is called here unlocked, possibly while capture calls it on another thread, so a
  // replacement clock must allow concurrent calls.
  auto response = transport_->post(dsn_->envelopeUrl(), headers, envelope(event, now_()), options_.timeout);

  std::lock_guard lock(mutex_);
  if (!response) {
    ++stats_.failed;  // the report is lost; the log line is not
    return;
  }
  // Done for error statuses too, before the next entry is checked, since a refusal can carry the
  // limit.
  limits_.update(response->status, header(*response, "x-sentry-rate-limits"), header(*response, "retry-after"), now_());
  if (response->status >= 200 && response->status < 300) {
    ++stats_.sent;
  } else {
    ++stats_.failed;
  }
}

std::string Client::newEventId() {
  // Only the sending thread calls this.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // Two 64-bit draws give 16 hex digits each, 32 in all, without dashes.
  for (int half = 0; half < 2; ++half) {
    uint64_t bits = random();
    for (int i = 0; i < 16; ++i, bits >>= 4) id += kHex[bits & 0xF];
  }
  // A version 4 UUID: version nibble 4, variant bits 10.
  id[12] = '4';
  // Keeps the digit's low two bits and sets the top two to 10: 'f' is 15, 15 & 3 is 3, 8 | 3 is
  // 11, so it becomes 'b'. The result is one of 8, 9, a, b.
  id[16] = kHex[8 | (std::string_view(kHex).find(id[16]) & 0x3)];
  return id;
}

}  // namespace velmora::logger::sentry
