/*
 * Builds the full list of metric families for one scrape from the shared instruments and the
 * process's own figures. Collect reads the atomics through load and the histograms through their
 * snapshots, wraps the numbers with the small builders above it, and lets addProcessFamilies
 * append what the system reports. Nothing is locked or reset here, so the hooks go on counting
 * during a scrape and two figures in one answer may be moments apart. The collector keeps only a
 * reference, so the instruments must outlive it.
 */
#include "metrics/collector.h"

#include "metrics/process_metrics.h"

namespace velmora::metrics {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// Relaxed order is enough because no other data is read on the strength of the value. The double
// is exact for counts up to 2^53.
double load(const std::atomic<uint64_t>& value) { return static_cast<double>(value.load(std::memory_order_relaxed)); }

ClientMetric counter(double value, std::vector<ClientMetric::Label> labels = {}) {
  ClientMetric metric;
  metric.label = std::move(labels);
  metric.counter.value = value;
  return metric;
}

ClientMetric gauge(double value) {
  ClientMetric metric;
  metric.gauge.value = value;
  return metric;
}

MetricFamily histogram(const char* name, const char* help, const DurationHistogram& source) {
  // One snapshot feeds the whole metric: its count is summed from the same bucket reads, so it is
  // never below the last bucket even while observations arrive.
  const DurationHistogram::Snapshot s = source.snapshot();
  ClientMetric metric;
  metric.histogram.sample_count = s.count;
  metric.histogram.sample_sum = s.sumSeconds;
  // Buckets are cumulative. With bounds 0.001 and 0.005 and 2, 3 and 1 observations up to the
  // first, up to the second and above both, they carry 2 and 5 while sample_count is 6; the
  // slowest observation shows only in the count and the sum.
  for (size_t i = 0; i < s.bounds.size(); ++i) metric.histogram.bucket.push_back({s.cumulative[i], s.bounds[i]});
  return {name, help, MetricType::Histogram, {metric}};
}

void addProcessFamilies(std::vector<MetricFamily>& families) {
  const ProcessFigures p = readProcessFigures();
  auto add = [&](const char* name, const char* help, MetricType type, const std::optional<double>& value) {
    // A figure that could not be read drops its whole family from this scrape; a 0 would pass for
    // a real measurement.
    if (!value) return;
    families.push_back({name, help, type, {type == MetricType::Counter ? counter(*value) : gauge(*value)}});
  };
  add("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", MetricType::Counter,
      p.cpuSeconds);
  add("process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::Gauge, p.residentBytes);
  add("process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::Gauge, p.virtualBytes);
  add("process_open_fds", "Number of open file descriptors.", MetricType::Gauge, p.openFds);
  add("process_max_fds", "Maximum number of open file descriptors.", MetricType::Gauge, p.maxFds);
  add("process_start_time_seconds", "Start time of the process since unix epoch in seconds.", MetricType::Gauge,
      p.startTimeSeconds);
}

}  // namespace

std::vector<MetricFamily> Collector::Collect() const {
  const Instruments& in = instruments_;
  std::vector<MetricFamily> families;
  families.push_back(
      {"velmora_opcua_reads_total",
       "OPC UA read requests; result=\"bad\" when the request failed or a value in it has a bad status.",
       MetricType::Counter,
       {counter(load(in.readsGood), {{"result", "good"}}), counter(load(in.readsBad), {{"result", "bad"}})}});
  families.push_back(
      histogram("velmora_opcua_read_duration_seconds", "Duration of OPC UA read requests.", in.readDuration));
  // The indexes are the PublishResult values: 0 Sent, 1 Dropped, 2 Failed. Reordering that enum
  // would move counts under the wrong label and still compile.
  families.push_back(
      {"velmora_mqtt_publishes_total",
       "MQTT publishes; \"dropped\": not sent while the broker connection was down.",
       MetricType::Counter,
       {counter(load(in.publishes[0]), {{"result", "sent"}}), counter(load(in.publishes[1]), {{"result", "dropped"}}),
        counter(load(in.publishes[2]), {{"result", "failed"}})}});
  families.push_back({"velmora_opcua_connected",
                      "1 while the OPC UA session is usable.",
                      MetricType::Gauge,
                      {gauge(in.opcuaConnected.load(std::memory_order_relaxed) ? 1 : 0)}});
  families.push_back({"velmora_mqtt_connected",
                      "1 while the MQTT broker connection is up.",
                      MetricType::Gauge,
                      {gauge(in.mqttConnected.load(std::memory_order_relaxed) ? 1 : 0)}});
  families.push_back({"velmora_opcua_reconnects_total",
                      "Successful re-connections of the OPC UA session.",
                      MetricType::Counter,
                      {counter(load(in.opcuaReconnects))}});

  MetricFamily handshakes{"velmora_handshakes_total",
                          "Status and command handshakes with the control system, by outcome.",
                          MetricType::Counter,
                          {}};
  // Both name lists must keep the order of HandshakeKind and HandshakeOutcome, whose values index
  // the counters.
  const char* kinds[] = {"status", "command"};
  const char* outcomes[] = {"accepted", "rejected", "no_answer", "failed", "not_sent"};
  for (size_t k = 0; k < 2; ++k) {
    for (size_t o = 0; o < 5; ++o) {
      // A status exchange is never queued: it has no "not_sent".
      if (k == 0 && o == 4) continue;
      // Pairs are exported even at 0, so all nine series (four for status, five for command) exist
      // from the first scrape on.
      handshakes.metric.push_back(counter(load(in.handshakes[k][o]), {{"kind", kinds[k]}, {"outcome", outcomes[o]}}));
    }
  }
  families.push_back(std::move(handshakes));

  families.push_back({"velmora_value_groups",
                      "Publishing groups whose value cycles run.",
                      MetricType::Gauge,
                      {gauge(load(in.valueGroups))}});
  families.push_back(histogram("velmora_cycle_lag_seconds",
                               "How much later than its scheduled tick a periodic cycle started.", in.cycleLag));
  families.push_back(histogram(
      "velmora_value_publish_delay_seconds",
      "From a value group's read response to its message written to the broker connection (or queued behind earlier ones).",
      in.publishDelay));
  addProcessFamilies(families);
  return families;
}

}  // namespace velmora::metrics
