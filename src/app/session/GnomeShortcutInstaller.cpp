/*
 * Reads and writes GNOME's custom keyboard shortcuts through GSettings. A list setting holds the
 * paths of the entries, and each entry has its own name, command and binding at its path.
 * installed() and install() both walk that list and recognise our entry by an exact match of its
 * command. Each first checks that the schemas exist, because GSettings aborts the process when
 * asked for a schema that is not installed.
 */
#include "GnomeShortcutInstaller.h"

#include "support/DiagnosticLog.h"

#include <QSet>
#include <QStringList>

// GLib's headers use "signals" as a name; Qt's keyword would break them.
#undef signals
#include <gio/gio.h>

#include <memory>

namespace kelvark {

namespace {

// Lets unique_ptr drop the GObject reference that g_settings_new and its variants return.
struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Settings = std::unique_ptr<GSettings, ObjectUnref>;

bool schemaInstalled(const char *id)
{
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source)
        return false;
    // TRUE searches the parent sources too, so schemas in any system data folder are found. The
    // lookup returns a reference, released below.
    GSettingsSchema *schema = g_settings_schema_source_lookup(source, id, TRUE);
    if (!schema)
        return false;
    g_settings_schema_unref(schema);
    return true;
}

QString stringOf(GSettings *settings, const char *key)
{
    // GSettings returns a newly allocated string; it is copied into the QString and then freed
    // here.
    gchar *value = g_settings_get_string(settings, key);
    QString text = QString::fromUtf8(value);
    g_free(value);
    return text;
}

QStringList listOf(GSettings *settings, const char *key)
{
    gchar **values = g_settings_get_strv(settings, key);
    QStringList list;
    for (gchar **value = values; value && *value; ++value)
        list << QString::fromUtf8(*value);
    g_strfreev(values);
    return list;
}

// Replaces the whole list, so callers must pass the existing entries along with a new one.
void setList(GSettings *settings, const char *key, const QStringList &list)
{
    QList<QByteArray> bytes;
    for (const QString &entry : list)
        bytes << entry.toUtf8();
    // The pointers refer to the buffers held in bytes, which must therefore be complete before
    // this loop and outlive the write. GSettings finds the end of the array by the closing null.
    std::vector<const gchar *> pointers;
    for (const QByteArray &entry : std::as_const(bytes))
        pointers.push_back(entry.constData());
    pointers.push_back(nullptr);
    g_settings_set_strv(settings, key, pointers.data());
}

// A path of the entry folder: GSettings refuses others, and the list may hold anything.
bool isEntryPath(const QString &path)
{
    // A path ending in custom0/ under the folder passes; the same path without its last slash does
    // not.
    return path.startsWith(QLatin1String(GnomeShortcutInstaller::entryFolder)) && path.endsWith(QLatin1Char('/'))
        && !path.contains(QLatin1String("//"));
}

// The entry schema is relocatable: it has no path of its own, so one must be given.
Settings entryAt(const QString &path)
{
    return Settings(g_settings_new_with_path(GnomeShortcutInstaller::entrySchema, path.toUtf8().constData()));
}

} // namespace

bool GnomeShortcutInstaller::available()
{
    return schemaInstalled(listSchema) && schemaInstalled(entrySchema);
}

bool GnomeShortcutInstaller::installed(const QString &command)
{
    if (!available())
        return false;
    Settings list(g_settings_new(listSchema));
    const QStringList paths = listOf(list.get(), "custom-keybindings");
    for (const QString &path : paths) {
        if (isEntryPath(path) && stringOf(entryAt(path).get(), "command") == command)
            return true;
    }
    return false;
}

// Changes the entry that already runs this command, or adds one. A different command text is
// treated as a new shortcut, leaving the old entry in place.
GnomeShortcutInstaller::Outcome GnomeShortcutInstaller::install(
    const QString &name, const QString &command, const QString &binding)
{
    if (!available())
        return Outcome::Unavailable;
    Settings list(g_settings_new(listSchema));
    QStringList paths = listOf(list.get(), "custom-keybindings");

    QString ours;
    QSet<QString> taken;
    for (const QString &path : std::as_const(paths)) {
        // Every listed path is recorded, even an unusable one, so that a new entry cannot take a
        // path already listed. The first entry with our command wins.
        taken.insert(path);
        if (ours.isEmpty() && isEntryPath(path) && stringOf(entryAt(path).get(), "command") == command)
            ours = path;
    }
    const bool added = ours.isEmpty();
    if (added) {
        // The settings panel names its entries customN; a name of our own keeps clear of them.
        ours = QString::fromLatin1(entryFolder) + QStringLiteral("quillmere-english/");
        // If quillmere-english/ is taken by another command, quillmere-english-2/ is tried next,
        // then -3/.
        for (int n = 2; taken.contains(ours) && n < 1000; ++n)
            ours = QString::fromLatin1(entryFolder) + QStringLiteral("quillmere-english-%1/").arg(n);
    }
    Settings entry = entryAt(ours);
    // Holds the three writes back until g_settings_apply, so they are applied together and not as
    // a half-changed shortcut.
    g_settings_delay(entry.get());
    g_settings_set_string(entry.get(), "name", name.toUtf8().constData());
    g_settings_set_string(entry.get(), "command", command.toUtf8().constData());
    g_settings_set_string(entry.get(), "binding", binding.toUtf8().constData());
    g_settings_apply(entry.get());
    // The path is listed only after its entry has been filled in. An updated entry is in the list
    // already.
    if (added) {
        paths << ours;
        setList(list.get(), "custom-keybindings", paths);
    }
    // Blocks until pending writes are done, so the shortcut is not lost if the process ends soon
    // after.
    g_settings_sync();
    diagnosticLog(QStringLiteral("desktop shortcut %1 at %2").arg(added ? "added" : "updated", ours));
    return added ? Outcome::Added : Outcome::Updated;
}

} // namespace kelvark
