#pragma once

#include "windowpage.h"
#include "zelparams.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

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

    // The instruments above the table: search, "only differences", the count of values a write
    // changes, "Read again" and "Save motor values as...". Built with the page's first entry.
    QLineEdit *searchBox() const { return m_search; }
    QCheckBox *onlyDifferencesBox() const { return m_onlyDifferences; }
    QLabel *changesLabel() const { return m_changes; }
    QPushButton *readAgainButton() const { return m_readAgain; }
    QPushButton *saveMotorValuesButton() const { return m_saveMotorValues; }
    // Beside Encrypt, for admins: "Save values as...".
    QPushButton *saveValuesButton() const { return m_saveValues; }
    // Re-reads the motor's values into the table, the file and the edits kept.
    void readAgainClicked();
    // Writes the values read from the motor into a parameter file (".zfs"; ".zel" for admins).
    void saveMotorValuesClicked();
    // Writes the values the table shows, edits included, into a parameter file (".zfs"; ".zel"
    // for admins).
    void saveValuesClicked();

    // The countdown while the motor restarts after a write; Back ends it.
    QTimer *countdownTimer() { return &m_countdown; }
    void stopCountdown();

private:
    void setToolButtonsEnabled(bool readAgain, bool saveMotorValues);
    void readParametersLocked();
    void resetTick();
    // The names of the rows whose editor shows no value of its type (the record then still
    // holds an older one); empty when every editor shows what would be sent.
    QStringList editorsWithoutValue() const;
    // The loaded file's JSON, as the table was built from it: the values saved are put into it.
    void setLoadedJson(const QByteArray &json);
    // Asks where a parameter file's JSON goes and writes it there, encrypted, or plain for an
    // admin who names a ".zel" file. The path written; empty when nothing was.
    QString saveParameterFile(const QString &title, const QByteArray &json);
    void buildTools();
    // Marks the rows whose value a write would change, counts them, and applies the filters.
    void refreshDifferences();
    void differencesLater();
    // The group filter, the search text and "only differences", row by row.
    void applyRowFilters();
    void fitColumns();

    QStringList param_groups_filter;
    QMap<QString, QList<int> *> params_group_rows;
    QGridLayout *param_grid = nullptr;
    bool filter_checkbox_first_checked = false;
    // The last read heard the motor.
    bool m_paramsReadAnswered = false;
    QByteArray m_loadedJson;
    QLineEdit *m_search = nullptr;
    QCheckBox *m_onlyDifferences = nullptr;
    QLabel *m_changes = nullptr;
    QPushButton *m_readAgain = nullptr;
    QPushButton *m_saveMotorValues = nullptr;
    QPushButton *m_saveValues = nullptr;
    QTimer m_differences;
    // Per table row: its parameter, and whether a write changes it.
    QHash<int, ZelParam *> m_rowParam;
    QHash<int, QString> m_rowText; // key and name, lower case, for the search
    QSet<int> m_changingRows;
    QTimer m_countdown;
    int m_resetCount = 0;
};
