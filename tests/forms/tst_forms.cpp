/*
 * Checks the control panel and the load dialog from outside: first their properties and layouts
 * against tables of expected values, then their behaviour under clicks, keys and events. Helpers
 * build a form by name, find objects in it and write small terrain files to feed it. Most browsing
 * tests replace the file chooser with a recorded answer, while two open the toolkit's own dialog
 * and reach it through an event filter on the application. The load dialog remembers values from
 * one instance to the next, so these are cleared before each test. Tests of focus wait for an
 * active window first.
 */
#include "forms/controlbase.h"
#include "forms/loaddialog.h"
#include "io/rasterfile.h"
#include "terrain/terraingrid.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QLCDNumber>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

#include <sys/stat.h>

namespace {

// Any name other than "panel" gives the load dialog, so a misspelt form in a table would be tested
// as the dialog. The form has no parent and is destroyed with the returned pointer.
std::unique_ptr<QWidget> makeForm(const QString& form)
{
    if (form == QLatin1String("panel"))
        return std::make_unique<ControlBase>();
    return std::make_unique<LoadDialog>();
}

// "name" finds the form itself or a descendant by object name; "name/layout"
// is the layout set on that widget (the group layouts bear no name).
QObject* resolve(QWidget* form, const QString& path)
{
    // "groupBox3/layout" splits into "groupBox3" and "layout". The second part is not read: its
    // presence alone asks for the layout.
    const QStringList parts = path.split(QLatin1Char('/'));
    // findChild looks at descendants and not at the widget it is called on, so the form's own name
    // has to be compared separately.
    QObject* object = parts[0] == form->objectName()
        ? form : form->findChild<QObject*>(parts[0]);
    if (object && parts.size() > 1) {
        auto* widget = qobject_cast<QWidget*>(object);
        // The result is null for an unknown name, for a layout asked of something that is no
        // widget, and for a widget without a layout. The tests check for null before they use it.
        return widget ? widget->layout() : nullptr;
    }
    return object;
}

// A layout's own alignment is no property; everything else is read as one.
QVariant readProperty(QObject* object, const QByteArray& property)
{
    // Asking a layout for this property by name would give an invalid variant, which properties()
    // treats as a failure. A line edit does have an alignment property and takes the ordinary way
    // below.
    if (auto* layout = qobject_cast<QLayout*>(object); layout && property == "alignment")
        return QVariant::fromValue(layout->alignment());
    return object->property(property.constData());
}

// The expected policy has stretch factors of 0, and these take part in the comparison, so a form
// that set a stretch would fail its row even with the right two policies.
QVariant policy(QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical)
{
    return QVariant::fromValue(QSizePolicy(horizontal, vertical));
}

QVariant margins(int m)
{
    return QVariant::fromValue(QMargins(m, m, m, m));
}

// The parameter turns a single flag such as Qt::AlignTop into the flag set that readProperty
// packs. A variant made from the bare enum value would have another type and would not compare
// equal.
QVariant align(Qt::Alignment alignment)
{
    return QVariant::fromValue(alignment);
}

// Stands in for the file dialog of LoadDialog's browse buttons: answers
// `path`, an empty one as a cancel, and remembers who asked, where it was
// to start and what it was to offer.
struct ChooserAnswer
{
    explicit ChooserAnswer(const QString& path) : path(path) {}

    // The returned function keeps a pointer to this object, so the object must live as long as the
    // load dialog may still ask. The path is read when the question comes and not when the
    // function is made, so a test can change the answer between two clicks.
    LoadDialog::FileChooser chooser()
    {
        return [this](QWidget* asker, const QString& startFolder, const QString& nameFilter) {
            ++asked;
            parent = asker;
            folder = startFolder;
            filter = nameFilter;
            return path;
        };
    }

    QString path;
    // Counted so that a test can tell a chooser that was never opened from one that was cancelled,
    // and can notice a second question after one click.
    int asked = 0;
    QWidget* parent = nullptr;
    QString folder;
    QString filter;
};

// Writes a small terrain file of the kind its name says: "dem.tif" a GeoTIFF
// of 10 m cells, "wide.tif" one of 2.5 x 0.75 m cells, "dem.asc" an ASCII
// grid of 0.5 m cells, "pipe.tif" a named pipe with no writer (opening it
// would wait for ever), anything else a grey image.
void writeFixture(const QString& path)
{
    const QString file = QFileInfo(path).fileName();
    // The pipe is told by its whole name before the suffixes are looked at; otherwise it would
    // match ".tif" and be written as an ordinary raster.
    if (file == "pipe.tif") {
        // A failed check in this helper leaves the helper alone, not the test that called it.
        // Callers therefore ask currentTestFailed() afterwards and stop by themselves.
        QCOMPARE(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    } else if (file.endsWith(".asc")) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 0.5\n1 2\n3 4\n");
    } else if (file.endsWith(".tif")) {
        TerrainGrid grid(3, 2, 5.0);
        grid.geo.present = true;
        const bool wide = file == "wide.tif";
        // The cell sizes stand in the second and the last place, after the origin's 1000 and
        // before them its 2000 for y. The last is negative because rows run from north to south;
        // the dialog shows it without the sign, as in "2.5; 0.75" for wide.tif.
        const double transform[6] = {1000, wide ? 2.5 : 10.0, 0, 2000, 0, wide ? -0.75 : -10.0};
        std::copy(transform, transform + 6, grid.geo.transform);
        std::string error;
        QVERIFY2(writeRaster(path.toStdString(), grid, grid.altitude, RasterFormat::GeoTiff, error),
                 error.c_str());
    } else {
        // A picture written this way carries no cell size in metres, so the dialog is expected to
        // leave both resolution fields as they were.
        QImage picture(3, 2, QImage::Format_RGB32);
        picture.fill(Qt::gray);
        QVERIFY(picture.save(path));
    }
}

// Shows the dialog and makes it the active window, so that keys and focus
// reach it as they reach a user's.
bool activate(QDialog& dialog)
{
    dialog.show();
    dialog.activateWindow();
    // Activation is a request to the window system and takes effect later. The wait gives up after
    // a while and returns false, so callers must check the result.
    return QTest::qWaitForWindowActive(&dialog);
}

// Answers the one real file dialog that opens: moves it to the directory of
// `path`, waits for its model to load that directory, makes `path` the
// current file and accepts once the dialog reports it as current. When the
// dialog cannot be driven within `timeout`, it is rejected and `failure`
// says why: a busy machine may starve its directory model, which is no fault
// of the code under test.
class FileDialogDriver : public QObject
{
public:
    // The filter sits on the application because the file dialog does not exist yet and is created
    // inside the click that opens it. The watchdog starts here and not when the dialog shows, so
    // it also covers a dialog that never opens. Construct the driver before the click: the click
    // does not return until the file dialog has closed.
    explicit FileDialogDriver(const QString& path, int timeout = 60000)
        : path(path), directory(QFileInfo(path).absolutePath())
    {
        qApp->installEventFilter(this);
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, this, &FileDialogDriver::giveUp);
        watchdog.start(timeout);
    }

    ~FileDialogDriver() override { qApp->removeEventFilter(this); }

    // Set as soon as a file dialog appears, even if it cannot be driven afterwards. The caller can
    // so fail when nothing opened and skip when the dialog opened but could not be driven.
    bool shown = false;
    QString failure;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Once a dialog has been taken, further show events are ignored, including those of its
        // child widgets. The filter returns false in every case, so it watches events without
        // holding them back.
        if (event->type() == QEvent::Show && !dialog)
            if (auto* shownDialog = qobject_cast<QFileDialog*>(watched))
                drive(shownDialog);
        return false;
    }

private:
    void drive(QFileDialog* opened)
    {
        // The guarded pointer turns null when the dialog is destroyed, and giveUp() relies on
        // that.
        dialog = opened;
        shown = true;
        // "listView" is the widget-based dialog's list of the directory; its
        // selection, not the name field, is what the dialog returns first.
        auto* model = dialog->findChild<QFileSystemModel*>();
        list = dialog->findChild<QListView*>(QStringLiteral("listView"));
        if (!model || !list) {
            giveUp();
            return;
        }
        // The model reports each directory it loads, and the dialog may start in another one. The
        // index is set only for the wanted directory, whose entries are then known to the model.
        // Comparing as QFileInfo lets two spellings of one directory match.
        auto selectOnceLoaded = [this, model](const QString& loaded) {
            if (QFileInfo(loaded) == QFileInfo(directory))
                list->setCurrentIndex(model->index(path));
        };
        connect(model, &QFileSystemModel::directoryLoaded, this, selectOnceLoaded);
        // The accept is put off to the next turn of the event loop, so that the dialog finishes
        // handling the change of selection first. The dialog is the timer's context, so the call
        // is dropped if the dialog is gone by then.
        connect(dialog, &QFileDialog::currentChanged, this, [this](const QString& current) {
            if (QFileInfo(current) == QFileInfo(path))
                // QFileDialog::accept is protected; through the base it still runs.
                QTimer::singleShot(0, dialog.data(),
                                   [this] { static_cast<QDialog*>(dialog.data())->accept(); });
        });
        // Without this a later timeout would find the dialog destroyed and record that none had
        // opened, although it had done its work.
        connect(dialog, &QDialog::finished, &watchdog, &QTimer::stop);
        // Comes last, after the connections, so that a directory loaded at once is not missed.
        dialog->setDirectory(directory);
    }

    // Tells three situations apart. With no dialog it notes that none opened; with a dialog
    // already closed it does nothing; with one still visible it notes the selection reached and
    // rejects the dialog. The rejection ends the modal loop, so the click that opened the dialog
    // can return to the test.
    void giveUp()
    {
        if (!dialog) {
            failure = QStringLiteral("no file dialog opened");
            return;
        }
        if (!dialog->isVisible())
            return;
        failure = QStringLiteral("the file dialog could not be driven to %1 (its selection: \"%2\")")
                      .arg(path, dialog->selectedFiles().join(QLatin1Char(' ')));
        dialog->reject();
    }

    QString path;
    QString directory;
    QPointer<QFileDialog> dialog;
    QListView* list = nullptr;
    QTimer watchdog;
};

// Records what the one real file dialog that opens was told (its name
// filters and folder), then rejects it.
class FileDialogSpy : public QObject
{
public:
    // Like the driver, the spy has to exist before the click, which blocks until the dialog is
    // closed.
    FileDialogSpy() { qApp->installEventFilter(this); }
    ~FileDialogSpy() override { qApp->removeEventFilter(this); }

    bool shown = false;
    QStringList filters;
    QString folder;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = qobject_cast<QFileDialog*>(watched);
        // Only the first file dialog is recorded, and its values are read while it is being shown,
        // since it may be gone after the click.
        if (event->type() == QEvent::Show && dialog && !shown) {
            shown = true;
            filters = dialog->nameFilters();
            folder = dialog->directory().absolutePath();
            // Rejecting directly would close the dialog in the middle of its show event. Queued,
            // the call runs in the dialog's own event loop and ends it.
            QTimer::singleShot(0, dialog, [dialog] { dialog->reject(); });
        }
        return false;
    }
};

// The formats the terrain and texture readers take, each of which the
// browse buttons' first filter must show.
const char* const readableSuffixes[] = {"*.tif", "*.tiff", "*.asc", "*.hgt", "*.png", "*.jpg",
                                        "*.jpeg", "*.bmp", "*.pgm", "*.ppm", "*.gif"};

void verifyFilter(const QString& filter)
{
    // Qt separates the filters of one string by ";;". Two are expected: the readable formats, then
    // all files.
    const QStringList filters = filter.split(QStringLiteral(";;"));
    QCOMPARE(filters.size(), 2);
    // The first filter is cut at spaces and parentheses and compared by whole pieces. "(*.tif
    // *.tiff)" gives "*.tif" and "*.tiff" as separate pieces, so the longer suffix cannot stand in
    // for a missing shorter one, as it would in a plain text search.
    for (const char* suffix : readableSuffixes)
        QVERIFY2(filters.first().split(QRegularExpression(QStringLiteral("[ ()]")))
                     .contains(QLatin1String(suffix)),
                 suffix);
    QCOMPARE(filters.last(), QStringLiteral("Tous les fichiers (*)"));
}

} // namespace

using PanelAction = std::function<void(ControlBase&)>;
using DialogAction = std::function<void(LoadDialog&)>;
// Test tables store their cells as meta-types, so these function types have to be declared before
// they can be columns. The macro must stand at global scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(PanelAction)
Q_DECLARE_METATYPE(DialogAction)

class TestForms : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this one once, before the first test, and init() before each test function and
    // again before each row of a table.
    void initTestCase();
    void init();
    void properties_data();
    void properties();
    void placement_data();
    void placement();
    void spacersPushResolutionsLeft();
    void objectNames_data();
    void objectNames();
    void initialSize_data();
    void initialSize();
    void languageChangeRestoresTexts_data();
    void languageChangeRestoresTexts();
    void rainCoupling_data();
    void rainCoupling();
    void groupContentsStayAtTop();
    void browse_data();
    void browse();
    void browseElevationSetsResolutions_data();
    void browseElevationSetsResolutions();
    void browseThroughFileDialog();
    void typedTerrainSetsResolutions_data();
    void typedTerrainSetsResolutions();
    void typedResolutionsOutliveTheirPath();
    void remembersAcceptedValues_data();
    void remembersAcceptedValues();
    void chooserStartsInLastFolder();
    void fileDialogOffersFilterAndFolder();
    void dialogResult_data();
    void dialogResult();
    void focusFollowsCreationOrder();
};

void TestForms::initTestCase()
{
    // The widget-based file dialog can be driven from the test; a platform
    // theme's native one could not.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

void TestForms::init()
{
    // Every test opens its dialogs as the first of a run.
    LoadDialog::forgetLastValues();
}

void TestForms::properties_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("object");
    QTest::addColumn<QByteArray>("className");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");

    // Names a row after what it checks, as in "panel simButton.text", so a failure tells its
    // place. The class name travels along, so that a widget replaced by another kind with the same
    // property is noticed. The expected value must have the property's own type, hence the
    // fromValue calls for enums below.
    auto row = [](const char* form, const char* object, const char* className,
                  const char* property, const QVariant& expected) {
        QTest::addRow("%s %s.%s", form, object, property)
            << QString::fromLatin1(form) << QString::fromLatin1(object)
            << QByteArray(className) << QByteArray(property) << expected;
    };
    const QVariant fixed = policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const QVariant top = align(Qt::AlignTop);
    const QVariant right = align(Qt::AlignRight);

    row("panel", "ControlBase", "ControlBase", "windowTitle", "Form1");
    row("panel", "ControlBase", "ControlBase", "sizePolicy",
        policy(QSizePolicy::Preferred, QSizePolicy::Minimum));
    row("panel", "ControlBaseLayout", "QHBoxLayout", "contentsMargins", margins(11));
    row("panel", "ControlBaseLayout", "QHBoxLayout", "spacing", 6);
    row("panel", "groupBox3", "QGroupBox", "title", QString::fromUtf8("Éxécution Simulation"));
    row("panel", "groupBox5", "QGroupBox", "title", "Propagation");
    row("panel", "groupBox2", "QGroupBox", "title",
        QString::fromUtf8("Pluie / Évaporation (Uniforme)"));
    row("panel", "groupBox4", "QGroupBox", "title", "Affichage");
    // The four group layouts must look alike: three rows each, twelve in all. AlignTop is what
    // groupContentsStayAtTop() later sees at work.
    for (const char* group : {"groupBox3/layout", "groupBox5/layout", "groupBox2/layout",
                              "groupBox4/layout"}) {
        row("panel", group, "QVBoxLayout", "contentsMargins", margins(11));
        row("panel", group, "QVBoxLayout", "spacing", 6);
        row("panel", group, "QVBoxLayout", "alignment", top);
    }
    for (const char* layout : {"layout4", "layout1", "layout3"}) {
        row("panel", layout, "QHBoxLayout", "contentsMargins", margins(0));
        row("panel", layout, "QHBoxLayout", "spacing", 6);
    }
    row("panel", "simButton", "QPushButton", "text", "En Marche");
    row("panel", "simButton", "QPushButton", "checkable", true);
    row("panel", "simButton", "QPushButton", "checked", false);
    row("panel", "lCDNumberIter", "QLCDNumber", "digitCount", 6);
    row("panel", "lCDNumberIter", "QLCDNumber", "segmentStyle",
        QVariant::fromValue(QLCDNumber::Outline));
    row("panel", "lCDNumberIter", "QLCDNumber", "intValue", 0);
    row("panel", "checkBoxActif", "QCheckBox", "text", "Actif");
    row("panel", "checkBoxActif", "QCheckBox", "checked", true);
    row("panel", "textLabel4", "QLabel", "text", "Taux :");
    row("panel", "spinBoxTaux", "QSpinBox", "minimum", 0);
    row("panel", "spinBoxTaux", "QSpinBox", "maximum", 100);
    row("panel", "spinBoxTaux", "QSpinBox", "value", 25);
    row("panel", "spinBoxTaux", "QSpinBox", "singleStep", 1);
    row("panel", "spinBoxTaux", "QSpinBox", "suffix", "%");
    row("panel", "sliderPluie", "QSlider", "minimum", -200);
    row("panel", "sliderPluie", "QSlider", "maximum", 200);
    row("panel", "sliderPluie", "QSlider", "value", 0);
    row("panel", "sliderPluie", "QSlider", "singleStep", 1);
    row("panel", "sliderPluie", "QSlider", "pageStep", 10);
    row("panel", "sliderPluie", "QSlider", "orientation", QVariant::fromValue(Qt::Horizontal));
    row("panel", "sliderPluie", "QSlider", "tickPosition",
        QVariant::fromValue(QSlider::TicksBelow));
    row("panel", "sliderPluie", "QSlider", "tickInterval", 25);
    row("panel", "sliderPluie", "QSlider", "tracking", true);
    // The same range as the slider's. The two controls mirror each other, and rainCoupling()
    // expects 250 to end as 200 on both sides.
    row("panel", "spinBoxPluie", "QSpinBox", "minimum", -200);
    row("panel", "spinBoxPluie", "QSpinBox", "maximum", 200);
    row("panel", "spinBoxPluie", "QSpinBox", "value", 0);
    // An empty prefix is part of the form's texts: languageChangeRestoresTexts() sets it to "+"
    // and expects it to be emptied again.
    row("panel", "spinBoxPluie", "QSpinBox", "prefix", QString());
    row("panel", "spinBoxPluie", "QSpinBox", "suffix", "mm");
    row("panel", "textLabel2", "QLabel", "text", QString::fromUtf8("/ 100 itérations"));
    row("panel", "textLabel3", "QLabel", "text", "Rotation Auto :");
    row("panel", "spinBoxAutoRotation", "QSpinBox", "minimum", -10);
    row("panel", "spinBoxAutoRotation", "QSpinBox", "maximum", 10);
    row("panel", "spinBoxAutoRotation", "QSpinBox", "value", 0);
    row("panel", "spinBoxAutoRotation", "QSpinBox", "suffix", "deg");
    row("panel", "checkBoxTexture", "QCheckBox", "text", "Afficher texture sur MNT");
    row("panel", "checkBoxTexture", "QCheckBox", "checked", false);

    row("dialog", "LoadDialog", "LoadDialog", "windowTitle", "Chargement Terrain");
    // A new dialog is not modal by itself; exec() makes it so while it runs.
    row("dialog", "LoadDialog", "LoadDialog", "modal", false);
    row("dialog", "LoadDialogLayout", "QVBoxLayout", "contentsMargins", margins(11));
    row("dialog", "LoadDialogLayout", "QVBoxLayout", "spacing", 6);
    for (const char* layout : {"layout1", "layout4", "layout13", "layout14", "layout16"}) {
        row("dialog", layout, "QHBoxLayout", "contentsMargins", margins(0));
        row("dialog", layout, "QHBoxLayout", "spacing", 6);
    }
    row("dialog", "textLabel1", "QLabel", "text", "Source MNT :");
    row("dialog", "fileMntEdit", "QLineEdit", "text", QString());
    row("dialog", "browseMntButton", "QPushButton", "text", "...");
    row("dialog", "textLabel5", "QLabel", "text", "Texture :");
    row("dialog", "textureEdit", "QLineEdit", "text", QString());
    row("dialog", "browseTextureButton", "QPushButton", "text", "...");
    row("dialog", "textLabel2", "QLabel", "text", QString::fromUtf8("Résolution (X, Y) :"));
    // This 1 and the 0.1 of resZEdit are the values of a dialog with nothing remembered. They hold
    // here because init() has cleared what earlier tests accepted.
    row("dialog", "resXYEdit", "QLineEdit", "text", "1");
    row("dialog", "resXYEdit", "QLineEdit", "alignment", right);
    row("dialog", "resXYEdit", "QLineEdit", "sizePolicy", fixed);
    row("dialog", "textLabel3", "QLabel", "text", "m");
    row("dialog", "textLabel4", "QLabel", "text", QString::fromUtf8("Résolution Z :"));
    row("dialog", "resZEdit", "QLineEdit", "text", "0.1");
    row("dialog", "resZEdit", "QLineEdit", "alignment", right);
    row("dialog", "resZEdit", "QLineEdit", "sizePolicy", fixed);
    row("dialog", "textLabel3_2", "QLabel", "text", "m");
    row("dialog", "okButton", "QPushButton", "text", "&OK");
    // The shortcut comes from the ampersand in the text: "&OK" gives Alt+O and "&Cancel" gives
    // Alt+C. Other tests press these keys, so a changed text would break them too.
    row("dialog", "okButton", "QPushButton", "shortcut", QKeySequence(Qt::ALT | Qt::Key_O));
    row("dialog", "okButton", "QPushButton", "sizePolicy", fixed);
    row("dialog", "okButton", "QPushButton", "default", false);
    row("dialog", "cancelButton", "QPushButton", "text", "&Cancel");
    row("dialog", "cancelButton", "QPushButton", "shortcut", QKeySequence(Qt::ALT | Qt::Key_C));
    row("dialog", "cancelButton", "QPushButton", "sizePolicy", fixed);
    row("dialog", "cancelButton", "QPushButton", "default", false);
}

void TestForms::properties()
{
    QFETCH(QString, form);
    QFETCH(QString, object);
    QFETCH(QByteArray, className);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);

    // The form is built but never shown, so the values read are those its constructor left.
    const auto widget = makeForm(form);
    QObject* target = resolve(widget.get(), object);
    QVERIFY2(target, qPrintable(object));
    // This is the name of the object's most derived class, so it must match exactly; a subclass of
    // the expected class would fail.
    QCOMPARE(QByteArray(target->metaObject()->className()), className);
    const QVariant actual = readProperty(target, property);
    // An unknown property name gives an invalid variant. Checked first, it is reported by name
    // instead of as a puzzling difference of values.
    QVERIFY2(actual.isValid(), property.constData());
    QCOMPARE(actual, expected);
}

void TestForms::placement_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("position");

    // The position is the index inside the layout named before it, counted from 0, with nested
    // layouts and widgets in one sequence. In groupBox5, for example, the check box is 0 and the
    // row layout4 is 1.
    auto row = [](const char* form, const char* object, const char* parent,
                  const char* layout, int position) {
        QTest::addRow("%s %s", form, object)
            << QString::fromLatin1(form) << QString::fromLatin1(object)
            << QString::fromLatin1(parent) << QString::fromLatin1(layout) << position;
    };
    row("panel", "groupBox3", "ControlBase", "ControlBaseLayout", 0);
    row("panel", "groupBox5", "ControlBase", "ControlBaseLayout", 1);
    row("panel", "groupBox2", "ControlBase", "ControlBaseLayout", 2);
    row("panel", "groupBox4", "ControlBase", "ControlBaseLayout", 3);
    row("panel", "simButton", "groupBox3", "groupBox3/layout", 0);
    row("panel", "lCDNumberIter", "groupBox3", "groupBox3/layout", 1);
    row("panel", "checkBoxActif", "groupBox5", "groupBox5/layout", 0);
    row("panel", "layout4", "groupBox5", "groupBox5/layout", 1);
    row("panel", "textLabel4", "groupBox5", "layout4", 0);
    row("panel", "spinBoxTaux", "groupBox5", "layout4", 1);
    row("panel", "sliderPluie", "groupBox2", "groupBox2/layout", 0);
    row("panel", "layout1", "groupBox2", "groupBox2/layout", 1);
    row("panel", "spinBoxPluie", "groupBox2", "layout1", 0);
    row("panel", "textLabel2", "groupBox2", "layout1", 1);
    row("panel", "layout3", "groupBox4", "groupBox4/layout", 0);
    row("panel", "textLabel3", "groupBox4", "layout3", 0);
    row("panel", "spinBoxAutoRotation", "groupBox4", "layout3", 1);
    row("panel", "checkBoxTexture", "groupBox4", "groupBox4/layout", 1);

    // The dialog has no group boxes: its rows are layouts nested in the main one, and their
    // widgets are direct children of the dialog. That is why the parent is the same throughout
    // while the layout changes.
    row("dialog", "layout1", "LoadDialog", "LoadDialogLayout", 0);
    row("dialog", "layout4", "LoadDialog", "LoadDialogLayout", 1);
    row("dialog", "layout13", "LoadDialog", "LoadDialogLayout", 2);
    row("dialog", "layout14", "LoadDialog", "LoadDialogLayout", 3);
    row("dialog", "layout16", "LoadDialog", "LoadDialogLayout", 4);
    row("dialog", "textLabel1", "LoadDialog", "layout1", 0);
    row("dialog", "fileMntEdit", "LoadDialog", "layout1", 1);
    row("dialog", "browseMntButton", "LoadDialog", "layout1", 2);
    row("dialog", "textLabel5", "LoadDialog", "layout4", 0);
    row("dialog", "textureEdit", "LoadDialog", "layout4", 1);
    row("dialog", "browseTextureButton", "LoadDialog", "layout4", 2);
    row("dialog", "textLabel2", "LoadDialog", "layout13", 0);
    row("dialog", "resXYEdit", "LoadDialog", "layout13", 1);
    row("dialog", "textLabel3", "LoadDialog", "layout13", 2);
    row("dialog", "textLabel4", "LoadDialog", "layout14", 0);
    row("dialog", "resZEdit", "LoadDialog", "layout14", 1);
    row("dialog", "textLabel3_2", "LoadDialog", "layout14", 2);
    row("dialog", "okButton", "LoadDialog", "layout16", 0);
    row("dialog", "cancelButton", "LoadDialog", "layout16", 1);
}

void TestForms::placement()
{
    QFETCH(QString, form);
    QFETCH(QString, object);
    QFETCH(QString, parent);
    QFETCH(QString, layout);
    QFETCH(int, position);

    const auto widget = makeForm(form);
    QObject* target = resolve(widget.get(), object);
    // The cast gives null for an unknown name and for a layout that is no box layout; the next
    // check stops the test in both cases.
    auto* box = qobject_cast<QBoxLayout*>(resolve(widget.get(), layout));
    QVERIFY2(target && box, qPrintable(object + QLatin1Char(' ') + layout));

    // A row layout belongs to its group's layout; a widget to its parent widget.
    QLayoutItem* item = nullptr;
    if (auto* row = qobject_cast<QLayout*>(target)) {
        // A nested layout has a layout as its parent, and parentWidget() climbs from there to the
        // widget that the outermost one is set on.
        QCOMPARE(row->parentWidget()->objectName(), parent);
        QCOMPARE(box->indexOf(row), position);
        // A layout is itself a layout item, so it can be asked for its alignment directly. A
        // widget is not, and its item has to be fetched from the box.
        item = row;
    } else {
        auto* child = qobject_cast<QWidget*>(target);
        QCOMPARE(child->parentWidget()->objectName(), parent);
        // indexOf() gives -1 for a widget that is not in this box, so a misplaced widget ends the
        // test here, before itemAt() is used with a position that may not exist.
        QCOMPARE(box->indexOf(child), position);
        item = box->itemAt(position);
    }
    // No stretch and no alignment: how room is shared out is left to the size policies and, in the
    // two resolution rows, to their spacers.
    QCOMPARE(box->stretch(position), 0);
    QCOMPARE(item->alignment(), Qt::Alignment());
}

void TestForms::spacersPushResolutionsLeft()
{
    LoadDialog dialog;
    for (const char* name : {"layout13", "layout14"}) {
        auto* row = dialog.findChild<QHBoxLayout*>(QLatin1String(name));
        QVERIFY(row);
        // Label, field, unit and spacer. The first three are checked by the placement table, which
        // cannot name the fourth because a spacer is no object.
        QCOMPARE(row->count(), 4);
        // Gives null when the fourth item is a widget or a layout, and the next line reports the
        // row's name in that case.
        QSpacerItem* spacer = row->itemAt(3)->spacerItem();
        QVERIFY2(spacer, name);
        QCOMPARE(spacer->sizeHint(), QSize(40, 20));
        QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    }
    // Widened, only the path fields grow; the fixed resolution fields do not.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The widths are read once the window is exposed, when the layout has given its widgets their
    // sizes. Taken earlier they would be no basis for the growth of 200.
    const int fieldWidth = dialog.resZEdit->width();
    const int pathWidth = dialog.fileMntEdit->width();
    dialog.resize(dialog.width() + 200, dialog.height());
    QTRY_COMPARE(dialog.fileMntEdit->width(), pathWidth + 200);
    QCOMPARE(dialog.resZEdit->width(), fieldWidth);
    // With the spacer taking the spare width, the unit label ends in the left half of the dialog.
    // If the row's widgets shared the room instead, it would move to the right.
    QVERIFY(dialog.textLabel3->geometry().right() < dialog.width() / 2);
    QVERIFY(dialog.textLabel3_2->geometry().right() < dialog.width() / 2);
}

void TestForms::objectNames_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("expected");

    QTest::newRow("panel without a name") << "panel" << QByteArray() << "ControlBase";
    QTest::newRow("panel with a name") << "panel" << QByteArray("panneau") << "panneau";
    QTest::newRow("dialog without a name") << "dialog" << QByteArray() << "LoadDialog";
    QTest::newRow("dialog with a name") << "dialog" << QByteArray("chargement")
                                        << "chargement";
}

void TestForms::objectNames()
{
    QFETCH(QString, form);
    QFETCH(QByteArray, name);
    QFETCH(QString, expected);

    // A null byte array's constData() points at an empty string and is not null, so the case
    // without a name has to be made a null pointer by hand. The forms then fall back on their
    // class name.
    const char* given = name.isNull() ? nullptr : name.constData();
    std::unique_ptr<QWidget> widget;
    if (form == QLatin1String("panel"))
        widget = std::make_unique<ControlBase>(nullptr, given);
    else
        widget = std::make_unique<LoadDialog>(nullptr, given);
    QCOMPARE(widget->objectName(), expected);
    // The class name stays the same whatever the object is called.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()),
             form == QLatin1String("panel") ? "ControlBase" : "LoadDialog");
}

void TestForms::initialSize_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QSize>("requested");
    QTest::newRow("panel") << "panel" << QSize(710, 117);
    QTest::newRow("dialog") << "dialog" << QSize(537, 166);
}

void TestForms::initialSize()
{
    QFETCH(QString, form);
    QFETCH(QSize, requested);

    const auto widget = makeForm(form);
    const QSize hint = widget->minimumSizeHint();
    // Larger of the two in each direction: a hint of 720 x 100 would make the panel 720 x 117. The
    // hint depends on the font and style of the machine, so the plain request cannot be compared.
    QCOMPARE(widget->size(), requested.expandedTo(hint));
    // An initial size, not a minimum: the form can still shrink to its hint.
    QCOMPARE(widget->minimumSize(), QSize(0, 0));
    widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(widget.get()));
    widget->resize(hint);
    // The window system may answer a resize later, so the size is polled until it arrives.
    QTRY_COMPARE(widget->size(), hint);
}

void TestForms::languageChangeRestoresTexts_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<bool>("throughEvent");
    // Both forms are asked in both ways: by a direct call of the slot through its name and by the
    // event that Qt sends when a translator is installed.
    QTest::newRow("panel, meta-object call") << "panel" << false;
    QTest::newRow("panel, language change event") << "panel" << true;
    QTest::newRow("dialog, meta-object call") << "dialog" << false;
    QTest::newRow("dialog, language change event") << "dialog" << true;
}

void TestForms::languageChangeRestoresTexts()
{
    QFETCH(QString, form);
    QFETCH(bool, throughEvent);

    const auto widget = makeForm(form);
    // One of these two casts succeeds and the other is null, which then chooses the branch below.
    auto* panel = qobject_cast<ControlBase*>(widget.get());
    auto* dialog = qobject_cast<LoadDialog*>(widget.get());
    widget->setWindowTitle(QStringLiteral("changed"));
    if (panel) {
        // The values set here differ from the original ones, so a text that is not restored shows
        // up in the comparisons.
        panel->simButton->setText(QStringLiteral("changed"));
        panel->spinBoxPluie->setPrefix(QStringLiteral("+"));
        panel->sliderPluie->setValue(40);
    } else {
        dialog->resXYEdit->setText(QStringLiteral("5"));
        dialog->resZEdit->setText(QStringLiteral("abc"));
        dialog->fileMntEdit->setText(QStringLiteral("/data/relief.png"));
        dialog->textureEdit->setText(QStringLiteral("/data/photo.jpg"));
    }

    if (throughEvent) {
        QEvent event(QEvent::LanguageChange);
        // sendEvent() delivers at once, so the texts can be compared as soon as it returns.
        QCoreApplication::sendEvent(widget.get(), &event);
    } else {
        // Returns false if the form has no slot or invokable method of that name, so renaming it
        // fails here and not at compile time.
        QVERIFY(QMetaObject::invokeMethod(widget.get(), "languageChange"));
    }

    if (panel) {
        QCOMPARE(panel->windowTitle(), QStringLiteral("Form1"));
        QCOMPARE(panel->simButton->text(), QStringLiteral("En Marche"));
        QCOMPARE(panel->spinBoxPluie->prefix(), QString());
        // Texts only: values stay as the user left them.
        QCOMPARE(panel->sliderPluie->value(), 40);
    } else {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Chargement Terrain"));
        // The dialog's resolutions count as texts and go back to their starting values, 5 to 1 and
        // "abc" to 0.1. The two paths are the user's own and stay.
        QCOMPARE(dialog->resXYEdit->text(), QStringLiteral("1"));
        QCOMPARE(dialog->resZEdit->text(), QStringLiteral("0.1"));
        QCOMPARE(dialog->fileMntEdit->text(), QStringLiteral("/data/relief.png"));
        QCOMPARE(dialog->textureEdit->text(), QStringLiteral("/data/photo.jpg"));
    }
}

void TestForms::rainCoupling_data()
{
    using Action = PanelAction;
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("expected");
    // How many times each of the two controls is expected to report a new value, the same number
    // for both.
    QTest::addColumn<int>("changes");

    QTest::newRow("slider set to -37")
        << Action([](ControlBase& p) { p.sliderPluie->setValue(-37); }) << -37 << 1;
    // The panel starts at 0 and the slider's page step is 10, so one key press gives 10 in one
    // change.
    QTest::newRow("slider page up") << Action([](ControlBase& p) {
        QTest::keyClick(p.sliderPluie, Qt::Key_PageUp);
    }) << 10 << 1;
    // 250 is cut to the upper limit of 200 before it is reported, so there is a single change and
    // no trace of 250.
    QTest::newRow("slider past upper limit")
        << Action([](ControlBase& p) { p.sliderPluie->setValue(250); }) << 200 << 1;
    QTest::newRow("slider to lower limit")
        << Action([](ControlBase& p) { p.sliderPluie->setValue(-200); }) << -200 << 1;
    // Setting the value it already has is no change, so neither side may emit anything.
    QTest::newRow("slider set to its current value")
        << Action([](ControlBase& p) { p.sliderPluie->setValue(0); }) << 0 << 0;
    QTest::newRow("spin box set to 120")
        << Action([](ControlBase& p) { p.spinBoxPluie->setValue(120); }) << 120 << 1;
    // Three presses with a step of 1 pass through 1, 2 and 3, and each of them is a change of its
    // own.
    QTest::newRow("spin box arrow up three times") << Action([](ControlBase& p) {
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(p.spinBoxPluie, Qt::Key_Up);
    }) << 3 << 3;
    // Keyboard tracking makes each typed digit a value: 1, 12, 120.
    QTest::newRow("spin box typed 120") << Action([](ControlBase& p) {
        // Selecting the old 0 lets the first digit replace it. Otherwise the digits would be put
        // beside the 0 and the values on the way would differ.
        p.spinBoxPluie->selectAll();
        QTest::keyClicks(p.spinBoxPluie, QStringLiteral("120"));
    }) << 120 << 3;
    QTest::newRow("spin box past lower limit")
        << Action([](ControlBase& p) { p.spinBoxPluie->setValue(-201); }) << -200 << 1;
    QTest::newRow("spin box to upper limit")
        << Action([](ControlBase& p) { p.spinBoxPluie->setValue(200); }) << 200 << 1;
}

void TestForms::rainCoupling()
{
    using Action = PanelAction;
    QFETCH(Action, action);
    QFETCH(int, expected);
    QFETCH(int, changes);

    ControlBase panel;
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // The spies are attached after the panel is shown and before the action, so they count what
    // the action causes and nothing from setting up.
    QSignalSpy sliderSpy(panel.sliderPluie, &QSlider::valueChanged);
    QSignalSpy spinSpy(panel.spinBoxPluie, &QSpinBox::valueChanged);

    action(panel);

    QCOMPARE(panel.sliderPluie->value(), expected);
    QCOMPARE(panel.spinBoxPluie->value(), expected);
    // One emission per side and per change: an echo would add more.
    QCOMPARE(sliderSpy.count(), changes);
    QCOMPARE(spinSpy.count(), changes);
    // A spy that caught nothing has no last entry to read, which is the case of the row with 0
    // changes.
    if (changes > 0) {
        QCOMPARE(sliderSpy.last().at(0).toInt(), expected);
        QCOMPARE(spinSpy.last().at(0).toInt(), expected);
    }
}

void TestForms::groupContentsStayAtTop()
{
    ControlBase panel;
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // The two lists run in step: entry i of each belongs to the same group box, with its topmost
    // widget in the first list and its lowest in the second. Positions are relative to the group
    // box.
    const QList<QWidget*> firsts = {panel.simButton, panel.checkBoxActif, panel.sliderPluie,
                                    panel.textLabel3};
    const QList<QWidget*> lasts = {panel.lCDNumberIter, panel.spinBoxTaux, panel.spinBoxPluie,
                                   panel.checkBoxTexture};
    QList<int> tops;
    QList<int> bottoms;
    for (int i = 0; i < firsts.size(); ++i) {
        tops << firsts[i]->y();
        bottoms << lasts[i]->geometry().bottom();
    }
    const int groupHeight = panel.groupBox3->height();

    panel.resize(panel.width(), panel.height() + 300);
    // The horizontal layout hands the whole extra height to the groups. Waiting for it makes sure
    // the comparisons below see the new layout and not the old one.
    QTRY_COMPARE(panel.groupBox3->height(), groupHeight + 300);
    for (int i = 0; i < firsts.size(); ++i) {
        QCOMPARE(firsts[i]->y(), tops[i]);
        QCOMPARE(lasts[i]->geometry().bottom(), bottoms[i]);
        // All of the added 300 must lie below the last widget, on top of the gap that was already
        // there, which makes the room left more than 300.
        QVERIFY(lasts[i]->parentWidget()->height() - bottoms[i] > 300);
    }
}

void TestForms::browse_data()
{
    // The first column chooses the field under test, the texture's or the terrain's. The last
    // tells whether the chooser gives a file or is cancelled.
    QTest::addColumn<bool>("texture");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("choose");

    QTest::newRow("terrain chosen replaces typed text") << false << "/typed/by/hand" << true;
    QTest::newRow("terrain chosen fills empty field") << false << "" << true;
    QTest::newRow("terrain cancelled keeps typed text") << false << "/typed/by/hand" << false;
    QTest::newRow("terrain cancelled keeps empty field") << false << "" << false;
    QTest::newRow("texture chosen replaces typed text") << true << "photo.jpg" << true;
    QTest::newRow("texture cancelled keeps typed text") << true << "photo.jpg" << false;
}

void TestForms::browse()
{
    QFETCH(bool, texture);
    QFETCH(QString, typed);
    QFETCH(bool, choose);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("relief.png"));
    {
        // The file stays empty, as this test compares paths and no contents. The inner block
        // closes it before the dialog can look at it.
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
    }
    const QString chosen = QFileInfo(file).canonicalFilePath();

    LoadDialog dialog;
    QLineEdit* field = texture ? dialog.textureEdit : dialog.fileMntEdit;
    QLineEdit* other = texture ? dialog.fileMntEdit : dialog.textureEdit;
    // A marker in the field not under test shows whether the chosen path also landed there.
    other->setText(QStringLiteral("untouched"));
    field->setText(typed);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    ChooserAnswer answer(choose ? chosen : QString());
    dialog.setFileChooser(answer.chooser());
    // The chooser is called during the click, so its answer is already in the field when the click
    // returns.
    QTest::mouseClick(texture ? dialog.browseTextureButton : dialog.browseMntButton,
                      Qt::LeftButton);
    QCOMPARE(answer.asked, 1);
    QCOMPARE(answer.parent, &dialog);
    QCOMPARE(field->text(), choose ? chosen : typed);
    QCOMPARE(other->text(), QStringLiteral("untouched"));
    QVERIFY(dialog.isVisible());
}

void TestForms::browseElevationSetsResolutions_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("texture");
    QTest::addColumn<QString>("expectedZ");
    QTest::addColumn<QString>("expectedXY");
    QTest::addColumn<bool>("cancel");

    // The order is the file, whether it goes into the texture field, the expected Z, the expected
    // X and Y, and whether the chooser is cancelled. Rows that expect 0.3 and 7 are those where
    // the fields must stay untouched.
    QTest::newRow("GeoTIFF, 10 m cells") << "dem.tif" << false << "1" << "10" << false;
    QTest::newRow("ASCII grid, 0.5 m cells") << "dem.asc" << false << "1" << "0.5" << false;
    // Cells of unequal sides are shown as two numbers, X before Y; square cells, as in the rows
    // above, as one.
    QTest::newRow("rectangular cells") << "wide.tif" << false << "1" << "2.5; 0.75" << false;
    QTest::newRow("image keeps typed fields") << "picture.png" << false << "0.3" << "7" << false;
    QTest::newRow("elevation as texture keeps fields")
        << "dem.tif" << true << "0.3" << "7" << false;
    // The field already names the raster: only a chosen file sets the resolutions.
    QTest::newRow("cancel over typed elevation keeps fields")
        << "dem.tif" << false << "0.3" << "7" << true;
}

// An elevation raster holds metres: choosing one sets Z to 1 and shows the
// raster's own cell size, so OK gives its elevations unscaled.
void TestForms::browseElevationSetsResolutions()
{
    QFETCH(QString, file);
    QFETCH(bool, texture);
    QFETCH(QString, expectedZ);
    QFETCH(QString, expectedXY);
    QFETCH(bool, cancel);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(file);
    writeFixture(path);
    if (QTest::currentTestFailed())
        return;
    const QString chosen = QFileInfo(path).canonicalFilePath();

    LoadDialog dialog;
    // 0.3 and 7 are neither the dialog's starting values nor those of a fixture, so a field left
    // alone can be told from one that was reset or filled.
    dialog.resZEdit->setText(QStringLiteral("0.3"));
    dialog.resXYEdit->setText(QStringLiteral("7"));
    if (cancel)
        (texture ? dialog.textureEdit : dialog.fileMntEdit)->setText(chosen);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    ChooserAnswer answer(cancel ? QString() : chosen);
    dialog.setFileChooser(answer.chooser());
    QTest::mouseClick(texture ? dialog.browseTextureButton : dialog.browseMntButton, Qt::LeftButton);
    QCOMPARE(answer.asked, 1);
    QCOMPARE((texture ? dialog.textureEdit : dialog.fileMntEdit)->text(), chosen);
    QCOMPARE(dialog.resZEdit->text(), expectedZ);
    QCOMPARE(dialog.resXYEdit->text(), expectedXY);
}

// The one test of the real file dialog: the default chooser, driven through
// the dialog's own signals, hands its file to the field.
void TestForms::browseThroughFileDialog()
{
    // A directory of its own beside the test, away from a busy /tmp, so the
    // dialog's model has one entry to load.
    QTemporaryDir dir(QCoreApplication::applicationDirPath()
                      + QStringLiteral("/filedialog-XXXXXX"));
    // If no folder can be made beside the test program, one in the system's usual temporary place
    // has to do.
    if (!dir.isValid())
        dir = QTemporaryDir();
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("relief.png"));
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
    }
    const QString chosen = QFileInfo(file).canonicalFilePath();

    LoadDialog dialog;
    dialog.fileMntEdit->setText(QStringLiteral("/typed/by/hand"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // Made before the click, because the click runs the file dialog to its end and returns
    // afterwards.
    FileDialogDriver driver(chosen);
    QTest::mouseClick(dialog.browseMntButton, Qt::LeftButton);
    // The order matters: a dialog that never opened is a failure, while one that opened but could
    // not be driven skips the test.
    QVERIFY(driver.shown);
    if (!driver.failure.isEmpty())
        QSKIP(qPrintable(driver.failure));
    QCOMPARE(dialog.fileMntEdit->text(), chosen);
    QVERIFY(dialog.isVisible());
}

void TestForms::typedTerrainSetsResolutions_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("leave");
    QTest::addColumn<QString>("expectedZ");
    QTest::addColumn<QString>("expectedXY");

    // One terrain file with the Z and the X, Y that the dialog should show after its path was
    // typed.
    struct Terrain {
        const char* file;
        const char* z;
        const char* xy;
    };
    // "0.3" and "7" are what the fields held before the path was typed.
    const Terrain terrains[] = {{"dem.tif", "1", "10"},
                                {"dem.asc", "1", "0.5"},
                                {"wide.tif", "1", "2.5; 0.75"},
                                {"picture.png", "0.3", "7"},
                                {"pipe.tif", "0.3", "7"},
                                {"missing.tif", "0.3", "7"}};
    // Six files, each left in four ways, make 24 rows. Two of the ways keep the dialog open and
    // two close it.
    for (const Terrain& t : terrains)
        for (const char* leave : {"Tab", "click in Z", "OK button", "Alt+O"})
            QTest::addRow("%s, %s", t.file, leave) << t.file << leave << t.z << t.xy;
}

// A path typed into the terrain field counts as much as a chosen one: an
// elevation raster typed there sets Z to 1 and its own cell size once the
// field is left, or at the latest when OK closes the dialog.
void TestForms::typedTerrainSetsResolutions()
{
    QFETCH(QString, file);
    QFETCH(QString, leave);
    QFETCH(QString, expectedZ);
    QFETCH(QString, expectedXY);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(file);
    // The missing file is never written, so the dialog meets a path that leads nowhere and must
    // leave the fields alone.
    if (!file.startsWith(QLatin1String("missing"))) {
        writeFixture(path);
        if (QTest::currentTestFailed())
            return;
    }

    LoadDialog dialog;
    // The extra parentheses keep this from being read as the declaration of a function. The
    // chooser answers with a cancel, and it is there so that the last line can show that typing
    // never opened it.
    ChooserAnswer answer((QString()));
    dialog.setFileChooser(answer.chooser());
    dialog.resZEdit->setText(QStringLiteral("0.3"));
    dialog.resXYEdit->setText(QStringLiteral("7"));
    QVERIFY(activate(dialog));
    dialog.fileMntEdit->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), dialog.fileMntEdit);
    // Real key events, as opposed to setText(), make the line edit behave as under a user's hands,
    // including what it reports when focus leaves it.
    QTest::keyClicks(dialog.fileMntEdit, path);
    // Nothing is probed while the path is half typed.
    QCOMPARE(dialog.resZEdit->text(), QStringLiteral("0.3"));

    const bool closes = leave == "OK button" || leave == "Alt+O";
    if (leave == "Tab") {
        QTest::keyClick(dialog.fileMntEdit, Qt::Key_Tab);
        // The next stop in the tab order is the browse button. Reaching it must not press it.
        QTRY_COMPARE(QApplication::focusWidget(), dialog.browseMntButton);
    } else if (leave == "click in Z") {
        QTest::mouseClick(dialog.resZEdit, Qt::LeftButton);
        QTRY_COMPARE(QApplication::focusWidget(), dialog.resZEdit);
    } else if (leave == "OK button") {
        QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    } else {
        // The shortcut works from inside the path field, so the field has not lost focus
        // beforehand and the dialog has to read the raster on the way out.
        QTest::keyClick(dialog.fileMntEdit, Qt::Key_O, Qt::AltModifier);
    }
    if (closes)
        QTRY_VERIFY(!dialog.isVisible());
    // A dialog still open reports 0, which is the value of Rejected, so the rows that keep it open
    // expect that.
    QCOMPARE(dialog.result(), closes ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(dialog.fileMntEdit->text(), path);
    QCOMPARE(dialog.resZEdit->text(), expectedZ);
    QCOMPARE(dialog.resXYEdit->text(), expectedXY);
    QCOMPARE(answer.asked, 0);
}

// Only a new path replaces the resolutions: what the user types after the
// raster's values came in stays, however often the path field is visited.
void TestForms::typedResolutionsOutliveTheirPath()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString dem = dir.filePath(QStringLiteral("dem.tif"));
    const QString wide = dir.filePath(QStringLiteral("wide.tif"));
    writeFixture(dem);
    writeFixture(wide);
    if (QTest::currentTestFailed())
        return;

    LoadDialog dialog;
    QVERIFY(activate(dialog));
    // A failed comparison inside this function and the next ends the function alone; the failure
    // is recorded, but the test goes on.
    auto typeInto = [](QLineEdit* edit, const QString& text) {
        edit->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), edit);
        edit->selectAll();
        QTest::keyClicks(edit, text);
    };
    auto leaveFor = [](QWidget* next) {
        next->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), next);
    };

    // Path typed and left: the raster's values replace the starting 0.1 and 1.
    typeInto(dialog.fileMntEdit, dem);
    leaveFor(dialog.resZEdit);
    QCOMPARE(dialog.resZEdit->text(), QStringLiteral("1"));
    QCOMPARE(dialog.resXYEdit->text(), QStringLiteral("10"));

    // The user's own 2 and 3 now stand in for the 1 and 10 of dem.tif and must survive the next
    // visit to the path field.
    typeInto(dialog.resZEdit, QStringLiteral("2"));
    typeInto(dialog.resXYEdit, QStringLiteral("3"));
    // The same path typed again over itself is no new path.
    typeInto(dialog.fileMntEdit, dem);
    leaveFor(dialog.textureEdit);
    QCOMPARE(dialog.resZEdit->text(), QStringLiteral("2"));
    QCOMPARE(dialog.resXYEdit->text(), QStringLiteral("3"));

    // A different path is a new one, so the 2 and 3 give way to the values of wide.tif.
    typeInto(dialog.fileMntEdit, wide);
    leaveFor(dialog.textureEdit);
    QCOMPARE(dialog.resZEdit->text(), QStringLiteral("1"));
    QCOMPARE(dialog.resXYEdit->text(), QStringLiteral("2.5; 0.75"));

    // Accepting must not read the raster again, which would turn the 4 back into 1.
    typeInto(dialog.resZEdit, QStringLiteral("4"));
    QTest::keyClick(dialog.resZEdit, Qt::Key_O, Qt::AltModifier);
    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.resZEdit->text(), QStringLiteral("4"));
    QCOMPARE(dialog.resXYEdit->text(), QStringLiteral("2.5; 0.75"));
}

void TestForms::remembersAcceptedValues_data()
{
    using Action = DialogAction;
    // The first column is the way the dialog is closed; the second tells whether its values should
    // reach the next dialog. Only the two ways that accept it do so.
    QTest::addColumn<Action>("closeDialog");
    QTest::addColumn<bool>("remembered");

    QTest::newRow("OK button") << Action([](LoadDialog& d) {
        QTest::mouseClick(d.okButton, Qt::LeftButton);
    }) << true;
    QTest::newRow("Alt+O") << Action([](LoadDialog& d) {
        QTest::keyClick(d.resZEdit, Qt::Key_O, Qt::AltModifier);
    }) << true;
    QTest::newRow("Cancel button") << Action([](LoadDialog& d) {
        QTest::mouseClick(d.cancelButton, Qt::LeftButton);
    }) << false;
    QTest::newRow("Escape") << Action([](LoadDialog& d) {
        QTest::keyClick(d.resZEdit, Qt::Key_Escape);
    }) << false;
    QTest::newRow("window closed") << Action([](LoadDialog& d) { d.close(); }) << false;
}

// The next dialog of the run opens with what the user last accepted; a
// dialog closed any other way leaves that as it was.
void TestForms::remembersAcceptedValues()
{
    using Action = DialogAction;
    QFETCH(Action, closeDialog);
    QFETCH(bool, remembered);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString dem = dir.filePath(QStringLiteral("dem.tif"));
    writeFixture(dem);
    if (QTest::currentTestFailed())
        return;
    // This file is never written. The texture path is remembered as text, whether or not it leads
    // to a file.
    const QString texture = dir.filePath(QStringLiteral("photo.jpg"));

    {
        LoadDialog first;
        first.fileMntEdit->setText(dem);
        first.textureEdit->setText(texture);
        // OK must keep 0.25 and "2; 3" even though the terrain field names a raster whose own
        // values are 1 and 10.
        first.resZEdit->setText(QStringLiteral("0.25"));
        first.resXYEdit->setText(QStringLiteral("2; 3"));
        QVERIFY(activate(first));
        closeDialog(first);
        // Alt+O clicks the button a moment later, so the dialog has to be seen closed before the
        // next one is built and reads the remembered values.
        QTRY_VERIFY(!first.isVisible());
    }
    {
        LoadDialog second;
        // When nothing was accepted the second dialog shows the starting values, since init() has
        // cleared those of earlier tests.
        QCOMPARE(second.fileMntEdit->text(), remembered ? dem : QString());
        QCOMPARE(second.textureEdit->text(), remembered ? texture : QString());
        QCOMPARE(second.resZEdit->text(), remembered ? QStringLiteral("0.25") : QStringLiteral("0.1"));
        QCOMPARE(second.resXYEdit->text(), remembered ? QStringLiteral("2; 3") : QStringLiteral("1"));
        if (!remembered)
            return;
        // The raster's own values came with the path and were changed by
        // the user: touching the path without changing it keeps the change.
        QVERIFY(activate(second));
        second.fileMntEdit->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), second.fileMntEdit);
        // The last letter is deleted and typed again. The text changes on the way but ends as the
        // same path, which must not count as a new one.
        QTest::keyClick(second.fileMntEdit, Qt::Key_End);
        QTest::keyClick(second.fileMntEdit, Qt::Key_Backspace);
        QTest::keyClicks(second.fileMntEdit, dem.right(1));
        second.textureEdit->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), second.textureEdit);
        QCOMPARE(second.resZEdit->text(), QStringLiteral("0.25"));
        QCOMPARE(second.resXYEdit->text(), QStringLiteral("2; 3"));
        // A change that is then rejected, so the third dialog must still show the texture accepted
        // in the first.
        second.textureEdit->setText(QStringLiteral("other.jpg"));
        second.reject();
    }
    LoadDialog third;
    QCOMPARE(third.textureEdit->text(), texture);
}

// The chooser starts where the user last found a file in this run, or in
// the folder of a terrain path typed and accepted, and always offers the
// readable formats before all files.
void TestForms::chooserStartsInLastFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("a")));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("b")));
    const QString folderA = QFileInfo(dir.filePath(QStringLiteral("a"))).absoluteFilePath();
    const QString folderB = QFileInfo(dir.filePath(QStringLiteral("b"))).absoluteFilePath();

    {
        LoadDialog first;
        ChooserAnswer answer(folderA + QStringLiteral("/relief.png"));
        first.setFileChooser(answer.chooser());
        QTest::mouseClick(first.browseMntButton, Qt::LeftButton);
        QCOMPARE(answer.asked, 1);
        // No folder is known yet, because init() has made this the first dialog of a run.
        QCOMPARE(answer.folder, QString());
        verifyFilter(answer.filter);
        // From here the same chooser answers with a cancel. The folder it is offered was learnt
        // from the terrain button and serves the texture button as well.
        answer.path.clear();
        QTest::mouseClick(first.browseTextureButton, Qt::LeftButton);
        QCOMPARE(answer.asked, 2);
        QCOMPARE(answer.folder, folderA);
        verifyFilter(answer.filter);
        // Closed without OK: the folder is kept all the same.
    }
    {
        LoadDialog second;
        ChooserAnswer answer((QString()));
        second.setFileChooser(answer.chooser());
        QTest::mouseClick(second.browseTextureButton, Qt::LeftButton);
        // A new dialog still knows folder a, although the one that found it was never accepted.
        // The fields are forgotten in that case, the folder is not.
        QCOMPARE(answer.folder, folderA);
        QVERIFY(activate(second));
        second.fileMntEdit->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), second.fileMntEdit);
        second.fileMntEdit->selectAll();
        // The typed file does not exist; the folder part of the path is what counts. It takes over
        // from folder a once the dialog is accepted.
        QTest::keyClicks(second.fileMntEdit, folderB + QStringLiteral("/typed.png"));
        second.accept();
    }
    LoadDialog third;
    ChooserAnswer answer((QString()));
    third.setFileChooser(answer.chooser());
    QTest::mouseClick(third.browseMntButton, Qt::LeftButton);
    QCOMPARE(answer.folder, folderB);
}

// The toolkit's own file dialog, the default chooser, is opened in the
// last folder with the formats' filter first.
void TestForms::fileDialogOffersFilterAndFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();

    LoadDialog dialog;
    ChooserAnswer answer(folder + QStringLiteral("/relief.png"));
    dialog.setFileChooser(answer.chooser());
    QTest::mouseClick(dialog.browseMntButton, Qt::LeftButton);
    // An empty function puts the default chooser back, which is the one under test.
    dialog.setFileChooser({});
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    FileDialogSpy spy;
    QTest::mouseClick(dialog.browseTextureButton, Qt::LeftButton);
    QVERIFY(spy.shown);
    // Both sides are made canonical, so a temporary folder reached through a symbolic link still
    // compares equal.
    QCOMPARE(QFileInfo(spy.folder).canonicalFilePath(), folder);
    // The dialog gives its filters as a list; joined again they have the form that verifyFilter()
    // takes apart.
    verifyFilter(spy.filters.join(QStringLiteral(";;")));
    // Rejected: the texture field keeps what it had.
    QCOMPARE(dialog.textureEdit->text(), QString());
}

void TestForms::dialogResult_data()
{
    using Action = DialogAction;
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("expected");

    QTest::newRow("OK button") << Action([](LoadDialog& d) {
        QTest::mouseClick(d.okButton, Qt::LeftButton);
    }) << int(QDialog::Accepted);
    // Empty resolutions do not keep the dialog open: OK accepts without judging the fields.
    QTest::newRow("OK with empty fields") << Action([](LoadDialog& d) {
        d.resXYEdit->clear();
        d.resZEdit->clear();
        QTest::mouseClick(d.okButton, Qt::LeftButton);
    }) << int(QDialog::Accepted);
    QTest::newRow("Alt+O") << Action([](LoadDialog& d) {
        QTest::keyClick(d.fileMntEdit, Qt::Key_O, Qt::AltModifier);
    }) << int(QDialog::Accepted);
    QTest::newRow("accept slot") << Action([](LoadDialog& d) {
        // Called by name through the meta-object, so accept has to remain a slot.
        QMetaObject::invokeMethod(&d, "accept");
    }) << int(QDialog::Accepted);
    QTest::newRow("Cancel button") << Action([](LoadDialog& d) {
        QTest::mouseClick(d.cancelButton, Qt::LeftButton);
    }) << int(QDialog::Rejected);
    QTest::newRow("Alt+C") << Action([](LoadDialog& d) {
        QTest::keyClick(d.fileMntEdit, Qt::Key_C, Qt::AltModifier);
    }) << int(QDialog::Rejected);
    QTest::newRow("Escape") << Action([](LoadDialog& d) {
        QTest::keyClick(d.fileMntEdit, Qt::Key_Escape);
    }) << int(QDialog::Rejected);
    // Closing the window counts as a rejection, the same as Cancel and Escape.
    QTest::newRow("window closed") << Action([](LoadDialog& d) { d.close(); })
                                   << int(QDialog::Rejected);
}

void TestForms::dialogResult()
{
    using Action = DialogAction;
    QFETCH(Action, action);
    QFETCH(int, expected);

    LoadDialog dialog;
    dialog.fileMntEdit->setText(QStringLiteral("/data/relief.png"));
    dialog.resZEdit->setText(QStringLiteral("not a number"));
    bool stillOpen = false;
    // exec() blocks, so the action is queued beforehand and runs inside the dialog's own event
    // loop.
    QTimer::singleShot(0, &dialog, [&] {
        dialog.activateWindow();
        // A missing activation is only reported. The action is still tried, and the result decides
        // the test.
        if (!QTest::qWaitForWindowActive(&dialog))
            qWarning("the load dialog never became active");
        action(dialog);
        // A shortcut animates its button and clicks it a moment later. A
        // dialog the action failed to close must not hang the test.
        if (!QTest::qWaitFor([&] { return !dialog.isVisible(); }, 2000)) {
            stillOpen = true;
            // Ends exec() with a value that is neither Accepted nor Rejected; the flag set before
            // it makes the test fail with the real reason.
            dialog.done(-1);
        }
    });
    const int result = dialog.exec();
    QVERIFY(!stillOpen);
    QCOMPARE(result, expected);
    QCOMPARE(dialog.result(), expected);
    // Closing clears nothing: the caller reads the fields afterwards.
    QCOMPARE(dialog.fileMntEdit->text(), QStringLiteral("/data/relief.png"));
}

void TestForms::focusFollowsCreationOrder()
{
    LoadDialog dialog;
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // The fields and buttons in the order Tab should visit them. Labels take no focus and are left
    // out.
    const QList<QWidget*> expected = {dialog.fileMntEdit, dialog.browseMntButton,
                                      dialog.textureEdit, dialog.browseTextureButton,
                                      dialog.resXYEdit, dialog.resZEdit,
                                      dialog.okButton, dialog.cancelButton};
    dialog.fileMntEdit->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), dialog.fileMntEdit);
    // Eight presses for eight widgets: presses 1 to 7 lead to entries 1 to 7, and the eighth gives
    // 8 % 8 = 0, so Tab on the cancel button must come back to the first field.
    for (int i = 1; i <= expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected[i % expected.size()]);
    }
}

// Widgets need a full QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(TestForms)
#include "tst_forms.moc"
