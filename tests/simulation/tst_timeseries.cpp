#include "simulation/rainseries.h"
#include "simulation/timeseries.h"

#include <QtTest>

#include <cmath>

class TestTimeSeries : public QObject
{
    Q_OBJECT

private slots:
    void lookups_data();
    void lookups();
    void rainSeriesRead();
    void rainSeriesRefused_data();
    void rainSeriesRefused();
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

// Comments, blank lines, CRLF and a header in capitals are taken; the
// rates hold as steps.
void TestTimeSeries::rainSeriesRead()
{
    TimeSeries series;
    std::string error;
    QVERIFY2(readRainSeries("# storm of the 3rd\r\nTIME_S, Rain_mm_h\r\n0,12.5\n\n600 , 0 # dry spell\n"
                            "900,-2\n", series, &error), error.c_str());
    QCOMPARE(series.times, (std::vector<double>{0.0, 600.0, 900.0}));
    QCOMPARE(series.values, (std::vector<double>{12.5, 0.0, -2.0}));
    QCOMPARE(series.stepAt(599.0), 12.5);
    QCOMPARE(series.stepAt(1e6), -2.0);
}

void TestTimeSeries::rainSeriesRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty") << "" << "pas de ligne d'en-tête";
    QTest::newRow("no rows") << "time_s,rain_mm_h\n# none\n" << "aucune ligne";
    QTest::newRow("other header") << "time,rain\n0,1\n" << "ligne 1 : l'en-tête doit être";
    QTest::newRow("times not increasing") << "time_s,rain_mm_h\n0,1\n60,2\n60,3\n" << "ligne 4 : les temps doivent croître";
    QTest::newRow("not a number") << "time_s,rain_mm_h\n0,lots\n" << "ligne 2 : rain_mm_h n'est pas un nombre fini : lots";
    QTest::newRow("not finite") << "time_s,rain_mm_h\ninf,1\n" << "ligne 2 : time_s n'est pas un nombre fini";
    QTest::newRow("three fields") << "time_s,rain_mm_h\n0,1,2\n" << "ligne 2 : deux champs attendus";
    QTest::newRow("one field") << "time_s,rain_mm_h\n0\n" << "ligne 2 : deux champs attendus";
}

// A refused series names the line and why, and leaves the series as it was.
void TestTimeSeries::rainSeriesRefused()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);
    TimeSeries series;
    series.times = {5.0};
    series.values = {1.0};
    std::string error;
    QVERIFY(!readRainSeries(text.toStdString(), series, &error));
    QVERIFY2(QString::fromStdString(error).startsWith(reason), error.c_str());
    QCOMPARE(series.times, std::vector<double>{5.0});
}

QTEST_GUILESS_MAIN(TestTimeSeries)
#include "tst_timeseries.moc"
