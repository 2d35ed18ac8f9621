/*
 * Asks the sound server, through the pactl command, which playback streams and clients it has, so
 * the audio tests can check from outside the player that sound really arrives. Each call starts
 * new pactl processes and returns a snapshot. A stream carries only its sink's index, so
 * serverStreams() joins two listings to get the sink's name.
 */
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

namespace kelvark::test {

// A playback stream as the test's sound server (with-null-audio.sh) reports it.
struct ServerStream {
    QString applicationName;
    QString mediaName;
    QString sinkName;
};

// Blocks the caller for up to ten seconds. No pactl, a timeout or output that is not JSON all give
// an empty array, the same result as a server with nothing to list.
inline QJsonArray pactlList(const QString &what)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"), what});
    if (!pactl.waitForFinished(10000)) {
        pactl.kill();
        pactl.waitForFinished();
        return {};
    }
    return QJsonDocument::fromJson(pactl.readAllStandardOutput()).array();
}

// Every playback stream on the server now.
inline QList<ServerStream> serverStreams()
{
    // An index that is not in this map gives an empty sink name, which matches no expected sink.
    QHash<int, QString> sinks;
    for (const QJsonValue &sink : pactlList(QStringLiteral("sinks")))
        sinks.insert(sink[u"index"].toInt(), sink[u"name"].toString());
    QList<ServerStream> streams;
    for (const QJsonValue &input : pactlList(QStringLiteral("sink-inputs"))) {
        const QJsonObject properties = input[u"properties"].toObject();
        streams.append(ServerStream {properties[u"application.name"].toString(), properties[u"media.name"].toString(),
            sinks.value(input[u"sink"].toInt())});
    }
    return streams;
}

// The application names of the clients connected to the server now (pactl included).
inline QStringList serverClients()
{
    QStringList names;
    for (const QJsonValue &client : pactlList(QStringLiteral("clients")))
        names.append(client[u"properties"][u"application.name"].toString());
    return names;
}

inline QString describe(const QList<ServerStream> &streams)
{
    QStringList parts;
    for (const ServerStream &stream : streams)
        parts.append(stream.applicationName + u'/' + stream.mediaName + u'@' + stream.sinkName);
    return u"streams: "_qs + parts.join(u", "_qs);
}

} // namespace kelvark::test
