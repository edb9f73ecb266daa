#pragma once
// The models the current provider offers: the fixed cloud catalogue, or the models installed on
// the Ollama server, listed in the background. Keeps the stored model one the provider has.

#include <QObject>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

class OllamaModelLister;
class SettingsStore;

// The cloud model catalogue: category -> model ids, in order.
const std::vector<std::pair<QString, QStringList>>& model_list();
inline constexpr const char* DEFAULT_DEEPINFRA_MODEL = "deepseek-ai/DeepSeek-V4-Flash";
inline constexpr const char* DEFAULT_OLLAMA_MODEL = "qwen3:8b";

// Every cloud model of the catalogue, in order.
QStringList cloud_models();

class ModelCatalog : public QObject {
    Q_OBJECT
public:
    enum class State { Loading, Ready, Empty };

    explicit ModelCatalog(SettingsStore& store, QObject* parent = nullptr);
    ~ModelCatalog() override;

    // Cloud: the catalogue, and a stored model that is no choice of the user's becomes the
    // default. Ollama: lists the server's models unless a listing of that address runs.
    void refresh();
    // Ends a running listing at once.
    void abort();

    State state() const { return _state; }
    // Cloud model ids, or the installed Ollama models in the server's order.
    QStringList models() const { return _models; }

    // Test seam: the listing's time bound (5 s in the program).
    void set_listing_timeout_ms(int ms);

signals:
    void changed();

private:
    void on_listed(const QString& url, const QStringList& models);

    SettingsStore& _store;
    OllamaModelLister* _lister;
    QString _listing_url;
    State _state = State::Ready;
    QStringList _models;
};
