/*
 * Shows the shares and drives to choose from and hands each choice to the location actions. Every
 * change of the view model leads to a fresh snapshot, and the list is rebuilt only if that differs
 * from the one shown. A rebuild notes which row was at the top of the view, replaces all the rows
 * and queues a fit of the window, after which the scroll position is restored. That order matters,
 * because the scroll bar accepts only offsets its current range allows.
 */
#include "views/main/LocationPopover.h"

#include "testrun/PerformanceTestViewModel.h"
#include "views/main/FittingScrollArea.h"
#include "views/main/LocationActions.h"
#include "views/main/LocationRows.h"
#include "views/main/LocationRules.h"
#include "views/main/MainViewLook.h"
#include "views/main/PopoverFrame.h"
#include "views/main/ShareCapacityLoader.h"
#include "views/main/ToolbarItemButton.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>
#include <tuple>
#include <utility>

using namespace MainViewLook;

namespace {

constexpr int maximumListHeight = 380;

// The text colour is worked out from the parent's look once, at creation. Turning auto-default off
// keeps the Enter key in a dialog from pressing the button.
QPushButton* plainButton(const QString& text, Ink ink, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(textFont(13));
    QPalette p = button->palette();
    p.setColor(QPalette::ButtonText, MainViewLook::ink(*parent, ink));
    button->setPalette(p);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 0px; }"));
    return button;
}

QWidget* sectionTitle(const QString& text, QWidget* parent) {
    auto* title = new InkLabel(text, subheadline(), Ink::secondary, parent);
    title->setContentsMargins(4, 0, 4, 0);
    return title;
}

// A row's kind (share or not) and mount point: what stays of it from one scan to the next.
std::pair<bool, QString> rowKey(const LocationRowButton* row) {
    if (const auto* share = qobject_cast<const ShareItemView*>(row)) return {true, share->share().mountPath};
    if (const auto* drive = qobject_cast<const LocalDriveItemView*>(row)) return {false, drive->drive().mountPath};
    return {};
}

}  // namespace

// The one capacity loader belongs to the popover, not to the rows, so it outlasts each rebuild and
// is handed to every new share row.
LocationPopover::LocationPopover(PerformanceTestViewModel* viewModel, LocationActions* actions, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_actions(actions), m_loader(new ShareCapacityLoader({}, {}, this)),
      m_scroll(new FittingScrollArea(this, maximumListHeight)), m_list(new QWidget()), m_chooseFolder(nullptr), m_showInFileManager(nullptr) {
    setFixedWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto* heading = new InkLabel(QStringLiteral("Choose a device to test:"), headline(), Ink::primary, this);
    heading->setContentsMargins(0, 0, 0, 4);
    column->addWidget(heading);

    // The list is created without a parent; the scroll area takes ownership of it here. The event
    // filter then tells the popover when the list's layout needs redoing.
    m_scroll->setWidget(m_list);
    m_list->installEventFilter(this);
    m_list->setAutoFillBackground(false);
    auto* listLayout = new QVBoxLayout(m_list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(4);
    column->addWidget(m_scroll);

    column->addWidget(makeDivider(this));
    auto* footer = new QHBoxLayout();
    m_chooseFolder = plainButton(QStringLiteral("Choose Folder…"), Ink::cool, this);
    m_chooseFolder->setObjectName(QStringLiteral("chooseFolder"));
    footer->addWidget(m_chooseFolder);
    footer->addStretch(1);
    m_showInFileManager = plainButton(QStringLiteral("Show in File Manager"), Ink::secondary, this);
    m_showInFileManager->setObjectName(QStringLiteral("showInFileManager"));
    footer->addWidget(m_showInFileManager);
    column->addLayout(footer);

    // The request to close goes out before the panel is asked for. Members are read after the
    // signal, so its receiver must leave the popover alive until this handler returns.
    connect(m_chooseFolder, &QPushButton::clicked, this, [this] {
        emit closeRequested();
        if (m_actions && m_viewModel) m_actions->chooseFolder(m_viewModel->selectedLocation());
    });
    connect(m_showInFileManager, &QPushButton::clicked, this, [this] {
        if (m_actions) m_actions->showInFileManager();
    });
    if (m_viewModel) connect(m_viewModel, &PerformanceTestViewModel::changed, this, &LocationPopover::refresh);
    refresh();
}

LocationPopover::Snapshot LocationPopover::snapshot() const {
    Snapshot now;
    if (!m_viewModel) return now;
    const LocationSelection& location = m_viewModel->location();
    now.shares = location.mountedShares();
    now.drives = location.localDrives();
    now.isLoading = location.isLoadingShares();
    if (location.selectedShareDetails()) now.selectedShareMount = location.selectedShareDetails()->mountPath;
    now.selectedLocation = m_viewModel->selectedLocation();
    now.isNetworkLocation = m_viewModel->networkState().isNetworkLocation();
    return now;
}

// The model's change signal also comes for things the list doesn't show; an equal snapshot ends
// here and spares the rows and the scroll position. Nothing has been shown at the first call, so
// that one always builds.
void LocationPopover::refresh() {
    const Snapshot now = snapshot();
    if (m_shown && *m_shown == now) return;
    m_shown = now;
    m_showInFileManager->setVisible(!now.selectedLocation.isEmpty());
    rebuildList(now);
}

// A new place is noted if the last one was restored, if there is none, or if the scroll bar has
// moved since the fallback offset was set. Otherwise the old place is kept: share rows disappear
// while shares are loading, and the row the user was looking at can be found again once they
// return.
void LocationPopover::rebuildList(const Snapshot& now) {
    if (m_placeRestored || !m_place || m_scroll->verticalScrollBar()->value() != m_scrollOffsetLeft)
        m_place = placeInView();
    m_placeRestored = false;
    QLayout* layout = m_list->layout();
    // The layout gives up each item it hands out, so the item is deleted here, but its widget is a
    // child of the list and needs its own removal. Deletion waits for the event loop; hiding the
    // widgets at once keeps old rows out of the searches that look for visible rows.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    layout->addWidget(sectionTitle(QStringLiteral("Network Shares"), m_list));
    // Loading wins over shares already known: while it lasts, only the progress row stands in this
    // section.
    if (now.isLoading) {
        auto* row = new QWidget(m_list);
        row->setObjectName(QStringLiteral("sharesLoading"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(12, 8, 12, 8);
        auto* spinner = new QProgressBar(row);
        // An empty range makes the bar a busy indicator without a percentage.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(20, 6);
        rowLayout->addWidget(spinner);
        rowLayout->addWidget(new InkLabel(QStringLiteral("Looking for network shares..."), caption(), Ink::secondary, row));
        rowLayout->addStretch(1);
        layout->addWidget(row);
    } else if (now.shares.empty()) {
        auto* none = new InkLabel(QStringLiteral("No network shares detected"), caption(), Ink::secondary, m_list);
        none->setContentsMargins(12, 8, 12, 8);
        none->setObjectName(QStringLiteral("noShares"));
        layout->addWidget(none);
    } else {
        auto* rows = new QWidget(m_list);
        auto* rowsLayout = new QVBoxLayout(rows);
        rowsLayout->setContentsMargins(0, 0, 0, 0);
        rowsLayout->setSpacing(2);
        for (const NetworkShare& share : now.shares) {
            const bool selected = LocationRules::shareRowSelected(now.selectedShareMount, share.mountPath);
            auto* row = new ShareItemView(share, selected, m_loader, rows);
            // The share is captured by value, since the snapshot it comes from is gone by the time
            // the row is clicked.
            connect(row, &QAbstractButton::clicked, this, [this, share] {
                emit closeRequested();
                if (m_actions) m_actions->selectShare(share);
            });
            rowsLayout->addWidget(row);
        }
        layout->addWidget(rows);
    }
    // Without drives the whole section is left out, divider and title included, whereas the shares
    // section always keeps its title and says when it is empty.
    if (!now.drives.empty()) {
        auto* divider = new QWidget(m_list);
        auto* dividerLayout = new QVBoxLayout(divider);
        dividerLayout->setContentsMargins(0, 4, 0, 4);
        dividerLayout->addWidget(makeDivider(divider));
        layout->addWidget(divider);
        layout->addWidget(sectionTitle(QStringLiteral("Local Drives"), m_list));
        auto* rows = new QWidget(m_list);
        auto* rowsLayout = new QVBoxLayout(rows);
        rowsLayout->setContentsMargins(0, 0, 0, 0);
        rowsLayout->setSpacing(2);
        for (const LocalDrive& drive : now.drives) {
            const bool selected = LocationRules::driveRowSelected(now.isNetworkLocation, now.selectedLocation, drive.mountPath);
            auto* row = new LocalDriveItemView(drive, selected, rows);
            connect(row, &QAbstractButton::clicked, this, [this, drive] {
                emit closeRequested();
                if (m_actions) m_actions->selectLocalDrive(drive);
            });
            rowsLayout->addWidget(row);
        }
        layout->addWidget(rows);
    }
    // Rows added to an open list would show only after its next layout, which would lay
    // out a list without them and cut its scroll offset back to what that allows.
    for (int i = 0; i < layout->count(); ++i)
        if (QWidget* widget = layout->itemAt(i)->widget()) widget->show();
    fitWindowToList();
}

// Finds the topmost row that reaches below the scroll offset and remembers how far the offset lies
// into it. With offset 130 and a row from 100 to 150, `intoRow` is 30. If the offset falls in a
// gap above the row, the value is negative.
std::optional<LocationPopover::Place> LocationPopover::placeInView() const {
    const int offset = m_scroll->verticalScrollBar()->value();
    if (offset == 0) return std::nullopt;  // at the top the list's top stays in view, new rows included
    Place place;
    place.scrollOffset = offset;
    int firstTop = std::numeric_limits<int>::max();
    // The search order of child widgets need not match their order on screen, so the smallest top
    // seen so far decides.
    for (const LocationRowButton* row : m_list->findChildren<LocationRowButton*>()) {
        if (!row->isVisibleTo(m_list)) continue;
        const int top = row->mapTo(m_list, QPoint(0, 0)).y();
        if (top + row->height() <= offset || top >= firstTop) continue;
        firstTop = top;
        std::tie(place.isShare, place.mountPath) = rowKey(row);
        place.intoRow = offset - top;
    }
    return place;
}

// Puts the remembered row back where it was: if rows added above move its top from 100 to 200, an
// `intoRow` of 30 gives offset 230. Once this has succeeded, later calls do nothing until the next
// rebuild, so they don't undo the user's scrolling.
void LocationPopover::restorePlace() {
    if (!m_place || m_placeRestored) return;
    QScrollBar* bar = m_scroll->verticalScrollBar();
    for (const LocationRowButton* row : m_list->findChildren<LocationRowButton*>()) {
        if (!row->isVisibleTo(m_list) || rowKey(row) != std::pair(m_place->isShare, m_place->mountPath)) continue;
        bar->setValue(row->mapTo(m_list, QPoint(0, 0)).y() + m_place->intoRow);
        m_placeRestored = true;
        return;
    }
    // The row is not in the list now, so the plain offset stands in for it. The bar may cut that
    // value down to its range; the value it really took is kept, so the next rebuild can tell
    // whether the user has scrolled since.
    bar->setValue(m_place->scrollOffset);
    m_scrollOffsetLeft = bar->value();
}

void LocationPopover::fitWindowToList() {
    // The scroll area measures its list, but its own layout keeps the height it was told
    // until it hears of a change; and a window grows by itself but never shrinks.
    m_scroll->updateGeometry();
    // Several requests before the event loop gets round to it share one fit.
    if (m_fitQueued) return;
    m_fitQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_fitQueued = false;
        QWidget* frame = window();
        // A popover that is its own window, or whose window is hidden, is not resized; the scroll
        // position is still restored below.
        if (frame && frame != this && frame->isVisible()) {
            if (auto* popover = qobject_cast<PopoverFrame*>(frame)) popover->fitToContent();
            else frame->adjustSize();
        }
        // Comes after the resize, because the height of the view helps decide how far the bar can
        // go.
        restorePlace();
    });
}

bool LocationPopover::eventFilter(QObject* watched, QEvent* event) {
    // The list lays its rows out again when they change or first show (rows made before
    // the popover opened count for nothing until then).
    if (watched == m_list && event->type() == QEvent::LayoutRequest) fitWindowToList();
    // The event is only observed, never swallowed, so the list still handles its own layout
    // request.
    return QWidget::eventFilter(watched, event);
}
