/*
 * Supplies the field names, the card templates and the style sheet from which the note type is
 * created in Anki. Plain strings tie them together: the field names in the templates must match
 * noteTypeFields(), and the class names in the style sheet must match the templates and the HTML
 * in the field values. A template section between # and / marks shows only when its field has
 * content.
 */
#include "anki/AnkiNoteType.h"

namespace kelvark::anki {

// prepareCollection() demands each of these names from a note type that already exists, so adding
// or renaming one stops the sending for collections that hold the earlier set.
QStringList noteTypeFields()
{
    return {QStringLiteral("Headword"), QStringLiteral("Pronunciation"), QStringLiteral("ChineseDefinition"),
        QStringLiteral("EnglishExplanation"), QStringLiteral("Examples"), QStringLiteral("Roots"),
        QStringLiteral("Usage"), QStringLiteral("RelatedWords"), QStringLiteral("Audio")};
}

QString cardFrontTemplate()
{
    return QStringLiteral("<div class=\"headword\">{{Headword}}</div>\n"
                          "{{#Pronunciation}}<div class=\"pronunciation\">{{Pronunciation}}</div>{{/Pronunciation}}\n"
                          "{{Audio}}");
}

QString cardBackTemplate()
{
    // FrontSide repeats the front above the line, and Anki scrolls to the element with the id
    // answer when it shows the back.
    return QStringLiteral("{{FrontSide}}\n<hr id=\"answer\">\n"
                          "<div class=\"chinese\">{{ChineseDefinition}}</div>\n"
                          "{{#EnglishExplanation}}<div class=\"english\">{{EnglishExplanation}}</div>"
                          "{{/EnglishExplanation}}\n"
                          "{{#Examples}}<div class=\"section\">例句</div>{{Examples}}{{/Examples}}\n"
                          "{{#Roots}}<div class=\"section\">词根</div><div>{{Roots}}</div>{{/Roots}}\n"
                          "{{#Usage}}<div class=\"section\">用法</div><div>{{Usage}}</div>{{/Usage}}\n"
                          "{{#RelatedWords}}<div class=\"section\">相关词</div><div>{{RelatedWords}}</div>"
                          "{{/RelatedWords}}");
}

QString cardStyling()
{
    return QStringLiteral(".card { font-family: sans-serif; font-size: 18px; text-align: left; color: #1d1d1f; "
                          "background: #ffffff; }\n"
                          ".night_mode .card, .nightMode.card { color: #f2f2f2; background: #1e1e1e; }\n"
                          ".headword { font-size: 30px; font-weight: 600; }\n"
                          ".pronunciation { color: #6e6e73; }\n"
                          ".chinese { font-size: 20px; }\n"
                          ".english { color: #6e6e73; margin-top: 6px; }\n"
                          ".section { font-size: 13px; font-weight: 600; color: #8e8e93; margin-top: 12px; }\n"
                          ".examples { margin: 4px 0; padding-left: 20px; }\n"
                          ".example-zh { color: #6e6e73; }\n");
}

} // namespace kelvark::anki
