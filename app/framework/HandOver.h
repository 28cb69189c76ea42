// Events handed to another thread through Qt's event queue. The queue's locks are Qt's
// own, which ThreadSanitizer cannot see (Qt is not built with it), so the poster marks
// each hand-over and the receiving thread marks taking it over: the checker then knows
// that all the poster did before posting comes first. Outside such a build the marks
// cost nothing.
#pragma once
#include <QEvent>

#include <functional>

class QObject;

// Posts e to receiver (any thread); Qt owns it from here on.
void PostHandedOver(QObject* receiver, QEvent* e);
// The receiving thread has e: called before anything of it is read.
void TakeOver(const QEvent* e);

// A call run on the receiver's thread by the receiver's event().
class CCallEvent : public QEvent {
public:
    static const QEvent::Type kType;
    explicit CCallEvent(std::function<void()> call) : QEvent(kType), fn(std::move(call)) {}
    std::function<void()> fn;
};
