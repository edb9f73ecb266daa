#pragma once
// Driving modal dialogs from tests: the dialog's own event loop runs the action.

#include <QTimer>
#include <QWidget>
#include <functional>

// Runs `act` on the next modal dialog once it is open. Delete the returned timer to stop waiting.
QTimer* when_modal(std::function<void(QWidget*)> act);
