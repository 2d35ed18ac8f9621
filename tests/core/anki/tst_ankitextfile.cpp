#include "anki/AnkiTextFile.h"

#include <QMap>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocumentFragment>

using namespace kelvark;

namespace {

// A text file as Anki's importer reads it: "#key:value" lines at the top are settings;
// then records of fields split at the separator, where a field that starts with a quote
// runs to the closing quote (a doubled quote is one quote) and may hold separators and
// line breaks; other lines starting with "#" are comments; blank lines are skipped.
struct ReadFile {
    QMap<QString, QString> headers;
    QList<QStringList> records;
};

ReadFile readAsAnki(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    ReadFile file;
    qsizetype at = 0;
    while (at < text.size() && text.at(at) == u'#') {
        const qsizetype end = text.indexOf(u'\n', at);
        const QString line = text.mid(at + 1, (end < 0 ? text.size() : end) - at - 1);
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            break;
        file.headers.insert(line.left(colon), line.mid(colon + 1));
        at = end < 0 ? text.size() : end + 1;
    }
    const QChar separator = file.headers.value(u"separator"_qs) == u"tab"_qs ? u'\t' : u',';
    QStringList record;
    QString field;
    bool recordStarted = false;
    const auto endRecord = [&] {
        if (recordStarted) {
            record.append(field);
            file.records.append(record);
        }
        record.clear();
        field.clear();
        recordStarted = false;
    };
    while (at < text.size()) {
        const QChar c = text.at(at);
        if (!recordStarted && c == u'#') { // a comment line
            const qsizetype end = text.indexOf(u'\n', at);
            at = end < 0 ? text.size() : end + 1;
            continue;
        }
        if (!recordStarted && (c == u'\n' || c == u'\r')) {
            ++at;
            continue;
        }
        recordStarted = true;
        if (field.isEmpty() && c == u'"') {
            ++at;
            while (at < text.size()) {
                if (text.at(at) == u'"') {
                    if (at + 1 < text.size() && text.at(at + 1) == u'"') {
                        field += u'"';
                        at += 2;
                        continue;
                    }
                    ++at;
                    break;
                }
                field += text.at(at++);
            }
            continue;
        }
        if (c == separator) {
            record.append(field);
            field.clear();
        } else if (c == u'\n') {
            endRecord();
        } else if (c != u'\r') {
            field += c;
        }
        ++at;
    }
    endRecord();
    return file;
}

// What a field shows once Anki renders its HTML.
QString shown(const QString &html)
{
    return QTextDocumentFragment::fromHtml(html).toPlainText();
}

VocabularyCard card(const QString &headword, const QString &definition, const QStringList &tags = {})
{
    VocabularyCard made;
    made.id = QUuid::createUuid();
    made.sourceText = headword;
    made.headword = headword;
    made.chineseDefinition = definition;
    made.tags = tags;
    return made;
}

} // namespace

class TestAnkiTextFile : public QObject
{
    Q_OBJECT

private slots:
    void headerNamesEverythingAnkiWouldAsk()
    {
        const ReadFile file = readAsAnki(anki::textFile({card(u"word"_qs, u"词"_qs)}));
        QCOMPARE(file.headers.value(u"separator"_qs), u"tab"_qs);
        QCOMPARE(file.headers.value(u"html"_qs), u"true"_qs);
        QCOMPARE(file.headers.value(u"notetype"_qs), u"Basic"_qs);
        QCOMPARE(file.headers.value(u"deck"_qs), u"Quillmere English"_qs);
        QCOMPARE(file.headers.value(u"tags column"_qs), u"3"_qs);
        QCOMPARE(file.records.size(), 1);
        QCOMPARE(file.records.first().size(), 3);
    }

    void fieldsReadBackAsWritten_data()
    {
        QTest::addColumn<QString>("headword");
        QTest::addColumn<QString>("definition");
        QTest::newRow("plain") << u"apple"_qs << u"苹果"_qs;
        QTest::newRow("tab") << u"a\tb"_qs << u"one\ttwo"_qs;
        QTest::newRow("line breaks") << u"take\noff"_qs << u"起飞\r\n脱下"_qs;
        QTest::newRow("quotes") << u"\"quoted\" word"_qs << u"say \"yes\""_qs;
        QTest::newRow("starts like a comment") << u"#hashtag"_qs << u"#标签"_qs;
        QTest::newRow("markup is text") << u"<b>bold</b>"_qs << u"a & b <script>x</script>"_qs;
        QTest::newRow("looks like a header") << u"#deck:Other"_qs << u"x"_qs;
    }
    void fieldsReadBackAsWritten()
    {
        QFETCH(QString, headword);
        QFETCH(QString, definition);
        const QList<VocabularyCard> cards {card(headword, definition), card(u"after"_qs, u"之后"_qs)};
        const ReadFile file = readAsAnki(anki::textFile(cards));
        QCOMPARE(file.headers.value(u"deck"_qs), u"Quillmere English"_qs);
        QCOMPARE(file.records.size(), 2);
        for (const QStringList &record : file.records)
            QCOMPARE(record.size(), 3);
        const QStringList first = file.records.first();
        // A tab or break in a text is a break in the shown field, never a new field or card.
        const auto flattened = [](QString value) {
            value.replace(u"\r\n"_qs, u"\n"_qs);
            value.replace(u'\t', u' ');
            return value;
        };
        QCOMPARE(shown(first.at(0)).replace(u'\t', u' '), flattened(headword));
        QVERIFY2(shown(first.at(1)).replace(u'\t', u' ').contains(flattened(definition)), qPrintable(first.at(1)));
        QCOMPARE(shown(file.records.at(1).at(0)), u"after"_qs);
    }

    void tagsGoInTheirColumn()
    {
        const ReadFile file = readAsAnki(anki::textFile({card(u"w"_qs, u"d"_qs, {u"GRE"_qs, u"phrasal verb"_qs})}));
        QCOMPARE(file.records.first().at(2).split(u' '), (QStringList {u"GRE"_qs, u"phrasal_verb"_qs}));
    }

    void everySectionIsOnTheBack()
    {
        VocabularyCard full = card(u"take off"_qs, u"起飞"_qs);
        full.pronunciation = u"/teɪk ɒf/"_qs;
        full.englishExplanation = u"to leave the ground"_qs;
        full.examples = {{u"The plane took off."_qs, u"飞机起飞了。"_qs}};
        full.roots = u"take + off"_qs;
        full.usageNotes = u"informal"_qs;
        full.relatedWords = RelatedWords {{}, {u"depart"_qs}, {u"land"_qs}};
        const QStringList record = readAsAnki(anki::textFile({full})).records.first();
        QVERIFY(shown(record.at(0)).contains(u"/teɪk ɒf/"_qs));
        const QString back = shown(record.at(1));
        for (const QString &part : {u"起飞"_qs, u"to leave the ground"_qs, u"The plane took off."_qs,
                 u"飞机起飞了。"_qs, u"take + off"_qs, u"informal"_qs, u"depart"_qs, u"land"_qs})
            QVERIFY2(back.contains(part), qPrintable(part));
    }

    void emptyLibraryIsOnlyTheHeader()
    {
        const ReadFile file = readAsAnki(anki::textFile({}));
        QCOMPARE(file.records.size(), 0);
        QCOMPARE(file.headers.size(), 5);
    }
};

QTEST_MAIN(TestAnkiTextFile)
#include "tst_ankitextfile.moc"
