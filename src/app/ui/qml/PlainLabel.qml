import QtQuick

// Text shown as it stands: markup in a card, a reply or an error is never rendered, so it
// can neither restyle the view nor make the engine fetch an image.
Text {
    textFormat: Text.PlainText
}
