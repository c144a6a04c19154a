/*
 * Builds the sheet once, top to bottom, in the constructor, and afterwards changes only the
 * visibility of the licence list, the toggle's text and the height. Clicks on the toggle go to
 * setAcknowledgmentsShown, which picks a target height and either applies it at once or lets the
 * animation feed it step by step to applyContentHeight. Both ways end there, so the content and
 * the window around it change size together. The constructor calls setAcknowledgmentsShown last,
 * because that method uses the toggle, the list, the content widget and the animation. Links,
 * whether from the build settings or the library table, pass through openWebAddress.
 */
#include "app/AboutView.h"

#include "app/BuildSettings.h"
#include "app/ShellIcons.h"
#include "views/graphs/GraphsAppearance.h"
#include "views/main/MainViewLook.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <QtGlobal>

#include <nlohmann/json.hpp>

namespace {

// A flat button in the link colour of the current appearance. Return stays with
// "Close": a link that was clicked keeps the focus but does not become the default.
QPushButton* linkButton(const QString& text, const QFont& font, const QWidget& owner) {
    auto* button = new QPushButton(text);
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    QPalette palette = button->palette();
    // The colour is looked up once, for the owner's appearance at this moment, and stored in the
    // button's palette.
    palette.setColor(QPalette::ButtonText, GraphsAppearance::named(owner, NamedColor::blue));
    button->setPalette(palette);
    return button;
}

// Opens an address only when it is a web address.
void openWebAddress(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
        !url.host().isEmpty())
        QDesktopServices::openUrl(url);
}

QLabel* centred(const QString& text, const QFont& font) {
    auto* label = new QLabel(text);
    label->setFont(font);
    // A QLabel otherwise guesses whether its text is rich text; build strings are to be shown
    // literally, even with angle brackets in them.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

void makeSecondary(QWidget* widget) { MainViewLook::setTextAlpha(*widget, 0.5); }

// The icon in a rounded square of 128 points.
QPixmap roundedIcon(const QIcon& icon) {
    const qreal scale = 2.0;
    QPixmap pixmap(QSize(128, 128) * scale);
    // A new pixmap has undefined content, and the corners outside the clip are never painted, so
    // they must be cleared here.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, 128 * scale, 128 * scale), 16 * scale, 16 * scale);
    painter.setClipPath(clip);
    painter.drawPixmap(0, 0, icon.pixmap(QSize(128, 128) * scale));
    painter.end();
    // Set only after painting: until then the painter works in real pixels, a 256 by 256 square
    // with a corner radius of 32. With the ratio of 2 the label shows it as 128 points, sharp on a
    // dense screen.
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

}  // namespace

QList<AboutView::Library> AboutView::libraries() {
    // The Qt version is asked of the library loaded at run time. The JSON library consists of
    // headers only, so its macros give the version compiled in.
    return {
        {QStringLiteral("Qt ") + QString::fromLatin1(qVersion()),
         QStringLiteral("The Qt Company and contributors; LGPL-3.0"),
         QStringLiteral("https://www.gnu.org/licenses/lgpl-3.0.html")},
        {QStringLiteral("QtKeychain"),
         QStringLiteral("Frank Osterfeld and contributors; BSD-3-Clause"),
         QStringLiteral("https://opensource.org/license/bsd-3-clause")},
        {QStringLiteral("JSON for Modern C++ %1.%2.%3")
             .arg(NLOHMANN_JSON_VERSION_MAJOR)
             .arg(NLOHMANN_JSON_VERSION_MINOR)
             .arg(NLOHMANN_JSON_VERSION_PATCH),
         QStringLiteral("Niels Lohmann; MIT"), QStringLiteral("https://opensource.org/license/mit")},
        {QStringLiteral("Avahi"), QStringLiteral("The Avahi contributors; LGPL-2.1"),
         QStringLiteral("https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html")},
    };
}

QString AboutView::versionLine(const QString& version, const QString& build) {
    const QString unknown = QStringLiteral("Unknown");
    // Both values go into one arg call, so a "%1" or "%2" inside the version is not replaced in
    // turn. An empty version with build 345 gives "Version Unknown (345)".
    return QStringLiteral("Version %1 (%2)").arg(version.isEmpty() ? unknown : version, build.isEmpty() ? unknown : build);
}

AboutView::AboutView(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Vellumtide"));
    setWindowModality(Qt::WindowModal);
    // Closing deletes the sheet, also by way of accept() from the Close button. It must therefore
    // be created with new, and a plain pointer to it is invalid afterwards.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    m_content = new QWidget;
    // Only the height ever changes. With the margins of 16 on both sides the sheet is 332 wide.
    m_content->setFixedWidth(300);
    outer->addWidget(m_content);
    auto* stack = new QVBoxLayout(m_content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);

    const QIcon icon = ShellIcons::applicationIcon();
    if (!icon.isNull()) {
        auto* image = new QLabel;
        image->setPixmap(roundedIcon(icon));
        image->setAlignment(Qt::AlignCenter);
        stack->addWidget(image);
    }
    stack->addWidget(centred(QStringLiteral("Vellumtide"), GraphsAppearance::font(24, QFont::Bold)));
    const QFont subheadline = GraphsAppearance::font(11);
    auto* version = centred(versionLine(BuildSettings::version(), BuildSettings::buildNumber()), subheadline);
    makeSecondary(version);
    stack->addWidget(version);
    auto* copyright = centred(BuildSettings::copyright(), subheadline);
    makeSecondary(copyright);
    stack->addWidget(copyright);

    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    auto* lineRow = new QHBoxLayout;
    // Insets of 40 on both sides leave a line of 220 within the content's 300.
    lineRow->setContentsMargins(40, 0, 40, 0);
    lineRow->addWidget(line);
    stack->addLayout(lineRow);

    const QString website = BuildSettings::websiteUrl();
    if (!website.isEmpty()) {
        auto* link = linkButton(website, GraphsAppearance::font(13), *this);
        link->setIcon(ShellIcons::symbol(QStringLiteral("arrow.down.circle"), GraphsAppearance::named(*this, NamedColor::blue)));
        connect(link, &QPushButton::clicked, this, [website] { openWebAddress(website); });
        stack->addWidget(link, 0, Qt::AlignCenter);
    }

    m_toggle = linkButton(QStringLiteral("Acknowledgments"), GraphsAppearance::caption(), *this);
    // isVisible() is also false while the sheet itself is hidden, but a user can click only when
    // it is shown, so here it tells the state of the list.
    connect(m_toggle, &QPushButton::clicked, this, [this] { setAcknowledgmentsShown(!m_acknowledgments->isVisible()); });
    stack->addWidget(m_toggle, 0, Qt::AlignCenter);

    auto* listContent = new QWidget;
    auto* list = new QVBoxLayout(listContent);
    list->setContentsMargins(20, 0, 20, 0);
    list->setSpacing(4);
    for (const Library& library : libraries()) {
        auto* name = new QLabel(library.name);
        name->setFont(GraphsAppearance::font(10, QFont::Bold));
        list->addWidget(name);
        auto* credit = new QLabel(library.credit);
        credit->setFont(GraphsAppearance::font(10));
        credit->setWordWrap(true);
        makeSecondary(credit);
        list->addWidget(credit);
        auto* licence = linkButton(QStringLiteral("View License"), GraphsAppearance::font(10), *this);
        // A copy for the lambda: the list returned by libraries() lives only as long as this loop,
        // the button much longer.
        const QString address = library.licenseUrl;
        connect(licence, &QPushButton::clicked, this, [address] { openWebAddress(address); });
        list->addWidget(licence, 0, Qt::AlignLeft);
    }
    // The sheet's height is fixed and the list is longer than the room left in it: the
    // list scrolls rather than squeezing its lines into one another.
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of the list widget, which was created without a parent.
    scroll->setWidget(listContent);
    m_acknowledgments = scroll;
    // The stretch factor of 1 gives the list the spare height while it is shown. While it is
    // hidden it takes no room, and the plain stretch below keeps Close at the bottom.
    stack->addWidget(m_acknowledgments, 1);
    m_acknowledgments->hide();

    stack->addSpacing(8);
    stack->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    stack->addWidget(close, 0, Qt::AlignCenter);
    m_heightAnimation = new QVariantAnimation(this);
    m_heightAnimation->setEasingCurve(GraphsAppearance::easeInOut());
    connect(m_heightAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyContentHeight(value.toInt()); });
    // The sheet is not visible yet, so this sets the height of 320 at once, without animation.
    setAcknowledgmentsShown(false);
}

void AboutView::setAcknowledgmentsShown(bool shown) {
    m_acknowledgments->setVisible(shown);
    m_toggle->setText(shown ? QStringLiteral("Hide Acknowledgments") : QStringLiteral("Acknowledgments"));
    const int target = shown ? 480 : 320;
    const int milliseconds = GraphsAppearance::duration(200);
    // A duration of 0 means no animation. A hidden sheet gets its height directly too, as nobody
    // would see the movement.
    if (milliseconds == 0 || !isVisible()) {
        // An animation still running would overwrite the height with its next step.
        m_heightAnimation->stop();
        applyContentHeight(target);
        return;
    }
    m_heightAnimation->stop();
    // Starts from the present height, not from the other end value, so a click halfway does not
    // make the sheet jump: hidden again at 400, it shrinks from 400 to 320.
    m_heightAnimation->setStartValue(m_content->height());
    m_heightAnimation->setEndValue(target);
    m_heightAnimation->setDuration(milliseconds);
    m_heightAnimation->start();
}

void AboutView::applyContentHeight(int height) {
    m_content->setFixedHeight(height);
    // The fixed height binds only the content; the window has to be fitted to it after every step.
    adjustSize();
}
