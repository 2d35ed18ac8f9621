/*
 * Turns a vocabulary card into what an Anki note holds: field values as HTML, tags and the
 * pronunciation's file name. The card's texts pass through htmlText() before markup is put around
 * them, so they show as text and cannot add tags of their own. Parts without content become empty
 * strings rather than empty markup, which lets the card templates leave their sections out.
 */
#include "anki/AnkiNoteFields.h"

#include "support/TextRules.h"

#include <QRegularExpression>
#include <QSet>

#include <utility>

namespace kelvark::anki {

namespace {

QString examplesHtml(const QList<ExampleSentence> &examples)
{
    QString items;
    for (const ExampleSentence &example : examples) {
        if (example.isEmpty())
            continue;
        const QString english = text::trim(example.english);
        const QString chinese = text::trim(example.chinese);
        QString item = htmlText(english);
        // The break goes only between two texts, so an example with just its Chinese side does not
        // start with an empty line.
        if (!chinese.isEmpty()) {
            if (!item.isEmpty())
                item += QStringLiteral("<br>");
            item += QStringLiteral("<span class=\"example-zh\">") + htmlText(chinese) + QStringLiteral("</span>");
        }
        items += QStringLiteral("<li>") + item + QStringLiteral("</li>");
    }
    // A list without items would still make the field non-empty, and the card would show the
    // heading with nothing under it.
    return items.isEmpty() ? QString() : QStringLiteral("<ul class=\"examples\">") + items + QStringLiteral("</ul>");
}

QString relatedWordsHtml(const std::optional<RelatedWords> &words)
{
    if (!words)
        return {};
    QStringList lines;
    const auto addLine = [&lines](const QString &title, const QStringList &entries) {
        QStringList kept;
        for (const QString &entry : entries) {
            if (!text::trim(entry).isEmpty())
                kept.append(htmlText(text::trim(entry)));
        }
        // A title whose entries are all blank gives no line. Synonyms "big", " " and "large" give
        // 近义词：big，large.
        if (!kept.isEmpty())
            lines.append(title + QStringLiteral("：") + kept.join(QStringLiteral("，")));
    };
    addLine(QStringLiteral("同词根"), words->sameRoot);
    addLine(QStringLiteral("近义词"), words->synonyms);
    addLine(QStringLiteral("反义词"), words->antonyms);
    return lines.join(QStringLiteral("<br>"));
}

} // namespace

QString htmlText(const QString &text)
{
    // Escaping comes first, as the breaks and references added below must stay markup. Folding CR
    // LF into LF then gives one break for such a line end, where the loop would make two.
    QString html = text.toHtmlEscaped();
    html.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QString out;
    out.reserve(html.size());
    for (const QChar c : std::as_const(html)) {
        switch (c.unicode()) {
        case u'\t':
            out += QLatin1String("&#9;");
            break;
        case u'\r':
        case u'\n':
        case 0x2028:
        case 0x2029:
            out += QLatin1String("<br>");
            break;
        default:
            // Other control characters have no place in a field and may upset a reader.
            if (c.category() != QChar::Other_Control)
                out += c;
        }
    }
    return out;
}

QString audioFileName(const VocabularyCard &card)
{
    return QStringLiteral("quillmere-") + card.id.toString(QUuid::WithoutBraces) + QStringLiteral(".mp3");
}

QStringList noteFieldValues(const VocabularyCard &card, bool hasAudio)
{
    QString chinese = htmlText(text::trim(card.chineseDefinition));
    const QString partOfSpeech = text::trim(card.partOfSpeech);
    if (!partOfSpeech.isEmpty())
        chinese = QStringLiteral("<i>") + htmlText(partOfSpeech) + QStringLiteral("</i> ") + chinese;
    // A blank headword falls back to the source text, since this is the first field, the one Anki
    // compares for duplicates.
    const QString headword = text::trim(card.headword).isEmpty() ? card.sourceText : card.headword;
    // noteJson() pairs these values with noteTypeFields() by index, so a value added, removed or
    // moved here needs the same change there.
    return {
        htmlText(text::trim(headword)),
        htmlText(text::trim(card.pronunciation)),
        chinese,
        htmlText(text::trim(card.englishExplanation)),
        examplesHtml(card.examples),
        htmlText(text::trim(card.roots)),
        htmlText(text::trim(card.usageNotes)),
        relatedWordsHtml(card.relatedWords),
        hasAudio ? QStringLiteral("[sound:") + audioFileName(card) + u']' : QString(),
    };
}

QStringList noteTags(const VocabularyCard &card)
{
    // With Unicode properties the pattern also matches spaces such as the ideographic U+3000.
    static const QRegularExpression space(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList tags;
    QSet<QString> seen;
    for (const QString &tag : card.tags) {
        QString cleaned = text::trim(tag);
        cleaned.replace(space, QStringLiteral("_"));
        // Control characters would break a line of a text file or a tag list.
        cleaned.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
        // Tested after the clean-up, which can empty a tag or make two alike. Case is ignored and
        // the first spelling stays: "Travel Words" followed by "travel words" gives only
        // Travel_Words.
        if (cleaned.isEmpty() || seen.contains(cleaned.toLower()))
            continue;
        seen.insert(cleaned.toLower());
        tags.append(cleaned);
    }
    return tags;
}

} // namespace kelvark::anki
