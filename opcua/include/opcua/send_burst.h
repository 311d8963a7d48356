// A burst of asynchronous requests sent by one thread: while a SendBurst
// lives on a thread, the reads that thread starts with Client::readAsync are
// gathered into as few Read requests as the bounds allow (see readAsync), and
// the requests leave together per connection, in one write when the
// outermost burst ends (or sooner, once about 64 KiB are gathered), rather
// than one write each. A request waits for nothing but the end of the burst
// it was sent in. Requests that wait for their answer are never held: what
// the same thread gathered leaves ahead of them, and a request that another
// thread sends on the same connection takes the requests already held along
// (in order) before its own. A write that fails ends the connection then, and every request sent on
// it gets "EOF", as when a single request's write fails.
#pragma once

namespace opcua {

class SendBurst {
 public:
  SendBurst();
  // Writes what was gathered (outermost burst only); failures are answered
  // to the requests, on this thread.
  ~SendBurst();
  SendBurst(const SendBurst&) = delete;
  SendBurst& operator=(const SendBurst&) = delete;
};

}  // namespace opcua
