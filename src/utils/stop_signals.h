// The stop signals, SIGINT and SIGTERM, taken by a thread of their own from
// the first line of main on: a stop is honoured at any moment, also while
// the start-up waits for a peer, and the exit work (closing the OPC UA
// session) runs before the process ends.
//
//   SIGTERM, any time               exit work, then killed by SIGTERM
//   SIGINT during the start-up      exit work, then killed by SIGINT
//   SIGINT once WaitForInterrupt    WaitForInterrupt returns (the caller logs its
//   runs                            shutdown line and ends with status 0)
#pragma once

#include <string>

namespace velmora {

// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread it
// starts afterwards, and starts the thread that takes them. Call it first
// in main, before any other thread exists.
void TakeStopSignals();

// Ends the start-up: waits for SIGINT and returns its name ("interrupt").
std::string WaitForInterrupt();

}  // namespace velmora
