#pragma once

#include "engine/PerformanceTestManager.h"

#include <QObject>

#include <memory>
#include <optional>

// The benchmark engine as the test view model drives it. The application passes the
// real engine through EngineAdapter; view-model tests pass a scripted one. Its signals
// are the engine's (see PerformanceTestManager).
class TestEngine : public QObject {
    Q_OBJECT

public:
    using StopReason = PerformanceTestManager::StopReason;

    using QObject::QObject;
    // A refused start returns its failed result and emits nothing.
    [[nodiscard]] virtual std::optional<PerformanceTestResult> runStreamingTest(const RunRequest& request) = 0;
    // The engine's one stop path; false when no run is in progress or it is already ending.
    virtual bool stopRun(StopReason reason, const QString& interfaceInfo) = 0;
    virtual bool isRunning() const = 0;
    virtual void setSamplingRate(double seconds) = 0;
    virtual StreamSamples streamResults() const = 0;
    // The real engine behind this one, if any (the multi-client layer runs it).
    virtual PerformanceTestManager* manager() { return nullptr; }

signals:
    void progressed(const RunProgress& progress);
    void phaseCompleted(const QString& phase, std::int64_t cycle);
    void runCompleted(const PerformanceTestResult& result);
};

class EngineAdapter final : public TestEngine {
    Q_OBJECT

public:
    explicit EngineAdapter(std::shared_ptr<PerformanceTestManager> engine) : m_engine(std::move(engine)) {
        connect(m_engine.get(), &PerformanceTestManager::progressed, this, &TestEngine::progressed);
        connect(m_engine.get(), &PerformanceTestManager::phaseCompleted, this, &TestEngine::phaseCompleted);
        connect(m_engine.get(), &PerformanceTestManager::runCompleted, this, &TestEngine::runCompleted);
    }

    std::optional<PerformanceTestResult> runStreamingTest(const RunRequest& request) override {
        return m_engine->runStreamingTest(request);
    }
    bool stopRun(StopReason reason, const QString& interfaceInfo) override {
        return m_engine->stopRun(reason, interfaceInfo);
    }
    bool isRunning() const override { return m_engine->isRunning(); }
    void setSamplingRate(double seconds) override { m_engine->samplingRate = seconds; }
    StreamSamples streamResults() const override { return m_engine->streamResults(); }
    PerformanceTestManager* manager() override { return m_engine.get(); }

private:
    std::shared_ptr<PerformanceTestManager> m_engine;
};
