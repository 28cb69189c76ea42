/*
 * Marks the event's address as released before posting and acquired on receipt, when built for
 * ThreadSanitizer.
 */
#include "app/framework/HandOver.h"

#include <QCoreApplication>

#ifdef __SANITIZE_THREAD__
#include <sanitizer/tsan_interface.h>
#endif

const QEvent::Type CCallEvent::kType = QEvent::Type(QEvent::User + 18);

void PostHandedOver(QObject* receiver, QEvent* e)
{
#ifdef __SANITIZE_THREAD__
    // Must come before postEvent: once posted, e may already be handled and deleted.
    __tsan_release(e);
#endif
    QCoreApplication::postEvent(receiver, e);
}

void TakeOver([[maybe_unused]] const QEvent* e)
{
#ifdef __SANITIZE_THREAD__
    __tsan_acquire(const_cast<QEvent*>(e));
#endif
}
