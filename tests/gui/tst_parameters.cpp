// The parameters page from the operator's clicks down to the simulated motor's parameter table:
// the file, the table and its group filter, the read with its retries, the write with its gates,
// and the motor's reset.
#include "busydialog.h"
#include "debugon.h"
#include "hangguard.h"
#include "logcapture.h"
#include "parameterspage.h"
#include "qzellineedit.h"
#include "windowfixture.h"
#include "workgate.h"
#include "zelaescipher.h"
#include "zelcommunication.h"
#include "zelparamfile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString SampleZel = QStringLiteral(ZEL_EXAMPLES_DIR "/motor-parameters.zel");
const QString SampleZfs = QStringLiteral(ZEL_EXAMPLES_DIR "/motor-parameters.zfs");
// Passing this to openPage opens the window as an admin, and an empty string opens it as a user;
// the _data rows use that to pick the role, and the expected ranges, boxes and rows differ between
// the two.
const QString Admin = QString::fromLatin1(WindowFixture::AdminPassword);

// Gives an empty array when the file cannot be opened, so a missing or removed file shows up as a
// failed comparison against real content instead of stopping the run.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One parameter's row as the operator sees it.
struct Row
{
    // TestParameters::row fills the fields from columns 2, 3 and 5 of the page's grid, taking each
    // cell's label text, or an empty string when the cell holds no label.
    QString unit;
    QString onMotor;
    // The widget in column 4, which is a line edit, check box or combo box depending on the
    // parameter. It stays null in the default Row that row() returns when no row has the name, so
    // bool(editor) tells whether a hidden parameter got a row at all.
    QWidget *editor = nullptr;
    QString range;
    // Taken from the name label in column 1, so it follows the group filter and the search box
    // rather than the editor's own state.
    bool visible = false;
};
} // namespace

// Each private slot is one Qt Test case. init and cleanup run around every case and around every
// data row, so no case sees another's window, motor or queued answers. The helpers below drive the
// page through simulated clicks and read the results back out of the grid layout and the filter
// layout.
class TestParameters : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Runs before every test function and every data row, so each case starts from the fixture's
    // own fresh state.
    void init() { f.init(QStringLiteral("params")); }
    void cleanup() { f.cleanup(); }

    void loadShowsTheFileWithTheMotorsValues_data();
    void loadShowsTheFileWithTheMotorsValues();
    void groupFilter();
    void loadingTwiceGivesTheSameTable();
    void filesThatDoNotLoad_data();
    void filesThatDoNotLoad();
    void oddFilesKeepThePageUsable_data();
    void oddFilesKeepThePageUsable();
    void readRetriesThenShowsTheValue();
    void motorThatStopsAnswering_data();
    void motorThatStopsAnswering();
    void editedValueReachesTheMotor();
    void writeGates_data();
    void writeGates();
    void failedWriteReadsAgain();
    void yesResetsTheMotorAndReturns();
    void closeDuringTheReadLeaves();
    void backDuringTheResetCountdownStopsIt();
    void encryptButtonWritesTheUsersFile();
    void encryptTakesTheFileAsItIsOnDisk_data();
    void encryptTakesTheFileAsItIsOnDisk();
    void encryptRefusesWhatIsNoParameterFile_data();
    void encryptRefusesWhatIsNoParameterFile();
    void saveValuesAndWriteTakeWhatTheTableShows_data();
    void saveValuesAndWriteTakeWhatTheTableShows();
    void textThatIsNotANumberIsNotSent();
    void abortEndsTheReadOrTheWrite_data();
    void abortEndsTheReadOrTheWrite();
    void oversizedFileIsRefusedUnread();
    void differencesSearchAndReadAgain();
    void motorValuesSavedAndLoadedBack_data();
    void motorValuesSavedAndLoadedBack();

private:
    // Reaches the parameters page with the motor identified, and loads a file there.
    void openPage(const QString &admin = QString());
    // Queues the path before clicking, so the file dialog the click opens is answered with it. The
    // callers check reads() right after this returns, which shows that the whole read of the
    // loaded file is over by the time the click returns.
    void load(const QString &path);
    // Stops the whole run with qFatal when the file cannot be opened or takes fewer bytes than
    // given, because no case could mean anything without its input file.
    QString writeFile(const QString &name, const QByteArray &bytes);
    Row row(const QString &desc) const;
    QStringList groupBoxes() const;
    QStringList visibleNames() const;
    // Counts every parameter-read block the fixture saw go out, retries included; one clean load
    // of the sample gives 18.
    int reads() const { return f.blocksSent(CMD_TYPE_PARAMETER_READ); }

    WindowFixture f;
    // A member of the test object, so files written by one case or row are still there for the
    // next; the cases that check for an output file remove it first.
    QTemporaryDir m_dir;
};

void TestParameters::initTestCase()
{
    WindowFixture::initTestCase();
    keepDebugOn("zel.params");
}

void TestParameters::openPage(const QString &admin)
{
    // Each case gets a motor before the window is created, and the window is built with the role
    // that admin names.
    f.startMotor(125000);
    f.createWindow(admin);
    f.openConfiguration();
    // The application version only appears once the motor has answered, so waiting up to 5000 ms
    // for it means the motor is identified before the parameters page is opened.
    QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(),
                              QString::fromLatin1(WindowFixture::MotorVersion), 5000);
    QTest::mouseClick(f.ui->button_parameters, Qt::LeftButton);
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageParameters));
    // Write stays hidden until a load has had the motor answer, so a page with nothing loaded
    // offers no write.
    QVERIFY(!f.ui->SendParametersButton->isVisible());
    // Clearing the record here makes the first load's file dialog entry 0 in seen(), which is why
    // the cases expect one entry after a clean load and index their error boxes from 1 or 2.
    f.modals->clear();
}

void TestParameters::load(const QString &path)
{
    f.modals->queueFiles({path});
    QTest::mouseClick(f.ui->loadParamsFileButton, Qt::LeftButton);
}

QString TestParameters::writeFile(const QString &name, const QByteArray &bytes)
{
    // Truncate matters because the changedOnDisk rows rewrite p.zel after loading it; without it a
    // shorter rewrite would leave the old tail behind.
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

Row TestParameters::row(const QString &desc) const
{
    QGridLayout *grid = f.window->GetGridLayout();
    // The scan starts at grid row 3, so earlier rows are never matched. Rows whose column 1 is
    // empty or holds something other than a label are skipped, and the first label with exactly
    // this text wins.
    for (int r = 3; r < grid->rowCount(); ++r) {
        QLayoutItem *name = grid->itemAtPosition(r, 1);
        auto *label = name ? qobject_cast<QLabel *>(name->widget()) : nullptr;
        if (!label || label->text() != desc)
            continue;
        // Returns an empty string for an empty cell or a non-label widget; that is how a check-box
        // parameter such as Soft start reports an empty range.
        const auto text = [grid, r](int c) {
            QLayoutItem *item = grid->itemAtPosition(r, c);
            auto *l = item ? qobject_cast<QLabel *>(item->widget()) : nullptr;
            return l ? l->text() : QString();
        };
        Row result;
        result.unit = text(2);
        result.onMotor = text(3);
        result.editor = grid->itemAtPosition(r, 4)->widget();
        result.range = text(5);
        // Visibility comes from the name label, which the filter, the search and "only
        // differences" hide or show together with the rest of the row.
        result.visible = label->isVisible();
        return result;
    }
    // Reached when no label matched, for example a private parameter on a user's page: every field
    // keeps its default.
    return Row();
}

QStringList TestParameters::groupBoxes() const
{
    QStringList boxes;
    // Only check boxes are listed; any other widget in the filter layout is passed over. A checked
    // box is listed with " [x]" after its title, e.g. "CAN interface [x]".
    for (int i = 0; i < f.ui->filter_layout->count(); ++i) {
        if (auto *box = qobject_cast<QCheckBox *>(f.ui->filter_layout->itemAt(i)->widget()))
            boxes.append(box->text() + (box->isChecked() ? QStringLiteral(" [x]") : QString()));
    }
    return boxes;
}

QStringList TestParameters::visibleNames() const
{
    QStringList names;
    QGridLayout *grid = f.window->GetGridLayout();
    // Walks the grid the same way row() does and lists, in grid order, each name label that is
    // visible and not empty; the cases compare these lists for order as well as content.
    for (int r = 3; r < grid->rowCount(); ++r) {
        QLayoutItem *name = grid->itemAtPosition(r, 1);
        auto *label = name ? qobject_cast<QLabel *>(name->widget()) : nullptr;
        if (label && label->isVisible() && !label->text().isEmpty())
            names.append(label->text());
    }
    return names;
}

void TestParameters::loadShowsTheFileWithTheMotorsValues_data()
{
    QTest::addColumn<QString>("admin");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("speedRange"); // the user limits apply to users only
    QTest::addColumn<bool>("hiddenShown");   // private and pro parameters
    // Users get the file's user limits (4500) and no private parameters; admins get the full
    // limits (6000) and see them, whether the file is encrypted or plain.
    QTest::newRow("user, encrypted file") << QString() << SampleZfs << "(0 .. 4500)" << false;
    QTest::newRow("admin, encrypted file") << Admin << SampleZfs << "(0 .. 6000)" << true;
    QTest::newRow("admin, plain file") << Admin << SampleZel << "(0 .. 6000)" << true;
}

void TestParameters::loadShowsTheFileWithTheMotorsValues()
{
    QFETCH(QString, admin);
    QFETCH(QString, file);
    QFETCH(QString, speedRange);
    QFETCH(bool, hiddenShown);
    openPage(admin);
    // Setting the motor's value before the load means the "250" expected below can only have come
    // from the motor, since a fresh motor holds the file's 100.
    f.motor->setParameter(22, ZelParams::ZM_UINT16, 250); // the motor holds another heartbeat
    load(file);

    QCOMPARE(f.ui->lineEditParamsFilePath->text(), file);
    // Only the file dialog was shown, so the load raised no error box.
    QVERIFY(f.modals->seen().size() == 1); // the file dialog; no error
    // One box per group with something to show, titled from the file, the first in key order
    // checked (the service group holds private parameters only).
    QStringList boxes{"CAN interface [x]", "Speed controller", "Motor limits"};
    // A user sees three group boxes and three CAN rows; an admin also gets the Service box and the
    // Telemetry identifier row.
    QStringList can{"Heartbeat period", "Node identifier", "Status mask"};
    if (hiddenShown) {
        boxes.append(QStringLiteral("Service"));
        can.append(QStringLiteral("Telemetry identifier"));
    }
    QCOMPARE(groupBoxes(), boxes);
    QCOMPARE(visibleNames(), can);
    // Header and values as the motor holds them; ranges as the file gives them.
    QCOMPARE(row(QStringLiteral("Node identifier")).onMotor, QStringLiteral("0x10"));
    QCOMPARE(row(QStringLiteral("Node identifier")).unit, QStringLiteral("hex"));
    QCOMPARE(row(QStringLiteral("Heartbeat period")).onMotor, QStringLiteral("250"));
    // Each role has its own lower limit for the heartbeat as well: users 50, admins 10.
    QCOMPARE(row(QStringLiteral("Heartbeat period")).range,
             admin.isEmpty() ? QStringLiteral("(50 .. 10000)") : QStringLiteral("(10 .. 10000)"));
    QCOMPARE(row(QStringLiteral("Maximum speed")).range, speedRange);
    QCOMPARE(row(QStringLiteral("Maximum phase current")).range,
             admin.isEmpty() ? QStringLiteral("(0.5000 .. 25.0000)")
                             : QStringLiteral("(0.5000 .. 40.0000)"));
    // A check-box parameter has no range text; its editor shows the value as a checked box.
    QCOMPARE(row(QStringLiteral("Soft start")).range, QString());
    QVERIFY(qobject_cast<QCheckBox *>(row(QStringLiteral("Soft start")).editor)->isChecked());
    QCOMPARE(qobject_cast<QComboBox *>(row(QStringLiteral("Control mode")).editor)->currentText(),
             QStringLiteral("Speed"));
    QCOMPARE(qobject_cast<QLineEdit *>(row(QStringLiteral("Node identifier")).editor)->text(),
             QStringLiteral("0x10"));
    // These two have rows only when hidden parameters are shown; for a user row() finds nothing,
    // so its editor is null.
    QCOMPARE(bool(row(QStringLiteral("Pole pairs")).editor), hiddenShown);
    QCOMPARE(bool(row(QStringLiteral("Operating hours")).editor), hiddenShown);
    // Every parameter is read, shown or not.
    QCOMPARE(reads(), 18);
    // Writing is offered once the motor has answered.
    QVERIFY(f.ui->SendParametersButton->isVisible());
}

void TestParameters::groupFilter()
{
    openPage();
    load(SampleZfs);
    QCheckBox *motor = nullptr;
    for (int i = 0; i < f.ui->filter_layout->count(); ++i) {
        auto *box = qobject_cast<QCheckBox *>(f.ui->filter_layout->itemAt(i)->widget());
        // The box is found by its store_key property rather than by its title, so the case does
        // not depend on how the file names the group.
        if (box && box->property("store_key") == QStringLiteral("motor"))
            motor = box;
    }
    QVERIFY(motor);
    motor->setChecked(true);
    // Checking the motor box adds its rows after the CAN rows, which stay shown because their box
    // is still checked.
    QCOMPARE(visibleNames(), (QStringList{"Heartbeat period", "Node identifier", "Status mask",
                                          "Direction of rotation", "Maximum phase current",
                                          "Maximum speed", "Temperature sensor offset"}));
    motor->setChecked(false);
    QCOMPARE(visibleNames(), (QStringList{"Heartbeat period", "Node identifier", "Status mask"}));
}

void TestParameters::loadingTwiceGivesTheSameTable()
{
    openPage();
    load(SampleZfs);
    const QStringList boxes = groupBoxes();
    const QStringList names = visibleNames();
    // Taken after the first load, so the second load has to rebuild the grid rather than add to
    // it: same boxes, same visible names and the same row count.
    const int rows = f.window->GetGridRowCount();
    load(SampleZfs);
    QCOMPARE(groupBoxes(), boxes);
    QCOMPARE(visibleNames(), names);
    QCOMPARE(f.window->GetGridRowCount(), rows);
    // Each load reads every parameter again: 18 for each.
    QCOMPARE(reads(), 2 * 18);
}

void TestParameters::filesThatDoNotLoad_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("why"); // in the box's detail
    const QByteArray zfs = readAll(SampleZfs);
    const QString undecryptable = QStringLiteral("does not decrypt to a parameter file");
    // A 32-byte key, as AES-256 uses, that is not the parameter-file key: the bytes are whole
    // blocks, so only the decryption can fail.
    QByteArray otherKey = ZelParamFile::encryptText(readAll(SampleZel), QByteArray(32, 'k'));
    QTest::newRow("another key") << "p.zfs" << otherKey << undecryptable;
    // Dropping 16 bytes keeps whole blocks but breaks the content, while dropping 5 leaves a part
    // block, which has a message of its own.
    QTest::newRow("truncated") << "p.zfs" << zfs.left(zfs.size() - 16) << undecryptable;
    QTest::newRow("cut inside a block")
        << "p.zfs" << zfs.left(zfs.size() - 5) << QStringLiteral("not whole 16-byte blocks");
    QTest::newRow("not JSON") << "p.zfs"
                              << ZelParamFile::encryptText("not json at all",
                                                           ZelParamFile::parameterFileKey())
                              << undecryptable;
    // A plain .zel file is refused for a user; the last row is refused for its suffix alone.
    QTest::newRow("plain file for a user")
        << "p.zel" << readAll(SampleZel) << QStringLiteral("are for admins");
    QTest::newRow("another suffix")
        << "p.json" << readAll(SampleZel) << QStringLiteral("end in .zfs");
}

void TestParameters::filesThatDoNotLoad()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, why);
    openPage();
    // The good file goes in first so that the case shows what a failed load leaves: no boxes, no
    // rows, Write hidden, and still only the good file's 18 reads, since the bad file sends none.
    load(SampleZfs);
    load(writeFile(name, bytes));
    // Entries 0 and 1 are the two file dialogs, so the error box is entry 2.
    QCOMPARE(f.modals->seen().size(), 3); // two file dialogs and the error
    QCOMPARE(f.modals->seen().at(2).title, QStringLiteral("ZelVerovu"));
    QCOMPARE(f.modals->seen().at(2).text, QStringLiteral("Corrupted Parameter file!"));
    // Only a part of the detail is checked, the "why" column, and the full text is printed when it
    // is missing.
    QVERIFY2(f.modals->seen().at(2).informative.contains(why),
             qPrintable(f.modals->seen().at(2).informative));
    QCOMPARE(groupBoxes(), QStringList());
    QCOMPARE(visibleNames(), QStringList());
    QCOMPARE(reads(), 18); // the first file's only
    QVERIFY(!f.ui->SendParametersButton->isVisible());
}

void TestParameters::oddFilesKeepThePageUsable_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("firstName");
    // Both parameters share index 1; the page still has to load and show the first one.
    QTest::newRow("duplicate indices")
        << QByteArray(
               R"({"parameters":{"g.a":{"ndx":1,"datatype":"ZM_UINT16","desc":"A","scope":"basic"},
                                        "g.b":{"ndx":1,"datatype":"ZM_UINT16","desc":"B","scope":"basic"}}})")
        << "A";
    QTest::newRow("unknown datatype")
        << QByteArray(
               R"({"parameters":{"g.a":{"ndx":1,"datatype":"ZM_COMPLEX","desc":"A","scope":"basic"}}})")
        << "A";
    // An enum value matching no option shows the first option.
    QTest::newRow("enum value matching no option")
        << QByteArray(
               R"({"parameters":{"g.a":{"ndx":4,"datatype":"ZM_ENUM","desc":"A","scope":"basic",
                                               "enum":["Low","High"],"value":"Medium"}}})")
        << "A";
    // Builds 2000 entries, keys g.p0000 to g.p1999, with the comma before every entry but the
    // first. arg(i, 4, 10, '0') pads the number, e.g. 7 becomes "0007", and i % 256 makes each
    // index repeat about eight times.
    QByteArray many = R"({"parameters":{)";
    for (int i = 0; i < 2000; ++i)
        many += QStringLiteral(
                    R"(%1"g.p%2":{"ndx":%3,"datatype":"ZM_UINT8","desc":"P%2","scope":"basic"})")
                    .arg(i ? "," : "")
                    .arg(i, 4, 10, QLatin1Char('0'))
                    .arg(i % 256)
                    .toUtf8();
    many += "}}";
    QTest::newRow("2000 parameters") << many << "P0000";
}

void TestParameters::oddFilesKeepThePageUsable()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, firstName);
    // The guard ends the run if this row hangs and names the row in the report.
    HangGuard hang(240, QTest::currentDataTag());
    openPage(Admin);
    // Thousands of reads: the pause between frames is the link's own test's, not this one's.
    ZelCommunication::Timing timing = f.window->link()->timing();
    // With no pause between frames, the 2000 reads of the large row finish well inside the guard's
    // limit.
    timing.interFramePauseUs = 0;
    f.window->link()->setTiming(timing);
    load(writeFile(QStringLiteral("odd.zel"), json));
    // Only the file dialog may have appeared; if not, the texts of every box are printed.
    QVERIFY2(f.modals->seen().size() == 1, qPrintable(f.modals->texts().join('|')));
    QVERIFY(visibleNames().contains(firstName));
    // Only the enum row has a combo box; its value matches no option, so the first option, Low, is
    // expected.
    if (auto *combo = qobject_cast<QComboBox *>(row(firstName).editor))
        QCOMPARE(combo->currentText(), QStringLiteral("Low"));
    // Still usable: the filter and another load work.
    auto *box = qobject_cast<QCheckBox *>(f.ui->filter_layout->itemAt(0)->widget());
    QVERIFY(box);
    box->setChecked(false);
    QCOMPARE(visibleNames(), QStringList());
    load(SampleZfs);
    // A normal file loads after the odd one, with an admin's four boxes.
    QCOMPARE(groupBoxes().size(), 4); // as an admin
}

void TestParameters::readRetriesThenShowsTheValue()
{
    openPage();
    // The first parameter read (can.heartbeat, in key order) fails twice, then answers.
    f.motor->setCommandError(CMD_TYPE_PARAMETER_READ, Frame::CMD_ERROR_CRC, 2);
    QStringList labels;
    QTimer watch;
    // A zero-interval timer fires while the load runs its own event loop and records each change
    // of the busy dialog's label, skipping repeats, so the retry labels are caught even though
    // each is shown only briefly.
    connect(&watch, &QTimer::timeout, this, [&] {
        if (BusyDialog *busy = f.window->findChild<BusyDialog *>()) {
            if (labels.isEmpty() || labels.last() != busy->labelText())
                labels.append(busy->labelText());
        }
    });
    watch.start(0);
    LogCapture log(false);
    load(SampleZfs);
    watch.stop();
    // Two failures, two log lines.
    QCOMPARE(log.matching({QStringLiteral("Failed Reading param nxd:")}).size(), 2);
    QVERIFY2(labels.contains(QStringLiteral("Reading parameters ... (Retry 1)")),
             qPrintable(labels.join('|')));
    QVERIFY(labels.contains(QStringLiteral("Reading parameters ... (Retry 2)")));
    // The value still arrives, from the third attempt.
    QCOMPARE(row(QStringLiteral("Heartbeat period")).onMotor, QStringLiteral("100"));
    QCOMPARE(f.modals->seen().size(), 1); // no error
    // The two failed attempts are counted on top of the 18.
    QCOMPARE(reads(), 18 + 2);
}

void TestParameters::motorThatStopsAnswering_data()
{
    QTest::addColumn<bool>("silent"); // no reply at all, or error replies
    QTest::newRow("error replies") << false;
    QTest::newRow("silent") << true;
}

void TestParameters::motorThatStopsAnswering()
{
    QFETCH(bool, silent);
    HangGuard hang(120, QTest::currentDataTag());
    openPage();
    // Each attempt's limit, as the window's owner may set it: the attempts and the cut-off are
    // what is tested here, not the protocol's 3 s.
    constexpr int AttemptMs = 150;
    // Each attempt is limited to 150 ms, so five attempts take 750 ms instead of five times the
    // protocol's limit.
    ZelCommunication::Timing timing = f.window->link()->timing();
    timing.parameterReadMs = AttemptMs;
    f.window->link()->setTiming(timing);
    // Answers the first two parameters, then nothing more.
    if (silent)
        f.motor->setFault(MotorSimulator::Fault::NoReply, CMD_TYPE_PARAMETER_READ, 2);
    else
        f.motor->setCommandError(CMD_TYPE_PARAMETER_READ, Frame::CMD_ERROR_CRC, -1, 2);
    QElapsedTimer clock;
    clock.start();
    load(SampleZfs);
    // Silence: two parameters' five attempts each, then the read stops. Error replies are
    // answers: every parameter is asked, and the refused ones are named with the reason.
    constexpr int Parameters = 18;
    // Silent: 2 answered plus 2 parameters × 5 attempts = 12 reads, and the other 14 are never
    // asked. Error replies: 2 + 16 × 5 = 82, because each refusal is an answer, so the read moves
    // on to the next parameter.
    QCOMPARE(reads(), silent ? 2 + 2 * 5 : 2 + (Parameters - 2) * 5);
    // Silence takes at least 2 × 5 × 150 = 1500 ms and, allowing 5000 ms of slack, less than 6500
    // ms. Refusals come back at once, so the whole read must end within 5000 ms.
    QVERIFY(clock.elapsed() < (silent ? 2 * 5 * AttemptMs + 5000 : 5000));
    if (silent)
        QVERIFY(clock.elapsed() >= 2 * 5 * AttemptMs);
    QCOMPARE(f.modals->seen().size(), 2);
    const ModalAnswerer::Seen box = f.modals->seen().at(1);
    QCOMPARE(box.title, QStringLiteral("Error"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    // The box lists one parameter per line after the heading, with one more heading line when the
    // motor refused.
    QStringList lines = box.text.split('\n');
    QCOMPARE(lines.takeFirst(), QStringLiteral("Cannot read parameter from motor!"));
    if (!silent)
        QCOMPARE(lines.takeFirst(), QStringLiteral("Refused by the motor:"));
    QCOMPARE(lines.first(), silent ? QStringLiteral("Status mask")
                                   : QStringLiteral("Status mask: checksum mismatch"));
    // In both rows 16 parameters are unread, and they are listed as 10 names and a "... and 6
    // more" line: 11 lines.
    QCOMPARE(lines.size(), 10 + 1);
    QCOMPARE(lines.last(), QStringLiteral("... and 6 more"));
    // A motor that answers, if only with refusals, may be written to.
    QCOMPARE(f.ui->SendParametersButton->isVisible(), !silent);
}

void TestParameters::editedValueReachesTheMotor()
{
    openPage();
    load(SampleZfs);
    auto *editor = qobject_cast<QLineEdit *>(row(QStringLiteral("Heartbeat period")).editor);
    QVERIFY(editor);
    // The typed value is sent, not the one loaded from the file.
    editor->setText(QStringLiteral("750"));
    // No to the reset prompt keeps the motor running, so the re-read that follows the write can be
    // checked.
    f.modals->queueButtons({QDialogButtonBox::No});
    QTest::mouseClick(f.ui->SendParametersButton, Qt::LeftButton);

    QCOMPARE(f.modals->seen().size(), 2);
    QCOMPARE(f.modals->seen().at(1).title, QStringLiteral("Reset motor"));
    QCOMPARE(f.modals->seen().at(1).buttons,
             QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No));
    // The motor's table holds the new bytes, and the re-read shows them.
    QCOMPARE(f.motor->parameter(22)->value.toHex(), QByteArray("ee020000"));
    // All the values go out in a single write block.
    QCOMPARE(f.blocksSent(CMD_TYPE_PARAMETER_WRITE), 1);
    QCOMPARE(row(QStringLiteral("Heartbeat period")).onMotor, QStringLiteral("750"));
    // After the write the page reads every parameter again, and the new value shows in the motor's
    // column.
    QCOMPARE(reads(), 2 * 18);
    QCOMPARE(f.blocksSent(CMD_TYPE_BOOT), 0);
    QVERIFY(f.window->bootCommSent());
}

void TestParameters::writeGates_data()
{
    QTest::addColumn<QString>("required");
    QTest::addColumn<QString>("outOfRange"); // a hidden parameter set out of its range; empty: none
    QTest::addColumn<QString>("warning");    // empty: the write goes ahead
    QTest::newRow("version with blanks matches") << " ZelDriveA7 1.4.2 "
                                                 << ""
                                                 << "";
    QTest::newRow("another version")
        << " ZelDriveA7 1.3 "
        << ""
        << "These parameters can only be written to firmware:\r\n  ZelDriveA7 1.3 ";
    QTest::newRow("out of range in a hidden group")
        << ""
        << "Maximum speed"
        << "Some values are not in range, values not written to motor drive";
}

void TestParameters::writeGates()
{
    QFETCH(QString, required);
    QFETCH(QString, outOfRange);
    QFETCH(QString, warning);
    openPage();
    QByteArray zel = readAll(SampleZel);
    // Replaces the empty requirement in the sample's raw JSON text; the rows rely on the sample
    // holding exactly that text. The result is encrypted with the parameter-file key so that a
    // user can load it.
    zel.replace(R"("required_version": "")",
                QStringLiteral(R"("required_version": "%1")").arg(required).toUtf8());
    load(writeFile(QStringLiteral("gated.zfs"),
                   ZelParamFile::encryptText(zel, ZelParamFile::parameterFileKey())));
    QVERIFY(f.ui->SendParametersButton->isVisible());
    if (!outOfRange.isEmpty()) {
        auto *editor = qobject_cast<QLineEdit *>(row(outOfRange).editor);
        // Only the first group's box is checked after a load, so the motor group's rows are hidden
        // and the out-of-range value is in a row the operator cannot see.
        QVERIFY(!editor->isVisible());           // its group is not shown
        // The users' limit for Maximum speed in the sample is 4500, so 5000 is out of range.
        editor->setText(QStringLiteral("5000")); // users may go to 4500
        // The reason is at the value, before any Write.
        QCOMPARE(editor->toolTip(),
                 QStringLiteral("Out of range %1: nothing is written until every value is inside "
                                "its range.")
                     .arg(row(outOfRange).range));
    }
    f.modals->queueButtons({QDialogButtonBox::No});
    QTest::mouseClick(f.ui->SendParametersButton, Qt::LeftButton);
    // Entry 0 is the file dialog and entry 1 is either the reset prompt, after a write, or the
    // warning that stopped it.
    QCOMPARE(f.modals->seen().size(), 2);
    if (warning.isEmpty()) {
        QCOMPARE(f.modals->seen().at(1).title, QStringLiteral("Reset motor"));
        QCOMPARE(f.blocksSent(CMD_TYPE_PARAMETER_WRITE), 1);
    } else {
        QCOMPARE(f.modals->seen().at(1).title, QStringLiteral("Zel Parameters"));
        QCOMPARE(f.modals->seen().at(1).icon, QMessageBox::Warning);
        QCOMPARE(f.modals->seen().at(1).text, warning);
        QCOMPARE(f.blocksSent(CMD_TYPE_PARAMETER_WRITE), 0);
        // The hidden culprit named, with its limits.
        if (!outOfRange.isEmpty())
            QCOMPARE(f.modals->seen().at(1).informative,
                     outOfRange + QStringLiteral(": 5000 ") + row(outOfRange).range);
    }
}

void TestParameters::failedWriteReadsAgain()
{
    openPage();
    load(SampleZfs);
    // Only the next write is refused, with a verification error.
    f.motor->setCommandError(CMD_TYPE_PARAMETER_WRITE, Frame::CMD_ERROR_VERIFY_FAILED, 1);
    QTest::mouseClick(f.ui->SendParametersButton, Qt::LeftButton);
    // No button is queued: a failed write leads to the error box and no reset prompt.
    QCOMPARE(f.modals->seen().size(), 2);
    QCOMPARE(f.modals->seen().at(1).title, QStringLiteral("Zel Parameters"));
    QCOMPARE(f.modals->seen().at(1).text, QStringLiteral("Failed to write parameters to motor!"));
    QCOMPARE(f.modals->seen().at(1).icon, QMessageBox::Critical);
    // An answer, not silence: the detail says the motor refused, and why.
    QCOMPARE(f.modals->seen().at(1).informative,
             QStringLiteral("the motor refused: verification failed"));
    // The page reads the parameters again after the failed write: 18 for the load and 18 after the
    // write.
    QCOMPARE(reads(), 2 * 18);
}

void TestParameters::yesResetsTheMotorAndReturns()
{
    openPage();
    load(SampleZfs);
    // Yes to the reset prompt resets the motor.
    f.modals->queueButtons({QDialogButtonBox::Yes});
    QTest::mouseClick(f.ui->SendParametersButton, Qt::LeftButton);

    // The page empties, the motor restarts, and the page counts down.
    QCOMPARE(visibleNames(), QStringList());
    QCOMPARE(groupBoxes(), QStringList());
    // One reset command went to the motor and no boot command, and the motor comes back in its
    // application.
    QCOMPARE(f.resetsSent(), 1);
    QVERIFY(!f.window->bootCommSent());
    QTRY_COMPARE(f.motor->mode(), MotorSimulator::Mode::Application);
    QVERIFY(f.window->parametersPage()->countdownTimer()->isActive());
    // The countdown ticks once a second until the test shortens it below.
    QCOMPARE(f.window->parametersPage()->countdownTimer()->interval(), 1000);
    // Nothing reads from a motor that is restarting: Open file waits, and a click that reaches
    // its slot all the same opens no dialog and sends nothing.
    QVERIFY(!f.ui->loadParamsFileButton->isEnabled());
    const int readsBefore = reads();
    const int boxesBefore = f.modals->seen().size();
    // The button is disabled, so a mouse click would reach nothing; calling the slot directly
    // checks that the slot itself refuses while the motor restarts.
    QVERIFY(QMetaObject::invokeMethod(f.window.get(), "on_loadParamsFileButton_clicked"));
    QCOMPARE(reads(), readsBefore);
    QCOMPARE(f.modals->seen().size(), boxesBefore);
    QStringList texts;
    // Connected before the countdown is sped up so that every text the path field shows, one per
    // tick, is recorded.
    const QMetaObject::Connection watch =
        connect(f.ui->lineEditParamsFilePath, &QLineEdit::textChanged, this,
                [&texts](const QString &t) { texts.append(t); });
    // 20 ms per tick lets the countdown run out in well under a second.
    f.window->parametersPage()->countdownTimer()->setInterval(20);
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageAction));
    // The lambda holds a reference to the local list, and the path field outlives this function,
    // so the connection must end before the list does.
    disconnect(watch);
    QVERIFY2(texts.contains(QStringLiteral("Waiting to boot 2s")) &&
                 texts.contains(QStringLiteral("Waiting to boot 0s")),
             qPrintable(texts.join('|')));
    QVERIFY(!f.window->parametersPage()->countdownTimer()->isActive());
    // Back on the choice page the motor is identified afresh.
    QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(),
                              QString::fromLatin1(WindowFixture::MotorVersion), 5000);
    QVERIFY(f.ui->loadParamsFileButton->isEnabled());
}

void TestParameters::closeDuringTheReadLeaves()
{
    HangGuard hang(60, "close during the read");
    openPage();
    // 100 ms per reply keeps the read running long enough to close the window in its middle.
    f.motor->setReplyLatency(100);
    QElapsedTimer sinceClose;
    // The window is closed from inside the load, as soon as a third read has gone out.
    f.onceWhen([this] { return reads() >= 3; },
               [&] {
                   sinceClose.start();
                   f.window->close();
               });
    // The load is queued so that it starts inside runEventLoop; called directly, it would block
    // there before the loop ran.
    QTimer::singleShot(0, f.ui->loadParamsFileButton, [this] { load(SampleZfs); });
    // Closing the window has to end the event loop, with exit code 0, well within the 30 s limit.
    QCOMPARE(WindowFixture::runEventLoop(30000), 0);
    QVERIFY(sinceClose.isValid());
    QVERIFY2(sinceClose.elapsed() < 2000, qPrintable(QString::number(sinceClose.elapsed())));
    // Fewer than 8 reads means the read stopped soon after the close, and the window sent the
    // motor one reset on its way out.
    QVERIFY(reads() < 8);
    QCOMPARE(f.resetsSent(), 1);
    QCOMPARE(f.modals->seen().size(), 1); // the file dialog: no read error on the way out
}

void TestParameters::backDuringTheResetCountdownStopsIt()
{
    openPage();
    load(SampleZfs);
    f.modals->queueButtons({QDialogButtonBox::Yes});
    QTest::mouseClick(f.ui->SendParametersButton, Qt::LeftButton);
    QVERIFY(f.window->parametersPage()->countdownTimer()->isActive());
    // With 10 ms per tick the countdown would end quickly if Back did not stop it.
    f.window->parametersPage()->countdownTimer()->setInterval(10);
    QTest::mouseClick(f.ui->pushButton_Back, Qt::LeftButton);
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageAction));
    QVERIFY(!f.window->parametersPage()->countdownTimer()->isActive());
    // Long past the countdown's end: no stray click of Back took the page further.
    QTest::qWait(300);
    QCOMPARE(f.currentPage(), int(FlashLoader::PageAction));
}

void TestParameters::encryptButtonWritesTheUsersFile()
{
    openPage(Admin);
    QVERIFY(f.ui->pushButtonEncrypt->isVisible());
    load(SampleZel);
    const QString out = m_dir.filePath(QStringLiteral("made.zfs"));
    f.modals->queueFiles({out});
    QTest::mouseClick(f.ui->pushButtonEncrypt, Qt::LeftButton);
    // Encrypting the plain sample gives exactly the sample's encrypted file.
    QCOMPARE(readAll(out), readAll(SampleZfs));

    // A target that takes no bytes is reported, not taken for written.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full on this system");
    f.modals->clear();
    f.modals->queueFiles({QStringLiteral("/dev/full")});
    // The device exists, so the page asks whether to replace it and gets Yes.
    f.modals->queueButtons({QDialogButtonBox::Yes}); // replace the file that is there
    QTest::mouseClick(f.ui->pushButtonEncrypt, Qt::LeftButton);
    QStringList seen;
    for (const ModalAnswerer::Seen &box : f.modals->seen())
        seen << box.title + QLatin1Char(':') + box.text;
    // Three entries: the save dialog, the replace prompt and the error; their titles and texts are
    // printed when the count differs.
    QVERIFY2(f.modals->seen().size() == 3, qPrintable(seen.join(QLatin1Char('|'))));
    QCOMPARE(f.modals->seen().at(2).title, QStringLiteral("ZelVerovu"));
    QCOMPARE(f.modals->seen().at(2).icon, QMessageBox::Critical);
    QVERIFY(f.modals->seen().at(2).text.contains(QStringLiteral("/dev/full")));
}

void TestParameters::encryptTakesTheFileAsItIsOnDisk_data()
{
    QTest::addColumn<bool>("changedOnDisk"); // the file is rewritten after it was loaded
    QTest::newRow("file as loaded") << false;
    QTest::newRow("file changed on disk since") << true;
}

void TestParameters::encryptTakesTheFileAsItIsOnDisk()
{
    QFETCH(bool, changedOnDisk);
    openPage(Admin);
    const QString zel = writeFile(QStringLiteral("p.zel"), readAll(SampleZel));
    load(zel);
    // Edits in the table go into neither the encrypted file nor the file on disk.
    auto *editor = qobject_cast<QLineEdit *>(row(QStringLiteral("Maximum speed")).editor);
    QVERIFY(editor);
    editor->setText(QStringLiteral("3500"));
    auto *direction =
        qobject_cast<QComboBox *>(row(QStringLiteral("Direction of rotation")).editor);
    QVERIFY(direction);
    direction->setCurrentIndex(1);
    // Changes a value and adds a newline, which alters the size and so the padding; the contains
    // check makes sure the replace really changed something.
    if (changedOnDisk) {
        QByteArray edited = readAll(SampleZel);
        QVERIFY(edited.contains("\"value\": 3000"));
        edited.replace("\"value\": 3000", "\"value\": 1000");
        edited.append("\n");
        writeFile(QStringLiteral("p.zel"), edited);
    }
    const QByteArray onDisk = readAll(zel);
    // The number of bytes that bring the file up to whole 16-byte blocks: a size of 1000 gives
    // 1000 % 16 = 8, so 8 blanks, while a size of 1024 gives (16 − 0) % 16 = 0.
    const int blanks = (16 - onDisk.size() % 16) % 16;
    QVERIFY(blanks > 0); // the padding is seen at work

    const QString out = m_dir.filePath(QStringLiteral("users.zfs"));
    QFile::remove(out); // left by another row
    f.modals->clear();
    f.modals->queueFiles({out});
    QTest::mouseClick(f.ui->pushButtonEncrypt, Qt::LeftButton);
    QCOMPARE(f.modals->texts(), QStringList{out}); // the save dialog, no box
    const QByteArray zfs = readAll(out);
    // The encrypted file is the on-disk file plus the blanks, with no extra block.
    QCOMPARE(zfs.size(), onDisk.size() + blanks);
    const QByteArray plain =
        ZelAesCipher::Decrypt(ZelAesCipher::AES_256, ZelAesCipher::ECB, zfs,
                              ZelParamFile::parameterFileKey(), QByteArray(), ZelAesCipher::ISO);
    // Decrypted, it is the bytes on disk now followed by blanks spaces, so the encryption took
    // neither the table's edits nor the content as it was when loaded.
    QCOMPARE(plain, onDisk + QByteArray(blanks, ' '));

    // The table and its store are as they were: the write sends the table's values.
    QCOMPARE(row(QStringLiteral("Maximum speed")).editor, static_cast<QWidget *>(editor));
    QCOMPARE(editor->text(), QStringLiteral("3500"));
    QCOMPARE(direction->currentIndex(), 1);
    // The edit reached the window's parameter store even though the encryption ignored it.
    QCOMPARE(f.window->paramStore()->find("parameters", "motor.max_speed")->value.toUInt(), 3500u);
    f.modals->queueButtons({QDialogButtonBox::No}); // no reset
    QTest::mouseClick(f.ui->SendParametersButton, Qt::LeftButton);
    // Index 1 holds Maximum speed and index 4 the direction, whose second option has index 1.
    QCOMPARE(f.motor->parameter(1)->value.toHex(), QByteArray("ac0d0000")); // 3500
    QCOMPARE(f.motor->parameter(4)->value.toHex(), QByteArray("01000000"));
}

void TestParameters::encryptRefusesWhatIsNoParameterFile_data()
{
    // A null QByteArray stands for "remove the file"; the "empty" row's QByteArray("") is not
    // null, so it writes an empty file instead.
    QTest::addColumn<QByteArray>("bytes"); // what the file holds at the click; null: removed
    QTest::addColumn<bool>("box");
    QTest::newRow("no longer JSON") << QByteArray("{ \"parameters\": { ") << true;
    QTest::newRow("JSON, not a parameter file") << QByteArray("[1, 2]") << true;
    QTest::newRow("empty") << QByteArray("") << true;
    QTest::newRow("removed") << QByteArray() << false;
}

void TestParameters::encryptRefusesWhatIsNoParameterFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, box);
    openPage(Admin);
    const QString zel = writeFile(QStringLiteral("p.zel"), readAll(SampleZel));
    load(zel);
    const QStringList shown = visibleNames();
    QVERIFY(!shown.isEmpty());
    if (bytes.isNull())
        QVERIFY(QFile::remove(zel));
    else
        writeFile(QStringLiteral("p.zel"), bytes);

    const QString out = m_dir.filePath(QStringLiteral("refused.zfs"));
    QFile::remove(out); // left by another row
    f.modals->clear();
    // Queued in every row, but used only when a save dialog opens; no row may write the output
    // file.
    f.modals->queueFiles({out}); // taken only if a save dialog came
    QTest::mouseClick(f.ui->pushButtonEncrypt, Qt::LeftButton);
    if (box) {
        QCOMPARE(f.modals->texts(),
                 QStringList{QStringLiteral("Parameter file not in json format!")});
        QCOMPARE(f.modals->seen().at(0).title, QStringLiteral("ZelVerovu"));
        QCOMPARE(f.modals->seen().at(0).icon, QMessageBox::Critical);
    } else {
        // A removed file is refused without any box at all.
        QCOMPARE(f.modals->seen().size(), 0);
    }
    QVERIFY(!QFile::exists(out));
    // The table stays as loaded.
    QCOMPARE(visibleNames(), shown);
    // The store still holds the file's 3000 from the load.
    QCOMPARE(f.window->paramStore()->find("parameters", "motor.max_speed")->value.toUInt(), 3000u);
}

void TestParameters::saveValuesAndWriteTakeWhatTheTableShows_data()
{
    QTest::addColumn<bool>("changedOnDisk"); // the file is rewritten after it was loaded
    QTest::newRow("file as loaded") << false;
    QTest::newRow("file changed on disk since") << true;
}

void TestParameters::saveValuesAndWriteTakeWhatTheTableShows()
{
    QFETCH(bool, changedOnDisk);
    openPage(Admin);
    QPushButton *save = f.window->parametersPage()->saveValuesButton();
    QVERIFY(save->isVisible());
    // The Save Values button is shown to admins, but it stays disabled until a file is loaded.
    QVERIFY(!save->isEnabled()); // nothing loaded
    const QString zel = writeFile(QStringLiteral("p.zel"), readAll(SampleZel));
    load(zel);
    QVERIFY(save->isEnabled());
    auto *editor = qobject_cast<QLineEdit *>(row(QStringLiteral("Maximum speed")).editor);
    QVERIFY(editor);
    auto *direction =
        qobject_cast<QComboBox *>(row(QStringLiteral("Direction of rotation")).editor);
    QVERIFY(direction);
    direction->setCurrentIndex(1);
    if (changedOnDisk) {
        QByteArray other = readAll(SampleZel);
        other.replace("\"value\": 3000", "\"value\": 1000");
        writeFile(QStringLiteral("p.zel"), other);
    }
    const QString out = m_dir.filePath(QStringLiteral("edited.zfs"));
    QFile::remove(out); // left by another row

    // A red editor's text is not a value: nothing is saved.
    editor->setText(QStringLiteral("35x0"));
    f.modals->clear();
    f.modals->queueFiles({out});
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(f.modals->texts(),
             QStringList{QStringLiteral("Some values are not numbers, values not saved")});
    // The detail names the parameter and quotes the text it holds.
    QCOMPARE(f.modals->seen().at(0).informative, QStringLiteral("Maximum speed: \"35x0\""));
    QVERIFY(!QFile::exists(out));

    editor->setText(QStringLiteral("3500"));
    f.modals->queueFiles({out});
    QTest::mouseClick(save, Qt::LeftButton);
    // The status bar names the file that was written.
    QVERIFY2(f.window->statusBar()->currentMessage().contains(out),
             qPrintable(f.window->statusBar()->currentMessage()));
    QCOMPARE(editor->text(), QStringLiteral("3500"));
    f.modals->queueButtons({QDialogButtonBox::No}); // no reset
    QTest::mouseClick(f.ui->SendParametersButton, Qt::LeftButton);

    // The motor got the table's values, not the file's.
    QCOMPARE(f.motor->parameter(1)->value.toHex(), QByteArray("ac0d0000")); // 3500
    QCOMPARE(f.motor->parameter(4)->value.toHex(), QByteArray("01000000"));
    // The saved file holds them as well, and the rest as the file had it when it was loaded.
    ZelParams saved(nullptr);
    QVERIFY(ZelParamFile::load(saved, out, false).ok());
    QCOMPARE(saved.find("parameters", "motor.max_speed")->value.toUInt(), 3500u);
    QCOMPARE(saved.find("parameters", "motor.direction")->value.toString(),
             QStringLiteral("Counter-clockwise"));
    // A value that was not edited comes from the file as loaded, not from the rewritten one.
    QCOMPARE(saved.find("parameters", "motor.max_current")->value.toDouble(), 12.5);
    // The saved file keeps the users' limit of 4500 although an admin saved it.
    QCOMPARE(saved.find("parameters", "motor.max_speed")->max, 4500); // users' limits kept
}

void TestParameters::textThatIsNotANumberIsNotSent()
{
    openPage();
    load(SampleZfs);
    auto *editor = qobject_cast<QLineEdit *>(row(QStringLiteral("Maximum speed")).editor);
    QVERIFY(editor);
    editor->setText(QStringLiteral("35x0")); // the record keeps the 35 typed on the way
    // No button is queued: the warning stops the write before any reset prompt.
    QTest::mouseClick(f.ui->SendParametersButton, Qt::LeftButton);
    QCOMPARE(f.modals->seen().size(), 2);
    const ModalAnswerer::Seen box = f.modals->seen().at(1);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.text, QStringLiteral("Some values are not numbers, values not written to motor "
                                      "drive"));
    QCOMPARE(box.informative, QStringLiteral("Maximum speed: \"35x0\""));
    // No write block went out while any value was not a number.
    QCOMPARE(f.blocksSent(CMD_TYPE_PARAMETER_WRITE), 0);

    // Typed right, it goes.
    editor->setText(QStringLiteral("3500"));
    f.modals->queueButtons({QDialogButtonBox::No});
    QTest::mouseClick(f.ui->SendParametersButton, Qt::LeftButton);
    QCOMPARE(f.motor->parameter(1)->value.toHex(), QByteArray("ac0d0000"));
}

void TestParameters::abortEndsTheReadOrTheWrite_data()
{
    QTest::addColumn<bool>("write");
    QTest::newRow("read") << false;
    QTest::newRow("write") << true;
}

void TestParameters::abortEndsTheReadOrTheWrite()
{
    QFETCH(bool, write);
    HangGuard hang(60, QTest::currentDataTag());
    openPage();
    // Long limits: only the Abort can end these waits soon.
    ZelCommunication::Timing timing = f.window->link()->timing();
    // Limits of 5 s and 10 s mean only the Abort can end the wait in under 2 s.
    timing.parameterReadMs = 5000;
    timing.parameterWriteMs = 10000;
    f.window->link()->setTiming(timing);
    if (write) {
        load(SampleZfs);
        // The read that comes with the load has finished before the fault is set, so only the
        // write goes unanswered.
        f.motor->setFault(MotorSimulator::Fault::NoReply, CMD_TYPE_PARAMETER_WRITE);
    } else {
        // A motor that loses power after two parameters.
        f.motor->setFault(MotorSimulator::Fault::NoReply, CMD_TYPE_PARAMETER_READ, 2);
    }
    const int readsBefore = reads();
    QElapsedTimer sinceAbort;
    f.onceWhen(
        [&] {
            // For the read the third request has gone out; the first two were answered, and the
            // third never will be.
            return write ? f.blocksSent(CMD_TYPE_PARAMETER_WRITE) > 0 : reads() > readsBefore + 2;
        },
        [&] {
            // The 50 ms pause lets the request be waiting for its reply when Abort is pressed.
            QTest::qWait(50);
            sinceAbort.start();
            QVERIFY(f.pressAbort());
        });
    // Cleared before the click, so the write row records no file dialog and the read row records
    // only the load's.
    f.modals->clear();
    if (write)
        QTest::mouseClick(f.ui->SendParametersButton, Qt::LeftButton);
    else
        load(SampleZfs);

    QVERIFY2(sinceAbort.isValid(), "Abort was never pressed");
    QVERIFY2(sinceAbort.elapsed() < 2000, qPrintable(QString::number(sinceAbort.elapsed())));
    QVERIFY(!f.window->findChild<BusyDialog *>());
    // No error box, no read after an aborted write; the status bar says what is known.
    QCOMPARE(f.modals->seen().size(), write ? 0 : 1);
    // An aborted read counts the two answered reads plus the unanswered third; an aborted write is
    // not followed by a read.
    QCOMPARE(reads(), readsBefore + (write ? 0 : 3));
    const QString status = f.window->statusBar()->currentMessage();
    QVERIFY2(status.startsWith(write ? QStringLiteral("Parameter write aborted")
                                     : QStringLiteral("Parameter read aborted: 2 of 18")),
             qPrintable(status));
    // What was read stays in the table.
    QCOMPARE(row(QStringLiteral("Heartbeat period")).onMotor, QStringLiteral("100"));
    QCOMPARE(f.currentPage(), int(FlashLoader::PageParameters));
    // Write stays offered after an aborted write of a loaded file, but not after a read that never
    // finished.
    QCOMPARE(f.ui->SendParametersButton->isVisible(), write);
}

void TestParameters::oversizedFileIsRefusedUnread()
{
    openPage();
    load(SampleZfs);
    const QString huge = writeFile(QStringLiteral("huge.zfs"), readAll(SampleZfs));
    // Resized to 100,000,000 bytes; the refusal names this size, so the file is turned down by its
    // size without its content being read.
    QVERIFY(QFile::resize(huge, 100 * 1000 * 1000)); // sparse: no disk used
    load(huge);
    QCOMPARE(f.modals->seen().size(), 3);
    const ModalAnswerer::Seen box = f.modals->seen().at(2);
    QCOMPARE(box.title, QStringLiteral("ZelVerovu"));
    QCOMPARE(box.text, QStringLiteral("Corrupted Parameter file!"));
    QVERIFY2(box.informative.contains(QStringLiteral("100000000 bytes")),
             qPrintable(box.informative));
    QCOMPARE(visibleNames(), QStringList());
    QCOMPARE(reads(), 18); // the first file's only
    // The failed load clears the table, so Save Values is disabled again.
    QVERIFY(!f.window->parametersPage()->saveValuesButton()->isEnabled());
}

void TestParameters::differencesSearchAndReadAgain()
{
    openPage();
    load(SampleZfs);
    ParametersPage *page = f.window->parametersPage();
    // A fresh motor holds the file's values.
    QTRY_COMPARE(page->changesLabel()->text(), QStringLiteral("0 values will change"));
    // Every group box is checked, so all rows are visible and form the list the search has to
    // restore.
    for (int i = 0; i < f.ui->filter_layout->count(); ++i) {
        if (auto *box = qobject_cast<QCheckBox *>(f.ui->filter_layout->itemAt(i)->widget()))
            box->setChecked(true);
    }
    const QStringList all = visibleNames();

    // An edit is a difference: counted, marked, and what "only differences" leaves.
    auto *speed = qobject_cast<QLineEdit *>(row(QStringLiteral("Maximum speed")).editor);
    QVERIFY(speed);
    speed->setText(QStringLiteral("3500"));
    QTRY_COMPARE(page->changesLabel()->text(), QStringLiteral("1 value will change"));
    QGridLayout *grid = f.window->GetGridLayout();
    // Finds the motor-column label of the named row, in the same way row() looks up a row.
    const auto onMotorLabel = [&](const QString &name) {
        for (int r = 3; r < grid->rowCount(); ++r) {
            QLayoutItem *item = grid->itemAtPosition(r, 1);
            auto *label = item ? qobject_cast<QLabel *>(item->widget()) : nullptr;
            if (label && label->text() == name)
                return qobject_cast<QLabel *>(grid->itemAtPosition(r, 3)->widget());
        }
        // Both returns of a lambda must have the same type; qobject_cast gives QLabel *, so the
        // null is cast to QLabel * as well.
        return static_cast<QLabel *>(nullptr);
    };
    // Only the row that differs from the motor gets a style sheet.
    QVERIFY(!onMotorLabel(QStringLiteral("Maximum speed"))->styleSheet().isEmpty());
    QVERIFY(onMotorLabel(QStringLiteral("Heartbeat period"))->styleSheet().isEmpty());
    page->onlyDifferencesBox()->setChecked(true);
    QCOMPARE(visibleNames(), QStringList{QStringLiteral("Maximum speed")});
    page->onlyDifferencesBox()->setChecked(false);

    // Search, by name or by key, without regard to case.
    page->searchBox()->setText(QStringLiteral("HEART"));
    QCOMPARE(visibleNames(), QStringList{QStringLiteral("Heartbeat period")});
    page->searchBox()->setText(QStringLiteral("motor.max_"));
    QCOMPARE(visibleNames().size(), 2); // maximum speed and maximum current
    page->searchBox()->clear();
    QCOMPARE(visibleNames(), all);

    // Written: the motor holds what the table shows.
    f.modals->queueButtons({QDialogButtonBox::No});
    QTest::mouseClick(f.ui->SendParametersButton, Qt::LeftButton);
    // Once written, the table and the motor agree again.
    QTRY_COMPARE(page->changesLabel()->text(), QStringLiteral("0 values will change"));

    // Changed behind the table's back, read again: the new value shows, the edits stay.
    f.motor->setParameterBytes(22, f.motor->parameter(22)->type, QByteArray::fromHex("2c010000"));
    const int readsBefore = reads();
    QTest::mouseClick(page->readAgainButton(), Qt::LeftButton);
    // Read Again reads all 18 parameters once more.
    QCOMPARE(reads(), readsBefore + 18);
    QCOMPARE(row(QStringLiteral("Heartbeat period")).onMotor, QStringLiteral("300"));
    QCOMPARE(speed->text(), QStringLiteral("3500"));
    // The editors keep their values, so the heartbeat is now the one difference: its editor still
    // shows the earlier value while the motor holds 300.
    QTRY_COMPARE(page->changesLabel()->text(), QStringLiteral("1 value will change"));
}

void TestParameters::motorValuesSavedAndLoadedBack_data()
{
    QTest::addColumn<QString>("admin");
    QTest::addColumn<QString>("typed"); // in the save dialog
    QTest::addColumn<QString>("name");  // the file written
    QTest::newRow("user, encrypted") << QString() << "backup.zfs" << "backup.zfs";
    QTest::newRow("admin, plain") << Admin << "backup.zel" << "backup.zel";
    // Without the suffix the open dialog's filter would hide the file.
    QTest::newRow("user, no suffix typed") << QString() << "backup" << "backup.zfs";
}

void TestParameters::motorValuesSavedAndLoadedBack()
{
    QFETCH(QString, admin);
    QFETCH(QString, typed);
    QFETCH(QString, name);
    openPage(admin);
    // Save Values is shown only to admins; the motor-values save checked below is offered to both
    // roles.
    QCOMPARE(f.window->parametersPage()->saveValuesButton()->isVisible(), !admin.isEmpty());
    // Nothing to save before a file is loaded and read: greyed out, saying why.
    QPushButton *save = f.window->parametersPage()->saveMotorValuesButton();
    QVERIFY(!save->isEnabled());
    QVERIFY2(save->toolTip().startsWith(QLatin1String("Load a parameter file first")),
             qPrintable(save->toolTip()));
    // Values the file does not hold, so that only the motor can have given them.
    f.motor->setParameterBytes(1, f.motor->parameter(1)->type, QByteArray::fromHex("d2040000"));
    f.motor->setParameterBytes(4, f.motor->parameter(4)->type, QByteArray::fromHex("01000000"));
    f.motor->setParameterBytes(14, f.motor->parameter(14)->type, QByteArray::fromHex("00000000"));
    load(admin.isEmpty() ? SampleZfs : SampleZel);
    const QString out = m_dir.filePath(name);
    // Removed first, because another row may have left a file with the same name.
    QFile::remove(out);
    f.modals->queueFiles({m_dir.filePath(typed)});
    QVERIFY(save->isEnabled());
    QTest::mouseClick(save, Qt::LeftButton);
    QVERIFY2(f.window->statusBar()->currentMessage().contains(out),
             qPrintable(f.window->statusBar()->currentMessage()));

    ZelParams backup(nullptr);
    QVERIFY(ZelParamFile::load(backup, out, !admin.isEmpty()).ok());
    QCOMPARE(backup.find("parameters", "motor.max_speed")->value.toUInt(), 1234u);
    QCOMPARE(backup.find("parameters", "motor.direction")->value.toString(),
             QStringLiteral("Counter-clockwise"));
    QCOMPARE(backup.find("parameters", "ctrl.soft_start")->value.toBool(), false);
    // Every other value as the motor holds it, which is the file's.
    QCOMPARE(backup.find("parameters", "can.heartbeat")->value.toUInt(), 100u);
    QCOMPARE(backup.find("parameters", "motor.max_current")->value.toDouble(), 12.5);
}

// Builds the application, runs every private slot in declaration order with its data rows, and
// returns the failure count.
QTEST_MAIN(TestParameters)
#include "tst_parameters.moc"
