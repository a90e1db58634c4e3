// The CAN trace view from the operator's clicks against the simulated motor: it shows what a
// refresh sent and received (recorded while it was hidden), pauses, clears, filters by identifier
// and direction, copies rows and saves in the format of the file's suffix.
#include "cantrace.h"
#include "tracedock.h"
#include "tracemodel.h"
#include "windowfixture.h"

#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}
} // namespace

class TestTraceDock : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { WindowFixture::initTestCase(); }
    void init() { f.init(QStringLiteral("tracedock")); }
    void cleanup() { f.cleanup(); }

    void refreshIsInTheTrace();
    void pauseHoldsTheViewAndClearEmptiesIt();
    void filterByIdAndDirection_data();
    void filterByIdAndDirection();
    void copyPutsTheSelectedRowsOnTheClipboard();
    void saveAsTakesTheFormatOfTheSuffix_data();
    void saveAsTakesTheFormatOfTheSuffix();

private:
    // The window connected to a motor (the action page's refresh done), the trace view open.
    void connectAndShowTrace();
    // Known frames only from here on: the motor stops announcing itself, the trace starts empty.
    void quietBusAndEmptyTrace();
    void inject(uint32_t id, const QByteArray &payload, bool extended = false)
    {
        QCanBusFrame frame(id, payload);
        frame.setExtendedFrameFormat(extended);
        f.bus->injectFrame(frame);
    }
    TraceDock *dock() const { return f.window->traceDock(); }
    TraceModel *model() const { return dock()->model(); }
    QString cell(int row, int column) const
    {
        return model()->data(model()->index(row, column)).toString();
    }
    // Each row's direction, identifier and data: what the view shows, but the time.
    QStringList rows() const
    {
        QStringList shown;
        for (int r = 0; r < model()->rowCount(); ++r)
            shown << QStringLiteral("%1 %2 %3")
                         .arg(cell(r, TraceModel::DirectionColumn), cell(r, TraceModel::IdColumn),
                              cell(r, TraceModel::DataColumn));
        return shown;
    }

    WindowFixture f;
};

void TestTraceDock::connectAndShowTrace()
{
    f.startMotor(125000);
    f.createWindow();
    f.openConfiguration();
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageAction));
    QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(),
                              QString::fromLatin1(WindowFixture::MotorVersion), 5000);
    QVERIFY(!dock()->isVisible());
    QTest::mouseClick(dock()->showButton(), Qt::LeftButton);
    QVERIFY(dock()->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(dock()));
}

void TestTraceDock::quietBusAndEmptyTrace()
{
    f.motor->setAnnouncementPeriod(0);
    QCoreApplication::processEvents(); // what is on its way arrives before the clear
    QTest::mouseClick(dock()->clearButton(), Qt::LeftButton);
    QCOMPARE(model()->rowCount(), 0);
    QCOMPARE(dock()->trace()->size(), 0);
}

void TestTraceDock::refreshIsInTheTrace()
{
    connectAndShowTrace();
    // Recorded while the view was hidden, shown as soon as it opens: every frame of the bus
    // since the connection, the tool's own and the motor's.
    const CanTrace *trace = dock()->trace();
    int sentOnBus = 0;
    for (const SimCanBus::Record &r : f.bus->records())
        sentOnBus += r.frame.frameId() == 0x12 || r.frame.frameId() == 0x100;
    int sentRows = 0;
    for (int r = 0; r < model()->rowCount(); ++r)
        sentRows += cell(r, TraceModel::DirectionColumn) == QLatin1String("Tx");
    QCOMPARE(sentRows, sentOnBus);
    QVERIFY(model()->rowCount() > sentRows);
    QCOMPARE(model()->rowCount(), trace->size());

    // The refresh begins with the boot-mode request; the versions are asked on 0x100 and come
    // on 0x101.
    const QStringList shown = rows();
    QCOMPARE(shown.filter(QStringLiteral("Tx 0x012 00 00 40")).size(), 1);
    const int request = shown.indexOf(QStringLiteral("Tx 0x012 00 00 40"));
    QCOMPARE(cell(request, TraceModel::FormatColumn), QStringLiteral("11-bit"));
    QCOMPARE(cell(request, TraceModel::DlcColumn), QStringLiteral("3"));
    QVERIFY(shown.indexOf(QRegularExpression(QStringLiteral("Tx 0x100 .*"))) > request);
    QVERIFY(shown.indexOf(QRegularExpression(QStringLiteral("Rx 0x101 .*"))) > request);
    // The times count from the connection, in order.
    double before = -1;
    for (int r = 0; r < model()->rowCount(); ++r) {
        const double t = cell(r, TraceModel::TimeColumn).toDouble();
        QVERIFY(t >= before);
        before = t;
    }
    QVERIFY(before < 60);

    // New frames come into view by themselves; the view follows them.
    const int before2 = model()->rowCount();
    inject(0x181, hex("0102"));
    QTRY_COMPARE(model()->rowCount(), before2 + 1);
    QCOMPARE(rows().last(), QStringLiteral("Rx 0x181 01 02"));
    QTRY_VERIFY(dock()->view()->verticalScrollBar()->value() ==
                dock()->view()->verticalScrollBar()->maximum());
}

void TestTraceDock::pauseHoldsTheViewAndClearEmptiesIt()
{
    connectAndShowTrace();
    quietBusAndEmptyTrace();
    inject(0x181, hex("01"));
    QTRY_COMPARE(model()->rowCount(), 1);

    QTest::mouseClick(dock()->pauseButton(), Qt::LeftButton);
    QVERIFY(dock()->pauseButton()->isChecked());
    inject(0x182, hex("02"));
    inject(0x183, hex("03"));
    QTRY_COMPARE(dock()->trace()->size(), 3);
    // Recording goes on; the view stays as it was through several of its refreshes.
    QTest::qWait(3 * TraceDock::RefreshMs);
    QCOMPARE(rows(), QStringList{QStringLiteral("Rx 0x181 01")});

    QTest::mouseClick(dock()->pauseButton(), Qt::LeftButton);
    QCOMPARE(rows(), (QStringList{QStringLiteral("Rx 0x181 01"), QStringLiteral("Rx 0x182 02"),
                                  QStringLiteral("Rx 0x183 03")}));

    QTest::mouseClick(dock()->clearButton(), Qt::LeftButton);
    QCOMPARE(model()->rowCount(), 0);
    QCOMPARE(dock()->trace()->size(), 0);
    inject(0x184, hex("04"));
    QTRY_COMPARE(rows(), QStringList{QStringLiteral("Rx 0x184 04")});
    // Its time counts from the clear.
    QVERIFY(cell(0, TraceModel::TimeColumn).toDouble() < 5);
}

void TestTraceDock::filterByIdAndDirection_data()
{
    QTest::addColumn<QString>("ids");
    QTest::addColumn<int>("direction"); // the combo's entry: Rx and Tx, Rx, Tx
    QTest::addColumn<QStringList>("shown");
    const QString tx200 = QStringLiteral("Tx 0x200 01 02 00");
    const QString rx101 = QStringLiteral("Rx 0x101 03");
    const QString rxExt = QStringLiteral("Rx 0x1fffffff 00 12 00 13");
    const QString rxOther = QStringLiteral("Rx 0x181 04");
    const QString tx12 = QStringLiteral("Tx 0x012 E8 03 22");
    QTest::newRow("everything") << "" << 0 << QStringList{tx200, rx101, rxExt, rxOther, tx12};
    QTest::newRow("one identifier") << "101" << 0 << QStringList{rx101};
    QTest::newRow("29-bit, 0x prefix") << "0x1FFFFFFF" << 0 << QStringList{rxExt};
    QTest::newRow("a list") << "200, 12 181" << 0 << QStringList{tx200, rxOther, tx12};
    QTest::newRow("received") << "" << 1 << QStringList{rx101, rxExt, rxOther};
    QTest::newRow("sent") << "" << 2 << QStringList{tx200, tx12};
    QTest::newRow("sent of a list") << "200 101" << 2 << QStringList{tx200};
    QTest::newRow("nothing passes") << "7ff" << 0 << QStringList{};
}

void TestTraceDock::filterByIdAndDirection()
{
    QFETCH(QString, ids);
    QFETCH(int, direction);
    QFETCH(QStringList, shown);
    connectAndShowTrace();
    quietBusAndEmptyTrace();
    // Frames the tool sends (control messages) and frames it receives.
    QVERIFY(f.window->link()->SendMotorPoll(0x200, 0, 0x0201, 0, 0, 0, false));
    inject(0x101, hex("03"));
    inject(0x1FFFFFFF, hex("00120013"), true);
    inject(0x181, hex("04"));
    QTRY_COMPARE(dock()->trace()->size(), 4);
    QVERIFY(f.window->link()->SendMotorPoll(0x12, 0, 1000, 1, 2, 0, false));
    QTRY_COMPARE(model()->rowCount(), 5);

    QTest::keyClicks(dock()->idFilter(), ids);
    dock()->directionFilter()->setCurrentIndex(direction);
    QCOMPARE(rows(), shown);
    // A text that is not a list of identifiers is marked and leaves the filter as it was.
    QTest::keyClicks(dock()->idFilter(), QStringLiteral(" zz"));
    QVERIFY(!dock()->idFilter()->styleSheet().isEmpty());
    QCOMPARE(rows(), shown);
    // Frames that come later are filtered as they come.
    inject(0x101, hex("05"));
    QTRY_COMPARE(dock()->trace()->size(), 6);
    QTest::qWait(2 * TraceDock::RefreshMs);
    const bool passes = (ids.isEmpty() || ids.contains(QLatin1String("101"))) && direction != 2;
    QCOMPARE(rows().contains(QStringLiteral("Rx 0x101 05")), passes);
}

void TestTraceDock::copyPutsTheSelectedRowsOnTheClipboard()
{
    connectAndShowTrace();
    quietBusAndEmptyTrace();
    inject(0x1FFFFFFF, hex("00120013"), true);
    inject(0x181, hex("0102030405060708"));
    inject(0x7, QByteArray());
    QTRY_COMPARE(model()->rowCount(), 3);
    QTableView *view = dock()->view();
    dock()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(dock()));

    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(model()->index(0, TraceModel::DataColumn)).center());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      view->visualRect(model()->index(2, TraceModel::IdColumn)).center());
    QTest::keySequence(view, QKeySequence::Copy);
    const QStringList lines = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 3); // two rows, each ending its line
    QCOMPARE(lines[2], QString());
    QCOMPARE(lines[0].section(QLatin1Char('\t'), 1),
             QStringLiteral("Rx\t0x1fffffff\t29-bit\t4\t00 12 00 13"));
    QCOMPARE(lines[1].section(QLatin1Char('\t'), 1), QStringLiteral("Rx\t0x007\t11-bit\t0\t"));
    // The time comes first, in seconds with microseconds.
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d{6}$"))
                .match(lines[0].section(QLatin1Char('\t'), 0, 0))
                .hasMatch());
}

void TestTraceDock::saveAsTakesTheFormatOfTheSuffix_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("firstLine"); // empty: refused
    QTest::newRow("candump") << "run.log"
                             << "^\\(\\d{10}\\.\\d{6}\\) tracedock\\d+ 181#0102$";
    QTest::newRow("peak") << "run.trc"
                          << "^;\\$FILEVERSION=2\\.1\r$";
    QTest::newRow("csv") << "run.csv"
                         << "^time,direction,id,extended,dlc,data,error$";
    QTest::newRow("other suffix") << "run.txt"
                                  << "";
}

void TestTraceDock::saveAsTakesTheFormatOfTheSuffix()
{
    QFETCH(QString, name);
    QFETCH(QString, firstLine);
    connectAndShowTrace();
    quietBusAndEmptyTrace();
    inject(0x181, hex("0102"));
    inject(0x182, hex("03"));
    QTRY_COMPARE(dock()->trace()->size(), 2);

    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    f.modals->queueFiles({path});
    QTest::mouseClick(dock()->saveButton(), Qt::LeftButton);
    QFile file(path);
    if (firstLine.isEmpty()) {
        QVERIFY(!file.exists());
        QCOMPARE(f.modals->seen().size(), 2); // the file dialog, then the warning
        QVERIFY2(f.modals->seen().at(1).text.contains(QLatin1String("must end in .log")),
                 qPrintable(f.modals->seen().at(1).text));
        return;
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QVERIFY2(QRegularExpression(firstLine).match(lines.first()).hasMatch(),
             qPrintable(lines.first()));
    QVERIFY(lines.last().isEmpty());
    QVERIFY(lines[lines.size() - 2].contains(QLatin1String("182")));
    QVERIFY(f.window->statusBar()->currentMessage().contains(path));
}

QTEST_MAIN(TestTraceDock)
#include "tst_tracedock.moc"
