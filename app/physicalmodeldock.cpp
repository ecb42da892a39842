#include "app/physicalmodeldock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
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
    layout->addStretch(1);
    setWidget(body);
    showBoundaries(QString());
    showProgress(0.0, 0.0);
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
