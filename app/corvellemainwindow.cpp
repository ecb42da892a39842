#include "app/corvellemainwindow.h"

#include "forms/controlbase.h"
#include "forms/loaddialog.h"
#include "app/terrainfile.h"
#include "simulation/waterpropagator.h"
#include "terrain/heightmap.h"
#include "terrain/syntheticterrain.h"
#include "terrain/terraingrid.h"
#include "view/terrainview.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDockWidget>
#include <QImage>
#include <QLCDNumber>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

namespace {
const double initialRate = 0.25;
const int tickMilliseconds = 25;
} // namespace

CorvelleMainWindow::CorvelleMainWindow()
    : view(nullptr), controlPanel(nullptr), iterationCount(0)
{
    setWindowTitle(QStringLiteral("Morvadan - Simulation Inondation avec MNT"));
    grid = makeSineTerrain(101, 101);
    driver.restart(*grid);
    propagator = std::make_unique<WaterPropagator>(initialRate);
    view = new TerrainView(grid.get(), this);
    setCentralWidget(view);
    createMenus();
    createControlDock();
    startTimer(tickMilliseconds);
}

// The grid and the propagator go with the members; the view, the dock and the
// panel are child widgets that the base class destroys afterwards (the view's
// destructor frees its meshes and never reads the grid).
CorvelleMainWindow::~CorvelleMainWindow() = default;

void CorvelleMainWindow::createMenus()
{
    QMenu* fileMenu = new QMenu(tr("&File"), this);
    menuBar()->addMenu(fileMenu);
    QAction* load = new QAction(tr("&Charger MNT"), this);
    load->setIconText(tr("Charger MNT"));
    fileMenu->addAction(load);
    connect(load, &QAction::triggered, this, &CorvelleMainWindow::slotLoadMnt);
    fileMenu->addSeparator();
    QAction* quit = new QAction(tr("E&xit"), this);
    quit->setIconText(tr("Exit"));
    quit->setShortcut(QKeySequence(tr("Ctrl+Q")));
    fileMenu->addAction(quit);
    connect(quit, &QAction::triggered, this, &CorvelleMainWindow::slotFileQuit);

    QMenu* testMenu = new QMenu(tr("&Test"), this);
    menuBar()->addMenu(testMenu);
    QAction* sine = new QAction(tr("Mesh Courbes Sin Sin"), this);
    connect(sine, &QAction::triggered, this, &CorvelleMainWindow::slotTestSin);
    testMenu->addAction(sine);
    QAction* random = new QAction(tr("Random Montagnes / Lacs"), this);
    connect(random, &QAction::triggered, this, &CorvelleMainWindow::slotTestRandom);
    testMenu->addAction(random);
}

void CorvelleMainWindow::createControlDock()
{
    QDockWidget* dock = new QDockWidget(this);
    controlPanel = new ControlBase(dock);
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable
                      | QDockWidget::DockWidgetFloatable);
    addDockWidget(Qt::BottomDockWidgetArea, dock);
    dock->setWidget(controlPanel);
    dock->setWindowTitle(QStringLiteral("Control"));
    connect(controlPanel->checkBoxTexture, &QCheckBox::stateChanged, this,
            &CorvelleMainWindow::slotDisplayTexture);
}

void CorvelleMainWindow::slotFileQuit()
{
    QCoreApplication::quit();
}

// The old grid goes before the new one is made, so a large terrain never has
// two copies in memory; nothing runs in between, so the view never draws the
// deleted grid.
template <typename MakeGrid>
void CorvelleMainWindow::replaceGrid(MakeGrid makeGrid)
{
    grid.reset();
    grid = makeGrid();
    driver.restart(*grid);
    view->setGrid(grid.get());
}

void CorvelleMainWindow::slotTestSin()
{
    replaceGrid([] { return makeSineTerrain(151, 151); });
}

void CorvelleMainWindow::slotTestRandom()
{
    replaceGrid([] { return makeRandomTerrain(151, 151, 7, 8); });
}

void CorvelleMainWindow::slotDisplayTexture(int)
{
    view->showTexture(controlPanel->checkBoxTexture->isChecked());
}

void CorvelleMainWindow::slotLoadMnt()
{
    LoadDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    importTerrain(dialog.fileMntEdit->text(), dialog.resZEdit->text(),
                  dialog.textureEdit->text());
}

// A read that takes more than a second shows its progress and can be
// cancelled; the old terrain stays until the new one is complete.
void CorvelleMainWindow::importTerrain(const QString& terrainPath, const QString& zText,
                                       const QString& texturePath)
{
    QProgressDialog progress(QStringLiteral("Chargement du terrain…"), QStringLiteral("Annuler"),
                             0, 1000, this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(1000);
    progress.setValue(0);
    const RasterProgress report = [&progress](double done) {
        progress.setValue(int(done * 1000.0));
        return !progress.wasCanceled();
    };
    TerrainLoad load = loadTerrainFile(terrainPath, parseVerticalResolution(zText),
                                       windowBytesPerCell, report);
    progress.reset();
    if (load.cancelled)
        return;
    if (!load.grid) {
        showLoadError(load.message, load.detail);
        return;
    }
    replaceGrid([&] { return std::move(load.grid); });

    // A texture that cannot be read is ignored: the view keeps the one it has.
    const QImage texture = loadImageFile(texturePath);
    if (!texture.isNull()) {
        view->setTexture(texture);
        controlPanel->checkBoxTexture->setChecked(true);
    }
}

void CorvelleMainWindow::showLoadError(const QString& message, const QString& detail)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Chargement Terrain"), message,
                    QMessageBox::Ok, this);
    if (!detail.isEmpty())
        box.setInformativeText(detail);
    box.exec();
}

void CorvelleMainWindow::timerEvent(QTimerEvent*)
{
    const int rain = controlPanel->sliderPluie->value();
    bool waterChanged = false;
    if (controlPanel->simButton->isChecked()) {
        IterationSettings settings;
        settings.rain = rain;
        settings.propagation = controlPanel->checkBoxActif->isChecked();
        settings.ratePercent = controlPanel->spinBoxTaux->value();
        waterChanged = driver.iterate(*grid, *propagator, settings);
        ++iterationCount;
        controlPanel->lCDNumberIter->display(iterationCount);
    }
    const int rotation = controlPanel->spinBoxAutoRotation->value();
    view->addRotation(float(rotation));
    if (waterChanged)
        view->refreshWater();
    if (waterChanged || rotation != 0)
        view->updateGL();
}
