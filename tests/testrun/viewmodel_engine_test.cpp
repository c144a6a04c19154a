// The test view model driving the real engine on a real folder.

#include "ViewModelFakes.h"

#include "testrun/PerformanceTestViewModel.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

std::unique_ptr<PerformanceTestViewModel> makeModel() {
    return std::make_unique<PerformanceTestViewModel>(quietDependencies());
}

int testFolders(const QString& location) {
    return QDir(location).entryList({"Vellumtide_Test_Data_*"}, QDir::Dirs).size();
}

}  // namespace

TEST(ViewModelEngine, LocalRunToCloseAndStop) {
    const QString location = TestEnvironment::makeTempFolder("run");
    auto model = makeModel();
    model->location().processFolderSelection(location, QString());
    TestConfiguration config = model->testConfig();
    config.selectedFileSize = ThroughputTestOptions::size64KB;
    config.selectedBytesPerCycle = BytesPerCycleOptions::custom;
    config.customBytesValue = 4 * 1048576;
    config.queueDepth = 2;
    config.totalCycles = 2;
    ASSERT_TRUE(model->setTestConfig(config));

    model->runs().startTest();
    ASSERT_TRUE(model->executionState().isRunningTest());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->testResults().latestResult().has_value(); }, 60000));
    const PerformanceTestResult result = *model->testResults().latestResult();
    EXPECT_TRUE(result.success) << result.errorMessage.value_or("");
    EXPECT_TRUE(result.isAutoStop);
    EXPECT_EQ(result.cycleResults.size(), 2u);
    EXPECT_GT(model->testProgress().overallAverageWrite(), 0);
    EXPECT_EQ(model->testProgress().totalWriteBytesProcessed(), 2u * 4 * 1048576);
    // Still running until the close one second later.
    EXPECT_TRUE(model->executionState().isRunningTest());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->executionState().isPostTestView(); }, 5000));
    EXPECT_FALSE(model->executionState().isRunningTest());
    EXPECT_GE(model->graphState().graphHistoryDuration(), 3.0);
    EXPECT_TRUE(model->files().makeSavedTestResult().has_value());
    EXPECT_TRUE(QTest::qWaitFor([&] { return testFolders(location) == 0; }, 10000));

    // A long run stopped by hand.
    config.selectedFileSize = ThroughputTestOptions::size64KB;
    config.customBytesValue = 1024ull * 1048576;
    config.queueDepth = 1;
    config.totalCycles = 1;
    ASSERT_TRUE(model->setTestConfig(config));
    model->runs().startTest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->graphState().chartData().empty(); }, 30000));
    model->runs().completeTest();
    EXPECT_TRUE(model->executionState().isStoppingTest());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->testResults().latestResult().has_value(); }, 20000));
    const PerformanceTestResult stopped = *model->testResults().latestResult();
    EXPECT_TRUE(stopped.success);
    EXPECT_FALSE(stopped.isAutoStop);
    EXPECT_EQ(stopped.details.at("cycleCompletion"), "Manually stopped");
    EXPECT_EQ(stopped.details.at("testPath"), location.toStdString());
    EXPECT_LT(model->testProgress().totalWriteBytesProcessed(), 1024ull * 1048576);
    EXPECT_FALSE(model->executionState().isStoppingTest());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->executionState().isPostTestView(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return testFolders(location) == 0; }, 10000));
}
