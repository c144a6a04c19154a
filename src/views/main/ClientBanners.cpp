/*
 * Builds two rows once, a card about an unwritable path and an error line, then fills, shows and
 * hides them as things change. Change signals from the client and from the grant both lead to
 * refresh(), which reads the two objects afresh instead of relying on what the signal meant. The
 * cleaned path stays whole in m_fullPath, because its label holds a version cut to the current
 * width that elidePath() derives again on each resize. A click on the button leaves as
 * grantRequested, and starting the grant is up to the listener.
 */
#include "views/main/ClientBanners.h"

#include "core/Format.h"
#include "multiclient/TolmClient.h"
#include "views/main/ClientAccessGrant.h"
#include "views/main/MainViewLook.h"
#include "views/main/Symbols.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

using namespace MainViewLook;

namespace {

// The card's red-tinted rounded background and outline.
class WarningCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The half-pixel inset keeps the 1-pixel outline inside the widget and centred on pixels: a
    // card 200 wide is outlined from 0.5 to 199.5. Without it, half of the stroke would be clipped
    // at the edges.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor red = tint(*this, ClientStatusStyle::Tint::red);
        p.setBrush(withOpacity(red, 0.08));
        p.setPen(QPen(withOpacity(red, 0.3), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
};

}  // namespace

// The labels and the button start as null and are created in the body, so refresh(), which writes
// to them, has to stay the last call.
ClientBanners::ClientBanners(TolmClient* client, ClientAccessGrant* grant, QWidget* parent)
    : QWidget(parent), m_client(client), m_grant(grant), m_card(new WarningCard(this)), m_path(nullptr),
      m_grantFailure(nullptr), m_grantButton(nullptr), m_errorRow(new QWidget(this)), m_error(nullptr) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    m_card->setObjectName(QStringLiteral("locationInaccessible"));
    auto* card = new QVBoxLayout(m_card);
    card->setContentsMargins(10, 10, 10, 10);
    card->setSpacing(6);
    auto* title = new QHBoxLayout();
    title->setSpacing(4);
    title->addWidget(new SymbolView(Symbol::warningTriangleFill, tintOf(ClientStatusStyle::Tint::red), 13, m_card));
    title->addWidget(new InkLabel(QStringLiteral("Location Inaccessible"), textFont(12, QFont::DemiBold), Ink::red, m_card));
    title->addStretch(1);
    card->addLayout(title);
    m_path = new InkLabel(QString(), monospaced(10), Ink::secondary, m_card);
    m_path->setObjectName(QStringLiteral("pendingPath"));
    card->addWidget(m_path);
    card->addWidget(new InkLabel(
        QStringLiteral("The controller's test path is not writable. Grant access to the folder to continue."), caption2(),
        Ink::secondary, m_card));
    m_grantFailure = new InkLabel(QString(), caption2(), Ink::red, m_card);
    m_grantFailure->setObjectName(QStringLiteral("grantFailure"));
    card->addWidget(m_grantFailure);
    auto* buttonRow = new QHBoxLayout();
    m_grantButton = new QPushButton(QStringLiteral("Grant Access…"), m_card);
    m_grantButton->setObjectName(QStringLiteral("grantAccess"));
    m_grantButton->setFont(textFont(11));
    // An auto-default button inside a dialog can be pressed by Enter while the focus is in another
    // field.
    m_grantButton->setAutoDefault(false);
    connect(m_grantButton, &QPushButton::clicked, this, &ClientBanners::grantRequested);
    buttonRow->addWidget(m_grantButton);
    buttonRow->addStretch(1);
    card->addLayout(buttonRow);
    column->addWidget(m_card);

    m_errorRow->setObjectName(QStringLiteral("clientError"));
    auto* errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(4);
    errorLayout->addWidget(new SymbolView(Symbol::warningTriangleFill, tintOf(ClientStatusStyle::Tint::red), 11, m_errorRow));
    m_error = new InkLabel(QString(), textFont(11), Ink::red, m_errorRow);
    m_error->setWordWrap(true);
    errorLayout->addWidget(m_error, 1);
    column->addWidget(m_errorRow);

    // Either object may be absent. The rows then stay hidden without a client, and the card shows
    // no failure text without a grant.
    if (m_client) connect(m_client, &TolmClient::changed, this, &ClientBanners::refresh);
    if (m_grant) connect(m_grant, &ClientAccessGrant::changed, this, &ClientBanners::refresh);
    refresh();
}

// isVisibleTo(this) asks whether the row would show with this widget, so the answer holds before
// the window is on screen. The check is needed because m_fullPath keeps the last path after the
// card is hidden.
QString ClientBanners::shownPath() const { return m_card->isVisibleTo(this) ? m_fullPath : QString(); }
QString ClientBanners::shownError() const { return m_errorRow->isVisibleTo(this) ? m_error->text() : QString(); }

void ClientBanners::refresh() {
    const std::optional<QString> pending = m_client ? m_client->pendingPathAccess() : std::nullopt;
    const std::optional<QString> error = m_client ? m_client->errorMessage() : std::nullopt;
    m_card->setVisible(pending.has_value());
    if (pending) {
        // The controller's text: a mark that reverses text could make it read as
        // another folder than the one asked for.
        m_fullPath = Format::displayText(*pending, 4096);
        // Reads m_fullPath, so it must follow the assignment above.
        elidePath();
        m_path->setToolTip(m_fullPath);
        const auto failure = m_grant ? m_grant->lastFailure() : std::nullopt;
        m_grantFailure->setText(failure.value_or(QString()));
        m_grantFailure->setVisible(failure.has_value());
    }
    // A pending path outranks an error: with both set only the card shows, and the error appears
    // at the first refresh after the path is gone.
    m_errorRow->setVisible(!pending && error.has_value());
    if (error) m_error->setText(*error);
    // Sent on each refresh, even when nothing visible changed.
    emit contentChanged();
}

bool ClientBanners::hasContent() const { return m_card->isVisibleTo(this) || m_errorRow->isVisibleTo(this); }

void ClientBanners::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elidePath();
}

// One line, cut in the middle: both ends of a path say the most.
void ClientBanners::elidePath() {
    // Cuts from m_fullPath, never from the label's own text, so a widened window brings the lost
    // characters back. The 24 covers the card's side margins of 10 each and leaves 4 over: a width
    // of 400 gives 376 pixels for the path. The floor of 120 takes over below a width of 144, so
    // that a widget not yet laid out does not reduce the path to a bare ellipsis.
    const QFontMetrics metrics(m_path->font());
    m_path->setText(metrics.elidedText(m_fullPath, Qt::ElideMiddle, std::max(120, width() - 24)));
}
