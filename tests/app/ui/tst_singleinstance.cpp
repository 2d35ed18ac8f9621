/*
 * Tests how a starting program finds one already running through a local socket, hands it a
 * request, or learns that it must start on its own. SingleInstance plays both sides:
 * activateRunning() asks over the socket and listen() answers on it. RunningProgram keeps the
 * answering side on its own thread, while OtherListener and a child process stand for strangers
 * holding the same socket. Socket names carry the process id or lie in a temporary folder, so runs
 * side by side do not meet. The last test covers the choice of the private folder and the
 * permissions it must have.
 */
#include "ui/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

using namespace kelvark;
using Activation = SingleInstance::Activation;

namespace {

// Uses lstat, so a symbolic link is reported as itself and not as its target. The mask drops the
// file type and keeps the permission bits: a folder with st_mode 040700 gives 0700. Failure gives
// mode_t(-1), which no masked mode can equal.
mode_t modeOf(const QString &path)
{
    struct stat status {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? (status.st_mode & 07777) : mode_t(-1);
}

// Something else listening on the socket: accepts and, when told to, answers every line.
class OtherListener : public QObject
{
public:
    // An empty answer makes a listener that accepts connections and stays silent.
    OtherListener(const QString &path, QByteArray answer)
        : m_answer(std::move(answer))
    {
        QVERIFY(m_server.listen(path));
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so the queue is
            // emptied.
            while (QLocalSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                    // What was sent does not matter here; reading it only clears the buffer.
                    socket->readAll();
                    if (!m_answer.isEmpty())
                        socket->write(m_answer);
                });
            }
        });
    }

private:
    QLocalServer m_server;
    QByteArray m_answer;
};

// The running program, answering on a thread of its own: a start waits for the answer, so
// the two cannot share one event loop.
class RunningProgram
{
public:
    explicit RunningProgram(const QString &path)
    {
        // Functions invoked on this object run on the thread it belongs to; it is the way into
        // m_thread for the constructor and the destructor.
        m_context.moveToThread(&m_thread);
        m_thread.start();
        bool listening = false;
        // The blocking call returns only after the function has run. That makes the reference to
        // the local variable valid and means the socket is being listened on, or has failed, when
        // the constructor ends.
        QMetaObject::invokeMethod(
            &m_context,
            [this, path, &listening] {
                // Created on the program's thread so that its socket events are handled there,
                // even while the test's thread is blocked waiting for an answer.
                m_instance = new SingleInstance(path);
                QObject::connect(m_instance, &SingleInstance::requested, [this](ProgramRequest request) {
                    // Stored before the count goes up, so a test that has seen the count reach 1
                    // reads the request belonging to it.
                    m_lastRequest = int(request);
                    ++m_activations;
                });
                listening = m_instance->listen();
            },
            Qt::BlockingQueuedConnection);
        m_listening = listening;
    }
    ~RunningProgram()
    {
        // Deleted on the thread it lives on, which needs the event loop still running; only then
        // is the thread told to quit and waited for.
        QMetaObject::invokeMethod(
            &m_context, [this] { delete m_instance; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool listening() const { return m_listening; }
    int activations() const { return m_activations; }
    ProgramRequest lastRequest() const { return ProgramRequest(m_lastRequest.load()); }

private:
    QThread m_thread;
    QObject m_context;
    // Owned by this class, though created and deleted on the other thread.
    SingleInstance *m_instance = nullptr;
    bool m_listening = false;
    // Written on the program's thread and read on the test's, hence atomic. m_listening needs no
    // such care, as the constructor sets it on the test's own thread.
    std::atomic<int> m_activations {0};
    std::atomic<int> m_lastRequest {-1};
};

} // namespace

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void secondStartShowsTheRunningOne()
    {
        const QString name = QDir(QDir::tempPath())
                                 .filePath(QStringLiteral("single-%1.socket").arg(QCoreApplication::applicationPid()));
        SingleInstance first(name);
        // Nothing is at this path yet. Asking does not claim the socket, so RunningProgram can
        // listen at the same name afterwards.
        QCOMPARE(first.activateRunning(), Activation::NoneRunning);
        const RunningProgram running(name);
        QVERIFY(running.listening());

        SingleInstance later(name);
        QCOMPARE(later.activateRunning(), Activation::Shown);
        // The count is raised on another thread and may lag behind the answer, so it is polled
        // rather than compared once.
        QTRY_COMPARE(running.activations(), 1);
    }

    // A start's request reaches the running program as itself.
    void requestReachesTheRunningOne_data()
    {
        QTest::addColumn<ProgramRequest>("request");
        QTest::newRow("start by the user") << ProgramRequest::Start;
        QTest::newRow("start with the session") << ProgramRequest::Background;
        QTest::newRow("lookup") << ProgramRequest::Lookup;
        QTest::newRow("library") << ProgramRequest::Library;
        QTest::newRow("settings") << ProgramRequest::Settings;
        QTest::newRow("review") << ProgramRequest::Review;
    }
    void requestReachesTheRunningOne()
    {
        QFETCH(ProgramRequest, request);
        const QString name = QDir(QDir::tempPath())
                                 .filePath(QStringLiteral("request-%1.socket").arg(QCoreApplication::applicationPid()));
        const RunningProgram running(name);
        QVERIFY(running.listening());
        SingleInstance later(name);
        QCOMPARE(later.activateRunning(request), Activation::Shown);
        QTRY_COMPARE(running.activations(), 1);
        QCOMPARE(running.lastRequest(), request);
    }

    // A line that names no request is not our program speaking: no answer, nothing done.
    void unknownRequestIsRefused_data()
    {
        QTest::addColumn<QByteArray>("sent");
        // Near misses matter as much as nonsense: "lookup" and "library" are both valid words, but
        // two lines in one message or a trailing space must not be accepted.
        QTest::newRow("unknown word") << QByteArrayLiteral("frobnicate\n");
        QTest::newRow("two requests in one message") << QByteArrayLiteral("lookup\nlibrary\n");
        QTest::newRow("request with a space") << QByteArrayLiteral("lookup \n");
        QTest::newRow("empty line") << QByteArrayLiteral("\n");
    }
    void unknownRequestIsRefused()
    {
        QFETCH(QByteArray, sent);
        const QString name = QDir(QDir::tempPath())
                                 .filePath(QStringLiteral("refused-%1.socket").arg(QCoreApplication::applicationPid()));
        const RunningProgram running(name);
        QVERIFY(running.listening());
        // A plain socket, because activateRunning() takes a ProgramRequest and could not send such
        // lines.
        QLocalSocket socket;
        socket.connectToServer(name);
        QVERIFY(socket.waitForConnected(5000));
        socket.write(sent);
        QVERIFY(socket.waitForBytesWritten(5000));
        QByteArray answer;
        // The running program closes the connection; whatever came before is the answer.
        for (int i = 0; i < 50 && socket.state() == QLocalSocket::ConnectedState; ++i) {
            socket.waitForReadyRead(100);
            answer += socket.readAll();
        }
        // Bytes may arrive together with the closing and still be in the buffer when the loop
        // ends.
        answer += socket.readAll();
        QCOMPARE(answer, QByteArray());
        QCOMPARE(running.activations(), 0);
    }

    void leftoverSocketIsReplaced()
    {
        const QString name = QDir(QDir::tempPath())
                                 .filePath(QStringLiteral("stale-%1.socket").arg(QCoreApplication::applicationPid()));
        {
            // A crashed run leaves its socket file behind.
            QFile stale(name);
            // An ordinary empty file is enough: it occupies the path, yet nobody accepts
            // connections there.
            QVERIFY(stale.open(QIODevice::WriteOnly));
        }
        SingleInstance next(name);
        // The leftover must count as nobody running, and listen() must then succeed in spite of
        // the file.
        QCOMPARE(next.activateRunning(), Activation::NoneRunning);
        const RunningProgram running(name); // what `next` goes on to do
        QVERIFY(running.listening());
        SingleInstance other(name);
        QCOMPARE(other.activateRunning(), Activation::Shown);
        QTRY_COMPARE(running.activations(), 1);
    }

    // Only our own program, running as this user and answering, makes a start end; anything
    // else on the socket lets it start, take the socket over and be found by the next start.
    void startEndsOnlyWhenOurProgramAnswers_data()
    {
        QTest::addColumn<QString>("listener");
        QTest::addColumn<Activation>("expected");
        QTest::newRow("listener that never answers") << QStringLiteral("silent") << Activation::NoAnswer;
        QTest::newRow("listener that answers something else") << QStringLiteral("chatty") << Activation::NoAnswer;
        QTest::newRow("listener of another user") << QStringLiteral("other user") << Activation::OtherUser;
        // The one row with an empty socket path; the others use a path in the temporary folder.
        QTest::newRow("no private folder") << QStringLiteral("no folder") << Activation::Unavailable;
    }
    void startEndsOnlyWhenOurProgramAnswers()
    {
        QFETCH(QString, listener);
        QFETCH(Activation, expected);
        // A short folder of its own under /tmp: the other user's listener must reach it (the
        // test's own temporary folder is private), and a socket path under a deep build
        // folder can pass the 107 bytes a Unix socket name may have.
        QTemporaryDir dir(QStringLiteral("/tmp/kelvark-single-XXXXXX"));
        QVERIFY(dir.isValid());
        const QString name = dir.filePath(QStringLiteral("quillmere-english.socket"));
        // Lives to the end of the test, so the socket is taken over while this listener still
        // exists.
        std::unique_ptr<OtherListener> other;
        QProcess otherUser;
        if (listener == u"silent") {
            other = std::make_unique<OtherListener>(name, QByteArray());
        } else if (listener == u"chatty") {
            other = std::make_unique<OtherListener>(name, QByteArrayLiteral("shown!\n"));
        } else if (listener == u"other user") {
            // Only root may switch the child to another user, so elsewhere this row is skipped.
            if (::geteuid() != 0)
                QSKIP("running a listener as another user needs root");
            // This test program, as the user "nobody", listening in a folder it may write.
            QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // The path travels in the environment because the command line names the test function
            // to run.
            environment.insert(QStringLiteral("KELVARK_LISTEN_AT"), name);
            otherUser.setProcessEnvironment(environment);
            otherUser.start(QStringLiteral("setpriv"),
                {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                    QCoreApplication::applicationFilePath(), QStringLiteral("listenAsChildProcess")});
            QVERIFY(otherUser.waitForStarted(10'000));
            // Waits for either outcome: the socket appears, or the child has ended early. The
            // second means it could not run as that user, which is a skip and not a failure.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(name) || otherUser.state() == QProcess::NotRunning, 20'000);
            if (otherUser.state() == QProcess::NotRunning)
                QSKIP("the test program cannot run as nobody here");
        }
        const QString used = listener == u"no folder" ? QString() : name;

        SingleInstance starting(used);
        QCOMPARE(starting.activateRunning(), expected);
        QVERIFY(!SingleInstance::describe(expected).isEmpty()); // the log says why
        // Without a path there is nothing to listen on, so listen() has to report failure.
        if (listener == u"no folder") {
            QVERIFY(!starting.listen());
        } else {
            // It starts on its own and takes the socket over (as `starting` would).
            const RunningProgram running(name);
            QVERIFY(running.listening());
            SingleInstance next(name);
            QCOMPARE(next.activateRunning(), Activation::Shown);
            QTRY_COMPARE(running.activations(), 1);
        }
        // Ended here so that the child does not sit out its own wait of 50 seconds.
        if (otherUser.state() != QProcess::NotRunning) {
            otherUser.kill();
            otherUser.waitForFinished(10'000);
        }
    }
    // The other user's listener of the test above.
    void listenAsChildProcess()
    {
        const QString path = qEnvironmentVariable("KELVARK_LISTEN_AT");
        if (path.isEmpty())
            QSKIP("runs only as the child of startEndsOnlyWhenOurProgramAnswers");
        QLocalServer server;
        // Parent and child are different users, so the socket is opened to others.
        server.setSocketOptions(QLocalServer::WorldAccessOption);
        QVERIFY(server.listen(path));
        // Until the parent ends it (bounded in case it never does).
        QTest::qWait(50'000);
    }

    // Where the socket lives: a folder no other user can enter or have planted.
    void privateFolder_data()
    {
        QTest::addColumn<QString>("runtime"); // "" unset, "private", "open"
        QTest::addColumn<QString>("fallback"); // what is at <temp>/quillmere-english-<uid>
        QTest::addColumn<QString>("expected"); // "runtime", "fallback", ""
        QTest::newRow("private runtime folder") << QStringLiteral("private") << QString() << QStringLiteral("runtime");
        QTest::newRow("no runtime folder: our own, made") << QString() << QString() << QStringLiteral("fallback");
        // A runtime folder with mode 0755 is passed over, not repaired; our own fallback in the
        // next row is repaired instead.
        QTest::newRow("runtime folder others can enter")
            << QStringLiteral("open") << QString() << QStringLiteral("fallback");
        QTest::newRow("our own fallback, left open")
            << QString() << QStringLiteral("open") << QStringLiteral("fallback");
        // From here on no folder may be chosen: an empty result is expected, not a second
        // fallback.
        QTest::newRow("a link planted as the fallback") << QString() << QStringLiteral("link") << QString();
        QTest::newRow("a file planted as the fallback") << QString() << QStringLiteral("file") << QString();
        QTest::newRow("another user's fallback") << QString() << QStringLiteral("foreign") << QString();
        QTest::newRow("no temporary folder either") << QString() << QStringLiteral("no temp") << QString();
    }
    void privateFolder()
    {
        QFETCH(QString, runtime);
        QFETCH(QString, fallback);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString runtimeFolder = dir.filePath(QStringLiteral("run"));
        const QString temporary = dir.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(temporary));
        // World-writable with the sticky bit, like /tmp: others may add entries, which is how
        // something could be planted at the fallback's name.
        QVERIFY(::chmod(QFile::encodeName(temporary).constData(), 01777) == 0);
        // The user's id is part of the name, so users sharing a temporary folder get separate
        // fallbacks.
        const QString fallbackFolder = temporary + QStringLiteral("/quillmere-english-%1").arg(::geteuid());
        if (!runtime.isEmpty()) {
            QVERIFY(QDir().mkpath(runtimeFolder));
            QVERIFY(::chmod(QFile::encodeName(runtimeFolder).constData(), runtime == u"open" ? 0755 : 0700) == 0);
        }
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        if (fallback == u"open") {
            QVERIFY(QDir().mkpath(fallbackFolder));
            QVERIFY(::chmod(QFile::encodeName(fallbackFolder).constData(), 0755) == 0);
        } else if (fallback == u"link") {
            QVERIFY(QFile::link(elsewhere, fallbackFolder));
        } else if (fallback == u"file") {
            QFile file(fallbackFolder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (fallback == u"foreign") {
            // Made first and then given to user 65534. Giving a folder away takes root, hence the
            // skip.
            QVERIFY(QDir().mkpath(fallbackFolder));
            if (::chown(QFile::encodeName(fallbackFolder).constData(), 65534, 65534) != 0)
                QSKIP("giving a folder to another user needs root");
        }

        // The "no temp" row passes the root folder as the temporary one; the last check makes sure
        // nothing was created there.
        const QString found = SingleInstance::privateFolderFor(
            runtime.isEmpty() ? QString() : runtimeFolder, fallback == u"no temp" ? QStringLiteral("/") : temporary);
        const QString wanted = expected == u"runtime" ? runtimeFolder
            : expected == u"fallback"                 ? fallbackFolder
                                                      : QString();
        QCOMPARE(found, wanted);
        // This covers a folder made just now as well as the one left at 0755, which must come back
        // tightened to 0700.
        if (!found.isEmpty())
            QCOMPARE(modeOf(found), mode_t(0700));
        if (runtime == u"open")
            QCOMPARE(modeOf(runtimeFolder), mode_t(0755)); // not ours to change
        if (fallback == u"link")
            QCOMPARE(modeOf(elsewhere) & 0777, mode_t(0755) & ~mode_t(::umask(0) & 0777));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/quillmere-english-%1").arg(::geteuid())));
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
