// Message sequences from one or two controllers (connections A and B) into the client
// role's state machine. The script's steps:
//   challenge A|B NONCE            an authChallenge with this nonce
//   prove A|B                      an authResult with the right proof for the last challenge
//   message A|B TYPE PAYLOAD       any message; "@G" in the payload is the granted folder
//   location PATH                  the local user picks a location ("@G" as above)
//   reset | events                 the controller disconnected | a turn of the event loop
// What must hold after every step:
//   - nothing a controller sends starts or prepares a run before a controller proved
//     the shared secret;
//   - a run is prepared only for a folder inside the one the user granted.
#include "fuzz/Fuzzing.h"
#include "fuzz/Script.h"
#include "multiclient/Authentication.h"
#include "multiclient/LoopbackPeers.h"
#include "multiclient/TolmClient.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstring>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

const QString secret = QStringLiteral("fuzz-secret");
QString grantedFolder;  // canonical

// The client's own nonce is made from this source: the script can then prove the
// secret, as a real controller would from the authResponse it received.
bool fixedRandom(void* buffer, std::size_t length) {
    std::memset(buffer, 0x5a, length);
    return true;
}

QString withGrantedFolder(const QByteArray& text) {
    return QString::fromUtf8(text).replace(QStringLiteral("@G"), grantedFolder);
}

bool insideGrantedFolder(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical == grantedFolder || canonical.startsWith(grantedFolder + QLatin1Char('/'));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    TestEnvironment::isolateUserFolders();
    std::atexit([] { QDir(TestEnvironment::home()).removeRecursively(); });
    new QCoreApplication(*argc, *argv);
    // The granted folder, a folder beside it, and a way out of it through a link.
    const QString root = TestEnvironment::makeTempFolder(QStringLiteral("client"));
    QDir(root).mkpath(QStringLiteral("granted/sub"));
    QDir(root).mkpath(QStringLiteral("outside"));
    QFile::link(root + QStringLiteral("/outside"), root + QStringLiteral("/granted/out"));
    grantedFolder = QFileInfo(root + QStringLiteral("/granted")).canonicalFilePath();
    TolmPeerManager peers;
    TolmClient client(&peers, secret);
    if (!client.grantFolder(grantedFolder)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ClientSide side(secret);
    side.client.setRandomSourceForTesting(fixedRandom);
    std::map<QByteArray, std::unique_ptr<PeerConnection>> connections;
    std::map<QByteArray, QString> lastNonce;
    const auto connection = [&](const QByteArray& name) {
        auto& slot = connections[name == "B" ? QByteArray("B") : QByteArray("A")];
        // Never started: what the client sends goes nowhere.
        if (!slot) slot = std::make_unique<PeerConnection>(QStringLiteral("127.0.0.1"), 9);
        return slot.get();
    };
    const auto deliver = [&](PeerConnection* to, MessageType type, const QByteArray& payload) {
        side.client.handleControllerMessage(TolmMessage{type, payload, wallNow(), {}, {}}, to);
    };
    bool proven = false;

    for (const Fuzzing::Step& step : Fuzzing::script(data, size, 3)) {
        if (step.verb == "challenge") {
            const QString nonce = QString::fromUtf8(step.argument(1));
            lastNonce[step.argument(0) == "B" ? "B" : "A"] = nonce;
            deliver(connection(step.argument(0)), MessageType::authChallenge,
                    encodePayload(AuthChallengePayload{nonce, QStringLiteral("controller"), 1.7e9}));
        } else if (step.verb == "prove") {
            const QByteArray name = step.argument(0) == "B" ? "B" : "A";
            const QString clientNonce = QString::fromLatin1(QByteArray(16, '\x5a').toHex());
            PeerConnection* to = connection(name);
            const ConnectionEnds ends{to->remoteEndpoint(), to->localEndpoint()};
            AuthResultPayload result{true, std::nullopt, controllerProof(secret, lastNonce[name], clientNonce, ends)};
            deliver(to, MessageType::authResult, encodePayload(result));
            proven = true;
        } else if (step.verb == "message") {
            const auto type = messageTypeFromRawValue(QString::fromUtf8(step.argument(1)));
            if (!type) continue;
            deliver(connection(step.argument(0)), *type, withGrantedFolder(step.argument(2)).toUtf8());
        } else if (step.verb == "location") {
            side.client.setClientTestLocation(withGrantedFolder(step.argument(0)));
        } else if (step.verb == "reset") {
            side.client.resetAfterDisconnect();
        } else if (step.verb == "events") {
            QCoreApplication::processEvents();
        } else {
            continue;
        }

        if (!proven) {
            FUZZ_CHECK(side.host.starts == 0);
            FUZZ_CHECK(side.host.applied.empty());
        }
        for (const ConfigurePayload& applied : side.host.applied)
            FUZZ_CHECK(insideGrantedFolder(applied.testLocationPath));
    }
    return 0;
}
