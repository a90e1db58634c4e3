// What of the parameter store touches the parameters page's widgets: the write image takes the
// editors' values, and values read from the motor go to the "OnMotor" labels.
#include "zelparams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

namespace {
// The check boxes and combo boxes of the page, where a record still has them.
class PageWidgets : public ZelParams::WidgetValues
{
public:
    std::optional<bool> checked(const ZelParam &p) const override
    {
        return p.checkbox ? std::optional<bool>(p.checkbox->isChecked()) : std::nullopt;
    }
    std::optional<int> currentIndex(const ZelParam &p) const override
    {
        return p.combobox ? std::optional<int>(p.combobox->currentIndex()) : std::nullopt;
    }
};
} // namespace

const ZelParams::WidgetValues &ZelParams::pageWidgets()
{
    static const PageWidgets widgets;
    return widgets;
}

QByteArray ZelParams::GetParamsData(bool from_widgets)
{
    return buildImage(from_widgets, &pageWidgets());
}

void ZelParams::UpdateValueFromDevice(quint16 ndx, quint16 type, QByteArray data)
{
    if (!checkDeviceValue(ndx, type, data))
        return;
    for (auto &object : map_objects) {
        for (auto &entry : object.second) {
            ZelParam &p = *entry.second;
            if (p.ndx != ndx || quint16(p.datatype) != type || !p.device_value_label)
                continue;
            const DeviceValue d = decodeDeviceValue(p, data);
            if (!d.shown)
                continue;
            p.value_on_device = d.value;
            p.device_value_label->setText(d.text);
        }
    }
}
