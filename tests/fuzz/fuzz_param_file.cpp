// Fuzz target: parameter files. The fuzzer's bytes after the first are a parameter file's JSON
// text, read directly by fromJson, or through the loader as a ".zfs" file encrypted with our key
// (so that the bytes reach the JSON parser), as a ".zfs" file taken as ciphertext, or as a ".zel"
// file. Whatever loads is then encoded for the motor and range checked, as the parameters page
// does next.
#include "fuzzsupport.h"
#include "zelparamfile.h"
#include "zelparams.h"

#include <cstdio>
#include <cstdlib>

using FuzzSupport::Input;

namespace {
enum Mode {
    ModeJson,          // fromJson, plain bounds
    ModeJsonUser,      // fromJson, the users' bounds
    ModeZfsEncrypted,  // load a ".zfs" file holding the bytes encrypted with our key
    ModeZfsCiphertext, // load a ".zfs" file holding the bytes as they are
    ModeZel,           // load a ".zel" file
    ModeEncrypt,       // the encrypt operation on a ".zel" file
    ModeCount
};

// Every record of the store, encoded as the motor gets it: 8 bytes each, for typed records only.
void checkImage(ZelParams &store, bool fromWidgets)
{
    int typed = 0;
    for (const auto &object : store.map_objects) {
        for (const auto &entry : object.second) {
            if (entry.second->datatype >= ZelParams::ZM_UINT32 &&
                entry.second->datatype < ZelParams::ZM_LAST_DATA_TYPE)
                ++typed;
        }
    }
    if (store.GetParamsData(fromWidgets).size() != 8 * typed) {
        fprintf(stderr, "parameter image of the wrong size\n");
        abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startApplication();
    FuzzSupport::silenceDebugOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    const uint8_t selector = in.byte();
    const Mode mode = Mode(selector % ModeCount);
    const bool admin = selector & 0x80;
    const QByteArray text = in.rest();
    const QByteArray key = ZelParamFile::parameterFileKey();

    ZelParams store;
    bool loaded = false;
    switch (mode) {
    case ModeJson:
    case ModeJsonUser:
        loaded = store.fromJson(text, mode == ModeJsonUser);
        // Nothing edited: the text saved back is the file's own, byte for byte.
        if (loaded && ZelParamFile::withValues(text, store, nullptr) != text) {
            fprintf(stderr, "unedited values changed the file's text\n");
            abort();
        }
        break;
    case ModeZfsEncrypted:
        loaded =
            ZelParamFile::load(store,
                               FuzzSupport::writeTempFile(QStringLiteral("p.zfs"),
                                                          ZelParamFile::encryptText(text, key)),
                               admin)
                .ok();
        break;
    case ModeZfsCiphertext:
        loaded = ZelParamFile::load(
                     store, FuzzSupport::writeTempFile(QStringLiteral("p.zfs"), text), admin)
                     .ok();
        break;
    case ModeZel:
        loaded = ZelParamFile::load(
                     store, FuzzSupport::writeTempFile(QStringLiteral("p.zel"), text), admin)
                     .ok();
        if (loaded && !admin) {
            fprintf(stderr, "a .zel file loaded outside admin mode\n");
            abort();
        }
        break;
    case ModeEncrypt: {
        const ZelParamFileResult r = ZelParamFile::encrypt(
            FuzzSupport::writeTempFile(QStringLiteral("e.zel"), text), admin);
        loaded = r.ok();
        // What was encrypted opens again.
        if (loaded) {
            const QString path = FuzzSupport::writeTempFile(QStringLiteral("e.zfs"), r.data);
            if (r.data.size() % 16 != 0 || !ZelParamFile::load(store, path, admin).ok()) {
                fprintf(stderr, "an encrypted file does not load again\n");
                abort();
            }
        }
        break;
    }
    case ModeCount:
        break;
    }
    if (!loaded)
        return 0;
    checkImage(store, false);
    checkImage(store, true);
    store.allInRange();
    return 0;
}
