/*
 * Checks what the typed getters of AppSettings make of raw values in QSettings, what its setters
 * leave there, and which service addresses it takes from the environment. A row of the first table
 * names a setting; that name leads to the raw key and the getter, so a value is planted past
 * AppSettings and read back through it. The tests share one settings store in a temporary folder,
 * emptied before each test and each row. The names and the folder must be set before the first
 * QSettings is made, since a default-made one takes its location from them.
 */
#include "settings/AppSettings.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace kelvark;

namespace {

// One typed value of the settings, read as text for the table.
struct Reading {
    // Rows of the table find the entry by this exact text, so it must be unique in the list.
    const char *name;
    // The raw key, spelled out here rather than taken from AppSettings: a renamed key would lose
    // what users have stored, and the rows then fail.
    QString key;
    // Turns the getter's result into text, so that one column type serves every setting; the theme
    // becomes the decimal number of its enum value.
    std::function<QString(const AppSettings &)> read;
};

// The model entry fixes the service name inside its lambda, because chatServiceModel() takes an
// argument and the other getters here take none.
QList<Reading> readings()
{
    return {
        {"theme", QStringLiteral("Kelvark.themeMode"),
            [](const AppSettings &s) { return QString::number(int(s.themeMode())); }},
        {"system voice", QStringLiteral("Kelvark.selectedSpeechVoiceIdentifier"),
            [](const AppSettings &s) { return s.systemVoiceIdentifier(); }},
        {"voice id", QStringLiteral("Kelvark.elevenLabsVoiceID"),
            [](const AppSettings &s) { return s.elevenLabsVoiceID(); }},
        {"voice name", QStringLiteral("Kelvark.elevenLabsVoiceName"),
            [](const AppSettings &s) { return s.elevenLabsVoiceName(); }},
        {"model", QStringLiteral("deepseekModel"), [](const AppSettings &s) { return s.deepSeekModel(); }},
        {"sync server", QStringLiteral("Kelvark.syncServerURL"),
            [](const AppSettings &s) { return s.syncServerURL(); }},
        {"sync folder", QStringLiteral("Kelvark.syncFolder"), [](const AppSettings &s) { return s.syncFolder(); }},
        {"sync user", QStringLiteral("Kelvark.syncUserName"), [](const AppSettings &s) { return s.syncUserName(); }},
        {"chat service", QStringLiteral("Kelvark.chatService"), [](const AppSettings &s) { return s.chatService(); }},
        {"ollama model", QStringLiteral("Kelvark.chatService.ollama.model"),
            [](const AppSettings &s) { return s.chatServiceModel(QStringLiteral("ollama")); }},
        {"custom address", QStringLiteral("Kelvark.chatService.custom.baseURL"),
            [](const AppSettings &s) { return s.customChatServiceURL(); }},
    };
}

// Returns a copy, because the list searched lasts only for the loop. A name that is not in the
// list ends the program through qFatal, so a mistyped row cannot pass unnoticed.
Reading reading(const QString &name)
{
    for (const Reading &candidate : readings()) {
        if (QLatin1String(candidate.name) == name)
            return candidate;
    }
    qFatal("no such setting");
}

} // namespace

// QTest calls the private slots in the order of their declaration. The temporary folder belongs to
// the test object and is deleted with it, after the last test.
class AppSettingsTest : public QObject
{
    Q_OBJECT
    QTemporaryDir m_settingsFolder;

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // A QSettings made without arguments finds its file through the organization and
        // application names, so the test and AppSettings meet in the same store only if both use
        // these.
        QCoreApplication::setOrganizationName(QStringLiteral("KelvarkTest"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_appsettings"));
        // Even when run by hand, outside CTest's private HOME, no real settings file is touched.
        QVERIFY(m_settingsFolder.isValid());
        // Applies only to QSettings objects made afterwards, so it has to come before the first
        // init().
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsFolder.path());
    }

    // Runs before each row as well as each test. Without it a "nothing stored" row would read what
    // the row before it had planted.
    void init() { QSettings().clear(); }

    // What a file written by an earlier version (or by hand) reads as: the stored value, the
    // default when there is none, and the default for a value of another type.
    void storedValues_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("read");
        // The expected text is computed from the enum as the getter's lambda does it, so
        // renumbering the enum does not break the rows.
        const QString system = QString::number(int(ViewStates::ThemeMode::System));
        QTest::newRow("theme: nothing stored") << "theme" << QVariant() << system;
        QTest::newRow("theme: dark") << "theme" << QVariant(QStringLiteral("dark"))
                                     << QString::number(int(ViewStates::ThemeMode::Dark));
        QTest::newRow("theme: light") << "theme" << QVariant(QStringLiteral("light"))
                                      << QString::number(int(ViewStates::ThemeMode::Light));
        // Raw theme names are matched with their case: "Dark" is unknown and falls back to System.
        QTest::newRow("theme: capitalised is not a raw value") << "theme" << QVariant(QStringLiteral("Dark")) << system;
        QTest::newRow("theme: a number") << "theme" << QVariant(1) << system;
        QTest::newRow("system voice: nothing stored") << "system voice" << QVariant() << QString();
        QTest::newRow("system voice: stored")
            << "system voice" << QVariant(QStringLiteral("flite:slt")) << QStringLiteral("flite:slt");
        // A list must read as empty, not as its first or joined elements.
        QTest::newRow("system voice: a list")
            << "system voice" << QVariant(QStringList {QStringLiteral("a"), QStringLiteral("b")}) << QString();
        QTest::newRow("voice id: stored")
            << "voice id" << QVariant(QStringLiteral("voice-2")) << QStringLiteral("voice-2");
        QTest::newRow("voice name: a map")
            << "voice name" << QVariant(QVariantMap {{QStringLiteral("x"), 1}}) << QString();
        QTest::newRow("model: nothing stored") << "model" << QVariant() << QString();
        // Blanks, line breaks and tabs are trimmed away; what is left is empty and counts as no
        // model chosen.
        QTest::newRow("model: only blanks") << "model" << QVariant(QStringLiteral("  \n\t")) << QString();
        QTest::newRow("model: padded name")
            << "model" << QVariant(QStringLiteral(" deepseek-chat\n")) << QStringLiteral("deepseek-chat");
        // QVariant could turn 42 into the text "42"; the getter is expected to look at the stored
        // type and refuse it.
        QTest::newRow("model: a number") << "model" << QVariant(42) << QString();
        QTest::newRow("sync server: stored") << "sync server" << QVariant(QStringLiteral("https://dav.example.com/"))
                                             << QStringLiteral("https://dav.example.com/");
        QTest::newRow("sync folder: nothing stored") << "sync folder" << QVariant() << QString();
        QTest::newRow("sync user: a boolean") << "sync user" << QVariant(true) << QString();
        // Unlike the other text settings, the chat service has a default that is not empty, so
        // absent, blank and wrongly typed values all give "deepseek".
        QTest::newRow("chat service: nothing stored") << "chat service" << QVariant() << QStringLiteral("deepseek");
        QTest::newRow("chat service: only blanks")
            << "chat service" << QVariant(QStringLiteral(" \n")) << QStringLiteral("deepseek");
        QTest::newRow("chat service: stored")
            << "chat service" << QVariant(QStringLiteral("ollama")) << QStringLiteral("ollama");
        QTest::newRow("chat service: a number") << "chat service" << QVariant(3) << QStringLiteral("deepseek");
        QTest::newRow("ollama model: nothing stored") << "ollama model" << QVariant() << QString();
        QTest::newRow("ollama model: padded name")
            << "ollama model" << QVariant(QStringLiteral(" llama3.2\n")) << QStringLiteral("llama3.2");
        QTest::newRow("custom address: stored") << "custom address" << QVariant(QStringLiteral("http://127.0.0.1:9/v1"))
                                                << QStringLiteral("http://127.0.0.1:9/v1");
    }
    // Plants the raw value first and makes the AppSettings afterwards, so the result holds whether
    // a value is read at construction or at the call.
    void storedValues()
    {
        QFETCH(QString, setting);
        QFETCH(QVariant, stored);
        QFETCH(QString, read);
        const Reading value = reading(setting);
        // An invalid QVariant stands for "nothing stored": the key is then left out altogether
        // rather than written with an empty value.
        if (stored.isValid())
            QSettings().setValue(value.key, stored);
        const AppSettings settings;
        QCOMPARE(value.read(settings), read);
    }

    // What is written is read back under the same key, in the same form, and announced.
    void writtenValuesAreReadBack()
    {
        AppSettings settings;
        // The spies have to exist before the first setter, as a spy records only signals sent
        // after it was made.
        QSignalSpy theme(&settings, &AppSettings::themeModeChanged);
        QSignalSpy voice(&settings, &AppSettings::systemVoiceIdentifierChanged);
        QSignalSpy elevenLabs(&settings, &AppSettings::elevenLabsVoiceChanged);
        QSignalSpy sync(&settings, &AppSettings::syncAccountChanged);

        settings.setThemeMode(ViewStates::ThemeMode::Dark);
        settings.setThemeMode(ViewStates::ThemeMode::Dark); // unchanged: no second signal
        settings.setSystemVoiceIdentifier(QStringLiteral("flite:kal"));
        // Id and name are set by one call and announced once, so a listener does not see the new
        // id with the old name between two signals.
        settings.setElevenLabsVoice(QStringLiteral("voice-2"), QStringLiteral("Rachel"));
        settings.setSyncAccount(QStringLiteral("https://dav.example.com/"), QStringLiteral("Q"), QStringLiteral("me"));
        settings.sync();
        QCOMPARE(theme.count(), 1);
        QCOMPARE(voice.count(), 1);
        QCOMPARE(elevenLabs.count(), 1);
        QCOMPARE(sync.count(), 1);

        // Reads the raw keys without AppSettings. A setter and getter that agreed on a wrong key
        // or form would pass a plain round trip but fail here, as would a theme stored as a
        // number.
        const QSettings file;
        QCOMPARE(file.value(QStringLiteral("Kelvark.themeMode")).toString(), QStringLiteral("dark"));
        QCOMPARE(file.value(QStringLiteral("Kelvark.selectedSpeechVoiceIdentifier")).toString(),
            QStringLiteral("flite:kal"));
        QCOMPARE(file.value(QStringLiteral("Kelvark.elevenLabsVoiceID")).toString(), QStringLiteral("voice-2"));
        QCOMPARE(file.value(QStringLiteral("Kelvark.elevenLabsVoiceName")).toString(), QStringLiteral("Rachel"));
        QCOMPARE(
            file.value(QStringLiteral("Kelvark.syncServerURL")).toString(), QStringLiteral("https://dav.example.com/"));

        // A second object knows nothing of the setters called on the first, so it shows what the
        // next start of the program would read.
        const AppSettings again;
        QCOMPARE(int(again.themeMode()), int(ViewStates::ThemeMode::Dark));
        QCOMPARE(again.elevenLabsVoiceName(), QStringLiteral("Rachel"));
        QCOMPARE(again.syncUserName(), QStringLiteral("me"));

        QSignalSpy chatService(&settings, &AppSettings::chatServiceChanged);
        settings.setChatService(QStringLiteral("kimi"));
        settings.setChatService(QStringLiteral("kimi")); // unchanged: no second signal
        settings.setChatServiceModel(QStringLiteral("kimi"), QStringLiteral(" kimi-k2.6 "));
        settings.setCustomChatServiceURL(QStringLiteral("https://gw.example.cn/v1"));
        settings.sync();
        // One signal serves the service, its model and the custom address: the repeated service
        // adds none, so the four calls give 1 + 1 + 1 = 3.
        QCOMPARE(chatService.count(), 3);
        QCOMPARE(QSettings().value(QStringLiteral("Kelvark.chatService")).toString(), QStringLiteral("kimi"));
        QCOMPARE(AppSettings().chatServiceModel(QStringLiteral("kimi")), QStringLiteral("kimi-k2.6"));
        // Models are kept per service: the one stored for "kimi" must not show up under another
        // name.
        QCOMPARE(AppSettings().chatServiceModel(QStringLiteral("qwen")), QString());
        QCOMPARE(AppSettings().customChatServiceURL(), QStringLiteral("https://gw.example.cn/v1"));

        settings.removeSyncServer();
        // No sync() is needed before this, since QSettings objects for the same file in one
        // process see each other's changes at once.
        QCOMPARE(AppSettings().syncServerURL(), QString());
        QCOMPARE(AppSettings().syncFolder(), QStringLiteral("Q")); // kept for the next time
    }

    void serviceAddressesComeFromTheEnvironment_data()
    {
        QTest::addColumn<QByteArray>("deepSeek");
        QTest::addColumn<QByteArray>("elevenLabs");
        QTest::addColumn<QByteArray>("ankiConnect");
        // An empty array means that the variable is unset, not that it is set to nothing.
        QTest::newRow("none set") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("all set") << QByteArray("http://127.0.0.1:1234") << QByteArray("http://127.0.0.1:5678")
                                 << QByteArray("http://127.0.0.1:18765");
    }
    void serviceAddressesComeFromTheEnvironment()
    {
        QFETCH(QByteArray, deepSeek);
        QFETCH(QByteArray, elevenLabs);
        QFETCH(QByteArray, ankiConnect);
        // Unsets as well as sets, so a value inherited from the shell that runs the test cannot
        // leak into the "none set" row.
        const auto set = [](const char *name, const QByteArray &value) {
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        set("QUILLMERE_DEEPSEEK_BASE_URL", deepSeek);
        set("QUILLMERE_ELEVENLABS_BASE_URL", elevenLabs);
        set("QUILLMERE_ANKICONNECT_URL", ankiConnect);
        const AppSettings::ServiceAddresses addresses = AppSettings::serviceAddressesFromEnvironment();
        // The variables go before the comparisons, because a failing QCOMPARE returns from the
        // function and would leave them set for whatever runs next.
        qunsetenv("QUILLMERE_DEEPSEEK_BASE_URL");
        qunsetenv("QUILLMERE_ELEVENLABS_BASE_URL");
        qunsetenv("QUILLMERE_ANKICONNECT_URL");
        QCOMPARE(addresses.deepSeekBaseUrl, QString::fromUtf8(deepSeek));
        QCOMPARE(addresses.elevenLabsBaseUrl, QString::fromUtf8(elevenLabs));
        QCOMPARE(addresses.ankiConnectUrl, QString::fromUtf8(ankiConnect));
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(AppSettingsTest)
#include "tst_appsettings.moc"
