/*
 * Runs the program as a child process and judges it by its exit status, its error text and the
 * files it leaves. A test writes a gauge file into a temporary folder, builds the arguments of a
 * short batch run around it, and checks the outcome that the process helper brings back. Bad gauge
 * files must be refused before any output exists. Good ones must give a full study, whose page is
 * read as text in one test and drawn by a browser in another.
 */
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

namespace {

// A status of -1 stands for a program that did not start, ran out of time or crashed, so it can
// match neither the 0 nor the 2 the tests expect.
struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

Outcome runProgram(const QStringList& arguments)
{
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without DISPLAY the child finds no X server through its environment, so the batch run has to
    // do without one.
    env.remove("DISPLAY");
    program.setProcessEnvironment(env);
    program.start(MORVADAN_PROGRAM, arguments);
    Outcome o;
    // This is also false when the program could not be started; the outcome then keeps its -1 and
    // two empty texts. The limit is five minutes.
    if (!program.waitForFinished(300000))
        return o;
    o.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    o.out = QString::fromLocal8Bit(program.readAllStandardOutput());
    o.err = QString::fromLocal8Bit(program.readAllStandardError());
    return o;
}

// Returns the full path, or an empty string if the file cannot be opened. The file is closed as
// the function returns, so the text is on disk before the program is started.
QString writeText(const QTemporaryDir& dir, const QString& name, const QByteArray& text)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(text);
    return file.fileName();
}

// A run of the inertial model on a 48 x 48 test terrain (map coordinates
// are cell coordinates), rain for ten minutes.
QStringList studyRun(const QString& out, const QString& gauges)
{
    return {"--batch", "--test", "sine", "--size", "48", "--seed", "3", "--model", "inertial",
            "--duration", "600", "--rain", "80", "--gauges", gauges, "--output", out};
}

// Whether the picture holds a pixel within 8 of colour in every channel.
bool shows(const QImage& image, QColor colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= 8 && std::abs(c.green() - colour.green()) <= 8
                && std::abs(c.blue() - colour.blue()) <= 8)
                return true;
        }
    return false;
}

} // namespace

class TestStudyReport : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs the two slots by the _data suffix and runs the second once for each row added
    // here.
    void badGaugeFileIsAUsageError_data();
    void badGaugeFileIsAUsageError();
    void reportStandsAlone();
    void reportRendersInABrowser();
};

void TestStudyReport::badGaugeFileIsAUsageError_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QStringList>("more");
    QTest::newRow("a point outside") << QByteArray("name,where\na,10 10\nb,60 10\n")
                                     << QString("ligne 3 : « 60 10 » est hors du terrain") << QStringList();
    QTest::newRow("a line's end outside") << QByteArray("name,where\na,10 10 10 49\n")
                                          << QString("ligne 2 : « 10 10 10 49 » est hors du terrain") << QStringList();
    QTest::newRow("a line of no length") << QByteArray("name,where\nl,5 5 5 5\n")
                                         << QString("ligne 2 : la ligne « 5 5 5 5 » est de longueur nulle") << QStringList();
    // The comment line is counted too: header 1, first a 2, comment 3, second a 4.
    QTest::newRow("a name twice") << QByteArray("name,where\na,1 1\n# again\na,2 2\n")
                                  << QString("ligne 4 : la jauge « a » est déjà nommée plus haut") << QStringList();
    QTest::newRow("a row of three fields") << QByteArray("name,where\na,1 1,2\n")
                                           << QString("ligne 2 : deux champs attendus") << QStringList();
    QTest::newRow("a where of three numbers") << QByteArray("name,where\na,1 2 3\n")
                                              << QString("ligne 2 : where attend") << QStringList();
    QTest::newRow("no header") << QByteArray("# nothing\n") << QString("pas de ligne d'en-tête") << QStringList();
    // 600 s / 0.0001 s is six million samples, times four gauges.
    QTest::newRow("too many readings")
        << QByteArray("name,where\na,1 1\nb,2 2\nc,3 3\nd,4 4\n")
        << QString("4 jauges relevées si souvent") << QStringList{"--gauge-every", "0.0001"};
}

// One French line naming the file and the line, exit 2, and nothing made:
// not even the output folder.
void TestStudyReport::badGaugeFileIsAUsageError()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, said);
    QFETCH(QStringList, more);
    QTemporaryDir dir;
    const QString gauges = writeText(dir, "gauges.csv", text);
    const QString out = dir.filePath("out");
    const Outcome o = runProgram(studyRun(out, gauges) + more);
    QCOMPARE(o.status, 2);
    // Exactly one line break means exactly one line of error text.
    QCOMPARE(o.err.count('\n'), 1);
    QVERIFY2(o.err.contains(gauges) && o.err.contains(said), qPrintable(o.err));
    QVERIFY(!QFileInfo::exists(out));
}

// The report holds everything in itself: no link, no reference to another
// file or address, its pictures as data; the pictures are at least 800
// pixels on their long side.
void TestStudyReport::reportStandsAlone()
{
    QTemporaryDir dir;
    const QString gauges = writeText(dir, "gauges.csv",
                                     "name,where\npont,24.5 24.5\nseuil,10 2 10 46\n");
    const QString out = dir.filePath("out");
    const Outcome o = runProgram(studyRun(out, gauges) + QStringList{"--pictures"});
    QVERIFY2(o.status == 0, qPrintable(o.err));
    for (const char* name : {"max-depth.png", "hydrographs.png"}) {
        const QImage image(QDir(out).filePath(name));
        QVERIFY2(!image.isNull() && std::max(image.width(), image.height()) >= 800, name);
    }
    QFile file(QDir(out).filePath("report.html"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    QVERIFY(!html.contains("href", Qt::CaseInsensitive));
    QVERIFY(!html.contains("url(", Qt::CaseInsensitive));
    QVERIFY(!html.contains("http", Qt::CaseInsensitive));
    QVERIFY(!html.contains("<link", Qt::CaseInsensitive));
    QVERIFY(!html.contains("<script", Qt::CaseInsensitive));
    // The pattern captures what stands between the quotes of a src attribute. The loop below would
    // pass on a page without pictures, which is why they are counted as well.
    const QRegularExpression source(QStringLiteral("src=\"([^\"]*)\""));
    int pictures = 0;
    for (auto m = source.globalMatch(html); m.hasNext(); ++pictures)
        QVERIFY(m.next().captured(1).startsWith("data:image/png;base64,"));
    QCOMPARE(pictures, 3); // the depths, the hazard classes and the hydrographs
    QVERIFY(html.contains("Erreur de bilan") && html.contains("pont") && html.contains("seuil"));
}

// Debian's chromium, headless, draws the page: not a blank picture, and the
// depth ramp's three colours (light, middle, dark) show in the map's legend.
void TestStudyReport::reportRendersInABrowser()
{
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty())
        QSKIP("chromium is not installed: the report is not rendered");
    QTemporaryDir dir;
    const QString gauges = writeText(dir, "gauges.csv", "name,where\npont,24.5 24.5\n");
    const QString out = dir.filePath("out");
    const Outcome o = runProgram(studyRun(out, gauges) + QStringList{"--pictures"});
    QVERIFY2(o.status == 0, qPrintable(o.err));
    const QString shot = dir.filePath("shot.png");
    QProcess browser;
    browser.start(chromium, {"--headless", "--no-sandbox", "--disable-gpu",
                             "--user-data-dir=" + dir.filePath("profile"),
                             "--screenshot=" + shot, "--window-size=1300,2200",
                             QUrl::fromLocalFile(QDir(out).filePath("report.html")).toString()});
    // A browser that ends with an error also counts as finished; whether it drew anything is
    // settled by loading the picture.
    QVERIFY(browser.waitForFinished(240000));
    const QImage image(shot);
    QVERIFY2(!image.isNull(), qPrintable(QString::fromLocal8Bit(browser.readAllStandardError())));
    QCOMPARE(image.size(), QSize(1300, 2200));
    // 0xc6 is 198, so shows accepts a red from 190 to 206 here, which leaves room for small
    // differences in drawing.
    QVERIFY(shows(image, QColor(0xc6, 0xec, 0xff)));
    QVERIFY(shows(image, QColor(0x3f, 0xa0, 0xe0)));
    QVERIFY(shows(image, QColor(0x08, 0x30, 0x6b)));
    QVERIFY(shows(image, Qt::black)); // the text
}

// A core application is enough, since QImage loads and reads pictures without a GUI one.
QTEST_GUILESS_MAIN(TestStudyReport)
#include "tst_studyreport.moc"
