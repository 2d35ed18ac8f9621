#include "library/CardFileStorage.h"

#include "library/DurableFile.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

using namespace kelvark;

namespace {

// Temporaries of the library or its backup in the folder.
QStringList leftoversIn(const QString &folder)
{
    QStringList found;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (DurableFile::isTemporaryName(QStringLiteral("cards.json"), name)
            || DurableFile::isTemporaryName(QStringLiteral("cards.backup.json"), name))
            found.append(name);
    }
    return found;
}

// Dates the file an hour back, as if the next start came long after the crash.
bool makeOld(const QString &path)
{
    const std::time_t when = std::time(nullptr) - 3600;
    const timespec times[2] = {{when, 0}, {when, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

class CardFileStorageCrashTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // A writer killed at any moment of a save leaves a complete library: the main file, or
    // through recovery its backup, holding one whole generation no older than the last
    // save the writer reported.
    void killedWriterLeavesALoadableLibrary()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Kelvark"));
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        int lastReported = 0;
        for (int round = 0; round < 24; ++round) {
            QProcess writer;
            writer.setProgram(QStringLiteral(KELVARK_CRASH_WRITER));
            writer.setArguments({folder});
            writer.start();
            QVERIFY(writer.waitForStarted(10'000));
            // Let a few saves complete, then kill at a random instant.
            QTest::qWait(20 + int(random.bounded(160)));
            ::kill(pid_t(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished(10'000));
            const QList<QByteArray> lines = writer.readAllStandardOutput().split('\n');
            for (const QByteArray &line : lines) {
                if (!line.isEmpty())
                    lastReported = line.toInt();
            }

            QList<VocabularyCard> cards;
            try {
                cards = CardFileStorage(folder).load();
            } catch (const std::exception &error) {
                QFAIL(qPrintable(QStringLiteral("round %1: %2").arg(round).arg(QString::fromUtf8(error.what()))));
            }
            if (cards.isEmpty()) {
                QCOMPARE(lastReported, 0); // only before the very first save completed
                continue;
            }
            const QString tag = cards.first().tags.constLast();
            QVERIFY(tag.startsWith(u"gen:"));
            const int generation = tag.mid(4).toInt();
            QCOMPARE(cards.size(), 200 + (generation % 5) * 150);
            for (const VocabularyCard &card : cards)
                QCOMPARE(card.tags.constLast(), tag);
            // A save reported complete is on the disk (the backup may be one behind only
            // if the main file were lost, which it never is).
            QVERIFY2(generation >= lastReported,
                qPrintable(QStringLiteral("round %1: generation %2 < reported %3")
                               .arg(round)
                               .arg(generation)
                               .arg(lastReported)));
            lastReported = 0; // the next writer starts again at generation 1
        }
    }

    // Each kill may leave the temporary of the save it interrupted, but the next save
    // removes the earlier ones: the folder never holds more than the last kill's.
    void killedSavesLeaveNoPileOfLeftovers_data()
    {
        QTest::addColumn<bool>("namedTemporaries");
        QTest::addColumn<bool>("killAtRename");
        QTest::newRow("named temporaries, killed at random") << true << false;
        QTest::newRow("named temporaries, killed as the file is replaced") << true << true;
        QTest::newRow("unnamed temporaries, killed as the file is replaced") << false << true;
    }
    void killedSavesLeaveNoPileOfLeftovers()
    {
        QFETCH(bool, namedTemporaries);
        QFETCH(bool, killAtRename);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Kelvark"));
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        int leftoversSeen = 0;
        for (int round = 0; round < 10; ++round) {
            QProcess writer;
            writer.setProgram(QStringLiteral(KELVARK_CRASH_WRITER));
            writer.setArguments({folder});
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            if (namedTemporaries)
                environment.insert(QStringLiteral("KELVARK_CRASH_NAMED_TEMPORARIES"), QStringLiteral("1"));
            // From the third rename on, so that a save completes first.
            if (killAtRename)
                environment.insert(QStringLiteral("KELVARK_CRASH_AT_RENAME"), QString::number(3 + random.bounded(6)));
            writer.setProcessEnvironment(environment);
            writer.start();
            QVERIFY(writer.waitForStarted(10'000));
            if (killAtRename) {
                QVERIFY(writer.waitForFinished(60'000));
            } else {
                QTest::qWait(40 + int(random.bounded(160)));
                ::kill(pid_t(writer.processId()), SIGKILL);
                QVERIFY(writer.waitForFinished(10'000));
            }
            QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
            const bool savedOnce = !writer.readAllStandardOutput().trimmed().isEmpty();

            const QStringList leftovers = leftoversIn(folder);
            leftoversSeen += int(leftovers.size());
            // Only a writer that got as far as a save has had the chance to clean up.
            if (savedOnce)
                QVERIFY2(leftovers.size() <= 1,
                    qPrintable(QStringLiteral("round %1: %2").arg(round).arg(leftovers.join(u' '))));
            for (const QString &name : leftovers)
                QVERIFY(makeOld(QDir(folder).filePath(name)));
        }
        if (killAtRename)
            QVERIFY2(leftoversSeen >= 5, "the kills left too few temporaries to show anything");

        // The next start's load finds a whole library and clears what the last kill left.
        QVERIFY(!CardFileStorage(folder).load().isEmpty());
        QCOMPARE(leftoversIn(folder), QStringList());
    }
};

QTEST_GUILESS_MAIN(CardFileStorageCrashTest)
#include "tst_cardfilestoragecrash.moc"
