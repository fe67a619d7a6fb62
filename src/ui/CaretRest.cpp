/*
 * Stops the text caret blinking, through Qt's application-wide flash time, after a spell without
 * input. The application's event filter sees each key press, click, focus or input-method event,
 * wakes the caret and restarts the timer. A tick leads to Rest, which stops the timer, so nothing
 * ticks while the caret rests.
 */
#include "CaretRest.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

namespace vn47p {

CaretRest::CaretRest(ITimeSource &time, int restAfterMs, QObject *parent)
    : QObject(parent), m_timer(time.createTimer(this)), m_flashMs(QGuiApplication::styleHints()->cursorFlashTime()) {
    m_timer->setInterval(restAfterMs);
    connect(m_timer.get(), &ITimer::tick, this, &CaretRest::Rest);
    m_timer->start();
    QCoreApplication::instance()->installEventFilter(this);
}

CaretRest::~CaretRest() {
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
    Wake();
}

bool CaretRest::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::FocusIn:
    case QEvent::InputMethod:
        Wake();
        m_timer->start();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void CaretRest::Rest() {
    m_timer->stop();
    // A platform value of 0 or below already means a steady caret, so there is nothing for Wake to
    // restore.
    if (m_resting || m_flashMs <= 0)
        return;
    m_resting = true;
    // A flash time of 0 is Qt's caret that does not blink, drawn steadily.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}

void CaretRest::Wake() {
    if (!m_resting)
        return;
    m_resting = false;
    QGuiApplication::styleHints()->setCursorFlashTime(m_flashMs);
}

} // namespace vn47p
