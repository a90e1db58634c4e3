// The page's texts shown at a display's pace: the latest of each, all at once, nothing repainted
// that did not change.
#include "deferredtexts.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

// Tests of DeferredTexts, which queues texts for table cells and labels and writes them out
// together later, on its timer or on flush().
class TestDeferredTexts : public QObject
{
    Q_OBJECT
private slots:
    void latestTextsShowTogetherAtTheirTime();
    void unchangedTextsAreNotSetAgain();
    void newCellsAreMadeLikeTheTablesPrototype();
};

void TestDeferredTexts::latestTextsShowTogetherAtTheirTime()
{
    QTableWidget table(3, 2);
    QLabel label(QStringLiteral("--"));
    // A fresh DeferredTexts has nothing queued, so its timer must stay stopped until the first
    // setCell or setLabel.
    DeferredTexts texts(40);
    QVERIFY(!texts.timer()->isActive()); // nothing to show: no timer runs

    texts.setCell(&table, 1, 1, QStringLiteral("first"));
    texts.setLabel(&label, QStringLiteral("1 RPM"));
    // A second text for the same cell replaces the first while still queued, so only "second" ever
    // reaches the table.
    texts.setCell(&table, 1, 1, QStringLiteral("second"));
    // An empty text is still a text to show: the cell gets an item whose text is empty.
    texts.setCell(&table, 2, 0, QString());
    QVERIFY(texts.pending());
    // Nothing reaches the widgets before the deferred write: the cell has no item yet and the
    // label keeps its old text.
    QVERIFY(!table.item(1, 1));
    QCOMPARE(label.text(), QStringLiteral("--"));

    // QTRY_VERIFY spins the event loop so the timer can fire; once nothing is pending, every
    // queued text has been applied in the same pass.
    QTRY_VERIFY(!texts.pending());
    QCOMPARE(table.item(1, 1)->text(), QStringLiteral("second"));
    QCOMPARE(table.item(2, 0)->text(), QString());
    QCOMPARE(label.text(), QStringLiteral("1 RPM"));
    // Once the texts are written the timer stops again, so an idle page runs no timer.
    QVERIFY(!texts.timer()->isActive());
}

void TestDeferredTexts::unchangedTextsAreNotSetAgain()
{
    QTableWidget table(2, 2);
    DeferredTexts texts(40);
    texts.setCell(&table, 0, 0, QStringLiteral("7"));
    texts.flush();
    QTableWidgetItem *item = table.item(0, 0);
    QSignalSpy changed(&table, &QTableWidget::itemChanged);
    // The same text as shown: flush must leave the item alone, so itemChanged stays at zero.
    texts.setCell(&table, 0, 0, QStringLiteral("7"));
    texts.flush();
    QCOMPARE(changed.count(), 0);
    QCOMPARE(table.item(0, 0), item); // the cell keeps its item
    // A changed text is written into the existing item, which emits itemChanged exactly once.
    texts.setCell(&table, 0, 0, QStringLiteral("8"));
    texts.flush();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(item->text(), QStringLiteral("8"));
}

void TestDeferredTexts::newCellsAreMadeLikeTheTablesPrototype()
{
    QTableWidget readOnly(1, 1);
    auto *prototype = new QTableWidgetItem;
    prototype->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // The table takes ownership of the prototype and clones it for items it has to create.
    readOnly.setItemPrototype(prototype);
    QTableWidget plain(1, 1);
    DeferredTexts texts(40);
    // Both cells start without items, so the flush must create them: from the prototype in the
    // read-only table, as a default item in the plain one.
    texts.setCell(&readOnly, 0, 0, QStringLiteral("0x1fffffff"));
    texts.setCell(&plain, 0, 0, QStringLiteral("0x064"));
    texts.flush();
    QCOMPARE(readOnly.item(0, 0)->text(), QStringLiteral("0x1fffffff"));
    QCOMPARE(readOnly.item(0, 0)->flags(), prototype->flags());
    QCOMPARE(plain.item(0, 0)->text(), QStringLiteral("0x064"));
    QCOMPARE(plain.item(0, 0)->flags(), QTableWidgetItem().flags());
}

QTEST_MAIN(TestDeferredTexts)
#include "tst_deferredtexts.moc"
