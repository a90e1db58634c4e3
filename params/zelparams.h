#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <map>
#include <memory>
#include <optional>

// The parameters page's widgets, which the records refer to; the store itself needs none of them
// (a program without widgets uses it as well).
class QCheckBox;
class QComboBox;
class QLabel;

// The parameter store: every parameter of the loaded file, sorted by object and key, with the
// values to write and the values last read from the motor.
class ZelParams : public QObject
{
    Q_OBJECT
public:
    // The numbers travel on the wire as the parameter's type; never renumber.
    enum ZelDataType : qint32 {
        ZM_UINT32 = 0,
        ZM_UINT16 = 1,
        ZM_UINT8 = 2,
        ZM_INT32 = 3,
        ZM_INT16 = 4,
        ZM_INT8 = 5,
        ZM_FLOAT = 6,
        ZM_BOOL = 7,
        ZM_ENUM = 8,
        ZM_LAST_DATA_TYPE = 9, // no type: never sent
    };
    Q_ENUM(ZelDataType)
    typedef ZelDataType ZelDataType_t;

    // One parameter. The widget references point into the parameters page, which owns the
    // widgets; QPointer turns them null when the page destroys them.
    struct ZelParam
    {
        ZelDataType_t datatype = ZM_LAST_DATA_TYPE;
        QString desc = QStringLiteral("");
        QString unit;
        quint16 ndx = 0xFFFF;
        QVariant value = QVariant(int(0));
        QStringList options; // ZM_ENUM: position i is sent as the number i
        qint64 min = 0;
        qint64 max = 0;
        float fmin = 0.0f;
        float fmax = 0.0f;
        QString scope;
        QVariant value_on_device;
        QPointer<QLabel> unit_label;
        QPointer<QLabel> device_value_label;
        QPointer<QComboBox> combobox;
        QPointer<QCheckBox> checkbox;

        // Judged by the type held in value, not by datatype.
        bool inRange() const;
        // "private" and "pro" parameters are hidden from users and not range checked.
        bool isPrivate() const { return isPrivateScope(scope); }
    };
    typedef ZelParam ZelParam_t;

    // Records are held by pointer so that editors may keep a reference across inserts.
    using ParamMap = std::map<QString, std::unique_ptr<ZelParam>>;
    using ObjectMap = std::map<QString, ParamMap>;

    explicit ZelParams(QObject *parent = nullptr);
    ~ZelParams() override;

    void AddObject(QString name);
    // Copies everything but value_on_device and the widget references, which an existing
    // record under the same key keeps.
    void AddParam(QString object, QString name, const ZelParam &p);
    void Clear();
    bool allInRange();

    // Reads a parameter file's JSON text into the store (without emptying it first).
    bool fromJson(QByteArray data, bool use_user_limits);

    // The write image: 8 bytes per typed record, in store order, the page's editors' values
    // taken over where from_widgets allows (defined with the widgets, in the params library).
    QByteArray GetParamsData(bool from_widgets);
    // Applies one value read from the motor to every on-screen record of that index and type
    // (defined with the widgets as well).
    void UpdateValueFromDevice(quint16 ndx, quint16 type, QByteArray data);

    // The same without widgets. What the page's check boxes and combo boxes hold, where a
    // record has them; without any, the stored values go out.
    struct WidgetValues
    {
        virtual ~WidgetValues() = default;
        virtual std::optional<bool> checked(const ZelParam &p) const = 0;
        virtual std::optional<int> currentIndex(const ZelParam &p) const = 0;
    };
    QByteArray buildImage(bool from_widgets, const WidgetValues *widgets) const;
    // The parameters page's check boxes and combo boxes (defined with the widgets).
    static const WidgetValues &pageWidgets();
    // The four bytes a write would send for p, as buildImage takes them; none for a record
    // without a type. And the four bytes the motor last gave for it; none before a read.
    static std::optional<quint32> sentField(const ZelParam &p, bool from_widgets,
                                            const WidgetValues *widgets);
    static std::optional<quint32> motorField(const ZelParam &p);
    // One value as the motor holds it: the record's value_on_device and the text "OnMotor"
    // shows; not shown for records without a type.
    struct DeviceValue
    {
        QVariant value;
        QString text;
        bool shown = true;
    };
    static DeviceValue decodeDeviceValue(const ZelParam &p, const QByteArray &data);
    // False, with a log line, for a value shorter than its 4 bytes: it is not trusted at all.
    static bool checkDeviceValue(quint16 ndx, quint16 type, const QByteArray &data);

    static bool isPrivateScope(const QString &scope)
    {
        return scope == QLatin1String("private") || scope == QLatin1String("pro");
    }
    static QString typeName(int type);
    // double to float without undefined behaviour: beyond the float range gives +-infinity.
    static float toSingle(double d);
    // The record under object/key, or null.
    ZelParam *find(const QString &object, const QString &key);

    ObjectMap map_objects;
    QMap<QString, QString> titles;
    QString required_version;
};

using ZelDataType_t = ZelParams::ZelDataType_t;
using ZelParam = ZelParams::ZelParam;
using ZelParam_t = ZelParams::ZelParam_t;
