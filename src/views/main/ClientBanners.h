#pragma once

#include <QPointer>
#include <QWidget>

class ClientAccessGrant;
class InkLabel;
class QPushButton;
class TolmClient;

// The client role's rows at the top of the main column: the "Location Inaccessible"
// card while the controller's path waits for the user's grant, else the client's
// error text. At most one shows; neither without anything to say.
class ClientBanners : public QWidget {
    Q_OBJECT
public:
    ClientBanners(TolmClient* client, ClientAccessGrant* grant, QWidget* parent = nullptr);

    QWidget* inaccessibleCard() const { return m_card; }
    QWidget* errorRow() const { return m_errorRow; }
    QPushButton* grantButton() const { return m_grantButton; }
    QString shownPath() const;
    QString shownError() const;
    // Whether either row has something to show.
    bool hasContent() const;

signals:
    void grantRequested();
    void contentChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void elidePath();

    QPointer<TolmClient> m_client;
    QPointer<ClientAccessGrant> m_grant;
    QWidget* m_card;
    InkLabel* m_path;
    InkLabel* m_grantFailure;
    QPushButton* m_grantButton;
    QWidget* m_errorRow;
    InkLabel* m_error;
    QString m_fullPath;
};
