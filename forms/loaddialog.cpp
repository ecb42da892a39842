#include "forms/loaddialog.h"

#include "io/rasterfile.h"

#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <utility>

namespace {

void makeFixed(QWidget* widget)
{
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHeightForWidth(widget->sizePolicy().hasHeightForWidth());
    widget->setSizePolicy(policy);
}

QString chooseWithFileDialog(QWidget* parent)
{
    return QFileDialog::getOpenFileName(parent);
}

} // namespace

LoadDialog::LoadDialog(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl)
    : QDialog(parent, fl), chooseFile(chooseWithFileDialog)
{
    setObjectName(QString::fromLatin1(name ? name : "LoadDialog"));
    setModal(modal);

    LoadDialogLayout = new QVBoxLayout(this);
    LoadDialogLayout->setObjectName(QStringLiteral("LoadDialogLayout"));
    LoadDialogLayout->setContentsMargins(11, 11, 11, 11);
    LoadDialogLayout->setSpacing(6);

    createFileRows();
    createResolutionRows();
    createButtonRow();
    languageChange();
    // An initial size only: the user may still shrink the dialog to its hint.
    resize(QSize(537, 166).expandedTo(minimumSizeHint()));

    connect(browseMntButton, &QPushButton::clicked, this, &LoadDialog::browseMntSlot);
    connect(browseTextureButton, &QPushButton::clicked, this, &LoadDialog::browseTextureSlot);
    connect(okButton, &QPushButton::clicked, this, &LoadDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &LoadDialog::reject);
}

LoadDialog::~LoadDialog() = default;

void LoadDialog::setFileChooser(FileChooser chooser)
{
    chooseFile = chooser ? std::move(chooser) : FileChooser(chooseWithFileDialog);
}

QHBoxLayout* LoadDialog::createRow(const char* name)
{
    auto* row = new QHBoxLayout;
    row->setObjectName(QString::fromLatin1(name));
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    return row;
}

QLabel* LoadDialog::createLabel(const char* name)
{
    auto* label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QLineEdit* LoadDialog::createEdit(const char* name)
{
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

QPushButton* LoadDialog::createButton(const char* name)
{
    auto* button = new QPushButton(this);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

void LoadDialog::createFileRows()
{
    layout1 = createRow("layout1");
    textLabel1 = createLabel("textLabel1");
    layout1->addWidget(textLabel1);
    fileMntEdit = createEdit("fileMntEdit");
    layout1->addWidget(fileMntEdit);
    browseMntButton = createButton("browseMntButton");
    layout1->addWidget(browseMntButton);
    LoadDialogLayout->addLayout(layout1);

    layout4 = createRow("layout4");
    textLabel5 = createLabel("textLabel5");
    layout4->addWidget(textLabel5);
    textureEdit = createEdit("textureEdit");
    layout4->addWidget(textureEdit);
    browseTextureButton = createButton("browseTextureButton");
    layout4->addWidget(browseTextureButton);
    LoadDialogLayout->addLayout(layout4);
}

void LoadDialog::createResolutionRows()
{
    layout13 = createResolutionRow("layout13", "textLabel2", "resXYEdit", "textLabel3",
                                   textLabel2, resXYEdit, textLabel3);
    layout14 = createResolutionRow("layout14", "textLabel4", "resZEdit", "textLabel3_2",
                                   textLabel4, resZEdit, textLabel3_2);
}

// One resolution row: caption, a short right-aligned field, its unit, and a
// spacer that keeps them at the left of the row.
QHBoxLayout* LoadDialog::createResolutionRow(const char* rowName, const char* captionName,
                                             const char* editName, const char* unitName,
                                             QLabel*& caption, QLineEdit*& edit, QLabel*& unit)
{
    QHBoxLayout* row = createRow(rowName);
    caption = createLabel(captionName);
    row->addWidget(caption);
    edit = createEdit(editName);
    makeFixed(edit);
    edit->setAlignment(Qt::AlignRight);
    row->addWidget(edit);
    unit = createLabel(unitName);
    row->addWidget(unit);
    row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    LoadDialogLayout->addLayout(row);
    return row;
}

void LoadDialog::createButtonRow()
{
    layout16 = createRow("layout16");
    okButton = createButton("okButton");
    makeFixed(okButton);
    layout16->addWidget(okButton);
    cancelButton = createButton("cancelButton");
    makeFixed(cancelButton);
    layout16->addWidget(cancelButton);
    LoadDialogLayout->addLayout(layout16);
}

// An elevation raster holds metres already: its chosen file sets the
// vertical resolution to 1 and shows the raster's own cell size.
void LoadDialog::browseMntSlot()
{
    if (!browseInto(fileMntEdit))
        return;
    const RasterProbe probe = probeRaster(fileMntEdit->text().toStdString());
    if (!probe.opened || probe.kind != RasterKind::Elevation)
        return;
    resZEdit->setText(QStringLiteral("1"));
    QString size = QString::number(probe.cellSizeX, 'g', QLocale::FloatingPointShortest);
    if (probe.cellSizeY != probe.cellSizeX)
        size += QStringLiteral("; ")
            + QString::number(probe.cellSizeY, 'g', QLocale::FloatingPointShortest);
    resXYEdit->setText(size);
}

void LoadDialog::browseTextureSlot()
{
    browseInto(textureEdit);
}

bool LoadDialog::browseInto(QLineEdit* edit)
{
    const QString path = chooseFile(this);
    // An empty path means the chooser was cancelled.
    if (path.isEmpty())
        return false;
    edit->setText(path);
    return true;
}

void LoadDialog::accept()
{
    QDialog::accept();
}

void LoadDialog::languageChange()
{
    setWindowTitle(tr("Chargement Terrain"));
    textLabel1->setText(tr("Source MNT :"));
    browseMntButton->setText(tr("..."));
    textLabel5->setText(tr("Texture :"));
    browseTextureButton->setText(tr("..."));
    textLabel2->setText(tr("Résolution (X, Y) :"));
    resXYEdit->setText(tr("1"));
    textLabel3->setText(tr("m"));
    textLabel4->setText(tr("Résolution Z :"));
    resZEdit->setText(tr("0.1"));
    textLabel3_2->setText(tr("m"));
    okButton->setText(tr("&OK"));
    okButton->setShortcut(QKeySequence(tr("Alt+O")));
    cancelButton->setText(tr("&Cancel"));
    cancelButton->setShortcut(QKeySequence(tr("Alt+C")));
}

void LoadDialog::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        languageChange();
    QDialog::changeEvent(event);
}
