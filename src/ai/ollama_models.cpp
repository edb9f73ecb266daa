// Placeholder until the request engine lands.
#include "ai/ollama_models.h"
QStringList fetch_ollama_models(const QString&, int) {
    return {};
}
OllamaModelsFetchWorker::OllamaModelsFetchWorker(QString url) : ollama_url(std::move(url)) {}
void OllamaModelsFetchWorker::run() {
    emit models_fetched(fetch_ollama_models(ollama_url));
}
