#ifndef PHYSICALMODELDOCK_H
#define PHYSICALMODELDOCK_H

#include <QDockWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The controls of the physical flow models, in a dock of their own: whether
// one runs in place of the propagation and which, its roughness, its rain, how many
// simulated seconds a tick covers, and what it has reached.
class PhysicalModelDock : public QDockWidget
{
    Q_OBJECT

public:
    explicit PhysicalModelDock(QWidget* parent = nullptr);

    // Shows the simulated time and how many times faster than real time it runs.
    void showProgress(double simulatedSeconds, double realTimeFactor);

    // Names the boundary file in use (empty: every edge closed).
    void showBoundaries(const QString& name);
    // Names the rain grids in use (empty: the uniform rain of rainBox).
    void showRainGrids(const QString& name);
    // Names the land cover in use (empty: the uniform n and infiltration).
    void showLandCover(const QString& name);
    // Names the Manning raster in use (empty: the uniform n of manningBox).
    void showManningRaster(const QString& name);

    QCheckBox* enabledBox;            // a physical model runs instead of the propagation
    QComboBox* modelBox;              // which physical model: inertial, shallow water
    QDoubleSpinBox* manningBox;
    QDoubleSpinBox* rainBox;          // mm/h, negative evaporates
    QDoubleSpinBox* secondsPerTickBox; // disabled while fastestBox is checked
    QCheckBox* fastestBox;            // as many steps as a tick's time allows
    QPushButton* boundariesButton;
    QLabel* boundariesLabel;
    // Rain that varies in time and space, in place of rainBox.
    QPushButton* rainGridsButton;
    QPushButton* noRainGridsButton;
    QLineEdit* rainVariableEdit; // the NetCDF variable; empty: the only one
    QLabel* rainGridsLabel;
    // The uniform infiltration as a METHOD (none, constant:..., green-ampt:..., scs:...).
    QLineEdit* infiltrationEdit;
    // A land cover and its table, in place of manningBox and infiltrationEdit.
    QPushButton* landCoverButton;
    QPushButton* noLandCoverButton;
    QLabel* landCoverLabel;
    QLabel* timeLabel;
    QLabel* factorLabel;
    // Manning's n per cell from a raster; manningBox's n where it has none.
    // A land cover excludes it, and it a land cover.
    QPushButton* manningRasterButton;
    QPushButton* noManningRasterButton;
    QLabel* manningRasterLabel;
    // The numerics. Those of the local inertial model are greyed while the
    // full shallow-water model is chosen; the longest step is both models'.
    QComboBox* frictionBox;            // friction on the face's discharge (0) or the 2-D speed (1)
    QDoubleSpinBox* alphaBox;          // Courant factor α, above 0 and at most 0.7
    QDoubleSpinBox* thetaBox;          // 0 to 1
    QDoubleSpinBox* depthThresholdBox; // m, 1e-6 to 1
    QDoubleSpinBox* maxStepBox;        // s, above 0 and at most 3600

private:
    QWidget* createNumerics(QWidget* parent);
};

#endif
