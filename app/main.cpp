#include "app/corvellemainwindow.h"

#include <QApplication>
#include <QOpenGLContext>

namespace {

// Whether a default OpenGL context can be made on this display.
bool hasOpenGL()
{
    QOpenGLContext context;
    return context.create();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (!hasOpenGL()) {
        qWarning("This system has no OpenGL support. Exiting.");
        return -1;
    }
    CorvelleMainWindow window;
    window.resize(800, 600);
    window.show();
    return app.exec();
}
