/*
 * Paints one location of the chooser as a button and fills it from a network share or a local
 * drive. Both subclasses turn their record into a Content and pass it to setContent, which stores
 * it and asks for layout and repaint; painting reads that struct and the selected and pressed
 * states, not the record. A drive row builds its Content once, in the constructor. A share row
 * builds it again whenever the loader reports a change for its mount point, so its sizes can
 * arrive after the row is already visible.
 */
#include "views/main/LocationRows.h"

#include "core/Format.h"
#include "views/graphs/GraphsAppearance.h"
#include "views/main/LocationRules.h"
#include "views/main/MainViewLook.h"
#include "views/main/ShareCapacityLoader.h"
#include "views/main/StoragePie.h"

#include <QPainter>
#include <QPainterPath>

using namespace MainViewLook;

namespace {

constexpr int padding = 8;
constexpr int pieSize = 30;
constexpr int pieLeft = 3;       // inside the row's padding
// Added to the row's padding of 8 this puts the text at x = 63, while the pie covers 11 to 41.
constexpr int textLeft = 33 + 12 + 10;  // pie column, spacing, title padding
constexpr int sizeRight = 12;

QFont titleFont() { return textFont(13, QFont::Medium); }

}  // namespace

LocationRowButton::LocationRowButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LocationRowButton::setSelected(bool selected) {
    if (m_selected == selected) return;
    m_selected = selected;
    update();
}

void LocationRowButton::setContent(Content content) {
    m_content = std::move(content);
    // The texts are painted by hand and the button's own text stays unset, so the title has to be
    // given to assistive tools separately.
    setAccessibleName(m_content.title);
    updateGeometry();
    update();
}

// The row is as tall as the pie or the two text lines, whichever is more, so at least 8 * 2 + 30 =
// 46. The gap of 4 between the lines must stay equal to the one in paintEvent, or the text block
// no longer fits the row. The width is a starting value, as the row expands sideways.
QSize LocationRowButton::sizeHint() const {
    const int textHeight = QFontMetrics(titleFont()).height() + 4 + QFontMetrics(caption()).height();
    return QSize(320, padding * 2 + std::max(pieSize, textHeight));
}

void LocationRowButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    QPainterPath clip;
    clip.addRoundedRect(bounds, 8, 8);
    p.setClipPath(clip);
    // Both fills are translucent and lie on each other, so a selected row still shows that it is
    // pressed.
    if (m_selected) p.fillRect(bounds, withOpacity(cool(*this), 0.3));
    if (isDown()) p.fillRect(bounds, withOpacity(primary(*this), 0.06));

    const QRectF pie(padding + pieLeft, bounds.center().y() - pieSize / 2.0, pieSize, pieSize);
    if (m_content.sizesKnown) paintStoragePie(p, pie, m_content.usedFraction, warm(*this), cool(*this));
    else paintStoragePlaceholder(p, pie, tint(*this, ClientStatusStyle::Tint::gray));

    const QFontMetrics titleMetrics(titleFont());
    const QFontMetrics captionMetrics(caption());
    const double textHeight = titleMetrics.height() + 4 + captionMetrics.height();
    const double top = bounds.center().y() - textHeight / 2;
    const double left = padding + textLeft;
    const double right = bounds.right() - padding - sizeRight;

    QString total, free;
    if (m_content.total) total = Format::byteCount(*m_content.total);
    if (m_content.free) free = Format::byteCount(*m_content.free) + QStringLiteral(" free");
    // Measured before the left-hand texts are drawn, and in the fonts used for drawing, because
    // these widths decide where the title and the caption are cut. A missing size leaves an empty
    // string of width 0.
    const double totalWidth = QFontMetrics(caption(QFont::Medium)).horizontalAdvance(total);
    const double freeWidth = QFontMetrics(caption2()).horizontalAdvance(free);

    p.setFont(titleFont());
    p.setPen(primary(*this));
    // In a row 320 wide, left is 63 and right is 300; a total 50 wide leaves 300 - 63 - 50 - 8 =
    // 179 for the title.
    const QString title = titleMetrics.elidedText(m_content.title, Qt::ElideMiddle, int(right - left - totalWidth - 8));
    p.drawText(QPointF(left, top + titleMetrics.ascent()), title);
    if (!total.isEmpty()) {
        p.setFont(caption(QFont::Medium));
        p.drawText(QPointF(right - totalWidth, top + titleMetrics.ascent()), total);
    }
    const double captionBaseline = top + titleMetrics.height() + 4 + captionMetrics.ascent();
    p.setFont(caption());
    p.setPen(secondary(*this));
    p.drawText(QPointF(left, captionBaseline),
               captionMetrics.elidedText(m_content.caption, Qt::ElideRight, int(right - left - freeWidth - 8)));
    if (!free.isEmpty()) {
        p.setFont(caption2());
        p.drawText(QPointF(right - freeWidth, captionBaseline), free);
    }
    // The focus ring follows the row's edge, so the clip has to be off before it is drawn.
    p.setClipping(false);
    GraphsAppearance::paintFocusRing(p, *this, bounds, 8);
}

ShareItemView::ShareItemView(const NetworkShare& share, bool isSelected, ShareCapacityLoader* loader, QWidget* parent)
    : LocationRowButton(parent), m_share(share), m_loader(loader) {
    setSelected(isSelected);
    setObjectName(QStringLiteral("shareRow"));
    if (m_loader) {
        // The signal names a mount point and reaches every connected row, so each row picks out
        // its own. With the row as context object, the connection ends when the row is destroyed.
        connect(m_loader, &ShareCapacityLoader::capacityChanged, this, [this](const QString& mountPath) {
            if (mountPath == m_share.mountPath) refresh();
        });
    }
    refresh();
}

void ShareItemView::showEvent(QShowEvent* event) {
    LocationRowButton::showEvent(event);
    // Asked for on show and not in the constructor, so that building a row starts no read by
    // itself.
    if (m_loader) m_loader->load(m_share);
}

// Starts from an empty Content each time, so sizes the loader does not have, or a loader that is
// gone, lead back to the placeholder disc instead of leaving old figures.
void ShareItemView::refresh() {
    Content content;
    content.title = m_share.hostname + QLatin1Char('/') + m_share.shareName;
    content.caption = m_share.filesystemType;
    if (m_loader) {
        const auto row = m_loader->state(m_share.mountPath);
        if (row.hasStorageInfo) {
            content.total = row.total;
            content.free = row.free;
        }
    }
    content.sizesKnown = LocationRules::sizesKnown(content.total, content.free);
    // sizesKnown has to be tested first: it guarantees that both optionals hold a value before
    // they are dereferenced. A total of 1000 with 250 free gives 0.75.
    if (content.sizesKnown) content.usedFraction = LocationRules::usedFraction(*content.total, *content.free);
    setContent(content);
}

LocalDriveItemView::LocalDriveItemView(const LocalDrive& drive, bool isSelected, QWidget* parent)
    : LocationRowButton(parent), m_drive(drive) {
    setSelected(isSelected);
    setObjectName(QStringLiteral("driveRow"));
    Content content;
    content.title = drive.name;
    content.caption = drive.filesystemType + QStringLiteral(" (") + drive.connectionType + QLatin1Char(')');
    content.total = drive.totalStorageBytes;
    content.free = drive.freeStorageBytes;
    content.sizesKnown = LocationRules::sizesKnown(content.total, content.free);
    if (content.sizesKnown) content.usedFraction = LocationRules::usedFraction(*content.total, *content.free);
    setContent(content);
}
