#pragma once

#include "support/Error.h"

#include <QString>
#include <QStringList>

namespace kelvark {

// Why a call to AnkiConnect failed, in the words the library window shows.
class AnkiConnectError : public Error
{
public:
    enum class Case {
        // Nothing listens at the address: Anki is closed or AnkiConnect is not installed.
        NotRunning,
        // Anki took the request and said nothing (a dialog of Anki's may be holding it).
        NoReply,
        // Something answered that is not AnkiConnect.
        NotAnkiConnect,
        // AnkiConnect older than the API version we speak.
        TooOld,
        // AnkiConnect answered the call with an error of its own.
        Refused,
        InvalidReply,
        ReplyTooLarge,
        // A note type of our name is there without the fields the notes fill.
        NoteTypeMissingFields,
        // The address is not an http address of this machine.
        AddressRefused,
    };

    static AnkiConnectError notRunning(QString address);
    static AnkiConnectError noReply();
    static AnkiConnectError notAnkiConnect(QString address);
    static AnkiConnectError tooOld(qint64 version);
    static AnkiConnectError refused(QString message);
    static AnkiConnectError invalidReply();
    static AnkiConnectError replyTooLarge(qint64 limitBytes);
    static AnkiConnectError noteTypeMissingFields(QString noteType, QStringList fields);
    static AnkiConnectError addressRefused(QString value);

    Case errorCase() const { return m_case; }
    // Anki's own text for Refused.
    QString message() const { return m_message; }
    QString errorDescription() const override;

private:
    explicit AnkiConnectError(Case errorCase, QString message = {}, qint64 number = 0);

    Case m_case;
    QString m_message;
    QStringList m_fields;
    qint64 m_number;
};

} // namespace kelvark
