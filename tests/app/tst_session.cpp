// A whole program session as a user has it, in one process: start, import a
// terrain with its texture through the dialog, switch to both test terrains
// while it rains, quit from the menu. Run under LeakSanitizer, the process
// must end without a leak of the program's own.

#include "app/corvellemainwindow.h"
#include "common/gldriver.h"
#include "forms/controlbase.h"
#include "forms/loaddialog.h"
#include "io/resultfiles.h"
#include "terrain/terraingrid.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// Counts failed checks across the whole run. The steps run later, from timers inside the event
// loop, so they report here and main turns the total into the exit status.
int failures = 0;

// Reports and carries on, so one run can show several failures. A caller that needs the condition
// to hold must still test it itself, as the dialog step does.
void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

// Both indexes are zero-based positions and must exist; reordering the menus changes which action
// a step triggers.
QAction* menuAction(CorvelleMainWindow& window, int menu, int item)
{
    return window.menuBar()->actions()[menu]->menu()->actions()[item];
}

// The user's steps, each after the previous one has had time to show.
void runScript(CorvelleMainWindow& window, const QTemporaryDir& dir)
{
    const QString terrain = dir.filePath("terrain.png");
    const QString texture = dir.filePath("texture.png");
    // The lambdas run after this function has returned, so the paths are captured by value, while
    // window and dir are references that must outlive the event loop.
    const std::function<void()> steps[] = {
        [&window] {
            keepOpenGLDriverLoaded();
            window.controlPanel->sliderPluie->setValue(150);
            window.controlPanel->simButton->click();
        },
        [&window, terrain, texture] {
            // Armed before the trigger below, because the modal dialog holds up this step until it
            // closes; the timer fires while it is open and fills it in.
            QTimer::singleShot(100, [terrain, texture] {
                auto* dialog = qobject_cast<LoadDialog*>(QApplication::activeModalWidget());
                check(dialog != nullptr, "the load dialog opens");
                if (!dialog)
                    return;
                dialog->fileMntEdit->setText(terrain);
                dialog->textureEdit->setText(texture);
                dialog->okButton->click();
            });
            menuAction(window, 0, 0)->trigger();
            // 40 by 30 is the size of the terrain image that main writes.
            check(window.grid->width == 40 && window.grid->height == 30, "the terrain is imported");
        },
        [&window, &dir] {
            window.pinProbe(10, 10);
            window.maxDepthAction->setChecked(true);
            for (ResultLayer layer : {ResultLayer::Altitude, ResultLayer::Depth,
                                      ResultLayer::MaxDepth, ResultLayer::Surface}) {
                check(window.exportLayer(layer, dir.filePath(layerName(layer)) + ".tif"),
                      "a layer is exported as GeoTIFF");
                check(window.exportLayer(layer, dir.filePath(layerName(layer)) + ".asc"),
                      "a layer is exported as ASCII grid");
            }
            check(window.exportView(dir.filePath("view.png")), "the view is exported");
            check(window.exportBudget(dir.filePath("budget.csv")), "the budget is exported");
            check(window.exportHydrographs(dir.filePath("probes.csv")), "the probes are exported");
        },
        [&window] { menuAction(window, 1, 1)->trigger(); },
        [&window] { window.slotDry(); },
        [&window] { menuAction(window, 1, 0)->trigger(); },
        [&window] {
            check(window.iterationCount > 0, "the simulation ran");
            menuAction(window, 0, 2)->trigger();
        },
    };
    int delay = 0;
    // The first step is due at 400 ms, the second at 800 and the seventh, which quits, at 2800.
    // Each timer keeps its own copy of the step.
    for (const auto& step : steps)
        QTimer::singleShot(delay += 400, &window, step);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QImage terrain(40, 30, QImage::Format_RGB32);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            terrain.setPixel(x, y, qRgb(x * 6, x * 6, y * 8));
    QImage texture(16, 16, QImage::Format_RGB32);
    texture.fill(qRgb(180, 120, 60));
    check(terrain.save(dir.filePath("terrain.png")) && texture.save(dir.filePath("texture.png")),
          "fixtures are written");

    int result = 0;
    {
        // The inner scope destroys the window before the result is checked and while app still
        // exists, as widgets require.
        CorvelleMainWindow window;
        window.resize(800, 600);
        window.show();
        // Only schedules the steps; nothing happens until exec runs the loop.
        runScript(window, dir);
        result = app.exec();
    }
    check(result == 0, "the event loop ends with 0 after Exit");
    std::printf("%s\n", failures == 0 ? "session passed" : "session failed");
    return failures == 0 ? 0 : 1;
}
