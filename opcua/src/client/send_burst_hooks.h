// What the client's own parts ask of the SendBurst open on this thread.
#pragma once

#include <functional>

namespace opcua {

// Whether a SendBurst is open on this thread.
bool sendBurstOpen();
// Runs `work` on this thread when its outermost SendBurst ends, before the
// chunks gathered in it are written, so that what `work` sends leaves with
// them. Only while a burst is open.
void atSendBurstEnd(std::function<void()> work);

}  // namespace opcua
