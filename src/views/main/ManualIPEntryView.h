#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

// The "Add by IP" row: an address, a port and "Connect". Connect is enabled only for
// a usable address and a port from 1 to 65535; after a connection both fields empty
// and the row stays. Return in a field does not connect.
class ManualIPEntryView : public QWidget {
    Q_OBJECT
public:
    explicit ManualIPEntryView(QWidget* parent = nullptr);

    QLineEdit* addressField() const { return m_address; }
    QLineEdit* portField() const { return m_port; }
    QPushButton* connectButton() const { return m_connect; }

    // Hands a usable entry on and empties both fields; does nothing otherwise.
    void connectToEntry();

signals:
    void connectRequested(const QString& host, quint16 port);

private:
    void updateEnabled();

    QLineEdit* m_address;
    QLineEdit* m_port;
    QPushButton* m_connect;
};
