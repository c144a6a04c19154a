#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;


// Fetches the update feed: one GET over HTTPS with the peer's certificate verified,
// the body capped and the whole exchange under one deadline (a server that trickles
// bytes is cut off as surely as one that never answers). Main thread.
class UpdateFeedFetcher : public QObject {
    Q_OBJECT

public:
    struct Options {
        QUrl url;
        // Trusted in addition to the system's certificate authorities (tests, private feeds).
        QList<QSslCertificate> extraCaCertificates;
        qint64 maxBytes = 256 * 1024;
        std::chrono::milliseconds deadline{15000};
    };

    struct Outcome {
        QByteArray body;  // the whole feed when error is empty
        QString error;    // a sentence for the user, empty on success
    };

    explicit UpdateFeedFetcher(QObject* parent = nullptr);
    ~UpdateFeedFetcher() override;

    // Starts one fetch; `finished` follows exactly once. False (and no signal) while
    // another fetch is still going.
    bool fetch(const Options& options);
    bool isFetching() const { return m_reply != nullptr; }

signals:
    void finished(const UpdateFeedFetcher::Outcome& outcome);

private:
    void readAvailable();
    void fail(const QString& error);
    void complete();
    void finish(Outcome outcome);

    QNetworkAccessManager* m_network;
    QPointer<QNetworkReply> m_reply;
    QTimer m_deadline;
    Options m_options;
    QByteArray m_body;
    bool m_done = false;
};
