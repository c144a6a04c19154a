#pragma once

#include "storage/LocalDrive.h"
#include "storage/NetworkShare.h"

#include <QAbstractButton>
#include <QPointer>

#include <cstdint>
#include <optional>

class ShareCapacityLoader;

// One location of the chooser as a button: a pie of the used space (a grey disc
// while the sizes are unknown), the title with the total size, and a caption with the
// file system and the free space. The selected row has the read colour behind it.
class LocationRowButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit LocationRowButton(QWidget* parent = nullptr);

    struct Content {
        QString title;
        QString caption;
        std::optional<std::int64_t> total;
        std::optional<std::int64_t> free;
        bool sizesKnown = false;
        double usedFraction = 0;
    };
    const Content& content() const { return m_content; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QSize sizeHint() const override;

protected:
    void setContent(Content content);
    void paintEvent(QPaintEvent* event) override;

private:
    Content m_content;
    bool m_selected = false;
};

// A mounted network share. Its sizes come from the chooser's capacity loader, which
// reads them when the row first comes on screen.
class ShareItemView : public LocationRowButton {
    Q_OBJECT
public:
    ShareItemView(const NetworkShare& share, bool isSelected, ShareCapacityLoader* loader, QWidget* parent = nullptr);
    const NetworkShare& share() const { return m_share; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    NetworkShare m_share;
    QPointer<ShareCapacityLoader> m_loader;
};

// A local drive; its sizes are the record's.
class LocalDriveItemView : public LocationRowButton {
    Q_OBJECT
public:
    LocalDriveItemView(const LocalDrive& drive, bool isSelected, QWidget* parent = nullptr);
    const LocalDrive& drive() const { return m_drive; }

private:
    LocalDrive m_drive;
};
