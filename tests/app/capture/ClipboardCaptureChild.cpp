// Copies the focused program's selection with Ctrl+C through the selected-text reader,
// which puts the clipboard back, prints what it copied and leaves the way the program
// does: the application object destroyed at the end of main.

#include "capture/SelectedTextReader.h"
#include "support/AwaitTask.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    kelvark::SelectedTextReader reader;
    const std::optional<QString> copied = kelvark::test::awaitTask(reader.readClipboardSelection({}));
    std::printf("copied %s\n", copied ? qPrintable(*copied) : "<nothing>");
    const QMimeData *held = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    std::printf("holds %s\n", held && held->hasText() ? qPrintable(held->text()) : "<nothing>");
    std::fflush(stdout);
    return copied ? 0 : 1;
}
