/*
 * Polls every 20 ms until a modal widget is active, then stops and frees the timer before acting
 * on it once.
 */
#include "support/modal.h"

#include <QApplication>

QTimer* when_modal(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(modal);
        }
    });
    timer->start(20);
    return timer;
}
