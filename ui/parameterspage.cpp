#include "parameterspage.h"

#include "busydialog.h"
#include "flashloader.h"
#include "parameterreader.h"
#include "paramview.h"
#include "qzellineedit.h"
#include "ui_flashloader.h"
#include "unitjob.h"
#include "windowrecords.h"
#include "workgate.h"
#include "zelcommunication.h"
#include "zelparamfile.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QVector>

#include <exception>

namespace {
constexpr int ResetTicks = 3;
// A parameter in the image the motor is sent: index, type (16 bits each) and value (32 bits).
constexpr int ParameterEntryBytes = 8;
constexpr int ResetTickMs = 1000;
constexpr int HeaderRow = 2;
constexpr int FirstColumn = 1;
constexpr int LastColumn = 5;
const char StoreKeyProperty[] = "store_key";

const QString PageTitle = QStringLiteral("Zel Parameters");
} // namespace

ParametersPage::ParametersPage(FlashLoader &window)
    : WindowPage(window)
{
    connect(&m_countdown, &QTimer::timeout, this, &ParametersPage::resetTick);
    // Edits and values read arrive one by one: the table is marked once they have.
    m_differences.setSingleShot(true);
    m_differences.setInterval(0);
    connect(&m_differences, &QTimer::timeout, this, &ParametersPage::refreshDifferences);
}

ParametersPage::~ParametersPage()
{
    // The group rows are the page's own, not the form's.
    qDeleteAll(params_group_rows);
}

void ParametersPage::enter()
{
    buildTools();
    ui->SendParametersButton->hide();
    ui->lineEditParamsFilePath->clear();
    gui_ParamsClear();
    setLoadedJson(QByteArray());
}

void ParametersPage::buildTools()
{
    if (m_search)
        return;
    auto *row = new QFrame(ui->parameters_tab);
    row->setObjectName(QStringLiteral("frame_param_tools"));
    row->setFrameShape(QFrame::StyledPanel);
    row->setFrameShadow(QFrame::Raised);
    auto *layout = new QHBoxLayout(row);
    m_search = new QLineEdit(row);
    m_search->setObjectName(QStringLiteral("lineEditParamsSearch"));
    m_search->setPlaceholderText(tr("Search names and descriptions"));
    m_search->setClearButtonEnabled(true);
    m_onlyDifferences = new QCheckBox(tr("Only differences"), row);
    m_onlyDifferences->setToolTip(tr("Only the parameters whose value on the motor a write "
                                     "would change"));
    m_changes = new QLabel(row);
    // Room for the longest count it usually shows, so that the box before it stays put as the
    // count changes.
    m_changes->setMinimumWidth(m_changes->fontMetrics().horizontalAdvance(
        tr("%1 values will change").arg(999) + tr(" (%1 not read from the motor)").arg(99)));
    m_readAgain = new QPushButton(tr("Read again"), row);
    m_saveMotorValues = new QPushButton(tr("Save motor values as..."), row);
    // Nothing to read or save until a file is loaded and read: greyed out, saying so.
    setToolButtonsEnabled(false, false);
    layout->addWidget(m_search, 1);
    layout->addWidget(m_onlyDifferences);
    layout->addWidget(m_changes);
    layout->addWidget(m_readAgain);
    layout->addWidget(m_saveMotorValues);
    static_cast<QBoxLayout *>(ui->parameters_tab->layout())->insertWidget(1, row);
    connect(m_search, &QLineEdit::textChanged, this, &ParametersPage::applyRowFilters);
    connect(m_onlyDifferences, &QCheckBox::toggled, this, &ParametersPage::applyRowFilters);
    connect(m_readAgain, &QPushButton::clicked, this, &ParametersPage::readAgainClicked);
    connect(m_saveMotorValues, &QPushButton::clicked, this,
            &ParametersPage::saveMotorValuesClicked);

    // In the admins' frame beside Encrypt, which takes the file on disk as it is: this one keeps
    // what was edited in the table.
    m_saveValues = new QPushButton(tr("Save values as..."), ui->frame_locked);
    m_saveValues->setObjectName(QStringLiteral("pushButtonSaveValues"));
    m_saveValues->setToolTip(tr("A parameter file with the values the table shows, edits "
                                "included"));
    ui->frame_locked->layout()->addWidget(m_saveValues);
    m_saveValues->show(); // added to a frame that may already be shown; hidden with it for users
    connect(m_saveValues, &QPushButton::clicked, this, &ParametersPage::saveValuesClicked);
}

void ParametersPage::differencesLater()
{
    if (!m_differences.isActive())
        m_differences.start();
}

void ParametersPage::refreshDifferences()
{
    if (!m_changes)
        return;
    const ZelParams::WidgetValues &widgets = ZelParams::pageWidgets();
    const bool admin = m_window.AreLockedFeaturesEnabled();
    m_changingRows.clear();
    int unread = 0;
    for (auto it = m_rowParam.cbegin(); it != m_rowParam.cend(); ++it) {
        const ZelParam &p = *it.value();
        const std::optional<quint32> sent = ZelParams::sentField(p, admin, &widgets);
        const std::optional<quint32> onMotor = ZelParams::motorField(p);
        if (sent && !onMotor)
            ++unread;
        const bool changes = sent && onMotor && *sent != *onMotor;
        if (changes)
            m_changingRows.insert(it.key());
        if (p.device_value_label)
            p.device_value_label->setStyleSheet(
                changes ? QStringLiteral("color: #ffcc00; font-weight: bold") : QString());
    }
    if (m_rowParam.isEmpty()) {
        m_changes->clear();
    } else {
        QString text = m_changingRows.size() == 1
                           ? tr("1 value will change")
                           : tr("%1 values will change").arg(m_changingRows.size());
        if (unread > 0)
            text += tr(" (%1 not read from the motor)").arg(unread);
        m_changes->setText(text);
    }
    bool anyRead = false;
    for (const ZelParam *p : qAsConst(m_rowParam))
        anyRead |= p->value_on_device.isValid();
    setToolButtonsEnabled(!m_loadedJson.isEmpty() && !m_window.adminOffline(),
                          !m_loadedJson.isEmpty() && anyRead);
    if (m_onlyDifferences->isChecked())
        applyRowFilters();
}

void ParametersPage::setToolButtonsEnabled(bool readAgain, bool saveMotorValues)
{
    m_readAgain->setEnabled(readAgain);
    m_readAgain->setToolTip(
        readAgain ? tr("Reads the motor's values again; the file and the edits stay")
        : m_loadedJson.isEmpty()
            ? tr("Load a parameter file first: its parameters are the ones read")
            : tr("The motor is not connected: go Back and open the configuration"));
    m_saveMotorValues->setEnabled(saveMotorValues);
    m_saveMotorValues->setToolTip(
        saveMotorValues ? tr("A parameter file with the values read from the motor: a backup "
                             "before a write")
                        : tr("Load a parameter file first: the values its parameters have on "
                             "the motor are saved, once read"));
}

void ParametersPage::setLoadedJson(const QByteArray &json)
{
    m_loadedJson = json;
    if (m_saveValues)
        m_saveValues->setEnabled(!json.isEmpty());
}

QGridLayout *ParametersPage::grid()
{
    // Built when the page is first shown: a window that never shows it has no table.
    if (!param_grid) {
        param_grid = new QGridLayout;
        param_grid->setSizeConstraint(QLayout::SetMinimumSize);
        ui->widget_params->setLayout(param_grid);
    }
    return param_grid;
}

void ParametersPage::loadClicked()
{
    // A read or write under way keeps its table, and a motor restarting is not read; a click
    // that slips through changes nothing.
    if (m_gate->busy() || m_countdown.isActive())
        return;
    QString startFolder =
        m_window.settingsStore().value(QStringLiteral("settings_path")).toString();
    if (startFolder.isEmpty())
        startFolder = QDir::currentPath();
    const QString filter = m_window.AreLockedFeaturesEnabled()
                               ? tr("Zel Motor Parameters (*.zel *.zfs)")
                               : tr("Zel Motor Parameters (*.zfs)");
    const QString path = QFileDialog::getOpenFileName(&m_window, tr("Select Zel Parameters file"),
                                                      startFolder, filter);
    m_window.settingsStore().setValue(QStringLiteral("settings_path"),
                                      QFileInfo(path).dir().path());
    ui->lineEditParamsFilePath->setText(path);
    if (!QFileInfo::exists(path))
        return;

    gui_ParamsClear();
    ui->SendParametersButton->hide();
    const ZelParamFileResult loaded =
        ZelParamFile::load(*m_window.paramStore(), path, m_window.AreLockedFeaturesEnabled());
    setLoadedJson(loaded.ok() ? loaded.data : QByteArray());
    if (!loaded.ok()) {
        QMessageBox box(QMessageBox::Critical, loaded.title, loaded.message, QMessageBox::Ok,
                        &m_window);
        box.setInformativeText(loaded.detail);
        box.exec();
    }
    for (auto &object : m_window.paramStore()->map_objects) {
        for (auto &entry : object.second) {
            if (!m_window.AreLockedFeaturesEnabled() &&
                ZelParams::isPrivateScope(entry.second->scope))
                continue;
            QString key = entry.first;
            gui_AddParam(key, *entry.second);
        }
    }
    gui_AddSpacer();
    fitColumns();
    ReadParameters();
    oncheckbox_filter_clicked(0);
    refreshDifferences();
    // Writing is offered once the motor has answered the read of a file that loaded.
    ui->SendParametersButton->setVisible(loaded.ok() && m_paramsReadAnswered &&
                                         !m_window.adminOffline());
}

void ParametersPage::gui_AddParam(QString &key, ZelParam &param)
{
    const QString group = ParamView::groupOf(key);
    if (!group.isEmpty() && !param_groups_filter.contains(group)) {
        param_groups_filter.append(group);
        const QString title = m_window.paramStore()->titles.value(group);
        auto *box = new QCheckBox(title.isEmpty() ? group : title, ui->widget_params);
        box->setStyleSheet(QStringLiteral("font-weight: bold; color: #2ad2ca"));
        box->setProperty(StoreKeyProperty, group);
        box->setChecked(!filter_checkbox_first_checked);
        ui->filter_layout->addWidget(box);
        connect(box, &QCheckBox::stateChanged, this, &ParametersPage::oncheckbox_filter_clicked);
        filter_checkbox_first_checked = true;
    }

    if (grid()->rowCount() == 1) {
        const QString headers[] = {QStringLiteral(" Name "), QStringLiteral(" Unit "),
                                   QStringLiteral(" OnMotor "), QStringLiteral(" Value "),
                                   QStringLiteral(" min/max ")};
        for (int c = 0; c < 5; ++c) {
            auto *header = new QLabel(headers[c], ui->widget_params);
            header->setStyleSheet(QStringLiteral(
                "QLabel { background-color : gray; qproperty-alignment: AlignCenter; }"));
            if (c == 0)
                header->setFixedHeight(20);
            header->hide();
            grid()->addWidget(header, HeaderRow, FirstColumn + c);
        }
    }

    const int row = grid()->rowCount() + 1;
    if (!group.isEmpty()) {
        QList<int> *&rows = params_group_rows[group];
        if (!rows)
            rows = new QList<int>;
        rows->append(row);
    }

    QWidget *parent = ui->widget_params;
    // Hidden before they join the grid: only the group filter shows rows, and hiding them once
    // placed would look every cell up in the grid again.
    const auto place = [this, row](QWidget *w, int column) {
        w->hide();
        grid()->addWidget(w, row, column);
    };
    auto *name = new QLabel(param.desc, parent);
    // A long name wraps within its column instead of running into the unit beside it.
    name->setWordWrap(true);
    // The key says where the parameter sits; the description may be cut by the column.
    name->setToolTip(param.desc.isEmpty() ? key : key + QStringLiteral(": ") + param.desc);
    place(name, 1);
    m_rowParam.insert(row, &param);
    m_rowText.insert(row, (key + QLatin1Char(' ') + param.desc).toLower());
    param.unit_label = new QLabel(param.unit, parent);
    place(param.unit_label, 2);
    param.device_value_label = new QLabel(ParamView::deviceValueText(param), parent);
    place(param.device_value_label, 3);

    QWidget *editor = nullptr;
    switch (param.datatype) {
    case ZelParams::ZM_BOOL:
        param.checkbox = new QCheckBox(parent);
        param.checkbox->setChecked(param.value == QVariant(true));
        editor = param.checkbox;
        break;
    case ZelParams::ZM_UINT32:
    case ZelParams::ZM_UINT16:
    case ZelParams::ZM_UINT8:
    case ZelParams::ZM_INT32:
    case ZelParams::ZM_INT16:
    case ZelParams::ZM_INT8:
    case ZelParams::ZM_FLOAT:
        editor = new QZelLineEdit(param, parent);
        break;
    case ZelParams::ZM_ENUM: {
        param.combobox = new QComboBox(parent);
        param.combobox->addItems(param.options);
        // The last option whose text matches; none matching leaves the first.
        const int current = param.options.lastIndexOf(param.value.toString());
        if (current >= 0)
            param.combobox->setCurrentIndex(current);
        editor = param.combobox;
        break;
    }
    default:
        editor = new QLabel(QStringLiteral("N/A"), parent);
        break;
    }
    // Every edit may change what a write sends.
    if (auto *line = qobject_cast<QLineEdit *>(editor))
        connect(line, &QLineEdit::textChanged, this, &ParametersPage::differencesLater);
    else if (param.checkbox)
        connect(param.checkbox, &QCheckBox::toggled, this, &ParametersPage::differencesLater);
    else if (param.combobox)
        connect(param.combobox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &ParametersPage::differencesLater);
    place(editor, 4);
    place(new QLabel(ParamView::rangeText(param), parent), 5);
    grid()->update();
}

void ParametersPage::gui_AddSpacer()
{
    const int row = grid()->rowCount() + 1;
    for (int c = FirstColumn; c <= LastColumn; ++c)
        grid()->addWidget(new QLabel(QString(), ui->widget_params), row, c);
}

void ParametersPage::gui_ParamsClear()
{
    filter_checkbox_first_checked = false;
    while (QLayoutItem *item = ui->filter_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    param_groups_filter.clear();
    qDeleteAll(params_group_rows);
    params_group_rows.clear();
    m_rowParam.clear();
    m_rowText.clear();
    m_changingRows.clear();
    if (m_changes)
        m_changes->clear();

    if (param_grid) {
        while (QLayoutItem *item = param_grid->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        delete param_grid;
        param_grid = nullptr;
    }
    grid();

    // Their widgets are gone (the references would turn null by themselves; said here plainly).
    for (auto &object : m_window.paramStore()->map_objects) {
        for (auto &entry : object.second) {
            entry.second->unit_label = nullptr;
            entry.second->device_value_label = nullptr;
            entry.second->combobox = nullptr;
            entry.second->checkbox = nullptr;
        }
    }
}

void ParametersPage::oncheckbox_filter_clicked(int state)
{
    Q_UNUSED(state);
    applyRowFilters();
}

void ParametersPage::applyRowFilters()
{
    try {
        // The cells of each row, in one pass over the grid: looking each one up is a search of
        // the whole grid, for every cell of every row.
        QHash<int, QVector<QWidget *>> cells;
        for (int i = 0; i < grid()->count(); ++i) {
            int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
            grid()->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
            QWidget *w = grid()->itemAt(i)->widget();
            if (w && column >= FirstColumn && column <= LastColumn)
                cells[row].append(w);
        }
        const QString search = m_search ? m_search->text().trimmed().toLower() : QString();
        const bool onlyDifferences = m_onlyDifferences && m_onlyDifferences->isChecked();
        // Shown and hidden while their container is hidden, the cells cost one layout pass in
        // all, not one each.
        QWidget *table = ui->widget_params;
        const bool tableShown = table->isVisibleTo(table->parentWidget());
        table->hide();
        for (QWidget *header : cells.value(HeaderRow))
            header->show();
        for (int i = 0; i < ui->filter_layout->count(); ++i) {
            auto *box = qobject_cast<QCheckBox *>(ui->filter_layout->itemAt(i)->widget());
            if (!box)
                continue;
            const QList<int> *rows =
                params_group_rows.value(box->property(StoreKeyProperty).toString());
            if (!rows)
                continue;
            for (const int row : *rows) {
                const bool shown = box->isChecked() &&
                                   (search.isEmpty() || m_rowText.value(row).contains(search)) &&
                                   (!onlyDifferences || m_changingRows.contains(row));
                for (QWidget *w : cells.value(row))
                    w->setVisible(shown);
            }
        }
        table->setVisible(tableShown);
    } catch (const std::exception &) {
        QMessageBox::warning(&m_window, PageTitle,
                             tr("Something went wrong seting filter, please try again\r\nIf the "
                                "problem persist restart flash tool."));
    }
}

void ParametersPage::fitColumns()
{
    // Widths from every row, shown or not: toggling a group does not make the columns jump.
    QHash<int, int> widths;
    for (int i = 0; i < grid()->count(); ++i) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        grid()->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        if (QWidget *w = grid()->itemAt(i)->widget())
            widths[column] = qMax(widths.value(column), w->sizeHint().width());
    }
    for (auto it = widths.cbegin(); it != widths.cend(); ++it)
        grid()->setColumnMinimumWidth(it.key(), it.value());
}

void ParametersPage::encryptClicked()
{
    // The file as it is on disk now, read afresh: it may have been edited beside the tool since it
    // was loaded, and it is that file that goes to the users. It is checked in a store of its own,
    // so the table and its store stay as they are; the table's values have "Save values as...".
    const ZelParamFileResult r = ZelParamFile::encrypt(ui->lineEditParamsFilePath->text(),
                                                       m_window.AreLockedFeaturesEnabled());
    if (r.status == ZelParamFileResult::NoFile)
        return;
    if (!r.ok()) {
        QMessageBox box(QMessageBox::Critical, r.title, r.message, QMessageBox::Ok, &m_window);
        box.setInformativeText(r.detail);
        box.exec();
        return;
    }

    QFileDialog dialog(&m_window);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(tr("Zel Motor Settings (*.zfs)"));
    const QFileInfo loaded(ui->lineEditParamsFilePath->text());
    if (!loaded.fileName().isEmpty()) {
        dialog.setDirectory(loaded.dir());
        dialog.selectFile(loaded.completeBaseName() + QStringLiteral(".zfs"));
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    QString target = dialog.selectedFiles().first();
    // A new name typed without the suffix gets it: the open dialog's filter would hide the file.
    // A file chosen as it exists is written as chosen.
    if (QFileInfo(target).suffix().toLower() != QLatin1String("zfs") && !QFileInfo::exists(target))
        target += QStringLiteral(".zfs");
    if (!ZelParamFile::save(target, r.data)) {
        QMessageBox::critical(&m_window, ZelParamFile::BoxTitle,
                              tr("Could not write the encrypted file:\n%1").arg(target));
        return;
    }
    m_window.showStatusDetail(tr("Parameters encrypted into %1").arg(target));
}

void ParametersPage::readAgainClicked()
{
    if (m_gate->busy() || m_countdown.isActive() || m_loadedJson.isEmpty())
        return;
    ReadParameters();
    // A motor that answers again may be written to.
    ui->SendParametersButton->setVisible(m_paramsReadAnswered && !m_window.adminOffline());
}

void ParametersPage::saveMotorValuesClicked()
{
    if (m_loadedJson.isEmpty())
        return;
    QStringList unread;
    const QByteArray json =
        ZelParamFile::withMotorValues(m_loadedJson, *m_window.paramStore(), &unread);
    if (json.isEmpty())
        return;
    const QString target = saveParameterFile(tr("Save motor values as"), json);
    if (target.isEmpty())
        return;
    QString said = tr("Motor values saved to %1").arg(target);
    if (!unread.isEmpty())
        said += tr("; %1 not read from the motor keep the file's value").arg(unread.size());
    m_window.showStatusDetail(said);
}

void ParametersPage::saveValuesClicked()
{
    if (m_loadedJson.isEmpty())
        return;
    // A red editor's record still holds an older number, which the file would get without the
    // table showing it.
    const QStringList unparsed = editorsWithoutValue();
    if (!unparsed.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, PageTitle,
                        tr("Some values are not numbers, values not saved"), QMessageBox::Ok,
                        &m_window);
        box.setInformativeText(unparsed.join(QLatin1Char('\n')));
        box.exec();
        return;
    }
    if (!m_window.paramStore()->allInRange()) {
        QMessageBox box(QMessageBox::Warning, PageTitle,
                        tr("Some values are not in range, values not saved"), QMessageBox::Ok,
                        &m_window);
        box.setInformativeText(
            ParameterWriteGate::outOfRange(*m_window.paramStore()).join(QLatin1Char('\n')));
        box.exec();
        return;
    }
    const QByteArray json =
        ZelParamFile::withValues(m_loadedJson, *m_window.paramStore(), &ZelParams::pageWidgets());
    if (json.isEmpty()) {
        QMessageBox::critical(&m_window, ZelParamFile::BoxTitle, ZelParamFile::NotJsonMessage);
        return;
    }
    const QString target = saveParameterFile(tr("Save values as"), json);
    if (!target.isEmpty())
        m_window.showStatusDetail(tr("Values saved to %1").arg(target));
}

QString ParametersPage::saveParameterFile(const QString &title, const QByteArray &json)
{
    const bool admin = m_window.AreLockedFeaturesEnabled();
    QFileDialog dialog(&m_window, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QStringList filters{tr("Zel Motor Settings (*.zfs)")};
    if (admin)
        filters << tr("Zel Motor Parameters, plain (*.zel)");
    dialog.setNameFilters(filters);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    QString target = dialog.selectedFiles().first();
    // A new name typed without the filter's suffix gets it: the open dialog's filter would hide
    // the file otherwise. A file chosen as it exists is written as chosen.
    const QString suffix = QFileInfo(target).suffix().toLower();
    if (suffix != QLatin1String("zfs") && !(admin && suffix == QLatin1String("zel")) &&
        !QFileInfo::exists(target))
        target += dialog.selectedNameFilter().contains(QLatin1String("*.zel"))
                      ? QStringLiteral(".zel")
                      : QStringLiteral(".zfs");
    // Plain JSON only for admins, who alone may load it again; everyone else gets it encrypted.
    const bool plain = admin && QFileInfo(target).suffix() == QLatin1String("zel");
    const QByteArray bytes =
        plain ? json : ZelParamFile::encryptText(json, ZelParamFile::parameterFileKey());
    if (!ZelParamFile::save(target, bytes)) {
        QMessageBox::critical(&m_window, ZelParamFile::BoxTitle,
                              tr("Could not write the file:\n%1").arg(target));
        return QString();
    }
    return target;
}

QStringList ParametersPage::editorsWithoutValue() const
{
    QStringList names;
    if (!param_grid)
        return names;
    for (int i = 0; i < param_grid->count(); ++i) {
        // The editor declares no meta-object of its own, so qobject_cast would take any line edit.
        auto *editor = dynamic_cast<QZelLineEdit *>(param_grid->itemAt(i)->widget());
        if (!editor || editor->showsValue())
            continue;
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        param_grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        QLayoutItem *name = param_grid->itemAtPosition(row, FirstColumn);
        auto *label = name ? qobject_cast<QLabel *>(name->widget()) : nullptr;
        names << (label ? label->text() : QString()) + QStringLiteral(": \"") + editor->text() +
                     QLatin1Char('"');
    }
    return names;
}

void ParametersPage::ReadParameters()
{
    WorkGate::Scope work(*m_gate, "read parameters");
    if (work)
        readParametersLocked();
}

void ParametersPage::readParametersLocked()
{
    m_paramsReadAnswered = false;
    if (m_window.adminOffline())
        return;
    const QString label = tr("Reading parameters ...");
    // Abort ends the read where it is (a motor that lost power would keep the dialog up for
    // 15 s a parameter); the values read so far stay in the table.
    BusyDialog progress(label, &m_window);
    connect(&progress, &BusyDialog::abortRequested, m_gate, &WorkGate::cancel);
    progress.setMaximum(100);
    progress.setValue(0);
    progress.show();

    ParameterReader::Events events;
    events.objectStarted = [&progress](int parameters) { progress.setMaximum(parameters); };
    events.retrying = [&progress, &label](int retry) {
        progress.setLabelText(label + tr(" (Retry %1)").arg(retry));
    };
    events.parameterDone = [&progress, &label] {
        progress.setValue(progress.value() + 1);
        progress.setLabelText(label);
    };
    events.stopRequested = [this] { return comm->cancelled(); };
    events.refusal = [this] { return comm->refusal(); };
    events.valueRead = [this](const ZelCommunication::zm_flash_data_parameter_t &reply) {
        m_window.paramStore()->UpdateValueFromDevice(reply.id, reply.type, reply.value);
    };
    const ParameterReader::Outcome outcome = ParameterReader::readAll(
        *m_window.paramStore(),
        [this](quint8 ndx, ZelCommunication::zm_flash_data_parameter_t &param) {
            return comm->ReadParameter(ndx, param, comm->timing().parameterReadMs);
        },
        events);
    progress.finish();
    differencesLater();

    m_paramsReadAnswered = outcome.answered > 0 && outcome.unread.isEmpty();
    if (outcome.stopped) {
        // Leaving says nothing on the way out; an Abort says what the table now holds.
        if (progress.aborted())
            m_window.showStatusDetail(
                tr("Parameter read aborted: %1 of %2 parameters read. Load the file again to "
                   "read them all.")
                    .arg(outcome.answered + outcome.refused.size() + outcome.failed.size())
                    .arg(progress.maximum()));
        return;
    }
    const QString failure = ParameterReader::failureText(outcome);
    if (!failure.isEmpty())
        QMessageBox::critical(&m_window, tr("Error"), failure);
}

void ParametersPage::sendClicked()
{
    if (m_gate->busy())
        return;
    // A red editor shows text that is not a value: the record still holds an older number,
    // which the motor would get without the table showing it.
    const QStringList unparsed = editorsWithoutValue();
    if (!unparsed.isEmpty()) {
        QMessageBox box(QMessageBox::Warning, PageTitle,
                        tr("Some values are not numbers, values not written to motor drive"),
                        QMessageBox::Ok, &m_window);
        box.setInformativeText(unparsed.join(QLatin1Char('\n')));
        box.exec();
        return;
    }
    switch (ParameterWriteGate::check(*m_window.paramStore(), ui->lineEditAppVersion->text())) {
    case ParameterWriteGate::Verdict::VersionMismatch:
        QMessageBox::warning(&m_window, PageTitle,
                             tr("These parameters can only be written to firmware:\r\n %1")
                                 .arg(m_window.paramStore()->required_version));
        return;
    case ParameterWriteGate::Verdict::OutOfRange: {
        // Named, with their limits: some may sit in a group the filter hides.
        QMessageBox box(QMessageBox::Warning, PageTitle,
                        tr("Some values are not in range, values not written to motor drive"),
                        QMessageBox::Ok, &m_window);
        box.setInformativeText(
            ParameterWriteGate::outOfRange(*m_window.paramStore()).join(QLatin1Char('\n')));
        box.exec();
        return;
    }
    case ParameterWriteGate::Verdict::Ok:
        break;
    }

    int valuesSent = 0;
    {
        WorkGate::Scope work(*m_gate, "write parameters");
        if (!work)
            return;
        // Recorded before anything is sent, or not done at all.
        std::unique_ptr<UnitJob> record = m_window.records()->begin(
            UnitRecord::Job::Parameters, ui->lineEditParamsFilePath->text());
        if (!record)
            return;
        BusyDialog progress(tr("Writing parameters ..."), &m_window);
        connect(&progress, &BusyDialog::abortRequested, m_gate, &WorkGate::cancel);
        progress.show();
        // Built once, so that the result can say how many values went to the motor.
        const QByteArray image =
            m_window.paramStore()->GetParamsData(m_window.AreLockedFeaturesEnabled());
        valuesSent = int(image.size() / ParameterEntryBytes);
        const bool written = comm->WriteParameterImage(image, comm->timing().parameterWriteMs);
        progress.finish();
        if (written)
            m_window.records()->finish(std::move(record), UnitRecord::Result::Done,
                                       tr("parameters written"), true);
        else if (comm->cancelled())
            m_window.records()->finish(std::move(record), UnitRecord::Result::CutShort,
                                       progress.aborted()
                                           ? tr("write aborted: the motor may hold some of the "
                                                "new values")
                                           : tr("left during the write: the motor may hold some "
                                                "of the new values"));
        else
            m_window.records()->finish(std::move(record), UnitRecord::Result::Failed,
                                       tr("write failed: %1").arg(comm->failureReason()));
        if (!written) {
            if (comm->cancelled()) {
                if (progress.aborted())
                    m_window.showResult(
                        FlashLoader::Result::Failed,
                        tr("Parameter write aborted: the motor may hold some of the new values. "
                           "Write again, or load the file again to read what it holds."));
                return;
            }
            m_window.showResult(FlashLoader::Result::Failed,
                                tr("Parameter write failed: %1").arg(comm->failureReason()));
            // Refused (an error reply) or silent: the detail says which.
            QMessageBox box(QMessageBox::Critical, PageTitle,
                            tr("Failed to write parameters to motor!"), QMessageBox::Ok, &m_window);
            box.setInformativeText(comm->failureReason());
            box.exec();
            // The table shows what the motor now holds.
            readParametersLocked();
            return;
        }
    }

    m_window.showResult(FlashLoader::Result::Done,
                        valuesSent == 1 ? tr("1 value written to the motor.")
                                        : tr("%1 values written to the motor.").arg(valuesSent));
    const auto answer = QMessageBox::question(
        &m_window, tr("Reset motor"),
        tr("For settings to take effect motor should be restarted. Click Yes if you wish to reset "
           "motor"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer != QMessageBox::Yes) {
        // The table shows what the motor now holds.
        ReadParameters();
        return;
    }

    gui_ParamsClear();
    ui->SendParametersButton->hide();
    {
        WorkGate::Scope work(*m_gate, "reset");
        if (!work)
            return;
        comm->ResetDevice();
    }
    m_window.setBootCommSent(false);
    m_resetCount = 0;
    m_countdown.setInterval(ResetTickMs);
    m_countdown.start();
    // Nothing reads from a motor that is restarting.
    ui->loadParamsFileButton->setEnabled(false);
}

void ParametersPage::resetTick()
{
    ++m_resetCount;
    if (m_resetCount > ResetTicks) {
        // Stopped before the click: the refresh it leads to waits where a tick would click again.
        stopCountdown();
        ui->pushButton_Back->click();
        return;
    }
    ui->lineEditParamsFilePath->setText(
        QStringLiteral("Waiting to boot %1s").arg(ResetTicks - m_resetCount));
}

void ParametersPage::stopCountdown()
{
    m_countdown.stop();
    ui->loadParamsFileButton->setEnabled(true);
}
