#include "app/batchrun.h"
#include "app/corvellemainwindow.h"

#include <QApplication>
#include <QOpenGLContext>

#include <clocale>
#include <cstdio>

namespace {

// Whether a default OpenGL context can be made on this display.
bool hasOpenGL()
{
    QOpenGLContext context;
    return context.create();
}

// The toolkit takes the user's locale for the C library too; numbers in
// files (CSV, ASCII grids) and in typed fields must keep the point.
void nameApplication()
{
    std::setlocale(LC_NUMERIC, "C");
    QCoreApplication::setApplicationName(QStringLiteral("morvadan"));
    QCoreApplication::setApplicationVersion(QStringLiteral(MORVADAN_VERSION));
}

} // namespace

int main(int argc, char** argv)
{
    // A batch run and a request for help need no display: no toolkit GUI.
    if (wantsBatch(argc, argv) || wantsInformation(argc, argv)) {
        QCoreApplication app(argc, argv);
        nameApplication();
        return batchMain(app.arguments());
    }
    QApplication app(argc, argv);
    nameApplication();
    WindowOptions options;
    QString error;
    if (!parseWindowOptions(app.arguments(), options, error)) {
        std::fprintf(stderr, "morvadan: %s\n", error.toLocal8Bit().constData());
        return 2;
    }
    if (!hasOpenGL()) {
        qWarning("This system has no OpenGL support. Exiting.");
        return -1;
    }
    CorvelleMainWindow window;
    window.resize(800, 600);
    window.show();
    if (!options.terrain.isEmpty())
        window.openTerrain(options.terrain, options.z, options.texture);
    return app.exec();
}
