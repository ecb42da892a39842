#include "app/corvellemainwindow.h"
#include "app/boundarytext.h"

#include "forms/controlbase.h"
#include "forms/loaddialog.h"
#include "app/gaugetext.h"
#include "app/hydrographdock.h"
#include "app/studyreport.h"
#include "app/physicalmodeldock.h"
#include "simulation/hazardrating.h"
#include "simulation/outputlayers.h"
#include "simulation/simulationsession.h"
#include "app/statustext.h"
#include "app/steppingthread.h"
#include "app/terrainfile.h"
#include "io/budgetstream.h"
#include "io/checkpointfile.h"
#include "io/localfile.h"
#include "run/forcingfiles.h"
#include "run/runcheckpoint.h"
#include "simulation/statereader.h"
#include "simulation/statewriter.h"
#include "terrain/cellsize.h"
#include "simulation/waterpropagator.h"
#include "terrain/heightmap.h"
#include "terrain/syntheticterrain.h"
#include "terrain/terraingrid.h"
#include "view/terrainview.h"

#include <QAction>
#include <QBuffer>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStatusBar>
#include <QTimer>
#include <QGridLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QScrollArea>
#include <QVBoxLayout>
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

#include <omp.h>

#include <algorithm>
#include <limits>

namespace {
const double initialRate = 0.25;
const int tickMilliseconds = 25;
// The status bar and the plots follow the run a few times a second, never
// at every tick.
const int resultsMilliseconds = 250;
} // namespace

int CorvelleMainWindow::importProgressDelay = 1000;

CorvelleMainWindow::CorvelleMainWindow()
    : view(nullptr), controlPanel(nullptr), iterationCount(0), budgetLabel(nullptr),
      probeLabel(nullptr), hydrographDock(nullptr), maxDepthAction(nullptr), legend(nullptr),
      physicalDock(nullptr)
{
    setWindowTitle(QStringLiteral("Morvadan - Simulation Inondation avec MNT"));
    grid = makeSineTerrain(101, 101);
    driver.keepHistory(&budgetSpool);
    driver.restart(*grid);
    propagator = std::make_unique<WaterPropagator>(initialRate);
    session = std::make_unique<SimulationSession>(*propagator);
    view = new TerrainView(grid.get(), this);
    setCentralWidget(view);
    createMenus();
    createControlDock();
    createResultsViews();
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

    createSimulationMenu();
    createResultsMenu();
}

void CorvelleMainWindow::createSimulationMenu()
{
    QMenu* menu = menuBar()->addMenu(tr("&Simulation"));
    QAction* dry = menu->addAction(tr("Remettre à sec"));
    connect(dry, &QAction::triggered, this, &CorvelleMainWindow::slotDry);
    QAction* once = menu->addAction(tr("Une itération"));
    once->setShortcut(QKeySequence(tr("Ctrl+N")));
    connect(once, &QAction::triggered, this, &CorvelleMainWindow::slotOneIteration);
    menu->addSeparator();
    // The dock comes after the control panel's, so the panel's stays the first.
    physicalMenu = menu;
}

// The physical model's dock, hidden until asked for from the Simulation menu.
void CorvelleMainWindow::createPhysicalDock()
{
    physicalDock = new PhysicalModelDock(this);
    QAction* physical = physicalDock->toggleViewAction();
    physical->setText(tr("Modèle physique"));
    physicalMenu->addAction(physical);
    connect(physicalMenu->addAction(tr("Conditions aux limites…")), &QAction::triggered, this,
            &CorvelleMainWindow::slotLoadBoundaries);
    createStateActions(physicalMenu);
    addDockWidget(Qt::RightDockWidgetArea, physicalDock);
    physicalDock->hide();
    connect(physicalDock->enabledBox, &QCheckBox::toggled, this,
            [this](bool on) {
                // The panel's propagation and rain are not read while a
                // physical model runs: its rain is the dock's.
                for (QWidget* w : std::initializer_list<QWidget*>{
                         controlPanel->checkBoxActif, controlPanel->textLabel4,
                         controlPanel->spinBoxTaux, controlPanel->sliderPluie,
                         controlPanel->spinBoxPluie, controlPanel->textLabel2})
                    w->setEnabled(!on);
                if (!on)
                    return;
                session->settings.kind = physicalKind();
                session->restartModel(*grid);
            });
    connect(physicalDock->modelBox, &QComboBox::currentIndexChanged, this, [this] {
        if (!physicalDock->enabledBox->isChecked())
            return;
        session->settings.kind = physicalKind();
        session->restartModel(*grid);
    });
    connect(physicalDock->boundariesButton, &QPushButton::clicked, this,
            &CorvelleMainWindow::slotLoadBoundaries);
    connect(physicalDock->rainGridsButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(
            this, tr("Grilles de pluie"), QString(),
            tr("Grilles de pluie (*.csv *.nc *.nc4 *.cdf);;Tous les fichiers (*)"));
        if (!path.isEmpty())
            loadRainGrids(path, physicalDock->rainVariableEdit->text().trimmed());
    });
    connect(physicalDock->noRainGridsButton, &QPushButton::clicked, this, [this] {
        rainGrids.reset();
        physicalDock->showRainGrids(QString());
    });
    connect(physicalDock->landCoverButton, &QPushButton::clicked, this, [this] {
        const QString raster = QFileDialog::getOpenFileName(
            this, tr("Occupation du sol : raster des classes"), QString(),
            tr("Rasters (*.tif *.tiff *.asc *.png);;Tous les fichiers (*)"));
        if (raster.isEmpty())
            return;
        const QString table = QFileDialog::getOpenFileName(
            this, tr("Occupation du sol : table des classes"), QFileInfo(raster).path(),
            tr("CSV (*.csv);;Tous les fichiers (*)"));
        if (!table.isEmpty())
            loadLandCover(raster, table);
    });
    connect(physicalDock->noLandCoverButton, &QPushButton::clicked, this, [this] {
        landCovered = false;
        landCover = ModelSettings();
        physicalDock->showLandCover(QString());
    });
    connect(physicalDock->infiltrationEdit, &QLineEdit::editingFinished, this,
            [this] { applyInfiltration(physicalDock->infiltrationEdit->text()); });
    connect(physicalDock->manningRasterButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(
            this, tr("Raster de Manning"), QString(),
            tr("Rasters (*.tif *.tiff *.asc *.png);;Tous les fichiers (*)"));
        if (!path.isEmpty())
            loadManningRaster(path);
    });
    connect(physicalDock->noManningRasterButton, &QPushButton::clicked, this, [this] {
        manningLayer = CellLayer();
        manningRasterCells.reset();
        physicalDock->showManningRaster(QString());
    });
}

void CorvelleMainWindow::reportStudyInput(const QString& title, const Status& status)
{
    QMessageBox::critical(this, title,
                          QStringLiteral("Lecture impossible de %1 : %2")
                              .arg(QString::fromStdString(status.subject()),
                                   QString::fromStdString(status.reason())));
}

// The land cover's table gives n already, as the batch run's options say.
void CorvelleMainWindow::excludedStudyInputs(const QString& title)
{
    QMessageBox::critical(this, title,
                          tr("Le raster de Manning et l'occupation du sol s'excluent : la table de "
                             "l'occupation du sol donne déjà n. Retirez l'un avant de charger l'autre."));
}

bool CorvelleMainWindow::loadRainGrids(const QString& path, const QString& variable)
{
    Forcing read;
    const Status status = readForcingFiles(path.toStdString(), variable.toStdString(), {}, 0.0,
                                           *grid, read);
    if (!status) {
        reportStudyInput(tr("Grilles de pluie"), status);
        return false;
    }
    rainGrids = read.shared();
    physicalDock->showRainGrids(QFileInfo(path).fileName());
    return true;
}

bool CorvelleMainWindow::loadLandCover(const QString& raster, const QString& table)
{
    if (manningRasterCells) {
        excludedStudyInputs(tr("Occupation du sol"));
        return false;
    }
    ModelSettings read;
    read.inertial.manning = physicalDock->manningBox->value();
    const Status status = applyLandCover(raster.toStdString(), table.toStdString(), *grid, read);
    if (!status) {
        reportStudyInput(tr("Occupation du sol"), status);
        return false;
    }
    landCover = read;
    landCovered = true;
    physicalDock->showLandCover(QFileInfo(raster).fileName());
    return true;
}

bool CorvelleMainWindow::loadManningRaster(const QString& path)
{
    if (landCovered) {
        excludedStudyInputs(tr("Raster de Manning"));
        return false;
    }
    CellLayer read;
    const double uniform = physicalDock->manningBox->value();
    const Status status = readManningRaster(path.toStdString(), *grid, uniform, read);
    if (!status) {
        reportStudyInput(tr("Raster de Manning"), status);
        return false;
    }
    manningLayer = std::move(read);
    manningRasterCells = manningCells(manningLayer, uniform);
    manningRasterUniform = uniform;
    physicalDock->showManningRaster(QFileInfo(path).fileName());
    return true;
}

// The raster's cells follow the dock's n where the raster has none, so they
// are made again when that n has changed since.
std::shared_ptr<const std::vector<double>> CorvelleMainWindow::rasterManning()
{
    const double uniform = physicalDock->manningBox->value();
    if (manningRasterCells && uniform != manningRasterUniform) {
        manningRasterCells = manningCells(manningLayer, uniform);
        manningRasterUniform = uniform;
    }
    return manningRasterCells;
}

bool CorvelleMainWindow::applyInfiltration(const QString& text)
{
    InfiltrationMethod method;
    std::string why;
    if (!InfiltrationMethod::parse(text.toStdString(), method, &why)) {
        QMessageBox::critical(this, tr("Infiltration"),
                              QStringLiteral("Infiltration refusée : %1").arg(QString::fromStdString(why)));
        return false;
    }
    uniformSoil = method;
    return true;
}

// Rain grids and a land cover lie on the terrain they were read for.
void CorvelleMainWindow::forgetStudyInputs()
{
    rainGrids.reset();
    landCovered = false;
    landCover = ModelSettings();
    manningLayer = CellLayer();
    manningRasterCells.reset();
    if (physicalDock) {
        physicalDock->showRainGrids(QString());
        physicalDock->showLandCover(QString());
        physicalDock->showManningRaster(QString());
    }
}

void CorvelleMainWindow::createResultsMenu()
{
    QMenu* menu = menuBar()->addMenu(tr("&Résultats"));
    maxDepthAction = menu->addAction(tr("Afficher la hauteur d'eau maximale"));
    maxDepthAction->setCheckable(true);
    connect(maxDepthAction, &QAction::toggled, this, &CorvelleMainWindow::slotShowMaxDepth);
    menu->addSeparator();
    const struct {
        const char* text;
        ResultLayer layer;
    } layers[] = {{"Exporter les altitudes…", ResultLayer::Altitude},
                  {"Exporter la hauteur d'eau…", ResultLayer::Depth},
                  {"Exporter la hauteur d'eau maximale…", ResultLayer::MaxDepth},
                  {"Exporter la cote de l'eau…", ResultLayer::Surface}};
    for (const auto& l : layers) {
        const QString text = tr(l.text);
        const ResultLayer layer = l.layer;
        connect(menu->addAction(text), &QAction::triggered, this,
                [this, layer, text] { exportLayerAs(layer, text); });
    }
    menu->addSeparator();
    connect(menu->addAction(tr("Exporter la vue (PNG)…")), &QAction::triggered, this, [this] {
        exportFileAs(tr("Exporter la vue"), QStringLiteral("vue.png"), tr("Image PNG (*.png)"),
                     &CorvelleMainWindow::exportView);
    });
    connect(menu->addAction(tr("Carte de danger…")), &QAction::triggered, this,
            &CorvelleMainWindow::slotShowHazard);
    connect(menu->addAction(tr("Exporter le bilan (CSV)…")), &QAction::triggered, this, [this] {
        exportFileAs(tr("Exporter le bilan"), QStringLiteral("budget.csv"), tr("CSV (*.csv)"),
                     &CorvelleMainWindow::exportBudget);
    });
    connect(menu->addAction(tr("Exporter les hydrogrammes (CSV)…")), &QAction::triggered, this,
            [this] {
                exportFileAs(tr("Exporter les hydrogrammes"), QStringLiteral("hydrogrammes.csv"),
                             tr("CSV (*.csv)"), &CorvelleMainWindow::exportHydrographs);
            });
}

// Saving and resuming the simulation's state, in the checkpoint files that
// batch runs write.
void CorvelleMainWindow::createStateActions(QMenu* menu)
{
    menu->addSeparator();
    const QString filter = tr("État Morvadan (*.mvck);;Tous les fichiers (*)");
    connect(menu->addAction(tr("Enregistrer l'état…")), &QAction::triggered, this, [this, filter] {
        exportFileAs(tr("Enregistrer l'état"), QStringLiteral("etat.mvck"), filter,
                     &CorvelleMainWindow::saveState);
    });
    connect(menu->addAction(tr("Reprendre un état…")), &QAction::triggered, this, [this, filter] {
        const QString path = QFileDialog::getOpenFileName(this, tr("Reprendre un état"), QString(),
                                                          filter);
        if (!path.isEmpty())
            resumeState(path);
    });
}

// The model that runs now: the dock's when it is on, else propagation.
FlowKind CorvelleMainWindow::runningKind() const
{
    return physicalDock->enabledBox->isChecked() ? physicalKind() : FlowKind::Propagation;
}

bool CorvelleMainWindow::saveState(const QString& path)
{
    session->settings.kind = runningKind();
    Checkpoint c;
    saveSimulation(c, *grid, driver, session->model(*grid), session->settings.kind);
    StateWriter window;
    window.putI64(iterationCount);
    c.add("WIND", std::move(window.bytes));
    const Status status = writeCheckpoint(path.toStdString(), c);
    return reportWrite(path, status.isOk(), status.reason());
}

bool CorvelleMainWindow::resumeState(const QString& path)
{
    Checkpoint c;
    Status status = readCheckpoint(path.toStdString(), c);
    FlowKind kind = FlowKind::Propagation;
    if (status)
        status = checkTerrain(c, *grid);
    if (status && !savedKind(c, kind))
        status = Status::error(Status::Code::Invalid, {}, "modèle inconnu");
    if (status) {
        // The dock follows the saved model; switching it puts that model
        // at rest, and the state then goes into it.
        if (kind != FlowKind::Propagation) {
            physicalDock->modelBox->setCurrentIndex(kind == FlowKind::ShallowWater ? 1 : 0);
            physicalDock->enabledBox->setChecked(true);
        } else {
            physicalDock->enabledBox->setChecked(false);
        }
        session->settings.kind = kind;
        status = restoreSimulation(c, *grid, driver, session->model(*grid));
    }
    if (!status) {
        QMessageBox::critical(this, QStringLiteral("Reprendre un état"),
                              QStringLiteral("%1 : %2").arg(path, QString::fromStdString(status.reason())));
        return false;
    }
    if (const std::string* window = c.find("WIND")) {
        StateReader r(*window);
        const std::int64_t count = r.getI64();
        if (r.ok() && count >= 0 && count <= std::numeric_limits<int>::max())
            iterationCount = int(count);
    }
    controlPanel->lCDNumberIter->display(iterationCount);
    refreshWaterShown();
    view->updateGL();
    refreshResults();
    return true;
}

// The status bar under the view, the hydrographs' dock (shown once a probe
// is pinned) and the legend of the maximum depths, kept up to date by a
// timer of their own.
void CorvelleMainWindow::createResultsViews()
{
    // The budget has a row of its own; the cell under the pointer and the
    // iteration count share the one below. The full texts are the tooltips.
    // A text longer than its place is cut rather than widening the window.
    auto* rows = new QWidget(this);
    auto* layout = new QGridLayout(rows);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setHorizontalSpacing(12);
    budgetLabel = new QLabel(rows);
    budgetLabel->setObjectName(QStringLiteral("budgetLabel"));
    probeLabel = new QLabel(rows);
    probeLabel->setObjectName(QStringLiteral("probeLabel"));
    iterationLabel = new QLabel(rows);
    iterationLabel->setObjectName(QStringLiteral("iterationLabel"));
    for (QLabel* part : {budgetLabel, probeLabel, iterationLabel}) {
        part->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        part->setFixedHeight(part->fontMetrics().height());
    }
    iterationLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(budgetLabel, 0, 0, 1, 2);
    layout->addWidget(probeLabel, 1, 0);
    layout->addWidget(iterationLabel, 1, 1, Qt::AlignRight);
    layout->setColumnStretch(0, 1);
    statusBar()->addWidget(rows, 1);

    createPhysicalDock();
    hydrographDock = new HydrographDock(this);
    addDockWidget(Qt::RightDockWidgetArea, hydrographDock);
    // Stacked, the two docks need more height than an 800 x 600 window
    // has beside the panel; as tabs, each gets the whole side.
    tabifyDockWidget(physicalDock, hydrographDock);
    hydrographDock->hide();
    connect(hydrographDock->saveGaugesButton, &QPushButton::clicked, this,
            &CorvelleMainWindow::slotSaveGauges);
    connect(hydrographDock->loadGaugesButton, &QPushButton::clicked, this,
            &CorvelleMainWindow::slotLoadGauges);

    legend = new QLabel(view);
    legend->setObjectName(QStringLiteral("maxDepthLegend"));
    legend->hide();

    view->setMouseTracking(true);
    view->installEventFilter(this);
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &CorvelleMainWindow::refreshResults);
    timer->start(resultsMilliseconds);
    refreshResults();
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
    // A run as fast as possible leaves the view a tick behind the grid.
    connect(controlPanel->simButton, &QPushButton::toggled, this, [this](bool running) {
        if (!running && drawsCopy) {
            refreshWaterShown();
            view->updateGL();
        }
    });
}

void CorvelleMainWindow::slotFileQuit()
{
    QCoreApplication::quit();
}

// The old grid goes before the new one is made, so a large terrain never has
// two copies in memory; nothing runs in between, so the view never draws the
// deleted grid. A terrain of another scale is framed afresh; one of the same
// scale keeps the camera. The view is drawn again as soon as the events
// allow, whether or not the simulation runs.
template <typename MakeGrid>
void CorvelleMainWindow::replaceGrid(MakeGrid makeGrid)
{
    const float framed = TerrainView::framingDistance(grid->width, grid->height, grid->spacing);
    grid.reset();
    grid = makeGrid();
    driver.clearProbes();
    driver.restart(*grid);
    session->forget();
    std::fill(std::begin(hazardKept), std::end(hazardKept), false);
    if (physicalDock)
        physicalDock->showBoundaries(QString());
    forgetStudyInputs();
    view->setGrid(grid.get());
    if (TerrainView::framingDistance(grid->width, grid->height, grid->spacing) != framed)
        view->frameGrid();
    view->update();
    if (hydrographDock)
        hydrographDock->refresh(driver, grid->width, grid->height);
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
                  dialog.textureEdit->text(), dialog.resXYEdit->text());
}

void CorvelleMainWindow::openTerrain(const QString& path, const QString& z,
                                     const QString& texture)
{
    double x = 1.0, y = 1.0;
    const bool elevation = elevationCellSize(path, x, y);
    const QString zText = !z.isEmpty() ? z : elevation ? QStringLiteral("1") : QStringLiteral("0.1");
    importTerrain(path, zText, texture, QStringLiteral("1"));
}

// A read that takes more than a second shows its progress and can be
// cancelled; the old terrain stays until the new one is complete.
void CorvelleMainWindow::importTerrain(const QString& terrainPath, const QString& zText,
                                       const QString& texturePath, const QString& xyText)
{
    QProgressDialog progress(QStringLiteral("Chargement du terrain…"), QStringLiteral("Annuler"),
                             0, 1000, this);
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(importProgressDelay);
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
    // The horizontal resolution gives the cells' size for volumes only.
    double x = 1.0, y = 1.0;
    if (!parseCellSize(xyText.toStdString(), x, y))
        x = y = 1.0;
    // A georeferenced grid keeps its own cell size whatever was typed.
    const QString warning = resolutionWarning(zText, xyText, !load.grid->geo.present);
    assignCellSize(*load.grid, x, y);
    replaceGrid([&] { return std::move(load.grid); });

    // A texture that cannot be read is ignored: the view keeps the one it has.
    // The image read goes before the box repaints the view, which keeps a
    // copy of its own, so that a large one is not held twice while the
    // view's buffers are made.
    bool draped = false;
    {
        const QImage texture = loadImageFile(texturePath);
        if (!texture.isNull()) {
            view->setTexture(texture);
            draped = true;
        }
    }
    if (draped)
        controlPanel->checkBoxTexture->setChecked(true);
    // Long enough to be read; the status rows come back afterwards.
    if (!warning.isEmpty())
        statusBar()->showMessage(warning, 15000);
}

void CorvelleMainWindow::showLoadError(const QString& message, const QString& detail)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Chargement Terrain"), message,
                    QMessageBox::Ok, this);
    if (!detail.isEmpty())
        box.setInformativeText(detail);
    box.exec();
}

FlowKind CorvelleMainWindow::physicalKind() const
{
    return physicalDock->modelBox->currentIndex() == 1 ? FlowKind::ShallowWater : FlowKind::Inertial;
}

bool CorvelleMainWindow::runIteration()
{
    if (physicalDock->enabledBox->isChecked()) {
        runPhysicalModel();
        countIteration();
        return true;
    }
    session->settings.kind = FlowKind::Propagation;
    session->settings.propagation.propagation = controlPanel->checkBoxActif->isChecked();
    session->settings.propagation.ratePercent = controlPanel->spinBoxTaux->value();
    session->forcing = Forcing::uniform(controlPanel->sliderPluie->value());
    const bool changed = session->step(*grid, driver, driver.time).changed;
    countIteration();
    return changed;
}

void CorvelleMainWindow::countIteration()
{
    ++iterationCount;
    controlPanel->lCDNumberIter->display(iterationCount);
}

// The dock's settings and the study's inputs, as the next steps take them.
void CorvelleMainWindow::setUpPhysicalModel()
{
    ModelSettings& s = session->settings;
    s.kind = physicalKind();
    s.inertial.manning = physicalDock->manningBox->value();
    s.shallowWater.manning = physicalDock->manningBox->value();
    takeNumerics(s);
    session->forcing = rainGrids ? Forcing::grids(rainGrids)
                                 : Forcing::uniform(physicalDock->rainBox->value());
    if (landCovered) {
        s.manningCells = landCover.manningCells;
        s.infiltration = landCover.infiltration;
    } else {
        s.manningCells = rasterManning();
        s.infiltration.methods = {uniformSoil};
        s.infiltration.methodCells.reset();
    }
    // The hazard map reads the ratings kept from the model's first step on.
    if (!hazardKept[int(s.kind)]) {
        session->model(*grid).trackHazard(*grid, hazard::defaultDebris);
        hazardKept[int(s.kind)] = true;
    }
}

// A tick covers the dock's seconds, in as many steps as the model needs, or
// as many steps as fit in a tick's 25 ms when asked for speed.
void CorvelleMainWindow::runPhysicalModel()
{
    setUpPhysicalModel();
    const ModelSettings& s = session->settings;
    const bool fastest = physicalDock->fastestBox->isChecked();
    const double end = driver.time + physicalDock->secondsPerTickBox->value();
    QElapsedTimer clock;
    clock.start();
    while (fastest ? clock.elapsed() < tickMilliseconds - 5 : driver.time < end) {
        const double before = driver.time;
        const double until = fastest ? driver.time + s.inertial.maxTimeStep : end;
        session->step(*grid, driver, until);
        if (driver.stalled(before, until) || !driver.budgetFinite()) {
            stopPhysicalModel(before);
            return;
        }
    }
}

void CorvelleMainWindow::takeNumerics(ModelSettings& s) const
{
    s.inertial.friction = physicalDock->frictionBox->currentIndex() == 1 ? InertialSettings::Friction::TwoD
                                                                          : InertialSettings::Friction::Face;
    s.inertial.alpha = physicalDock->alphaBox->value();
    s.inertial.theta = physicalDock->thetaBox->value();
    s.inertial.depthThreshold = physicalDock->depthThresholdBox->value();
    s.inertial.maxTimeStep = physicalDock->maxStepBox->value();
    s.shallowWater.maxTimeStep = physicalDock->maxStepBox->value();
}

// A model that cannot go on (its step no longer advances the clock, or its
// volumes are no longer numbers) stops the simulation with a word, rather
// than freezing the window in a loop that never ends.
void CorvelleMainWindow::stopPhysicalModel(double when)
{
    controlPanel->simButton->setChecked(false);
    const QString why = driver.budgetFinite()
        ? tr("le pas de temps s'annule à t = %1 s : la taille des cellules ou l'état de départ "
             "ne permet pas de calculer").arg(when, 0, 'g', 6)
        : tr("le bilan d'eau n'est plus représentable (volumes trop grands)");
    statusBar()->showMessage(tr("Simulation arrêtée : %1").arg(why), 15000);
}

void CorvelleMainWindow::slotLoadBoundaries()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Conditions aux limites"), QString(),
                                                      tr("CSV (*.csv);;Tous les fichiers (*)"));
    if (!path.isEmpty())
        loadBoundaries(path);
}

bool CorvelleMainWindow::loadBoundaries(const QString& path)
{
    std::string text;
    std::string problem;
    BoundaryConditions conditions;
    BoundaryConditions::ReadError refused;
    QString reason;
    if (!readLocalFile(path.toStdString(), BoundaryConditions::maxTextSize, text, problem))
        reason = QString::fromStdString(problem);
    else if (!conditions.read(text, *grid, &refused))
        reason = boundaryReason(refused);
    if (reason.isEmpty()) {
        session->setBoundaries(conditions);
        physicalDock->showBoundaries(QFileInfo(path).fileName());
        return true;
    }
    QMessageBox::critical(this, QStringLiteral("Conditions aux limites"),
                          QStringLiteral("Lecture impossible de %1 : %2").arg(path, reason));
    return false;
}

// As fast as possible, a tick steps the model for at least its 25 ms less 5,
// as any tick does, and for as long as its frame takes besides: the steps
// run on a thread of their own while the view takes the water that the
// last tick's steps left from a copy of it and draws it. The steps are the
// same, one after the other, whatever the ticks; a tick's picture shows
// the water as the tick found it, and the grid's own as soon as the run
// stops. Where the view would read the grid while it draws, the steps run
// before the paint, as any tick's do.
bool CorvelleMainWindow::tickFastestPhysical(int rotation)
{
    if (!physicalDock->enabledBox->isChecked() || !physicalDock->fastestBox->isChecked())
        return false;
    view->addRotation(float(rotation));
    setUpPhysicalModel();
    if (!view->preparesFrames()) {
        runPhysicalModel();
        countIteration();
        refreshWaterShown();
        view->updateGL();
        return true;
    }
    const bool deepest = maxDepthAction->isChecked();
    const double top = driver.deepestSeen;
    drawnWater = deepest ? driver.maxDepth : grid->water;
    drawsCopy = true;
    if (!steppingThread)
        steppingThread = std::make_unique<SteppingThread>();
    const double maxTimeStep = session->settings.inertial.maxTimeStep;
    bool stalled = false;
    double stalledAt = 0.0;
    steppingThread->start(
        [&] {
            const double before = driver.time;
            const double until = before + maxTimeStep;
            session->step(*grid, driver, until);
            if (!driver.stalled(before, until) && driver.budgetFinite())
                return true;
            stalled = true;
            stalledAt = before;
            return false;
        },
        omp_get_max_threads());
    if (deepest)
        view->showDepths(&drawnWater, top);
    else
        view->refreshWater(drawnWater);
    view->prepareFrame();
    // Drawn and shown before the tick goes on: repaint() leaves a frame to
    // the event loop when the last one was shown under a screen refresh
    // ago, and the steps would not run through it then.
    view->update();
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(this, &request);
    steppingThread->finish(tickMilliseconds - 5);
    countIteration();
    if (stalled)
        stopPhysicalModel(stalledAt);
    return true;
}

void CorvelleMainWindow::timerEvent(QTimerEvent*)
{
    const int rotation = controlPanel->spinBoxAutoRotation->value();
    if (controlPanel->simButton->isChecked() && tickFastestPhysical(rotation))
        return;
    bool waterChanged = false;
    if (controlPanel->simButton->isChecked())
        waterChanged = runIteration();
    view->addRotation(float(rotation));
    if (waterChanged)
        refreshWaterShown();
    if (waterChanged || rotation != 0)
        view->updateGL();
}

void CorvelleMainWindow::slotDry()
{
    driver.dry(*grid);
    // The boundaries stay; the discharges and the model's clock start again.
    session->reset(*grid);
    refreshWaterShown();
    view->updateGL();
    refreshResults();
}

void CorvelleMainWindow::slotOneIteration()
{
    if (controlPanel->simButton->isChecked())
        return;
    if (runIteration())
        refreshWaterShown();
    view->updateGL();
    refreshResults();
}

void CorvelleMainWindow::slotShowMaxDepth(bool on)
{
    if (on)
        refreshWaterShown();
    else
        view->showDepths(nullptr, 1.0);
    view->updateGL();
    refreshLegend();
}

// The water as shown: the current depths, or the maximum ones on a ramp up
// to the deepest seen so far, which the legend names too.
void CorvelleMainWindow::refreshWaterShown()
{
    if (drawsCopy) {
        drawsCopy = false;
        drawnWater = {};
    }
    if (maxDepthAction->isChecked())
        view->showDepths(&driver.maxDepth, driver.deepestSeen);
    else
        view->refreshWater();
}

void CorvelleMainWindow::refreshResults()
{
    const QString budget = budgetStatus(driver, *grid, iterationCount);
    budgetLabel->setText(budgetLine(driver, *grid));
    budgetLabel->setToolTip(budget);
    iterationLabel->setText(QStringLiteral("Itération %1").arg(iterationCount));
    iterationLabel->setToolTip(budget);
    refreshProbe();
    if (!factorClock.isValid())
        factorClock.start();
    const qint64 now = factorClock.elapsed();
    const double seconds = (now - factorWall) * 1e-3;
    const double factor = seconds > 0.0 ? (driver.time - factorSimulated) / seconds : 0.0;
    factorWall = now;
    factorSimulated = driver.time;
    physicalDock->showProgress(driver.time, std::max(0.0, factor));
    if (!driver.probes.empty())
        hydrographDock->refresh(driver, grid->width, grid->height);
    refreshLegend();
}

// A ramp from 0 to the deepest water seen, in the view's lower left corner.
void CorvelleMainWindow::refreshLegend()
{
    const bool shown = maxDepthAction && maxDepthAction->isChecked();
    legend->setVisible(shown);
    if (!shown)
        return;
    const int w = 180, h = 34;
    QPixmap picture(w, h);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    for (int x = 0; x < w - 8; ++x) {
        float rgb[3];
        TerrainView::rampColour(double(x) / (w - 9), rgb);
        painter.setPen(QColor::fromRgbF(rgb[0], rgb[1], rgb[2]));
        painter.drawLine(x + 4, 3, x + 4, 15);
    }
    painter.setPen(Qt::black);
    painter.drawText(QRect(4, 16, w - 8, 16), Qt::AlignLeft, QStringLiteral("0 m"));
    painter.drawText(QRect(4, 16, w - 8, 16), Qt::AlignRight,
                     QString::number(driver.deepestSeen, 'g', 3) + QStringLiteral(" m"));
    painter.end();
    legend->setPixmap(picture);
    legend->resize(w, h);
    legend->move(8, view->height() - h - 8);
    legend->raise();
}

bool CorvelleMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != view)
        return QMainWindow::eventFilter(watched, event);
    if (event->type() == QEvent::MouseMove) {
        probePos = static_cast<QMouseEvent*>(event)->position().toPoint();
        probing = true;
        refreshProbe();
    } else if (event->type() == QEvent::Leave) {
        probing = false;
        refreshProbe();
    } else if (event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        int i = 0, j = 0;
        if (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::ControlModifier)
            && view->pickCell(mouse->position().toPoint(), i, j))
            pinProbe(i, j);
    }
    // The view's own gestures keep their meaning.
    return false;
}

// The cell under a pointer at rest changes with the picture (auto-rotation,
// a resize, a new terrain) and its water with every iteration, so the text
// is made again at every refresh. Cells without data are not drawn: the
// plane they lie on tells which one the pointer is over.
void CorvelleMainWindow::refreshProbe()
{
    int i = 0, j = 0;
    const bool over = probing
        && (view->pickCell(probePos, i, j)
            || (view->groundCell(probePos, i, j)
                && grid->isNoData(std::size_t(i) + std::size_t(j) * std::size_t(grid->width))));
    const QString text = over ? probeStatus(*grid, i, j) : QString();
    probeLabel->setText(text);
    probeLabel->setToolTip(text);
}

void CorvelleMainWindow::pinProbe(int i, int j)
{
    driver.addProbe(*grid, std::size_t(i) + std::size_t(j) * std::size_t(grid->width));
    hydrographDock->show();
    hydrographDock->raise();
    hydrographDock->refresh(driver, grid->width, grid->height);
}

bool CorvelleMainWindow::reportWrite(const QString& path, bool written, const std::string& error)
{
    if (!written) {
        QMessageBox::warning(this, QStringLiteral("Exporter"),
                             QStringLiteral("Écriture impossible de %1 : %2")
                                 .arg(path, QString::fromStdString(error)));
    }
    return written;
}

bool CorvelleMainWindow::exportLayer(ResultLayer layer, const QString& path)
{
    const RasterFormat format = path.endsWith(QStringLiteral(".asc"), Qt::CaseInsensitive)
        ? RasterFormat::AsciiGrid : RasterFormat::GeoTiff;
    std::string error;
    const bool written = writeRaster(path.toStdString(), *grid,
                                     resultLayer(*grid, driver.maxDepth, layer), format, error);
    return reportWrite(path, written, error);
}

// The legend is a widget over the view, not part of its drawing: the
// picture gets it where the view shows it.
bool CorvelleMainWindow::exportView(const QString& path)
{
    QImage picture = view->grabFramebuffer();
    if (maxDepthAction->isChecked() && !picture.isNull()) {
        refreshLegend();
        QPainter painter(&picture);
        painter.drawPixmap(legend->pos(), legend->pixmap());
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    std::string error = "image vide";
    const bool encoded = picture.save(&buffer, "PNG");
    const bool written = encoded
        && writeFileAtomically(path.toStdString(), bytes.toStdString(), error);
    return reportWrite(path, written, error);
}

// The columns a batch run of the same model writes: with the time and the
// inflow when a physical model runs, or ran since the budget started (the
// clock only goes forward, so the last row tells). The rows are read back
// from the driver a block at a time, as a batch run streams them.
bool CorvelleMainWindow::exportBudget(const QString& path)
{
    const bool timed = physicalDock->enabledBox->isChecked() || driver.history.back().time != 0.0;
    BudgetStream out;
    Status status = out.open(path.toStdString(), grid->cellSizeX * grid->cellSizeY, timed);
    std::vector<BudgetRecord> block;
    const std::size_t rows = driver.rowCount();
    for (std::size_t first = 0; status && first < rows; first += block.size()) {
        block.resize(std::min(SimulationDriver::keptRows, rows - first));
        if (!driver.readHistory(first, block.size(), block.data())) {
            status = Status::error(Status::Code::WriteFailed, path.toStdString(),
                                   "historique du bilan illisible");
            break;
        }
        for (const BudgetRecord& r : block)
            out.add(r);
    }
    if (status)
        status = out.finish();
    return reportWrite(path, status.isOk(), status.reason());
}

bool CorvelleMainWindow::exportHydrographs(const QString& path)
{
    std::string error;
    const std::string csv = probeCsv(driver.probes, grid->width, grid->height, driver.iterations);
    return reportWrite(path, writeFileAtomically(path.toStdString(), csv, error), error);
}

void CorvelleMainWindow::exportLayerAs(ResultLayer layer, const QString& title)
{
    QString path = QFileDialog::getSaveFileName(
        this, title, QString::fromLatin1(layerName(layer)) + QStringLiteral(".tif"),
        tr("GeoTIFF (*.tif);;ESRI ASCII (*.asc)"));
    if (path.isEmpty())
        return;
    if (!path.endsWith(".tif", Qt::CaseInsensitive) && !path.endsWith(".asc", Qt::CaseInsensitive))
        path += QStringLiteral(".tif");
    exportLayer(layer, path);
}

void CorvelleMainWindow::exportFileAs(const QString& title, const QString& name,
                                      const QString& filter,
                                      bool (CorvelleMainWindow::*write)(const QString&))
{
    const QString path = QFileDialog::getSaveFileName(this, title, name, filter);
    if (!path.isEmpty())
        (this->*write)(path);
}

void CorvelleMainWindow::slotSaveGauges()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("Enregistrer les jauges"),
                                                      QStringLiteral("jauges.csv"), tr("CSV (*.csv)"));
    if (!path.isEmpty())
        saveGauges(path);
}

void CorvelleMainWindow::slotLoadGauges()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Charger des jauges"), QString(),
                                                      tr("CSV (*.csv);;Tous les fichiers (*)"));
    if (!path.isEmpty())
        loadGauges(path);
}

bool CorvelleMainWindow::saveGauges(const QString& path)
{
    std::string error;
    return reportWrite(path, writeFileAtomically(path.toStdString(),
                                                 gaugeFileOfProbes(driver.probes, *grid), error),
                       error);
}

bool CorvelleMainWindow::loadGauges(const QString& path)
{
    std::string text, problem;
    GaugeSet gauges;
    GaugeSet::Error error;
    QString message;
    if (!readLocalFile(path.toStdString(), GaugeSet::maxTextSize, text, problem))
        message = QStringLiteral("%1 : %2").arg(path, QString::fromStdString(problem));
    else if (!gauges.read(text, *grid, &error))
        message = gaugeMessage(path, error);
    if (!message.isEmpty()) {
        QMessageBox::warning(this, tr("Charger des jauges"), message);
        return false;
    }
    int lines = 0;
    for (const GaugeSet::Gauge& g : gauges.gauges) {
        if (g.line) {
            ++lines;
            continue;
        }
        const bool pinned = std::any_of(driver.probes.begin(), driver.probes.end(),
                                        [&](const SimulationDriver::Probe& p) { return p.cell == g.cell; });
        if (!pinned)
            pinProbe(int(g.cell % std::size_t(grid->width)), int(g.cell / std::size_t(grid->width)));
    }
    if (lines > 0)
        statusBar()->showMessage(tr("%n ligne(s) de débit laissée(s) de côté : les hydrogrammes "
                                    "ne tracent que des points", nullptr, lines), 8000);
    return true;
}

std::vector<double> CorvelleMainWindow::hazardClasses()
{
    const FlowModel& model = session->model(*grid);
    if (model.hazardRatings().size() == grid->water.size())
        return hazardClassLayer(model, driver);
    std::vector<double> classes(grid->water.size(), 0.0);
    for (std::size_t i = 0; i < classes.size(); ++i)
        classes[i] = hazard::ratingClass(hazard::rating(driver.maxDepth[i], 0.0, hazard::defaultDebris),
                                         driver.maxDepth[i]);
    return classes;
}

void CorvelleMainWindow::slotShowHazard()
{
    if (!hazardWindow) {
        hazardWindow = new QDialog(this);
        hazardWindow->setObjectName(QStringLiteral("hazardWindow"));
        hazardWindow->setWindowTitle(tr("Carte de danger"));
        auto* layout = new QVBoxLayout(hazardWindow);
        auto* scroll = new QScrollArea(hazardWindow);
        hazardPicture = new QLabel(scroll);
        hazardPicture->setObjectName(QStringLiteral("hazardPicture"));
        scroll->setWidget(hazardPicture);
        layout->addWidget(scroll);
        hazardWindow->resize(760, 620);
    }
    hazardPicture->setPixmap(QPixmap::fromImage(drawHazardMap(*grid, hazardClasses())));
    hazardPicture->adjustSize();
    hazardWindow->show();
    hazardWindow->raise();
}
