#ifndef CONTROLBASE_H
#define CONTROLBASE_H

#include <QWidget>

class QCheckBox;
class QEvent;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLCDNumber;
class QPushButton;
class QSlider;
class QSpinBox;
class QVBoxLayout;

// The simulation's control panel: run button and iteration counter,
// propagation, uniform rain or evaporation, and display settings, side by
// side. The rest of the program reads and writes its widgets directly.
class ControlBase : public QWidget
{
    Q_OBJECT

public:
    // Builds every widget; with no name the panel is named "ControlBase".
    explicit ControlBase(QWidget* parent = nullptr, const char* name = nullptr,
                         Qt::WindowFlags fl = {});
    // The widgets belong to the panel's child tree; nothing to delete here.
    ~ControlBase() override;

    QGroupBox* groupBox3;
    QPushButton* simButton;
    QLCDNumber* lCDNumberIter;
    QGroupBox* groupBox5;
    QCheckBox* checkBoxActif;
    QLabel* textLabel4;
    QSpinBox* spinBoxTaux;
    QGroupBox* groupBox2;
    QSlider* sliderPluie;
    QSpinBox* spinBoxPluie;
    QLabel* textLabel2;
    QGroupBox* groupBox4;
    QLabel* textLabel3;
    QSpinBox* spinBoxAutoRotation;
    QCheckBox* checkBoxTexture;

protected:
    QHBoxLayout* ControlBaseLayout;
    QVBoxLayout* groupBox3Layout;
    QVBoxLayout* groupBox5Layout;
    QHBoxLayout* layout4;
    QVBoxLayout* groupBox2Layout;
    QHBoxLayout* layout1;
    QVBoxLayout* groupBox4Layout;
    QHBoxLayout* layout3;

    // Re-reads every text when the application's language changes.
    void changeEvent(QEvent* event) override;

protected slots:
    // Sets every user-visible text of the panel.
    virtual void languageChange();

private:
    QGroupBox* createGroup(const char* name, QVBoxLayout*& groupLayout);
    QHBoxLayout* createRow(const char* name);
    void createRunGroup();
    void createPropagationGroup();
    void createRainGroup();
    void createDisplayGroup();
};

#endif
