/*
 * Keeps parameter records in map_objects, grouped by object name and then by parameter key, each
 * record owned through a unique_ptr. AddParam creates the object and the record on demand and
 * copies a given record's fields into it, and find looks one up. allInRange asks each record's
 * inRange, which compares whole numbers with min/max and floats, rounded to single precision by
 * toSingle, with fmin/fmax.
 */
#include "zelparams.h"

#include "paramslog.h"

#include <QMetaEnum>

#include <cmath>
#include <limits>

Q_LOGGING_CATEGORY(lcParams, "zel.params")

ZelParams::ZelParams(QObject *parent)
    : QObject(parent)
    , required_version(QStringLiteral(""))
{}

ZelParams::~ZelParams() = default;

void ZelParams::AddObject(QString name)
{
    // emplace leaves an existing object of the same name and its parameters untouched.
    map_objects.emplace(name, ParamMap());
}

void ZelParams::AddParam(QString object, QString name, const ZelParam &p)
{
    if (map_objects.find(object) == map_objects.end())
        AddObject(object);
    ParamMap &params = map_objects[object];

    // A key already present is updated in place, so a pointer from find stays valid.
    // value_on_device is not among the copied fields.
    std::unique_ptr<ZelParam> &slot = params[name];
    if (!slot)
        slot = std::make_unique<ZelParam>();
    ZelParam &r = *slot;
    r.desc = p.desc;
    r.unit = p.unit;
    r.datatype = p.datatype;
    r.ndx = p.ndx;
    r.value = p.value;
    r.options = p.options;
    r.min = p.min;
    r.max = p.max;
    r.fmin = p.fmin;
    r.fmax = p.fmax;
    r.scope = p.scope;
}

void ZelParams::Clear()
{
    map_objects.clear();
}

bool ZelParams::allInRange()
{
    for (const auto &object : map_objects) {
        for (const auto &param : object.second) {
            // Stops at the first record out of range. Private records and text or bool values
            // always pass.
            if (!param.second->inRange())
                return false;
        }
    }
    return true;
}

bool ZelParams::ZelParam::inRange() const
{
    if (isPrivate())
        return true;

    switch (int(value.userType())) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: {
        const qint64 v = value.toLongLong();
        return min <= v && v <= max;
    }
    case QMetaType::Double: {
        // The value is compared as the motor holds it. For example, 0.35 becomes
        // 0.3499999940395355.
        const float v = toSingle(value.toDouble());
        return fmin <= v && v <= fmax;
    }
    default:
        // No value, a bool, or text such as an option of an enumeration.
        return true;
    }
}

QString ZelParams::typeName(int type)
{
    const char *key = QMetaEnum::fromType<ZelDataType>().valueToKey(type);
    return key ? QString::fromLatin1(key) : QString::number(type);
}

float ZelParams::toSingle(double d)
{
    // Doubles up to half a float ulp past the largest float still round to it.
    constexpr float highest = std::numeric_limits<float>::max();
    // The largest float's ulp is 2^104, so half of it is 2^103. From there on, a double would
    // round past the largest float, so it becomes infinity.
    const double roundsToHighest = double(highest) + std::ldexp(1.0, 103);
    if (std::isnan(d))
        return std::numeric_limits<float>::quiet_NaN();
    if (d >= roundsToHighest)
        return std::numeric_limits<float>::infinity();
    if (d <= -roundsToHighest)
        return -std::numeric_limits<float>::infinity();
    if (d >= double(highest))
        return highest;
    if (d <= -double(highest))
        return -highest;
    return float(d);
}

ZelParams::ZelParam *ZelParams::find(const QString &object, const QString &key)
{
    const auto o = map_objects.find(object);
    if (o == map_objects.end())
        return nullptr;
    const auto p = o->second.find(key);
    // Null when either the object or the key is missing.
    return p == o->second.end() ? nullptr : p->second.get();
}
