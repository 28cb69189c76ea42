/*
 * Folds a burst of events into one callback. The filter on the application object sees events
 * before their receivers do and arms a zero-interval single-shot timer, and requests made while
 * that timer is armed add nothing. The constructor makes the first request itself, so the callback
 * also runs once at the start.
 */
#include "app/framework/IdleProcessor.h"

#include "app/framework/HandOver.h"

#include <QCoreApplication>
#include <QEvent>

CIdleProcessor::CIdleProcessor(std::function<void()> onIdle) : m_onIdle(std::move(onIdle))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { m_onIdle(); });
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    Request();
}

CIdleProcessor::~CIdleProcessor()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

void CIdleProcessor::Request()
{
    if (!m_timer.isActive())
        m_timer.start();
}

bool CIdleProcessor::eventFilter(QObject* watched, QEvent* e)
{
    TakeOver(e);  // it sees every event first, those posted by workers among them
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::Drop:
    case QEvent::Show:
    case QEvent::Close:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::MetaCall:
        Request();
        break;
    // The timer's own event comes through here too. It requests nothing, or each run of the
    // callback would bring on the next.
    default:
        // Posted messages and the work queued by other threads.
        if (e->type() >= QEvent::User && e->type() <= QEvent::MaxUser)
            Request();
        break;
    }
    return QObject::eventFilter(watched, e);
}
