#include "StateTestDoubles.h"
#include "card/LookupDraft.h"
#include "controllers/LibraryController.h"
#include "controllers/LookupController.h"
#include "controllers/ReviewController.h"
#include "controllers/SpeechSettings.h"
#include "settings/AppSettings.h"
#include "speech/SpeechPlayer.h"
#include "state/CardStore.h"
#include "support/DiagnosticLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace kelvark;
using kelvark::test::diagnosticLines;

// A pronunciation on a machine with no sound server: the real player, its flite voice and
// the three views that have a speaker button, wired as the program wires them. The failure
// shows in the view that asked and in no other.
class SpeechFailureTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("KelvarkTests"));
        QCoreApplication::setApplicationName(QStringLiteral("SpeechFailureTest"));
        qputenv("TZ", "UTC");
        qputenv("LANG", "C.UTF-8");
        // No sound server at all, and a speech-dispatcher that never starts.
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(m_root.filePath(QStringLiteral("no-such-socket"))));
        qputenv("SPEECHD_CMD", "/bin/false");
    }

    void failureShowsInTheViewThatAsked_data()
    {
        QTest::addColumn<QString>("view");
        QTest::newRow("lookup") << QStringLiteral("lookup");
        QTest::newRow("library") << QStringLiteral("library");
        QTest::newRow("review") << QStringLiteral("review");
    }
    void failureShowsInTheViewThatAsked()
    {
        QFETCH(QString, view);
        QTemporaryDir folder;
        QNetworkAccessManager network;
        AppSettings settings;
        CardStore store(folder.path());
        QVERIFY(store.persist({LookupDraft().card(QStringLiteral("serendipity"))}, false));
        // No ElevenLabs key: the system voice is the only way to sound.
        SpeechPlayer player(&network, &settings, folder.filePath(QStringLiteral("audio")), QStringLiteral("flite"),
            QStringLiteral("http://127.0.0.1:9"));
        SpeechSettings speech(&player, &settings, &store, QString(), QString());
        LookupController lookup(LookupController::Services {.store = &store,
            .speak = speech.speakerFor([&](const QString &failure) { lookup.setSpeechMessage(failure); })});
        LibraryController library(
            &store, speech.speakerFor([&](const QString &failure) { library.setSpeechMessage(failure); }));
        ReviewController review(&store,
            speech.speakerFor([&](const QString &failure) { review.setSpeechMessage(failure); }),
            [] { return QDateTime::currentDateTimeUtc().addYears(1); });
        QFile::remove(diagnosticLogPath());

        auto ask = [&] {
            if (view == QLatin1String("lookup"))
                lookup.speak(QStringLiteral("serendipity"));
            else if (view == QLatin1String("library"))
                library.speak(QStringLiteral("serendipity"));
            else
                review.startSession(); // pronounces the first due card
        };
        auto messageOf = [&](const QString &name) {
            if (name == QLatin1String("lookup"))
                return lookup.speechMessage();
            if (name == QLatin1String("library"))
                return library.speechMessage();
            return review.speechMessage();
        };

        ask();
        QTRY_COMPARE_WITH_TIMEOUT(messageOf(view), SpeechPlayback::noSoundOutputText, 20000);
        for (const QString &other : {QStringLiteral("lookup"), QStringLiteral("library"), QStringLiteral("review")}) {
            if (other != view)
                QCOMPARE(messageOf(other), QString());
        }
        QVERIFY(diagnosticLines(diagnosticLogPath()).contains(QStringLiteral("speech no sound output")));

        // Asking again clears the old message first (flite may fail before speak returns);
        // the new failure shows again.
        QStringList seen;
        auto note = [&] { seen.append(messageOf(view)); };
        connect(&lookup, &LookupController::speechMessageChanged, this, note);
        connect(&library, &LibraryController::speechMessageChanged, this, note);
        connect(&review, &ReviewController::speechMessageChanged, this, note);
        ask();
        QTRY_COMPARE_WITH_TIMEOUT(seen, (QStringList {QString(), SpeechPlayback::noSoundOutputText}), 20000);
        disconnect(&lookup, nullptr, this, nullptr);
        disconnect(&library, nullptr, this, nullptr);
        disconnect(&review, nullptr, this, nullptr);
    }
};

QTEST_GUILESS_MAIN(SpeechFailureTest)
#include "tst_speechfailure.moc"
