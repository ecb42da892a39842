/*
 * Builds the side panel that sets up a physical flow model run and reports on it. The constructor
 * creates the controls, then puts the labels and buttons in their starting state by calling the
 * same show methods that later report changes. Those methods only change texts and enabled states:
 * nothing here reads a file or starts a run, and the controls are public so that other code can
 * read and connect them. Two connections stay inside the panel: the fastest-run box greys the
 * seconds per tick, and the model choice greys the numerics that belong to the inertial model
 * alone.
 */
#include "app/physicalmodeldock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Creates a spin box owned by parent; the name becomes its object name, by which findChild can
// look it up. The suffix is display only and never part of value().
QDoubleSpinBox* makeSpinBox(QWidget* parent, const char* name, double low, double high,
                            double value, int decimals, const QString& suffix)
{
    auto* box = new QDoubleSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(low, high);
    box->setDecimals(decimals);
    // Set after the range and the decimals, because setValue clamps and rounds to those in force.
    // With the default two decimals a start of 0.001 would already have become 0.00.
    box->setValue(value);
    box->setSuffix(suffix);
    return box;
}

// Formats seconds as h:mm:ss. Hours have no upper limit and do not wrap into days: 90061 s reads
// 25:01:01.
QString clock(double seconds)
{
    // Drops the fraction instead of rounding, so 59.9 s still reads 0:00:59 and a second shows
    // only once it is complete.
    const qint64 s = qint64(seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// The order matters in two places: modelBox must exist before createNumerics connects to it, and
// the show calls at the end need the labels and buttons they touch.
PhysicalModelDock::PhysicalModelDock(QWidget* parent) : QDockWidget(parent)
{
    // QMainWindow saves and restores a dock's place by its object name, so a layout saved under
    // one name does not apply to a dock with another.
    setObjectName(QStringLiteral("physicalModelDock"));
    setWindowTitle(QStringLiteral("Modèle physique"));
    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    enabledBox = new QCheckBox(QStringLiteral("Modèle physique au lieu de la propagation"), body);
    enabledBox->setObjectName(QStringLiteral("enabledBox"));
    layout->addWidget(enabledBox);

    auto* form = new QFormLayout;
    modelBox = new QComboBox(body);
    modelBox->setObjectName(QStringLiteral("modelBox"));
    // The position in the list is the model's number: createNumerics tests for index 0 to know the
    // inertial model. Adding the first item also selects it, so the panel starts on that model.
    modelBox->addItem(QStringLiteral("Inertiel local"));
    modelBox->addItem(QStringLiteral("Saint-Venant complet"));
    modelBox->setToolTip(QStringLiteral(
        "Inertiel local : rapide, pour les crues lentes sur terrain doux.\n"
        "Saint-Venant complet : garde l'accélération convective, pour les ruptures de "
        "barrage, les rues en pente et les mailles fines."));
    form->addRow(QStringLiteral("Modèle :"), modelBox);
    // The lower bound is the smallest value that three decimals can hold above zero, so n can
    // never be entered as 0.
    manningBox = makeSpinBox(body, "manningBox", 0.001, 1.0, 0.03, 3, QString());
    manningBox->setSingleStep(0.005);
    form->addRow(QStringLiteral("Manning n :"), manningBox);
    rainBox = makeSpinBox(body, "rainBox", -500.0, 500.0, 0.0, 1, QStringLiteral(" mm/h"));
    form->addRow(QStringLiteral("Pluie :"), rainBox);
    secondsPerTickBox = makeSpinBox(body, "secondsPerTickBox", 0.1, 3600.0, 10.0, 1,
                                    QStringLiteral(" s"));
    form->addRow(QStringLiteral("Par itération :"), secondsPerTickBox);
    fastestBox = new QCheckBox(QStringLiteral("Aussi vite que possible"), body);
    fastestBox->setObjectName(QStringLiteral("fastestBox"));
    // The empty label keeps the check box in the column of the fields above it.
    form->addRow(QString(), fastestBox);
    // As fast as it can, a tick runs for its 25 ms whatever seconds it covers.
    connect(fastestBox, &QCheckBox::toggled, secondsPerTickBox, &QWidget::setDisabled);
    layout->addLayout(form);

    boundariesButton = new QPushButton(QStringLiteral("Conditions aux limites…"), body);
    boundariesButton->setObjectName(QStringLiteral("boundariesButton"));
    layout->addWidget(boundariesButton);
    // Created without text, like the two labels below it; the show calls at the end of the
    // constructor fill them.
    boundariesLabel = new QLabel(body);
    boundariesLabel->setObjectName(QStringLiteral("boundariesLabel"));
    layout->addWidget(boundariesLabel);
    timeLabel = new QLabel(body);
    timeLabel->setObjectName(QStringLiteral("timeLabel"));
    layout->addWidget(timeLabel);
    factorLabel = new QLabel(body);
    factorLabel->setObjectName(QStringLiteral("factorLabel"));
    layout->addWidget(factorLabel);
    // The study's files below the progress, in a part of their own that
    // scrolls when the dock is short, so the controls above stay whole.
    auto* study = new QWidget;
    auto* studyLayout = new QVBoxLayout(study);
    studyLayout->setContentsMargins(0, 0, 0, 0);
    auto* studyForm = new QFormLayout;
    // Free text: the field accepts whatever is typed, and its syntax is not checked here.
    infiltrationEdit = new QLineEdit(QStringLiteral("none"), study);
    infiltrationEdit->setObjectName(QStringLiteral("infiltrationEdit"));
    infiltrationEdit->setToolTip(QStringLiteral(
        "none, constant:MM_H, green-ampt:KS,PSI,DTHETA (mm/h, mm, 0 à 1) ou scs:CN (1 à 100)"));
    studyForm->addRow(QStringLiteral("Infiltration :"), infiltrationEdit);
    studyLayout->addLayout(studyForm);

    // Puts a choose button and its remove button on one row. The stretch of 1 gives the spare
    // width to the first. The row is appended at once, so the place of each call among the
    // addWidget calls fixes its place in the panel.
    const auto pair = [&](QPushButton* choose, QPushButton* none) {
        auto* row = new QHBoxLayout;
        row->addWidget(choose, 1);
        row->addWidget(none);
        studyLayout->addLayout(row);
    };
    rainGridsButton = new QPushButton(QStringLiteral("Grilles de pluie…"), study);
    rainGridsButton->setObjectName(QStringLiteral("rainGridsButton"));
    rainGridsButton->setToolTip(QStringLiteral(
        "CSV time_s,file de rasters en mm/h, ou NetCDF à dimension time"));
    noRainGridsButton = new QPushButton(QStringLiteral("Retirer"), study);
    noRainGridsButton->setObjectName(QStringLiteral("noRainGridsButton"));
    pair(rainGridsButton, noRainGridsButton);
    rainVariableEdit = new QLineEdit(study);
    rainVariableEdit->setObjectName(QStringLiteral("rainVariableEdit"));
    rainVariableEdit->setPlaceholderText(QStringLiteral("Variable NetCDF (facultatif)"));
    studyLayout->addWidget(rainVariableEdit);
    rainGridsLabel = new QLabel(study);
    rainGridsLabel->setObjectName(QStringLiteral("rainGridsLabel"));
    studyLayout->addWidget(rainGridsLabel);
    landCoverButton = new QPushButton(QStringLiteral("Occupation du sol…"), study);
    landCoverButton->setObjectName(QStringLiteral("landCoverButton"));
    landCoverButton->setToolTip(QStringLiteral(
        "Raster des classes, puis sa table CSV class,manning,infiltration"));
    noLandCoverButton = new QPushButton(QStringLiteral("Retirer"), study);
    noLandCoverButton->setObjectName(QStringLiteral("noLandCoverButton"));
    pair(landCoverButton, noLandCoverButton);
    landCoverLabel = new QLabel(study);
    landCoverLabel->setObjectName(QStringLiteral("landCoverLabel"));
    studyLayout->addWidget(landCoverLabel);
    manningRasterButton = new QPushButton(QStringLiteral("Raster de Manning…"), study);
    manningRasterButton->setObjectName(QStringLiteral("manningRasterButton"));
    manningRasterButton->setToolTip(QStringLiteral(
        "n par cellule ; le Manning n uniforme hors du raster et sur ses cellules sans valeur"));
    noManningRasterButton = new QPushButton(QStringLiteral("Retirer"), study);
    noManningRasterButton->setObjectName(QStringLiteral("noManningRasterButton"));
    pair(manningRasterButton, noManningRasterButton);
    manningRasterLabel = new QLabel(study);
    manningRasterLabel->setObjectName(QStringLiteral("manningRasterLabel"));
    studyLayout->addWidget(manningRasterLabel);
    // Needs modelBox, which was created above, for its connection.
    studyLayout->addWidget(createNumerics(study));

    // Takes the spare height, so the rows stay packed at the top when the dock is tall.
    studyLayout->addStretch(1);
    auto* scroll = new QScrollArea(body);
    scroll->setObjectName(QStringLiteral("studyArea"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the width of the area, which matters because the horizontal scroll
    // bar is switched off below.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area takes ownership of study, which was created without a parent. Its layout is already
    // set, as setWidget requires for the content to be shown.
    scroll->setWidget(study);
    layout->addWidget(scroll, 1);
    setWidget(body);
    // An empty name stands for nothing chosen, so these calls write the default texts, disable the
    // remove buttons and leave both choose buttons for roughness and land cover enabled.
    showBoundaries(QString());
    showRainGrids(QString());
    showLandCover(QString());
    showManningRaster(QString());
    showProgress(0.0, 0.0);
}

// The defaults are those of the models' settings, and the ranges those the
// batch run accepts, so that the dock's run is the batch run's.
QWidget* PhysicalModelDock::createNumerics(QWidget* parent)
{
    auto* group = new QGroupBox(QStringLiteral("Numérique"), parent);
    group->setObjectName(QStringLiteral("numericsGroup"));
    auto* form = new QFormLayout(group);
    frictionBox = new QComboBox(group);
    frictionBox->setObjectName(QStringLiteral("frictionBox"));
    frictionBox->addItem(QStringLiteral("Sur la face"));
    frictionBox->addItem(QStringLiteral("Vitesse 2D"));
    frictionBox->setToolTip(QStringLiteral(
        "Sur la face : le débit de la face seul.\n"
        "Vitesse 2D : avec la moyenne des quatre débits qui la croisent, pour l'eau qui "
        "coule en travers des axes de la grille."));
    alphaBox = makeSpinBox(group, "alphaBox", 0.01, 0.7, 0.5, 3, QString());
    alphaBox->setSingleStep(0.05);
    alphaBox->setToolTip(QStringLiteral("Nombre de Courant du pas de temps, au plus 0,7"));
    thetaBox = makeSpinBox(group, "thetaBox", 0.0, 1.0, 0.9, 3, QString());
    thetaBox->setSingleStep(0.05);
    thetaBox->setToolTip(QStringLiteral("Poids du débit de la face contre ses deux voisines"));
    // Six decimals are needed for the lower bound: with fewer, 1e-6 would round to 0. The arrows
    // move by 0.001, so finer thresholds have to be typed.
    depthThresholdBox = makeSpinBox(group, "depthThresholdBox", 1e-6, 1.0, 0.001, 6,
                                    QStringLiteral(" m"));
    depthThresholdBox->setSingleStep(0.001);
    depthThresholdBox->setToolTip(QStringLiteral(
        "Hauteur d'eau au-dessus du lit le plus haut sous laquelle une face ne porte rien"));
    maxStepBox = makeSpinBox(group, "maxStepBox", 0.001, 3600.0, 10.0, 3, QStringLiteral(" s"));
    maxStepBox->setToolTip(QStringLiteral("Pas de temps le plus long, pour les deux modèles"));
    // The fields greyed with the other model; maxStepBox is left out because it serves both. Each
    // widget listed here needs a labelled row in form, since the handler below uses the result of
    // labelForField without testing it.
    const QList<QWidget*> inertial = {frictionBox, alphaBox, thetaBox, depthThresholdBox};
    form->addRow(QStringLiteral("Frottement :"), frictionBox);
    form->addRow(QStringLiteral("α (Courant) :"), alphaBox);
    form->addRow(QStringLiteral("θ :"), thetaBox);
    form->addRow(QStringLiteral("Seuil de hauteur :"), depthThresholdBox);
    form->addRow(QStringLiteral("Pas maximal :"), maxStepBox);
    // Runs only when the index changes. No first call is needed: widgets start enabled, which
    // suits index 0. The list is captured by value because it outlives this method, and group as
    // context ends the connection when the form goes.
    connect(modelBox, &QComboBox::currentIndexChanged, group, [form, inertial](int model) {
        for (QWidget* w : inertial) {
            w->setEnabled(model == 0);
            form->labelForField(w)->setEnabled(model == 0);
        }
    });
    return group;
}

// Named grids grey the uniform rain, whose value stays in the box and counts again once the name
// is empty.
void PhysicalModelDock::showRainGrids(const QString& name)
{
    rainGridsLabel->setText(name.isEmpty() ? QStringLiteral("Pluie uniforme")
                                           : QStringLiteral("Grilles de pluie : ") + name);
    rainBox->setEnabled(name.isEmpty());
    noRainGridsButton->setEnabled(!name.isEmpty());
}

// The table brings its own infiltration, so that field is greyed. The land cover's own choose
// button stays enabled, which lets one land cover be replaced by another without removing it
// first.
void PhysicalModelDock::showLandCover(const QString& name)
{
    landCoverLabel->setText(name.isEmpty() ? QStringLiteral("Sol uniforme")
                                           : QStringLiteral("Occupation du sol : ") + name);
    infiltrationEdit->setEnabled(name.isEmpty());
    noLandCoverButton->setEnabled(!name.isEmpty());
    // One half of the exclusion; showManningRaster holds the other. Each method blocks only the
    // other's choose button, so removing a choice frees the other.
    manningRasterButton->setEnabled(name.isEmpty());
}

// Leaves manningBox enabled, since its n still serves the cells where the raster has no value.
void PhysicalModelDock::showManningRaster(const QString& name)
{
    manningRasterLabel->setText(name.isEmpty() ? QStringLiteral("Manning uniforme")
                                               : QStringLiteral("Raster de Manning : ") + name);
    noManningRasterButton->setEnabled(!name.isEmpty());
    landCoverButton->setEnabled(name.isEmpty());
}

// The factor is rounded to one decimal, so 0.04 reads 0.0. QString::number writes a point whatever
// the locale.
void PhysicalModelDock::showProgress(double simulatedSeconds, double realTimeFactor)
{
    timeLabel->setText(QStringLiteral("Temps simulé : ") + clock(simulatedSeconds));
    factorLabel->setText(QStringLiteral("Facteur temps réel : %1")
                             .arg(QString::number(realTimeFactor, 'f', 1)));
}

// Changes the label alone; no other control depends on the boundaries.
void PhysicalModelDock::showBoundaries(const QString& name)
{
    boundariesLabel->setText(name.isEmpty() ? QStringLiteral("Bords fermés")
                                            : QStringLiteral("Limites : ") + name);
}
