#include "anki/AnkiConnectClient.h"
#include "anki/AnkiConnectError.h"
#include "anki/AnkiNoteType.h"
#include "anki/AnkiSender.h"
#include "anki/AnkiSentNotes.h"
#include "support/AwaitTask.h"
#include "support/Error.h"
#include "support/FakeAnkiConnect.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <stop_token>

using namespace kelvark;
using kelvark::test::awaitTask;
using kelvark::test::FakeAnkiConnect;

Q_DECLARE_METATYPE(kelvark::AnkiConnectError::Case)

namespace {

VocabularyCard card(const QString &headword)
{
    VocabularyCard made;
    made.id = QUuid::createUuid();
    made.sourceText = headword;
    made.headword = headword;
    made.chineseDefinition = headword + u" 的意思"_qs;
    return made;
}

QList<VocabularyCard> cards(const QStringList &headwords)
{
    QList<VocabularyCard> made;
    for (const QString &headword : headwords)
        made.append(card(headword));
    return made;
}

const QByteArray mp3Bytes("ID3\x04\x00\x00\x00\x00\x00\x00\xff\xfb\x90\x64", 14);

} // namespace

class TestAnkiSender : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    QNetworkAccessManager m_network;

    std::shared_ptr<AnkiSentNotes> sentNotes() const { return std::make_shared<AnkiSentNotes>(m_folder.path()); }

    AnkiSendProgress send(const FakeAnkiConnect &anki, const QList<VocabularyCard> &list,
        std::shared_ptr<AnkiSentNotes> sent, anki::AudioLookup audio = {}, QList<AnkiSendProgress> *reports = nullptr,
        std::stop_token token = {})
    {
        auto client = std::make_shared<AnkiConnectClient>(&m_network, anki.url().toString());
        const AnkiSendProgress result = awaitTask(anki::sendToAnki(
            client, list, std::move(sent), std::move(audio),
            [reports](const AnkiSendProgress &progress) {
                if (reports)
                    reports->append(progress);
            },
            token));
        m_network.clearConnectionCache();
        return result;
    }

    std::optional<AnkiConnectError> errorOf(const QUrl &address, const QList<VocabularyCard> &list)
    {
        auto client = std::make_shared<AnkiConnectClient>(&m_network, address.toString());
        try {
            awaitTask(anki::sendToAnki(client, list, sentNotes(), {}, {}, {}));
        } catch (const AnkiConnectError &error) {
            m_network.clearConnectionCache();
            return error;
        } catch (const std::exception &other) {
            qWarning() << "unexpected error:" << describeError(other);
        }
        return std::nullopt;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_folder.isValid());
    }
    void cleanup()
    {
        QFile::remove(QDir(m_folder.path()).filePath(AnkiSentNotes::fileName));
        // A kept-alive connection would hold each test's server open until it times out.
        m_network.clearConnectionCache();
    }

    void firstSendingMakesDeckAndNoteTypeThenAddsCardsWithTheirSound()
    {
        FakeAnkiConnect anki;
        const QList<VocabularyCard> list = cards({u"apple"_qs, u"banana"_qs, u"cherry"_qs});
        QTemporaryDir audioFolder;
        const QString audioPath = audioFolder.filePath(u"banana.mp3"_qs);
        QFile file(audioPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(mp3Bytes);
        file.close();
        const auto audio = [audioPath](const VocabularyCard &card) -> std::optional<QString> {
            return card.headword == u"banana"_qs ? std::optional<QString>(audioPath) : std::nullopt;
        };

        const AnkiSendProgress result = send(anki, list, sentNotes(), audio);

        QCOMPARE(result.sent, 3);
        QCOMPARE(result.skipped, 0);
        QCOMPARE(anki.actions(),
            (QStringList {u"version"_qs, u"deckNames"_qs, u"createDeck"_qs, u"modelNames"_qs, u"createModel"_qs,
                u"canAddNotes"_qs, u"multi"_qs, u"addNote"_qs, u"storeMediaFile"_qs, u"addNote"_qs, u"addNote"_qs}));
        QVERIFY(anki.decks().contains(anki::deckName));
        QCOMPARE(anki.noteTypes().value(anki::noteTypeName), anki::noteTypeFields());
        const QList<FakeAnkiConnect::Note> notes = anki.notes();
        QCOMPARE(notes.size(), 3);
        QCOMPARE(notes.at(1).fields.value(u"Headword"_qs).toString(), u"banana"_qs);
        QCOMPARE(notes.at(1).deck, anki::deckName);
        const QString fileName = u"quillmere-"_qs + list.at(1).id.toString(QUuid::WithoutBraces) + u".mp3"_qs;
        QCOMPARE(notes.at(1).fields.value(u"Audio"_qs).toString(), u"[sound:"_qs + fileName + u']');
        QCOMPARE(notes.at(0).fields.value(u"Audio"_qs).toString(), QString());
        QCOMPARE(anki.media().keys(), QStringList {fileName});
        QCOMPARE(anki.media().value(fileName), mp3Bytes);
        // Remembered beside the library, in a file of its own.
        const AnkiSentNotes reread(m_folder.path());
        QCOMPARE(reread.size(), 3);
        QCOMPARE(*reread.noteOf(list.at(2).id), notes.at(2).id);
    }

    void cardsSentBeforeAreLeftOutUnlessTheirNoteIsGone()
    {
        FakeAnkiConnect anki;
        const QList<VocabularyCard> list = cards({u"apple"_qs, u"banana"_qs, u"cherry"_qs});
        QCOMPARE(send(anki, list, sentNotes()).sent, 3);
        anki.clearActions();

        const AnkiSendProgress again = send(anki, list, sentNotes());
        QCOMPARE(again.sent, 0);
        QCOMPARE(again.skipped, 3);
        // The deck and note type are made once; nothing is added.
        QCOMPARE(anki.actions(),
            (QStringList {u"version"_qs, u"deckNames"_qs, u"modelNames"_qs, u"modelFieldNames"_qs, u"findNotes"_qs}));

        anki.deleteNote(anki.notes().at(1).id);
        const AnkiSendProgress afterDelete = send(anki, list, sentNotes());
        QCOMPARE(afterDelete.sent, 1);
        QCOMPARE(afterDelete.skipped, 2);
        QCOMPARE(anki.notes().size(), 3);
    }

    void duplicatesAreSkipped()
    {
        FakeAnkiConnect anki;
        anki.addNoteType(anki::noteTypeName, anki::noteTypeFields());
        anki.addExistingNote(anki::noteTypeName, u"Headword"_qs, u"apple"_qs);
        // Also the same headword twice in one library, and a card with no text at all.
        QList<VocabularyCard> list = cards({u"apple"_qs, u"banana"_qs, u"banana"_qs, u"cherry"_qs});
        list.append(card(QString()));

        const AnkiSendProgress result = send(anki, list, sentNotes());
        QCOMPARE(result.sent, 2);
        QCOMPARE(result.skipped, 3);
        QCOMPARE(result.done, 5);
        QStringList headwords;
        for (const FakeAnkiConnect::Note &note : anki.notes())
            headwords.append(note.fields.value(u"Headword"_qs).toString());
        QCOMPARE(headwords, (QStringList {u"apple"_qs, u"banana"_qs, u"cherry"_qs}));
    }

    void largeLibraryGoesInBatchesWithProgress()
    {
        FakeAnkiConnect anki;
        QStringList headwords;
        for (int i = 0; i < 120; ++i)
            headwords.append(u"word%1"_qs.arg(i));
        QList<AnkiSendProgress> reports;
        const AnkiSendProgress result = send(anki, cards(headwords), sentNotes(), {}, &reports);
        QCOMPARE(result.sent, 120);
        QCOMPARE(anki.actions().count(u"canAddNotes"_qs), 3);
        QCOMPARE(anki.actions().count(u"multi"_qs), 3);
        QList<int> done;
        for (const AnkiSendProgress &report : reports) {
            QCOMPARE(report.total, 120);
            done.append(report.done);
        }
        QCOMPARE(done, (QList<int> {0, 50, 100, 120}));
    }

    void failuresSayWhatToDo_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<AnkiConnectError::Case>("errorCase");
        QTest::addColumn<QString>("textPart");
        QTest::newRow("anki not running") << u"closed"_qs << AnkiConnectError::Case::NotRunning << u"请先打开 Anki"_qs;
        QTest::newRow("something else on the port")
            << u"html"_qs << AnkiConnectError::Case::NotAnkiConnect << u"不是 AnkiConnect"_qs;
        QTest::newRow("an old add-on answers bare") << u"bare"_qs << AnkiConnectError::Case::TooOld << u"（5，"_qs;
        QTest::newRow("an old add-on") << u"old"_qs << AnkiConnectError::Case::TooOld << u"版本过旧"_qs;
        QTest::newRow("an error answer") << u"refused"_qs << AnkiConnectError::Case::Refused
                                         << u"Anki 报告错误：collection is not available"_qs;
        QTest::newRow("note type without our fields")
            << u"fields"_qs << AnkiConnectError::Case::NoteTypeMissingFields << u"Roots、Usage"_qs;
    }
    void failuresSayWhatToDo()
    {
        QFETCH(QString, setup);
        QFETCH(AnkiConnectError::Case, errorCase);
        QFETCH(QString, textPart);
        FakeAnkiConnect anki;
        QUrl address = anki.url();
        std::optional<test::TestHttpServer> closed;
        if (setup == u"closed"_qs) {
            closed.emplace();
            address = closed->url(u"/"_qs);
            closed.reset(); // nothing listens there now
        } else if (setup == u"html"_qs) {
            anki.answerWithBody("<html>Not Found</html>", 404);
        } else if (setup == u"bare"_qs) {
            anki.answerWithBody("5");
        } else if (setup == u"old"_qs) {
            anki.setVersion(5);
        } else if (setup == u"refused"_qs) {
            anki.failAction(u"deckNames"_qs, u"collection is not available"_qs);
        } else if (setup == u"fields"_qs) {
            anki.addNoteType(anki::noteTypeName, anki::noteTypeFields().mid(0, 5));
        }
        const std::optional<AnkiConnectError> error = errorOf(address, cards({u"apple"_qs}));
        QVERIFY(error);
        QCOMPARE(error->errorCase(), errorCase);
        QVERIFY2(error->errorDescription().contains(textPart), qPrintable(error->errorDescription()));
        QVERIFY(anki.notes().isEmpty());
    }

    void aFailedNoteKeepsWhatGotThrough()
    {
        FakeAnkiConnect anki;
        anki.addNoteType(anki::noteTypeName, anki::noteTypeFields());
        anki.addNoteType(u"Basic"_qs, {u"Front"_qs, u"Back"_qs});
        // Anki refuses the batch's media: the notes went in, and the error is reported.
        anki.failAction(u"storeMediaFile"_qs, u"media folder is read-only"_qs);
        QTemporaryDir audioFolder;
        const QString audioPath = audioFolder.filePath(u"a.mp3"_qs);
        QFile file(audioPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(mp3Bytes);
        file.close();
        const QList<VocabularyCard> list = cards({u"apple"_qs, u"banana"_qs});
        auto client = std::make_shared<AnkiConnectClient>(&m_network, anki.url().toString());
        QString failure;
        try {
            awaitTask(anki::sendToAnki(
                client, list, sentNotes(), [audioPath](const VocabularyCard &) { return audioPath; }, {}, {}));
        } catch (const AnkiConnectError &error) {
            failure = error.errorDescription();
        }
        QCOMPARE(failure, u"Anki 报告错误：media folder is read-only"_qs);
        QCOMPARE(AnkiSentNotes(m_folder.path()).size(), 2);
        // The next sending adds nothing twice.
        anki.failAction(u"storeMediaFile"_qs, QString());
        QCOMPARE(send(anki, list, sentNotes()).skipped, 2);
        QCOMPARE(anki.notes().size(), 2);
    }

    void cancelledSendingStopsBeforeTheNextCall()
    {
        FakeAnkiConnect anki;
        std::stop_source stop;
        auto client = std::make_shared<AnkiConnectClient>(&m_network, anki.url().toString());
        bool cancelled = false;
        try {
            awaitTask(anki::sendToAnki(
                client, cards({u"apple"_qs}), sentNotes(), {},
                [&stop](const AnkiSendProgress &) { stop.request_stop(); }, stop.get_token()));
        } catch (const CancellationError &) {
            cancelled = true;
        }
        QVERIFY(cancelled);
        QVERIFY(!anki.actions().contains(u"canAddNotes"_qs));
        QVERIFY(anki.notes().isEmpty());
    }

    void onlyThisMachineIsAsked_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("default") << AnkiConnectClient::defaultAddress << true;
        QTest::newRow("localhost") << u"http://localhost:8765"_qs << true;
        QTest::newRow("ipv6 loopback") << u"http://[::1]:8765"_qs << true;
        QTest::newRow("another machine") << u"http://192.168.1.20:8765"_qs << false;
        QTest::newRow("a name") << u"http://anki.example.com:8765"_qs << false;
        QTest::newRow("not http") << u"ftp://127.0.0.1:8765"_qs << false;
        QTest::newRow("with a login") << u"http://me:secret@127.0.0.1:8765"_qs << false;
        QTest::newRow("not an address") << u"127.0.0.1:8765"_qs << false;
    }
    void onlyThisMachineIsAsked()
    {
        QFETCH(QString, address);
        QFETCH(bool, accepted);
        bool wasAccepted = true;
        QString text;
        try {
            AnkiConnectClient::acceptedAddress(address);
        } catch (const AnkiConnectError &error) {
            wasAccepted = false;
            text = error.errorDescription();
        }
        QCOMPARE(wasAccepted, accepted);
        QVERIFY(!text.contains(u"secret"_qs));
    }

    void damagedRecordIsKeptAside()
    {
        const QString path = QDir(m_folder.path()).filePath(AnkiSentNotes::fileName);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"notes\": [1, 2");
        file.close();
        const AnkiSentNotes notes(m_folder.path());
        QCOMPARE(notes.size(), 0);
        const QStringList kept = QDir(m_folder.path()).entryList({u"anki-notes.damaged-*"_qs}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QFile keptFile(QDir(m_folder.path()).filePath(kept.first()));
        QVERIFY(keptFile.open(QIODevice::ReadOnly));
        QCOMPARE(keptFile.readAll(), QByteArray("{\"notes\": [1, 2"));
        keptFile.remove();
    }
};

QTEST_GUILESS_MAIN(TestAnkiSender)
#include "tst_ankisender.moc"
