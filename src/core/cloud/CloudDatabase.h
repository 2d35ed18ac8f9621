#pragma once

#include "support/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

namespace kelvark {

// A file attached to a record. For an upload it names the file to send; for a download it
// names a local copy the database owns (copy it before the next pass).
struct CloudAsset {
    QString localFilePath;
    // The file's size in bytes as saved with the record, so that a reader can tell a whole
    // download from a damaged one; -1 when unknown (records of older versions).
    qint64 byteCount = -1;
    bool operator==(const CloudAsset &) const = default;
};

using CloudValue = std::variant<QString, QDateTime, CloudAsset>;

struct CloudRecord {
    QString recordType;
    QString recordName;
    QMap<QString, CloudValue> fields;

    std::optional<QString> text(const QString &key) const;
    std::optional<QDateTime> date(const QString &key) const;
    std::optional<CloudAsset> asset(const QString &key) const;
};

enum class CloudAccountStatus { Available, NoAccount, Restricted, CouldNotDetermine, TemporarilyUnavailable };

// Failure of the sync service, with the codes the card and audio sync rely on.
class CloudError : public Error
{
public:
    enum Code {
        InternalError = 1,
        PartialFailure = 2,
        NetworkUnavailable = 3,
        NetworkFailure = 4,
        ServiceUnavailable = 6,
        RequestRateLimited = 7,
        NotAuthenticated = 9,
        UnknownItem = 11,
        ServerRecordChanged = 14,
        ServerRejectedRequest = 15,
        ChangeTokenExpired = 21,
        ZoneBusy = 23,
        QuotaExceeded = 25,
    };

    // message: the user-facing text (Chinese); detail: what the server or the network
    // said, for the diagnostic log only.
    CloudError(Code code = InternalError, QString message = {}, QString detail = {});

    Code code() const { return m_code; }
    QString errorDescription() const override { return m_message; }
    QString detail() const { return m_detail; }

    // Per-item errors of a partial failure, by record name.
    const QMap<QString, CloudError> &partialErrors() const;
    void setPartialErrors(QMap<QString, CloudError> errors);

private:
    Code m_code;
    QString m_message;
    QString m_detail;
    std::shared_ptr<const QMap<QString, CloudError>> m_partial;
};

struct CloudZoneChanges {
    QList<CloudRecord> changedRecords;
    std::optional<QByteArray> changeToken;
    // The part of the zone a record lives in (empty when the database cannot tell), and the
    // parts this fetch saw whole: a record of such a part that is not among changedRecords
    // is not on the server.
    std::function<QString(const QString &recordName)> partOf;
    QSet<QString> completeParts;
    // Damaged files the database moved aside on the server (kept for the user), new names.
    QStringList setAside;
    // The change token once this connection's own writes since the fetch are counted in,
    // so that the next fetch does not read back what the caller itself wrote. Empty when
    // the database cannot tell: changeToken then.
    std::function<std::optional<QByteArray>()> tokenAfterOwnWrites;
};

struct CloudFetchResult {
    QMap<QString, CloudRecord> records;
    QMap<QString, CloudError> errors; // per record name; UnknownItem for records that do not exist
};

// What a database found of the files behind records' assets, for repairs: a file the
// server lost or holds damaged is sent again by a machine that has it whole.
struct CloudAssetInventory {
    QSet<QString> inspected; // record names whose files were looked at
    QMap<QString, qint64> storedSizes; // of those, the ones with a file: its size
    QMap<QString, qint64> declaredSizes; // the size a record saved for its file, where it did
};

enum class CloudSavePolicy { AllKeys, ChangedKeys };

struct CloudModifyOptions {
    bool atomic = true;
    CloudSavePolicy savePolicy = CloudSavePolicy::AllKeys;
};

// The private record database the two syncs talk to, shaped like the operations they
// need. Zones hold records; a change token is opaque and only meaningful to the database
// that issued it.
class CloudDatabase
{
public:
    virtual ~CloudDatabase() = default;

    // The name users know the service by ("WebDAV"); used in status texts.
    virtual QString serviceName() const = 0;
    // Whether the server refuses a write whose precondition no longer holds; empty until
    // known. Without it, two machines writing the same bucket at the same moment may lose
    // one of the writes.
    virtual std::optional<bool> conditionalWritesEnforced() const = 0;

    virtual QCoro::Task<CloudAccountStatus> accountStatus(std::stop_token token) = 0;
    // Creates the zone; an existing zone is success.
    virtual QCoro::Task<> saveZone(QString zoneName, std::stop_token token) = 0;
    // Records changed since the token (all records without one). desiredKeys limits the
    // fields returned; empty = all fields.
    virtual QCoro::Task<CloudZoneChanges> fetchZoneChanges(
        QString zoneName, std::optional<QByteArray> since, QStringList desiredKeys, std::stop_token token)
        = 0;
    // Takes each changed record of a fetch as it is read.
    using RecordSink = std::function<void(CloudRecord &&record)>;
    // The same fetch, handing each changed record to `take` as it is read instead of
    // keeping it (changedRecords stays empty), so that a large zone is never held as
    // records all at once. The default fetches them all first.
    virtual QCoro::Task<CloudZoneChanges> fetchZoneChangesStreamed(QString zoneName, std::optional<QByteArray> since,
        QStringList desiredKeys, RecordSink take, std::stop_token token);
    // desiredKeys: empty = no field content (existence only); absent = all fields.
    virtual QCoro::Task<CloudFetchResult> fetchRecords(
        QString zoneName, QStringList recordNames, std::optional<QStringList> desiredKeys, std::stop_token token)
        = 0;
    // The files of the named records' assets, as far as the database can tell without
    // fetching them; it may look at some or none (the default: its assets never break).
    virtual QCoro::Task<CloudAssetInventory> inspectAssets(
        QString zoneName, QStringList recordNames, std::stop_token token);
    // Saves the batches in order. The first failing batch ends the call with its error;
    // earlier batches stay saved. A database may write several batches in one round when
    // that keeps the outcome the same.
    virtual QCoro::Task<> modifyRecords(
        QString zoneName, QList<QList<CloudRecord>> batches, CloudModifyOptions options, std::stop_token token)
        = 0;
};

} // namespace kelvark
