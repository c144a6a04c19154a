#pragma once

#include "storage/LocalDrive.h"
#include "storage/NetworkShare.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class InkLabel;
class LocationActions;
class PerformanceTestViewModel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class ShareCapacityLoader;

// The location chooser's content: the mounted network shares and the local drives as
// rows, "Choose Folder…" and "Show in File Manager". Every choice first closes the
// chooser (`closeRequested`), then its folder panel opens. Follows the view model's
// share list while open; row sizes are kept by mount point for as long as it lives.
class LocationPopover : public QWidget {
    Q_OBJECT
public:
    LocationPopover(PerformanceTestViewModel* viewModel, LocationActions* actions, QWidget* parent = nullptr);

    ShareCapacityLoader* capacityLoader() const { return m_loader; }
    QPushButton* chooseFolderButton() const { return m_chooseFolder; }
    QPushButton* showInFileManagerButton() const { return m_showInFileManager; }

signals:
    void closeRequested();

private:
    struct Snapshot {
        std::vector<NetworkShare> shares;
        std::vector<LocalDrive> drives;
        bool isLoading = false;
        std::optional<QString> selectedShareMount;
        QString selectedLocation;
        bool isNetworkLocation = false;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot() const;
    void refresh();
    void rebuildList(const Snapshot& now);
    // The popover's window takes the list's new height once its rows are laid out.
    void fitWindowToList();
    // Where the reader is in the list: the first row in view, by its kind and mount point
    // (a scan gives every record a new identity), and how far the view's top lies below
    // the row's top; and the list's scroll offset, for when that row is gone.
    struct Place {
        bool isShare = false;
        QString mountPath;
        int intoRow = 0;
        int scrollOffset = 0;
    };
    std::optional<Place> placeInView() const;
    void restorePlace();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<PerformanceTestViewModel> m_viewModel;
    QPointer<LocationActions> m_actions;
    ShareCapacityLoader* m_loader;
    QScrollArea* m_scroll;
    QWidget* m_list;
    QPushButton* m_chooseFolder;
    QPushButton* m_showInFileManager;
    std::optional<Snapshot> m_shown;
    bool m_fitQueued = false;
    // The place to bring back once the rebuilt list is laid out. One whose row was
    // missing (the shares are replaced by a note while a scan runs) is kept for the next
    // rebuild, unless the reader has scrolled away from where it was left.
    std::optional<Place> m_place;
    bool m_placeRestored = true;
    int m_scrollOffsetLeft = 0;
};
