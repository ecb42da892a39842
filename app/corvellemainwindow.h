#ifndef CORVELLEMAINWINDOW_H
#define CORVELLEMAINWINDOW_H

#include "io/budgetspool.h"
#include "io/celllayer.h"
#include "io/resultfiles.h"
#include "simulation/modelsettings.h"
#include "simulation/raingrids.h"
#include "simulation/simulationdriver.h"
#include "simulation/status.h"

#include <QElapsedTimer>
#include <QMainWindow>

#include <memory>

class ControlBase;
class QDialog;
class HydrographDock;
class PhysicalModelDock;
class QLabel;
class QMenu;
class SimulationSession;
class SteppingThread;
class TerrainGrid;
class TerrainView;
class WaterPropagator;

// The simulator's main window: owns the current terrain and the propagator,
// shows the terrain in a 3-D view, docks the control panel at the bottom and
// runs one simulation tick on every 25 ms timer event.
class CorvelleMainWindow : public QMainWindow
{
    Q_OBJECT

public:
    CorvelleMainWindow();
    ~CorvelleMainWindow() override;

    // The parts of the running simulation; the tick and the slots use them,
    // and they are open to inspection. grid is never null.
    TerrainView* view;
    std::unique_ptr<TerrainGrid> grid;
    std::unique_ptr<WaterPropagator> propagator;
    ControlBase* controlPanel;
    int iterationCount;
    // Runs the iterations and keeps the water budget and maximum depths.
    SimulationDriver driver;
    // Every budget row of the run, in a file: the driver keeps the latest.
    BudgetSpool budgetSpool;
    // The status bar's parts: the budget in a row of its own, and below it
    // the cell under the mouse and the iteration count.
    QLabel* budgetLabel;
    QLabel* probeLabel;
    QLabel* iterationLabel = nullptr;
    HydrographDock* hydrographDock;
    QAction* maxDepthAction;
    QLabel* legend;
    // The physical model's controls.
    PhysicalModelDock* physicalDock;
    // The flow models, their forcing and boundaries, as the batch run has them.
    std::unique_ptr<SimulationSession> session;

    // Reads a boundary file for the physical model; a message on failure.
    bool loadBoundaries(const QString& path);
    // Reads rain grids (CSV or NetCDF, variable empty: the only one) for the
    // physical model in place of the dock's rain; a message on failure,
    // which keeps what was there.
    bool loadRainGrids(const QString& path, const QString& variable);
    // Reads a land cover and its table for the physical model: n and the
    // infiltration per cell; a message on failure, which keeps what was there.
    // Refused with a Manning raster.
    bool loadLandCover(const QString& raster, const QString& table);
    // Takes the dock's infiltration METHOD; a message on a bad one, which
    // keeps the last good one.
    bool applyInfiltration(const QString& text);
    // Reads a raster of Manning's n per cell for the physical model (the
    // dock's n where it has none); refused with a land cover, which gives
    // n already. A message on failure, which keeps what was there.
    bool loadManningRaster(const QString& path);

    // How long an import runs before its progress shows, ms (1000; tests
    // make it 0).
    static int importProgressDelay;

    // Opens a terrain file as the load dialog would with its defaults: z
    // empty means "0.1", or "1" for an elevation raster.
    void openTerrain(const QString& path, const QString& z, const QString& texture);

    // Writes a layer, the view as drawn, the budget or the probes' series to
    // path; a failure shows a message and changes nothing else.
    bool exportLayer(ResultLayer layer, const QString& path);
    bool exportView(const QString& path);
    bool exportBudget(const QString& path);
    bool exportHydrographs(const QString& path);

    // Saves the simulation as it stands (water, model state, budget,
    // maxima, probes, iteration count) to a checkpoint file, or takes one
    // of the same terrain back, switching to its model; a file that cannot
    // be read, is damaged or is of another terrain is refused with a
    // message before anything changes.
    bool saveState(const QString& path);
    bool resumeState(const QString& path);

    // Pins a probe on cell (i, j): its depth is plotted from now on.
    void pinProbe(int i, int j);

    // Writes the pinned probes as a gauge file (name,where); a message on failure.
    bool saveGauges(const QString& path);
    // Pins the points of a gauge file (lines are left out, the status bar
    // says how many); a message names what is wrong with a bad file.
    bool loadGauges(const QString& path);

    // The hazard classes (0 to 4) of the water so far: from the physical
    // model's ratings, or from the maximum depths at rest for a model that
    // keeps none.
    std::vector<double> hazardClasses();
    // The window that shows them, with the legend of the four classes.
    QDialog* hazardWindow = nullptr;
    QLabel* hazardPicture = nullptr;

    // Brings the status bar, the hydrographs and the legend up to date.
    void refreshResults();

public slots:
    void slotFileQuit();
    // Imports a terrain (and optionally a texture) through the load dialog.
    void slotLoadMnt();
    // Replace the terrain by a 151 x 151 sine surface, or a random landscape.
    void slotTestSin();
    void slotTestRandom();
    // Follows the panel's texture check box; the argument is not used.
    void slotDisplayTexture(int);
    // Dries the terrain and starts the budget and the maximum depths afresh.
    void slotDry();
    // Runs exactly one iteration while the simulation is stopped.
    void slotOneIteration();
    // Shows the maximum depths (on) instead of the current water.
    void slotShowMaxDepth(bool on);
    // Asks for a boundary file for the physical model.
    void slotLoadBoundaries();
    // Ask for a gauge file to write the pins to, or to pin the points of.
    void slotSaveGauges();
    void slotLoadGauges();
    // Shows the hazard classes of the water so far.
    void slotShowHazard();

protected:
    // One simulation tick: rain or evaporation, propagation, counter,
    // auto-rotation, water refresh and repaint.
    void timerEvent(QTimerEvent* event) override;
    // Probes the cell under the mouse; Ctrl+click pins it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createMenus();
    void createSimulationMenu();
    void createResultsMenu();
    void createControlDock();
    void createResultsViews();
    void createStateActions(QMenu* menu);
    FlowKind runningKind() const;
    void importTerrain(const QString& terrainPath, const QString& zText,
                       const QString& texturePath, const QString& xyText);
    bool runIteration();
    void countIteration();
    void setUpPhysicalModel();
    void runPhysicalModel();
    bool tickFastestPhysical(int rotation);
    void stopPhysicalModel(double when);
    // Made on the first tick that steps while it draws.
    std::unique_ptr<SteppingThread> steppingThread;
    // The layer the view draws while the model steps on the grid's, and
    // whether the view draws it (until the water shown is refreshed).
    std::vector<double> drawnWater;
    bool drawsCopy = false;
    // The physical model the dock has chosen.
    FlowKind physicalKind() const;
    void createPhysicalDock();
    void exportLayerAs(ResultLayer layer, const QString& title);
    void exportFileAs(const QString& title, const QString& name, const QString& filter,
                      bool (CorvelleMainWindow::*write)(const QString&));
    bool reportWrite(const QString& path, bool written, const std::string& error);
    void refreshLegend();
    void refreshWaterShown();
    void refreshProbe();
    // Where the pointer rests over the view, while it does.
    QPoint probePos;
    bool probing = false;
    // Simulated and wall-clock time at the last refresh, for the real-time factor.
    QMenu* physicalMenu = nullptr;
    // Which physical models were asked to keep their hazard ratings since
    // the terrain was made.
    bool hazardKept[flowKinds] = {};
    QElapsedTimer factorClock;
    double factorSimulated = 0.0;
    qint64 factorWall = 0;
    template <typename MakeGrid>
    void replaceGrid(MakeGrid makeGrid);
    // What a study brings besides the dock's numbers, on the current
    // terrain: rain grids (null: the dock's rain), the uniform soil, and a
    // land cover's n and soils (unset: none).
    std::shared_ptr<const RainGrids> rainGrids;
    InfiltrationMethod uniformSoil;
    ModelSettings landCover;
    bool landCovered = false;
    // A Manning raster's n on the current terrain (none: no values), and
    // its cells with the dock's n where it has none, for that n.
    CellLayer manningLayer;
    std::shared_ptr<const std::vector<double>> manningRasterCells;
    double manningRasterUniform = 0.0;
    std::shared_ptr<const std::vector<double>> rasterManning();
    void takeNumerics(ModelSettings& s) const;
    void forgetStudyInputs();
    void reportStudyInput(const QString& title, const Status& status);
    void excludedStudyInputs(const QString& title);
    void showLoadError(const QString& message, const QString& detail);
};

#endif
