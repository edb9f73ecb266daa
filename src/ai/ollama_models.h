#pragma once
// Listing the models installed on an Ollama server.

#include <QString>
#include <QStringList>
#include <QThread>

// Sorted model names of the server at `ollama_url`; an empty list on any failure (logged).
// Blocks for at most `timeout_ms`.
QStringList fetch_ollama_models(const QString& ollama_url, int timeout_ms = 5000);

class OllamaModelsFetchWorker : public QThread {
    Q_OBJECT
public:
    explicit OllamaModelsFetchWorker(QString ollama_url);

    const QString ollama_url;

signals:
    void models_fetched(const QStringList& models);

protected:
    void run() override;
};
