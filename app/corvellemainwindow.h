#ifndef CORVELLEMAINWINDOW_H
#define CORVELLEMAINWINDOW_H

#include "simulation/simulationdriver.h"

#include <QMainWindow>

#include <memory>

class ControlBase;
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

public slots:
    void slotFileQuit();
    // Imports a terrain (and optionally a texture) through the load dialog.
    void slotLoadMnt();
    // Replace the terrain by a 151 x 151 sine surface, or a random landscape.
    void slotTestSin();
    void slotTestRandom();
    // Follows the panel's texture check box; the argument is not used.
    void slotDisplayTexture(int);

protected:
    // One simulation tick: rain or evaporation, propagation, counter,
    // auto-rotation, water refresh and repaint.
    void timerEvent(QTimerEvent* event) override;

private:
    void createMenus();
    void createControlDock();
    void importTerrain(const QString& terrainPath, const QString& zText,
                       const QString& texturePath);
    template <typename MakeGrid>
    void replaceGrid(MakeGrid makeGrid);
    void showLoadError(const QString& message, const QString& detail);
};

#endif
