/*
 * Lays out a popup of fixed width once, in the constructor, and works out its height and place
 * each time popUp() runs. The fixed width comes first because the wrapped labels' height depends
 * on it.
 */
#include "app/HelpPopover.h"

#include "views/graphs/GraphsAppearance.h"
#include "views/main/MainViewLook.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

HelpPopover::HelpPopover(const QString& title, const QString& introduction,
                         const QList<QPair<QString, QString>>& bullets, QWidget* parent)
    : QFrame(parent, Qt::Popup) {
    setFrameShape(QFrame::StyledPanel);
    // 380 for the content plus the 12 margin on both sides, 404 in all; it has to follow the
    // margins set below.
    setFixedWidth(380 + 2 * 12);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);

    const QFont callout = GraphsAppearance::font(12);
    auto* heading = new QLabel(title);
    heading->setFont(GraphsAppearance::headline());
    layout->addWidget(heading);
    auto* intro = new QLabel(introduction);
    intro->setFont(callout);
    intro->setWordWrap(true);
    intro->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(intro);

    auto* list = new QVBoxLayout;
    list->setSpacing(4);
    for (const auto& [bulletTitle, text] : bullets) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        auto* dot = new QLabel(QStringLiteral("\u2022"));
        dot->setFont(callout);
        dot->setAlignment(Qt::AlignTop);
        MainViewLook::setTextAlpha(*dot, 0.5);
        // Escaping keeps a "<" or "&" in the texts from being read as markup, as the label is rich
        // text.
        auto* body = new QLabel(QStringLiteral("<b>%1</b> \u2014 %2").arg(bulletTitle.toHtmlEscaped(), text.toHtmlEscaped()));
        body->setTextFormat(Qt::RichText);
        body->setFont(callout);
        body->setWordWrap(true);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(dot, 0, Qt::AlignTop);
        row->addWidget(body, 1);
        list->addLayout(row);
    }
    layout->addLayout(list);
}

void HelpPopover::popUp(QWidget* anchor) {
    // Wrapped labels: the height follows from the fixed width.
    layout()->activate();
    resize(width(), layout()->totalHeightForWidth(width()));
    const QRect bounds(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    const QRect screen = (anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen())->availableGeometry();
    int x = bounds.center().x() - width() / 2;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. On a screen from 0 to 1919, a popup 404 wide stops at x = 1515.
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() - width()));
    int y = bounds.bottom() + 4;
    // With the anchor from 970 to 1000, a height of 200 and a screen bottom of 1079, y = 1004
    // would end at 1204, so the popup goes above, at 766.
    if (y + height() > screen.bottom()) y = std::max(screen.top(), bounds.top() - 4 - height());
    move(x, y);
    show();
}
