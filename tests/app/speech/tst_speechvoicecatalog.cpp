/*
 * Feeds hand-built voice lists to speechvoices::offeredVoices and compares the names that come
 * back, in order. It then gives such an offered list to chooseVoiceIdentifier with a stored
 * identifier and checks which voice is picked. Both tests are table-driven: each _data slot
 * supplies rows, and the slot of the same name runs once per row.
 */
#include "speech/SpeechVoiceCatalog.h"

#include <QTest>

using namespace kelvark;

Q_DECLARE_METATYPE(kelvark::SpeechVoiceOption)

namespace {

// The identifier is built from the name, so voice(u"Tom"_qs) has "id.Tom"; the rows of
// chosenIdentifier_data rely on that form.
SpeechVoiceOption voice(const QString &name, int quality = 1, const QString &language = u"en-US"_qs)
{
    return SpeechVoiceOption {u"id."_qs + name, name, language, quality};
}

QStringList names(const QList<SpeechVoiceOption> &voices)
{
    QStringList result;
    for (const auto &v : voices)
        result.append(v.name);
    return result;
}

} // namespace

class SpeechVoiceCatalogTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void offeredOrder_data()
    {
        QTest::addColumn<QList<SpeechVoiceOption>>("voices");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("preferred names beat the alphabet") << QList<SpeechVoiceOption> {voice(u"Zoe (Enhanced)"_qs, 2),
            voice(u"Ava (Enhanced)"_qs, 2)} << QStringList {u"Ava (Enhanced)"_qs, u"Zoe (Enhanced)"_qs};
        QTest::newRow("premium of any name first")
            << QList<SpeechVoiceOption> {voice(u"Zoe (Enhanced)"_qs, 2), voice(u"Ava (Enhanced)"_qs, 2),
                   voice(u"Yuri (Premium)"_qs, 3)}
            << QStringList {u"Yuri (Premium)"_qs, u"Ava (Enhanced)"_qs, u"Zoe (Enhanced)"_qs};
        // All four have quality 1, so quality cannot decide. A case-sensitive sort would put "AWB"
        // before "Alex", since 'W' sorts before 'l'.
        QTest::newRow("unranked after ranked, then by name ignoring case")
            << QList<SpeechVoiceOption> {voice(u"kal16"_qs), voice(u"Alex"_qs), voice(u"AWB"_qs), voice(u"bob"_qs)}
            << QStringList {u"Alex"_qs, u"AWB"_qs, u"bob"_qs, u"kal16"_qs};
        // The match is on the whole "en-US": another region (en-GB) and a bare "en" are dropped as
        // well as French.
        QTest::newRow("other languages dropped") << QList<SpeechVoiceOption> {voice(u"Daniel"_qs, 1, u"en-GB"_qs),
            voice(u"Tom"_qs), voice(u"Amélie"_qs, 1, u"fr-CA"_qs), voice(u"Karen"_qs, 1, u"en"_qs)}
                                                 << QStringList {u"Tom"_qs};
        QTest::newRow("novelty voices dropped") << QList<SpeechVoiceOption> {
            SpeechVoiceOption {u"com.apple.speech.synthesis.voice.Zarvox"_qs, u"Zarvox"_qs, u"en-US"_qs, 1},
            SpeechVoiceOption {u"com.apple.speech.synthesis.voice.Albert"_qs, u"Albert"_qs, u"en-US"_qs, 1},
            voice(u"Fred"_qs)} << QStringList {u"Fred"_qs};
    }

    void offeredOrder()
    {
        QFETCH(QList<SpeechVoiceOption>, voices);
        QFETCH(QStringList, expected);
        QCOMPARE(names(speechvoices::offeredVoices(voices)), expected);
    }

    void chosenIdentifier_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("stored and offered") << u"id.Tom"_qs << u"id.Tom"_qs;
        // The fallback is the first offered voice, not the first one passed in: Tom is passed
        // first, yet Ava is expected.
        QTest::newRow("stored but gone") << u"id.Gone"_qs << u"id.Ava"_qs;
        QTest::newRow("nothing stored") << QString() << u"id.Ava"_qs;
    }

    void chosenIdentifier()
    {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        const auto offered = speechvoices::offeredVoices({voice(u"Tom"_qs), voice(u"Ava"_qs)});
        QCOMPARE(speechvoices::chooseVoiceIdentifier(offered, stored), expected);
        // With nothing offered the result is empty, even when an identifier is stored.
        QCOMPARE(speechvoices::chooseVoiceIdentifier({}, stored), QString());
    }
};

QTEST_GUILESS_MAIN(SpeechVoiceCatalogTest)
#include "tst_speechvoicecatalog.moc"
