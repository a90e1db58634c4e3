#pragma once

#include <QByteArray>
#include <QString>

class ZelParams;

// Outcome of loading or encrypting a parameter file. On Failed, title and message are what the
// parameters page shows in its critical message box.
struct ZelParamFileResult
{
    enum Status {
        Ok,     // loaded; or encrypted, the ".zfs" bytes in data
        NoFile, // encrypt: the file does not exist, nothing to do
        Failed, // show title/message
    };
    Status status = Failed;
    QString title;
    QString message;
    QByteArray data;

    bool ok() const { return status == Ok; }
};

// The file side of parameter files: plain ".zel" JSON for admins, ".zfs" AES-256-ECB for users.
// Dialogs and message boxes stay with the parameters page.
class ZelParamFile
{
public:
    static const QString BoxTitle;         // "ZelVerovu"
    static const QString CorruptedMessage; // "Corrupted Parameter file!"
    static const QString NotJsonMessage;   // "Parameter file not in json format!"

    // The fixed key of every ".zfs" file: a file opens only with the build that wrote it.
    static QByteArray parameterFileKey();

    // Empties the store and refills it from the file at path, by its suffix ("zel" admins only).
    static ZelParamFileResult load(ZelParams &store, const QString &path, bool admin,
                                   const QByteArray &key = parameterFileKey());
    // Checks the file at path (loading it into the store, which is not emptied first) and
    // returns its ".zfs" bytes in data.
    static ZelParamFileResult encrypt(ZelParams &store, const QString &path, bool admin,
                                      const QByteArray &key = parameterFileKey());
    // Writes the bytes to path, created or truncated. False when it cannot be written whole.
    static bool save(const QString &path, const QByteArray &data);

    // The ".zfs" form of JSON text: blank-padded to whole blocks and encrypted.
    static QByteArray encryptText(const QByteArray &json, const QByteArray &key);
    // The JSON text of ".zfs" bytes; empty when they are not whole blocks or the key is wrong.
    static QByteArray decryptText(const QByteArray &zfs, const QByteArray &key);
};
