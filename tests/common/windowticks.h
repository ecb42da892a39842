#ifndef WINDOWTICKS_H
#define WINDOWTICKS_H

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimerEvent>

// Ticks of the main window sent by a test, told apart from its own timer.
constexpr int testTimerId = 424242;

// Swallows the window's own 25 ms timer events, so that only the ticks a test
// sends run.
class RealTimerBlocker : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        return event->type() == QEvent::Timer
            && static_cast<QTimerEvent*>(event)->timerId() != testTimerId;
    }
};

// Runs count ticks of the window, one after the other.
inline void tick(QObject& window, int count = 1)
{
    for (int i = 0; i < count; ++i) {
        QTimerEvent event(testTimerId);
        QCoreApplication::sendEvent(&window, &event);
    }
}

#endif
