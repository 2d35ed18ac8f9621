#include "library/CardFileStorage.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace kelvark;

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
};

QTEST_GUILESS_MAIN(CardFileStorageCrashTest)
#include "tst_cardfilestoragecrash.moc"
