/*
 * Builds a panel of four group boxes side by side and keeps its texts in step with the
 * application's language. The constructor sets up the outer row first, because each group's
 * builder appends its box to it, then has languageChange fill in the texts, which needs the
 * widgets to exist. Later language events go through changeEvent to the same function. Apart from
 * the link between the rain slider and its spin box, no signal is handled here: the widgets only
 * hold the values.
 */
#include "forms/controlbase.h"

#include <QCheckBox>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLCDNumber>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

ControlBase::ControlBase(QWidget* parent, const char* name, Qt::WindowFlags fl)
    : QWidget(parent, fl)
{
    setObjectName(QString::fromLatin1(name ? name : "ControlBase"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // A new policy starts with height-for-width off, so the widget's current flag is copied before
    // setSizePolicy replaces the whole policy.
    policy.setHeightForWidth(sizePolicy().hasHeightForWidth());
    setSizePolicy(policy);

    ControlBaseLayout = new QHBoxLayout(this);
    ControlBaseLayout->setObjectName(QStringLiteral("ControlBaseLayout"));
    ControlBaseLayout->setContentsMargins(11, 11, 11, 11);
    ControlBaseLayout->setSpacing(6);

    // The call order is the order on screen, from left to right.
    createRunGroup();
    createPropagationGroup();
    createRainGroup();
    createDisplayGroup();
    // Has to come after the four builders, since it dereferences their widgets, and before the
    // resize, whose minimum hint depends on the texts. Called from a constructor, it runs this
    // class's version even if a subclass overrides it.
    languageChange();
    // An initial size only: the dock may still shrink the panel to its hint.
    resize(QSize(710, 117).expandedTo(minimumSizeHint()));

    // Both ranges are equal, so each side takes the other's value unchanged
    // and valueChanged, emitted only on a real change, ends the exchange.
    connect(sliderPluie, &QSlider::valueChanged, spinBoxPluie, &QSpinBox::setValue);
    // Moving the slider to 40 sets the spin box to 40; its signal then sets the slider to 40
    // again, which changes nothing and emits nothing.
    connect(spinBoxPluie, &QSpinBox::valueChanged, sliderPluie, &QSlider::setValue);
}

ControlBase::~ControlBase() = default;

// Hands back the box and, through groupLayout, the column to fill. The box is a child of the panel
// but gets its place only when the caller adds it to ControlBaseLayout.
QGroupBox* ControlBase::createGroup(const char* name, QVBoxLayout*& groupLayout)
{
    auto* group = new QGroupBox(this);
    group->setObjectName(QString::fromLatin1(name));
    groupLayout = new QVBoxLayout(group);
    groupLayout->setSpacing(6);
    groupLayout->setContentsMargins(11, 11, 11, 11);
    // Keeps the contents at the top when the dock makes the group taller.
    groupLayout->setAlignment(Qt::AlignTop);
    return group;
}

// The row has no parent until the caller passes it to addLayout, which takes ownership. Its
// margins are zero because the group's column already has its own.
QHBoxLayout* ControlBase::createRow(const char* name)
{
    auto* row = new QHBoxLayout;
    row->setObjectName(QString::fromLatin1(name));
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    return row;
}

void ControlBase::createRunGroup()
{
    groupBox3 = createGroup("groupBox3", groupBox3Layout);

    simButton = new QPushButton(groupBox3);
    simButton->setObjectName(QStringLiteral("simButton"));
    simButton->setCheckable(true);
    groupBox3Layout->addWidget(simButton);

    lCDNumberIter = new QLCDNumber(groupBox3);
    lCDNumberIter->setObjectName(QStringLiteral("lCDNumberIter"));
    // Six digits show counts up to 999999; a larger one makes the display emit overflow().
    lCDNumberIter->setDigitCount(6);
    lCDNumberIter->setSegmentStyle(QLCDNumber::Outline);
    groupBox3Layout->addWidget(lCDNumberIter);

    ControlBaseLayout->addWidget(groupBox3);
}

void ControlBase::createPropagationGroup()
{
    groupBox5 = createGroup("groupBox5", groupBox5Layout);

    checkBoxActif = new QCheckBox(groupBox5);
    checkBoxActif->setObjectName(QStringLiteral("checkBoxActif"));
    checkBoxActif->setChecked(true);
    groupBox5Layout->addWidget(checkBoxActif);

    layout4 = createRow("layout4");
    textLabel4 = new QLabel(groupBox5);
    textLabel4->setObjectName(QStringLiteral("textLabel4"));
    layout4->addWidget(textLabel4);

    spinBoxTaux = new QSpinBox(groupBox5);
    spinBoxTaux->setObjectName(QStringLiteral("spinBoxTaux"));
    // The minimum stays at the spin box's default of 0, so the range is 0 to 100.
    spinBoxTaux->setMaximum(100);
    spinBoxTaux->setValue(25);
    layout4->addWidget(spinBoxTaux);
    groupBox5Layout->addLayout(layout4);

    ControlBaseLayout->addWidget(groupBox5);
}

void ControlBase::createRainGroup()
{
    groupBox2 = createGroup("groupBox2", groupBox2Layout);

    sliderPluie = new QSlider(groupBox2);
    sliderPluie->setObjectName(QStringLiteral("sliderPluie"));
    // Change these limits together with spinBoxPluie's. If only the slider reached 250, the spin
    // box would clamp that to 200 and pull the slider back, or, already at 200, emit nothing and
    // leave the two apart.
    sliderPluie->setMinimum(-200);
    sliderPluie->setMaximum(200);
    sliderPluie->setPageStep(10);
    sliderPluie->setOrientation(Qt::Horizontal);
    sliderPluie->setTickPosition(QSlider::TicksBelow);
    sliderPluie->setTickInterval(25);
    groupBox2Layout->addWidget(sliderPluie);

    layout1 = createRow("layout1");
    spinBoxPluie = new QSpinBox(groupBox2);
    spinBoxPluie->setObjectName(QStringLiteral("spinBoxPluie"));
    spinBoxPluie->setMaximum(200);
    spinBoxPluie->setMinimum(-200);
    layout1->addWidget(spinBoxPluie);

    textLabel2 = new QLabel(groupBox2);
    textLabel2->setObjectName(QStringLiteral("textLabel2"));
    layout1->addWidget(textLabel2);
    groupBox2Layout->addLayout(layout1);

    ControlBaseLayout->addWidget(groupBox2);
}

void ControlBase::createDisplayGroup()
{
    groupBox4 = createGroup("groupBox4", groupBox4Layout);

    layout3 = createRow("layout3");
    textLabel3 = new QLabel(groupBox4);
    textLabel3->setObjectName(QStringLiteral("textLabel3"));
    layout3->addWidget(textLabel3);

    spinBoxAutoRotation = new QSpinBox(groupBox4);
    spinBoxAutoRotation->setObjectName(QStringLiteral("spinBoxAutoRotation"));
    // Zero, the starting value, lies inside this range, so setting the limits does not move it.
    spinBoxAutoRotation->setMaximum(10);
    spinBoxAutoRotation->setMinimum(-10);
    layout3->addWidget(spinBoxAutoRotation);
    groupBox4Layout->addLayout(layout3);

    checkBoxTexture = new QCheckBox(groupBox4);
    checkBoxTexture->setObjectName(QStringLiteral("checkBoxTexture"));
    groupBox4Layout->addWidget(checkBoxTexture);

    ControlBaseLayout->addWidget(groupBox4);
}

// Touches texts only, never a value or a checked state, so it can run again at any time without
// losing the user's settings.
void ControlBase::languageChange()
{
    setWindowTitle(tr("Form1"));
    groupBox3->setTitle(tr("Éxécution Simulation"));
    simButton->setText(tr("En Marche"));
    groupBox5->setTitle(tr("Propagation"));
    checkBoxActif->setText(tr("Actif"));
    textLabel4->setText(tr("Taux :"));
    spinBoxTaux->setSuffix(tr("%"));
    groupBox2->setTitle(tr("Pluie / Évaporation (Uniforme)"));
    spinBoxPluie->setPrefix(QString());
    spinBoxPluie->setSuffix(tr("mm"));
    textLabel2->setText(tr("/ 100 itérations"));
    groupBox4->setTitle(tr("Affichage"));
    textLabel3->setText(tr("Rotation Auto :"));
    spinBoxAutoRotation->setSuffix(tr("deg"));
    checkBoxTexture->setText(tr("Afficher texture sur MNT"));
}

void ControlBase::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        languageChange();
    QWidget::changeEvent(event);
}
