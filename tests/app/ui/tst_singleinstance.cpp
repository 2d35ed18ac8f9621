#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace kelvark;

class SingleInstanceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void secondStartShowsTheRunningOne()
    {
        const QString name = QDir(QDir::tempPath())
                                 .filePath(QStringLiteral("single-%1.socket").arg(QCoreApplication::applicationPid()));
        SingleInstance running(name);
        QVERIFY(!running.activateRunning());
        QVERIFY(running.listen());
        QSignalSpy activated(&running, &SingleInstance::activationRequested);

        SingleInstance later(name);
        QVERIFY(later.activateRunning());
        QTRY_COMPARE(activated.count(), 1);
    }

    void leftoverSocketIsReplaced()
    {
        const QString name = QDir(QDir::tempPath())
                                 .filePath(QStringLiteral("stale-%1.socket").arg(QCoreApplication::applicationPid()));
        {
            // A crashed run leaves its socket file behind.
            QFile stale(name);
            QVERIFY(stale.open(QIODevice::WriteOnly));
        }
        SingleInstance next(name);
        QVERIFY(!next.activateRunning());
        QVERIFY(next.listen());
        QSignalSpy activated(&next, &SingleInstance::activationRequested);
        SingleInstance other(name);
        QVERIFY(other.activateRunning());
        QTRY_COMPARE(activated.count(), 1);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
