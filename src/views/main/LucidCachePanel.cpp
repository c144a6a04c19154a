/*
 * Stacks four centred rows: a warning, an explanation, the command with its copy button, and a
 * reminder. The command is held twice, as a string and as the label's text, and setCommand writes
 * both together. Copying reads the string, so a partial selection in the label makes no difference
 * to what the button copies.
 */
#include "views/main/LucidCachePanel.h"

#include "views/main/MainViewLook.h"
#include "views/main/Symbols.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

using namespace MainViewLook;

namespace {

// The command in a lightly shaded box; the text can be selected.
class CommandBox : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(primary(*this), 0.06));
        p.drawRoundedRect(QRectF(rect()), 4, 4);
        // The box's painter has to end before QLabel paints the text over it, as a widget can have
        // one active painter at a time.
        p.end();
        QLabel::paintEvent(event);
    }
};

// Adds the stretch on the left alone. The caller adds its widgets, then a matching stretch to
// centre them, and passes the row to a parent layout, which takes ownership.
QHBoxLayout* centredRow() {
    auto* row = new QHBoxLayout();
    row->setSpacing(5);
    row->addStretch(1);
    return row;
}

}  // namespace

LucidCachePanel::LucidCachePanel(const QString& command, QWidget* parent)
    : QWidget(parent), m_command(command), m_commandLabel(new CommandBox(this)), m_copy(new QToolButton(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* header = centredRow();
    header->addWidget(new SymbolView(Symbol::warningTriangleFill, tintOf(ClientStatusStyle::Tint::orange), 12, this));
    header->addWidget(
        new InkLabel(QStringLiteral("LucidLink — disable local cache for accurate WAN results"), textFont(12, QFont::Medium), Ink::primary, this));
    header->addStretch(1);
    column->addLayout(header);

    auto* explanation = centredRow();
    explanation->addWidget(new InkLabel(
        QStringLiteral("LucidLink writes to a local disk cache before uploading. Run this before testing:"), caption(),
        Ink::secondary, this));
    explanation->addStretch(1);
    column->addLayout(explanation);

    auto* box = centredRow();
    // QLabel guesses the format by default; plain text keeps a command with angle brackets from
    // being read as markup.
    m_commandLabel->setTextFormat(Qt::PlainText);
    m_commandLabel->setFont(monospaced(11));
    m_commandLabel->setContentsMargins(7, 4, 7, 4);
    m_commandLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_commandLabel->setObjectName(QStringLiteral("lucidCommand"));
    box->addWidget(m_commandLabel);
    m_copy->setAutoRaise(true);
    m_copy->setToolTip(QStringLiteral("Copy command"));
    m_copy->setObjectName(QStringLiteral("copyCommand"));
    m_copy->setCursor(Qt::PointingHandCursor);
    setSymbolIcon(*m_copy, Symbol::copy, ColorOf(secondary), 13);
    m_copy->setIconSize(QSize(13, 13));
    connect(m_copy, &QToolButton::clicked, this, &LucidCachePanel::copyCommand);
    box->addWidget(m_copy);
    box->addStretch(1);
    column->addLayout(box);

    auto* reminder = centredRow();
    reminder->addWidget(new InkLabel(QStringLiteral("Re-enable after testing: replace --off with --on"), caption2(), Ink::secondary, this));
    reminder->addStretch(1);
    column->addLayout(reminder);
    // Puts the text into the label, which was created empty.
    setCommand(command);
}

void LucidCachePanel::setCommand(const QString& command) {
    m_command = command;
    m_commandLabel->setText(command);
}

void LucidCachePanel::copyCommand() {
    auto* data = new QMimeData();
    data->setText(m_command);
    // The clipboard takes ownership of the data, so it is not deleted here. Where the platform has
    // a separate mouse selection, that one is left alone.
    QApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}
