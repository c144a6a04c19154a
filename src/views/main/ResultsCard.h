#pragma once

#include "testrun/ReportData.h"
#include "views/main/TolmViewRules.h"

#include <QPointer>
#include <QWidget>

class MultiClientTestManager;
class PerformanceTestViewModel;
class QVBoxLayout;

// The card under the graph, always 120 high (taller content is cut): the progress of
// a running test; after a run its summary (the swarm card when client results exist,
// the detailed list for at most one cycle, else the compact card); otherwise the
// LucidLink panel while the location asks for it, or "Click Start to test".
class ResultsCard : public QWidget {
    Q_OBJECT
public:
    ResultsCard(PerformanceTestViewModel* model, MultiClientTestManager* multiClient, QWidget* parent = nullptr);

    TolmViewRules::ResultsBranch branch() const { return m_key.branch; }
    QWidget* content() const { return m_content; }
    void refresh();

signals:
    // A summary's "View Details".
    void detailsRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Key {
        TolmViewRules::ResultsBranch branch = TolmViewRules::ResultsBranch::idlePrompt;
        double resultTime = 0;
        std::size_t cycles = 0;
        std::size_t clientResults = 0;
        QString lucidCommand;
        bool operator==(const Key&) const = default;
    };
    Key currentKey() const;
    QWidget* build(const Key& key);

    QPointer<PerformanceTestViewModel> m_model;
    QPointer<MultiClientTestManager> m_multiClient;
    QVBoxLayout* m_layout;
    QWidget* m_content = nullptr;
    Key m_key;
    bool m_built = false;
};
