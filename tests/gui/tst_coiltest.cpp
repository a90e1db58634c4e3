// The coil-test page from the admin's clicks against the simulated motor's test firmware: coils
// switched on by their boxes, a capture started, its traces drawn; failures, and clicks or
// leaving while a coil command waits.
#include "coiltraces.h"
#include "hangguard.h"
#include "windowfixture.h"
#include "workgate.h"
#include "zelchartadc.h"
#include "zelcommunication.h"

#include <QCheckBox>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QValueAxis>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QPushButton>
#include <QtTest>

QT_CHARTS_USE_NAMESPACE

Q_DECLARE_METATYPE(QVector<int>)

namespace {
constexpr int TraceSamples = 60;
} // namespace

class TestCoilTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { WindowFixture::initTestCase(); }
    void init();
    void cleanup();

    void enableBoxesSwitchTheMotorsCoils_data();
    void enableBoxesSwitchTheMotorsCoils();
    void startCapturesAndDrawsTheTraces();
    void commandFailuresAreReported_data();
    void commandFailuresAreReported();
    void clicksAndLeavingDuringACoilCommand_data();
    void clicksAndLeavingDuringACoilCommand();
    void chartShowsEveryTraceOnItsBackground();

private:
    // An admin opens the coil test against a motor running its test firmware.
    void openCoilTest();
    QCheckBox *enableBox(int coil) const;
    QCheckBox *captureBox(int coil) const;
    int coilCommands(CmdType type) const { return f.blocksSent(type); }

    WindowFixture f;
};

void TestCoilTest::init()
{
    f.init(QStringLiteral("coil"));
}

void TestCoilTest::cleanup()
{
    f.cleanup();
}

void TestCoilTest::openCoilTest()
{
    f.startMotor(1000000);
    f.motor->setCoilSamples(TraceSamples);
    f.createWindow(QString::fromLatin1(WindowFixture::AdminPassword));
    QTest::mouseClick(f.ui->pushButton_open_coil_test, Qt::LeftButton);
    QTRY_COMPARE(f.currentPage(), int(FlashLoader::PageCoilTest));
    // Its entry's refresh puts the motor into the firmware that answers coil commands.
    QTRY_COMPARE_WITH_TIMEOUT(f.ui->lineEditAppVersion->text(),
                              QString::fromLatin1(WindowFixture::MotorVersion), 5000);
    QCOMPARE(f.window->link()->bitRate(), 1000000u);
    f.modals->clear();
}

QCheckBox *TestCoilTest::enableBox(int coil) const
{
    return f.window->findChild<QCheckBox *>(QStringLiteral("checkBoxEnable_") +
                                            CoilTraces::name(coil));
}

QCheckBox *TestCoilTest::captureBox(int coil) const
{
    return f.window->findChild<QCheckBox *>(QStringLiteral("checkBoxCoil_") +
                                            CoilTraces::name(coil));
}

void TestCoilTest::enableBoxesSwitchTheMotorsCoils_data()
{
    QTest::addColumn<QVector<int>>("ticked"); // coils 0 (1A) ... 11 (4C), in click order
    QTest::addColumn<int>("mask");
    QTest::newRow("1A") << QVector<int>{0} << 0x0001;
    QTest::newRow("4C") << QVector<int>{11} << 0x0800;
    QTest::newRow("all twelve") << QVector<int>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0} << 0x0FFF;
}

void TestCoilTest::enableBoxesSwitchTheMotorsCoils()
{
    QFETCH(QVector<int>, ticked);
    QFETCH(int, mask);
    openCoilTest();
    for (int coil : ticked)
        QTest::mouseClick(enableBox(coil), Qt::LeftButton);
    QCOMPARE(int(f.motor->coilEnableMask()), mask);
    QCOMPARE(coilCommands(CMD_TYPE_COIL_ENABLE), ticked.size());
    // Unticking one switches it off again.
    QTest::mouseClick(enableBox(ticked.first()), Qt::LeftButton);
    QCOMPARE(int(f.motor->coilEnableMask()), mask & ~(1 << ticked.first()));
    QVERIFY(f.modals->seen().isEmpty());
    QVERIFY(f.ui->groupBox_coil_enable->isEnabled());
}

void TestCoilTest::startCapturesAndDrawsTheTraces()
{
    openCoilTest();
    // The form ticks 1A to 1C for capture; the operator wants 2B and 3A.
    for (int coil : {0, 1, 2, 4, 6})
        QTest::mouseClick(captureBox(coil), Qt::LeftButton);
    QCOMPARE(f.ui->spinBox_SignalTime->value(), 1000);
    QTest::mouseClick(f.ui->pushButton_CoilTestInit, Qt::LeftButton);
    QCOMPARE(int(f.motor->coilTestMask()), 0x0050);
    QCOMPARE(int(f.motor->coilSignalTime()), 1000);

    // Every sample drawn in the chart: sets 2 and 3 only.
    CoilTraces *traces = f.window->coilTraces();
    QTRY_COMPARE_WITH_TIMEOUT(traces->sampleCount(2), TraceSamples, 3000);
    QTRY_COMPARE(traces->sampleCount(3), TraceSamples);
    QTRY_VERIFY(!traces->hasPending());
    // Said when the capture is in, with how to zoom; the legend names the coils captured.
    QTRY_VERIFY2(f.window->resultLine().startsWith(
                     QStringLiteral("\u2714 Done: Coil capture: %1 samples. Drag a rectangle")
                         .arg(2 * TraceSamples)),
                 qPrintable(f.window->resultLine()));
    for (int coil = 0; coil < CoilTraces::CoilCount; ++coil) {
        const auto markers =
            f.window->coilChart()->legend()->markers(traces->seriesOf(coil).first());
        QCOMPARE(markers.size(), 1);
        QTRY_COMPARE(markers.first()->isVisible(), coil >= 3 && coil <= 8);
    }
    // The chart animates its series again once the traces have stopped.
    QTRY_COMPARE(f.window->coilChart()->animationOptions(),
                 QChart::AnimationOptions(QChart::SeriesAnimations));
    // Every sample kept (2A, 3A), and drawn as the chart's pixel columns show them.
    QCOMPARE(traces->points(3).size(), TraceSamples);
    QCOMPARE(traces->points(6).size(), TraceSamples);
    QVERIFY(traces->seriesOf(3).first()->count() > 0);
    QVERIFY(traces->seriesOf(6).first()->count() > 0);
    QCOMPARE(traces->points(4).last().x(), double(TraceSamples / CoilTraces::SamplesPerStep));
    QCOMPARE(traces->sampleCount(1), 0);
    QCOMPARE(traces->seriesOf(0).first()->count(), 0);
    // The axes fit what was drawn: every point inside, the last sample at the right edge.
    const auto *axisX =
        qobject_cast<QValueAxis *>(f.window->coilChart()->axes(Qt::Horizontal).first());
    const auto *axisY =
        qobject_cast<QValueAxis *>(f.window->coilChart()->axes(Qt::Vertical).first());
    QVERIFY(axisX && axisY);
    // The chart's turn after the last samples fits the axes (on a busy machine, after earlier
    // bursts were fitted one by one).
    QTRY_COMPARE(axisX->max(), traces->points(4).last().x());
    for (int coil : {3, 4, 5, 6, 7, 8}) {
        for (const QPointF &p : traces->points(coil))
            QVERIFY(axisY->min() <= p.y() && p.y() <= axisY->max());
    }
    // Zoomed in, a double-click leads back.
    const QPair<qreal, qreal> fitted{axisX->min(), axisX->max()};
    f.window->coilChart()->zoomIn();
    QVERIFY(axisX->max() - axisX->min() < fitted.second - fitted.first);
    auto *view = f.ui->coil_chart_widget->findChild<QChartView *>();
    QVERIFY(view);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->viewport()->rect().center());
    QCOMPARE(qMakePair(axisX->min(), axisX->max()), fitted);
    // The same with the buttons above the chart.
    const auto button = [this](const char *name) {
        return f.ui->coil_chart_widget->findChild<QPushButton *>(QLatin1String(name));
    };
    QVERIFY(button("coilZoomIn") && button("coilZoomOut") && button("coilZoomReset"));
    QTest::mouseClick(button("coilZoomIn"), Qt::LeftButton);
    const qreal zoomedIn = axisX->max() - axisX->min();
    QVERIFY(zoomedIn < fitted.second - fitted.first);
    QTest::mouseClick(button("coilZoomOut"), Qt::LeftButton);
    QVERIFY(axisX->max() - axisX->min() > zoomedIn);
    QTest::mouseClick(button("coilZoomIn"), Qt::LeftButton);
    QTest::mouseClick(button("coilZoomReset"), Qt::LeftButton);
    QCOMPARE(qMakePair(axisX->min(), axisX->max()), fitted);
    // 3A carries the current; its phases sum to zero.
    const QPointF a = traces->points(6).last();
    QVERIFY(a.y() > 1.0);
    QVERIFY(qAbs(a.y() + traces->points(7).last().y() + traces->points(8).last().y()) < 1e-5);

    // A second Start begins from nothing.
    f.motor->setCoilSamples(0);
    QTest::mouseClick(f.ui->pushButton_CoilTestInit, Qt::LeftButton);
    QCOMPARE(traces->sampleCount(2), 0);
    QCOMPARE(traces->seriesOf(6).first()->count(), 0);
    QVERIFY(f.modals->seen().isEmpty());
    // A capture that never comes is said, not left as an empty chart.
    QTRY_VERIFY2_WITH_TIMEOUT(
        f.window->resultLine().startsWith(QStringLiteral(
            "\u2716 Failed: Coil test started, but no trace came from the motor")),
        qPrintable(f.window->resultLine()), 10000);
}

void TestCoilTest::commandFailuresAreReported_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("silent"); // no answer at all, rather than an error reply
    QTest::addColumn<QString>("message");
    QTest::newRow("enable refused") << "enable" << false << "Failed to enable coil";
    QTest::newRow("enable unanswered") << "enable" << true << "Failed to enable coil";
    QTest::newRow("start refused") << "start" << false << "Failed to enable coil test";
    QTest::newRow("start unanswered") << "start" << true << "Failed to enable coil test";
}

void TestCoilTest::commandFailuresAreReported()
{
    QFETCH(QString, command);
    QFETCH(bool, silent);
    QFETCH(QString, message);
    openCoilTest();
    const bool enable = command == QLatin1String("enable");
    const CmdType type = enable ? CMD_TYPE_COIL_ENABLE : CMD_TYPE_COIL_TEST;
    // A capture drawn before: a failed Start has cleared it all the same. (A motor whose
    // answer is lost runs the test anyway: this one sends no traces.)
    f.window->coilTraces()->addSample(1, QByteArray(8, '\0'));
    f.motor->setCoilSamples(0);
    if (silent)
        f.motor->setFault(MotorSimulator::Fault::NoReply, type);
    else
        f.motor->setCommandError(type, Frame::CMD_ERROR_INVALID_FRAME);

    if (enable)
        QTest::mouseClick(enableBox(5), Qt::LeftButton);
    else
        QTest::mouseClick(f.ui->pushButton_CoilTestInit, Qt::LeftButton);
    QCOMPARE(f.modals->texts(), QStringList{message});
    QCOMPARE(f.modals->seen().first().title, QStringLiteral("Error"));
    QCOMPARE(f.modals->seen().first().icon, QMessageBox::Warning);
    QCOMPARE(f.modals->seen().first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    // Refused or silent, told apart; and the rate the coil test needs.
    const QString detail = f.modals->seen().first().informative;
    QVERIFY2(detail.contains(silent ? QLatin1String("no reply within")
                                    : QLatin1String("the motor refused: invalid command")),
             qPrintable(detail));
    QVERIFY(detail.contains(QLatin1String("1 Mbit/s")));
    if (!enable)
        QVERIFY2(f.window->resultLine().startsWith(
                     QStringLiteral("\u2716 Failed: Coil test not started: ") + detail),
                 qPrintable(f.window->resultLine()));
    // The boxes stay as the operator set them; the page can be used again.
    QCOMPARE(enableBox(5)->isChecked(), enable);
    QCOMPARE(f.window->coilTraces()->sampleCount(1), enable ? 1 : 0);
    QVERIFY(f.ui->groupBox_coil_enable->isEnabled());
    QVERIFY(f.ui->groupBox_Test->isEnabled());
    QVERIFY(f.ui->pushButton_Back->isEnabled());
}

void TestCoilTest::clicksAndLeavingDuringACoilCommand_data()
{
    QTest::addColumn<QString>("command"); // waiting for the motor's answer to it
    QTest::addColumn<QString>("during");
    for (const char *command : {"enable", "start"}) {
        for (const char *during : {"clicks", "close", "Exit"})
            QTest::addRow("%s, %s", command, during) << command << during;
    }
}

void TestCoilTest::clicksAndLeavingDuringACoilCommand()
{
    QFETCH(QString, command);
    QFETCH(QString, during);
    HangGuard hang(60, QTest::currentDataTag());
    // The motor answers late, and well inside the command's limit even on a busy machine.
    f.timing.coilMs = 2000;
    openCoilTest();
    f.motor->setReplyLatency(300);
    const bool enable = command == QLatin1String("enable");
    const int enablesBefore = coilCommands(CMD_TYPE_COIL_ENABLE);

    QElapsedTimer sinceLeave;
    bool clicked = false;
    f.onceWhen([this] { return f.window->link()->busy(); },
               [&] {
                   clicked = true;
                   QCOMPARE(f.window->workGate()->running(),
                            enable ? QStringLiteral("coil enable") : QStringLiteral("coil test"));
                   if (during == QLatin1String("clicks")) {
                       // The boxes and Start wait with the command; a click that slips through
                       // is turned away.
                       QVERIFY(!f.ui->groupBox_coil_enable->isEnabled());
                       QVERIFY(!f.ui->groupBox_Test->isEnabled());
                       QVERIFY(!f.ui->pushButton_Back->isEnabled());
                       QTest::mouseClick(enableBox(7), Qt::LeftButton);
                       QVERIFY(!enableBox(7)->isChecked());
                       QVERIFY(QMetaObject::invokeMethod(f.window.get(),
                                                         "on_pushButton_CoilTestInit_clicked"));
                       QVERIFY(QMetaObject::invokeMethod(
                           f.window.get(), "on_checkBoxEnable_1A_stateChanged", Q_ARG(int, 0)));
                       return;
                   }
                   sinceLeave.start();
                   if (during == QLatin1String("close"))
                       f.window->close();
                   else
                       QTest::mouseClick(f.ui->pushButton_Exit, Qt::LeftButton);
               });
    const auto click = [this, enable] {
        if (enable)
            QTest::mouseClick(enableBox(2), Qt::LeftButton);
        else
            QTest::mouseClick(f.ui->pushButton_CoilTestInit, Qt::LeftButton);
    };

    if (during == QLatin1String("clicks")) {
        click();
        QVERIFY(clicked);
        // Only the command clicked first reached the motor.
        QCOMPARE(coilCommands(CMD_TYPE_COIL_ENABLE), enablesBefore + (enable ? 1 : 0));
        QCOMPARE(coilCommands(CMD_TYPE_COIL_TEST), enable ? 0 : 1);
        QCOMPARE(int(f.motor->coilEnableMask()), enable ? 0x0004 : 0);
        QVERIFY(f.ui->groupBox_coil_enable->isEnabled());
        QVERIFY(f.modals->seen().isEmpty());
        return;
    }
    QTimer::singleShot(0, f.ui->pushButton_Exit, click);
    QCOMPARE(WindowFixture::runEventLoop(15000), 0);
    QVERIFY2(sinceLeave.isValid() && sinceLeave.elapsed() < 2000,
             qPrintable(QString::number(sinceLeave.elapsed())));
    // The coil test's firmware was entered by the page's refresh: leaving sends it back.
    QCOMPARE(f.resetsSent(), 1);
    QVERIFY(!f.window->bootCommSent());
    QVERIFY2(f.modals->seen().isEmpty(), qPrintable(f.modals->texts().join('|')));
}

void TestCoilTest::chartShowsEveryTraceOnItsBackground()
{
    f.createWindow();
    ZelChartADC *chart = f.window->coilChart();
    QCOMPARE(chart->theme(), QChart::ChartThemeDark);
    QCOMPARE(chart->backgroundBrush().style(), Qt::SolidPattern);
    QCOMPARE(chart->backgroundBrush().color(), CoilTraces::ChartBackground);
    QVERIFY(!chart->isPlotAreaBackgroundVisible());
    const auto series = chart->series();
    QCOMPARE(series.size(), CoilTraces::CoilCount);
    for (int i = 0; i < CoilTraces::CoilCount; ++i) {
        auto *line = qobject_cast<QLineSeries *>(series[i]);
        QVERIFY(line);
        QCOMPARE(line->name(), CoilTraces::name(i));
        QCOMPARE(line->pen().color(), CoilTraces::colour(i));
        QCOMPARE(line->pen().width(), 1);
    }
    QCOMPARE(chart->animationOptions(), QChart::AnimationOptions(QChart::SeriesAnimations));
}

QTEST_MAIN(TestCoilTest)
#include "tst_coiltest.moc"
