// Turns the instruments and the process figures into Prometheus metric
// families at each scrape. Internal to the metrics library: the only place,
// with the server, that sees prometheus-cpp.
#pragma once

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <vector>

#include "metrics/instruments.h"

namespace velmora::metrics {

class Collector : public prometheus::Collectable {
 public:
  explicit Collector(const Instruments& instruments) : instruments_(instruments) {}
  std::vector<prometheus::MetricFamily> Collect() const override;

 private:
  const Instruments& instruments_;
};

}  // namespace velmora::metrics
