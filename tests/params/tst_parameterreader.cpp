// The parameter read loop's decisions and the write gates, against a scripted motor.
#include "debugon.h"
#include "logcapture.h"
#include "parameterreader.h"

#include <QLabel>
#include <QtTest>

#include <memory>
#include <vector>

namespace {
using Status = ZelCommunication::zm_parameter_read_status;
// Short names for the four read statuses that the scripted motor returns, so each data row reads
// as a sequence of answers.
constexpr Status OK = ZelCommunication::Ok;
constexpr Status ERR = ZelCommunication::CommError;
constexpr Status WRONG = ZelCommunication::WrongIndex;
constexpr Status EMPTY = ZelCommunication::Empty;

// A store of `count` UINT8 parameters "g.pN" (index N, description "PN"), shown on a label each.
struct Table
{
    // Builds `count` parameters with indexes 1..count. Names and descriptions are zero-padded to
    // two digits, so "P02" in the expected lists is index 2.
    explicit Table(int count)
    {
        for (int n = 1; n <= count; ++n) {
            ZelParam p;
            p.datatype = ZelParams::ZM_UINT8;
            p.ndx = quint16(n);
            p.desc = QStringLiteral("P%1").arg(n, 2, 10, QLatin1Char('0'));
            p.scope = QStringLiteral("basic");
            store.AddParam(QStringLiteral("parameters"),
                           QStringLiteral("g.p%1").arg(n, 2, 10, QLatin1Char('0')), p);
        }
        // Each parameter gets its own label so UpdateValueFromDevice has somewhere to show the
        // value. The vector owns the widgets, and the store entries only point at them.
        for (auto &entry : store.map_objects.at(QStringLiteral("parameters"))) {
            labels.push_back(std::make_unique<QLabel>());
            entry.second->device_value_label = labels.back().get();
        }
    }
    ZelParams store;
    std::vector<std::unique_ptr<QLabel>> labels;
};
} // namespace

// Needed so QList<Status> can be used as a QTest data column.
Q_DECLARE_METATYPE(QList<Status>)

class TestParameterReader : public QObject
{
    Q_OBJECT
private slots:
    // Keeps the parameter subsystem's debug lines on, because readLoop counts the "Failed Reading
    // param" messages in the captured log.
    void initTestCase() { keepDebugOn("zel.params"); }
    void readLoop_data();
    void readLoop();
    void refusalsAreAnswers_data();
    void refusalsAreAnswers();
    void stopRequestEndsAtOnce();
    void failureText();
    void writeGate_data();
    void writeGate();
};

// The rows encode the reader's retry rules. A parameter gets one read plus up to four retries, so
// five failed calls make it give up: in "one parameter never answers", P02 takes calls 2..6 and
// P03 answers on call 7, for 7 reads in all. Two given-up parameters in a row end the read, and
// "unread" is filled only then, listing the failed and the never-asked ones.
void TestParameterReader::readLoop_data()
{
    // The motor's answers, one per read call, in order; then the outcome.
    QTest::addColumn<int>("parameters");
    QTest::addColumn<QList<Status>>("answers");
    QTest::addColumn<int>("reads");
    QTest::addColumn<int>("answered");
    QTest::addColumn<QStringList>("failed");
    QTest::addColumn<QStringList>("unread");
    QTest::addColumn<QList<int>>("retries");

    QTest::newRow("all answer") << 3 << QList<Status>{OK, OK, OK} << 3 << 3 << QStringList()
                                << QStringList() << QList<int>();
    // P01 fails twice, so retrying(1) and retrying(2) fire, and the third call answers; P02 then
    // answers on the fourth call.
    QTest::newRow("CommError twice, then Ok") << 2 << QList<Status>{ERR, ERR, OK, OK} << 4 << 2
                                              << QStringList() << QStringList() << QList<int>{1, 2};
    QTest::newRow("wrong index and empty are answers")
        << 3 << QList<Status>{WRONG, EMPTY, OK} << 3 << 3 << QStringList() << QStringList()
        << QList<int>();
    QTest::newRow("one parameter never answers")
        << 3 << QList<Status>{OK, ERR, ERR, ERR, ERR, ERR, OK} << 7 << 2 << QStringList{"P02"}
        << QStringList() << QList<int>{1, 2, 3, 4};
    // Two in a row: the motor is gone; nothing more is asked.
    QTest::newRow("silent motor") << 5 << QList<Status>{OK,  ERR, ERR, ERR, ERR, ERR,
                                                        ERR, ERR, ERR, ERR, ERR}
                                  << 11 << 1 << QStringList{"P02", "P03"}
                                  << QStringList{"P02", "P03", "P04", "P05"}
                                  << QList<int>{1, 2, 3, 4, 1, 2, 3, 4};
    // P01 fails five times and P02 answers, so those failures are apart and reading goes on. P03
    // and P04 then fail back to back, which ends the read after 16 calls with P05 and P06 never
    // asked.
    QTest::newRow("failures apart, then the motor goes")
        << 6 << QList<Status>{ERR, ERR, ERR, ERR, ERR, OK,  ERR, ERR,
                              ERR, ERR, ERR, ERR, ERR, ERR, ERR, ERR}
        << 16 << 1 << QStringList{"P01", "P03", "P04"}
        << QStringList{"P01", "P03", "P04", "P05", "P06"}
        << QList<int>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4};
}

void TestParameterReader::readLoop()
{
    QFETCH(int, parameters);
    QFETCH(QList<Status>, answers);
    QFETCH(int, reads);
    QFETCH(int, answered);
    QFETCH(QStringList, failed);
    QFETCH(QStringList, unread);
    QFETCH(QList<int>, retries);

    Table table(parameters);
    QList<int> asked;
    // Scripted motor: the n-th call gets the n-th answer, and every call past the end of the
    // script is a CommError, as a silent motor would give.
    const auto read = [&](quint8 ndx, ZelCommunication::zm_flash_data_parameter_t &param) {
        asked.append(ndx);
        const Status s = answers.value(asked.size() - 1, ERR);
        if (s == OK) {
            param.id = ndx;
            param.type = ZelParams::ZM_UINT8;
            // Four bytes with the first one set to ndx*10; for example, index 3 reads as 30, which
            // the label check below expects as "30".
            param.value = QByteArray(1, char(ndx * 10)) + QByteArray(3, '\0');
        }
        return s;
    };
    QList<int> retried;
    int done = 0;
    QList<int> objects;
    ParameterReader::Events events;
    // objectStarted must fire once, with the parameter count.
    events.objectStarted = [&](int n) { objects.append(n); };
    events.retrying = [&](int r) { retried.append(r); };
    events.parameterDone = [&] { ++done; };
    // Passes the reply into the store as the application would, so the label texts can be checked.
    events.valueRead = [&table](const ZelCommunication::zm_flash_data_parameter_t &reply) {
        table.store.UpdateValueFromDevice(reply.id, reply.type, reply.value);
    };
    LogCapture log;
    const ParameterReader::Outcome outcome = ParameterReader::readAll(table.store, read, events);

    QCOMPARE(asked.size(), reads);
    QCOMPARE(outcome.answered, answered);
    QCOMPARE(done, answered);
    QCOMPARE(objects, QList<int>{parameters});
    QCOMPARE(outcome.failed, failed);
    QCOMPARE(outcome.unread, unread);
    QCOMPARE(retried, retries);
    // One log line is expected for each failed call actually made, for example 10 in "silent
    // motor".
    QCOMPARE(log.matching({QStringLiteral("Failed Reading param nxd:")}).size(),
             int(answers.mid(0, reads).count(ERR)));
    // Values shown where the motor gave one.
    int i = 0;
    // Pairs the i-th entry with index i, relying on the zero-padded names keeping index order. An
    // index shows its value only if some call for it was answered Ok; otherwise its label stays
    // empty.
    for (auto &entry : table.store.map_objects.at(QStringLiteral("parameters"))) {
        ++i;
        bool gotValue = false;
        for (int k = 0; k < asked.size(); ++k)
            gotValue |= asked[k] == i && answers.value(k, ERR) == OK;
        QCOMPARE(entry.second->device_value_label->text(),
                 gotValue ? QString::number(i * 10) : QString());
    }
}

// Here an error reply that carries words is a refusal. The parameter goes to "refused" with those
// words, not to "failed", and it does not count toward the two failures in a row that end the
// read.
void TestParameterReader::refusalsAreAnswers_data()
{
    // Per read call: "ok", "-" (no reply) or an error reply's words.
    QTest::addColumn<int>("parameters");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<int>("answered");
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<QStringList>("failed");
    QTest::addColumn<QStringList>("unread");
    const auto fiveTimes = [](const QString &answer) {
        QStringList list;
        for (int i = 0; i < 5; ++i)
            list << answer;
        return list;
    };
    const QStringList crc5 = fiveTimes(QStringLiteral("checksum mismatch"));
    const QStringList silent5 = fiveTimes(QStringLiteral("-"));
    QTest::newRow("two refused in a row, the read goes on")
        << 4 << QStringList{"ok"} + crc5 + crc5 + QStringList{"ok"} << 2
        << QStringList{"P02: checksum mismatch", "P03: checksum mismatch"} << QStringList()
        << QStringList();
    // P01's five calls are silent except the third, so it is refused with "invalid command". P02
    // is silent five times and fails, and P03 answers. One failure alone does not stop the read,
    // so "unread" stays empty.
    QTest::newRow("an answer among silences is a refusal")
        << 3 << QStringList{"-", "-", "invalid command", "-", "-"} + silent5 + QStringList{"ok"}
        << 1 << QStringList{"P01: invalid command"} << QStringList{"P02"} << QStringList();
    // P01 is refused, then P02 and P03 are silent. Those two failures in a row end the read after
    // 15 calls, and the refused P01 is not listed as unread.
    QTest::newRow("refused, then the motor goes")
        << 4 << crc5 + silent5 + silent5 << 0 << QStringList{"P01: checksum mismatch"}
        << QStringList{"P02", "P03"} << QStringList{"P02", "P03", "P04"};
}

void TestParameterReader::refusalsAreAnswers()
{
    QFETCH(int, parameters);
    QFETCH(QStringList, answers);
    QFETCH(int, answered);
    QFETCH(QStringList, refused);
    QFETCH(QStringList, failed);
    QFETCH(QStringList, unread);

    Table table(parameters);
    int calls = 0;
    QString last;
    ParameterReader::Events events;
    // The refusal callback reports the last call's words, or an empty string for "-", which the
    // reader takes as no reply.
    events.refusal = [&] { return last == QLatin1String("-") ? QString() : last; };
    const auto outcome = ParameterReader::readAll(
        table.store,
        [&](quint8 ndx, ZelCommunication::zm_flash_data_parameter_t &param) {
            last = answers.value(calls++, QStringLiteral("-"));
            if (last != QLatin1String("ok"))
                return ERR;
            param.id = ndx;
            param.type = ZelParams::ZM_UINT8;
            param.value = QByteArray(4, '\0');
            return OK;
        },
        events);
    // Every scripted answer must be consumed, no more and no fewer.
    QCOMPARE(calls, answers.size());
    QCOMPARE(outcome.answered, answered);
    QCOMPARE(outcome.refused, refused);
    QCOMPARE(outcome.unread, unread);
    QCOMPARE(outcome.failed, failed);
    const QString text = ParameterReader::failureText(outcome);
    QVERIFY2(text.contains(QStringLiteral("Refused by the motor:\n") + refused.join('\n')),
             qPrintable(text));
}

// A stop request ends the read mid-retry: P01 has had only two of its five calls, yet nothing
// counts as failed and all four parameters stay unread.
void TestParameterReader::stopRequestEndsAtOnce()
{
    Table table(4);
    int reads = 0;
    ParameterReader::Events events;
    events.stopRequested = [&] { return reads >= 2; };
    const auto outcome = ParameterReader::readAll(
        table.store,
        [&](quint8, ZelCommunication::zm_flash_data_parameter_t &) {
            ++reads;
            return ERR;
        },
        events);
    QCOMPARE(reads, 2);
    QVERIFY(outcome.stopped);
    QCOMPARE(outcome.unread, (QStringList{"P01", "P02", "P03", "P04"}));
    QVERIFY(outcome.failed.isEmpty());
}

// With 12 unread names the text has 1 + 10 + 1 lines: the header, N1..N10, then "... and 2 more".
// Since lines.at(10) is N10, the failed "Speed" is no longer listed once there are unread names.
void TestParameterReader::failureText()
{
    ParameterReader::Outcome outcome;
    QCOMPARE(ParameterReader::failureText(outcome), QString());
    outcome.failed = QStringList{"Speed"};
    QCOMPARE(ParameterReader::failureText(outcome),
             QStringLiteral("Cannot read parameter from motor!\nSpeed"));
    for (int i = 1; i <= 12; ++i)
        outcome.unread.append(QStringLiteral("N%1").arg(i));
    const QStringList lines = ParameterReader::failureText(outcome).split('\n');
    QCOMPARE(lines.size(), 1 + 10 + 1);
    QCOMPARE(lines.first(), QStringLiteral("Cannot read parameter from motor!"));
    QCOMPARE(lines.at(10), QStringLiteral("N10"));
    QCOMPARE(lines.last(), QStringLiteral("... and 2 more"));
}

// The rows show that the required version is trimmed before comparing and that an empty one
// accepts any motor. They also show that the version is checked before the range: in "version
// first" both are wrong, and VersionMismatch wins.
void TestParameterReader::writeGate_data()
{
    QTest::addColumn<QString>("required");
    QTest::addColumn<QString>("motor");
    QTest::addColumn<int>("value"); // of a hidden-group parameter with range 0 .. 10
    QTest::addColumn<int>("verdict");
    using V = ParameterWriteGate::Verdict;
    QTest::newRow("versions match after trimming") << " 1.2 "
                                                   << "1.2" << 5 << int(V::Ok);
    QTest::newRow("another version") << " 1.2 "
                                     << "1.3" << 5 << int(V::VersionMismatch);
    QTest::newRow("no version required") << ""
                                         << "anything" << 5 << int(V::Ok);
    QTest::newRow("one value out of range") << ""
                                            << "1.2" << 11 << int(V::OutOfRange);
    QTest::newRow("version first") << "2.0"
                                   << "1.2" << 11 << int(V::VersionMismatch);
}

void TestParameterReader::writeGate()
{
    QFETCH(QString, required);
    QFETCH(QString, motor);
    QFETCH(int, value);
    QFETCH(int, verdict);
    ZelParams store;
    ZelParam p;
    p.datatype = ZelParams::ZM_UINT8;
    // The record holds the value as uint; rows with 11 go above max 10 to get OutOfRange.
    p.value = QVariant(uint(value));
    p.min = 0;
    p.max = 10;
    p.scope = QStringLiteral("basic");
    store.AddParam(QStringLiteral("parameters"), QStringLiteral("hidden.p"), p);
    store.required_version = required;
    QCOMPARE(int(ParameterWriteGate::check(store, motor)), verdict);
}

QTEST_MAIN(TestParameterReader)
#include "tst_parameterreader.moc"
