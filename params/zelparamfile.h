#pragma once

#include "zelparams.h"

#include <QByteArray>
#include <QString>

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
    // Why, where more is known than the message says (the box's informative text).
    QString detail;
    // Loaded: the file's JSON text (decrypted); encrypted: the ".zfs" bytes.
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

    // No parameter file comes near this size (a few hundred parameters take tens of KiB): a
    // larger file is refused before it is read, instead of stalling the window on its bytes.
    static constexpr qint64 MaxFileBytes = 1 << 20;

    // The fixed key of every ".zfs" file: a file opens only with the build that wrote it.
    static QByteArray parameterFileKey();

    // Empties the store and refills it from the file at path, by its suffix ("zel" admins only).
    // On success data holds the file's JSON text.
    static ZelParamFileResult load(ZelParams &store, const QString &path, bool admin,
                                   const QByteArray &key = parameterFileKey());
    // Checks that the file at path is a parameter file's JSON and returns its ".zfs" bytes in
    // data. No store is touched: what the parameters page shows stays as it is.
    static ZelParamFileResult encrypt(const QString &path, bool admin,
                                      const QByteArray &key = parameterFileKey());
    // The JSON text of a loaded file with each parameter's "value" as the store holds it now
    // (check boxes and combo boxes as widgets says, where it gives them). The text comes back
    // unchanged, byte for byte, when no value differs from the file's; otherwise it is written
    // anew with the same members in JSON's sorted order. Empty when json does not parse.
    static QByteArray withValues(const QByteArray &json, const ZelParams &store,
                                 const ZelParams::WidgetValues *widgets);
    // The same with the values the motor last gave (a backup before a write). Parameters not
    // read from the motor keep the file's value and are named in unread.
    static QByteArray withMotorValues(const QByteArray &json, const ZelParams &store,
                                      QStringList *unread = nullptr);
    // Writes the bytes to path, created or truncated. False when it cannot be written whole.
    static bool save(const QString &path, const QByteArray &data);

    // The ".zfs" form of JSON text: blank-padded to whole blocks and encrypted.
    static QByteArray encryptText(const QByteArray &json, const QByteArray &key);
    // The JSON text of ".zfs" bytes; empty when they are not whole blocks or the key is wrong.
    static QByteArray decryptText(const QByteArray &zfs, const QByteArray &key);
};
