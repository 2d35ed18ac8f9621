/*
 * Turns cards into the text of an Anki import file. Each card becomes an HTML front and back, its
 * tags are appended as a third field, and the three are quoted where needed and joined with tabs.
 * The header lines are written directly, since quoting would hide their leading "#".
 */
#include "anki/AnkiTextFile.h"

#include "anki/AnkiNoteFields.h"
#include "anki/AnkiNoteType.h"

namespace kelvark::anki {

namespace {

QString quotedIfNeeded(const QString &field, bool first)
{
    const bool needsQuotes = field.contains(u'"') || field.contains(u'\t') || field.contains(u'\n')
        || field.contains(u'\r') || (first && field.startsWith(u'#'));
    if (!needsQuotes)
        return field;
    QString quoted = field;
    // Inner quotes are doubled before the outer pair goes on, or that pair would be doubled too:
    // say "hi" becomes "say ""hi""".
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QString block(const QString &className, const QString &html)
{
    return html.isEmpty()
        ? QString()
        : QStringLiteral("<div class=\"") + className + QStringLiteral("\">") + html + QStringLiteral("</div>");
}

QString section(const QString &title, const QString &html)
{
    return html.isEmpty() ? QString() : QStringLiteral("<div><b>") + title + QStringLiteral("</b></div>") + html;
}

} // namespace

QStringList textFileFields(const VocabularyCard &card)
{
    // Indexes as in noteTypeFields().
    const QStringList values = noteFieldValues(card, false);
    const QString front
        = block(QStringLiteral("headword"), values.at(0)) + block(QStringLiteral("pronunciation"), values.at(1));
    // An empty value makes block() return nothing, and section() then drops its title as well, so
    // a card without roots shows no bare heading.
    const QString back = block(QStringLiteral("chinese"), values.at(2)) + block(QStringLiteral("english"), values.at(3))
        + section(QStringLiteral("例句"), values.at(4))
        + section(QStringLiteral("词根"), block(QStringLiteral("roots"), values.at(5)))
        + section(QStringLiteral("用法"), block(QStringLiteral("usage"), values.at(6)))
        + section(QStringLiteral("相关词"), block(QStringLiteral("related"), values.at(7)));
    return {front, back};
}

QString textFileLine(const QStringList &fields)
{
    QStringList out;
    out.reserve(fields.size());
    // Only the first field can put a "#" at the start of the line; in later ones it stays
    // unquoted.
    for (qsizetype i = 0; i < fields.size(); ++i)
        out.append(quotedIfNeeded(fields.at(i), i == 0));
    return out.join(u'\t');
}

QByteArray textFile(const QList<VocabularyCard> &cards)
{
    QString text = QStringLiteral("#separator:tab\n#html:true\n#notetype:") + textFileNoteType
        + QStringLiteral("\n#deck:") + deckName + QStringLiteral("\n#tags column:3\n");
    for (const VocabularyCard &card : cards) {
        QStringList fields = textFileFields(card);
        // Must stay the third field, after Front and Back, to match "#tags column:3" in the
        // header; Anki splits the tags at spaces.
        fields.append(noteTags(card).join(u' '));
        text += textFileLine(fields);
        text += u'\n';
    }
    return text.toUtf8();
}

} // namespace kelvark::anki
