#include "forms/loaddialog.h"

#include "io/localfile.h"
#include "io/rasterfile.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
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

QString chooseWithFileDialog(QWidget* parent, const QString& folder, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, QString(), folder, filter);
}

// What the last accepted dialog held, for the next one of the same run.
struct LastValues
{
    bool accepted = false;
    QString terrain;
    QString texture;
    QString z;
    QString xy;
    // Where the chooser starts; empty leaves it to the toolkit.
    QString folder;
};

LastValues& lastValues()
{
    static LastValues values;
    return values;
}

QString cellSizeText(double x, double y)
{
    QString size = QString::number(x, 'g', QLocale::FloatingPointShortest);
    if (y != x)
        size += QStringLiteral("; ") + QString::number(y, 'g', QLocale::FloatingPointShortest);
    return size;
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
    restoreLastValues();
    // An initial size only: the user may still shrink the dialog to its hint.
    resize(QSize(537, 166).expandedTo(minimumSizeHint()));

    connect(browseMntButton, &QPushButton::clicked, this, &LoadDialog::browseMntSlot);
    connect(browseTextureButton, &QPushButton::clicked, this, &LoadDialog::browseTextureSlot);
    connect(okButton, &QPushButton::clicked, this, &LoadDialog::accept);
    connect(cancelButton, &QPushButton::clicked, this, &LoadDialog::reject);
    connect(fileMntEdit, &QLineEdit::editingFinished, this, &LoadDialog::takeTypedTerrainPath);
}

LoadDialog::~LoadDialog() = default;

QString LoadDialog::fileFilter()
{
    return tr("Rasters et images (*.tif *.tiff *.asc *.hgt *.png *.jpg *.jpeg *.bmp *.pgm *.ppm "
              "*.gif);;Tous les fichiers (*)");
}

void LoadDialog::forgetLastValues()
{
    lastValues() = LastValues();
}

// The resolutions come back with the path they were accepted with, so that
// path counts as taken: reopening does not reset what the user chose.
void LoadDialog::restoreLastValues()
{
    const LastValues& last = lastValues();
    if (!last.accepted)
        return;
    fileMntEdit->setText(last.terrain);
    textureEdit->setText(last.texture);
    resXYEdit->setText(last.xy);
    resZEdit->setText(last.z);
    takenPath = last.terrain;
}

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

void LoadDialog::browseMntSlot()
{
    if (browseInto(fileMntEdit))
        takeTerrainPath();
}

// Only a path the user typed, pasted or dropped is taken here: one the
// program set (a chosen file, the last accepted one) was taken with it.
void LoadDialog::takeTypedTerrainPath()
{
    if (fileMntEdit->isModified() && fileMntEdit->text() != takenPath)
        takeTerrainPath();
}

// An elevation raster holds metres already: it sets the vertical resolution
// to 1 and shows the raster's own cell size. An image leaves both fields.
void LoadDialog::takeTerrainPath()
{
    takenPath = fileMntEdit->text();
    const std::string path = takenPath.toStdString();
    // A pipe or a device typed by hand must not hang the dialog on its open.
    if (!localFileProblem(path).empty())
        return;
    const RasterProbe probe = probeRaster(path);
    if (!probe.opened || probe.kind != RasterKind::Elevation)
        return;
    resZEdit->setText(QStringLiteral("1"));
    resXYEdit->setText(cellSizeText(probe.cellSizeX, probe.cellSizeY));
}

void LoadDialog::browseTextureSlot()
{
    browseInto(textureEdit);
}

bool LoadDialog::browseInto(QLineEdit* edit)
{
    LastValues& last = lastValues();
    const QString path = chooseFile(this, last.folder, fileFilter());
    // An empty path means the chooser was cancelled.
    if (path.isEmpty())
        return false;
    edit->setText(path);
    last.folder = QFileInfo(path).absolutePath();
    return true;
}

// OK through its shortcut leaves the focus, and so the terrain field, where
// it was: a typed path is taken here, before the caller reads the fields.
void LoadDialog::accept()
{
    takeTypedTerrainPath();
    LastValues& last = lastValues();
    const QFileInfo typed(fileMntEdit->text());
    if (fileMntEdit->isModified() && !typed.filePath().isEmpty() && typed.absoluteDir().exists())
        last.folder = typed.absolutePath();
    last.accepted = true;
    last.terrain = fileMntEdit->text();
    last.texture = textureEdit->text();
    last.z = resZEdit->text();
    last.xy = resXYEdit->text();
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
