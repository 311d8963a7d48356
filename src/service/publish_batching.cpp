#include "service/publish_batching.h"

#include "metrics/metrics.h"

namespace velmora {
namespace {

// The client whose batch is open on this thread; kept alive until it ends.
thread_local std::shared_ptr<MqttClient> openBatch;

}  // namespace

void PublishBatching::roundBegins() {
  auto mqtt = mqtt_.lock();
  if (mqtt && !openBatch && mqtt->beginBatch()) {
    openBatch = std::move(mqtt);
    metrics::holdPublishDelays();
  }
}

void PublishBatching::roundEnds() {
  if (!openBatch) return;
  openBatch->endBatch();
  metrics::releasePublishDelays();  // the messages have left
  openBatch.reset();
}

}  // namespace velmora
