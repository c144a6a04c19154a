#pragma once

#include "multiclient/TolmCoordinator.h"
#include "multiclient/TolmPeerManager.h"

#include <QColor>
#include <QWidget>

#include <memory>
#include <optional>

class InkLabel;
class QBoxLayout;

// A filled circle.
class Dot : public QWidget {
    Q_OBJECT
public:
    Dot(const QColor& color, int diameter, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

// A coloured dot and a word for a client's state.
class ClientStatusBadge : public QWidget {
    Q_OBJECT
public:
    explicit ClientStatusBadge(ClientState state, QWidget* parent = nullptr);
    void setState(ClientState state);
    ClientState state() const { return m_state; }
    QString word() const;
    QColor dotColor() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void apply();

    ClientState m_state;
    Dot* m_dot;
    InkLabel* m_word;
};

// One connected client in the controller popover: its host name, its state (the
// coordinator's row when there is one) and a button that removes it.
class ConnectedClientRow : public QWidget {
    Q_OBJECT
public:
    ConnectedClientRow(const ConnectedClient& client, const std::optional<ClientStatus>& coordinatorStatus,
                       QWidget* parent = nullptr);

signals:
    void disconnectRequested();
};

// One discovered instance with its "Add" button.
class DiscoveredPeerRow : public QWidget {
    Q_OBJECT
public:
    explicit DiscoveredPeerRow(const DiscoveredPeer& peer, QWidget* parent = nullptr);

signals:
    void connectRequested();
};
