/*
 * Passes a later start's request to the program already running, over a local socket. On the
 * client side activateRunning() connects, compares user ids, sends one line and blocks for the
 * reply; on the server side listen() accepts connections in the event loop, and serve() gathers
 * the line, replies and emits requested(). A caller runs activateRunning() first, because listen()
 * removes whatever holds the socket path when its first attempt to bind fails. privateFolderFor()
 * decides where the socket may live, and an empty path turns both sides off.
 */
#include "SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvark {

namespace {

const QByteArray shownReply = QByteArrayLiteral("shown\n");
// Far more than a request; a peer that sends more is not our program.
constexpr qsizetype maxMessageBytes = 64;
constexpr int connectTimeoutMs = 500;
// Applies to one wait, not to the whole exchange: the write and each wait for more reply bytes get
// 2000 ms of their own.
constexpr int answerTimeoutMs = 2000;

// The user id of the process at the other end, or -1.
qint64 peerUserId(const QLocalSocket &socket)
{
    struct ucred credentials {
    };
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return -1;
    // uid_t is unsigned and 32 bits wide on Linux, so after widening no user id can equal the -1
    // of a failed query.
    return qint64(credentials.uid);
}

bool isOwnPrivateFolder(const QString &folder)
{
    struct stat status {
    };
    // lstat() does not follow links, so a link to a good folder fails S_ISDIR. The mask 077 covers
    // group and others: 0700 passes, 0750 leaves 050 and fails.
    return ::lstat(QFile::encodeName(folder).constData(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent)
    , m_socketPath(std::move(socketPath))
{ }

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
}

QString SingleInstance::privateFolderFor(const QString &runtimeFolder, const QString &temporaryFolder)
{
    if (!runtimeFolder.isEmpty() && QDir::isAbsolutePath(runtimeFolder) && isOwnPrivateFolder(runtimeFolder))
        return QDir::cleanPath(runtimeFolder);
    const QString temporary = QDir::cleanPath(temporaryFolder);
    if (temporary.isEmpty() || temporary == u'/' || !QDir::isAbsolutePath(temporary))
        return {};
    const QString folder = temporary + QStringLiteral("/quillmere-english-%1").arg(::geteuid());
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    // Whoever made it, it must be a folder (not a link) of ours that no one else can enter.
    struct stat status {
    };
    if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return {};
    // Ownership is settled before the mode is changed. A folder of ours at 0755 leaves 055 under
    // the mask and is narrowed to 0700 instead of refused, unlike the runtime folder, which is
    // taken as it is or not at all.
    if ((status.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return {};
    return isOwnPrivateFolder(folder) ? folder : QString();
}

QString SingleInstance::privateFolder()
{
    return privateFolderFor(qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath());
}

QString SingleInstance::defaultName()
{
    const QString folder = privateFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/quillmere-english.socket");
}

SingleInstance::Activation SingleInstance::activateRunning(ProgramRequest request)
{
    if (m_socketPath.isEmpty())
        return Activation::Unavailable;
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(connectTimeoutMs))
        return Activation::NoneRunning;
    // Checked before writing, so a listener of another user never receives the request.
    if (peerUserId(socket) != qint64(::geteuid()))
        return Activation::OtherUser;
    socket.write(requestWord(request) + '\n');
    if (!socket.waitForBytesWritten(answerTimeoutMs))
        return Activation::NoAnswer;
    QByteArray answer;
    // The reply may come in pieces. Reading stops at a newline, at a timeout or disconnect, or at
    // 65 bytes, one more than allowed, so the buffer stays bounded.
    while (!answer.contains('\n') && answer.size() <= maxMessageBytes) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(answerTimeoutMs))
            break;
        answer += socket.read(maxMessageBytes + 1 - answer.size());
    }
    socket.disconnectFromServer();
    return answer == shownReply ? Activation::Shown : Activation::NoAnswer;
}

QString SingleInstance::describe(Activation activation)
{
    switch (activation) {
    case Activation::Shown:
    case Activation::NoneRunning:
        return {};
    case Activation::NoAnswer:
        return QStringLiteral("single instance: the socket's listener did not answer; starting on its own");
    case Activation::OtherUser:
        return QStringLiteral("single instance: the socket's listener runs as another user; starting on its own");
    case Activation::Unavailable:
        return QStringLiteral("single instance: no private folder for the socket; starting on its own");
    }
    return {};
}

bool SingleInstance::listen()
{
    if (m_socketPath.isEmpty())
        return false;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        // Nothing answered as our program (activateRunning came first): a leftover, or a
        // listener that has no business in this folder.
        QLocalServer::removeServer(m_socketPath);
        if (!m_server->listen(m_socketPath))
            return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection())
            serve(socket);
    });
    return true;
}

void SingleInstance::serve(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // The pointer serves only as a key here. Dropping the entry keeps a later socket at the same
    // address from inheriting old bytes.
    connect(socket, &QObject::destroyed, this, [this, socket] { m_received.remove(socket); });
    if (peerUserId(*socket) != qint64(::geteuid())) {
        socket->abort();
        return;
    }
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        QByteArray &received = m_received[socket];
        received += socket->read(maxMessageBytes + 1 - received.size());
        if (received.size() > maxMessageBytes) {
            socket->abort();
            return;
        }
        if (!received.contains('\n'))
            return;
        // One line naming a request; anything else is not our program speaking.
        const std::optional<ProgramRequest> request
            = received.endsWith('\n') ? requestFromWord(QByteArrayView(received).chopped(1)) : std::nullopt;
        // The reply is flushed before the signal, so the waiting start need not sit through
        // whatever the slots do. A line that names no request, or comes with bytes after its
        // newline, gets no reply, and the other side reports NoAnswer.
        if (request) {
            socket->write(shownReply);
            socket->flush();
            Q_EMIT requested(*request);
        }
        socket->disconnectFromServer();
    });
}

} // namespace kelvark
