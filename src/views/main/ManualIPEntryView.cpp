/*
 * Takes an address and a port, and passes them on through connectRequested() once PeerEntryRules
 * accepts the pair. Each edit has both fields parsed again to enable or disable the button, and
 * the click parses them once more, so the two steps share one rule.
 */
#include "views/main/ManualIPEntryView.h"

#include "views/main/MainViewLook.h"
#include "views/main/PeerEntryRules.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

using namespace MainViewLook;

ManualIPEntryView::ManualIPEntryView(QWidget* parent)
    : QWidget(parent), m_address(new QLineEdit(this)), m_port(new QLineEdit(this)),
      m_connect(new QPushButton(QStringLiteral("Connect"), this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_address->setPlaceholderText(QStringLiteral("IP Address"));
    m_address->setFixedWidth(120);
    m_address->setFont(textFont(11));
    m_address->setMaxLength(260);
    m_port->setPlaceholderText(QStringLiteral("Port"));
    m_port->setFixedWidth(50);
    m_port->setFont(textFont(11));
    m_port->setMaxLength(5);
    m_connect->setFont(textFont(11));
    // In a dialog, an auto-default button could be pressed by Return.
    m_connect->setAutoDefault(false);
    row->addWidget(m_address);
    row->addWidget(new InkLabel(QStringLiteral(":"), textFont(13), Ink::secondary, this));
    row->addWidget(m_port);
    row->addWidget(m_connect);
    row->addStretch(1);
    connect(m_address, &QLineEdit::textChanged, this, &ManualIPEntryView::updateEnabled);
    connect(m_port, &QLineEdit::textChanged, this, &ManualIPEntryView::updateEnabled);
    connect(m_connect, &QPushButton::clicked, this, &ManualIPEntryView::connectToEntry);
    // No textChanged has come yet, so the first state is set by hand.
    updateEnabled();
}

void ManualIPEntryView::updateEnabled() {
    m_connect->setEnabled(PeerEntryRules::parseEntry(m_address->text(), m_port->text()).has_value());
}

// Checks for itself, as it can be called without the button.
void ManualIPEntryView::connectToEntry() {
    const auto entry = PeerEntryRules::parseEntry(m_address->text(), m_port->text());
    if (!entry) return;
    emit connectRequested(entry->host, entry->port);
    // Clearing also fires textChanged, which brings the button up to date.
    m_address->clear();
    m_port->clear();
}
