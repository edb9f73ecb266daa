#pragma once
// The models the current provider offers: the fixed cloud catalogue, the models installed on the
// Ollama server, or those the active profile's service lists, listed in the background. Keeps
// the stored model one the built-in provider has.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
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

    // Gives the key of a profile by name, for listing its service's models.
    void set_key_source(std::function<QString(const QString&)> keys) { _keys = std::move(keys); }

    // Test seam: the listing's time bound (5 s in the program).
    void set_listing_timeout_ms(int ms);

signals:
    void changed();

private:
    void on_listed(const QString& url, const QStringList& models);
    // The address whose models are listed: the active profile's, or the Ollama server's; empty
    // for the fixed cloud catalogue.
    QString listing_address() const;

    SettingsStore& _store;
    OllamaModelLister* _lister;
    QString _listing_url;
    std::function<QString(const QString&)> _keys;
    State _state = State::Ready;
    QStringList _models;
};
