// The popup's main view: widget tree and start-up state, the rows built from the settings record,
// row wiring, the waiting, answer and error states, and the painted frame.

#include "popup/main_view.h"
#include "popup/popup_controller.h"
#include "popup/popup_window.h"
#include "support/popup_fixture.h"
#include "support/test_env.h"
#include "widgets/action_list.h"
#include "widgets/action_row.h"
#include "widgets/elided_label.h"
#include "widgets/spinner_widget.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

namespace {

// The layout of the list that holds the rows and the create button.
QLayout* list_layout(const MainView& view) {
    return view.findChild<ActionList*>()->widget()->layout();
}

// The action rows of the view in layout order (rows being replaced are out of the layout).
QList<ActionRow*> rows_of(const MainView& view) {
    QList<ActionRow*> rows;
    for (int i = 0; i < list_layout(view)->count(); ++i)
        if (auto* row = qobject_cast<ActionRow*>(list_layout(view)->itemAt(i)->widget()))
            rows << row;
    return rows;
}

QStringList row_labels(const MainView& view) {
    QStringList labels;
    for (const ActionRow* row : rows_of(view))
        labels << row->label();
    return labels;
}

ActionRow* row_named(const MainView& view, const QString& label) {
    for (ActionRow* row : rows_of(view))
        if (row->label() == label)
            return row;
    return nullptr;
}

QPushButton* button_of(const ActionRow* row, const char* name) {
    return row->findChild<QPushButton*>(name);
}

// The items of a layout, top to bottom: "layout" for a nested layout, "row:<label>" for an action
// row, the items of the action list in its place, otherwise the widget's object name.
QStringList layout_items(const QLayout* layout) {
    QStringList items;
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* w = layout->itemAt(i)->widget();
        if (!w)
            items << "layout";
        else if (auto* row = qobject_cast<ActionRow*>(w))
            items << "row:" + row->label();
        else if (auto* list = qobject_cast<ActionList*>(w))
            items << layout_items(list->widget()->layout());
        else
            items << w->objectName();
    }
    return items;
}

QStringList layout_items(const MainView& view) {
    return layout_items(view.layout());
}

// The result box is there once an answer came.
QStringList expected_layout(const QStringList& rows, bool with_result_box = false) {
    QStringList expected{"preview", "actions_toggle"};
    for (const QString& label : rows)
        expected << "row:" + label;
    expected << "create_btn"
             << "undo_bar"
             << "error_msg"
             << "choose_model_btn"
             << "view_toggle";
    if (with_result_box)
        expected << "result_area";
    expected << "layout" // spinner, copy, regenerate and stop
             << "replace_btn"
             << "plain_copy_btn"
             << "status_line";
    return expected;
}

QStringList catalogue_labels() {
    QStringList labels;
    for (const auto& [label, prompt] : default_action_definitions())
        labels << label;
    return labels;
}

QString catalogue_prompt(const QString& label) {
    for (const auto& [l, prompt] : default_action_definitions())
        if (l == label)
            return prompt;
    return {};
}

Settings saved_file(const TempDataDir& data) {
    return Settings::parse(data.read("software_settings.json").toStdString());
}

QImage rendered(QLabel* label, const QString& text) {
    label->resize(600, 40);
    if (auto* elided = qobject_cast<ElidedLabel*>(label))
        elided->set_full_text(text);
    else
        label->setText(text);
    QImage image(label->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    label->render(&image);
    return image;
}

// How many pixel columns of a label showing `text` differ from the empty label: the text's width.
int painted_width(QLabel* label, const QString& text) {
    const QImage empty = rendered(label, "");
    const QImage image = rendered(label, text);
    int columns = 0;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (image.pixel(x, y) != empty.pixel(x, y)) {
                ++columns;
                break;
            }
    return columns;
}

bool is_collapsed(const QWidget* w) {
    return w->isHidden() && w->minimumHeight() == 0 && w->maximumHeight() == 0;
}

bool is_expanded(const QWidget* w) {
    return !w->isHidden() && w->minimumHeight() == 0 && w->maximumHeight() == QWIDGETSIZE_MAX;
}

} // namespace

class TestPopupMainView : public QObject {
    Q_OBJECT

private slots:
    void startsHiddenInTheMainView();
    void settingsViewIsBuiltOnFirstOpening();
    void rowsFollowTheRecord_data();
    void rowsFollowTheRecord();
    void rowsReportWhatTheUserAsks();
    void rowsOfThePopupRunAndRemove();
    void waitingAnswerAndErrorStates();
    void paintsOnlyInsideTheRoundedFrame();
    void copiedTextAndMessagesAreNeverMarkup();
};

void TestPopupMainView::startsHiddenInTheMainView() {
    TempDataDir data;
    SettingsStore store;
    PopupController popup(store, "key");
    PopupWindow& window = popup.window();
    MainView& view = *window.main_view();

    QVERIFY(!window.isVisible());
    QCOMPARE(window.windowTitle(), QString("Velto"));
    QCOMPARE(window.windowFlags() & (Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
             Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(window.testAttribute(Qt::WA_ShowWithoutActivating));
    QCOMPARE(window.minimumWidth(), 260);
    QCOMPARE(window.maximumWidth(), 260);

    QCOMPARE(layout_items(view), expected_layout(catalogue_labels()));

    QCOMPARE(child<QLabel>(view, "preview")->text(), QString("No text copied yet"));
    QCOMPARE(child<QPushButton>(view, "create_btn")->text(), QString("＋  Create Action"));
    QCOMPARE(child<QLabel>(window, "title")->text(), QString("Velto"));
    QVERIFY(child(window, "back_btn")->isHidden());
    QVERIFY(!child(window, "test_label")->isHidden());
    QVERIFY(!window.is_settings_view_shown());
    QVERIFY(is_collapsed(child(view, "error_msg")));
    QVERIFY(!child(view, "result_area")); // made by the first answer
    QVERIFY(is_collapsed(child(view, "copy_btn")));
    QVERIFY(child(view, "spinner")->isHidden());
    QVERIFY(child(view, "stop_btn")->isHidden());
    QVERIFY(!view.is_waiting());

    view.show_waiting();
    view.append_answer("An answer");
    QCOMPARE(layout_items(view), expected_layout(catalogue_labels(), true));
    auto* result = child<QTextEdit>(view, "result_area");
    QVERIFY(result);
    QCOMPARE(result->placeholderText(), QString("Result will appear here..."));
    QVERIFY(result->isReadOnly());
    // Tab goes from the box (and its scroll bars) to the copy button.
    QWidget* after_box = result->nextInFocusChain();
    while (result->isAncestorOf(after_box) || after_box->focusPolicy() == Qt::NoFocus)
        after_box = after_box->nextInFocusChain();
    QCOMPARE(after_box, child(view, "copy_btn"));

    for (const char* name : {"preview", "create_btn", "copy_btn", "back_btn", "result_area",
                             "error_msg", "stop_btn", "settings_btn", "close_btn"}) {
        // Screen readers get a name (labels and buttons: their text) or a description.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(child(window, name));
        QVERIFY2(iface, name);
        QVERIFY2(!iface->text(QAccessible::Name).isEmpty() ||
                     !iface->text(QAccessible::Description).isEmpty(),
                 name);
    }
}

// The settings view costs nothing until it is opened; it then lies over the main view, a child
// of the frame in no layout, and stays for later openings.
void TestPopupMainView::settingsViewIsBuiltOnFirstOpening() {
    TempDataDir data;
    SettingsStore store;
    PopupController popup(store, "key");
    PopupWindow& window = popup.window();
    QVERIFY(!child(window, "settings_view"));
    QVERIFY(!child(window, "model_combo"));

    window.show_settings_view();
    QWidget* settings = child(window, "settings_view");
    QVERIFY(settings);
    QCOMPARE(settings->parentWidget(), child(window, "outer"));
    QCOMPARE(settings->parentWidget()->layout()->indexOf(settings), -1);
    QVERIFY(!settings->isHidden());
    QVERIFY(child(*settings, "model_combo"));

    window.show_main_view();
    QVERIFY(settings->isHidden());
    window.show_settings_view();
    QCOMPARE(window.findChildren<QWidget*>("settings_view").size(), 1);
    QCOMPARE(child(window, "settings_view"), settings);
}

void TestPopupMainView::rowsFollowTheRecord_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("summarize_prompt");

    const QStringList all = catalogue_labels();
    const QString builtin = catalogue_prompt("Summarize");
    const QByteArray all_hidden = R"("Fix grammar": false, "Make formal": false,
        "Make casual": false, "Summarize": false, "Translate English": false,
        "Make shorter": false, "Explain Text": false)";

    QTest::newRow("all built-ins hidden, no custom")
        << R"({"default_actions_state": {)" + all_hidden + R"(}, "custom_actions": {}})"
        << QStringList{} << QString();
    // File order of the state map does not matter; an unknown label makes no row; a missing
    // catalogue label counts as shown.
    QTest::newRow("catalogue order, unknown and missing labels")
        << QByteArray(R"({"default_actions_state": {"Explain Text": true, "Old action": true,
            "Make shorter": false, "Summarize": true, "Fix grammar": true}})")
        << QStringList{"Fix grammar", "Make formal",       "Make casual",
                       "Summarize",   "Translate English", "Explain Text"}
        << builtin;
    QTest::newRow("custom actions after built-ins, in file order")
        << R"({"default_actions_state": {)" + all_hidden +
               R"(, "Make casual": true}, "custom_actions": {"Zeta": "z", "Alpha": "a", "Mid": "m"}})"
        << QStringList{"Make casual", "Zeta", "Alpha", "Mid"} << QString();
    QTest::newRow("custom duplicate of a shown built-in is skipped")
        << QByteArray(R"({"custom_actions": {"Summarize": "mine", "Own": "o"}})")
        << (QStringList(all) << "Own") << builtin;
    QTest::newRow("custom action may take the label of a hidden built-in")
        << R"({"default_actions_state": {)" + all_hidden +
               R"(}, "custom_actions": {"Summarize": "mine"}})"
        << QStringList{"Summarize"} << QString("mine");
    QTest::newRow("no settings file") << QByteArray() << all << builtin;
}

void TestPopupMainView::rowsFollowTheRecord() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, rows);
    QFETCH(QString, summarize_prompt);

    TempDataDir data;
    if (!file.isEmpty())
        data.write("software_settings.json", file);
    SettingsStore store;
    PopupController popup(store, "key");
    const MainView& view = *popup.window().main_view();

    QCOMPARE(row_labels(view), rows);
    QCOMPARE(layout_items(view), expected_layout(rows));

    // The row of a label runs the action that won that label.
    ActionRow* summarize = row_named(view, "Summarize");
    QCOMPARE(bool(summarize), !summarize_prompt.isEmpty());
    if (!summarize)
        return;
    QString prompt;
    connect(&view, &MainView::action_triggered, this,
            [&prompt](const Action& action) { prompt = action.prompt; });
    QGuiApplication::clipboard()->clear(); // the popup sends nothing for an empty clipboard
    button_of(summarize, "action_btn")->click();
    QCOMPARE(prompt, summarize_prompt);
}

// A left click asks to run the row's action on the copied text, a right click on the selection
// (no menu), the delete button to remove it; each names the row's whole action.
void TestPopupMainView::rowsReportWhatTheUserAsks() {
    MainView view;
    view.set_actions({{"Built", "b", true}, {"Mine", "my prompt", false}});
    QList<std::pair<Action, bool>> triggered;
    QList<Action> removed;
    connect(&view, &MainView::action_triggered, this, [&](const Action& action, bool on_selection) {
        triggered.append({action, on_selection});
    });
    connect(&view, &MainView::remove_requested, this,
            [&](const Action& action) { removed << action; });
    view.resize(260, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    ActionRow* mine = row_named(view, "Mine");
    QTest::mouseClick(button_of(mine, "action_btn"), Qt::LeftButton);
    // What the window system sends for a right click.
    QContextMenuEvent right_click(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
    QApplication::sendEvent(button_of(mine, "action_btn"), &right_click);
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
    QTest::mouseClick(button_of(row_named(view, "Built"), "del_btn"), Qt::LeftButton);

    QCOMPARE(triggered.size(), 2);
    QCOMPARE(triggered[0].first.prompt, QString("my prompt"));
    QVERIFY(!triggered[0].second);
    QCOMPARE(triggered[1].first.label, QString("Mine"));
    QVERIFY(triggered[1].second);
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed[0].label, QString("Built"));
    QVERIFY(removed[0].builtin);

    // New rows take the enabled state of the others.
    view.set_actions_enabled(false);
    view.set_actions({{"Later", "l", false}});
    QVERIFY(!row_named(view, "Later")->is_action_enabled());
    QVERIFY(!child(view, "create_btn")->isEnabled());
}

void TestPopupMainView::rowsOfThePopupRunAndRemove() {
    TempDataDir data;
    data.write("software_settings.json",
               R"({"custom_actions": {"Mine": "my prompt"}, "use_ollama": true,
                   "selected_model": ""})");
    SettingsStore store;
    PopupController popup(store, QString());
    const MainView& view = *popup.window().main_view();

    // A left click runs the row's action: in Ollama mode without a model it is refused visibly.
    QGuiApplication::clipboard()->setText("some text");
    button_of(row_named(view, "Mine"), "action_btn")->click();
    auto* error = child<QLabel>(view, "error_msg");
    QVERIFY(error->isVisibleTo(&popup.window()));
    QVERIFY(error->text().startsWith("⚠  No Ollama models installed"));

    // Delete buttons hide a built-in and delete a custom action, in the file and the view.
    button_of(row_named(view, "Summarize"), "del_btn")->click();
    button_of(row_named(view, "Mine"), "del_btn")->click();
    QVERIFY(!row_named(view, "Summarize"));
    QVERIFY(!row_named(view, "Mine"));
    QCOMPARE(row_labels(view).size(), 6);
    QCOMPARE(saved_file(data)["default_actions_state"]["Summarize"], Settings(false));
    QCOMPARE(saved_file(data)["custom_actions"], Settings::object());
}

// Parts that have nothing to show take no room: hidden at zero height. The answer box asks for the
// height of its text; the error line and the copy button take their natural one.
void TestPopupMainView::waitingAnswerAndErrorStates() {
    MainView view;
    view.resize(260, 400);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QWidget* error = child(view, "error_msg");
    QWidget* copy = child(view, "copy_btn");
    QWidget* stop = child(view, "stop_btn");
    auto* spinner = child<SpinnerWidget>(view, "spinner");
    // Plain text, shown as it arrives (the rendered answer has tests of its own).
    view.set_format_answers(false);

    view.show_error("first");
    QVERIFY(is_expanded(error));
    QTRY_VERIFY(error->height() > 0);

    view.show_waiting();
    QVERIFY(is_collapsed(error));
    QVERIFY(spinner->is_spinning());
    QVERIFY(stop->isVisible());
    QVERIFY(view.is_waiting());

    view.append_answer("Hel");
    view.append_answer("lo");
    auto* result = child<QTextEdit>(view, "result_area");
    QVERIFY(result);
    QCOMPARE(result->toPlainText(), QString("Hello"));
    QVERIFY(!result->isHidden());
    // No fixed height: the box asks for its text's height, the window bounds it.
    QCOMPARE(result->maximumHeight(), QWIDGETSIZE_MAX);
    const int short_answer = result->sizeHint().height();
    QVERIFY(is_expanded(copy));
    QVERIFY(!spinner->is_spinning());
    QVERIFY(stop->isVisible()); // still streaming

    view.show_request_ended();
    QVERIFY(stop->isHidden());
    view.show_error("late");
    QCOMPARE(result->toPlainText(), QString("Hello")); // the error goes below the answer
    QVERIFY(is_expanded(error));

    // A new request clears the old answer and error.
    view.show_waiting();
    QVERIFY(is_collapsed(error));
    QVERIFY(is_collapsed(result));
    QVERIFY(is_collapsed(copy));
    view.append_answer("New");
    QCOMPARE(result->toPlainText(), QString("New"));
    QCOMPARE(result->sizeHint().height(), short_answer);
    view.append_answer(QString("\nline").repeated(30));
    QVERIFY(result->sizeHint().height() > short_answer + 20 * result->fontMetrics().height());

    QSignalSpy stop_asked(&view, &MainView::stop_requested);
    QTest::mouseClick(static_cast<QPushButton*>(stop), Qt::LeftButton);
    QCOMPARE(stop_asked.size(), 1);
}

void TestPopupMainView::paintsOnlyInsideTheRoundedFrame() {
    TempDataDir data;
    SettingsStore store;
    PopupController popup(store, "key");
    PopupWindow& window = popup.window();
    window.refit();
    QImage image(window.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    window.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

    // Outside the rounded corner nothing is painted; inside the frame's margin it is black.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
    QCOMPARE(QColor(image.pixel(4, image.height() / 2)), QColor("#000000"));
    // The preview box has its own surface.
    QWidget* preview = child(window, "preview");
    const QPoint in_preview = preview->mapTo(&window, QPoint(3, preview->height() / 2));
    QCOMPARE(QColor(image.pixel(in_preview)), QColor("#1a1a1e"));
}

void TestPopupMainView::copiedTextAndMessagesAreNeverMarkup() {
    MainView view;
    view.show_error("shown");
    // Read as markup, the tags would vanish and leave a single bold letter.
    for (const char* name : {"preview", "error_msg"}) {
        auto* label = child<QLabel>(view, name);
        const int letter = painted_width(label, "W");
        QVERIFY(letter > 0);
        QVERIFY2(painted_width(label, "<b>W</b>") > 4 * letter, name);
    }
}

QTEST_MAIN(TestPopupMainView)
#include "tst_popup_main_view.moc"
