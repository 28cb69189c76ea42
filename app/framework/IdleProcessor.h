// Idle processing: once the events of a burst of user input or posted messages have
// been handled, the callback runs once. Painting and timers alone never wake it, so
// an idle program stays idle.
#pragma once
#include <QObject>
#include <QTimer>

#include <functional>

class CIdleProcessor : public QObject {
public:
    explicit CIdleProcessor(std::function<void()> onIdle);
    ~CIdleProcessor() override;
    void Request();  // run the callback after the events now queued
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    std::function<void()> m_onIdle;
    QTimer m_timer;
};
