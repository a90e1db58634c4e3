// The CAN trace's table over a small ring: rows follow the ring as it fills and lets its oldest
// frames go, with and without filters, paused and cleared; Qt's model tester watches every change
// the view would be told of.
#include "cantrace.h"
#include "tracemodel.h"

#include <QAbstractItemModelTester>
#include <QCanBusFrame>
#include <QtTest>

#include <cstring>

// Registered so the data rows can carry these types to QFETCH.
Q_DECLARE_METATYPE(TraceModel::Direction)
Q_DECLARE_METATYPE(QCanBusFrame)

namespace {

// Frame n: identifier 0x100 + n, sent when n is odd, its number in its first data byte.
void appendFrames(CanTrace &trace, int count)
{
    for (int i = 0; i < count; ++i) {
        // Numbers follow endNumber(), so they keep rising past the ring's wrap-around; after
        // clear() they start from 0 again, as clearEmptiesPausedOrNot expects.
        const quint64 n = trace.endNumber();
        TracedFrame f;
        // Zeroing the whole struct first leaves the unused data bytes and any padding at zero, so
        // frames differ only in the fields set below.
        std::memset(&f, 0, sizeof f);
        // Frames 1000 us apart: frame 5 is at 0.005000 in the copied text.
        f.timeUs = n * 1000;
        f.id = quint32(0x100 + n);
        // Odd frames sent, even frames received; the direction filters in the tests rely on this.
        f.flags = n % 2 ? quint8(TracedFrame::Sent) : quint8(0);
        f.length = 1;
        // The number is cut to a byte; the tests stay below 256 frames, so each row's data gives n
        // back.
        f.data[0] = quint8(n);
        trace.append(f);
    }
}

// The rows a view of the model believes in: what its signals told.
class RowsSignalled
{
public:
    // Starts from the rows the model has now, then changes only as the model's signals say.
    explicit RowsSignalled(const TraceModel &model)
        : m_rows(model.rowCount())
    {
        QObject::connect(
            &model, &QAbstractItemModel::rowsInserted,
            [this](const QModelIndex &, int first, int last) { m_rows += last - first + 1; });
        QObject::connect(
            &model, &QAbstractItemModel::rowsRemoved,
            [this](const QModelIndex &, int first, int last) { m_rows -= last - first + 1; });
        // A reset tells no row numbers, so the count is read again.
        QObject::connect(&model, &QAbstractItemModel::modelReset,
                         [this, &model] { m_rows = model.rowCount(); });
    }
    int rows() const { return m_rows; }

private:
    int m_rows;
};

// The frame numbers the rows show, read back from what each row displays; the rows told of must
// be the rows there are.
QList<int> shownNumbers(const TraceModel &model, const RowsSignalled &signalled)
{
    // On a mismatch the list starts with -1, which no expected list holds, and QCOMPARE shows both
    // counts.
    if (signalled.rows() != model.rowCount())
        return {-1, signalled.rows(), model.rowCount()};
    QList<int> numbers;
    for (int r = 0; r < model.rowCount(); ++r)
        numbers << model.data(model.index(r, TraceModel::DataColumn)).toString().toInt(nullptr, 16);
    return numbers;
}

} // namespace

class TestTraceModel : public QObject
{
    Q_OBJECT
private slots:
    void rowsFollowTheRing_data();
    void rowsFollowTheRing();
    void pausedKeepsItsRowsUntilTheRingLetsThemGo();
    void clearEmptiesPausedOrNot();
    void filterAppliesToWhatIsThere();
    void idFilterText_data();
    void idFilterText();
    void cells_data();
    void cells();
};

void TestTraceModel::rowsFollowTheRing_data()
{
    QTest::addColumn<QVector<quint32>>("ids");
    QTest::addColumn<TraceModel::Direction>("direction");
    QTest::newRow("everything") << QVector<quint32>{} << TraceModel::Direction::Both;
    QTest::newRow("received") << QVector<quint32>{} << TraceModel::Direction::Received;
    QTest::newRow("sent") << QVector<quint32>{} << TraceModel::Direction::Sent;
    QTest::newRow("some identifiers")
        << QVector<quint32>{0x100, 0x103, 0x104, 0x10B, 0x10C, 0x10D, 0x7FF}
        << TraceModel::Direction::Both;
    QTest::newRow("identifiers, sent")
        << QVector<quint32>{0x103, 0x104, 0x10B, 0x10C, 0x10D} << TraceModel::Direction::Sent;
}

void TestTraceModel::rowsFollowTheRing()
{
    QFETCH(QVector<quint32>, ids);
    QFETCH(TraceModel::Direction, direction);
    CanTrace trace(5);
    TraceModel model(trace);
    // The tester checks each signal and each state change the model goes through and fails the
    // test through QtTest.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const RowsSignalled signalled(model);
    model.setIdFilter(ids);
    model.setDirectionFilter(direction);
    // The same filters worked out by hand: an empty id list lets all identifiers through, and odd
    // frames count as sent.
    const auto passes = [&](int n) {
        const bool sent = n % 2;
        return (ids.isEmpty() || ids.contains(quint32(0x100 + n))) &&
               (direction == TraceModel::Direction::Both ||
                (direction == TraceModel::Direction::Sent) == sent);
    };
    // Not full, just full, round past its start, several times round in one go, nothing new.
    int total = 0;
    // With a ring of 5: 3 leaves it part full, 2 fills it, 4 goes past its start (total 9), 13
    // goes round more than twice in one refresh, then 0 and 1.
    for (const int batch : {3, 2, 4, 13, 0, 1}) {
        appendFrames(trace, batch);
        total += batch;
        model.refresh();
        QList<int> expected;
        // The ring holds the last capacity frames: after a total of 9, frames 4 to 8.
        for (int n = qMax(0, total - trace.capacity()); n < total; ++n) {
            if (passes(n))
                expected << n;
        }
        QCOMPARE(shownNumbers(model, signalled), expected);
    }
}

void TestTraceModel::pausedKeepsItsRowsUntilTheRingLetsThemGo()
{
    CanTrace trace(5);
    TraceModel model(trace);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const RowsSignalled signalled(model);
    appendFrames(trace, 3);
    model.refresh();
    // Paused with frames 0, 1 and 2 shown.
    model.setPaused(true);
    appendFrames(trace, 3); // frame 0 leaves the ring
    model.refresh();
    // Frame 0 has left the ring, so its row goes; frames 3 to 5 are not added while paused.
    QCOMPARE(shownNumbers(model, signalled), (QList<int>{1, 2}));
    // A filter chosen while paused applies to the rows held, not to the frames since.
    model.setDirectionFilter(TraceModel::Direction::Received);
    // Received means even, so only frame 2 is left.
    QCOMPARE(shownNumbers(model, signalled), QList<int>{2});
    model.setDirectionFilter(TraceModel::Direction::Both);
    QCOMPARE(shownNumbers(model, signalled), (QList<int>{1, 2}));
    appendFrames(trace, 10); // everything it showed is gone
    model.refresh();
    // Sixteen frames in all leave only 11 to 15 in the ring, so the held rows for 1 and 2 are
    // removed and signalled.
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(signalled.rows(), 0);
    model.setPaused(false);
    model.refresh();
    // Unpaused, the model shows the ring's last five frames, 11 to 15.
    QCOMPARE(shownNumbers(model, signalled), (QList<int>{11, 12, 13, 14, 15}));
}

void TestTraceModel::clearEmptiesPausedOrNot()
{
    CanTrace trace(5);
    TraceModel model(trace);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const RowsSignalled signalled(model);
    appendFrames(trace, 4);
    model.refresh();
    model.setPaused(true);
    // A clear while paused still empties the model, and frames that came after it are not shown
    // until unpaused.
    trace.clear();
    appendFrames(trace, 2);
    model.refresh();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(signalled.rows(), 0);
    // Past the last row there is no frame.
    QVERIFY(!model.frameAt(0));
    model.setPaused(false);
    model.refresh();
    // After the clear the numbering started again at 0.
    QCOMPARE(shownNumbers(model, signalled), (QList<int>{0, 1}));
    trace.clear();
    // Until the next refresh the rows name frames the ring no longer holds: they show nothing.
    QCOMPARE(model.data(model.index(0, TraceModel::DataColumn)), QVariant());
    model.refresh();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(signalled.rows(), 0);
}

void TestTraceModel::filterAppliesToWhatIsThere()
{
    CanTrace trace(8);
    TraceModel model(trace);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const RowsSignalled signalled(model);
    appendFrames(trace, 6);
    model.refresh();
    // A filter applies to the rows already there, with no refresh.
    model.setIdFilter({0x101, 0x104});
    QCOMPARE(shownNumbers(model, signalled), (QList<int>{1, 4}));
    // Row 1 is frame 4, received; section from field 1 drops the timestamp.
    QCOMPARE(model.rowsText({1}).section(QLatin1Char('\t'), 1),
             QStringLiteral("Rx\t0x104\t11-bit\t1\t04\n"));
    model.setIdFilter({});
    QCOMPARE(model.rowCount(), 6);
    QCOMPARE(signalled.rows(), 6);
    QCOMPARE(
        model.rowsText({0, 5}),
        QStringLiteral("0.000000\tRx\t0x100\t11-bit\t1\t00\n0.005000\tTx\t0x105\t11-bit\t1\t05\n"));
    // Rows past the end, or none, copy nothing.
    QCOMPARE(model.rowsText({6, -1}), QString());
}

void TestTraceModel::idFilterText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QVector<quint32>>("ids");
    QTest::newRow("empty: all") << "" << true << QVector<quint32>{};
    QTest::newRow("blanks") << "  " << true << QVector<quint32>{};
    QTest::newRow("one") << "101" << true << QVector<quint32>{0x101};
    // Commas, blanks or both separate identifiers, empty pieces are skipped, and 0x or 0X may
    // prefix each.
    QTest::newRow("list") << "101, 1fffffff 0x12,,0X7FF" << true
                          << QVector<quint32>{0x101, 0x1FFFFFFF, 0x12, 0x7FF};
    QTest::newRow("not hexadecimal") << "10g" << false << QVector<quint32>{};
    QTest::newRow("prefix alone") << "0x" << false << QVector<quint32>{};
    // 0x20000000 is one above 0x1FFFFFFF, the largest 29-bit identifier.
    QTest::newRow("wider than 29 bits") << "20000000" << false << QVector<quint32>{};
    QTest::newRow("negative") << "-1" << false << QVector<quint32>{};
}

void TestTraceModel::idFilterText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QVector<quint32>, ids);
    // Filled with a marker first, so a failed parse is shown to leave the output alone and a valid
    // one to replace it entirely.
    QVector<quint32> parsed{0xDEAD};
    QCOMPARE(TraceModel::parseIdFilter(text, &parsed), valid);
    QCOMPARE(parsed, valid ? ids : QVector<quint32>{0xDEAD});
}

void TestTraceModel::cells_data()
{
    QTest::addColumn<QCanBusFrame>("frame");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QStringList>("cells");
    QTest::newRow("11-bit") << QCanBusFrame(0x12, QByteArray::fromHex("000040")) << true
                            << QStringList{"3723.000001", "Tx", "0x012", "11-bit", "3", "00 00 40"};
    QTest::newRow("29-bit") << QCanBusFrame(0x1FFFFFFF, QByteArray::fromHex("00120013")) << false
                            << QStringList{"3723.000001", "Rx", "0x1fffffff",
                                           "29-bit",      "4",  "00 12 00 13"};
    QCanBusFrame error(QCanBusFrame::ErrorFrame);
    error.setError(QCanBusFrame::BusError | QCanBusFrame::ProtocolViolationError);
    QTest::newRow("error") << error << false
                           << QStringList{"3723.000001", "Rx",
                                          "ERROR",       "protocol violation, bus error",
                                          "0",           ""};
    QCanBusFrame remote(QCanBusFrame::RemoteRequestFrame);
    remote.setFrameId(0x321);
    remote.setPayload(QByteArray(2, '\0'));
    // Two payload bytes give length 2, but a remote request shows no data.
    QTest::newRow("remote") << remote << false
                            << QStringList{"3723.000001", "Rx", "0x321", "11-bit remote", "2", ""};
}

void TestTraceModel::cells()
{
    QFETCH(QCanBusFrame, frame);
    QFETCH(bool, sent);
    QFETCH(QStringList, cells);
    // The time 3723000001 us appears as 3723.000001 seconds, with six decimals.
    const TracedFrame f = CanTrace::fromCanFrame(frame, sent, 3723000001);
    QStringList shown;
    for (int c = 0; c < TraceModel::ColumnCount; ++c)
        shown << TraceModel::cellText(f, c);
    QCOMPARE(shown, cells);
}

QTEST_GUILESS_MAIN(TestTraceModel)
#include "tst_tracemodel.moc"
