#include "anki/AnkiConnectClient.h"
#include "controllers/AnkiController.h"
#include "library/CardFileStorage.h"
#include "state/CardStore.h"
#include "state/LibraryLoading.h"
#include "support/AwaitTask.h"
#include "support/FakeAnkiConnect.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPromise>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace kelvark;
using kelvark::test::awaitTask;
using kelvark::test::FakeAnkiConnect;

namespace {

VocabularyCard card(const QString &headword)
{
    VocabularyCard made;
    made.id = QUuid::createUuid();
    made.sourceText = headword;
    made.headword = headword;
    made.chineseDefinition = headword + u" 的意思"_qs;
    made.createdAt = QDateTime::fromString(u"2026-03-01T08:00:00Z"_qs, Qt::ISODate);
    made.updatedAt = made.createdAt;
    return made;
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestAnkiController : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<CardStore> m_store;
    QNetworkAccessManager m_network;

    std::unique_ptr<AnkiController> controllerFor(const QUrl &address)
    {
        return std::make_unique<AnkiController>(AnkiController::Services {.store = m_store.get(),
            .client = std::make_shared<AnkiConnectClient>(&m_network, address.toString()),
            .dataFolder = m_folder->path(),
            .audio = {}});
    }

    void sendAndWait(AnkiController &controller)
    {
        controller.sendToAnki();
        awaitTask(controller.sendTask().waitForFinished());
        m_network.clearConnectionCache();
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        m_store = std::make_unique<CardStore>(m_folder->path());
        m_store->cards();
        for (const QString &headword : {u"alpha"_qs, u"beta"_qs})
            QVERIFY(m_store->saveCard(card(headword)));
    }
    void cleanup()
    {
        m_store.reset();
        m_folder.reset();
    }

    void sendingReportsWhatWentAndWhatWasSkipped()
    {
        FakeAnkiConnect anki;
        auto controller = controllerFor(anki.url());
        QSignalSpy sending(controller.get(), &AnkiController::sendingChanged);
        sendAndWait(*controller);
        QCOMPARE(sending.count(), 2);
        QVERIFY(!controller->sending());
        QCOMPARE(controller->message(), u"已发送 2 张 · 跳过 0 张"_qs);
        QVERIFY(!controller->messageIsFailure());
        QCOMPARE(controller->progress(), 1.0);

        QVERIFY(m_store->saveCard(card(u"gamma"_qs)));
        sendAndWait(*controller);
        QCOMPARE(controller->message(), u"已发送 1 张 · 跳过 2 张"_qs);
        QCOMPARE(anki.notes().size(), 3);
        // The library file keeps its format: what was sent lives in a file of its own.
        QVERIFY(QFile::exists(QDir(m_folder->path()).filePath(u"anki-notes.json"_qs)));
        QVERIFY(!contentsOf(m_store->libraryFilePath()).contains("anki"));
    }

    void stoppedSendingSaysHowFarItGot()
    {
        FakeAnkiConnect anki;
        auto controller = controllerFor(anki.url());
        AnkiController *shown = controller.get();
        // Stopped as soon as the deck and note type are there, before any card goes.
        connect(shown, &AnkiController::progressChanged, shown, [shown] {
            if (shown->sendTask().isValid())
                shown->cancelSending();
        });
        sendAndWait(*controller);
        QVERIFY(!controller->sending());
        QCOMPARE(controller->message(), u"已停止发送 · 已发送 0 张 · 跳过 0 张"_qs);
        QVERIFY(!controller->messageIsFailure());
        QVERIFY(anki.notes().isEmpty());
        QVERIFY(!anki.actions().contains(u"canAddNotes"_qs));
    }

    // Sending or exporting while a large library is still being read: it says so, a second
    // press adds nothing, and the cards as read go once they have arrived.
    void sendingAndExportingWaitForTheLibraryBeingRead_data()
    {
        QTest::addColumn<bool>("send");
        QTest::addColumn<QString>("message");
        QTest::newRow("send to Anki") << true << u"已发送 2 张 · 跳过 0 张"_qs;
        QTest::newRow("export a file") << false << u"已导出 2 张卡片到“cards.txt”。"_qs;
    }
    void sendingAndExportingWaitForTheLibraryBeingRead()
    {
        QFETCH(bool, send);
        QFETCH(QString, message);
        const QString folder = m_folder->path() + u"/reading"_qs;
        CardFileStorage(folder).save({card(u"alpha"_qs), card(u"beta"_qs)});
        QPromise<void> gate;
        gate.start();
        m_store = std::make_unique<CardStore>(std::make_shared<LibraryLoading>(folder, gate.future()));
        FakeAnkiConnect anki;
        auto controller = controllerFor(anki.url());
        const QString exported = m_folder->path() + u"/cards.txt"_qs;
        for (int press = 0; press < 2; ++press) {
            if (send)
                controller->sendToAnki();
            else
                controller->exportToFile(exported);
        }
        QCOMPARE(send ? controller->sending() : controller->exporting(), true);
        QCOMPARE(controller->message(), u"正在载入生词本…"_qs);
        QVERIFY(!m_store->isLoaded());

        gate.finish();
        awaitTask((send ? controller->sendTask() : controller->exportTask()).waitForFinished());
        QVERIFY(!controller->sending());
        QVERIFY(!controller->exporting());
        QCOMPARE(controller->message(), message);
        QVERIFY(!controller->messageIsFailure());
        if (send) {
            QCOMPARE(anki.notes().size(), 2);
        } else {
            const QByteArray text = contentsOf(exported);
            QVERIFY(text.contains("alpha") && text.contains("beta"));
        }
        m_network.clearConnectionCache();
    }

    void ankiNotRunningSaysSo()
    {
        QUrl address;
        {
            test::TestHttpServer closed;
            address = closed.url(u"/"_qs);
        }
        auto controller = controllerFor(address);
        sendAndWait(*controller);
        QVERIFY(controller->messageIsFailure());
        QVERIFY2(controller->message().contains(u"请先打开 Anki"_qs), qPrintable(controller->message()));
        QVERIFY(!controller->sending());
    }

    void anAddressElsewhereIsNeverAsked()
    {
        auto controller = controllerFor(QUrl(u"http://192.0.2.1:8765"_qs));
        sendAndWait(*controller);
        QVERIFY(controller->messageIsFailure());
        QVERIFY2(controller->message().contains(u"只接受指向本机"_qs), qPrintable(controller->message()));
        QVERIFY(!controller->sending());
    }

    void emptyLibrarySaysThereIsNothingToSend()
    {
        for (const VocabularyCard &each : m_store->activeCards())
            m_store->deleteCard(each);
        FakeAnkiConnect anki;
        auto controller = controllerFor(anki.url());
        controller->sendToAnki();
        QVERIFY(!controller->sending());
        QVERIFY(controller->messageIsFailure());
        QVERIFY(anki.actions().isEmpty());
    }

    void exportWritesTheWholeFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("written");
        QTest::newRow("with suffix") << u"cards.txt"_qs << u"cards.txt"_qs;
        QTest::newRow("suffix added") << u"cards"_qs << u"cards.txt"_qs;
        QTest::newRow("as a file address") << u"file-url"_qs << u"file-url.txt"_qs;
    }
    void exportWritesTheWholeFile()
    {
        QFETCH(QString, name);
        QFETCH(QString, written);
        QTemporaryDir out;
        auto controller = controllerFor(QUrl(AnkiConnectClient::defaultAddress));
        const QString given
            = name == u"file-url"_qs ? QUrl::fromLocalFile(out.filePath(name)).toString() : out.filePath(name);
        controller->exportToFile(given);
        QVERIFY(controller->exporting());
        awaitTask(controller->exportTask().waitForFinished());
        QVERIFY(!controller->exporting());
        const QByteArray bytes = contentsOf(out.filePath(written));
        QVERIFY(bytes.startsWith("#separator:tab\n#html:true\n"));
        QCOMPARE(bytes.count('\n'), 5 + 2);
        QCOMPARE(controller->message(), u"已导出 2 张卡片到“%1”。"_qs.arg(written));
    }

    void failedExportLeavesTheOldFile()
    {
        QTemporaryDir out;
        // The file's folder cannot take the new file beside the old one.
        const QString locked = out.filePath(u"locked"_qs);
        QVERIFY(QDir().mkdir(locked));
        const QString target = QDir(locked).filePath(u"cards.txt"_qs);
        {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old contents");
        }
        QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        if (QFileInfo(locked).isWritable())
            QSKIP("running with rights that ignore folder permissions");
        auto controller = controllerFor(QUrl(AnkiConnectClient::defaultAddress));
        controller->exportToFile(target);
        awaitTask(controller->exportTask().waitForFinished());
        QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(controller->messageIsFailure());
        QVERIFY2(controller->message().startsWith(u"无法导出到“cards.txt”"_qs), qPrintable(controller->message()));
        QCOMPARE(contentsOf(target), QByteArray("old contents"));
    }
};

QTEST_GUILESS_MAIN(TestAnkiController)
#include "tst_ankicontroller.moc"
