// Imports an N x N heightmap (with an N x N texture) into the real main
// window, runs ten ticks of rain and propagation and paints it, then reports
// how much memory that took: the peak and the resident size afterwards, and
// both per cell. scripts/memory runs it for several sizes.
//   morvadan-memory N [RASTER]   (RASTER: an N x N elevation raster to import
//                                 instead of the heightmap, with Z = 1)

#include "app/corvellemainwindow.h"
#include "forms/controlbase.h"
#include "forms/loaddialog.h"
#include "terrain/terraingrid.h"
#include "view/terrainview.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <QTimerEvent>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// A field of /proc/self/status in kB (VmRSS: resident now, VmHWM: peak).
long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size() + 1));
    return -1;
}

// Starts a new peak from the current resident size.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

QImage relief(int n)
{
    QImage image(n, n, QImage::Format_RGB32);
    for (int y = 0; y < n; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < n; ++x) {
            const int g = (x * 7 + y * 3 + (x * y) % 61) % 256;
            row[x] = qRgb(g, g, g);
        }
    }
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 1024;
    QTemporaryDir dir;
    const bool raster = argc > 2;
    const QString terrainPath = raster ? QString::fromLocal8Bit(argv[2]) : dir.filePath("terrain.png");
    const QString texturePath = dir.filePath("texture.png");
    if ((!raster && !relief(n).save(terrainPath)) || !relief(n).save(texturePath)) {
        std::fprintf(stderr, "cannot write the test images\n");
        return 1;
    }

    CorvelleMainWindow window;
    window.resize(800, 600);
    window.show();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    resetPeak();
    const long before = statusKb("VmRSS:");

    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(50, [&] {
        auto* dialog = qobject_cast<LoadDialog*>(QApplication::activeModalWidget());
        dialog->fileMntEdit->setText(terrainPath);
        dialog->textureEdit->setText(texturePath);
        if (raster)
            dialog->resZEdit->setText(QStringLiteral("1"));
        dialog->okButton->click();
    });
    window.slotLoadMnt();
    const qint64 importMs = clock.restart();
    if (window.grid->width != n) {
        std::fprintf(stderr, "import failed\n");
        return 1;
    }

    window.controlPanel->sliderPluie->setValue(100);
    window.controlPanel->simButton->setChecked(true);
    for (int i = 0; i < 10; ++i) {
        QTimerEvent tick(1);
        QCoreApplication::sendEvent(&window, &tick);
    }
    const qint64 ticksMs = clock.restart();
    window.view->grabFramebuffer();
    const qint64 paintMs = clock.restart();

    const long peak = statusKb("VmHWM:");
    const long after = statusKb("VmRSS:");
    const double cells = double(n) * n;
    std::printf("%5d x %-5d  peak +%7.0f MiB (%5.0f B/cell)  resident +%7.0f MiB (%5.0f B/cell)"
                "  import %lld ms, 10 ticks %lld ms, paint %lld ms\n",
                n, n, (peak - before) / 1024.0, (peak - before) * 1024.0 / cells,
                (after - before) / 1024.0, (after - before) * 1024.0 / cells, importMs, ticksMs,
                paintMs);
    return 0;
}
