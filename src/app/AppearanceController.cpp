/*
 * Turns three inputs into one application palette: the chosen mode, the portal's colour scheme and
 * the darkness of the system palette. The constructor samples the palette, while apply() and the
 * portal's answers each store their input and call update(), which resolves all three again and
 * acts only when the result differs. The portal is asked asynchronously, so the palette can be
 * applied before it answers and corrected afterwards.
 */
#include "app/AppearanceController.h"

#include "views/graphs/GraphsAppearance.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QStyle>
#include <QStyleFactory>

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The portal wraps the value in one or two variants depending on its version.
std::optional<std::uint32_t> unwrapScheme(QVariant value) {
    // Peels at most three layers, so deep nesting cannot keep the loop going. A uint 1 inside two
    // variants takes two passes and comes out as 1.
    for (int depth = 0; depth < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    // toUInt() also converts text and signed numbers, so the type is tested too: the string "1"
    // converts but is still rejected.
    if (!ok || value.userType() != QMetaType::UInt) return std::nullopt;
    return scheme;
}

// Lightness runs from 0 to 255, so 127 counts as dark and 128 as light.
bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

}  // namespace

Appearance resolveAppearance(AppearanceMode mode, std::optional<std::uint32_t> portalColorScheme, bool systemPaletteIsDark) {
    switch (mode) {
    case AppearanceMode::light: return Appearance::light;
    case AppearanceMode::dark: return Appearance::dark;
    case AppearanceMode::automatic: break;
    }
    // An empty optional equals no number, so a missing answer, 0 or an unknown value such as 3
    // falls through to the system palette.
    if (portalColorScheme == 1u) return Appearance::dark;
    if (portalColorScheme == 2u) return Appearance::light;
    return systemPaletteIsDark ? Appearance::dark : Appearance::light;
}

AppearanceController::AppearanceController(QObject* parent) : QObject(parent) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Read before update() installs a palette of our own, which a later read would return instead.
    m_systemIsDark = isDark(QApplication::palette());
}

void AppearanceController::connectToDesktop() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Subscribed before the read below is sent, so a change made in between is not missed.
    bus.connect(kPortalService, kPortalPath, kPortalInterface, QStringLiteral("SettingChanged"), this,
                SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalInterface, QStringLiteral("Read"));
    read << kNamespace << kKey;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<QVariant> reply = *call;
        // An error, including the 2000 ms timeout, leaves the stored scheme as it was.
        if (!reply.isError()) portalValueArrived(unwrapScheme(reply.value()));
        call->deleteLater();
    });
}

void AppearanceController::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group == kNamespace && key == kKey) portalValueArrived(unwrapScheme(value.variant()));
}

void AppearanceController::apply(AppearanceMode mode) {
    m_mode = mode;
    update();
}

void AppearanceController::portalValueArrived(std::optional<std::uint32_t> scheme) {
    m_portalScheme = scheme;
    update();
}

void AppearanceController::update() {
    const Appearance appearance = resolveAppearance(m_mode, m_portalScheme, m_systemIsDark);
    // m_current starts as light, so without m_applied a first result of light would look unchanged
    // and its palette would never be set.
    if (m_applied && appearance == m_current) return;
    m_applied = true;
    m_current = appearance;
    QApplication::setPalette(GraphsAppearance::palette(appearance));
    emit appearanceChanged(appearance);
}
