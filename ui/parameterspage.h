#pragma once

#include "windowpage.h"
#include "zelparams.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTimer>

class QGridLayout;

// The parameters page: the loaded parameter file as a table of editors with a group filter, the
// values read from the motor, and the write with its gates and the motor's reset. Its table is
// built when the page is first shown.
class ParametersPage : public WindowPage
{
    Q_OBJECT
public:
    explicit ParametersPage(FlashLoader &window);
    ~ParametersPage() override;

    void enter();
    void loadClicked();
    void sendClicked();
    void encryptClicked();
    void oncheckbox_filter_clicked(int state);

    void gui_AddParam(QString &key, ZelParam &param);
    void gui_AddSpacer();
    void gui_ParamsClear();
    void ReadParameters();
    QGridLayout *grid();

    // The countdown while the motor restarts after a write; Back ends it.
    QTimer *countdownTimer() { return &m_countdown; }
    void stopCountdown();

private:
    void readParametersLocked();
    void resetTick();
    // The names of the rows whose editor shows no value of its type (the record then still
    // holds an older one); empty when every editor shows what would be sent.
    QStringList editorsWithoutValue() const;
    // The file loaded and its JSON: Encrypt saves it with the table's values.
    void setLoadedJson(const QByteArray &json);

    QStringList param_groups_filter;
    QMap<QString, QList<int> *> params_group_rows;
    QGridLayout *param_grid = nullptr;
    bool filter_checkbox_first_checked = false;
    // The last read heard the motor.
    bool m_paramsReadAnswered = false;
    QByteArray m_loadedJson;
    QTimer m_countdown;
    int m_resetCount = 0;
};
