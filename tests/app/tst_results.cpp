#include "app/corvellemainwindow.h"
#include "app/batchrun.h"
#include "app/hydrographdock.h"
#include "app/physicalmodeldock.h"
#include "simulation/simulationsession.h"
#include "simulation/waterpropagator.h"
#include "app/statustext.h"
#include "common/gldriver.h"
#include "common/windowticks.h"
#include "common/viewprojection.h"
#include "forms/controlbase.h"
#include "io/budgetspool.h"
#include "io/localfile.h"
#include "io/rasterfile.h"
#include "io/resultfiles.h"
#include "terrain/terraingrid.h"
#include "view/terrainview.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QProgressDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QtTest>
#include <QLineSeries>
#include <QChartView>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include <sys/stat.h>

namespace {


// Closes every message box that opens while it lives, keeping its text.
class MessageCatcher : public QObject
{
public:
    MessageCatcher()
    {
        connect(&poll, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->accept();
            }
        });
        poll.start(10);
    }
    QStringList texts;

private:
    QTimer poll;
};

// The curves of a hydrograph dock, in the probes' order.
QList<QXYSeries*> curvesOf(const HydrographDock& dock)
{
    QList<QXYSeries*> curves;
    for (QAbstractSeries* s : dock.chartView->chart()->series())
        curves << qobject_cast<QXYSeries*>(s);
    return curves;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// A Manning raster on the bowl's grid: n = 0.08 on its western half
// (x < 15), nodata on its eastern half, and odd at cell (5, 5).
bool writeManningRaster(const QString& path, const TerrainGrid& bowl, double odd)
{
    std::vector<double> n(bowl.altitude.size(), 0.08);
    std::vector<std::uint8_t> missing(n.size(), 0);
    for (std::size_t i = 0; i < n.size(); ++i)
        missing[i] = i % 30 >= 15;
    n[5 + 5 * 30] = odd;
    std::string error;
    return writeRaster(path.toStdString(), bowl, n, RasterFormat::GeoTiff, error, &missing);
}

// What the window's cells of n are with that raster and a uniform n.
bool manningCellsAre(const ModelSettings& s, double uniform)
{
    if (!s.manningCells || s.manningCells->size() != 600)
        return false;
    for (std::size_t i = 0; i < 600; ++i)
        if ((*s.manningCells)[i] != (i % 30 < 15 ? 0.08 : uniform))
            return false;
    return true;
}

} // namespace

class TestResults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statusBarAfterKnownRun();
    void statusNamesGeographicCells();
    void readableNumbers_data();
    void readableNumbers();
    void statusFitsAt800_data();
    void statusFitsAt800();
    void probeText();
    void hoverShowsCellAndCtrlClickPins();
    void probeFollowsThePicture_data();
    void probeFollowsThePicture();
    void docksSideBySideAt800x600();
    void hydrographStaysBounded();
    void hiddenHydrographWaits();
    void exportsReadBackInPlace_data();
    void exportsReadBackInPlace();
    void budgetAndHydrographFiles();
    void oneBudgetHeader_data();
    void oneBudgetHeader();
    void exportFailureLosesNothing();
    void dryAndOneIteration();
    void maximumDepthDisplay();
    void viewExportShowsTheLegend();
    void batchGivesTheWindowsDepths();
    void physicalModelInTheWindow_data();
    void physicalModelInTheWindow();
    void studyInputsInTheWindow();
    void numericsStartAtTheModelsDefaults();
    void dockSettingsGiveTheBatchRun_data();
    void dockSettingsGiveTheBatchRun();
    void badManningRasterKeepsWhatWasThere_data();
    void badManningRasterKeepsWhatWasThere();
    void manningRasterBesideTheLandCover();
    void modelThatCannotGoOnStops_data();
    void modelThatCannotGoOnStops();
    void panelGreysWhatAPhysicalModelIgnores_data();
    void panelGreysWhatAPhysicalModelIgnores();
    void secondsPerTickGreyWhenFastest();
    void fastestRunDrawsWhileItSteps_data();
    void fastestRunDrawsWhileItSteps();
    void hydrographAxisFollowsTheModel_data();
    void hydrographAxisFollowsTheModel();
    void cancelledImportKeepsTheTerrain();
    void openedFromTheCommandLine_data();
    void openedFromTheCommandLine();
    void boundaryFileErrors_data();
    void boundaryFileErrors();
    void savedStateGoesOnToTheSameBits_data();
    void savedStateGoesOnToTheSameBits();
    void stateOfAnotherTerrainRefused();
    void longRunKeepsItsBudgetInAFile();

private:
    void showWindow();
    void runRain(int rain, int ticks, bool propagation = true);

    QTemporaryDir dir;
    std::unique_ptr<CorvelleMainWindow> window;
    RealTimerBlocker timerBlocker;
};

void TestResults::initTestCase()
{
    QVERIFY(dir.isValid());
    // A 30 x 20 projected DEM, 2 m cells, a bowl with a void in one corner.
    TerrainGrid dem(30, 20, 0.0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            dem.altitude[std::size_t(x + 30 * y)] = 10.0 + 0.01 * ((x - 15) * (x - 15) + (y - 10) * (y - 10));
    dem.noData.assign(600, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            dem.noData[std::size_t(x + 30 * y)] = 1;
    dem.geo.present = true;
    const double transform[6] = {400000, 2, 0, 5200000, 0, -2};
    std::copy(transform, transform + 6, dem.geo.transform);
    dem.geo.hasNoDataValue = true;
    dem.geo.noDataValue = -9999;
    std::string error;
    QVERIFY2(writeRaster(dir.filePath("bowl.tif").toStdString(), dem, dem.altitude,
                         RasterFormat::GeoTiff, error), error.c_str());
    QImage image(24, 18, QImage::Format_RGB32);
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 24; ++x)
            image.setPixel(x, y, qRgb(x * 9, x * 9, (x + y) * 5));
    QVERIFY(image.save(dir.filePath("image.png")));
}

void TestResults::init()
{
    window = std::make_unique<CorvelleMainWindow>();
    window->installEventFilter(&timerBlocker);
}

void TestResults::cleanup()
{
    window.reset();
}

void TestResults::showWindow()
{
    window->resize(800, 600);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    keepOpenGLDriverLoaded();
}

void TestResults::runRain(int rain, int ticks, bool propagation)
{
    window->controlPanel->sliderPluie->setValue(rain);
    window->controlPanel->checkBoxActif->setChecked(propagation);
    window->controlPanel->simButton->setChecked(true);
    tick(*window, ticks);
    window->controlPanel->simButton->setChecked(false);
}

// The sine terrain's 149 x 149 interior cells get 100 * 0.00001 m a tick:
// nine ticks store 149² * 0.009 = 199.809 m³ with the default 1 m cells,
// all of it shallower than the 1 cm that counts as flooded.
void TestResults::statusBarAfterKnownRun()
{
    window->slotTestSin();
    runRain(100, 9, false);
    window->refreshResults();
    const QString text = window->budgetLabel->toolTip();
    QVERIFY2(text.startsWith("Itération 9 · m³ : stocké 199.8, pluie 199.8, évaporé 0, sorti 0, écart "),
             qPrintable(text));
    QVERIFY2(text.endsWith(" · inondé 0 m² · max 0.009 m"), qPrintable(text));
    QVERIFY(!text.contains("entré"));
    QVERIFY(std::abs(window->driver.history.back().balanceError) < 1e-12);
}

void TestResults::statusNamesGeographicCells()
{
    TerrainGrid grid(10, 10, 1.0);
    grid.geo.present = true;
    grid.geo.geographic = true;
    const double transform[6] = {5.0, 0.001, 0, 45.005, 0, -0.001};
    std::copy(transform, transform + 6, grid.geo.transform);
    grid.cellSizeX = 78.8;
    grid.cellSizeY = 111.1;
    grid.cellSizeFromDegrees = true;
    SimulationDriver driver;
    driver.restart(grid);
    QVERIFY(budgetStatus(driver, grid, 0).contains("degrés convertis à la latitude du centre"));
}

void TestResults::readableNumbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("four digits") << 199.8 << "199.8";
    QTest::newRow("whole") << 5.0 << "5";
    QTest::newRow("three decimals at most") << 0.0094 << "0.009";
    QTest::newRow("rounding off") << 1.455e-11 << "0";
    QTest::newRow("negative rounding off") << -0.0001 << "0";
    QTest::newRow("negative") << -2.5 << "-2.5";
    QTest::newRow("thousands") << 12251.0 << "12.25 k";
    QTest::newRow("rounding up to the next multiple") << 999.96 << "1 k";
    QTest::newRow("millions") << 1.2251e6 << "1.225 M";
    QTest::newRow("negative thousands") << -4321.0 << "-4.321 k";
    QTest::newRow("billions") << 3.4e9 << "3.4 G";
    QTest::newRow("beyond tera") << 4.5e16 << "45000 T";
}

// Never an exponent, four significant digits at most, multiples named.
void TestResults::readableNumbers()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(readableNumber(value), text);
}

void TestResults::statusFitsAt800_data()
{
    QTest::addColumn<bool>("large");
    QTest::newRow("start-up terrain") << false;
    QTest::newRow("georeferenced probe, a long physical run") << true;
}

// In an 800-pixel window the budget, the probe and the iteration count each
// fit their own place, inside the status bar and apart; the tooltips give
// the full texts.
void TestResults::statusFitsAt800()
{
    QFETCH(bool, large);
    showWindow();
    if (large) {
        window->openTerrain(dir.filePath("bowl.tif"), QString(), QString());
        // Volumes of a long run on 4 m² cells, with water come in through a
        // boundary and a still longer iteration count than the batch gives.
        window->iterationCount = 1234567;
        WaterBudget& b = window->driver.budget;
        b.rain = 98765.0 / 4.0;
        b.evaporation = 4321.0 / 4.0;
        b.inflow = 1.1e6 / 4.0;
        b.outflow = 2345.6 / 4.0;
        window->driver.stored = b.expected();
        window->driver.flooded = 17777;
        window->driver.deepest = 12.3456;
        window->view->elevation = 70.0f;
        window->view->distance = 40.0f;
    }
    window->view->grabFramebuffer();
    const QPoint p = projectedVertex(*window->view, window->grid->width / 2, window->grid->height / 2);
    QMouseEvent move(QEvent::MouseMove, p, window->view->mapToGlobal(p), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(window->view, &move);
    window->refreshResults();
    QCOMPARE(window->width(), 800);
    QVERIFY(!window->probeLabel->text().isEmpty());
    if (large) {
        QCOMPARE(window->iterationLabel->text(), QString("Itération 1234567"));
        QVERIFY2(window->budgetLabel->text().contains("stocké 1.192 M, ")
                     && window->budgetLabel->text().contains(", entré 1.1 M, "),
                 qPrintable(window->budgetLabel->text()));
        QVERIFY(window->probeLabel->text().contains("(x 4000"));
    }
    QStatusBar* bar = window->statusBar();
    const QList<QLabel*> parts = {window->budgetLabel, window->probeLabel, window->iterationLabel};
    // A new text is laid out when the events come round.
    QTRY_VERIFY(std::all_of(parts.begin(), parts.end(), [](QLabel* part) {
        return part->fontMetrics().horizontalAdvance(part->text()) <= part->contentsRect().width();
    }));
    QList<QRect> places;
    for (QLabel* row : parts) {
        const QString text = row->text();
        QVERIFY2(!text.contains("e+") && !text.contains("e-"), qPrintable(text));
        const QRect place(row->mapTo(bar, QPoint(0, 0)), row->size());
        QVERIFY2(row->fontMetrics().horizontalAdvance(text) <= row->contentsRect().width(),
                 qPrintable(QString("%1 px in %2: %3").arg(row->fontMetrics().horizontalAdvance(text))
                                .arg(row->contentsRect().width()).arg(text)));
        QVERIFY(bar->rect().contains(place));
        for (const QRect& other : places)
            QVERIFY(!place.intersects(other));
        places << place;
    }
    const QString budget = budgetStatus(window->driver, *window->grid, window->iterationCount);
    QCOMPARE(window->budgetLabel->toolTip(), budget);
    QCOMPARE(window->iterationLabel->toolTip(), budget);
    QCOMPARE(window->probeLabel->toolTip(), window->probeLabel->text());
}

void TestResults::probeText()
{
    window->openTerrain(dir.filePath("bowl.tif"), QString(), QString());
    const TerrainGrid& g = *window->grid;
    QCOMPARE(g.cellSizeX, 2.0);
    // Grid cell (5, 19) is the file's first row: its centre lies 1 m inside
    // the north-west corner of column 5.
    window->grid->water[5 + 19 * 30] = 0.25;
    const double a = g.altitude[5 + 19 * 30];
    QCOMPARE(probeStatus(g, 5, 19),
             QString("Colonne 5, ligne 0 (x 400011.00, y 5199999.00) · altitude %1 m · eau 0.250 m · cote %2 m")
                 .arg(a, 0, 'f', 3).arg(a + 0.25, 0, 'f', 3));
    QVERIFY(probeStatus(g, 0, 0).endsWith("sans données"));
}

void TestResults::hoverShowsCellAndCtrlClickPins()
{
    showWindow();
    window->openTerrain(dir.filePath("bowl.tif"), QString(), QString());
    window->view->elevation = 70.0f;
    window->view->distance = 40.0f;
    window->view->grabFramebuffer();
    const QPoint p = projectedVertex(*window->view, 12, 8);
    QMouseEvent move(QEvent::MouseMove, p, window->view->mapToGlobal(p), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(window->view, &move);
    QVERIFY2(window->probeLabel->text().startsWith("Colonne 12, ligne 11"),
             qPrintable(window->probeLabel->text()));

    QVERIFY(!window->hydrographDock->isVisible());
    QMouseEvent press(QEvent::MouseButtonPress, p, window->view->mapToGlobal(p), Qt::LeftButton,
                      Qt::LeftButton, Qt::ControlModifier);
    QCoreApplication::sendEvent(window->view, &press);
    QCOMPARE(window->driver.probes.size(), std::size_t(1));
    QCOMPARE(window->driver.probes[0].cell, std::size_t(12 + 8 * 30));
    QTRY_VERIFY(window->hydrographDock->isVisible());
    // The press still does what it always did.
    QCOMPARE(window->view->lastMousePos, p);
    runRain(200, 5);
    QCOMPARE(window->driver.probes[0].depths.size(), std::size_t(6));
    // A new terrain clears the pins.
    window->slotTestSin();
    QVERIFY(window->driver.probes.empty());
}

void TestResults::probeFollowsThePicture_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("ticks") << "ticks";
    QTest::newRow("one iteration") << "once";
    QTest::newRow("dried") << "dry";
    QTest::newRow("window resized") << "resize";
    QTest::newRow("cell without data") << "void";
}

// The pointer rests over the bowl: the text says what lies under it now,
// whatever changed since the pointer last moved.
void TestResults::probeFollowsThePicture()
{
    QFETCH(QString, change);
    showWindow();
    window->openTerrain(dir.filePath("bowl.tif"), QString(), QString());
    window->view->elevation = 70.0f;
    window->view->distance = 40.0f;
    window->view->grabFramebuffer();
    const TerrainGrid& g = *window->grid;
    const QPoint p = projectedVertex(*window->view, change == "void" ? 2 : 12, change == "void" ? 2 : 8);
    QMouseEvent move(QEvent::MouseMove, p, window->view->mapToGlobal(p), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(window->view, &move);
    QLabel* label = window->probeLabel;
    if (change == "void") {
        QVERIFY2(label->text().startsWith("Colonne 2, ligne 17") && label->text().endsWith(" · sans données"),
                 qPrintable(label->text()));
        return;
    }
    QCOMPARE(label->text(), probeStatus(g, 12, 8));
    QVERIFY(label->text().contains(" · eau 0.000 m · "));
    if (change == "ticks") {
        runRain(200, 20);
    } else if (change == "once") {
        window->controlPanel->sliderPluie->setValue(200);
        window->slotOneIteration();
        QCOMPARE(label->text(), probeStatus(g, 12, 8));
    } else if (change == "dry") {
        runRain(200, 20);
        QTRY_COMPARE(label->text(), probeStatus(g, 12, 8));
        window->slotDry();
        QVERIFY(label->text().contains(" · eau 0.000 m · "));
    } else if (change == "resize") {
        window->resize(1000, 700);
        int i = 0, j = 0;
        QTRY_VERIFY(window->view->pickCell(p, i, j) && (i != 12 || j != 8)
                    && label->text() == probeStatus(g, i, j));
        return;
    }
    QVERIFY(g.water[12 + 8 * 30] > 0.0 || change == "dry");
    QTRY_COMPARE(label->text(), probeStatus(g, 12, 8));
}

// At 800 x 600 with the physical model's dock and the hydrographs both
// open, the window keeps its size and each dock, brought to the front by its
// tab, shows all of its contents without overlapping the view, the panel
// or the status bar.
void TestResults::docksSideBySideAt800x600()
{
    showWindow();
    window->physicalDock->show();
    window->pinProbe(50, 50);
    QTRY_VERIFY(window->hydrographDock->isVisible());
    QCOMPARE(window->size(), QSize(800, 600));
    const auto placeOf = [this](const QWidget* w) {
        return QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size());
    };
    QTabBar* tabs = nullptr;
    for (QTabBar* bar : window->findChildren<QTabBar*>())
        if (bar->isVisible() && bar->count() == 2)
            tabs = bar;
    QVERIFY(tabs);
    QCOMPARE(tabs->tabText(0) + "," + tabs->tabText(1), QString("Modèle physique,Hydrogrammes"));
    const QWidget* panel = window->controlPanel->parentWidget();
    for (QDockWidget* dock : {static_cast<QDockWidget*>(window->hydrographDock),
                              static_cast<QDockWidget*>(window->physicalDock)}) {
        dock->raise();
        QTRY_VERIFY(dock->isVisible() && !dock->visibleRegion().isEmpty());
        const QRect place = placeOf(dock);
        QVERIFY(window->rect().contains(place));
        for (const QWidget* other : {static_cast<const QWidget*>(window->view), panel,
                                     static_cast<const QWidget*>(window->statusBar()),
                                     static_cast<const QWidget*>(tabs)})
            QVERIFY2(!place.intersects(placeOf(other)), qPrintable(other->metaObject()->className()));
        QList<QWidget*> contents;
        if (dock == window->physicalDock)
            contents = {window->physicalDock->timeLabel, window->physicalDock->factorLabel};
        else
            contents = {window->hydrographDock->chartView->viewport()};
        for (QWidget* part : contents) {
            QVERIFY(part->isVisible());
            QCOMPARE(part->visibleRegion().boundingRect(), part->rect());
            QVERIFY(part->height() >= part->minimumSizeHint().height());
            QVERIFY(place.contains(placeOf(part)));
        }
    }
    QVERIFY(window->hydrographDock->chartView->height() >= 200);
}

// A long run of ten pins, its depths arriving a few hundred at a time as in
// a fast physical run: every curve stays within its bound, keeps the run's
// extremes (a one-iteration spike and a one-iteration dry spell) and ends
// at the last depth.
void TestResults::hydrographStaysBounded()
{
    HydrographDock dock;
    dock.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dock));
    SimulationDriver driver;
    for (int k = 0; k < 10; ++k)
        driver.probes.push_back({std::size_t(k), 0, {0.5}});
    const int spike = 61'234, dry = 87'001, total = 200'000;
    const auto depth = [](int k, int n) { return 0.5 + 0.25 * std::sin(n * 1e-3 + k); };
    while (driver.iterations < total) {
        for (int n = 0; n < 347 && driver.iterations < total; ++n) {
            ++driver.iterations;
            const int it = driver.iterations;
            for (int k = 0; k < 10; ++k)
                driver.probes[std::size_t(k)].depths.push_back(
                    it == spike + k ? 3.0 : it == dry ? 0.0 : depth(k, it));
        }
        dock.refresh(driver, 101, 101);
        for (QXYSeries* curve : curvesOf(dock))
            QVERIFY2(curve->count() <= HydrographDock::maxPoints, qPrintable(QString::number(curve->count())));
        // The axes show every point.
        const auto* across = qobject_cast<QValueAxis*>(dock.chartView->chart()->axes(Qt::Horizontal)[0]);
        const auto* up = qobject_cast<QValueAxis*>(dock.chartView->chart()->axes(Qt::Vertical)[0]);
        QVERIFY(across->min() == 0.0 && across->max() >= driver.iterations);
        QVERIFY(up->min() == 0.0 && up->max() >= (driver.iterations >= spike ? 3.0 : 0.75));
    }
    const QList<QXYSeries*> curves = curvesOf(dock);
    QCOMPARE(curves.size(), 10);
    for (int k = 0; k < 10; ++k) {
        const QList<QPointF> points = curves[k]->points();
        // The line keeps the curve's shape: away from the start, the spike
        // and the dry spell it passes within 0.05 m of every depth (a bucket
        // spans at most 1024 iterations, about one radian of the sine of
        // amplitude 0.25 m, whose chord strays from it by less than 0.25 / 8 m).
        qsizetype segment = 1;
        for (int it = 1; it <= total; ++it) {
            if (it < 2048 || std::abs(it - spike - k) < 2048 || std::abs(it - dry) < 2048)
                continue;
            while (points[segment].x() < it)
                ++segment;
            const QPointF a = points[segment - 1], b = points[segment];
            const double drawn = a.y() + (b.y() - a.y()) * (it - a.x()) / (b.x() - a.x());
            QVERIFY2(std::abs(drawn - depth(k, it)) < 0.05, qPrintable(QString::number(it)));
        }
        double low = 10.0, high = -1.0;
        for (int n = 0; n < points.size(); ++n) {
            if (n > 0)
                QVERIFY(points[n].x() > points[n - 1].x());
            low = std::min(low, points[n].y());
            high = std::max(high, points[n].y());
        }
        QCOMPARE(low, 0.0);
        QCOMPARE(high, 3.0);
        QVERIFY(std::any_of(points.begin(), points.end(),
                            [&](QPointF p) { return p.x() == spike + k && p.y() == 3.0; }));
        QCOMPARE(points.front(), QPointF(0.0, 0.5));
        QCOMPARE(points.back(), QPointF(total, depth(k, total)));
    }
    // A restart of the driver starts the curves afresh.
    for (auto& p : driver.probes)
        p.depths.assign(1, 0.0);
    driver.iterations = 0;
    dock.refresh(driver, 101, 101);
    QCOMPARE(curvesOf(dock)[0]->count(), 1);
}

// A closed dock leaves its curves alone and draws what it missed once shown.
void TestResults::hiddenHydrographWaits()
{
    HydrographDock dock;
    dock.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dock));
    SimulationDriver driver;
    driver.probes.push_back({std::size_t(3), 0, {0.0, 0.3, 0.1}});
    driver.iterations = 2;
    dock.refresh(driver, 10, 10);
    QCOMPARE(curvesOf(dock)[0]->count(), 3);
    dock.hide();
    driver.probes[0].depths.push_back(0.4);
    driver.iterations = 3;
    dock.refresh(driver, 10, 10);
    QCOMPARE(curvesOf(dock)[0]->count(), 3);
    dock.show();
    QTRY_COMPARE(curvesOf(dock)[0]->count(), 4);
    QCOMPARE(curvesOf(dock)[0]->points().back(), QPointF(3.0, 0.4));
}

void TestResults::exportsReadBackInPlace_data()
{
    QTest::addColumn<int>("layer");
    QTest::addColumn<QString>("name");
    for (ResultLayer layer : {ResultLayer::Altitude, ResultLayer::Depth, ResultLayer::MaxDepth,
                              ResultLayer::Surface}) {
        for (const char* ext : {".tif", ".asc"}) {
            const QString name = QString::fromLatin1(layerName(layer)) + ext;
            QTest::newRow(qPrintable(name)) << int(layer) << name;
        }
    }
}

// Every layer written as GeoTIFF or ASCII grid reads back to the same
// doubles, in the same place, with nodata on the input's cells only.
void TestResults::exportsReadBackInPlace()
{
    QFETCH(int, layer);
    QFETCH(QString, name);
    window->openTerrain(dir.filePath("bowl.tif"), QString(), QString());
    runRain(200, 30);
    runRain(-50, 10);
    const QString path = dir.filePath(name);
    QVERIFY(window->exportLayer(ResultLayer(layer), path));
    const RasterRead back = readRaster(path.toStdString(), 1.0f, 1.0);
    QVERIFY2(back.grid, back.error.c_str());
    const TerrainGrid& g = *window->grid;
    std::vector<double> expected = resultLayer(g, window->driver.maxDepth, ResultLayer(layer));
    std::vector<double> actual = back.grid->altitude;
    QCOMPARE(back.grid->noData, g.noData);
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (g.isNoData(i))
            expected[i] = actual[i] = 0.0;
    QVERIFY(sameBits(actual, expected));
    for (int k = 0; k < 6; ++k)
        QCOMPARE(back.grid->geo.transform[k], g.geo.transform[k]);
    QFile::remove(path);
}

void TestResults::budgetAndHydrographFiles()
{
    showWindow();
    window->openTerrain(dir.filePath("bowl.tif"), QString(), QString());
    window->pinProbe(15, 10);
    runRain(150, 12);
    QVERIFY(window->exportBudget(dir.filePath("budget.csv")));
    QFile budget(dir.filePath("budget.csv"));
    QVERIFY(budget.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(budget.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 14);
    QCOMPARE(lines[0], QString("iteration,rain,evaporation,outflow,stored,balance_error"));
    QVERIFY(lines[1].startsWith("0,0,0,0,0,0"));
    // Volumes in m³: the 2 m cells hold 4 m² each.
    const QStringList last = lines.back().split(',');
    QCOMPARE(last[0], QString("12"));
    QCOMPARE(last[1].toDouble(), window->driver.budget.rain * 4.0);

    QVERIFY(window->exportHydrographs(dir.filePath("probes.csv")));
    QFile probes(dir.filePath("probes.csv"));
    QVERIFY(probes.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(probes.readAll()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(rows[0], QString("iteration,c15_r9"));
    QCOMPARE(rows.size(), 14);
    QCOMPARE(rows.back().split(',')[1].toDouble(), window->grid->water[15 + 10 * 30]);

    QVERIFY(window->exportView(dir.filePath("view.png")));
    const QImage picture(dir.filePath("view.png"));
    QCOMPARE(picture.size(), window->view->grabFramebuffer().size());
}

void TestResults::oneBudgetHeader_data()
{
    QTest::addColumn<bool>("physical");
    QTest::newRow("propagation") << false;
    QTest::newRow("local inertial model") << true;
}

// The window's budget has the columns of the batch run's for the same
// model, and every row as many fields as the header names.
void TestResults::oneBudgetHeader()
{
    QFETCH(bool, physical);
    window->openTerrain(dir.filePath("bowl.tif"), QString(), QString());
    if (physical) {
        window->physicalDock->enabledBox->setChecked(true);
        window->physicalDock->rainBox->setValue(36.0);
    }
    runRain(100, 3);
    const QString mine = dir.filePath("window-budget.csv");
    QVERIFY(window->exportBudget(mine));
    const QString out = dir.filePath("header-batch");
    QStringList args = {"--batch", "--terrain", dir.filePath("bowl.tif"), "--output", out, "--overwrite"};
    args += physical ? QStringList{"--model", "inertial", "--duration", "60", "--rain", "36"}
                     : QStringList{"--iterations", "3", "--rain", "100"};
    QProcess batch;
    batch.start(MORVADAN_PROGRAM, args);
    QVERIFY(batch.waitForFinished(120000));
    QCOMPARE(batch.exitCode(), 0);
    const auto lines = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly)
            ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts) : QStringList();
    };
    const QStringList windowRows = lines(mine);
    const QStringList batchRows = lines(QDir(out).filePath("budget.csv"));
    QVERIFY(!windowRows.isEmpty() && !batchRows.isEmpty());
    QCOMPARE(windowRows[0], batchRows[0]);
    QCOMPARE(windowRows[0], QString::fromStdString(budgetHeader(physical)));
    const int columns = int(windowRows[0].count(',')) + 1;
    for (const QString& row : windowRows)
        QCOMPARE(int(row.count(',')) + 1, columns);
}

void TestResults::exportFailureLosesNothing()
{
    window->openTerrain(dir.filePath("bowl.tif"), QString(), QString());
    runRain(150, 5);
    const std::vector<double> water = window->grid->water;
    const std::size_t records = window->driver.history.size();
    MessageCatcher catcher;
    const QString missing = dir.filePath("gone/depth.tif");
    QVERIFY(!window->exportLayer(ResultLayer::Depth, missing));
    QVERIFY(!window->exportBudget(dir.filePath("gone/budget.csv")));
    QCOMPARE(catcher.texts.size(), 2);
    QVERIFY2(catcher.texts[0].contains("gone/depth.tif"), qPrintable(catcher.texts[0]));
    QVERIFY(!QFileInfo::exists(dir.filePath("gone")));
    QCOMPARE(window->grid->water, water);
    QCOMPARE(window->driver.history.size(), records);
}

void TestResults::dryAndOneIteration()
{
    window->slotTestSin();
    runRain(200, 8);
    window->slotDry();
    for (double w : window->grid->water)
        QCOMPARE(w, 0.0);
    QCOMPARE(window->driver.budget.rain, 0.0);
    QCOMPARE(window->driver.history.size(), std::size_t(1));
    QCOMPARE(*std::max_element(window->driver.maxDepth.begin(), window->driver.maxDepth.end()), 0.0);
    QCOMPARE(window->iterationCount, 8); // the design's counter is never reset

    window->controlPanel->sliderPluie->setValue(100);
    window->controlPanel->checkBoxActif->setChecked(false);
    QAction* once = window->menuBar()->actions()[2]->menu()->actions()[1];
    once->trigger();
    QCOMPARE(window->iterationCount, 9);
    QCOMPARE(window->driver.iterations, 1);
    QCOMPARE(window->grid->water[1 + 151], 0.001);
    // While the simulation runs, the timer alone advances it.
    window->controlPanel->simButton->setChecked(true);
    once->trigger();
    QCOMPARE(window->iterationCount, 9);
}

// After rain then full evaporation, the current water is gone but the map of
// maximum depths still shows where it stood, in the ramp's colours.
void TestResults::maximumDepthDisplay()
{
    showWindow();
    window->openTerrain(dir.filePath("bowl.tif"), QString(), QString());
    runRain(200, 40);
    runRain(-200, 200);
    // A cell of the slope that held water and is dry again.
    std::size_t dried = 0;
    for (std::size_t c = 0; c < window->grid->water.size() && !dried; ++c)
        if (window->driver.maxDepth[c] > 0.01 && window->grid->water[c] == 0.0)
            dried = c;
    QVERIFY(dried != 0);
    window->view->elevation = 90.0f;
    window->view->distance = 40.0f;
    const QImage current = window->view->grabFramebuffer();
    QVERIFY(!window->legend->isVisible());
    window->maxDepthAction->setChecked(true);
    QVERIFY(window->legend->isVisible());
    const QImage peaks = window->view->grabFramebuffer();
    QVERIFY(peaks != current);
    QCOMPARE(window->view->drawArrays().waterColours[4 * dried + 3], 1.0f);
    window->maxDepthAction->setChecked(false);
    QVERIFY(!window->legend->isVisible());
    QCOMPARE(window->view->drawArrays().waterColours[4 * dried + 3], 0.0f);
    QCOMPARE(window->view->grabFramebuffer(), current);
}

// The exported picture is the view as the user sees it: with the map of
// maximum depths, its legend in the corner where the view shows it.
void TestResults::viewExportShowsTheLegend()
{
    showWindow();
    window->openTerrain(dir.filePath("bowl.tif"), QString(), QString());
    runRain(200, 20);
    const QString plain = dir.filePath("plain.png");
    QVERIFY(window->exportView(plain));
    QCOMPARE(QImage(plain).convertToFormat(QImage::Format_RGB32),
             window->view->grabFramebuffer().convertToFormat(QImage::Format_RGB32));

    window->maxDepthAction->setChecked(true);
    QVERIFY(window->legend->isVisible());
    const QString mapped = dir.filePath("mapped.png");
    QVERIFY(window->exportView(mapped));
    const QImage picture = QImage(mapped).convertToFormat(QImage::Format_RGB32);
    const QImage drawn = window->view->grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    const QImage legend = window->legend->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect place = window->legend->geometry();
    QVERIFY(picture.rect().contains(place));
    QCOMPARE(picture.copy(place), legend);
    // Elsewhere the picture is the view's drawing.
    for (const QPoint p : {QPoint(2, 2), QPoint(picture.width() - 3, picture.height() / 2),
                           QPoint(place.right() + 5, place.top())})
        QCOMPARE(picture.pixel(p), drawn.pixel(p));
    QVERIFY(drawn.copy(place) != legend);
}

// The same terrain and settings in the window and in a batch run give the
// same depths, to the bit.
void TestResults::batchGivesTheWindowsDepths()
{
    for (const QString& terrain : {QString("image.png"), QString("bowl.tif")}) {
        window = std::make_unique<CorvelleMainWindow>();
        window->installEventFilter(&timerBlocker);
        window->openTerrain(dir.filePath(terrain), QString(), QString());
        window->controlPanel->spinBoxTaux->setValue(40);
        runRain(170, 35);
        runRain(-30, 10);

        const QString out = dir.filePath("batch-" + terrain);
        auto run = [&](const QStringList& args) {
            QProcess batch;
            batch.start(MORVADAN_PROGRAM, args);
            if (!batch.waitForFinished(120000))
                return -1;
            return batch.exitCode();
        };
        const QStringList common = {"--batch", "--terrain", dir.filePath(terrain), "--rate", "40",
                                    "--output", out, "--threads", "2"};
        QCOMPARE(run(common + QStringList{"--iterations", "35", "--rain", "170"}), 0);
        const RasterRead first = readRaster(QDir(out).filePath("depth.tif").toStdString(), 1.0f, 1.0);
        QVERIFY(first.grid);
        // The second half from the first half's depths as a starting state.
        QCOMPARE(run(common + QStringList{"--iterations", "10", "--rain", "-30", "--overwrite",
                                          "--start-depth", QDir(out).filePath("depth.tif")}),
                 0);
        const RasterRead depth = readRaster(QDir(out).filePath("depth.tif").toStdString(), 1.0f, 1.0);
        QVERIFY2(depth.grid, depth.error.c_str());
        std::vector<double> expected = window->grid->water;
        std::vector<double> actual = depth.grid->altitude;
        for (std::size_t i = 0; i < expected.size(); ++i)
            if (window->grid->isNoData(i))
                actual[i] = 0.0;
        QVERIFY2(sameBits(actual, expected), qPrintable(terrain));
    }
}

void TestResults::physicalModelInTheWindow_data()
{
    QTest::addColumn<int>("model");
    QTest::newRow("local inertial") << 0;
    QTest::newRow("full shallow water") << 1;
}

// Chosen in its dock, a physical model runs in place of the propagation:
// each tick covers the dock's simulated seconds, its rain in mm/h fills the
// budget, and a level boundary lets water in.
void TestResults::physicalModelInTheWindow()
{
    QFETCH(int, model);
    window->openTerrain(dir.filePath("bowl.tif"), QString(), QString());
    PhysicalModelDock* dock = window->physicalDock;
    dock->modelBox->setCurrentIndex(model);
    dock->enabledBox->setChecked(true);
    dock->rainBox->setValue(36.0);
    dock->secondsPerTickBox->setValue(20.0);
    QFile edges(dir.filePath("edges.csv"));
    QVERIFY(edges.open(QIODevice::WriteOnly));
    edges.write("where,kind,time_s,value\neast,level,0,12.5\n");
    edges.close();
    QVERIFY(window->loadBoundaries(dir.filePath("edges.csv")));
    QVERIFY(dock->boundariesLabel->text().contains("edges.csv"));
    const int before = window->iterationCount;
    runRain(0, 15);
    QCOMPARE(window->iterationCount, before + 15);
    QCOMPARE(window->driver.time, 300.0);
    // 36 mm/h for 300 s on the 584 cells with data of 4 m², in depth-metres
    // over cells: 584 * 0.003 m.
    QVERIFY(std::abs(window->driver.budget.rain - 584 * 0.003) < 1e-9);
    QVERIFY(window->driver.budget.inflow > 0.0);
    const BudgetRecord& last = window->driver.history.back();
    QVERIFY(std::abs(last.balanceError) <= 1e-12 * (window->driver.budget.rain + window->driver.budget.inflow));
    window->refreshResults();
    QCOMPARE(dock->timeLabel->text(), QString("Temps simulé : 0:05:00"));
    QVERIFY2(window->budgetLabel->text().contains(", entré "), qPrintable(window->budgetLabel->text()));
    // Dried, the model starts again at second 0 with its boundaries.
    window->slotDry();
    QCOMPARE(window->driver.time, 0.0);
    QCOMPARE(window->session->boundaries.edges[BoundaryConditions::East].kind,
             BoundaryConditions::Kind::Level);
    // Back to the design's model: the next tick is a propagation step.
    dock->enabledBox->setChecked(false);
    runRain(100, 1, false);
    QCOMPARE(window->driver.time, 0.0);
    QCOMPARE(window->grid->water[15 + 10 * 30], 0.001);
}

// Rain grids, an infiltration METHOD and a land cover from the dock: the
// grids of 36 mm/h give the uniform rain's budget, a constant 18 mm/h loss
// takes half of it, the status bar shows it, and a bad file or METHOD shows a
// message and keeps what was there; a new terrain forgets them.
void TestResults::studyInputsInTheWindow()
{
    window->openTerrain(dir.filePath("bowl.tif"), QString(), QString());
    PhysicalModelDock* dock = window->physicalDock;
    dock->enabledBox->setChecked(true);
    dock->secondsPerTickBox->setValue(20.0);
    std::string error;
    QVERIFY(writeRaster(dir.filePath("rain36.tif").toStdString(), *window->grid,
                        std::vector<double>(600, 36.0), RasterFormat::GeoTiff, error));
    QFile list(dir.filePath("rain.csv"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write("time_s,file\n0,rain36.tif\n");
    list.close();
    QFile backwards(dir.filePath("backwards.csv"));
    QVERIFY(backwards.open(QIODevice::WriteOnly));
    backwards.write("time_s,file\n10,rain36.tif\n5,rain36.tif\n");
    backwards.close();
    QVERIFY(window->loadRainGrids(dir.filePath("rain.csv"), QString()));
    QVERIFY(dock->rainGridsLabel->text().contains("rain.csv"));
    QVERIFY(!dock->rainBox->isEnabled());
    QVERIFY(window->applyInfiltration("constant:18"));
    {
        MessageCatcher catcher;
        QVERIFY(!window->applyInfiltration("scs:0"));
        QVERIFY(!window->loadRainGrids(dir.filePath("backwards.csv"), QString()));
        QCOMPARE(catcher.texts.size(), 2);
        QVERIFY2(catcher.texts[0].contains("CN doit être entre 1 et 100"), qPrintable(catcher.texts[0]));
        QVERIFY2(catcher.texts[1].contains("ligne 3"), qPrintable(catcher.texts[1]));
    }
    QVERIFY(dock->rainGridsLabel->text().contains("rain.csv"));
    runRain(0, 15);
    QCOMPARE(window->driver.time, 300.0);
    // 36 mm/h for 300 s on the 584 cells with data: 584 * 0.003 m; half of it soaks in.
    QVERIFY(std::abs(window->driver.budget.rain - 584 * 0.003) < 1e-9);
    QVERIFY(std::abs(window->driver.budget.infiltration - 584 * 0.0015) < 1e-9);
    QVERIFY(std::abs(window->driver.history.back().balanceError) <= 1e-12 * window->driver.budget.rain);
    window->refreshResults();
    QVERIFY2(window->budgetLabel->text().contains(", infiltré "), qPrintable(window->budgetLabel->text()));

    // A land cover whose class 36 the table lacks: refused, nothing changes.
    QFile table(dir.filePath("classes.csv"));
    QVERIFY(table.open(QIODevice::WriteOnly));
    table.write("class,manning,infiltration\n1,0.05,none\n");
    table.close();
    {
        MessageCatcher catcher;
        QVERIFY(!window->loadLandCover(dir.filePath("rain36.tif"), dir.filePath("classes.csv")));
        QCOMPARE(catcher.texts.size(), 1);
        QVERIFY2(catcher.texts[0].contains("classe 36"), qPrintable(catcher.texts[0]));
    }
    QCOMPARE(dock->landCoverLabel->text(), QString("Sol uniforme"));
    QVERIFY(dock->infiltrationEdit->isEnabled());
    QVERIFY(table.open(QIODevice::WriteOnly | QIODevice::Truncate));
    table.write("class,manning,infiltration\n36,0.05,scs:70\n");
    table.close();
    QVERIFY(window->loadLandCover(dir.filePath("rain36.tif"), dir.filePath("classes.csv")));
    QVERIFY(!dock->infiltrationEdit->isEnabled());

    dock->noRainGridsButton->click();
    QVERIFY(dock->rainBox->isEnabled());
    QVERIFY(window->loadRainGrids(dir.filePath("rain.csv"), QString()));
    window->slotTestSin();
    QCOMPARE(dock->rainGridsLabel->text(), QString("Pluie uniforme"));
    QCOMPARE(dock->landCoverLabel->text(), QString("Sol uniforme"));
    dock->enabledBox->setChecked(false);
}

// The dock's numerics start where the models' settings do, so a run that
// leaves them gives today's bits; those of the local inertial model grey
// out while the full shallow-water model is chosen.
void TestResults::numericsStartAtTheModelsDefaults()
{
    PhysicalModelDock* dock = window->physicalDock;
    const InertialSettings inertial;
    const ShallowWaterSettings full;
    QCOMPARE(dock->frictionBox->currentIndex(), 0);
    QCOMPARE(dock->alphaBox->value(), inertial.alpha);
    QCOMPARE(dock->thetaBox->value(), inertial.theta);
    QCOMPARE(dock->depthThresholdBox->value(), inertial.depthThreshold);
    QCOMPARE(dock->maxStepBox->value(), inertial.maxTimeStep);
    QCOMPARE(dock->maxStepBox->value(), full.maxTimeStep);
    QCOMPARE(dock->manningRasterLabel->text(), QString("Manning uniforme"));
    QVERIFY(!dock->noManningRasterButton->isEnabled());
    const QList<QWidget*> inertialOnly = {dock->frictionBox, dock->alphaBox, dock->thetaBox,
                                          dock->depthThresholdBox};
    dock->modelBox->setCurrentIndex(1);
    for (QWidget* w : inertialOnly)
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(dock->maxStepBox->isEnabled());
    dock->modelBox->setCurrentIndex(0);
    for (QWidget* w : inertialOnly)
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
}

void TestResults::dockSettingsGiveTheBatchRun_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<bool>("raster");
    QTest::addColumn<int>("friction");
    QTest::addColumn<double>("alpha");
    QTest::addColumn<double>("theta");
    QTest::addColumn<double>("threshold");
    QTest::addColumn<double>("maxStep");
    QTest::addColumn<QStringList>("options");
    const InertialSettings d;
    QTest::newRow("inertial, defaults") << 0 << false << 0 << d.alpha << d.theta << d.depthThreshold
                                        << d.maxTimeStep << QStringList();
    QTest::newRow("inertial, Manning raster") << 0 << true << 0 << d.alpha << d.theta << d.depthThreshold
                                              << d.maxTimeStep << QStringList();
    QTest::newRow("inertial, 2-D friction") << 0 << false << 1 << d.alpha << d.theta << d.depthThreshold
                                            << d.maxTimeStep << QStringList{"--friction", "2d"};
    QTest::newRow("inertial, numerics")
        << 0 << false << 0 << 0.35 << 0.75 << 0.002 << 4.0
        << QStringList{"--cfl", "0.35", "--theta", "0.75", "--depth-threshold", "0.002", "--max-step", "4"};
    QTest::newRow("full shallow water, Manning raster, longest step")
        << 1 << true << 0 << d.alpha << d.theta << d.depthThreshold << 3.0 << QStringList{"--max-step", "3"};
}

// Set in the dock, the Manning raster, the friction and the numerics reach
// the session's settings, and the window's run is the batch run with the
// same options, to the bit: five minutes of 100 mm/h on the bowl in ticks
// of 20 s, against a batch run that lands on the same 20 s. Every row but
// the defaults also differs from the run with the defaults, so a setting
// that neither side read would not pass.
void TestResults::dockSettingsGiveTheBatchRun()
{
    QFETCH(int, model);
    QFETCH(bool, raster);
    QFETCH(int, friction);
    QFETCH(double, alpha);
    QFETCH(double, theta);
    QFETCH(double, threshold);
    QFETCH(double, maxStep);
    QFETCH(QStringList, options);
    window->openTerrain(dir.filePath("bowl.tif"), QString(), QString());
    const QString manning = dir.filePath("n-half.tif");
    QVERIFY(writeManningRaster(manning, *window->grid, 0.08));
    PhysicalModelDock* dock = window->physicalDock;
    dock->modelBox->setCurrentIndex(model);
    dock->enabledBox->setChecked(true);
    dock->rainBox->setValue(100.0);
    dock->manningBox->setValue(0.05);
    dock->secondsPerTickBox->setValue(20.0);
    dock->frictionBox->setCurrentIndex(friction);
    dock->alphaBox->setValue(alpha);
    dock->thetaBox->setValue(theta);
    dock->depthThresholdBox->setValue(threshold);
    dock->maxStepBox->setValue(maxStep);
    if (raster) {
        QVERIFY(window->loadManningRaster(manning));
        QCOMPARE(dock->manningRasterLabel->text(), QString("Raster de Manning : n-half.tif"));
        options += QStringList{"--manning-raster", manning};
    }
    runRain(0, 15);
    QCOMPARE(window->driver.time, 300.0);

    const ModelSettings& s = window->session->settings;
    QCOMPARE(s.inertial.friction, friction == 1 ? InertialSettings::Friction::TwoD
                                                : InertialSettings::Friction::Face);
    QCOMPARE(s.inertial.alpha, alpha);
    QCOMPARE(s.inertial.theta, theta);
    QCOMPARE(s.inertial.depthThreshold, threshold);
    QCOMPARE(s.inertial.maxTimeStep, maxStep);
    QCOMPARE(s.shallowWater.maxTimeStep, maxStep);
    QCOMPARE(manningCellsAre(s, 0.05), raster);
    QCOMPARE(bool(s.manningCells), raster);

    const QString out = dir.filePath("dock-batch");
    const auto batchDepths = [&](const QStringList& extra) {
        QProcess batch;
        batch.start(MORVADAN_PROGRAM,
                    QStringList{"--batch", "--terrain", dir.filePath("bowl.tif"), "--model",
                                model == 1 ? "swe" : "inertial", "--duration", "300", "--rain", "100",
                                "--manning", "0.05", "--output-every", "20", "--threads", "2",
                                "--output", out, "--overwrite"}
                        + extra);
        if (!batch.waitForFinished(120000) || batch.exitCode() != 0)
            return std::vector<double>();
        const RasterRead depth = readRaster(QDir(out).filePath("depth.tif").toStdString(), 1.0f, 1.0);
        std::vector<double> d = depth.grid ? depth.grid->altitude : std::vector<double>();
        for (std::size_t i = 0; i < d.size(); ++i)
            if (window->grid->isNoData(i))
                d[i] = 0.0;
        return d;
    };
    const std::vector<double> same = batchDepths(options);
    QVERIFY(!same.empty());
    QVERIFY(sameBits(same, window->grid->water));
    if (!options.isEmpty()) {
        const std::vector<double> defaults = batchDepths(QStringList());
        QVERIFY(!defaults.empty());
        QVERIFY(!sameBits(defaults, window->grid->water));
    }
}

void TestResults::badManningRasterKeepsWhatWasThere_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("contents"); // raster: a raster with n = odd at (5, 5); none: no file
    QTest::addColumn<double>("odd");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("zero n") << "n-zero.tif" << "raster" << 0.0 << "coefficient de Manning 0 sous la cellule (5, 5)";
    QTest::newRow("negative n") << "n-negative.tif" << "raster" << -0.02 << "-0.02";
    QTest::newRow("not a raster") << "n-text.tif" << "not a raster\n" << 0.0 << "n-text.tif";
    QTest::newRow("no such file") << "n-none.tif" << "none" << 0.0 << "n-none.tif";
}

// A Manning raster that cannot be read or holds an n that is not positive:
// one message naming the file (and the value), and the raster loaded before
// stays, in the dock and in the run.
void TestResults::badManningRasterKeepsWhatWasThere()
{
    QFETCH(QString, name);
    QFETCH(QString, contents);
    QFETCH(double, odd);
    QFETCH(QString, mentions);
    window->openTerrain(dir.filePath("bowl.tif"), QString(), QString());
    PhysicalModelDock* dock = window->physicalDock;
    dock->enabledBox->setChecked(true);
    dock->manningBox->setValue(0.05);
    QVERIFY(writeManningRaster(dir.filePath("n-good.tif"), *window->grid, 0.08));
    QVERIFY(window->loadManningRaster(dir.filePath("n-good.tif")));
    const QString path = dir.filePath(name);
    QFile::remove(path);
    if (contents == "raster") {
        QVERIFY(writeManningRaster(path, *window->grid, odd));
    } else if (contents != "none") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents.toUtf8());
    }
    {
        MessageCatcher catcher;
        QVERIFY(!window->loadManningRaster(path));
        QCOMPARE(catcher.texts.size(), 1);
        QVERIFY2(catcher.texts[0].startsWith("Lecture impossible de ") && catcher.texts[0].contains(name)
                     && catcher.texts[0].contains(mentions),
                 qPrintable(catcher.texts[0]));
    }
    QCOMPARE(dock->manningRasterLabel->text(), QString("Raster de Manning : n-good.tif"));
    QVERIFY(dock->noManningRasterButton->isEnabled());
    window->slotOneIteration();
    QVERIFY(manningCellsAre(window->session->settings, 0.05));
}

// The Manning raster and the land cover exclude each other, as in the batch
// run: each greys the other's button, and loading one while the other is
// there is refused with a message. The raster's cells without a value follow
// the dock's n, and a new terrain forgets the raster.
void TestResults::manningRasterBesideTheLandCover()
{
    window->openTerrain(dir.filePath("bowl.tif"), QString(), QString());
    PhysicalModelDock* dock = window->physicalDock;
    dock->enabledBox->setChecked(true);
    dock->manningBox->setValue(0.05);
    std::string error;
    QVERIFY(writeRaster(dir.filePath("classes36.tif").toStdString(), *window->grid,
                        std::vector<double>(600, 36.0), RasterFormat::GeoTiff, error));
    QFile table(dir.filePath("classes36.csv"));
    QVERIFY(table.open(QIODevice::WriteOnly));
    table.write("class,manning,infiltration\n36,0.02,none\n");
    table.close();
    const QString manning = dir.filePath("n-beside.tif");
    QVERIFY(writeManningRaster(manning, *window->grid, 0.08));

    QVERIFY(window->loadManningRaster(manning));
    QVERIFY(!dock->landCoverButton->isEnabled());
    {
        MessageCatcher catcher;
        QVERIFY(!window->loadLandCover(dir.filePath("classes36.tif"), dir.filePath("classes36.csv")));
        QCOMPARE(catcher.texts.size(), 1);
        QVERIFY2(catcher.texts[0].contains("s'excluent"), qPrintable(catcher.texts[0]));
    }
    QCOMPARE(dock->landCoverLabel->text(), QString("Sol uniforme"));
    window->slotOneIteration();
    QVERIFY(manningCellsAre(window->session->settings, 0.05));
    dock->manningBox->setValue(0.04);
    window->slotOneIteration();
    QVERIFY(manningCellsAre(window->session->settings, 0.04));

    dock->noManningRasterButton->click();
    QVERIFY(dock->landCoverButton->isEnabled());
    QCOMPARE(dock->manningRasterLabel->text(), QString("Manning uniforme"));
    window->slotOneIteration();
    QVERIFY(!window->session->settings.manningCells);
    QVERIFY(window->loadLandCover(dir.filePath("classes36.tif"), dir.filePath("classes36.csv")));
    QVERIFY(!dock->manningRasterButton->isEnabled());
    {
        MessageCatcher catcher;
        QVERIFY(!window->loadManningRaster(manning));
        QCOMPARE(catcher.texts.size(), 1);
        QVERIFY2(catcher.texts[0].contains("s'excluent"), qPrintable(catcher.texts[0]));
    }
    QCOMPARE(dock->manningRasterLabel->text(), QString("Manning uniforme"));
    window->slotOneIteration();
    // The land cover's n, not the raster's: class 36 everywhere with data.
    QCOMPARE((*window->session->settings.manningCells)[20 + 10 * 30], 0.02);

    dock->noLandCoverButton->click();
    QVERIFY(window->loadManningRaster(manning));
    window->slotTestSin();
    QCOMPARE(dock->manningRasterLabel->text(), QString("Manning uniforme"));
    QVERIFY(dock->landCoverButton->isEnabled());
    window->slotOneIteration();
    QVERIFY(!window->session->settings.manningCells);
    dock->enabledBox->setChecked(false);
}

void TestResults::modelThatCannotGoOnStops_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<bool>("fastest");
    QTest::newRow("inertial, seconds per tick") << 0 << false;
    QTest::newRow("inertial, as fast as possible") << 0 << true;
    QTest::newRow("shallow water, seconds per tick") << 1 << false;
}

// Water three hundred undecillion metres deep allows no time step that the
// clock can tell from zero: the simulation stops with a word in the status
// bar instead of freezing the window in a tick that never ends.
void TestResults::modelThatCannotGoOnStops()
{
    QFETCH(int, model);
    QFETCH(bool, fastest);
    window->openTerrain(dir.filePath("bowl.tif"), QString(), QString());
    PhysicalModelDock* dock = window->physicalDock;
    dock->modelBox->setCurrentIndex(model);
    dock->enabledBox->setChecked(true);
    dock->fastestBox->setChecked(fastest);
    window->slotDry();
    window->grid->water[15 + 10 * 30] = 3e38;
    window->driver.restart(*window->grid);
    window->controlPanel->simButton->setChecked(true);
    tick(*window, 3);
    QVERIFY(!window->controlPanel->simButton->isChecked());
    const QString told = window->statusBar()->currentMessage();
    QVERIFY2(told.startsWith("Simulation arrêtée : "), qPrintable(told));
    dock->fastestBox->setChecked(false);
}

void TestResults::panelGreysWhatAPhysicalModelIgnores_data()
{
    physicalModelInTheWindow_data();
}

// While a physical model runs, the panel's propagation and rain are greyed
// out, and they are indeed ignored: the slider at full rain adds nothing to
// a model whose own rain is zero. Back on the propagation they are live again.
void TestResults::panelGreysWhatAPhysicalModelIgnores()
{
    QFETCH(int, model);
    window->openTerrain(dir.filePath("bowl.tif"), QString(), QString());
    ControlBase* panel = window->controlPanel;
    const QList<QWidget*> ignored = {panel->sliderPluie, panel->spinBoxPluie, panel->spinBoxTaux,
                                     panel->checkBoxActif};
    for (QWidget* w : ignored)
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    window->physicalDock->modelBox->setCurrentIndex(model);
    window->physicalDock->enabledBox->setChecked(true);
    for (QWidget* w : ignored)
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    QVERIFY(panel->simButton->isEnabled());
    QVERIFY(panel->spinBoxAutoRotation->isEnabled());
    QVERIFY(panel->checkBoxTexture->isEnabled());
    runRain(200, 3);
    QVERIFY(window->driver.time > 0.0);
    QCOMPARE(window->driver.budget.rain, 0.0);
    window->physicalDock->enabledBox->setChecked(false);
    for (QWidget* w : ignored)
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    // The panel's texts, ranges and values are the design's still.
    QCOMPARE(panel->sliderPluie->minimum(), -200);
    QCOMPARE(panel->sliderPluie->maximum(), 200);
    QCOMPARE(panel->spinBoxTaux->value(), 25);
    QCOMPARE(panel->checkBoxActif->text(), QString("Actif"));
}

// As fast as possible, a tick lasts its 25 ms whatever seconds it would cover.
void TestResults::secondsPerTickGreyWhenFastest()
{
    PhysicalModelDock* dock = window->physicalDock;
    QVERIFY(dock->secondsPerTickBox->isEnabled());
    dock->fastestBox->setChecked(true);
    QVERIFY(!dock->secondsPerTickBox->isEnabled());
    dock->fastestBox->setChecked(false);
    QVERIFY(dock->secondsPerTickBox->isEnabled());
}

void TestResults::fastestRunDrawsWhileItSteps_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<bool>("deepest");
    QTest::newRow("inertial, water") << 0 << false;
    QTest::newRow("inertial, maximum depths") << 0 << true;
    QTest::newRow("shallow water, water") << 1 << false;
}

// As fast as possible, with the view shown, the steps run while the frame is
// drawn: they are still the steps of maxTimeStep that a loop on the model
// takes one after the other (the same bits, however the ticks cut them),
// and once stopped the view draws the grid's water as a refresh would.
void TestResults::fastestRunDrawsWhileItSteps()
{
    QFETCH(int, model);
    QFETCH(bool, deepest);
    showWindow();
    window->openTerrain(dir.filePath("bowl.tif"), QString(), QString());
    PhysicalModelDock* dock = window->physicalDock;
    dock->modelBox->setCurrentIndex(model);
    dock->enabledBox->setChecked(true);
    dock->rainBox->setValue(36.0);
    dock->fastestBox->setChecked(true);
    window->maxDepthAction->setChecked(deepest);
    const TerrainGrid& shown = *window->grid;
    TerrainGrid copy(shown.width, shown.height, 0.0);
    copy.altitude = shown.altitude;
    copy.water = shown.water;
    copy.noData = shown.noData;
    copy.cellSizeX = shown.cellSizeX;
    copy.cellSizeY = shown.cellSizeY;
    window->controlPanel->simButton->setChecked(true);
    tick(*window, 4);
    window->controlPanel->simButton->setChecked(false);
    const int steps = window->driver.iterations;
    QVERIFY(steps >= 4);

    SimulationDriver driver;
    driver.restart(copy);
    WaterPropagator propagator(0.25);
    SimulationSession session(propagator);
    session.settings = window->session->settings;
    session.forcing = window->session->forcing;
    session.restartModel(copy);
    for (int n = 0; n < steps; ++n)
        session.step(copy, driver, driver.time + session.settings.inertial.maxTimeStep);
    QCOMPARE(driver.time, window->driver.time);
    QVERIFY(copy.water == window->grid->water);
    QVERIFY(driver.maxDepth == window->driver.maxDepth);

    const std::vector<float> colours = window->view->drawArrays().waterColours.toVector();
    const QImage stopped = window->view->grabFramebuffer();
    window->slotShowMaxDepth(deepest);
    QVERIFY(window->view->drawArrays().waterColours.toVector() == colours);
    QCOMPARE(window->view->grabFramebuffer(), stopped);
    dock->fastestBox->setChecked(false);
}

void TestResults::hydrographAxisFollowsTheModel_data()
{
    physicalModelInTheWindow_data();
}

// A probe's curve runs along the iterations under the propagation and along
// the simulated seconds once a physical model has stepped: three propagation
// iterations, which leave the clock at 0 s, then five ticks of 20 s, so the
// curve ends at 100 s and every point lies at the time of a budget record.
// Dried, the clock is back at zero and so is the axis.
void TestResults::hydrographAxisFollowsTheModel()
{
    QFETCH(int, model);
    window->openTerrain(dir.filePath("bowl.tif"), QString(), QString());
    showWindow();
    window->pinProbe(15, 10);
    QTRY_VERIFY(window->hydrographDock->isVisible());
    const QChart* chart = window->hydrographDock->chartView->chart();
    const auto* across = qobject_cast<QValueAxis*>(chart->axes(Qt::Horizontal)[0]);
    runRain(100, 3, false);
    window->refreshResults();
    QCOMPARE(across->titleText(), QString("Itération"));
    QCOMPARE(curvesOf(*window->hydrographDock)[0]->points().back().x(), 3.0);

    PhysicalModelDock* dock = window->physicalDock;
    dock->modelBox->setCurrentIndex(model);
    dock->enabledBox->setChecked(true);
    dock->rainBox->setValue(36.0);
    dock->secondsPerTickBox->setValue(20.0);
    runRain(0, 5);
    QCOMPARE(window->driver.time, 100.0);
    window->refreshResults();
    QCOMPARE(across->titleText(), QString("Temps simulé (s)"));
    QVERIFY(across->min() == 0.0 && across->max() >= 100.0);
    const QList<QPointF> points = curvesOf(*window->hydrographDock)[0]->points();
    QCOMPARE(points.front().x(), 0.0);
    QCOMPARE(points.back().x(), 100.0);
    QCOMPARE(points.back().y(), window->grid->water[15 + 10 * 30]);
    for (qsizetype n = 0; n < points.size(); ++n) {
        if (n > 0)
            QVERIFY(points[n].x() > points[n - 1].x());
        QVERIFY(std::any_of(window->driver.history.begin(), window->driver.history.end(),
                            [&](const BudgetRecord& r) { return r.time == points[n].x(); }));
    }

    window->slotDry();
    QCOMPARE(across->titleText(), QString("Itération"));
    QCOMPARE(curvesOf(*window->hydrographDock)[0]->count(), 1);
}

// An import whose progress shows can be cancelled from its dialog: the
// terrain, the view and the texture stay as they were.
void TestResults::cancelledImportKeepsTheTerrain()
{
    TerrainGrid dem(2000, 1500, 0.0);
    for (std::size_t i = 0; i < dem.altitude.size(); ++i)
        dem.altitude[i] = double(i % 977);
    dem.geo.present = true;
    std::string error;
    QVERIFY2(writeRaster(dir.filePath("large.tif").toStdString(), dem, dem.altitude,
                         RasterFormat::GeoTiff, error), error.c_str());
    const TerrainGrid* before = window->grid.get();
    CorvelleMainWindow::importProgressDelay = 0;
    // Polled at every turn of the event loop, so the dialog is answered at
    // the first progress report it shows, however fast the machine.
    bool seen = false;
    QTimer poll;
    poll.setInterval(0);
    connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* progress = qobject_cast<QProgressDialog*>(w); progress && progress->isVisible()) {
                seen = true;
                progress->cancel();
            }
    });
    poll.start();
    MessageCatcher catcher;
    window->openTerrain(dir.filePath("large.tif"), QString(), dir.filePath("image.png"));
    poll.stop();
    CorvelleMainWindow::importProgressDelay = 1000;
    QVERIFY(seen);
    QCOMPARE(window->grid.get(), before);
    QCOMPARE(window->grid->width, 101);
    QVERIFY(window->view->texture.isNull());
    QVERIFY(catcher.texts.isEmpty());
}

void TestResults::openedFromTheCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("width");
    QTest::addColumn<double>("corner"); // altitude of grid cell (0, 0), or -1 for no change
    QTest::addColumn<bool>("error");
    // Grid cell (0, 0) is the image's bottom-left pixel (0, 17), qRgb(0, 0, 85):
    // grey (5 * 85) / 32 = 13, times the default Z 0.1.
    QTest::newRow("image with the dialog's defaults")
        << QStringList{"morvadan", dir.filePath("image.png")} << 24 << 13 * double(0.1f) << false;
    QTest::newRow("image with --z")
        << QStringList{"morvadan", "--z", "2", dir.filePath("image.png")} << 24 << 26.0 << false;
    QTest::newRow("elevation raster in metres")
        << QStringList{"morvadan", dir.filePath("bowl.tif")} << 30 << -1.0 << false;
    QTest::newRow("unreadable file keeps the start-up terrain")
        << QStringList{"morvadan", dir.filePath("nothing.tif")} << 101 << -1.0 << true;
}

// `morvadan FILE` opens FILE as the dialog would with its defaults; a file
// that cannot be read gives the error box and the start-up terrain.
void TestResults::openedFromTheCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, width);
    QFETCH(double, corner);
    QFETCH(bool, error);
    WindowOptions options;
    QString usage;
    QVERIFY2(parseWindowOptions(arguments, options, usage), qPrintable(usage));
    MessageCatcher catcher;
    window->openTerrain(options.terrain, options.z, options.texture);
    QCOMPARE(window->grid->width, width);
    QCOMPARE(catcher.texts.size(), error ? 1 : 0);
    if (error)
        QCOMPARE(catcher.texts[0], QString("Erreur ouverture image MNT"));
    if (corner >= 0.0)
        QCOMPARE(window->grid->altitude[0], corner);
    if (width == 30)
        QCOMPARE(window->grid->altitude[15 + 10 * 30], 10.0); // the bowl's floor, unscaled
}

void TestResults::boundaryFileErrors_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("bad kind") << "bad.csv" << QByteArray("where,kind,time_s,value\nwest,flood,0,1\n")
                              << "ligne 2 : kind doit être closed, free, level ou discharge, pas « flood »";
    QTest::newRow("point outside") << "outside.csv"
                                   << QByteArray("where,kind,time_s,value\n# far away\n1e9 1e9,discharge,0,1\n")
                                   << "ligne 3 : le point « 1e9 1e9 » est hors du terrain";
    QTest::newRow("no header") << "empty.csv" << QByteArray("# nothing\n")
                               << "pas de ligne d'en-tête";
    QTest::newRow("a folder") << "folder" << QByteArray() << "dossier";
    QTest::newRow("a named pipe") << "pipe.csv" << QByteArray() << "tube";
}

// A boundary file that cannot be used is refused with a message, keeping
// the conditions as they were; a pipe never blocks the window.
void TestResults::boundaryFileErrors()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, text);
    QFETCH(QString, mentions);
    const QString path = dir.filePath(file);
    if (file == "folder")
        QDir(dir.path()).mkpath(file);
    else if (file == "pipe.csv")
        QCOMPARE(mkfifo(path.toLocal8Bit().constData(), 0600) == 0 || QFileInfo::exists(path), true);
    else {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(text);
    }
    MessageCatcher catcher;
    QVERIFY(!window->loadBoundaries(path));
    QCOMPARE(catcher.texts.size(), 1);
    QVERIFY2(catcher.texts[0].contains(mentions), qPrintable(catcher.texts[0]));
    QCOMPARE(window->physicalDock->boundariesLabel->text(), QString("Bords fermés"));
}

void TestResults::savedStateGoesOnToTheSameBits_data()
{
    QTest::addColumn<int>("model"); // -1 propagation, else the dock's index
    QTest::newRow("propagation") << -1;
    QTest::newRow("local inertial") << 0;
    QTest::newRow("full shallow water") << 1;
}

// A state saved from the Résultats menu's action and taken back (after the
// run went on, and after switching models) goes on to the very water,
// budget and maxima the run had when it went on the first time.
void TestResults::savedStateGoesOnToTheSameBits()
{
    QFETCH(int, model);
    window->openTerrain(dir.filePath("bowl.tif"), QString(), QString());
    PhysicalModelDock* dock = window->physicalDock;
    if (model >= 0) {
        dock->modelBox->setCurrentIndex(model);
        dock->enabledBox->setChecked(true);
        dock->rainBox->setValue(36.0);
        dock->secondsPerTickBox->setValue(20.0);
    }
    runRain(120, 5);
    const QString path = dir.filePath("state.mvck");
    QVERIFY(window->saveState(path));
    const int savedCount = window->iterationCount;
    runRain(120, 5);
    const std::vector<double> water = window->grid->water;
    const std::vector<double> peaks = window->driver.maxDepth;
    const std::vector<BudgetRecord> history = window->driver.history;

    // Elsewhere meanwhile: the other model, dried.
    dock->enabledBox->setChecked(model < 0);
    window->slotDry();
    QVERIFY(window->resumeState(path));
    QCOMPARE(window->iterationCount, savedCount);
    QCOMPARE(dock->enabledBox->isChecked(), model >= 0);
    runRain(120, 5);
    QVERIFY(window->grid->water == water);
    QVERIFY(window->driver.maxDepth == peaks);
    QCOMPARE(window->driver.history.size(), history.size());
    QVERIFY(window->driver.history.back().stored == history.back().stored);
    QVERIFY(window->driver.history.back().balanceError == history.back().balanceError);
}

// A state of another terrain is refused with a message; the run stays as it was.
void TestResults::stateOfAnotherTerrainRefused()
{
    window->openTerrain(dir.filePath("bowl.tif"), QString(), QString());
    runRain(120, 3);
    const QString path = dir.filePath("bowl.mvck");
    QVERIFY(window->saveState(path));
    window->slotTestSin();
    runRain(120, 2);
    const std::vector<double> water = window->grid->water;
    const int count = window->iterationCount;
    MessageCatcher catcher;
    QVERIFY(!window->resumeState(path));
    QCOMPARE(catcher.texts.size(), 1);
    QVERIFY2(catcher.texts[0].contains("30 × 20"), qPrintable(catcher.texts[0]));
    QVERIFY(window->grid->water == water);
    QCOMPARE(window->iterationCount, count);
}



namespace {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The window's steps of the inertial model over ticks of `seconds`, on a
// driver that keeps every row.
void replayTicks(SimulationSession& session, TerrainGrid& grid, SimulationDriver& driver, int ticks,
                 double seconds)
{
    for (int t = 0; t < ticks; ++t) {
        const double end = driver.time + seconds;
        while (driver.time < end)
            session.step(grid, driver, end);
    }
}

} // namespace

// A long run in the window keeps its budget rows in a file: however many
// steps it takes, the driver's history and the spool hold a bounded number
// of rows, while the budget export, the hydrograph's axis in seconds and a
// saved state read every row back. The export is the very file a history
// kept whole in memory gives, after the run, after the state is taken
// back, and after the run goes on from it.
void TestResults::longRunKeepsItsBudgetInAFile()
{
    window->openTerrain(dir.filePath("bowl.tif"), QString(), QString());
    showWindow();
    PhysicalModelDock* dock = window->physicalDock;
    dock->modelBox->setCurrentIndex(0);
    dock->enabledBox->setChecked(true);
    dock->rainBox->setValue(36.0);
    dock->maxStepBox->setValue(0.01);
    dock->secondsPerTickBox->setValue(40.0);
    const TerrainGrid& shown = *window->grid;
    TerrainGrid copy(shown.width, shown.height, 0.0);
    copy.altitude = shown.altitude;
    copy.water = shown.water;
    copy.noData = shown.noData;
    copy.cellSizeX = shown.cellSizeX;
    copy.cellSizeY = shown.cellSizeY;
    window->pinProbe(15, 10);
    QTRY_VERIFY(window->hydrographDock->isVisible());

    const std::size_t bound = 2 * SimulationDriver::keptRows;
    window->controlPanel->simButton->setChecked(true);
    int ticks = 0;
    while (window->driver.rowCount() <= 3 * bound) {
        tick(*window);
        ++ticks;
        QVERIFY(window->driver.history.size() < bound);
        QVERIFY(window->budgetSpool.rowsInMemory() <= 2 * BudgetSpool::blockRows);
    }
    window->controlPanel->simButton->setChecked(false);
    QVERIFY(window->budgetSpool.spooling());
    QCOMPARE(window->budgetSpool.size(), window->driver.rowCount());

    SimulationDriver whole;
    whole.restart(copy);
    WaterPropagator propagator(0.25);
    SimulationSession session(propagator);
    session.settings = window->session->settings;
    session.forcing = window->session->forcing;
    session.restartModel(copy);
    replayTicks(session, copy, whole, ticks, 40.0);
    QCOMPARE(whole.history.size(), window->driver.rowCount());
    const double area = copy.cellSizeX * copy.cellSizeY;
    const QString exported = dir.filePath("long-budget.csv");
    QVERIFY(window->exportBudget(exported));
    QVERIFY(fileBytes(exported) == QByteArray::fromStdString(budgetCsv(whole.history, area, true)));

    // The probe was pinned at 0 s: its curve, now along the seconds, is
    // taken again from its first depth, each point at a row's time.
    window->refreshResults();
    const QList<QPointF> points = curvesOf(*window->hydrographDock)[0]->points();
    QVERIFY(!points.isEmpty());
    QCOMPARE(points.back().x(), window->driver.time);
    std::vector<double> times;
    for (const BudgetRecord& r : whole.history)
        times.push_back(r.time);
    for (const QPointF& p : points)
        QVERIFY(std::binary_search(times.begin(), times.end(), p.x()));

    const QString state = dir.filePath("long.mvck");
    QVERIFY(window->saveState(state));
    window->slotDry();
    QCOMPARE(window->budgetSpool.size(), std::size_t(1));
    QVERIFY(window->resumeState(state));
    QVERIFY(window->driver.history.size() < bound);
    QVERIFY(window->exportBudget(exported));
    QVERIFY(fileBytes(exported) == QByteArray::fromStdString(budgetCsv(whole.history, area, true)));

    window->controlPanel->simButton->setChecked(true);
    tick(*window, 2);
    window->controlPanel->simButton->setChecked(false);
    replayTicks(session, copy, whole, 2, 40.0);
    QVERIFY(window->grid->water == copy.water);
    QVERIFY(window->exportBudget(exported));
    QVERIFY(fileBytes(exported) == QByteArray::fromStdString(budgetCsv(whole.history, area, true)));
}

QTEST_MAIN(TestResults)
#include "tst_results.moc"
