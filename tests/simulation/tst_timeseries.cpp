#include "simulation/timeseries.h"

#include <QtTest>

#include <cmath>

class TestTimeSeries : public QObject
{
    Q_OBJECT

private slots:
    void lookups_data();
    void lookups();
};

// Both readings of a series at one time. Most rows use 10 s -> 2, 20 s -> 4,
// 40 s -> 1: linear, 12.5 s is a quarter of the first span (2.5) and 35 s
// three quarters of the last (4 - 3 * 0.75 = 1.75); as steps, each value
// holds from its own time up to the next point's.
void TestTimeSeries::lookups_data()
{
    QTest::addColumn<QList<double>>("times");
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("linear");
    QTest::addColumn<double>("step");
    const QList<double> times = {10.0, 20.0, 40.0};
    const QList<double> values = {2.0, 4.0, 1.0};
    QTest::newRow("empty") << QList<double>() << QList<double>() << 15.0 << 0.0 << 0.0;
    QTest::newRow("one point, before it") << QList<double>{10.0} << QList<double>{3.0} << 5.0 << 3.0 << 0.0;
    QTest::newRow("one point, on it") << QList<double>{10.0} << QList<double>{3.0} << 10.0 << 3.0 << 3.0;
    QTest::newRow("one point, after it") << QList<double>{10.0} << QList<double>{3.0} << 1e9 << 3.0 << 3.0;
    QTest::newRow("before the first") << times << values << -5.0 << 2.0 << 0.0;
    QTest::newRow("on the first") << times << values << 10.0 << 2.0 << 2.0;
    QTest::newRow("a quarter into the first span") << times << values << 12.5 << 2.5 << 2.0;
    // The step changes at the point itself, not one point late or early.
    QTest::newRow("just before a middle point")
        << times << values << std::nextafter(20.0, 0.0) << 4.0 << 2.0;
    QTest::newRow("on a middle point") << times << values << 20.0 << 4.0 << 4.0;
    QTest::newRow("three quarters into the last span") << times << values << 35.0 << 1.75 << 4.0;
    QTest::newRow("on the last") << times << values << 40.0 << 1.0 << 1.0;
    QTest::newRow("after the last") << times << values << 1e9 << 1.0 << 1.0;
}

void TestTimeSeries::lookups()
{
    QFETCH(QList<double>, times);
    QFETCH(QList<double>, values);
    QFETCH(double, t);
    QFETCH(double, linear);
    QFETCH(double, step);
    TimeSeries s;
    s.times.assign(times.begin(), times.end());
    s.values.assign(values.begin(), values.end());
    // The linear values are exact in binary except just before a point,
    // which is an ulp of time away from it.
    QVERIFY2(std::fabs(s.at(t) - linear) <= 1e-12, qPrintable(QString::number(s.at(t), 'g', 17)));
    // A step returns a stored value untouched.
    QCOMPARE(s.stepAt(t), step);
}

QTEST_GUILESS_MAIN(TestTimeSeries)
#include "tst_timeseries.moc"
