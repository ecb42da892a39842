#include "app/physicalmodeldock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QDoubleSpinBox* makeSpinBox(QWidget* parent, const char* name, double low, double high,
                            double value, int decimals, const QString& suffix)
{
    auto* box = new QDoubleSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(low, high);
    box->setDecimals(decimals);
    box->setValue(value);
    box->setSuffix(suffix);
    return box;
}

QString clock(double seconds)
{
    const qint64 s = qint64(seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

PhysicalModelDock::PhysicalModelDock(QWidget* parent) : QDockWidget(parent)
{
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
    modelBox->addItem(QStringLiteral("Inertiel local"));
    modelBox->addItem(QStringLiteral("Saint-Venant complet"));
    modelBox->setToolTip(QStringLiteral(
        "Inertiel local : rapide, pour les crues lentes sur terrain doux.\n"
        "Saint-Venant complet : garde l'accélération convective, pour les ruptures de "
        "barrage, les rues en pente et les mailles fines."));
    form->addRow(QStringLiteral("Modèle :"), modelBox);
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
    form->addRow(QString(), fastestBox);
    // As fast as it can, a tick runs for its 25 ms whatever seconds it covers.
    connect(fastestBox, &QCheckBox::toggled, secondsPerTickBox, &QWidget::setDisabled);
    layout->addLayout(form);

    boundariesButton = new QPushButton(QStringLiteral("Conditions aux limites…"), body);
    boundariesButton->setObjectName(QStringLiteral("boundariesButton"));
    layout->addWidget(boundariesButton);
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
    infiltrationEdit = new QLineEdit(QStringLiteral("none"), study);
    infiltrationEdit->setObjectName(QStringLiteral("infiltrationEdit"));
    infiltrationEdit->setToolTip(QStringLiteral(
        "none, constant:MM_H, green-ampt:KS,PSI,DTHETA (mm/h, mm, 0 à 1) ou scs:CN (1 à 100)"));
    studyForm->addRow(QStringLiteral("Infiltration :"), infiltrationEdit);
    studyLayout->addLayout(studyForm);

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

    studyLayout->addStretch(1);
    auto* scroll = new QScrollArea(body);
    scroll->setObjectName(QStringLiteral("studyArea"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(study);
    layout->addWidget(scroll, 1);
    setWidget(body);
    showBoundaries(QString());
    showRainGrids(QString());
    showLandCover(QString());
    showProgress(0.0, 0.0);
}

void PhysicalModelDock::showRainGrids(const QString& name)
{
    rainGridsLabel->setText(name.isEmpty() ? QStringLiteral("Pluie uniforme")
                                           : QStringLiteral("Grilles de pluie : ") + name);
    rainBox->setEnabled(name.isEmpty());
    noRainGridsButton->setEnabled(!name.isEmpty());
}

void PhysicalModelDock::showLandCover(const QString& name)
{
    landCoverLabel->setText(name.isEmpty() ? QStringLiteral("Sol uniforme")
                                           : QStringLiteral("Occupation du sol : ") + name);
    infiltrationEdit->setEnabled(name.isEmpty());
    noLandCoverButton->setEnabled(!name.isEmpty());
}

void PhysicalModelDock::showProgress(double simulatedSeconds, double realTimeFactor)
{
    timeLabel->setText(QStringLiteral("Temps simulé : ") + clock(simulatedSeconds));
    factorLabel->setText(QStringLiteral("Facteur temps réel : %1")
                             .arg(QString::number(realTimeFactor, 'f', 1)));
}

void PhysicalModelDock::showBoundaries(const QString& name)
{
    boundariesLabel->setText(name.isEmpty() ? QStringLiteral("Bords fermés")
                                            : QStringLiteral("Limites : ") + name);
}
