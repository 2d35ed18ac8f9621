/*
 * Writes entries through diagnosticLog() and reads the bytes back from diagnosticLogPath(),
 * checking the line format, the order of entries and the permissions. The log has one fixed path,
 * so init() removes it before each test and no entry carries over to the next. The last three
 * tests first put something else at that path, a link, another user's file or a read-only file,
 * and then look at what the call left there.
 */
#include "DiagnosticLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace kelvark;

namespace {

QByteArray readLog()
{
    // A log that can't be opened reads as empty, the same as a log without entries.
    QFile file(diagnosticLogPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

class DiagnosticLogTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { QFile::remove(diagnosticLogPath()); }

    void pathIsInTheTemporaryFolder()
    {
        QCOMPARE(diagnosticLogPath(), QDir::tempPath() + QStringLiteral("/kelvark.log"));
    }

    void firstCallCreatesOnePrivateLine()
    {
        diagnosticLog(QStringLiteral("quit action invoked"));
        const QByteArray content = readLog();
        // The time must carry the offset +0000. A second entry or a missing line feed at the end
        // fails the match.
        static const QRegularExpression line(
            QStringLiteral(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \+0000 quit action invoked\n$)"));
        QVERIFY2(line.match(QString::fromUtf8(content)).hasMatch(), content.constData());
        // Only the two read bits are looked at: mode 0600 leaves an empty set, 0644 would leave
        // both.
        QCOMPARE(QFileInfo(diagnosticLogPath()).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());
    }

    void linesAppendInOrderUnescaped()
    {
        diagnosticLog(QStringLiteral("first"));
        diagnosticLog(QStringLiteral("生词库读取失败：坏了"));
        diagnosticLog(QStringLiteral("two\nlines"));
        const QList<QByteArray> lines = readLog().split('\n');
        QCOMPARE(lines.size(), 5); // four line feeds, the last ends the file
        QVERIFY(lines[0].endsWith(" first"));
        QVERIFY(lines[1].endsWith(QStringLiteral(" 生词库读取失败：坏了").toUtf8()));
        // The line feed inside the message is written as it stands, so its second half becomes a
        // line of its own without a time.
        QVERIFY(lines[2].endsWith(" two"));
        QCOMPARE(lines[3], QByteArray("lines"));
        QCOMPARE(lines[4], QByteArray());
    }

    void neverFollowsALink()
    {
        const QString target = QDir::tempPath() + QStringLiteral("/victim");
        QFile victim(target);
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("precious\n");
        victim.close();
        // The link is there before the call, so a log opened through it would append to the
        // target.
        QVERIFY(QFile::link(target, diagnosticLogPath()));

        diagnosticLog(QStringLiteral("looked up word"));

        QVERIFY(victim.open(QIODevice::ReadOnly));
        QCOMPARE(victim.readAll(), QByteArray("precious\n"));
        QFile::remove(diagnosticLogPath());
        // init() clears the log path only, so the target has to be removed here.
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
        QCOMPARE(::chown(QFile::encodeName(diagnosticLogPath()).constData(), 65534, 65534), 0);

        // Root may write whatever the file's mode says, so permission bits alone would not keep
        // this message out.
        diagnosticLog(QStringLiteral("mine"));

        QCOMPARE(readLog(), QByteArray("theirs\n"));
    }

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
        // Holds for root too, whose new line may follow the old one but not replace it.
        QVERIFY(readLog().startsWith("old\n"));
    }
};

QTEST_GUILESS_MAIN(DiagnosticLogTest)
#include "tst_diagnosticlog.moc"
