#pragma once

#include "views/graphs/chart/CustomBytesRules.h"

#include <QFrame>

#include <cstdint>
#include <optional>

class QButtonGroup;
class QLineEdit;
class QPushButton;

// The popover in which a custom bytes-per-cycle size is typed as a whole number of
// MB, GB or TB. It opens with the stored size in its largest whole unit; OK (Return)
// applies a size that fits 64 bits and is not zero, Cancel (Escape) only closes.
// Shown as a popup under (or above) its anchor. Main thread only.
class CustomBytesInputView : public QFrame {
    Q_OBJECT
public:
    explicit CustomBytesInputView(std::uint64_t storedBytes, QWidget* parent = nullptr);

    // Shows the popup by the anchor's rectangle (global coordinates).
    void popUp(const QRect& anchor);

    QLineEdit* valueField() const { return m_field; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }
    CustomBytesRules::ByteSizeUnit unit() const { return m_unit; }
    void setUnit(CustomBytesRules::ByteSizeUnit unit);
    std::optional<std::uint64_t> pendingBytes() const;

    void applyValue();
    void cancel();

signals:
    // OK with a usable size.
    void applied(std::uint64_t bytes);
    // The popup closed, by OK, Cancel, Escape or a click elsewhere.
    void dismissed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshOk();

    QLineEdit* m_field;
    QButtonGroup* m_units;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    CustomBytesRules::ByteSizeUnit m_unit;
};
