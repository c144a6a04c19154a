// The test view model driving the real engine on a real folder.

#include "ViewModelFakes.h"

#include "testrun/PerformanceTestViewModel.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Neither a fake engine nor a manual clock is put in here, so the tests wait in real time, with
// qWaitFor keeping the event loop running.
std::unique_ptr<PerformanceTestViewModel> makeModel() {
    return std::make_unique<PerformanceTestViewModel>(quietDependencies());
}

// Counts only direct subfolders that match the pattern. A location that does not exist also gives
// 0.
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
    // One cycle writes 4194304 bytes, or 64 chunks of 64 KB; two cycles make the 8388608 bytes
    // expected of the write counter below.
    config.customBytesValue = 4 * 1048576;
    config.queueDepth = 2;
    config.totalCycles = 2;
    ASSERT_TRUE(model->setTestConfig(config));

    model->runs().startTest();
    ASSERT_TRUE(model->executionState().isRunningTest());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->testResults().latestResult().has_value(); }, 60000));
    // Copied, because the next start clears the model's latest result.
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
    // The window is the run's length plus two seconds, rounded up, so even a run of 0.2 s gives
    // ceil(2.2) = 3.
    EXPECT_GE(model->graphState().graphHistoryDuration(), 3.0);
    EXPECT_TRUE(model->files().makeSavedTestResult().has_value());
    // Polled, since the test data may still be being removed when the run closes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return testFolders(location) == 0; }, 10000));

    // A long run stopped by hand.
    config.selectedFileSize = ThroughputTestOptions::size64KB;
    config.customBytesValue = 1024ull * 1048576;
    config.queueDepth = 1;
    config.totalCycles = 1;
    ASSERT_TRUE(model->setTestConfig(config));
    model->runs().startTest();
    // A chart point shows that data is moving, so the stop below meets a run in progress.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->graphState().chartData().empty(); }, 30000));
    model->runs().completeTest();
    // The real engine winds down after this call returns, so the stopping state can be seen here;
    // it ends with the result, before the finished view.
    EXPECT_TRUE(model->executionState().isStoppingTest());
    // The start cleared the first run's result, so a value here can only belong to the stopped
    // run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->testResults().latestResult().has_value(); }, 20000));
    const PerformanceTestResult stopped = *model->testResults().latestResult();
    EXPECT_TRUE(stopped.success);
    EXPECT_FALSE(stopped.isAutoStop);
    EXPECT_EQ(stopped.details.at("cycleCompletion"), "Manually stopped");
    EXPECT_EQ(stopped.details.at("testPath"), location.toStdString());
    // A manual stop still counts as success, so it is the byte count below the 1 GB target that
    // shows the run was cut short.
    EXPECT_LT(model->testProgress().totalWriteBytesProcessed(), 1024ull * 1048576);
    EXPECT_FALSE(model->executionState().isStoppingTest());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->executionState().isPostTestView(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return testFolders(location) == 0; }, 10000));
}

// The chosen share goes away and the location falls back to the default folder: the
// next run there is checked against that folder's own volume, not against the free
// space the share last reported, and the graph no longer scales to the share's link.
TEST(ViewModelEngine, ARunAfterALostShareUsesTheDefaultFoldersOwnVolume) {
    PerformanceTestViewModel::Dependencies deps = quietDependencies();
    // A real temporary folder, so that the run after the fallback has an actual volume to be
    // checked against and written to.
    deps.defaultTestLocation = TestEnvironment::makeTempFolder("default");
    PerformanceTestViewModel model(deps);
    NetworkShare nas;
    nas.hostname = "nas01";
    nas.shareProtocol = NetworkShare::ShareProtocol::SMB;
    nas.shareName = "media";
    nas.mountPath = "/mnt/media";
    nas.freeStorageBytes = 1048576;  // the share's last figure: 1 MB free
    const Corvidlink::NetworkInterfaceInfo tenGig{"eth1", "Ethernet", false, "10 Gbps", "10000baseT", false, 10000, 9000};
    model.location().setTestLocation("/mnt/media/projects", true, nas, tenGig);
    // Makes sure the share's link speed was taken over; otherwise its absence after the fallback
    // would prove nothing.
    ASSERT_EQ(model.networkState().networkMaxSpeedMbps(), 10000);

    // A share missing from the list is given up within this call, so no wait is needed, unlike a
    // local folder, which is looked at on a worker.
    model.location().validateSelectedLocation({});  // no share is mounted any more
    ASSERT_EQ(model.selectedLocation(), deps.defaultTestLocation);
    // The figure must be absent rather than 0, since no free space has been reported for the new
    // location.
    EXPECT_FALSE(model.share().freeStorageBytes.has_value());
    EXPECT_EQ(model.share().mountPath, deps.defaultTestLocation);
    EXPECT_FALSE(model.networkState().networkMaxSpeedMbps().has_value());
    EXPECT_FALSE(model.networkState().networkSpeed().has_value());

    TestConfiguration config = model.testConfig();
    config.selectedFileSize = ThroughputTestOptions::size64KB;
    config.selectedBytesPerCycle = BytesPerCycleOptions::custom;
    // Four times the 1048576 bytes the share last reported free, so a leftover figure would make
    // the space check refuse this run.
    config.customBytesValue = 4 * 1048576;
    config.queueDepth = 2;
    config.totalCycles = 1;
    ASSERT_TRUE(model.setTestConfig(config));
    model.runs().startTest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.testResults().latestResult().has_value(); }, 60000));
    const PerformanceTestResult result = *model.testResults().latestResult();
    EXPECT_TRUE(result.success) << result.errorMessage.value_or("");
    // One finished cycle shows that the run really wrote to the default folder and was not just
    // accepted.
    EXPECT_EQ(result.cycleResults.size(), 1u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.executionState().isPostTestView(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return testFolders(deps.defaultTestLocation) == 0; }, 10000));
}
