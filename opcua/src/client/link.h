// One live connection to the server: its TCP stream, its secure channel and
// the receiving thread that hands each response to the caller waiting for
// it. A link that fails stays failed; the client opens a new one.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "opcua/client.h"
#include "secure_channel/secure_channel.h"
#include "transport/connection.h"
#include "transport/frame_reader.h"

namespace opcua {

// How far the receiving threads of a client's links have come: whoever
// supervises the client reads it without a lock. And whom they tell of
// their rounds.
struct ReceiverProgress {
  std::atomic<uint64_t> beats{0};  // one each time around a receiving loop
  std::atomic<int> running{0};     // receiving threads inside their loop
  std::atomic<std::shared_ptr<ReceiveRoundObserver>> roundObserver;
};

class Link : public std::enable_shared_from_this<Link> {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects, says Hello, opens the secure channel and starts receiving.
  // Every step is bounded by `timeout`; `cancel` aborts the TCP connect.
  // The receiving thread reports its progress to `progress` when given.
  static Result<std::shared_ptr<Link>> open(const ClientConfig& config, std::shared_ptr<const SecurityPolicy> policy,
                                            std::chrono::milliseconds timeout, const std::atomic<bool>* cancel,
                                            std::shared_ptr<ReceiverProgress> progress = nullptr);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Called once, from whichever thread sees the link fail.
  void setOnLost(std::function<void()> onLost);

  // Sends a service request (its encoded body) and waits for the response
  // until `deadline`: BadTimeout when it does not come, "EOF" when the link
  // fails meanwhile, BadServerNotConnected when it had already failed.
  Result<ReceivedMessage> request(ByteView body, Clock::time_point deadline);
  // The same without waiting: `done` gets the response on the receiving
  // thread, BadTimeout there once `deadline` has passed, and "EOF" on the
  // thread that sees the link fail. It runs at once on this thread when the
  // request cannot be sent. `done` must not send on this link.
  using Done = std::function<void(Result<ReceivedMessage>)>;
  void requestAsync(ByteView body, Clock::time_point deadline, Done done);
  // Inside a SendBurst on this thread (opcua/send_burst.h) the request's
  // chunks are gathered and written with the burst's others.
  // Renews the security token; the new token is installed by the receiving
  // thread as soon as the response arrives.
  Result<ReceivedMessage> renew(const OpenSecureChannelRequest& request, Clock::time_point deadline);
  // Sends CloseSecureChannel (no answer comes) and ends the link.
  void close();

  // Writes the chunks gathered in a burst (see SendBurst); a failed write
  // ends the link.
  void sendHeld();
  // Writes to the connection so far: one per request, or one per burst.
  uint64_t writes() const { return writes_.load(std::memory_order_relaxed); }

  bool alive() const { return alive_.load(); }
  // Ends the link: every waiting caller gets "EOF".
  void fail();
  std::optional<Clock::time_point> renewalTime() const { return channel_->renewalTime(); }
  const SecureChannel& channel() const { return *channel_; }

 private:
  Link(std::unique_ptr<Connection> connection, std::unique_ptr<SecureChannel> channel, FrameReader reader,
       std::shared_ptr<ReceiverProgress> progress);
  struct Pending {
    Done done;
    Clock::time_point deadline;
  };
  using Encode = std::function<Result<std::vector<Bytes>>(uint32_t)>;
  Result<ReceivedMessage> exchange(const Encode& encode, Clock::time_point deadline);
  // Sends and takes `done` into the pending table; false (and `done` left
  // with the caller, not called) when the request could not be sent, with
  // the reason in `error`.
  // With `mayHold`, inside a burst, the chunks wait for the burst's end.
  bool send(const Encode& encode, Clock::time_point deadline, Done& done, uint32_t& requestId, Error& error,
            bool mayHold = false);
  // Under the send lock: writes the gathered chunks, then `chunks` (if any),
  // in one write.
  Error writeHeldAnd(const std::vector<Bytes>& chunks, Clock::time_point deadline);
  // Whether a SendBurst is open on this thread; keeps this link until it ends.
  static bool burstOpen();
  void holdUntilBurstEnds();
  // Whether a request sent on this link still waits for its answer.
  bool awaited(uint32_t requestId);
  void receiveLoop();
  void deliver(ReceivedMessage message);
  // Answers the requests whose deadline has passed with BadTimeout; returns
  // when to look again.
  Clock::time_point expireOverdue(Clock::time_point now);

  std::unique_ptr<Connection> connection_;
  std::unique_ptr<SecureChannel> channel_;
  FrameReader reader_;
  std::atomic<bool> alive_{true};
  std::mutex sendMutex_;
  Bytes held_;  // chunks gathered in a burst, in sequence order (under the send lock)
  Clock::time_point heldDeadline_ = Clock::time_point::max();  // the earliest of their requests
  std::atomic<uint64_t> writes_{0};
  std::mutex pendingMutex_;
  std::map<uint32_t, Pending> pending_;
  Clock::time_point nextExpiry_ = Clock::time_point::max();  // the earliest pending deadline, or later
  std::function<void()> onLost_;
  std::shared_ptr<ReceiverProgress> progress_;  // or nullptr
  std::thread receiver_;
};

// The deadline of a request sent now: the request time-out plus 250 ms.
Link::Clock::time_point requestDeadline(const ClientConfig& config);

}  // namespace opcua
