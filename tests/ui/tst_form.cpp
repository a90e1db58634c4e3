// The window's form: every widget that later code reaches by name, with its class, texts and the
// properties the pages rely on.
#include "ui_flashloader.h"
#include "zelresources.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMetaEnum>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTranslator>

#include <memory>

namespace {

using Props = QVariant;

// Formats margins as "left,top,right,bottom", for example "0,0,0,0".
QString marginsText(const QMargins &m)
{
    return QStringLiteral("%1,%2,%3,%4").arg(m.left()).arg(m.top()).arg(m.right()).arg(m.bottom());
}

QStringList headerTexts(const QTableWidget *t, Qt::Orientation o)
{
    QStringList out;
    const int n = o == Qt::Horizontal ? t->columnCount() : t->rowCount();
    for (int i = 0; i < n; ++i) {
        const QTableWidgetItem *item =
            o == Qt::Horizontal ? t->horizontalHeaderItem(i) : t->verticalHeaderItem(i);
        out << (item ? item->text() : QStringLiteral("<none>"));
    }
    return out;
}

// The layout that holds `w` in its parent widget, and the position of `w` in it.
QLayout *holdingLayout(QWidget *w, int *index = nullptr)
{
    // A parent without any layout cannot hold w in one, so the search is not needed.
    QWidget *parent = w->parentWidget();
    if (!parent || !parent->layout())
        return nullptr;
    // Searches every layout under the parent, nested ones included; the first one that directly
    // contains w wins.
    const auto layouts = parent->findChildren<QLayout *>();
    for (QLayout *l : layouts) {
        // indexOf counts every item, spacers and nested layouts included, and gives -1 when w is
        // not a direct item of l.
        const int i = l->indexOf(w);
        if (i >= 0) {
            if (index)
                *index = i;
            return l;
        }
    }
    return nullptr;
}

// Widgets of the layout of `w`, in layout order (spacers left out).
QStringList layoutWidgets(const QWidget *w)
{
    QStringList out;
    QLayout *l = w->layout();
    // This marker cannot equal any expected list, so a missing layout fails with a readable value.
    if (!l)
        return {QStringLiteral("<no layout>")};
    for (int i = 0; i < l->count(); ++i) {
        // widget() is null for spacers and nested layouts, so both are left out and only widget
        // names are listed.
        if (QWidget *child = l->itemAt(i)->widget())
            out << child->objectName();
    }
    return out;
}

// A property by name, or one of a few derived views that the widgets do not offer as properties.
QVariant propertyOf(QObject *obj, const QString &name)
{
    auto *w = qobject_cast<QWidget *>(obj);
    // The derived names are tested before the real property lookup, so they take precedence over
    // any property of the same name.
    if (name == QLatin1String("items")) {
        auto *c = qobject_cast<QComboBox *>(obj);
        QStringList items;
        // Gives the combo's item texts in order, or an empty list when obj is not a combo box.
        for (int i = 0; c && i < c->count(); ++i)
            items << c->itemText(i);
        return items;
    }
    if (name == QLatin1String("columns"))
        return headerTexts(qobject_cast<QTableWidget *>(obj), Qt::Horizontal);
    if (name == QLatin1String("rows"))
        return headerTexts(qobject_cast<QTableWidget *>(obj), Qt::Vertical);
    // Gives the object name of the widget's direct parent, which may be a frame inside the layout
    // rather than the layout's owner.
    if (name == QLatin1String("parent"))
        return w->parentWidget()->objectName();
    if (name == QLatin1String("pointSize"))
        return w->font().pointSize();
    // Alignment becomes an int so that it compares with the int expectations built in
    // widgets_data.
    if (name == QLatin1String("align"))
        return int(qobject_cast<QLabel *>(obj)->alignment());
    if (name == QLatin1String("layoutClass"))
        return QString::fromLatin1(w->layout()->metaObject()->className());
    if (name == QLatin1String("layoutMargins"))
        return marginsText(w->layout()->contentsMargins());
    if (name == QLatin1String("layoutSpacing"))
        return w->layout()->spacing();
    if (name == QLatin1String("leftRightMargins")) {
        const QMargins m = w->layout()->contentsMargins();
        return QStringLiteral("%1,%2").arg(m.left()).arg(m.right());
    }
    // Gives the "row,column" of w in the grid that holds it; spans are ignored.
    if (name == QLatin1String("gridCell")) {
        int index = -1;
        auto *grid = qobject_cast<QGridLayout *>(holdingLayout(w, &index));
        if (!grid)
            return QStringLiteral("<not in a grid>");
        int row, column, rowSpan, columnSpan;
        // index comes from holdingLayout, which is the grid's item index that getItemPosition
        // expects.
        grid->getItemPosition(index, &row, &column, &rowSpan, &columnSpan);
        return QStringLiteral("%1,%2").arg(row).arg(column);
    }
    if (name == QLatin1String("layoutOrder"))
        return layoutWidgets(w);
    // Because the layout's count includes spacers, a spacer placed after w makes this false.
    if (name == QLatin1String("isLastInLayout")) {
        int index = -1;
        QLayout *l = holdingLayout(w, &index);
        return l && index == l->count() - 1;
    }
    // An icon whose image did not load from the resources reports no sizes.
    if (name == QLatin1String("iconLoaded"))
        return !qobject_cast<QAbstractButton *>(obj)->icon().availableSizes().isEmpty();
    if (name == QLatin1String("scrollWidget"))
        return qobject_cast<QScrollArea *>(obj)->widget()->objectName();
    if (name == QLatin1String("centralWidget"))
        return qobject_cast<QMainWindow *>(obj)->centralWidget()->objectName();
    if (name == QLatin1String("statusBar"))
        return qobject_cast<QMainWindow *>(obj)->statusBar()->objectName();
    if (name == QLatin1String("hasLayout"))
        return w->layout() != nullptr;
    if (name == QLatin1String("frameLook")) {
        auto *frame = qobject_cast<QFrame *>(obj);
        // Gives shape and shadow by their enum key names, for example "StyledPanel,Raised".
        return QStringLiteral("%1,%2").arg(
            QLatin1String(QMetaEnum::fromType<QFrame::Shape>().valueToKey(frame->frameShape())),
            QLatin1String(QMetaEnum::fromType<QFrame::Shadow>().valueToKey(frame->frameShadow())));
    }
    // Counts the widgets the action is placed in; 0 means no menu and no tool bar holds it.
    if (name == QLatin1String("placedIn"))
        return qobject_cast<QAction *>(obj)->associatedWidgets().size();
    // A missing property gives a text naming it, which the failure output then shows.
    const QVariant v = obj->property(name.toLatin1().constData());
    if (!v.isValid())
        return QStringLiteral("<no property %1>").arg(name);
    // Enumerations compare as numbers.
    if (v.userType() == qMetaTypeId<Qt::ScrollBarPolicy>())
        return int(v.value<Qt::ScrollBarPolicy>());
    // Other values are returned unchanged, so their QVariant type must match the type used in the
    // expected column.
    return v;
}

// One table row per property: "<object> <property>".
void row(const char *object, const char *cls, const char *prop, const QVariant &value)
{
    // Values are streamed in the column order set in widgets_data: object, class, property,
    // expected value. Rows are named "<object> <property>".
    QTest::addRow("%s %s", object, prop) << QString::fromLatin1(object) << QString::fromLatin1(cls)
                                         << QString::fromLatin1(prop) << value;
}

const int maxSize = QWIDGETSIZE_MAX;

} // namespace

// Wraps the translated texts from one context in angle brackets, so a test can see which texts
// went through translation and under which context.
class MarkingTranslator : public QTranslator
{
public:
    // Marks every text of the window's own context, so that a text set through another context
    // (or none) stays unmarked.
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        // An empty result means no translation, so Qt keeps the source text for other contexts.
        if (qstrcmp(context, "FlashLoader") != 0)
            return {};
        // The source text is kept whole inside the markers, ampersand escapes included.
        return QStringLiteral("<%1>").arg(QString::fromUtf8(sourceText));
    }
    // A QTranslator with nothing loaded counts as empty; this override keeps the installTranslator
    // check in textsUseTheWindowsTranslationContext from failing.
    bool isEmpty() const override { return false; }
};

// setupUi connects slots named on_<object>_<signal> on the window it builds into, so these two
// slots show whether connecting by name reaches the form's widgets.
class SlotWindow : public QMainWindow
{
    Q_OBJECT
public:
    // Incremented once per clicked signal from pushButton_Exit.
    int exitClicks = 0;
    // Each stateChanged value from checkBoxEnable_1A, in the order they arrived.
    QList<int> enableStates;
public slots:
    void on_pushButton_Exit_clicked() { ++exitClicks; }
    void on_checkBoxEnable_1A_stateChanged(int state) { enableStates << state; }
};

// Each test function gets a fresh window built from the form through init and cleanup. Tests that
// need a translator or a window with slots build their own form instead.
class TestForm : public QObject
{
    Q_OBJECT

    std::unique_ptr<QMainWindow> window;
    // The form holds pointers into the window's widgets, which the window owns.
    std::unique_ptr<Ui::FlashLoader> ui;

private slots:
    // The icons and images the form refers to are registered once, before any form is built.
    void initTestCase() { zelInitResources(); }

    void init()
    {
        window = std::make_unique<QMainWindow>();
        ui = std::make_unique<Ui::FlashLoader>();
        // The window takes the form's object name, FlashLoader, which widgets() uses to find it.
        ui->setupUi(window.get());
    }

    void cleanup()
    {
        // The form's pointers are dropped before the window deletes the widgets they point to.
        ui.reset();
        window.reset();
    }

    void widgets_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QString>("prop");
        QTest::addColumn<QVariant>("expected");
        // Alignments are plain ints here because propertyOf returns "align" as an int, and a
        // QVariant holding Qt::Alignment would not equal them.
        const int right = Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter;
        const int left = Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter;

        // Window frame
        row("FlashLoader", "QMainWindow", "windowTitle",
            QStringLiteral("ZEL Flash Tool v2.6.2 Beta"));
        // The window's size as the form sets it; nothing has shown or resized it yet.
        row("FlashLoader", "QMainWindow", "size", QSize(1039, 764));
        row("FlashLoader", "QMainWindow", "centralWidget", QStringLiteral("centralwidget"));
        row("FlashLoader", "QMainWindow", "statusBar", QStringLiteral("statusbar"));
        row("actionAbout_ZEL_Flash_Tool", "QAction", "text",
            QStringLiteral("About ZEL Flash Tool"));
        row("actionAbout_ZEL_Flash_Tool", "QAction", "enabled", true);
        // Only direct widgets of the central widget's layout are listed; spacers and nested
        // layouts do not appear.
        row("centralwidget", "QWidget", "layoutOrder",
            QStringList{"frame_logo", "frame_bg", "frame_nav"});
        row("frame_logo", "QFrame", "layoutOrder", QStringList{"label_LOGO", "label_TITLE"});
        row("label_LOGO", "QLabel", "text", QStringLiteral("TextLabel"));
        row("label_LOGO", "QLabel", "minimumHeight", 80);
        row("label_TITLE", "QLabel", "text", QStringLiteral("Advanced ZEL drive configurator"));
        row("label_TITLE", "QLabel", "pointSize", 14);
        row("frame_bg", "QFrame", "layoutSpacing", 0);
        row("frame_bg", "QFrame", "layoutMargins", QStringLiteral("0,0,0,0"));
        row("frame_bg", "QFrame", "layoutOrder", QStringList{"tabWidget"});
        // Index 5 is parameters_tab in the page order that pages() checks, so the form opens on
        // the parameters page.
        row("tabWidget", "QTabWidget", "currentIndex", 5);
        row("pushButton_Back", "QPushButton", "text", QStringLiteral("Back"));
        row("pushButton_Back", "QPushButton", "minimumHeight", 32);
        row("pushButton_Exit", "QPushButton", "text", QStringLiteral("Exit"));
        row("pushButton_Exit", "QPushButton", "minimumHeight", 32);
        row("frame_nav", "QFrame", "layoutOrder",
            QStringList{"pushButton_Back", "pushButton_Exit"});
        // Not in any menu or tool bar.
        row("actionAbout_ZEL_Flash_Tool", "QAction", "placedIn", 0);

        // Connection page
        row("connection_tab", "QWidget", "layoutOrder",
            QStringList{"frame", "frame_22", "frame_23", "frame_coil_test", "label_spacer"});
        row("frame", "QFrame", "maximumHeight", 100);
        row("frame", "QFrame", "layoutOrder", QStringList{"label_warning", "connection_label"});
        row("label_warning", "QLabel", "text", QString());
        row("label_warning", "QLabel", "maximumSize", QSize(40, 50));
        // The warning icon label is aligned right, towards the text beside it.
        row("label_warning", "QLabel", "align", right);
        row("connection_label", "QLabel", "text",
            QStringLiteral("Connect PEAK-System CAN adapter to motor and set baudrate parameter"));
        row("connection_label", "QLabel", "maximumHeight", 200);
        row("connection_label", "QLabel", "align", left);
        row("groupBox_connection_param", "QGroupBox", "title",
            QStringLiteral("Connection settings"));
        row("groupBox_connection_param", "QGroupBox", "maximumHeight", 200);
        row("groupBox_connection_param", "QGroupBox", "styleSheet", QString());
        // The group sits inside frame_22, so the page's layout order names frame_22 rather than
        // the group itself.
        row("groupBox_connection_param", "QGroupBox", "parent", QStringLiteral("frame_22"));
        row("groupBox_connection_param", "QGroupBox", "layoutOrder",
            QStringList{"frame_26", "frame_24"});
        row("frame_26", "QFrame", "layoutOrder",
            QStringList{"label_2", "comboBox_baud", "pushButton_autoDetect"});
        row("label_2", "QLabel", "text", QStringLiteral("CAN baudrate:"));
        row("label_2", "QLabel", "maximumWidth", 200);
        row("comboBox_baud", "QComboBox", "items",
            QStringList{"125 kbit/s", "250 kbit/s", "500 kbit/s", "1000 kbit/s"});
        row("comboBox_baud", "QComboBox", "currentIndex", 0);
        row("comboBox_baud", "QComboBox", "maximumWidth", 100);
        row("pushButton_autoDetect", "QPushButton", "text",
            QStringLiteral("Detect connection parameters"));
        row("frame_24", "QFrame", "layoutOrder",
            QStringList{"label_motor_CANID", "lineEdit_motor_CANID", "frame_28"});
        row("label_motor_CANID", "QLabel", "text", QStringLiteral("Motor address (CANID):"));
        row("label_motor_CANID", "QLabel", "maximumWidth", 200);
        row("lineEdit_motor_CANID", "QLineEdit", "text", QStringLiteral("0x12"));
        row("lineEdit_motor_CANID", "QLineEdit", "maximumWidth", 100);
        row("checkBox_Extended", "QCheckBox", "text", QStringLiteral("Extended Frame"));
        row("checkBox_Extended", "QCheckBox", "checked", false);
        // The check box sits in frame_28, the last widget of frame_24's layout.
        row("checkBox_Extended", "QCheckBox", "parent", QStringLiteral("frame_28"));
        row("frame_23", "QFrame", "layoutOrder",
            QStringList{"groupBox_boot_mode", "groupBox_control"});
        row("groupBox_boot_mode", "QGroupBox", "title", QStringLiteral("Configuration"));
        row("label_boot_mode", "QLabel", "text",
            QStringLiteral("Open connection to motor and set its state to boot mode allowing "
                           "configuration and firmware upgrades."));
        row("label_boot_mode", "QLabel", "wordWrap", true);
        row("label_boot_mode", "QLabel", "margin", 9);
        row("label_boot_mode", "QLabel", "parent", QStringLiteral("groupBox_boot_mode"));
        row("pushButton_openConfiguration", "QPushButton", "text",
            QStringLiteral("Open Configuration"));
        row("pushButton_openConfiguration", "QPushButton", "minimumHeight", 42);
        row("pushButton_openConfiguration", "QPushButton", "parent",
            QStringLiteral("groupBox_boot_mode"));
        row("groupBox_control", "QGroupBox", "title", QStringLiteral("Control"));
        row("label_4", "QLabel", "text",
            QStringLiteral("Open connection to motor for normal motor control"));
        row("label_4", "QLabel", "wordWrap", true);
        row("label_4", "QLabel", "margin", 9);
        row("pushButton_openControl", "QPushButton", "text", QStringLiteral("Open Control"));
        row("pushButton_openControl", "QPushButton", "minimumHeight", 42);
        row("pushButton_openControl", "QPushButton", "parent", QStringLiteral("groupBox_control"));
        row("frame_coil_test", "QFrame", "layoutOrder",
            QStringList{"pushButton_open_coil_test", "label_coil_test"});
        row("pushButton_open_coil_test", "QPushButton", "text", QStringLiteral("Open Coil Test"));
        row("label_coil_test", "QLabel", "text",
            QStringLiteral("Start coil test on device. Note: Only works with special firmware!"));
        row("label_spacer", "QLabel", "text", QString());
        // Nothing may follow the spacer label in the page's layout, spacers included, because
        // isLastInLayout counts every item.
        row("label_spacer", "QLabel", "isLastInLayout", true);

        // Action page
        row("action_choose_tab", "QWidget", "layoutOrder",
            QStringList{"refresh_btn", "groupVerson", "groupProduction", "frame_16"});
        row("refresh_btn", "QPushButton", "text", QStringLiteral("Refresh"));
        row("refresh_btn", "QPushButton", "maximumWidth", 70);
        row("refresh_btn", "QPushButton", "flat", false);
        // This only holds when initTestCase has registered the resources the icon comes from.
        row("refresh_btn", "QPushButton", "iconLoaded", true);
        row("groupVerson", "QGroupBox", "title", QStringLiteral("Firmware version"));
        row("groupVerson", "QGroupBox", "maximumHeight", 120);
        row("groupVerson", "QGroupBox", "layoutClass", QStringLiteral("QGridLayout"));
        row("labelApp", "QLabel", "text", QStringLiteral("Application:"));
        // The grid cells are "row,column"; the application row sits above the bootloader row in
        // the group's grid.
        row("labelApp", "QLabel", "gridCell", QStringLiteral("1,0"));
        row("lineEditAppVersion", "QLineEdit", "text", QString());
        row("lineEditAppVersion", "QLineEdit", "readOnly", true);
        row("lineEditAppVersion", "QLineEdit", "gridCell", QStringLiteral("1,1"));
        row("labelBoot", "QLabel", "text", QStringLiteral("Bootloader:"));
        row("labelBoot", "QLabel", "gridCell", QStringLiteral("4,0"));
        row("lineEditBootVersion", "QLineEdit", "text", QString());
        row("lineEditBootVersion", "QLineEdit", "readOnly", true);
        row("lineEditBootVersion", "QLineEdit", "gridCell", QStringLiteral("4,1"));
        row("groupProduction", "QGroupBox", "title", QStringLiteral("Production data"));
        row("groupProduction", "QGroupBox", "maximumHeight", 70);
        row("groupProduction", "QGroupBox", "layoutOrder",
            QStringList{"label_Production", "lineEditProductionInfo", "button_production"});
        row("label_Production", "QLabel", "text", QStringLiteral("Info:"));
        row("lineEditProductionInfo", "QLineEdit", "text", QString());
        row("button_production", "QPushButton", "text", QStringLiteral("Configure"));
        // The left and right margins of frame_16's layout, in that order.
        row("frame_16", "QFrame", "leftRightMargins", QStringLiteral("300,100"));
        row("frame_16", "QFrame", "layoutOrder",
            QStringList{"button_motorcontrol", "button_flashing", "button_parameters"});
        // The doubled ampersand in the stored text is shown as one; doubledAmpersandsShowOne
        // checks this.
        row("button_motorcontrol", "QPushButton", "text", QStringLiteral("Motor Control && Data"));
        row("button_motorcontrol", "QPushButton", "minimumHeight", 42);
        row("button_motorcontrol", "QPushButton", "maximumWidth", 300);
        row("button_flashing", "QPushButton", "text", QStringLiteral("Update firmware"));
        row("button_flashing", "QPushButton", "minimumHeight", 42);
        row("button_flashing", "QPushButton", "maximumWidth", 300);
        row("button_parameters", "QPushButton", "text",
            QStringLiteral("View or Change parameters"));
        row("button_parameters", "QPushButton", "minimumHeight", 42);
        row("button_parameters", "QPushButton", "maximumWidth", 300);

        // Motor-control page
        row("action_control_tab", "QWidget", "layoutOrder",
            QStringList{"frame_3", "frame_2", "frame_30", "tableWidget_2"});
        row("frame_3", "QFrame", "minimumHeight", 100);
        row("frame_3", "QFrame", "maximumHeight", 100);
        row("frame_3", "QFrame", "layoutOrder",
            QStringList{"frame_4", "frame_29", "frame_5", "frame_11", "frame_6", "frame_9",
                        "frame_7", "checkBox_ExtendedFrame", "frame_8"});
        row("frame_4", "QFrame", "layoutOrder", QStringList{"label_CANID", "lineEdit_CANID"});
        row("label_CANID", "QLabel", "text", QStringLiteral("Motor RX"));
        row("lineEdit_CANID", "QLineEdit", "text", QStringLiteral("0x12"));
        row("lineEdit_CANID", "QLineEdit", "maximumWidth", 50);
        row("lineEdit_CANID", "QLineEdit", "inputMask", QString());
        row("frame_29", "QFrame", "layoutOrder", QStringList{"label_CANID_2", "lineEdit_CANID_2"});
        row("label_CANID_2", "QLabel", "text", QStringLiteral("Motor TX"));
        row("lineEdit_CANID_2", "QLineEdit", "text", QStringLiteral("0x64"));
        row("lineEdit_CANID_2", "QLineEdit", "maximumWidth", 50);
        row("lineEdit_CANID_2", "QLineEdit", "inputMask", QString());
        row("frame_5", "QFrame", "layoutOrder",
            QStringList{"label_throttle_mode", "comboBox_SW_enable"});
        row("label_throttle_mode", "QLabel", "text", QStringLiteral("SW enable"));
        row("comboBox_SW_enable", "QComboBox", "items", QStringList{"OFF", "ON"});
        row("comboBox_SW_enable", "QComboBox", "currentIndex", 0);
        row("frame_11", "QFrame", "layoutOrder",
            QStringList{"label_control_mode", "comboBox_control_mode"});
        row("label_control_mode", "QLabel", "text", QStringLiteral("Control mode"));
        row("comboBox_control_mode", "QComboBox", "items",
            QStringList{"DEFAULT", "TORQUE", "SPEED"});
        row("frame_6", "QFrame", "layoutOrder",
            QStringList{"label_throttle_value", "spinBox_control_value"});
        row("label_throttle_value", "QLabel", "text", QStringLiteral("Control value"));
        row("spinBox_control_value", "QSpinBox", "minimum", -10000);
        row("spinBox_control_value", "QSpinBox", "maximum", 10000);
        row("spinBox_control_value", "QSpinBox", "value", 0);
        row("frame_9", "QFrame", "layoutOrder",
            QStringList{"label_mode_selection", "comboBox_mode_selection"});
        row("label_mode_selection", "QLabel", "text", QStringLiteral("Motor mode"));
        row("comboBox_mode_selection", "QComboBox", "items",
            QStringList{"NORMAL", "BOOST", "REVERSE"});
        row("frame_7", "QFrame", "layoutOrder", QStringList{"label_interval", "lineEdit_interval"});
        row("label_interval", "QLabel", "text", QStringLiteral("Interval (ms)"));
        row("lineEdit_interval", "QLineEdit", "text", QStringLiteral("20"));
        row("lineEdit_interval", "QLineEdit", "maximumWidth", 50);
        row("checkBox_ExtendedFrame", "QCheckBox", "text", QStringLiteral("Extended"));
        row("checkBox_ExtendedFrame", "QCheckBox", "checked", false);
        row("pushButton_start", "QPushButton", "text", QStringLiteral("START"));
        row("pushButton_start", "QPushButton", "maximumSize", QSize(100, 100));
        row("pushButton_start", "QPushButton", "parent", QStringLiteral("frame_8"));
        row("frame_2", "QFrame", "layoutOrder", QStringList{"tableWidget", "frame_12"});
        row("tableWidget", "QTableWidget", "maximumHeight", 200);
        row("tableWidget", "QTableWidget", "columns",
            QStringList{"CANID", "data", "count", "interval"});
        row("tableWidget", "QTableWidget", "rowCount", 0);
        row("frame_12", "QFrame", "layoutOrder", QStringList{"frame_13"});
        row("frame_13", "QFrame", "maximumHeight", 100);
        row("frame_13", "QFrame", "layoutOrder", QStringList{"label_debug_mode", "comboBox_debug"});
        row("label_debug_mode", "QLabel", "text", QStringLiteral("Debug mode"));
        row("comboBox_debug", "QComboBox", "items", QStringList{"OFF", "ON"});
        row("frame_30", "QFrame", "layoutOrder",
            QStringList{"lblRPM", "lblTorque", "lblPower", "lblError", "lblWarning"});
        // The five telemetry labels share the same placeholder text, width and 15-point font.
        for (const char *name : {"lblRPM", "lblTorque", "lblPower", "lblError", "lblWarning"}) {
            row(name, "QLabel", "text", QStringLiteral("--"));
            row(name, "QLabel", "maximumWidth", 150);
            row(name, "QLabel", "pointSize", 15);
        }
        // Vertical header texts "1" to "15", one per telemetry row.
        QStringList rowHeaders;
        for (int i = 1; i <= 15; ++i)
            rowHeaders << QString::number(i);
        row("tableWidget_2", "QTableWidget", "maximumWidth", 1053);
        row("tableWidget_2", "QTableWidget", "sortingEnabled", false);
        row("tableWidget_2", "QTableWidget", "columns",
            QStringList{"Description", "data", "Description", "Data", "Description", "Data"});
        row("tableWidget_2", "QTableWidget", "rows", rowHeaders);

        // Production page
        row("production_tab", "QWidget", "layoutOrder", QStringList{"groupBoxProductionInfo"});
        row("groupBoxProductionInfo", "QGroupBox", "title", QStringLiteral("Info generator"));
        row("groupBoxProductionInfo", "QGroupBox", "layoutOrder",
            QStringList{"frame_17", "frame_18", "frame_19", "frame_20", "frame_21", "frame_25"});
        row("frame_17", "QFrame", "layoutOrder",
            QStringList{"labelProdInfoAppName", "lineEditProdInfoAppName"});
        row("labelProdInfoAppName", "QLabel", "text", QStringLiteral("Application Name:"));
        row("lineEditProdInfoAppName", "QLineEdit", "text", QStringLiteral("ZelDriveA7"));
        row("frame_18", "QFrame", "layoutOrder",
            QStringList{"labelProdInfoDate", "dateEditProdInfoDate"});
        row("labelProdInfoDate", "QLabel", "text", QStringLiteral("Production Date:"));
        // Date and format are compared with a default QDateEdit, so the form must leave both at
        // Qt's defaults, whatever that Qt version uses.
        row("dateEditProdInfoDate", "QDateEdit", "date", QDateEdit().date());
        row("dateEditProdInfoDate", "QDateEdit", "displayFormat", QDateEdit().displayFormat());
        row("frame_19", "QFrame", "layoutOrder",
            QStringList{"labelProdInfoSerial", "spinBoxProdInfoSerial"});
        row("labelProdInfoSerial", "QLabel", "text", QStringLiteral("Serial Number:"));
        row("spinBoxProdInfoSerial", "QSpinBox", "minimum", 0);
        row("spinBoxProdInfoSerial", "QSpinBox", "maximum", 99999999);
        row("frame_20", "QFrame", "layoutOrder",
            QStringList{"labelProdInfoData", "lineEditProdInfoData"});
        row("labelProdInfoData", "QLabel", "text", QStringLiteral("Generated string:"));
        row("lineEditProdInfoData", "QLineEdit", "readOnly", true);
        row("frame_21", "QFrame", "layoutOrder", QStringList{"pushButtonProdInfoWrite"});
        row("pushButtonProdInfoWrite", "QPushButton", "text",
            QStringLiteral("Write generated string as production info"));
        row("pushButtonProdInfoWrite", "QPushButton", "minimumHeight", 42);
        row("frame_25", "QFrame", "layoutOrder",
            QStringList{"comboBox_secure_cmd", "pushButton_ExecuteSecureCmd"});
        row("comboBox_secure_cmd", "QComboBox", "items",
            QStringList{"Check and temporarily disable flash protection",
                        "Install flash protection", "Resume flash protection", "Erase UCB"});
        row("pushButton_ExecuteSecureCmd", "QPushButton", "text",
            QStringLiteral("Execute Secure Command"));

        // Flashing page
        row("flashing_tab", "QWidget", "layoutOrder",
            QStringList{"frame_10", "checkBox_AutoDownload", "groupFile", "memo_flash_progress",
                        "progressBar", "flashButton", "upgradeButton"});
        // frame_10 has no layout of its own.
        row("frame_10", "QFrame", "hasLayout", false);
        row("checkBox_AutoDownload", "QCheckBox", "text",
            QStringLiteral("Automatic download and reboot"));
        row("checkBox_AutoDownload", "QCheckBox", "checked", true);
        row("groupFile", "QGroupBox", "title", QStringLiteral("Select fw file"));
        row("groupFile", "QGroupBox", "layoutOrder",
            QStringList{"lineEditFilePath", "browseButton"});
        row("lineEditFilePath", "QLineEdit", "text", QString());
        row("browseButton", "QPushButton", "text", QStringLiteral("Browse"));
        row("browseButton", "QPushButton", "minimumSize", QSize(80, 42));
        row("memo_flash_progress", "QTextEdit", "plainText", QString());
        // The progress bar starts at the form's value of 24, not at 0.
        row("progressBar", "QProgressBar", "value", 24);
        row("flashButton", "QPushButton", "text",
            QStringLiteral("Flash -> Download firmware to motor internal flash buffer"));
        row("flashButton", "QPushButton", "minimumHeight", 42);
        row("upgradeButton", "QPushButton", "text",
            QStringLiteral("Upgrade Firmware -> Apply downloaded firmware "));
        row("upgradeButton", "QPushButton", "minimumHeight", 42);

        // Parameters page
        row("parameters_tab", "QWidget", "layoutOrder",
            QStringList{"groupFileParams", "frame_filter", "frame_locked", "scrollArea"});
        row("groupFileParams", "QGroupBox", "title", QStringLiteral("Load parameters from file"));
        row("groupFileParams", "QGroupBox", "maximumHeight", 80);
        row("groupFileParams", "QGroupBox", "layoutOrder",
            QStringList{"lineEditParamsFilePath", "loadParamsFileButton", "SendParametersButton"});
        row("lineEditParamsFilePath", "QLineEdit", "text", QString());
        row("loadParamsFileButton", "QPushButton", "text", QStringLiteral("Open file"));
        row("loadParamsFileButton", "QPushButton", "minimumSize", QSize(80, 42));
        row("SendParametersButton", "QPushButton", "text", QStringLiteral("Write"));
        row("SendParametersButton", "QPushButton", "minimumSize", QSize(80, 42));
        row("frame_filter", "QFrame", "styleSheet", QString());
        row("frame_filter", "QFrame", "layoutClass", QStringLiteral("QHBoxLayout"));
        row("frame_locked", "QFrame", "layoutOrder",
            QStringList{"label_AdminModeNote", "pushButtonEncrypt"});
        row("label_AdminModeNote", "QLabel", "text", QStringLiteral("Admin mode enabled!"));
        row("label_AdminModeNote", "QLabel", "align", int(Qt::AlignCenter));
        row("pushButtonEncrypt", "QPushButton", "text", QStringLiteral("Encrypt"));
        // An int here, because propertyOf turns ScrollBarPolicy values into ints.
        row("scrollArea", "QScrollArea", "verticalScrollBarPolicy", int(Qt::ScrollBarAlwaysOn));
        row("scrollArea", "QScrollArea", "widgetResizable", true);
        row("scrollArea", "QScrollArea", "scrollWidget", QStringLiteral("scrollAreaParams"));
        row("scrollAreaParams", "QWidget", "layoutOrder", QStringList{"widget_params"});
        // widget_params has no layout, so the one set in layoutsLeftForTheWindow is accepted.
        row("widget_params", "QWidget", "hasLayout", false);

        // Coil-test page
        row("coil_test_tab", "QWidget", "layoutOrder", QStringList{"groupBox_coil_test"});
        row("groupBox_coil_test", "QGroupBox", "title", QStringLiteral("Coil test"));
        row("groupBox_coil_test", "QGroupBox", "layoutClass", QStringLiteral("QHBoxLayout"));
        row("groupBox_coil_test", "QGroupBox", "layoutOrder",
            QStringList{"frame_14", "coil_chart_widget"});
        row("frame_14", "QFrame", "minimumWidth", 170);
        row("frame_14", "QFrame", "maximumWidth", 170);
        row("frame_14", "QFrame", "layoutOrder",
            QStringList{"groupBox_coil_enable", "groupBox_Test"});
        row("coil_chart_widget", "QWidget", "hasLayout", false);
        row("groupBox_coil_enable", "QGroupBox", "title", QStringLiteral("Enable"));
        row("groupBox_coil_enable", "QGroupBox", "minimumHeight", 150);
        row("groupBox_coil_enable", "QGroupBox", "maximumHeight", 150);
        row("groupBox_coil_enable", "QGroupBox", "layoutOrder",
            QStringList{"frame_15", "frame_31", "frame_32", "frame_33"});
        row("groupBox_Test", "QGroupBox", "title", QStringLiteral("Set && Capture"));
        row("groupBox_Test", "QGroupBox", "minimumHeight", 230);
        row("groupBox_Test", "QGroupBox", "maximumHeight", 230);
        row("groupBox_Test", "QGroupBox", "layoutOrder",
            QStringList{"frame_34", "frame_35", "frame_36", "frame_37", "label",
                        "spinBox_SignalTime", "pushButton_CoilTestInit"});
        row("label", "QLabel", "text", QStringLiteral("Signal time (ms):"));
        // This label is aligned to the bottom left, unlike the vertically centred labels
        // elsewhere.
        row("label", "QLabel", "align", int(Qt::AlignBottom | Qt::AlignLeading | Qt::AlignLeft));
        row("spinBox_SignalTime", "QSpinBox", "minimum", 0);
        row("spinBox_SignalTime", "QSpinBox", "maximum", 60000);
        row("spinBox_SignalTime", "QSpinBox", "value", 1000);
        row("pushButton_CoilTestInit", "QPushButton", "text", QStringLiteral("Start"));
        // Indexed by set, for example set 1 with coil 'B' gives label "2B", checkBoxEnable_2B in
        // frame_31 and checkBoxCoil_2B in frame_35.
        const char *enableFrames[] = {"frame_15", "frame_31", "frame_32", "frame_33"};
        const char *testFrames[] = {"frame_34", "frame_35", "frame_36", "frame_37"};
        for (int set = 0; set < 4; ++set) {
            for (const char coil : {'A', 'B', 'C'}) {
                const QString label = QStringLiteral("%1%2").arg(set + 1).arg(coil);
                // A string literal plus a QByteArray gives a QByteArray, whose constData names the
                // row and the object.
                const QByteArray enable = "checkBoxEnable_" + label.toLatin1();
                const QByteArray test = "checkBoxCoil_" + label.toLatin1();
                row(enable.constData(), "QCheckBox", "text", label);
                row(enable.constData(), "QCheckBox", "checked", false);
                row(enable.constData(), "QCheckBox", "parent",
                    QString::fromLatin1(enableFrames[set]));
                row(test.constData(), "QCheckBox", "text", label);
                // Only the first set's capture boxes, 1A to 1C, start checked; every enable box
                // starts unchecked.
                row(test.constData(), "QCheckBox", "checked", set == 0);
                row(test.constData(), "QCheckBox", "parent", QString::fromLatin1(testFrames[set]));
            }
        }

        // Every frame that groups widgets is drawn as a raised panel.
        for (const char *frame :
             {"frame_logo",   "frame_bg",     "frame",    "frame_22",        "frame_26",
              "frame_24",     "frame_28",     "frame_23", "frame_coil_test", "frame_16",
              "frame_3",      "frame_4",      "frame_29", "frame_5",         "frame_11",
              "frame_6",      "frame_9",      "frame_7",  "frame_8",         "frame_2",
              "frame_12",     "frame_13",     "frame_30", "frame_17",        "frame_18",
              "frame_19",     "frame_20",     "frame_21", "frame_25",        "frame_10",
              "frame_filter", "frame_locked", "frame_14", "frame_15",        "frame_31",
              "frame_32",     "frame_33",     "frame_34", "frame_35",        "frame_36",
              "frame_37",     "frame_nav"})
            row(frame, "QFrame", "frameLook", QStringLiteral("StyledPanel,Raised"));
    }

    // Finds the object by name, checks its exact class, and compares one property or derived view
    // with the expected value.
    void widgets()
    {
        QFETCH(QString, object);
        QFETCH(QString, cls);
        QFETCH(QString, prop);
        QFETCH(QVariant, expected);

        // findChild searches only the window's descendants, so the window itself is matched by its
        // own object name.
        QObject *obj =
            object == window->objectName() ? window.get() : window->findChild<QObject *>(object);
        QVERIFY2(obj, qPrintable(object));
        // The class name must match exactly, so a subclass or a promoted widget fails here.
        QCOMPARE(QString::fromLatin1(obj->metaObject()->className()), cls);
        const QVariant actual = propertyOf(obj, prop);
        if (actual != expected) {
            // Both values are logged before failing, so the difference shows in the output.
            qWarning() << "actual" << actual << "expected" << expected;
            QFAIL("property differs");
        }
    }

    void pages()
    {
        const QStringList names{"connection_tab", "action_choose_tab", "action_control_tab",
                                "production_tab", "flashing_tab",      "parameters_tab",
                                "coil_test_tab"};
        const QStringList texts{"Connection", "Action",     "Control",  "Production",
                                "Flashing",   "Parameters", "Coil Test"};
        QTabWidget *tabs = ui->tabWidget;
        QCOMPARE(tabs->count(), names.size());
        for (int i = 0; i < tabs->count(); ++i) {
            QCOMPARE(tabs->widget(i)->objectName(), names.at(i));
            QCOMPARE(tabs->tabText(i), texts.at(i));
        }
        // The same page as currentIndex 5 in widgets_data, checked here through the widget.
        QCOMPARE(tabs->currentWidget(), ui->parameters_tab);
    }

    void telemetryDescriptions_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("texts");
        const QList<QStringList> rows{
            {"Control Value", "DC voltage", "Iq"},
            {"Control Mode", "CPU Time", "Inv 1A Cur"},
            {"Motor Mode", "CPU Temp", "Inv 1C Cur"},
            {"SW Enable", "Hall Temp", "Inv 2A Cur"},
            {"Motor State", "Inv1 Temp", "Inv 2C Cur"},
            {"Motor Torque", "Inv2 Temp", "Inv 3A Cur"},
            {"Motor RPM", "Inv3 Temp", "Inv 3C Cur"},
            {"Motor Temp", "Inv4 Temp", "Inv 4A Cur"},
            {"Inv Peak Cur", "Inv5 Temp", "Inv 4C Cur"},
            {"Motor Power", "Inv6 Temp", "Inv 5A Cur"},
            {"Warning Code", "Inv1 Peak Cur", "Inv 5C Cur"},
            {"Error Code", "Inv2 Peak Cur", "Inv 6A Cur"},
            {"Position", "Inv3 Peak Cur", "Inv 6C Cur"},
            {"Angle", "Inv4 Peak Cur", "Inv 7A Cur"},
            {"Hall Sector", "Id", "AbsPos"},
        };
        // r is the 0-based table row; the row name uses r + 1 to match the vertical header text.
        for (int r = 0; r < rows.size(); ++r)
            QTest::addRow("row %d", r + 1) << r << rows.at(r);
    }

    void telemetryDescriptions()
    {
        QFETCH(int, row);
        QFETCH(QStringList, texts);
        const QTableWidget *t = ui->tableWidget_2;
        // 15 rows of three description and data pairs each.
        QCOMPARE(t->rowCount(), 15);
        QCOMPARE(t->columnCount(), 6);
        for (int i = 0; i < 3; ++i) {
            // Descriptions sit in columns 0, 2 and 4, and their data cells in 1, 3 and 5.
            const QTableWidgetItem *description = t->item(row, 2 * i);
            QVERIFY(description);
            QCOMPARE(description->text(), texts.at(i));
            // The value cells are left for the decoded telemetry.
            QVERIFY(!t->item(row, 2 * i + 1));
        }
    }

    void spinBoxLimits_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<int>("input");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("typed");
        // Typing refuses the key that would leave the range, so the digits before it remain.
        QTest::newRow("serial largest")
            << "spinBoxProdInfoSerial" << 99999999 << 99999999 << 99999999;
        // Typing 100000000 keeps 10000000: the ninth digit would go past 99999999 and is refused.
        QTest::newRow("serial one over")
            << "spinBoxProdInfoSerial" << 100000000 << 99999999 << 10000000;
        // With a minimum of 0 the minus sign is refused, so only the 1 is kept.
        QTest::newRow("serial negative") << "spinBoxProdInfoSerial" << -1 << 0 << 1;
        QTest::newRow("signal time zero") << "spinBox_SignalTime" << 0 << 0 << 0;
        QTest::newRow("signal time largest") << "spinBox_SignalTime" << 60000 << 60000 << 60000;
        // Typing 60001 keeps 6000: the final 1 would make 60001, over the 60000 maximum.
        QTest::newRow("signal time one over") << "spinBox_SignalTime" << 60001 << 60000 << 6000;
        QTest::newRow("signal time negative") << "spinBox_SignalTime" << -1 << 0 << 1;
    }

    void spinBoxLimits()
    {
        QFETCH(QString, object);
        QFETCH(int, input);
        QFETCH(int, stored);
        QFETCH(int, typed);
        auto *spin = window->findChild<QSpinBox *>(object);
        QVERIFY(spin);

        // setValue clamps to the range, which gives the stored column.
        spin->setValue(input);
        QCOMPARE(spin->value(), stored);

        // Minimum plus 7, that is 7 for both boxes, differs from every typed expectation, so a
        // refused entry cannot pass by chance.
        spin->setValue(spin->minimum() + 7);
        // Selecting all makes the first key replace the old text instead of adding to it.
        spin->selectAll();
        QTest::keyClicks(spin, QString::number(input));
        // Enter commits the typed text so that value() reflects it.
        QTest::keyClick(spin, Qt::Key_Enter);
        QCOMPARE(spin->value(), typed);
    }

    void doubledAmpersandsShowOne_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("shown");
        QTest::newRow("motor control button") << "button_motorcontrol"
                                              << "Motor Control & Data";
        QTest::newRow("capture group") << "groupBox_Test"
                                       << "Set & Capture";
    }

    void doubledAmpersandsShowOne()
    {
        QFETCH(QString, object);
        QFETCH(QString, shown);
        QWidget *w = window->findChild<QWidget *>(object);
        QVERIFY(w);
        QString text;
        if (auto *button = qobject_cast<QAbstractButton *>(w))
            text = button->text();
        else
            text = qobject_cast<QGroupBox *>(w)->title();
        // A doubled ampersand is no mnemonic, so the text gives no shortcut.
        QVERIFY(QKeySequence::mnemonic(text).isEmpty());
        // A doubled ampersand is the escape for one shown ampersand.
        QCOMPARE(QString(text).replace(QLatin1String("&&"), QLatin1String("&")), shown);
        // Exactly one doubled pair, so no single ampersand remains that could become a shortcut.
        QCOMPARE(text.count(QLatin1Char('&')), 2);
    }

    void noMnemonicsOrToolTips()
    {
        const auto widgets = window->findChildren<QWidget *>();
        int texts = 0;
        for (QWidget *w : widgets) {
            // No widget of the form may carry a tool tip.
            QVERIFY2(w->toolTip().isEmpty(), qPrintable(w->objectName()));
            QString text;
            if (auto *button = qobject_cast<QAbstractButton *>(w))
                text = button->text();
            else if (auto *group = qobject_cast<QGroupBox *>(w))
                text = group->title();
            else if (auto *label = qobject_cast<QLabel *>(w))
                text = label->text();
            else
                continue;
            // Only buttons, group boxes and labels are counted and checked for mnemonics.
            ++texts;
            QVERIFY2(QKeySequence::mnemonic(text).isEmpty(), qPrintable(w->objectName()));
        }
        // Keeps the loop from passing while it has checked almost nothing.
        QVERIFY(texts > 80);
        // Tab titles are checked separately, since they belong to no widget found above.
        for (int i = 0; i < ui->tabWidget->count(); ++i)
            QVERIFY(QKeySequence::mnemonic(ui->tabWidget->tabText(i)).isEmpty());
    }

    void textsUseTheWindowsTranslationContext()
    {
        MarkingTranslator translator;
        // The translator has to be installed before setupUi, because setupUi sets every text
        // through the translation call.
        QVERIFY(QCoreApplication::installTranslator(&translator));
        QMainWindow marked;
        Ui::FlashLoader form;
        form.setupUi(&marked);
        // Removed at once, so that the retranslateUi call below sees only the plain texts.
        QCoreApplication::removeTranslator(&translator);

        QCOMPARE(marked.windowTitle(), QStringLiteral("<ZEL Flash Tool v2.6.2 Beta>"));
        QCOMPARE(form.actionAbout_ZEL_Flash_Tool->text(), QStringLiteral("<About ZEL Flash Tool>"));
        QCOMPARE(form.tabWidget->tabText(6), QStringLiteral("<Coil Test>"));
        // The ampersand escape reaches the translator unchanged and stays inside the markers.
        QCOMPARE(form.groupBox_Test->title(), QStringLiteral("<Set && Capture>"));
        QCOMPARE(form.label_2->text(), QStringLiteral("<CAN baudrate:>"));
        QCOMPARE(form.comboBox_secure_cmd->itemText(3), QStringLiteral("<Erase UCB>"));
        QCOMPARE(form.tableWidget->horizontalHeaderItem(3)->text(), QStringLiteral("<interval>"));
        QCOMPARE(form.tableWidget_2->verticalHeaderItem(14)->text(), QStringLiteral("<15>"));
        QCOMPARE(form.tableWidget_2->item(14, 4)->text(), QStringLiteral("<AbsPos>"));
        // The line edit's default text also goes through the window's context, so a translator
        // could change it.
        QCOMPARE(form.lineEdit_motor_CANID->text(), QStringLiteral("<0x12>"));

        // Retranslating without the translator restores the plain texts in place.
        form.retranslateUi(&marked);
        // retranslateUi sets the texts again on the same items, table cells and combo entries
        // included.
        QCOMPARE(form.tableWidget_2->item(0, 0)->text(), QStringLiteral("Control Value"));
        QCOMPARE(form.comboBox_baud->itemText(0), QStringLiteral("125 kbit/s"));
        // The combo entries are replaced, not added again, so the count stays at 4.
        QCOMPARE(form.comboBox_baud->count(), 4);
    }

    void layoutsLeftForTheWindow()
    {
        // The window installs its own layouts here; a layout from the form would refuse them.
        for (QWidget *host : {ui->widget_params, ui->coil_chart_widget}) {
            // Qt refuses a second layout on a widget that already has one, so accepting the grid
            // proves the form left these hosts without a layout.
            auto *grid = new QGridLayout;
            host->setLayout(grid);
            QCOMPARE(host->layout(), grid);
        }
        // An empty named layout sits inside frame_filter's layout, ready to be filled.
        auto *filter = window->findChild<QHBoxLayout *>(QStringLiteral("filter_layout"));
        QVERIFY(filter);
        QCOMPARE(filter->count(), 0);
        QVERIFY(ui->frame_filter->layout()->indexOf(filter) >= 0);
    }

    void slotsConnectByName()
    {
        SlotWindow w;
        Ui::FlashLoader form;
        form.setupUi(&w);
        // A simulated click sends press and release, so clicked reaches the slot connected by
        // name.
        QTest::mouseClick(form.pushButton_Exit, Qt::LeftButton);
        QCOMPARE(w.exitClicks, 1);
        // Checking the box sends stateChanged once, carrying Qt::Checked.
        form.checkBoxEnable_1A->setChecked(true);
        QCOMPARE(w.enableStates, QList<int>{Qt::Checked});
    }
};

QTEST_MAIN(TestForm)
#include "tst_form.moc"
