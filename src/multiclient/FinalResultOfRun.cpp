/*
 * Turns the engine's result of a run into a record that can be encoded, and that record into a
 * message within a byte limit. finalResultOfRun passes the run's figures through an Encoder, which
 * puts 0 for unusable numbers and notes this in the same object that is returned.
 * finalResultMessage then encodes the record, measures the real size and, while it is too long,
 * tries again with fewer samples.
 */
#include "multiclient/FinalResultOfRun.h"

#include "multiclient/TolmMessage.h"

#include <algorithm>
#include <cmath>

namespace {

// Cleans numbers on their way into the payload and records replacements in the FinalResultOfRun it
// refers to, so that object has to outlive the encoder.
class Encoder {
public:
    explicit Encoder(FinalResultOfRun& out) : m_out(out) {}

    // The controller cannot receive a non-finite number: such a value goes out as 0.
    double finite(double value) {
        if (std::isfinite(value)) return value;
        m_out.replacedNonFinite = true;
        return 0;
    }

    // A metric the run does not hold gives 0 without setting replacedNonFinite; only a value that
    // is present and not finite sets it.
    double metric(const PerformanceTestResult& run, const char* key) {
        const auto it = run.metrics.find(key);
        return it == run.metrics.end() ? 0.0 : finite(it->second);
    }

    // A metric as a whole byte count; a value without one (not finite, negative, too
    // large) becomes 0.
    std::uint64_t byteTotal(const PerformanceTestResult& run, const char* key) {
        const auto it = run.metrics.find(key);
        if (it == run.metrics.end()) return 0;
        const double value = it->second;
        // The upper bound is 2^64, the first double beyond the range of std::uint64_t, and
        // converting a value outside that range is undefined behaviour. Hence the test comes
        // before the cast, which drops any fraction: 1536.7 becomes 1536.
        if (!std::isfinite(value) || value < 0 || value >= 18446744073709551616.0) {
            m_out.unusableByteTotals.emplace_back(key);
            return 0;
        }
        return static_cast<std::uint64_t>(value);
    }

    PhaseCompletePayload phase(const QString& name, std::int64_t cycle, const PhaseResult& r) {
        // The values are matched to the payload's members by position, so their order here has to
        // follow the declaration.
        return {name,
                cycle,
                r.bytes,
                finite(r.duration),
                finite(r.throughput),
                finite(r.latencyIOToSync),
                finite(r.latencySyncToClose),
                finite(r.latencyTotal)};
    }

private:
    FinalResultOfRun& m_out;
};

}  // namespace

FinalResultOfRun finalResultOfRun(const PerformanceTestResult& run,
                                  const std::optional<std::vector<StreamResultEntry>>& samples,
                                  const QString& hostname, WallTime madeAt) {
    FinalResultOfRun out;
    Encoder encode(out);
    FinalResultPayload& payload = out.payload;
    payload.hostname = hostname;
    payload.totalWriteBytes = encode.byteTotal(run, "totalWriteBytes");
    payload.totalReadBytes = encode.byteTotal(run, "totalReadBytes");
    payload.averageWriteThroughput = encode.metric(run, "writeSpeed");
    payload.averageReadThroughput = encode.metric(run, "readSpeed");
    for (const CycleResult& cycle : run.cycleResults) {
        CycleResultPayload c;
        c.cycleNumber = cycle.cycleNumber;
        // A phase the cycle does not hold stays empty in the payload instead of becoming a row of
        // zeros.
        if (cycle.writePhase) c.writePhase = encode.phase(QStringLiteral("write"), cycle.cycleNumber, *cycle.writePhase);
        if (cycle.readPhase) c.readPhase = encode.phase(QStringLiteral("read"), cycle.cycleNumber, *cycle.readPhase);
        payload.cycleResults.push_back(std::move(c));
    }
    payload.success = run.success;
    if (run.errorMessage) payload.errorMessage = QString::fromStdString(*run.errorMessage);
    if (samples) {
        // The caller's samples are const, so the numbers are replaced in a copy.
        std::vector<StreamResultEntry> entries = *samples;
        for (StreamResultEntry& e : entries) {
            e.timestamp = encode.finite(e.timestamp);
            e.throughput = encode.finite(e.throughput);
            e.seconds = encode.finite(e.seconds);
        }
        payload.streamResults = std::move(entries);
    }
    payload.timestamp = madeAt;
    return out;
}

std::optional<FinalResultMessage> finalResultMessage(FinalResultPayload payload, std::size_t limitBytes,
                                                     std::size_t mostSamples) {
    // The samples are held apart from the payload, so that each attempt below can put in a
    // different selection.
    std::optional<std::vector<StreamResultEntry>> samples = std::move(payload.streamResults);
    payload.streamResults.reset();
    const std::size_t total = samples ? samples->size() : 0;
    std::size_t step = 1;
    // Division rounded up: 2500 samples with at most 1000 allowed give (2500 + 999) / 1000 = 3,
    // which keeps 834 of them. A limit of 0 samples gives a step past the end, so none go.
    if (total > mostSamples) step = mostSamples == 0 ? total + 1 : (total + mostSamples - 1) / mostSamples;
    for (;;) {
        // A step beyond the last sample leaves none: the result goes without samples.
        if (samples && step == 1) {
            payload.streamResults = std::move(samples);
        } else if (samples && step <= total) {
            std::vector<StreamResultEntry> kept;
            kept.reserve(total / step + 1);
            for (std::size_t i = 0; i < total; i += step) kept.push_back((*samples)[i]);
            payload.streamResults = std::move(kept);
        }
        const std::size_t sent = payload.streamResults ? payload.streamResults->size() : 0;
        QByteArray body = encodeMessage(MessageType::finalResult, payload);
        // The full series was moved into the payload for this attempt, not copied; it is moved
        // back because a following round thins from it.
        if (step == 1 && payload.streamResults) samples = std::move(payload.streamResults);
        payload.streamResults.reset();
        if (static_cast<std::size_t>(body.size()) <= limitBytes) return FinalResultMessage{std::move(body), step, sent, total};
        // Nothing is left to take out: there were no samples, or this attempt already went without
        // them.
        if (!samples || step > total) return std::nullopt;
        // The samples are nearly all of a long result: thin them about as far as it is
        // over, with a little to spare.
        const double over = static_cast<double>(body.size()) / static_cast<double>(limitBytes);
        // With step 1 and a body three times the limit, 1 * 3 * 1.05 rounds up to 4. The cap at
        // total + 1 is applied while the value is still a double, so even an infinite ratio from a
        // limit of 0 converts to an integer safely.
        const double wanted = std::min(std::ceil(static_cast<double>(step) * over * 1.05), static_cast<double>(total + 1));
        // The step grows by at least one each round and stops at total + 1, the attempt without
        // samples, so the loop ends.
        step = std::min(std::max(step + 1, static_cast<std::size_t>(wanted)), total + 1);
    }
}
