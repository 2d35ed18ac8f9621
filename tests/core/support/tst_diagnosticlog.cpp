/*
 * Checks where the diagnostic log lies, how its lines look, and that a call leaves whatever it
 * must not write to untouched. Most tests put something at the log's path, make a log call and
 * then look at the path again. The path is fixed for a process, so init() clears it before each
 * test, and the case of a missing temporary folder runs this same program again as a child with
 * another environment. Calls that could block go through logReturns(), which gives up after a time
 * limit.
 */
#include "support/DiagnosticLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kelvark;

namespace {

// A log that is missing or cannot be read gives the same empty result as an empty one.
QByteArray readLog()
{
    QFile file(diagnosticLogPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Logs on a thread of its own, so that an open that blocks fails the test instead of
// hanging it; whether it returned in time.
bool logReturns(const QString &message)
{
    // The thread shares ownership of the promise, because after a timeout this function returns
    // while the thread may still use it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    // The thread is detached because joining it would wait for the very call that may be blocked.
    std::thread([done, message] {
        diagnosticLog(message);
        done->set_value();
    }).detach();
    return returned.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

// Uses lstat so that a symbolic link to a pipe does not pass for a pipe.
bool isFifo(const QString &path)
{
    struct stat status {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISFIFO(status.st_mode);
}

} // namespace

class DiagnosticLogTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function and each data row, so each starts without a log file. The
    // path is empty in a process without a temporary folder, and then there is nothing to remove.
    void init()
    {
        if (!diagnosticLogPath().isEmpty())
            QFile::remove(diagnosticLogPath());
    }

    void pathIsInTheTemporaryFolder()
    {
        QCOMPARE(diagnosticLogPath(), QDir::tempPath() + QStringLiteral("/kelvark.log"));
    }

    void firstCallCreatesOnePrivateLine()
    {
        diagnosticLog(QStringLiteral("quit action invoked"));
        const QByteArray content = readLog();
        // The time is written in UTC, hence the fixed +0000, and the message follows it unchanged
        // up to the line feed.
        static const QRegularExpression line(
            QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \+0000 quit action invoked\n$)"));
        QVERIFY2(line.match(QString::fromUtf8(content)).hasMatch(), content.constData());
        QCOMPARE(
            QFileInfo(diagnosticLogPath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    }

    // A line feed inside a message is kept as it is: "two\nlines" takes two lines of the file, and
    // the second has no time in front.
    void linesAppendInOrderUnescaped()
    {
        diagnosticLog(QStringLiteral("first"));
        diagnosticLog(QStringLiteral("生词库读取失败：坏了"));
        diagnosticLog(QStringLiteral("two\nlines"));
        const QList<QByteArray> lines = readLog().split('\n');
        QCOMPARE(lines.size(), 5); // four line feeds, the last ends the file
        QVERIFY(lines[0].endsWith(" first"));
        QVERIFY(lines[1].endsWith(QStringLiteral(" 生词库读取失败：坏了").toUtf8()));
        QVERIFY(lines[2].endsWith(" two"));
        QCOMPARE(lines[3], QByteArray("lines"));
        QCOMPARE(lines[4], QByteArray());
    }

    // An empty path means no log. The root, a missing folder and a relative one all give it, and a
    // trailing slash is not doubled.
    void pathInTheTemporaryFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("path");
        QTest::newRow("a folder") << QStringLiteral("/tmp") << QStringLiteral("/tmp/kelvark.log");
        QTest::newRow("trailing slash") << QStringLiteral("/run/user/1000/")
                                        << QStringLiteral("/run/user/1000/kelvark.log");
        QTest::newRow("the root (TMPDIR=/)") << QStringLiteral("/") << QString();
        QTest::newRow("two slashes") << QStringLiteral("//") << QString();
        QTest::newRow("none") << QString() << QString();
        QTest::newRow("relative") << QStringLiteral("tmp") << QString();
    }
    void pathInTheTemporaryFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, path);
        QCOMPARE(diagnosticLogPathIn(folder), path);
    }

    // Anything other than our own regular file at the log's name is left alone, and the call
    // returns at once: anyone can plant a pipe in a shared temporary folder.
    void onlyOurOwnRegularFileIsWritten_data()
    {
        QTest::addColumn<QString>("planted");
        QTest::newRow("named pipe nobody reads") << QStringLiteral("fifo");
        QTest::newRow("named pipe with a reader") << QStringLiteral("fifo-read");
        QTest::newRow("folder") << QStringLiteral("folder");
    }
    void onlyOurOwnRegularFileIsWritten()
    {
        QFETCH(QString, planted);
        const QByteArray path = QFile::encodeName(diagnosticLogPath());
        int reader = -1;
        if (planted.startsWith(u"fifo")) {
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
            // Opening the read end without blocking succeeds even though nobody has the pipe open
            // for writing. With this reader present, a writer could open the pipe, so the call
            // must refuse it for what it is.
            if (planted == u"fifo-read")
                QVERIFY((reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) >= 0);
        } else {
            QVERIFY(QDir().mkdir(diagnosticLogPath()));
        }

        // Opening a pipe for writing normally waits for a reader, so a plain call could hang the
        // whole run here.
        QVERIFY2(logReturns(QStringLiteral("looked up word")), "the log call blocked");

        if (reader >= 0) {
            char buffer[64];
            // A read of 0 means the pipe is empty and has no writer left; a logged line would have
            // stayed in it and been read now.
            QCOMPARE(::read(reader, buffer, sizeof buffer), ssize_t(0)); // nothing was written
            ::close(reader);
        }
        // What was planted must still be there and be of the same kind, neither removed nor
        // replaced by a log file.
        if (planted.startsWith(u"fifo"))
            QVERIFY(isFifo(diagnosticLogPath()));
        else
            QVERIFY(QFileInfo(diagnosticLogPath()).isDir());
        // rmdir removes the folder and fails on a pipe, which QFile::remove then takes. init()
        // could not clear a folder, so it would get in the way of later tests.
        QVERIFY(QDir().rmdir(diagnosticLogPath()) || QFile::remove(diagnosticLogPath()));
    }

    // With no temporary folder there is no log, not a log somewhere else. Run in a child
    // process, since the log's place is fixed for the life of a process.
    void noTemporaryFolderMeansNoLog_data()
    {
        QTest::addColumn<QString>("temporaryFolder");
        QTest::addColumn<bool>("logged");
        // Two levels are missing, so the checks also show that no parent folder was created.
        QTest::newRow("missing folder") << QStringLiteral("missing/tmp") << false;
        QTest::newRow("present folder") << QStringLiteral("present") << true;
    }
    void noTemporaryFolderMeansNoLog()
    {
        QFETCH(QString, temporaryFolder);
        QFETCH(bool, logged);
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("present"))));
        const QString folder = dir.filePath(temporaryFolder);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), folder);
        // Qt gives an empty temporary path for a missing folder (its canonical path).
        environment.insert(QStringLiteral("KELVARK_LOG_CHILD"),
            logged ? folder + QStringLiteral("/kelvark.log") : QStringLiteral("-"));
        child.setProcessEnvironment(environment);
        // Qt Test takes a function name as an argument, so the child runs that one slot and its
        // exit code tells whether it passed.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("logInChildProcess")});
        // Longer than the 20 seconds in logReturns(), so a child whose log call blocks can report
        // that failure itself before this wait ends.
        QVERIFY(child.waitForFinished(30'000));
        QVERIFY2(child.exitCode() == 0, child.readAllStandardOutput().constData());
        QCOMPARE(QFileInfo::exists(folder + QStringLiteral("/kelvark.log")), logged);
        QCOMPARE(QFileInfo::exists(folder), logged);
        // Listing the outer folder shows that nothing was made beside "present", neither "missing"
        // nor a stray log.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList() << QStringLiteral("present"));
    }
    // The child of the test above.
    void logInChildProcess()
    {
        // In an ordinary run of all tests the variable is not set, and this slot does nothing.
        if (qEnvironmentVariableIsEmpty("KELVARK_LOG_CHILD"))
            QSKIP("runs only as the child of noTemporaryFolderMeansNoLog");
        const QString expected = qEnvironmentVariable("KELVARK_LOG_CHILD");
        // "-" stands for an empty path, since an empty variable would look the same as an unset
        // one to the check above.
        QCOMPARE(diagnosticLogPath(), expected == u"-" ? QString() : expected);
        QVERIFY(logReturns(QStringLiteral("child line")));
    }

    // A symbolic link at the log's name leads to another file of the same user. That file must
    // keep its exact content, so ownership of the target is not enough to allow writing.
    void neverFollowsALink()
    {
        const QString target = QDir::tempPath() + QStringLiteral("/victim");
        QFile victim(target);
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("precious\n");
        victim.close();
        QVERIFY(QFile::link(target, diagnosticLogPath()));

        diagnosticLog(QStringLiteral("looked up word"));

        QVERIFY(victim.open(QIODevice::ReadOnly));
        QCOMPARE(victim.readAll(), QByteArray("precious\n"));
        // Removing the link leaves its target in place, so the target is removed separately.
        QFile::remove(diagnosticLogPath());
        QFile::remove(target);
    }

    void leavesAnotherUsersFileAlone()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to give the file to another user");
        QFile file(diagnosticLogPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("theirs\n");
        file.close();
        // Root may write to any file whatever its mode, so unchanged content here shows that the
        // owner is checked, not just that the system refused.
        QCOMPARE(::chown(QFile::encodeName(diagnosticLogPath()).constData(), 65534, 65534), 0);

        diagnosticLog(QStringLiteral("mine"));

        QCOMPARE(readLog(), QByteArray("theirs\n"));
    }

    // A log without write permission must not raise an error or lose its lines.
    void unwritableLogIsSilentAndKeepsItsContent()
    {
        QFile file(diagnosticLogPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old\n");
        file.close();
        QVERIFY(QFile::setPermissions(diagnosticLogPath(), QFile::ReadOwner));
        diagnosticLog(QStringLiteral("new"));
        if (::geteuid() != 0) // root writes regardless of the mode
            QCOMPARE(readLog(), QByteArray("old\n"));
        // Holds for root too: a new line may be added after the old content, but the file must not
        // be emptied first.
        QVERIFY(readLog().startsWith("old\n"));
    }
};

QTEST_GUILESS_MAIN(DiagnosticLogTest)
#include "tst_diagnosticlog.moc"
