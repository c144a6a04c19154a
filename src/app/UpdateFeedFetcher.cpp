/*
 * Runs one HTTPS GET at a time and turns whatever happens to it into a single Outcome. fetch()
 * starts the reply and the deadline timer, readAvailable() gathers the body under the size cap,
 * and complete() judges the reply once Qt says it has ended. Success, failure and timeout all meet
 * in finish(), where m_done lets the first outcome win. m_reply doubles as the busy mark that
 * fetch() tests.
 */
#include "app/UpdateFeedFetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

namespace {

// Whole kilobytes, the remainder dropped: the default cap of 262144 bytes reads "256 KB".
QString kilobytes(qint64 bytes) { return QString::number(bytes / 1024) + QStringLiteral(" KB"); }

}  // namespace

UpdateFeedFetcher::UpdateFeedFetcher(QObject* parent) : QObject(parent), m_network(new QNetworkAccessManager(this)) {
    m_deadline.setSingleShot(true);
    // Connected once for the object's life; m_options is read when the timer fires, so the message
    // names the current fetch's deadline (15000 ms gives "15 seconds").
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        fail(QStringLiteral("The update server did not answer within %1 seconds.")
                 .arg(std::chrono::duration_cast<std::chrono::seconds>(m_options.deadline).count()));
    });
}

UpdateFeedFetcher::~UpdateFeedFetcher() {
    if (m_reply) {
        // abort() emits the reply's finished signal before it returns, so without this disconnect
        // complete() would run in an object that is being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

bool UpdateFeedFetcher::fetch(const Options& options) {
    if (m_reply) return false;
    m_options = options;
    m_body.clear();
    m_done = false;

    if (!options.url.isValid() || options.url.scheme() != QLatin1String("https") || options.url.host().isEmpty()) {
        // Told on the next turn of the event loop, like every other outcome.
        QTimer::singleShot(0, this, [this] { finish({{}, QStringLiteral("The update feed address is not an HTTPS address.")}); });
        return true;
    }

    QNetworkRequest request(options.url);
    // Redirects may only stay on HTTPS.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setRawHeader("Accept", "application/json");
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    if (!options.extraCaCertificates.isEmpty()) tls.addCaCertificates(options.extraCaCertificates);
    request.setSslConfiguration(tls);

    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
        // Refuses an oversized feed by its declared length, before the body is read. A reply
        // without that header passes here and is caught by the count in readAvailable().
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_options.maxBytes)
            fail(QStringLiteral("The update feed is larger than %1.").arg(kilobytes(m_options.maxBytes)));
    });
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateFeedFetcher::readAvailable);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateFeedFetcher::complete);
    m_deadline.start(options.deadline);
    return true;
}

void UpdateFeedFetcher::readAvailable() {
    if (!m_reply || m_done) return;
    const qint64 room = m_options.maxBytes - m_body.size();
    // Asking for one byte more than fits tells a full body from one that is too large: with 144
    // bytes of room, a chunk of 144 is kept and one of 145 fails.
    const QByteArray chunk = m_reply->read(room + 1);
    if (chunk.size() > room) {
        fail(QStringLiteral("The update feed is larger than %1.").arg(kilobytes(m_options.maxBytes)));
        return;
    }
    m_body += chunk;
}

void UpdateFeedFetcher::complete() {
    if (!m_reply || m_done) return;
    // Takes bytes still buffered in the reply. This may itself exceed the cap and finish the
    // fetch, hence the second look at m_done.
    readAvailable();
    if (m_done) return;
    // A refused redirect still carries the redirect's status; what was refused says more.
    if (m_reply->error() == QNetworkReply::InsecureRedirectError) {
        fail(QStringLiteral("The update server sent the check on to an address that is not HTTPS."));
        return;
    }
    if (m_reply->error() == QNetworkReply::TooManyRedirectsError) {
        fail(QStringLiteral("The update server redirected the check too many times."));
        return;
    }
    // A server that answered at all is named by its status, not by Qt's text for it.
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200) {
        fail(QStringLiteral("The update server answered with status %1.").arg(status.toInt()));
        return;
    }
    // Also catches a connection that broke after a 200 status, so a body cut short is not passed
    // on as a feed.
    if (m_reply->error() != QNetworkReply::NoError || !status.isValid()) {
        fail(QStringLiteral("Could not reach the update server: ") + m_reply->errorString());
        return;
    }
    finish({m_body, {}});
}

void UpdateFeedFetcher::fail(const QString& error) { finish({{}, error}); }

void UpdateFeedFetcher::finish(Outcome outcome) {
    if (m_done) return;
    m_done = true;
    m_deadline.stop();
    if (QNetworkReply* reply = m_reply.data()) {
        // Cleared before the signal below, so a slot may start the next fetch at once. The reply
        // is deleted later because this can run inside one of its own signals.
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_body.clear();
    emit finished(outcome);
}
