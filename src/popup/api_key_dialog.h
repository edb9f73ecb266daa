#pragma once
// The small frameless dialog that asks for the DeepInfra API key.

#include <QDialog>
#include <QFrame>
#include <QLineEdit>
#include <QPoint>
#include <optional>

class APIKeyDialog : public QDialog {
    Q_OBJECT
public:
    APIKeyDialog();

    QString get_key() const;
    // "Continue with Ollama" was chosen.
    bool chose_ollama() const { return _chose_ollama; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void choose_ollama();

    QFrame* outer;
    QLineEdit* field;
    bool _chose_ollama = false;
    void clear_key();

    std::optional<QPoint> _drag_pos;
};
