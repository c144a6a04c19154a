#pragma once

#include "core/AppearanceMode.h"
#include "views/graphs/chart/NamedColors.h"

#include <QDBusVariant>
#include <QObject>

#include <cstdint>
#include <optional>

// Which palette the application shows: Light and Dark as chosen, Auto as the desktop
// says through the freedesktop settings portal's "color-scheme" (1 dark, 2 light),
// else as the system palette is. Pure.
Appearance resolveAppearance(AppearanceMode mode, std::optional<std::uint32_t> portalColorScheme, bool systemPaletteIsDark);

// Applies the appearance setting to the whole application (Fusion with our palettes)
// and follows the desktop's changes while it is Auto. Main thread.
class AppearanceController : public QObject {
    Q_OBJECT

public:
    explicit AppearanceController(QObject* parent = nullptr);

    // Asks the portal once and listens for its changes.
    void connectToDesktop();
    void apply(AppearanceMode mode);
    Appearance current() const { return m_current; }

signals:
    void appearanceChanged(Appearance appearance);

private slots:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void portalValueArrived(std::optional<std::uint32_t> scheme);
    void update();

    AppearanceMode m_mode = AppearanceMode::automatic;
    std::optional<std::uint32_t> m_portalScheme;
    bool m_systemIsDark = false;
    Appearance m_current = Appearance::light;
    bool m_applied = false;
};
