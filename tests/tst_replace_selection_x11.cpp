// The answer goes back into the application the text came from. The application is a second
// process (this executable started with --edit-helper): a line edit whose text is selected, which
// prints its text whenever it changes. The popup copies the selection with a synthetic Ctrl+C on
// the real X server, a scripted server answers like Ollama, and the paste comes back through the
// clipboard while a watcher of the tests' own records what each new clipboard owner offers.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>
#include <iostream>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/clipboard.h"
#include "platform/keyboard_hook.h"
#include "platform/window_paste.h"
#include "popup/main_view.h"
#include "popup/popup_controller.h"
#include "popup/popup_window.h"
#include "support/http_server.h"
#include "support/popup_fixture.h"
#include "support/test_env.h"
#include "widgets/action_row.h"

namespace {

const char* HELPER_FLAG = "--edit-helper";
const QString SELECTED = "teh quick brwn fox";
const QString ANSWER = "The quick brown fox.";

int run_edit_helper(int argc, char** argv) {
    QApplication app(argc, argv);
    QLineEdit edit;
    edit.setText(QString::fromUtf8(argv[2]));
    edit.setReadOnly(argc > 3); // Ctrl+C copies, Ctrl+V does nothing
    edit.resize(400, 40);
    edit.move(200, 200);
    QObject::connect(&edit, &QLineEdit::textChanged, [](const QString& text) {
        std::cout << "text:" << text.toStdString() << std::endl;
    });
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    edit.selectAll();
    if (!QTest::qWaitForWindowActive(&edit, 10000)) {
        std::cerr << "edit helper: the window did not become active" << std::endl;
        return 1;
    }
    std::cout << "ready" << std::endl;
    return app.exec();
}

// A focused line edit in another process.
class EditHelper {
public:
    explicit EditHelper(const QString& text, bool read_only = false) {
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments{HELPER_FLAG, text};
        if (read_only)
            arguments << "read-only";
        _process.start(QCoreApplication::applicationFilePath(), arguments);
    }
    ~EditHelper() { close(); }
    bool wait_ready() {
        if (!_process.waitForStarted(10000))
            return false;
        return QTest::qWaitFor([this] { return output().contains("ready"); }, 15000);
    }
    // The last text the line edit reported, or "" before any change.
    QString text() {
        const QStringList lines = QString::fromUtf8(output()).split('\n');
        QString last;
        for (const QString& line : lines)
            if (line.startsWith("text:"))
                last = line.mid(5);
        return last;
    }
    void close() {
        if (_process.state() == QProcess::NotRunning)
            return;
        _process.kill();
        _process.waitForFinished(5000);
    }

private:
    QByteArray output() { return _output += _process.readAllStandardOutput(); }
    QProcess _process;
    QByteArray _output;
};

// Told of every new CLIPBOARD owner through XFixes; asks each at once whether it offers the
// password-manager hint and records the answer.
class HintWatcher {
public:
    HintWatcher() {
        _display = XOpenDisplay(nullptr);
        int event_base = 0, error_base = 0;
        if (!_display || !XFixesQueryExtension(_display, &event_base, &error_base))
            return;
        _event_base = event_base;
        _clipboard = XInternAtom(_display, "CLIPBOARD", False);
        _hint = XInternAtom(_display, "x-kde-passwordManagerHint", False);
        _window = XCreateSimpleWindow(_display, DefaultRootWindow(_display), 0, 0, 1, 1, 0, 0, 0);
        XFixesSelectSelectionInput(_display, _window, _clipboard,
                                   XFixesSetSelectionOwnerNotifyMask);
        XSync(_display, False);
        _thread = std::thread([this] { run(); });
    }
    ~HintWatcher() {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
        if (_display)
            XCloseDisplay(_display);
    }
    bool active() const { return _thread.joinable(); }
    // The hint values of the owners seen so far ("" for an owner without the hint).
    QStringList hints() {
        const std::lock_guard lock(_mutex);
        return _hints;
    }

private:
    void run() {
        while (!_stop) {
            while (XPending(_display)) {
                XEvent event;
                XNextEvent(_display, &event);
                if (event.type == _event_base + XFixesSelectionNotify) {
                    const auto& notify = reinterpret_cast<XFixesSelectionNotifyEvent&>(event);
                    if (notify.owner != None)
                        XConvertSelection(_display, _clipboard, _hint, _hint, _window,
                                          notify.selection_timestamp);
                } else if (event.type == SelectionNotify) {
                    record(event.xselection);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void record(const XSelectionEvent& reply) {
        QString value;
        if (reply.property != None) {
            Atom type;
            int format;
            unsigned long count, rest;
            unsigned char* data = nullptr;
            XGetWindowProperty(_display, _window, _hint, 0, 64, True, AnyPropertyType, &type,
                               &format, &count, &rest, &data);
            if (data) {
                value = QString::fromLatin1(reinterpret_cast<char*>(data), int(count));
                XFree(data);
            }
        }
        const std::lock_guard lock(_mutex);
        _hints << value;
    }

    Display* _display = nullptr;
    Window _window = 0;
    Atom _clipboard = 0;
    Atom _hint = 0;
    int _event_base = 0;
    std::atomic<bool> _stop{false};
    std::thread _thread;
    std::mutex _mutex;
    QStringList _hints;
};

// Through the toolkit, which still answers requests for this process's own clipboard meanwhile.
QString clipboard_text() {
    return QGuiApplication::clipboard()->text();
}

const QString USERS_CLIPBOARD = "the user's own clipboard";

QPushButton* button(PopupController& popup, const char* name) {
    return popup.window().findChild<QPushButton*>(name);
}

QString error_line(PopupController& popup) {
    auto* label = popup.window().findChild<QLabel*>("error_msg");
    return label && label->isVisible() ? label->text() : QString();
}

// A right click on the first action: the context-menu request a right click makes. (The user's
// window keeps the X focus: without a window manager nothing would hand it back.)
void right_click_first_action(PopupController& popup) {
    QTRY_VERIFY(!popup.window().is_sliding_in());
    auto* row = popup.window().findChildren<ActionRow*>().value(0);
    QVERIFY(row);
    auto* action_btn = row->findChild<QPushButton*>("action_btn");
    const QPoint center = action_btn->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, center, action_btn->mapToGlobal(center));
    QApplication::sendEvent(action_btn, &event);
}

} // namespace

class TestReplaceSelection : public QObject {
    Q_OBJECT

    std::unique_ptr<PopupFixture> fx;
    SettingsStore* store = nullptr;

    std::unique_ptr<PopupController> make_popup() {
        auto popup = std::make_unique<PopupController>(*store, QString());
        return popup;
    }

private slots:
    void init() {
        fx = std::make_unique<PopupFixture>();
        fx->server.set_handler(fake::ollama_handler({"llama3"}, {"The quick ", "brown fox."}));
        fx->make_ollama_store();
        store = fx->store.get();
    }
    void cleanup() { fx.reset(); }

    // Right click -> answer -> "Replace selection": the text is replaced, the clipboard holds
    // what it held before the selection was copied, and the paste's own clipboard entry carried
    // the hint.
    void replaceSelectionPutsTheAnswerBack() {
        auto popup = make_popup();
        QGuiApplication::clipboard()->setText(USERS_CLIPBOARD);
        EditHelper helper(SELECTED);
        QVERIFY(helper.wait_ready());
        popup->bring_to_front();
        QVERIFY(QTest::qWaitForWindowExposed(&popup->window()));

        right_click_first_action(*popup);
        QTRY_COMPARE_WITH_TIMEOUT(popup->session().answer(), ANSWER, 15000);
        QCOMPARE(popup->session().source_text(), SELECTED);
        QVERIFY(popup->bridge().target().id != 0);
        QPushButton* replace = button(*popup, "replace_btn");
        QTRY_VERIFY(replace->isVisible());
        const QString before = clipboard_text();
        QCOMPARE(before, USERS_CLIPBOARD); // put back after the selection was read
        // A click with nothing on the clipboard sends nothing and keeps where the answer goes.
        const platform::WindowId target = popup->bridge().target().id;
        QGuiApplication::clipboard()->clear();
        button(*popup, "action_btn")->click();
        QCOMPARE(popup->bridge().target().id, target);
        QVERIFY(replace->isVisible());
        QVERIFY(!popup->session().is_running());
        QGuiApplication::clipboard()->setText(USERS_CLIPBOARD);

        HintWatcher watcher;
        QVERIFY(watcher.active());
        QTest::mouseClick(replace, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(helper.text(), ANSWER, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!popup->bridge().is_busy(), 10000);
        QCOMPARE(clipboard_text(), before);
        QTRY_VERIFY(watcher.hints().contains("secret"));
        QVERIFY(error_line(*popup).isEmpty());
        // The popup leaves once the answer is in place.
        QTRY_VERIFY_WITH_TIMEOUT(!popup->window().isVisible(), 5000);
    }

    // The source window closed before the click: nothing is pasted into the window now in
    // front, the answer is on the clipboard, and the popup says why.
    void closedWindowGetsNothing() {
        auto popup = make_popup();
        auto source = std::make_unique<EditHelper>(SELECTED);
        QVERIFY(source->wait_ready());
        popup->bring_to_front();
        QVERIFY(QTest::qWaitForWindowExposed(&popup->window()));
        right_click_first_action(*popup);
        QTRY_COMPARE_WITH_TIMEOUT(popup->session().answer(), ANSWER, 15000);
        QPushButton* replace = button(*popup, "replace_btn");
        QTRY_VERIFY(replace->isVisible());

        // Started first: a client started after the source closed may be given the same window
        // id by the X server.
        EditHelper bystander("someone else's text");
        QVERIFY(bystander.wait_ready());
        source.reset();
        QTest::mouseClick(replace, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(error_line(*popup),
                                  "⚠  The window is gone; the answer is on the clipboard.", 10000);
        QVERIFY(!popup->bridge().is_busy());
        QCOMPARE(clipboard_text(), ANSWER);
        QVERIFY(popup->window().isVisible());
        QTest::qWait(300);
        QCOMPARE(bystander.text(), QString()); // never changed
        QVERIFY(!replace->isVisible());
    }

    // A window where Ctrl+V pastes nothing never fetches the answer: it stays on the clipboard
    // and the popup says so.
    void windowThatDoesNotPasteKeepsTheAnswerOnTheClipboard() {
        auto popup = make_popup();
        EditHelper helper(SELECTED, true);
        QVERIFY(helper.wait_ready());
        popup->bring_to_front();
        QVERIFY(QTest::qWaitForWindowExposed(&popup->window()));
        right_click_first_action(*popup);
        QTRY_COMPARE_WITH_TIMEOUT(popup->session().answer(), ANSWER, 15000);
        QPushButton* replace = button(*popup, "replace_btn");
        QTRY_VERIFY(replace->isVisible());

        QTest::mouseClick(replace, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(error_line(*popup),
                                  "⚠  The window did not take the answer; it is on the clipboard.",
                                  10000);
        QVERIFY(!popup->bridge().is_busy());
        QCOMPARE(clipboard_text(), ANSWER);
        QVERIFY(popup->window().isVisible());
        QCOMPARE(helper.text(), QString());
    }

    // What the shortcut offers: the popup takes the focus over the user's window; Shift+1 brings
    // that window back, copies its selection, and an action set to replace without asking puts
    // the answer in place as soon as it is whole.
    void shortcutShiftDigitReplacesWithoutAsking() {
        const QString first = default_action_definitions().at(0).first;
        store->set_replace_without_asking(first, true);
        auto popup = make_popup();
        QGuiApplication::clipboard()->setText(USERS_CLIPBOARD);
        EditHelper helper(SELECTED);
        QVERIFY(helper.wait_ready());

        popup->toggle();
        QVERIFY(QTest::qWaitForWindowActive(&popup->window(), 10000));
        QTest::keyClick(&popup->window(), Qt::Key_1, Qt::ShiftModifier);
        QTRY_COMPARE_WITH_TIMEOUT(helper.text(), ANSWER, 15000);
        QCOMPARE(popup->session().source_text(), SELECTED);
        QTRY_VERIFY_WITH_TIMEOUT(!popup->bridge().is_busy(), 10000);
        QCOMPARE(clipboard_text(), USERS_CLIPBOARD);
    }

    // The popup's global shortcut started the keyboard listener.
    void cleanupTestCase() { platform::stop_listener(); }
};

int main(int argc, char** argv) {
    if (argc >= 3 && qstrcmp(argv[1], HELPER_FLAG) == 0)
        return run_edit_helper(argc, argv);
    QApplication app(argc, argv);
    TestReplaceSelection test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_replace_selection_x11.moc"
