#pragma once
// The model combo box of the settings view: shows the models the provider offers with the stored
// one current, stores the user's choice, and asks for a custom cloud model's name.

#include <QComboBox>

class ModelCatalog;
class SettingsStore;

class ModelSelector : public QComboBox {
    Q_OBJECT
public:
    ModelSelector(SettingsStore& store, ModelCatalog& catalog, QWidget* parent = nullptr);

protected:
    // Inside a scrolled list the wheel scrolls the list unless the box has the keyboard focus.
    void wheelEvent(QWheelEvent* event) override;

private:
    void rebuild();
    void on_chosen(int index);
    void choose(const QString& model);

    SettingsStore& _store;
    ModelCatalog& _catalog;
};
