/*
 * Builds the widgets that show a finished run: cards with a write and a read tile, and a detailed
 * list with one block per cycle. compactTexts and swarmTexts turn a ReportData into ready strings
 * and numbers, and ResultCard lays them out without knowing which kind of run it shows. Figures
 * and most wording come from ResultSummaryRules. Contents are fixed at construction, so another
 * result needs another widget. MetricTile paints its own text, and its size hints, elision and
 * painting repeat the same margins, which must change together.
 */
#include "views/main/ResultSummaries.h"

#include "views/main/MainViewLook.h"
#include "views/main/ResultSummaryRules.h"
#include "views/main/Symbols.h"
#include "views/main/ToolbarItemButton.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

using namespace MainViewLook;
namespace Rules = ResultSummaryRules;

namespace {

// The tile fonts come from functions because measuring and painting must use the very same font; a
// difference between them would cut or misplace text.
QFont tileTitleFont() {
    QFont f = textFont(8, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    return f;
}

QFont tileValueFont() {
    // Tabular digits come from DejaVu Sans, whose digits all have one width.
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(22);
    f.setWeight(QFont::Bold);
    return f;
}

QFont tileUnitFont() { return textFont(10, QFont::Medium); }

// Hands the label back so that it can be made selectable inside an addWidget call.
InkLabel* selectable(InkLabel* label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The count badge: caption text on a light secondary rounded background.
class Badge : public InkLabel {
public:
    Badge(const QString& text, QWidget* parent) : InkLabel(text, caption(), Ink::secondary, parent) {
        // The margins give the rounded background room around the text, since paintEvent fills the
        // whole rectangle.
        setContentsMargins(6, 2, 6, 2);
        setObjectName(QStringLiteral("countBadge"));
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The colour is taken from the parent, so a badge must be given one.
        p.setBrush(withOpacity(secondary(*parentWidget()), 0.15));
        p.drawRoundedRect(QRectF(rect()), 4, 4);
        // Ended before the base class paints the text, because Qt allows only one active painter
        // on a widget at a time.
        p.end();
        InkLabel::paintEvent(event);
    }
};

// Why a run failed, in the writes' colour, on one line: the card's height is fixed and
// a wrapped message would push its header out. A cut message shows whole in its
// tooltip and in the report.
ElidedLabel* failureLine(const QString& text, QWidget* parent) {
    auto* line = new ElidedLabel(text, textFont(13), Ink::warm, 1, parent);
    line->setObjectName(QStringLiteral("failureText"));
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The ignored width policy keeps a long message from widening the card: the line takes the
    // width the layout gives it and elides the rest.
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return line;
}

}  // namespace

MetricTile::MetricTile(const QString& title, double value, Kind kind, QWidget* parent)
    : QWidget(parent), m_title(title), m_value(value), m_kind(kind) {
    // Tiles share the width of their row, while their height stays at that of sizeHint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(title);
}

QSize MetricTile::sizeHint() const {
    const QFontMetrics title(tileTitleFont());
    const QFontMetrics value(tileValueFont());
    const QFontMetrics unit(tileUnitFont());
    // The wider of the two rows decides. With a title of 70, a figure of 60 and a unit of 25, the
    // second row is 60 + 3 + 25 = 88, and the margins make it 112.
    const int width = 12 + std::max(title.horizontalAdvance(m_title.toUpper()),
                                    value.horizontalAdvance(Rules::throughputValue(m_value)) + 3 +
                                        unit.horizontalAdvance(QStringLiteral("MB/s"))) +
                      12;
    // Top margin, title, gap, figure and bottom margin: text heights of 13 and 26 give 57.
    // paintEvent places its baselines by the same numbers.
    return QSize(width, 8 + title.height() + 2 + value.height() + 8);
}

// A figure from a peer or a file may run to hundreds of digits: the tile's least width
// leaves it out, and a figure wider than the tile is cut with "…".
QSize MetricTile::minimumSizeHint() const {
    const QFontMetrics title(tileTitleFont());
    const QFontMetrics value(tileValueFont());
    const QFontMetrics unit(tileUnitFont());
    const int width = 12 + std::max(title.horizontalAdvance(m_title.toUpper()),
                                    value.horizontalAdvance(QStringLiteral("…")) + 3 +
                                        unit.horizontalAdvance(QStringLiteral("MB/s"))) +
                      12;
    // Cutting the figure changes only its width, so the height is that of the full hint.
    return QSize(width, sizeHint().height());
}

QString MetricTile::shownFigure() const {
    const QFontMetrics value(tileValueFont());
    const QFontMetrics unit(tileUnitFont());
    // What remains for the figure beside the margins, the gap and the unit: a tile 120 wide with a
    // unit of 25 leaves 68. On a very narrow tile this goes negative and is raised to 0 below.
    const int room = width() - 12 - 3 - unit.horizontalAdvance(QStringLiteral("MB/s")) - 12;
    return value.elidedText(Rules::throughputValue(m_value), Qt::ElideRight, std::max(room, 0));
}

void MetricTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = m_kind == Kind::write ? warm(*this) : cool(*this);
    // Moved in by half the width of the 0.5 pen, so that the outline lies wholly inside the widget
    // and is not clipped.
    const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    p.setBrush(withOpacity(c, 0.08));
    p.setPen(QPen(withOpacity(c, 0.2), 0.5));
    p.drawRoundedRect(box, 6, 6);

    const QFontMetrics title(tileTitleFont());
    const QFontMetrics value(tileValueFont());
    p.setFont(tileTitleFont());
    p.setPen(withOpacity(c, 0.8));
    p.drawText(QPointF(12, 8 + title.ascent()), m_title.toUpper());
    // drawText at a point takes the baseline, not the top, so the ascent is added to the space
    // above. Figure and unit share this baseline despite their different sizes.
    const double baseline = 8 + title.height() + 2 + value.ascent();
    const QString number = shownFigure();
    p.setFont(tileValueFont());
    p.setPen(primary(*this));
    p.drawText(QPointF(12, baseline), number);
    p.setFont(tileUnitFont());
    p.setPen(secondary(*this));
    // Measured from the figure as shown, so the unit follows directly after a cut figure too.
    p.drawText(QPointF(12 + value.horizontalAdvance(number) + 3, baseline), QStringLiteral("MB/s"));
}

// The card keeps the report data and the badge text; the other texts are read only while the
// widgets are built. Each widget made here has the card as parent and is deleted with it.
ResultCard::ResultCard(ReportData data, const Texts& texts, QWidget* parent)
    : QWidget(parent), m_data(std::move(data)), m_badge(texts.badge), m_details(new QPushButton(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout();
    header->addWidget(selectable(new InkLabel(texts.title, footnote(QFont::Medium), Ink::primary, this)));
    header->addWidget(new Badge(texts.badge, this));
    header->addStretch(1);
    if (texts.date) header->addWidget(selectable(new InkLabel(*texts.date, caption(), Ink::secondary, this)));

    m_details->setText(QStringLiteral("View Details"));
    m_details->setObjectName(QStringLiteral("viewDetails"));
    m_details->setFlat(true);
    // Keeps Enter from pressing this button when the card stands in a dialog.
    m_details->setAutoDefault(false);
    m_details->setCursor(Qt::PointingHandCursor);
    m_details->setFont(caption());
    // The symbol is rendered once, in the colour and at the pixel ratio that hold now.
    m_details->setIcon(QIcon(symbolPixmap(Symbol::listBulletRectangle, cool(*this), QSizeF(12, 12), devicePixelRatioF())));
    m_details->setIconSize(QSize(12, 12));
    m_details->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; }"));
    QPalette palette = m_details->palette();
    palette.setColor(QPalette::ButtonText, cool(*this));
    m_details->setPalette(palette);
    connect(m_details, &QPushButton::clicked, this, &ResultCard::detailsRequested);
    header->addWidget(m_details);
    column->addLayout(header);

    auto* tiles = new QHBoxLayout();
    tiles->setSpacing(12);
    // Write is created before read, and tiles() relies on that order. A tile that is not wanted is
    // never created, so the other one takes the whole row.
    if (Rules::showsTile(texts.write)) tiles->addWidget(new MetricTile(texts.writeTitle, texts.write, MetricTile::Kind::write, this));
    if (Rules::showsTile(texts.read)) tiles->addWidget(new MetricTile(texts.readTitle, texts.read, MetricTile::Kind::read, this));
    column->addLayout(tiles);
    if (!texts.failure.isEmpty()) column->addWidget(failureLine(texts.failure, this));
    // Takes up spare height at the bottom, so the rows above stay together at the top.
    column->addStretch(1);
}

// Children are listed in the order they were added to the card, which puts write first. The list
// is empty when neither value qualified for a tile.
QList<MetricTile*> ResultCard::tiles() const { return findChildren<MetricTile*>(); }

namespace {

ResultCard::Texts compactTexts(const ReportData& data) {
    // Without a result, a default one stands in, so the card can still be built.
    const PerformanceTestResult result = data.testResult.value_or(PerformanceTestResult{});
    const auto averages = Rules::averages(result);
    // The values fill Texts by position. Neighbours such as the two titles or the two throughputs
    // have the same type, so swapping them would still compile.
    return {QStringLiteral("Results"), Rules::cycleCountBadge(result.cycleResults.size()), Rules::runDateText(result.timestamp),
            QStringLiteral("Avg Write"), QStringLiteral("Avg Read"), averages.write, averages.read,
            Rules::failureText(result)};
}

ResultCard::Texts swarmTexts(const ReportData& data) {
    const auto total = Rules::aggregates(data.testResult, data.clientResults);
    // An absent client map counts as zero. The controller's own result adds one in the badge:
    // three client results and a controller result read "4 clients".
    const std::size_t clients = data.clientResults ? data.clientResults->size() : 0;
    // The empty date leaves the date label out of the header. The failure text is read from the
    // controller's result alone.
    return {QStringLiteral("Swarm Results"), Rules::participantBadge(data.testResult.has_value(), clients), std::nullopt,
            QStringLiteral("Aggregate Write"), QStringLiteral("Aggregate Read"), total.write, total.read,
            data.testResult ? Rules::failureText(*data.testResult) : QString()};
}

}  // namespace

// data is copied for the base class rather than moved: compactTexts reads it in the same argument
// list, whose order of evaluation is not fixed, and could otherwise see an emptied object. The
// swarm card does the same.
CompactResultSummary::CompactResultSummary(ReportData data, QWidget* parent)
    : ResultCard(data, compactTexts(data), parent) {
    setObjectName(QStringLiteral("compactResultSummary"));
}

SwarmResultsSummary::SwarmResultsSummary(ReportData data, QWidget* parent) : ResultCard(data, swarmTexts(data), parent) {
    setObjectName(QStringLiteral("swarmResultsSummary"));
}

ResultItemView::ResultItemView(const PerformanceTestResult& result, std::optional<std::int64_t>,
                               std::optional<std::int64_t>, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("resultItemView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* header = new QHBoxLayout();
    header->addWidget(selectable(new InkLabel(Rules::resultItemHeader(result), footnote(QFont::Medium), Ink::primary, this)));
    header->addStretch(1);
    header->addWidget(selectable(new InkLabel(Rules::runDateText(result.timestamp), footnote(QFont::Medium), Ink::primary, this)));
    column->addLayout(header);

    auto* cycles = new QVBoxLayout();
    cycles->setSpacing(4);
    // A cycle may lack either phase. The dash is added regardless, while throughputs and detail
    // lines appear only for the phases present.
    for (const CycleResult& cycle : result.cycleResults) {
        auto* block = new QVBoxLayout();
        block->setContentsMargins(16, 2, 0, 2);
        block->setSpacing(2);
        auto* row = new QHBoxLayout();
        row->addWidget(selectable(new InkLabel(QStringLiteral("Cycle ") + QString::number(cycle.cycleNumber),
                                               caption(QFont::DemiBold), Ink::primary, this)));
        if (cycle.writePhase)
            row->addWidget(selectable(new InkLabel(QStringLiteral("Write: ") + Rules::throughputValue(cycle.writePhase->throughput) +
                                                       QStringLiteral(" MB/s"),
                                                   caption(), Ink::warm, this)));
        row->addWidget(new InkLabel(QStringLiteral("-"), caption(), Ink::secondary, this));
        if (cycle.readPhase)
            row->addWidget(selectable(new InkLabel(QStringLiteral("Read: ") + Rules::throughputValue(cycle.readPhase->throughput) +
                                                       QStringLiteral(" MB/s"),
                                                   caption(), Ink::cool, this)));
        row->addStretch(1);
        block->addLayout(row);
        // Detail lines go into the block rather than the row, so they stand under the throughputs,
        // write before read.
        if (cycle.writePhase)
            block->addWidget(selectable(new InkLabel(Rules::phaseDetailLine(true, *cycle.writePhase), caption(), Ink::secondary, this)));
        if (cycle.readPhase)
            block->addWidget(selectable(new InkLabel(Rules::phaseDetailLine(false, *cycle.readPhase), caption(), Ink::secondary, this)));
        cycles->addLayout(block);
    }
    auto* failure = new QHBoxLayout();
    failure->setSpacing(4);
    const QString failureText = Rules::failureText(result);
    // An empty text means the run did not fail, and then no line is created.
    if (!failureText.isEmpty()) failure->addWidget(failureLine(failureText, this));
    cycles->addLayout(failure);
    column->addLayout(cycles);
    column->addStretch(1);
}
