#pragma once
// One AI request on a thread of its own: DeepInfra's OpenAI-compatible chat completions, or a
// local Ollama server. Reports chunks of the answer, or one user-facing error.

#include <QString>
#include <QThread>

#include <atomic>

#include "state/settings.h"

inline constexpr const char* DEEPINFRA_API_URL =
    "https://api.deepinfra.com/v1/openai/chat/completions";

class AIWorker : public QThread {
    Q_OBJECT
public:
    AIWorker(QString text, QString action_prompt, QString action_name, QString api_key,
             QString model = "meta-llama/Llama-2-7b-chat-hf", bool enable_streaming = true,
             bool use_ollama = false, QString ollama_url = DEFAULT_OLLAMA_URL);

    // How many requests are running in this process right now. A request cannot be cancelled; at
    // quit the program ends without waiting for one that still runs.
    static int running_count();

    // Test seams: the cloud endpoint and the transfer time-out (30 s in the program).
    void set_endpoint_for_tests(const QString& url) { _endpoint = url; }
    void set_timeout_for_tests(int ms) { _timeout_ms = ms; }

    const QString text;
    const QString action_prompt;
    const QString action_name;
    const QString api_key;
    const QString model;
    const bool enable_streaming;
    const bool use_ollama;
    const QString ollama_url;

signals:
    void result_ready(const QString& chunk);
    void error_occurred(const QString& message);

protected:
    void run() override;

private:
    void _run_deepinfra();
    void _run_ollama();

    QString _endpoint = DEEPINFRA_API_URL;
    int _timeout_ms = 30000;
    static std::atomic<int> _running;
};
