/*
 * Runs UpdateManager against an HTTPS server on loopback and checks how an update check ends: with
 * a newer version, a refused certificate, a bad feed, a redirect or a missed deadline.
 * certificates() makes the keys and certificates once per process, and the fixture skips a test
 * when that failed. A test gives FeedServer a certificate and a canned answer, points
 * configuration() at its url() and lets check() wait for checkFinished. The server lives in the
 * test's own thread, so it answers only while the event loop runs, which QSignalSpy::wait() sees
 * to.
 */
#include "app/UpdateManager.h"
#include "core/AppSettings.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

// Certificates made for this run with the openssl tool: a test CA with a server
// certificate for localhost, and a self-signed certificate for the same name.
struct TestCertificates {
    QSslCertificate ca;
    QSslCertificate caSigned;
    QSslKey caSignedKey;
    QSslCertificate selfSigned;
    QSslKey selfSignedKey;
};

// Relative file names in the arguments land in `folder`, since it is the tool's working directory.
// A tool that is missing, crashes, exits with a code other than 0 or runs beyond 30 seconds gives
// false.
bool openssl(const QString& folder, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The static is filled by the first caller and reused by the other tests of the process, so the
// openssl tool runs four times at most. On failure the members stay null, and that failed result
// is kept as well: there is no second try.
const TestCertificates& certificates() {
    static const TestCertificates made = [] {
        TestCertificates out;
        const QString dir = TestEnvironment::makeTempFolder(QStringLiteral("tls"));
        const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                                QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        const QString san = QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1");
        QFile ext(dir + QStringLiteral("/server.ext"));
        if (!ext.open(QIODevice::WriteOnly)) return out;
        // `x509 -req` does not take extensions over from the request by default, so the names for
        // the signed certificate come from this file. The self-signed one gets the same names
        // through -addext.
        ext.write(san.toUtf8() + "\nextendedKeyUsage=serverAuth\n");
        ext.close();
        // The order matters: signing needs ca.pem, ca.key and server.csr from the two steps before
        // it, and && stops at the first step that fails.
        const bool ok =
            openssl(dir, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                             QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                                         "/CN=Vellumtide Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                                         "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
            openssl(dir, QStringList{QStringLiteral("req")} + ec +
                             QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"}) &&
            openssl(dir, {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                          "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"}) &&
            openssl(dir, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                             QStringList{"-keyout", "self.key", "-out", "self.pem", "-days", "2", "-subj",
                                         "/CN=localhost", "-addext", san});
        if (!ok) return out;
        out.ca = QSslCertificate(readFile(dir + "/ca.pem"));
        out.caSigned = QSslCertificate(readFile(dir + "/server.pem"));
        out.caSignedKey = QSslKey(readFile(dir + "/server.key"), QSsl::Ec);
        out.selfSigned = QSslCertificate(readFile(dir + "/self.pem"));
        out.selfSignedKey = QSslKey(readFile(dir + "/self.key"), QSsl::Ec);
        return out;
    }();
    return made;
}

// A one-page HTTPS server on loopback. `respond` gets each complete request head and
// returns the bytes to send back (empty: say nothing and keep the connection open).
class FeedServer {
public:
    FeedServer(const QSslCertificate& certificate, const QSslKey& key,
               std::function<QByteArray(const QByteArray& request)> respond)
        : m_respond(std::move(respond)) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(certificate);
        tls.setPrivateKey(key);
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        m_server.setSslConfiguration(tls);
        // QSslServer hands out a connection once its TLS handshake is done, so a client that
        // refuses the certificate does not get as far as this handler.
        QObject::connect(&m_server, &QSslServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++connections;
                auto* buffer = new QByteArray;
                // The buffer lives as long as its socket: each connection has its own, and it is
                // freed when the socket is destroyed, at the latest with m_server, which owns the
                // socket.
                QObject::connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    // A request head may arrive in several pieces; only the blank line that ends
                    // it shows that it is complete. A GET has no body to wait for.
                    if (!buffer->contains("\r\n\r\n")) return;
                    requests.append(*buffer);
                    const QByteArray answer = m_respond(*buffer);
                    buffer->clear();
                    if (answer.isEmpty()) return;
                    socket->write(answer);
                    // disconnectFromHost() still sends what was written before it closes. The
                    // close also marks the end of a body sent without Content-Length.
                    socket->disconnectFromHost();
                });
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    QUrl url(const QString& path = QStringLiteral("/feed.json")) const {
        return QUrl(QStringLiteral("https://localhost:%1%2").arg(m_server.serverPort()).arg(path));
    }

    int connections = 0;
    QList<QByteArray> requests;

private:
    QSslServer m_server;
    std::function<QByteArray(const QByteArray&)> m_respond;
};

// With `withLength` false the client cannot know the size beforehand and reads until the
// connection closes. httpResponse("gone", 404) announces Content-Length: 4.
QByteArray httpResponse(const QByteArray& body, int status = 200, bool withLength = true) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: application/json\r\n";
    if (withLength) head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return head + "Connection: close\r\n\r\n" + body;
}

const QByteArray kFeed = R"({"releases":[{"version":"3.1.0","url":"https://downloads.vellumtide.test/3.1.0"}]})";

// Runs as 3.0, so the 3.1.0 in kFeed counts as newer. The 5 second time-out lies well under the 20
// seconds check() waits, so a stuck check ends by its own deadline first. The test CA is trusted
// here; a test that wants it refused clears the list.
UpdateManager::Configuration configuration(const QUrl& url) {
    UpdateManager::Configuration c;
    c.feedUrl = url;
    c.runningVersion = QStringLiteral("3.0");
    c.timeout = 5s;
    c.extraCaCertificates = {certificates().ca};
    return c;
}

// Runs one user-initiated check to its end.
UpdateCheckResult check(UpdateManager& manager) {
    // The result has to arrive through the event loop: wait() counts only signals emitted after it
    // is called, so one emitted inside checkForUpdates() would make it time out.
    QSignalSpy finished(&manager, &UpdateManager::checkFinished);
    manager.checkForUpdates();
    EXPECT_TRUE(finished.wait(20000));
    return finished.isEmpty() ? UpdateCheckResult{} : finished.takeFirst().at(0).value<UpdateCheckResult>();
}

class UpdateCheck : public testing::Test {
protected:
    void SetUp() override {
        if (certificates().ca.isNull() || certificates().selfSigned.isNull())
            GTEST_SKIP() << "the openssl tool could not make test certificates";
        qRegisterMetaType<UpdateCheckResult>();
        TestEnvironment::resetSettings();
    }
};

}  // namespace



TEST_F(UpdateCheck, FindsANewerVersionOverVerifiedTls) {
    FeedServer server(certificates().caSigned, certificates().caSignedKey,
                      [](const QByteArray&) { return httpResponse(kFeed); });
    UpdateManager manager(configuration(server.url()));
    ASSERT_TRUE(manager.canCheckForUpdates());

    QSignalSpy canCheck(&manager, &UpdateManager::canCheckForUpdatesChanged);
    const UpdateCheckResult result = check(manager);
    EXPECT_EQ(result.kind, UpdateCheckResult::Kind::newerVersion) << result.error.toStdString();
    EXPECT_TRUE(result.userInitiated);
    EXPECT_EQ(result.release.version, QStringLiteral("3.1.0"));
    // No check can start while one runs; afterwards one can again.
    ASSERT_EQ(canCheck.size(), 2);
    EXPECT_FALSE(canCheck.at(0).at(0).toBool());
    EXPECT_TRUE(canCheck.at(1).at(0).toBool());
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_TRUE(server.requests.first().startsWith("GET /feed.json "));
}

TEST_F(UpdateCheck, ASelfSignedCertificateIsRefusedAndATestCaIsTrustedOnlyWhenGiven) {
    {
        FeedServer server(certificates().selfSigned, certificates().selfSignedKey,
                          [](const QByteArray&) { return httpResponse(kFeed); });
        UpdateManager manager(configuration(server.url()));
        const UpdateCheckResult result = check(manager);
        EXPECT_EQ(result.kind, UpdateCheckResult::Kind::failed);
        EXPECT_TRUE(result.error.startsWith(QStringLiteral("Could not reach the update server: "))) << result.error.toStdString();
        EXPECT_TRUE(server.requests.isEmpty());  // not one byte of the request went out
    }
    {
        // The CA-signed certificate without the CA among the trusted ones: refused too.
        FeedServer server(certificates().caSigned, certificates().caSignedKey,
                          [](const QByteArray&) { return httpResponse(kFeed); });
        UpdateManager::Configuration c = configuration(server.url());
        c.extraCaCertificates.clear();
        UpdateManager manager(c);
        EXPECT_EQ(check(manager).kind, UpdateCheckResult::Kind::failed);
        EXPECT_TRUE(server.requests.isEmpty());
    }
}

TEST_F(UpdateCheck, BadFeedsEndInAClearFailure) {
    // 3 MB is 3,145,728 bytes, twelve times the limit of 256 KB (262,144 bytes). The first row
    // announces that size in Content-Length; the second leaves the header out, so the excess can
    // show only while the body arrives.
    const QByteArray huge(3 * 1024 * 1024, ' ');
    // A refused redirect read "The update server answered with status 302.", which sends
    // whoever runs the feed looking at a server that did what it was told.
    const QByteArray redirect = "HTTP/1.1 302 Found\r\nContent-Length: 0\r\nConnection: close\r\nLocation: ";
    // The errors are compared as prefixes, since a row such as "malformed" ends in a detail after
    // the colon. The redirect rows complete the open Location header above and add the blank line
    // that ends the head.
    const struct { const char* name; QByteArray response; const char* error; } table[] = {
        {"announced too large", httpResponse(huge), "The update feed is larger than 256 KB."},
        {"too large without a length", httpResponse(huge, 200, false), "The update feed is larger than 256 KB."},
        {"not found", httpResponse("gone", 404), "The update server answered with status 404."},
        {"malformed", httpResponse("{\"releases\": [}"), "The update feed could not be read: "},
        {"redirected to plain http", redirect + "http://localhost:1/feed.json\r\n\r\n",
         "The update server sent the check on to an address that is not HTTPS."},
        {"redirected in a circle", redirect + "/feed.json\r\n\r\n",
         "The update server redirected the check too many times."},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        FeedServer server(certificates().caSigned, certificates().caSignedKey,
                          [&](const QByteArray&) { return row.response; });
        UpdateManager manager(configuration(server.url()));
        const UpdateCheckResult result = check(manager);
        EXPECT_EQ(result.kind, UpdateCheckResult::Kind::failed);
        EXPECT_TRUE(result.error.startsWith(QLatin1String(row.error))) << result.error.toStdString();
        EXPECT_TRUE(manager.canCheckForUpdates());
    }
}

TEST_F(UpdateCheck, ARedirectOnwardsOnHttpsIsFollowed) {
    FeedServer server(certificates().caSigned, certificates().caSignedKey, [](const QByteArray& request) {
        // First /feed.json gets the 301, then /moved gets the feed. Each answer closes its
        // connection, so the second request comes on a new one.
        return request.startsWith("GET /moved ") ? httpResponse(kFeed)
                                                 : QByteArray("HTTP/1.1 301 Moved\r\nContent-Length: 0\r\n"
                                                              "Connection: close\r\nLocation: /moved\r\n\r\n");
    });
    UpdateManager manager(configuration(server.url()));
    EXPECT_EQ(check(manager).kind, UpdateCheckResult::Kind::newerVersion);
}

TEST_F(UpdateCheck, ASilentServerIsCutOffAtTheDeadline) {
    // An empty answer makes FeedServer keep the connection open and say nothing, so only the
    // client's 400 ms deadline can end the check.
    FeedServer server(certificates().caSigned, certificates().caSignedKey, [](const QByteArray&) { return QByteArray(); });
    UpdateManager::Configuration c = configuration(server.url());
    c.timeout = 400ms;
    UpdateManager manager(c);
    const UpdateCheckResult result = check(manager);
    EXPECT_EQ(result.kind, UpdateCheckResult::Kind::failed);
    EXPECT_TRUE(result.error.startsWith(QStringLiteral("The update server did not answer"))) << result.error.toStdString();
    // The request did arrive, so the failure comes from the missing answer and not from the
    // handshake, and it was not sent twice.
    EXPECT_EQ(server.requests.size(), 1);
}

TEST_F(UpdateCheck, OnlyHttpsFeedsAreEverAsked) {
    FeedServer server(certificates().caSigned, certificates().caSignedKey,
                      [](const QByteArray&) { return httpResponse(kFeed); });
    // Same host, port and path as the running server, so only the scheme is left as a reason to
    // refuse it.
    QUrl plain = server.url();
    plain.setScheme(QStringLiteral("http"));
    for (const QUrl& url : {QUrl(), plain, QUrl(QStringLiteral("file:///etc/passwd"))}) {
        UpdateManager manager(configuration(url));
        EXPECT_FALSE(manager.hasFeed()) << url.toString().toStdString();
        EXPECT_FALSE(manager.canCheckForUpdates());
        QSignalSpy finished(&manager, &UpdateManager::checkFinished);
        manager.checkForUpdates();
        QCoreApplication::processEvents();
        EXPECT_TRUE(finished.isEmpty());
    }
    EXPECT_EQ(server.connections, 0);
}

TEST_F(UpdateCheck, AutomaticChecksFollowTheirSettingAndStaySilentAboutTheirOrigin) {
    FeedServer server(certificates().caSigned, certificates().caSignedKey,
                      [](const QByteArray&) { return httpResponse(kFeed); });
    UpdateManager manager(configuration(server.url()));
    manager.startAutomaticChecks();
    QCoreApplication::processEvents();
    EXPECT_EQ(server.connections, 0);  // off until the user turns them on

    QSignalSpy finished(&manager, &UpdateManager::checkFinished);
    // Turning the setting on is enough to start a check, with no call to checkForUpdates(); that
    // is why its result carries userInitiated as false, where check() gets true.
    manager.setAutomaticallyChecksForUpdates(true);
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_FALSE(finished.first().at(0).value<UpdateCheckResult>().userInitiated);
    EXPECT_TRUE(AppSettings::boolValue(UpdateManager::automaticChecksKey, false));

    // Both settings survive in the settings file; a hand-edited value reads as off.
    manager.setAutomaticallyDownloadsUpdates(true);
    EXPECT_TRUE(manager.automaticallyDownloadsUpdates());
    // Put into the settings behind the manager's back: the getter has to read the stored value
    // anew, and text that is no Boolean gives false.
    AppSettings::setValue(UpdateManager::automaticDownloadsKey, QStringLiteral("sometimes"));
    EXPECT_FALSE(manager.automaticallyDownloadsUpdates());
}
