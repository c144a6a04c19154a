#pragma once

#include <QFrame>
#include <QList>
#include <QPair>
#include <QString>

// A help text that pops up under its button (above it when there is no room below)
// and closes on a click elsewhere: a title, an introduction and bullets whose titles
// are bold. The texts are the program's own. Main thread.
class HelpPopover : public QFrame {
    Q_OBJECT

public:
    HelpPopover(const QString& title, const QString& introduction, const QList<QPair<QString, QString>>& bullets,
                QWidget* parent = nullptr);

    // Shows it against the anchor's bounds.
    void popUp(QWidget* anchor);
};
