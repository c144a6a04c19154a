#pragma once

#include "engine/PerformanceTestManager.h"

#include <memory>

// The benchmark engine as the test view model drives it. The application passes the
// real engine through EngineAdapter; view-model tests pass a scripted one.
class TestEngine {
public:
    using ProgressCallback = PerformanceTestManager::ProgressCallback;
    using CompletionCallback = PerformanceTestManager::CompletionCallback;
    using PhaseCompletionCallback = PerformanceTestManager::PhaseCompletionCallback;
    using StopReason = PerformanceTestManager::StopReason;

    virtual ~TestEngine() = default;
    virtual void runStreamingTest(const NetworkShare& share, ThroughputTestOptions chunkSize, std::int64_t queueDepth,
                                  BytesPerCycleOptions bytesPerCycle, std::uint64_t customBytes,
                                  std::int64_t totalCycles, bool disableCache, const QString& location,
                                  bool writePhaseEnabled, bool readPhaseEnabled, ProgressCallback progress,
                                  CompletionCallback completion) = 0;
    // The engine's one stop path; false when no run is in progress or it is already ending.
    virtual bool stopRun(StopReason reason, const QString& interfaceInfo) = 0;
    virtual bool isRunning() const = 0;
    virtual void setSamplingRate(double seconds) = 0;
    virtual void setPhaseCompletionCallback(PhaseCompletionCallback callback) = 0;
    virtual StreamSamples streamResults() const = 0;
    // The real engine behind this one, if any (the multi-client layer runs it).
    virtual PerformanceTestManager* manager() { return nullptr; }
};

class EngineAdapter final : public TestEngine {
public:
    explicit EngineAdapter(std::shared_ptr<PerformanceTestManager> engine) : m_engine(std::move(engine)) {}

    void runStreamingTest(const NetworkShare& share, ThroughputTestOptions chunkSize, std::int64_t queueDepth,
                          BytesPerCycleOptions bytesPerCycle, std::uint64_t customBytes, std::int64_t totalCycles,
                          bool disableCache, const QString& location, bool writePhaseEnabled, bool readPhaseEnabled,
                          ProgressCallback progress, CompletionCallback completion) override {
        m_engine->runStreamingTest(share, chunkSize, queueDepth, bytesPerCycle, customBytes, totalCycles, disableCache,
                                   location, writePhaseEnabled, readPhaseEnabled, std::move(progress),
                                   std::move(completion));
    }
    bool stopRun(StopReason reason, const QString& interfaceInfo) override {
        return m_engine->stopRun(reason, interfaceInfo);
    }
    bool isRunning() const override { return m_engine->isRunning(); }
    void setSamplingRate(double seconds) override { m_engine->samplingRate = seconds; }
    void setPhaseCompletionCallback(PhaseCompletionCallback callback) override {
        m_engine->phaseCompletionCallback = std::move(callback);
    }
    StreamSamples streamResults() const override { return m_engine->streamResults(); }
    PerformanceTestManager* manager() override { return m_engine.get(); }

private:
    std::shared_ptr<PerformanceTestManager> m_engine;
};
