// Placeholder until the request engine lands.
#include "ai/ai_worker.h"
AIWorker::AIWorker(QString t, QString ap, QString an, QString k, QString m, bool s, bool o,
                   QString u)
    : text(std::move(t)), action_prompt(std::move(ap)), action_name(std::move(an)),
      api_key(std::move(k)), model(std::move(m)), enable_streaming(s), use_ollama(o),
      ollama_url(std::move(u)) {}
void AIWorker::run() {}
void AIWorker::_run_deepinfra() {}
void AIWorker::_run_ollama() {}
