#pragma once
// Polls the system clipboard every 500 ms and announces each newly copied non-blank text.

#include <QString>
#include <QThread>
#include <functional>
#include <string>

class ClipboardWatcher : public QThread {
    Q_OBJECT
public:
    ClipboardWatcher();

    // Tests replace the OS clipboard read.
    using Reader = std::function<std::string()>;
    void set_reader_for_tests(Reader reader) { _reader = std::move(reader); }

signals:
    void new_text(const QString& text);

protected:
    void run() override;

private:
    QString last;
    Reader _reader;
};
