#include "io/budgetspool.h"
#include "simulation/simulationdriver.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <vector>

namespace {

// Row n of a made-up history: every figure its own, so that a row read
// from the wrong place shows.
BudgetRecord row(std::size_t n)
{
    const double v = double(n);
    return {int(n), v + 0.1, v + 0.2, v + 0.3, v + 0.4, v * 1e-17, v * 0.5, v + 0.7, -v};
}

bool same(const BudgetRecord& a, const BudgetRecord& b)
{
    const double x[] = {a.rain, a.evaporation, a.outflow, a.stored, a.balanceError, a.time, a.inflow, a.infiltration};
    const double y[] = {b.rain, b.evaporation, b.outflow, b.stored, b.balanceError, b.time, b.inflow, b.infiltration};
    return a.iteration == b.iteration && std::memcmp(x, y, sizeof x) == 0;
}

// Whether rows first ... first + count - 1 read back as row() made them.
bool readsBack(const BudgetSpool& spool, std::size_t first, std::size_t count, std::size_t shift = 0)
{
    std::vector<BudgetRecord> rows(count);
    if (!spool.read(first, count, rows.data()))
        return false;
    for (std::size_t k = 0; k < count; ++k)
        if (!same(rows[k], row(first + k + shift)))
            return false;
    return true;
}

} // namespace

class TestBudgetSpool : public QObject
{
    Q_OBJECT

private slots:
    void rowsReadBack_data();
    void rowsReadBack();
};

void TestBudgetSpool::rowsReadBack_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("folderExists");
    const int block = int(BudgetSpool::blockRows);
    QTest::newRow("one row") << 1 << true;
    QTest::newRow("a block less one") << block - 1 << true;
    QTest::newRow("one block") << block << true;
    QTest::newRow("three blocks and some") << 3 * block + 5 << true;
    QTest::newRow("no folder: in memory") << 3 * block + 5 << false;
}

// Rows handed to a spool read back the same bits from any place (within a
// block, across the file's and memory's share, past the end refused),
// take a rewrite across that share, and are gone after a clear; the file
// has no name in its folder, and the rows in memory stay under two blocks
// whatever the count, unless no file could be made.
void TestBudgetSpool::rowsReadBack()
{
    QFETCH(int, rows);
    QFETCH(bool, folderExists);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = folderExists ? dir.path() : dir.filePath("gone");
    BudgetSpool spool(folder.toStdString());
    QCOMPARE(spool.spooling(), folderExists);
    const std::size_t n = std::size_t(rows);
    for (std::size_t k = 0; k < n; ++k) {
        spool.add(row(k));
        if (folderExists)
            QVERIFY(spool.rowsInMemory() < 2 * BudgetSpool::blockRows);
    }
    QCOMPARE(spool.size(), n);
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    QVERIFY(readsBack(spool, 0, n));
    for (std::size_t first = 0; first < n; first += 997)
        QVERIFY(readsBack(spool, first, std::min<std::size_t>(1500, n - first)));
    QVERIFY(readsBack(spool, n - 1, 1));
    BudgetRecord past;
    QVERIFY(!spool.read(n, 1, &past));
    QVERIFY(!spool.read(n - 1, 2, &past));

    // Every row takes the figures of the row three on.
    std::vector<BudgetRecord> moved(n);
    for (std::size_t k = 0; k < n; ++k)
        moved[k] = row(k + 3);
    QVERIFY(spool.rewrite(0, n, moved.data()));
    QVERIFY(!spool.rewrite(n, 1, moved.data()));
    QVERIFY(readsBack(spool, 0, n, 3));

    spool.clear();
    QCOMPARE(spool.size(), std::size_t(0));
    QVERIFY(!spool.read(0, 1, &past));
    spool.add(row(40));
    QCOMPARE(spool.size(), std::size_t(1));
    QVERIFY(readsBack(spool, 0, 1, 40));
}

QTEST_GUILESS_MAIN(TestBudgetSpool)
#include "tst_budgetspool.moc"
