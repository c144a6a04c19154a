/*
 * Puts a ShellAlert on screen as a modal QMessageBox and translates the clicked button back into
 * its index in the alert's list.
 */
#include "app/ShellAlerts.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

void setAlertTexts(QMessageBox& box, const QString& message, const QString& informativeText) {
    box.setTextFormat(Qt::PlainText);
    box.setText(message);
    box.setInformativeText(informativeText);
    // QMessageBox creates this label only for a non-empty informative text, so the lookup has to
    // follow setInformativeText and may find nothing.
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
        informative->setOpenExternalLinks(false);
    }
    if (auto* title = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        title->setOpenExternalLinks(false);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
    }
}

int MessageBoxAlerts::ask(const ShellAlert& alert) {
    QMessageBox box(m_parent);
    box.setWindowTitle(QStringLiteral("Vellumtide"));
    setAlertTexts(box, alert.message, alert.informativeText);
    switch (alert.style) {
    case ShellAlert::Style::informational: box.setIcon(QMessageBox::Information); break;
    case ShellAlert::Style::warning: box.setIcon(QMessageBox::Warning); break;
    case ShellAlert::Style::critical: box.setIcon(QMessageBox::Critical); break;
    }
    // One role for all of them keeps the order as given.
    QList<QPushButton*> buttons;
    for (const QString& title : alert.buttons) buttons.append(box.addButton(title, QMessageBox::ActionRole));
    if (buttons.isEmpty()) buttons.append(box.addButton(QStringLiteral("OK"), QMessageBox::ActionRole));
    box.setDefaultButton(buttons.value(alert.defaultButton, buttons.first()));
    // With three buttons and escapeButton -1, Esc picks index 2. An index outside the list yields
    // null here instead of reading past the end.
    box.setEscapeButton(buttons.value(alert.escapeButton < 0 ? buttons.size() - 1 : alert.escapeButton));
    box.exec();
    const int chosen = buttons.indexOf(qobject_cast<QPushButton*>(box.clickedButton()));
    // If no listed button counts as clicked, the answer falls back to the escape index. With an
    // empty button list the added OK button answers 0.
    return chosen < 0 ? (alert.escapeButton < 0 ? int(buttons.size()) - 1 : alert.escapeButton) : chosen;
}
