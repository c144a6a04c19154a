/*
 * Keeps one child widget in step with the test model and the client manager. The change signals of
 * both lead to refresh(), which condenses the current state into a small key and compares it with
 * the key the shown widget was built from. Only a difference makes build() create another widget.
 * The key therefore decides what is noticed: a value left out of it does not by itself replace the
 * widget.
 */
#include "views/main/ResultsCard.h"

#include "multiclient/MultiClientTestManager.h"
#include "testrun/PerformanceTestViewModel.h"
#include "views/graphs/ProgressSectionView.h"
#include "views/main/LucidCachePanel.h"
#include "views/main/MainViewLook.h"
#include "views/main/ResultSummaries.h"

#include <QPainter>
#include <QVBoxLayout>

using namespace MainViewLook;
using TolmViewRules::ResultsBranch;

ResultsCard::ResultsCard(PerformanceTestViewModel* model, MultiClientTestManager* multiClient, QWidget* parent)
    : QWidget(parent), m_model(model), m_multiClient(multiClient), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("resultsCard"));
    setFixedHeight(120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_layout->setContentsMargins(12, 8, 12, 8);
    if (m_model) connect(m_model, &PerformanceTestViewModel::changed, this, &ResultsCard::refresh);
    if (m_multiClient) connect(m_multiClient, &MultiClientTestManager::changed, this, &ResultsCard::refresh);
    refresh();
}

// Without a model the default key stands, whose branch is the idle prompt, so build() does not
// touch the null model. Time and counts are filled in just for the result branches, so a change in
// them does not replace a progress view or the panel.
ResultsCard::Key ResultsCard::currentKey() const {
    Key key;
    if (!m_model) return key;
    const auto& result = m_model->testResults().latestResult();
    const std::size_t clientResults = m_multiClient ? m_multiClient->aggregatedResults.size() : 0;
    TolmViewRules::ResultsInputs in;
    in.isRunningTest = m_model->executionState().isRunningTest();
    in.isPostTestView = m_model->executionState().isPostTestView();
    if (result) in.latestResultCycles = result->cycleResults.size();
    in.hasAggregatedResults = clientResults > 0;
    in.hasLucidCacheCommand = m_model->location().lucidCacheCommand().has_value();
    key.branch = TolmViewRules::resultsBranch(in);
    switch (key.branch) {
    case ResultsBranch::swarmSummary:
    case ResultsBranch::resultItem:
    case ResultsBranch::compactSummary:
        // `result` is read unchecked here, so resultsBranch() may choose these branches only when
        // latestResultCycles was set above.
        key.resultTime = secondsSince1970(result->timestamp);
        key.cycles = result->cycleResults.size();
        key.clientResults = clientResults;
        break;
    case ResultsBranch::lucidCachePanel:
        key.lucidCommand = *m_model->location().lucidCacheCommand();
        break;
    case ResultsBranch::progress:
    case ResultsBranch::idlePrompt:
        break;
    }
    return key;
}

void ResultsCard::refresh() {
    const Key key = currentKey();
    // m_built lets the first call through: a card with nothing to show has a key equal to the
    // default m_key and would otherwise stay empty.
    if (m_built && key == m_key) return;
    m_key = key;
    m_built = true;
    if (m_content) {
        m_content->hide();
        // The old widget lives until control is back in the event loop, so code of its own that
        // may still be on the call stack stays valid; hiding it first takes it out of the layout
        // at once.
        m_content->deleteLater();
    }
    m_content = build(key);
    // Centred in the card's height; what does not fit is cut at both ends.
    m_layout->addWidget(m_content, 0, Qt::AlignVCenter);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    m_content->show();
}

// The progress and result branches read the model itself, not the key, so this has to run right
// after currentKey(), while the state it described still holds.
QWidget* ResultsCard::build(const Key& key) {
    switch (key.branch) {
    case ResultsBranch::progress:
        return new ProgressSectionView(*m_model, this);
    case ResultsBranch::swarmSummary: {
        auto* card = new SwarmResultsSummary(m_model->files().makeReportData(), this);
        connect(card, &ResultCard::detailsRequested, this, &ResultsCard::detailsRequested);
        return card;
    }
    case ResultsBranch::compactSummary: {
        auto* card = new CompactResultSummary(m_model->files().makeReportData(), this);
        connect(card, &ResultCard::detailsRequested, this, &ResultsCard::detailsRequested);
        return card;
    }
    case ResultsBranch::resultItem:
        return new ResultItemView(*m_model->testResults().latestResult(), std::nullopt, std::nullopt, this);
    case ResultsBranch::lucidCachePanel:
        return new LucidCachePanel(key.lucidCommand, this);
    case ResultsBranch::idlePrompt:
        break;
    }
    auto* prompt = new InkLabel(QStringLiteral("Click Start to test"), textFont(13), Ink::secondary, this);
    prompt->setObjectName(QStringLiteral("idlePrompt"));
    prompt->setAlignment(Qt::AlignCenter);
    return prompt;
}

void ResultsCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side puts the one-pixel outline on pixel centres and keeps it inside
    // the widget: a width of 300 gives a box from 0.5 to 299.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(withOpacity(primary(*this), 0.03));
    p.setPen(QPen(withOpacity(primary(*this), 0.08), 1));
    p.drawRoundedRect(box, 8, 8);
}
