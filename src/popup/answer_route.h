#pragma once
// Where an answer's text comes from and where the answer goes. An action runs on the copied text
// or on the selection of the application the user works in, copied through the selection bridge
// while the popup waits. An answer made from a selection can go back over it: "Replace
// selection", or at once for an action that replaces without asking.

#include <QObject>
#include <QString>
#include <optional>

#include "state/settings_store.h"

class AnswerSession;
class PopupWindow;
class SelectionBridge;

class AnswerRoute : public QObject {
    Q_OBJECT
public:
    AnswerRoute(AnswerSession& session, SelectionBridge& bridge, PopupWindow& window,
                QObject* parent = nullptr);

    // Runs `action` on the clipboard's text or on the selection. Nothing happens while a copy
    // or paste runs, nor for a click with nothing to send.
    void run(const Action& action, bool on_selection);
    // Pastes the whole answer into the window its text came from.
    void replace_selection();

signals:
    // A paste failed while the popup was hidden: it comes back to say so.
    void show_requested();

private:
    void capture(const Action& action);
    void on_captured(const QString& text);
    void on_completed(bool whole);
    void offer_answer_tools(bool whole);

    AnswerSession& _session;
    SelectionBridge& _bridge;
    PopupWindow& _window;
    // The action waiting for its selection, and whether the answer is made from a selection.
    std::optional<Action> _pending;
    bool _on_selection = false;
};
