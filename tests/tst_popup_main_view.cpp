// The popup's main view: widget tree and start-up state, the rows built from the settings record,
// row wiring, collapse/expand and the painted frame.

#include "popup/clipboard_popup.h"
#include "support/test_env.h"
#include "widgets/action_row.h"
#include "widgets/spinner_widget.h"

#include <QAccessible>
#include <QClipboard>
#include <QImage>
#include <QtTest>
#include <memory>

namespace {

// The items of the popup's main layout, top to bottom: "layout" for a nested layout, "row:<label>"
// for an action row, otherwise the field name of the widget.
QStringList main_layout_items(const ClipboardPopup& popup) {
    QStringList items;
    for (int i = 0; i < popup.main_layout->count(); ++i) {
        QWidget* w = popup.main_layout->itemAt(i)->widget();
        if (!w)
            items << "layout";
        else if (auto* row = qobject_cast<ActionRow*>(w))
            items << "row:" + row->label;
        else if (w == popup.preview)
            items << "preview";
        else if (w == popup.create_btn)
            items << "create";
        else if (w == popup.error_label)
            items << "error";
        else if (w == popup.result_area)
            items << "result";
        else if (w == popup.copy_btn)
            items << "copy";
        else
            items << "?";
    }
    return items;
}

QStringList row_labels(const ClipboardPopup& popup) {
    QStringList labels;
    for (const auto& [label, row] : popup.action_rows)
        labels << label;
    return labels;
}

// The items of the main layout, top to bottom, with these action rows.
QStringList expected_layout(const QStringList& rows) {
    QStringList expected{"layout", "preview"};
    for (const QString& label : rows)
        expected << "row:" + label;
    expected << "create"
             << "error"
             << "result"
             << "copy"
             << "layout";
    return expected;
}

QStringList catalogue_labels() {
    QStringList labels;
    for (const auto& [label, prompt] : DEFAULT_ACTIONS_DEFINITIONS())
        labels << label;
    return labels;
}

QString catalogue_prompt(const QString& label) {
    for (const auto& [l, prompt] : DEFAULT_ACTIONS_DEFINITIONS())
        if (l == label)
            return prompt;
    return {};
}

QImage rendered(QLabel* label, const QString& text) {
    label->setText(text);
    label->resize(600, 40);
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

} // namespace

class TestPopupMainView : public QObject {
    Q_OBJECT

private slots:
    void startsHiddenInTheMainView();
    void rowsFollowTheRecord_data();
    void rowsFollowTheRecord();
    void rowWiring();
    void collapseAndExpand();
    void paintsOnlyInsideTheRoundedFrame();
    void copiedTextAndMessagesAreNeverMarkup();
    void cleanupTestCase();
};

void TestPopupMainView::startsHiddenInTheMainView() {
    TempDataDir data;
    ClipboardPopup popup("key");

    QVERIFY(!popup.isVisible());
    QCOMPARE(popup.windowTitle(), QString("Velto"));
    QCOMPARE(popup.windowFlags() & (Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
             Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    QVERIFY(popup.testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(popup.testAttribute(Qt::WA_ShowWithoutActivating));
    QCOMPARE(popup.minimumWidth(), 260);
    QCOMPARE(popup.maximumWidth(), 260);

    QCOMPARE(main_layout_items(popup), expected_layout(catalogue_labels()));

    QCOMPARE(popup.preview->text(), QString("No text copied yet"));
    QCOMPARE(popup.create_btn->text(), QString("＋  Create Action"));
    QCOMPARE(popup._title_label->text(), QString("Velto"));
    QVERIFY(popup.back_btn->isHidden());
    QVERIFY(!popup._test_label->isHidden());
    QVERIFY(is_collapsed(popup.error_label));
    QVERIFY(is_collapsed(popup.result_area));
    QVERIFY(is_collapsed(popup.copy_btn));
    QCOMPARE(popup.result_area->placeholderText(), QString("Result will appear here..."));
    QVERIFY(popup.result_area->isReadOnly());
    QVERIFY(popup.spinner && popup.spinner->isHidden());
    QVERIFY(!popup._frozen_h);

    // The settings view lies over the main view: a hidden child of the frame, in no layout.
    QCOMPARE(popup._settings_container->parentWidget(), popup.outer);
    QVERIFY(popup._settings_container->isHidden());
    QCOMPARE(popup.main_layout->indexOf(popup._settings_container), -1);
    QVERIFY(popup._settings_container->isAncestorOf(popup.settings_panel));
    QCOMPARE(popup.settings_panel->objectName(), QString("si"));

    for (QWidget* w :
         std::initializer_list<QWidget*>{popup.preview, popup.create_btn, popup.copy_btn,
                                         popup.back_btn, popup.result_area, popup.error_label}) {
        // Screen readers get a name (labels and buttons: their text) or a description.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        QVERIFY(iface);
        QVERIFY2(!iface->text(QAccessible::Name).isEmpty() ||
                     !iface->text(QAccessible::Description).isEmpty(),
                 qPrintable(w->metaObject()->className()));
    }
}

void TestPopupMainView::rowsFollowTheRecord_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("console");
    QTest::addColumn<QString>("summarize_prompt");

    const QStringList all = catalogue_labels();
    const QString builtin = catalogue_prompt("Summarize");
    const QByteArray all_hidden = R"("Fix grammar": false, "Make formal": false,
        "Make casual": false, "Summarize": false, "Translate English": false,
        "Make shorter": false, "Explain Text": false)";

    QTest::newRow("all built-ins hidden, no custom")
        << R"({"default_actions_state": {)" + all_hidden + R"(}, "custom_actions": {}})"
        << QStringList{} << QStringList{} << QString();
    // File order of the state map does not matter; an unknown label makes no row; a missing
    // catalogue label counts as shown.
    QTest::newRow("catalogue order, unknown and missing labels")
        << QByteArray(R"({"default_actions_state": {"Explain Text": true, "Old action": true,
            "Make shorter": false, "Summarize": true, "Fix grammar": true}})")
        << QStringList{"Fix grammar", "Make formal",       "Make casual",
                       "Summarize",   "Translate English", "Explain Text"}
        << QStringList{} << builtin;
    QTest::newRow("custom actions after built-ins, in file order")
        << R"({"default_actions_state": {)" + all_hidden +
               R"(, "Make casual": true}, "custom_actions": {"Zeta": "z", "Alpha": "a", "Mid": "m"}})"
        << QStringList{"Make casual", "Zeta", "Alpha", "Mid"} << QStringList{} << QString();
    QTest::newRow("custom duplicate of a shown built-in is skipped")
        << QByteArray(R"({"custom_actions": {"Summarize": "mine", "Own": "o"}})")
        << (QStringList(all) << "Own")
        << QStringList{"[custom_actions] Skipped duplicate action: Summarize"} << builtin;
    QTest::newRow("custom action may take the label of a hidden built-in")
        << R"({"default_actions_state": {)" + all_hidden +
               R"(}, "custom_actions": {"Summarize": "mine"}})"
        << QStringList{"Summarize"} << QStringList{} << QString("mine");
    QTest::newRow("no settings file") << QByteArray() << all << QStringList{} << builtin;
}

void TestPopupMainView::rowsFollowTheRecord() {
    QFETCH(QByteArray, file);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, console);
    QFETCH(QString, summarize_prompt);

    TempDataDir data;
    if (!file.isEmpty())
        data.write("software_settings.json", file);
    CoutCapture out;
    ClipboardPopup popup("key");

    QCOMPARE(row_labels(popup), rows);
    QCOMPARE(main_layout_items(popup), expected_layout(rows));

    for (const QString& line : console)
        QVERIFY2(out.lines().contains(line), qPrintable(out.text().c_str()));
    if (console.isEmpty())
        QVERIFY(!QString::fromStdString(out.text()).contains("Skipped duplicate"));

    // The first row of a label wins: a skipped duplicate keeps the built-in prompt.
    if (ActionRow* summarize = popup.action_row("Summarize"))
        QCOMPARE(summarize->prompt, summarize_prompt);
}

void TestPopupMainView::rowWiring() {
    TempDataDir data;
    data.write("software_settings.json",
               R"({"custom_actions": {"Mine": "my prompt"}, "use_ollama": true,
                   "selected_model": ""})");
    ClipboardPopup popup("ollama");

    // New rows stand directly before the create button; a second row of a label replaces the
    // stored entry.
    popup._add_action_row("Extra", "p1", false);
    popup._add_action_row("Extra", "p2", false);
    ActionRow* second = popup.action_row("Extra");
    QCOMPARE(second->prompt, QString("p2"));
    QCOMPARE(row_labels(popup).count("Extra"), 1);
    QCOMPARE(popup.main_layout->indexOf(second) + 1, popup.main_layout->indexOf(popup.create_btn));

    // A right click asks for the custom context menu (handled by the action), never a menu.
    QCOMPARE(popup.action_row("Mine")->action_btn->contextMenuPolicy(), Qt::CustomContextMenu);

    // A left click runs the row's action: in Ollama mode without a model it is refused visibly.
    QGuiApplication::clipboard()->setText("some text");
    popup.action_row("Mine")->action_btn->click();
    QVERIFY(popup.error_label->isVisibleTo(&popup));
    QVERIFY(popup.error_label->text().startsWith("⚠  No Ollama models installed"));

    // Delete buttons carry whether the row is a built-in: hide it, or remove the custom action.
    emit popup.action_row("Summarize")->delete_requested("Summarize");
    emit popup.action_row("Mine")->delete_requested("Mine");
    QVERIFY(!popup.action_row("Summarize"));
    QVERIFY(!popup.action_row("Mine"));
    QCOMPARE((*popup.default_actions_state)["Summarize"], Settings(false));
    QVERIFY(!popup.custom_actions->contains("Mine"));
    QVERIFY(!popup.custom_actions->contains("Summarize"));
}

void TestPopupMainView::collapseAndExpand() {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* label = new QLabel("a long text that wraps over several lines of the narrow box");
    label->setWordWrap(true);
    layout->addWidget(label);
    host.setFixedWidth(120);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    const int natural = label->height();
    QVERIFY(natural > 0);

    ClipboardPopup::_collapse(label);
    QVERIFY(is_collapsed(label));

    ClipboardPopup::_expand(label);
    QVERIFY(label->isVisible());
    QCOMPARE(label->minimumHeight(), 0);
    QCOMPARE(label->maximumHeight(), QWIDGETSIZE_MAX);
    layout->activate();
    QTRY_COMPARE(label->height(), natural);

    ClipboardPopup::_expand(label, 7);
    layout->activate();
    QTRY_COMPARE(label->height(), 7);
    QCOMPARE(label->minimumHeight(), 7);
    QCOMPARE(label->maximumHeight(), 7);
}

void TestPopupMainView::paintsOnlyInsideTheRoundedFrame() {
    TempDataDir data;
    ClipboardPopup popup("key");
    popup._snap_free();
    QImage image(popup.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    popup.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

    // Outside the rounded corner nothing is painted; inside the frame's margin it is black.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
    QCOMPARE(QColor(image.pixel(4, image.height() / 2)), QColor("#000000"));
    // The preview box has its own surface.
    const QPoint in_preview = popup.preview->mapTo(&popup, QPoint(3, popup.preview->height() / 2));
    QCOMPARE(QColor(image.pixel(in_preview)), QColor("#1a1a1e"));
}

void TestPopupMainView::copiedTextAndMessagesAreNeverMarkup() {
    TempDataDir data;
    ClipboardPopup popup("key");
    // Read as markup, the tags would vanish and leave a single bold letter.
    for (QLabel* label : {popup.preview, popup.error_label}) {
        ClipboardPopup::_expand(label);
        const int letter = painted_width(label, "W");
        QVERIFY(letter > 0);
        QVERIFY2(painted_width(label, "<b>W</b>") > 4 * letter, qPrintable(label->objectName()));
    }
}

// The popups registered the global shortcut, which may have started the keyboard listener.
void TestPopupMainView::cleanupTestCase() {
    platform::stop_listener();
}

QTEST_MAIN(TestPopupMainView)
#include "tst_popup_main_view.moc"
