#include "app/batchrun.h"
#include "app/corvellemainwindow.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QOpenGLContext>
#include <QTranslator>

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

// The toolkit's own dialogs and buttons (file chooser, message boxes) in
// French like the rest of the window, when the toolkit's translations are
// installed; without them they stay in English. The program's own texts are
// in contexts of their own, which the toolkit's file does not translate.
void speakFrench(QApplication& app, QTranslator& translator)
{
    if (translator.load(QStringLiteral("qtbase_fr"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&translator);
}

} // namespace

int main(int argc, char** argv)
{
    // A batch run and a request for help need no display: no toolkit GUI.
    // Pictures need the toolkit's fonts, drawn offscreen: still no display.
    if (wantsBatch(argc, argv) && wantsPictures(argc, argv) && !wantsInformation(argc, argv)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        nameApplication();
        return batchMain(app.arguments());
    }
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
    // Installed after the options are read, so that a usage error reads as
    // the batch run's do.
    QTranslator toolkitFrench;
    speakFrench(app, toolkitFrench);
    CorvelleMainWindow window;
    window.resize(800, 600);
    window.show();
    if (!options.terrain.isEmpty())
        window.openTerrain(options.terrain, options.z, options.texture);
    return app.exec();
}
