// Creating and removing actions: the dialog, the rows of the popup and the saved record.
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "core/scale.h"
#include "popup/create_action_dialog.h"
#include "popup/main_view.h"
#include "popup/popup_controller.h"
#include "popup/popup_window.h"
#include "state/settings_store.h"
#include "support/modal.h"
#include "support/test_env.h"
#include "widgets/action_list.h"
#include "widgets/action_row.h"
#include "widgets/hover_button.h"

namespace {

QString builtin_label(int index) {
    return default_action_definitions().at(index).first;
}

// findChild returns nullptr when no child has this object name; callers here use the result
// without checking.
QLineEdit* name_field(QWidget* dialog) {
    return dialog->findChild<QLineEdit*>("name_field");
}
QLineEdit* prompt_field(QWidget* dialog) {
    return dialog->findChild<QLineEdit*>("prompt_field");
}

// The popup with its own settings store, as the program builds it.
struct Popup {
    // Declared before the controller on purpose: members are built in declaration order, and the
    // controller takes this store by reference.
    SettingsStore store;
    PopupController controller{store, QString()};

    PopupWindow& window() { return controller.window(); }
    // The list that holds the rows and the create button.
    QLayout* layout() { return window().findChild<ActionList*>()->widget()->layout(); }
    // Looked up by object name, so renaming the button in the popup breaks every test that uses
    // this.
    QPushButton* create_btn() { return window().findChild<QPushButton*>("create_btn"); }

    // Labels of the rows in layout order.
    QStringList row_labels() {
        QStringList labels;
        // Items that are not ActionRow widgets, such as the create button or a spacer whose
        // widget() is null, fail the qobject_cast and are skipped.
        for (int i = 0; i < layout()->count(); ++i)
            if (auto* row = qobject_cast<ActionRow*>(layout()->itemAt(i)->widget()))
                labels << row->label();
        return labels;
    }
    // Returns the first row whose label matches exactly, so the comparison is case-sensitive;
    // returns nullptr when no row has that label.
    ActionRow* row(const QString& label) {
        for (int i = 0; i < layout()->count(); ++i)
            if (auto* row = qobject_cast<ActionRow*>(layout()->itemAt(i)->widget()))
                if (row->label() == label)
                    return row;
        return nullptr;
    }
    // The window's height, fitted without waiting for queued layout work, gives the main view all
    // the room it asks for once that work is done.
    bool fits_content() {
        // The height is read before any posted events are flushed, so the comparison below shows
        // whether the window was already fitted when the change returned.
        const int fitted = window().height();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        // A second layout pass is needed because the queued calls flushed just before can post new
        // layout requests of their own.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        MainView* view = window().main_view();
        // Both must hold: the window did not change height after the flush, and the main view got
        // at least its size hint.
        if (window().height() == fitted && view->height() >= view->sizeHint().height())
            return true;
        qWarning() << "window" << fitted << "->" << window().height() << "main view"
                   << view->height() << "asks for" << view->sizeHint().height();
        return false;
    }
    void delete_row(const QString& label) {
        // Precondition: a row with this label exists, since row() returning nullptr is
        // dereferenced here.
        row(label)->findChild<QPushButton*>("del_btn")->click();
    }
};

// Matches the visible text rather than an object name and returns the first button found.
QPushButton* create_button_of(QWidget* dialog) {
    for (auto* button : dialog->findChildren<QPushButton*>())
        if (button->text() == "Create")
            return button;
    return nullptr;
}

struct DialogOutcome {
    // If the dialog never shows, opened stays false and both centres keep QPoint's default of (0,
    // 0).
    bool opened = false;
    bool stayed_open_after_create = false;
    QPoint dialog_centre;
    QPoint popup_centre;
};

// Clicks the popup's create button, types `name` and `prompt` into the dialog once it is up and
// clicks "Create"; a dialog that stays open after that is then closed with Escape.
DialogOutcome create_through_dialog(Popup& popup, const QString& name, const QString& prompt) {
    DialogOutcome outcome;
    // The handler has to be set up before the click on the create button, because that click is
    // what brings the dialog up.
    when_modal([&](QWidget* dialog) {
        outcome.opened = qobject_cast<CreateActionDialog*>(dialog) != nullptr;
        outcome.dialog_centre = dialog->frameGeometry().center();
        outcome.popup_centre = popup.window().frameGeometry().center();
        name_field(dialog)->setText(name);
        prompt_field(dialog)->setText(prompt);
        create_button_of(dialog)->click();
        // Read right after the click: a dialog that accepted its input is already hidden, and one
        // that refused it is still visible.
        outcome.stayed_open_after_create = dialog->isVisible();
        if (outcome.stayed_open_after_create)
            QTest::keyClick(dialog, Qt::Key_Escape);
    });
    popup.create_btn()->click();
    return outcome;
}

} // namespace

class TestPopupEditActions : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDataDir> _data;

    // Parses the file in the temporary data directory, so the checks see what reached disk rather
    // than the store's memory.
    Settings saved() const {
        return Settings::parse(_data->read("software_settings.json").toStdString());
    }

private slots:
    // QtTest runs init and cleanup around every test function and every data row, so each case
    // starts with an empty data directory.
    void init() { _data = std::make_unique<TempDataDir>(); }
    void cleanup() { _data.reset(); }

    void createAction_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("added_label"); // empty: nothing is added
        QTest::addColumn<QString>("added_prompt");
        QTest::addColumn<bool>("stays_open");

        // Tab, space and newline are all trimmed from both fields before the action is stored.
        QTest::newRow("new, trimmed") << "  Tidy up  "
                                      << "\t Make it tidy. \n"
                                      << "Tidy up"
                                      << "Make it tidy." << false;
        // A label already shown is refused without a new row, yet the dialog still closes.
        QTest::newRow("name of a shown action") << builtin_label(0) << "x"
                                                << ""
                                                << "" << false;
        // A lower-case copy of a built-in label counts as a new name, so the duplicate check is
        // case-sensitive.
        QTest::newRow("differs only in letter case")
            << builtin_label(0).toLower() << "lower" << builtin_label(0).toLower() << "lower"
            << false;
        // A name or prompt that is blank after trimming keeps the dialog open and adds nothing.
        QTest::newRow("blank name") << "   "
                                    << "prompt"
                                    << ""
                                    << "" << true;
        QTest::newRow("blank prompt") << "Name"
                                      << "  "
                                      << ""
                                      << "" << true;
    }

    void createAction() {
        QFETCH(QString, name);
        QFETCH(QString, prompt);
        QFETCH(QString, added_label);
        QFETCH(QString, added_prompt);
        QFETCH(bool, stays_open);

        Popup popup;
        popup.window().show();
        const QStringList rows_before = popup.row_labels();
        // Kept so a refused input can be checked to leave the custom actions exactly as they were.
        const Settings customs_before = popup.store.snapshot()["custom_actions"];

        const DialogOutcome outcome = create_through_dialog(popup, name, prompt);
        QVERIFY(outcome.opened);
        QCOMPARE(outcome.stayed_open_after_create, stays_open);
        // The dialog must sit centred over the popup. For example, an offset of (1, 1) gives 2 and
        // passes, while (2, 1) gives 3 and fails.
        QVERIFY((outcome.dialog_centre - outcome.popup_centre).manhattanLength() <= 2);

        if (added_label.isEmpty()) {
            QCOMPARE(popup.row_labels(), rows_before);
            QCOMPARE(popup.store.snapshot()["custom_actions"], customs_before);
            return;
        }
        // The new row stands directly above the create button, below every other row.
        QCOMPARE(popup.row_labels(), rows_before + QStringList{added_label});
        ActionRow* row = popup.row(added_label);
        QVERIFY(row);
        // Index arithmetic: the row's layout index must be exactly one less than the create
        // button's.
        QCOMPARE(popup.layout()->indexOf(row), popup.layout()->indexOf(popup.create_btn()) - 1);
        // The new custom action comes last in the visible list.
        const Action action = popup.store.visible_actions().back();
        QCOMPARE(action.label, added_label);
        QCOMPARE(action.prompt, added_prompt);
        QVERIFY(!action.builtin);
        const Settings customs = saved()["custom_actions"];
        // Exactly one entry is expected because the data directory is fresh for each row.
        QCOMPARE(customs.size(), std::size_t(1));
        // Custom actions are saved as an object keyed by label, with the prompt as a string value.
        QCOMPARE(QString::fromStdString(customs.items().begin().key()), added_label);
        QCOMPARE(QString::fromStdString(customs[to_std(added_label)].get<std::string>()),
                 added_prompt);
    }

    // Deleting a built-in hides it for good; deleting a custom action removes it. A custom action
    // may carry the label of a hidden built-in, and deleting it leaves the built-in hidden. The
    // popup fits its rows at once after every change.
    void deleteActions() {
        Popup popup;
        popup.window().show();
        QVERIFY(popup.fits_content());
        const QString builtin = builtin_label(1);

        int height_before = popup.window().height();
        // A QPointer becomes null once the widget is destroyed, which lets the test check that the
        // removed row is really deleted later, not just taken out of the layout.
        QPointer<ActionRow> row = popup.row(builtin);
        popup.delete_row(builtin);
        QVERIFY(!popup.row(builtin));
        QVERIFY(!popup.row_labels().contains(builtin));
        QVERIFY(popup.window().height() < height_before);
        QVERIFY(popup.fits_content());
        // QTRY waits while events run, giving a deferred deletion time to happen.
        QTRY_VERIFY(row.isNull());
        QCOMPARE(saved()["default_actions_state"][to_std(builtin)], Settings(false));

        height_before = popup.window().height();
        // Reusing the label of a hidden built-in is allowed, and the new row goes to the end.
        create_through_dialog(popup, builtin, "custom prompt");
        QVERIFY(popup.row(builtin));
        QCOMPARE(popup.row_labels().last(), builtin);
        QVERIFY(popup.window().height() > height_before);
        QVERIFY(popup.fits_content());
        QVERIFY(saved()["custom_actions"].contains(to_std(builtin)));

        height_before = popup.window().height();
        popup.delete_row(builtin);
        QVERIFY(!popup.row(builtin));
        QVERIFY(popup.window().height() < height_before);
        QVERIFY(popup.fits_content());
        const Settings file = saved();
        // The custom actions are left as an empty object, while the built-in stays marked false.
        QCOMPARE(file["custom_actions"], Settings::object());
        QCOMPARE(file["default_actions_state"][to_std(builtin)], Settings(false));
    }

    // A new popup built from the saved file shows the same rows in the same order.
    void rowsSurviveRestart() {
        QStringList rows;
        {
            Popup popup;
            create_through_dialog(popup, "Zeta", "last letter");
            create_through_dialog(popup, "Alpha", "first letter");
            popup.delete_row(builtin_label(0));
            popup.delete_row("Zeta");
            create_through_dialog(popup, "Zeta", "again");
            rows = popup.row_labels();
            // Flushes pending deferred deletions before the popup goes out of scope, so the rows
            // deleted earlier are gone first.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        // The recreated "Zeta" follows "Alpha", so order follows creation time, not the alphabet
        // or an earlier place.
        QCOMPARE(rows.mid(rows.size() - 2), (QStringList{"Alpha", "Zeta"}));
        QVERIFY(!rows.contains(builtin_label(0)));

        // Built on the same data directory, since _data lives until cleanup, so it reads what the
        // first popup saved.
        Popup restarted;
        QCOMPARE(restarted.row_labels(), rows);
        QCOMPARE(restarted.store.visible_actions().back().prompt, QString("again"));
    }

    // Enter in a field works as "Create": it never closes the dialog and drops what was typed.
    void enterInAFieldCreates() {
        QWidget parent;
        // Runs twice: with a valid prompt, and with a prompt that is only whitespace.
        for (const QString& prompt : {QString("Rewrite it"), QString("  ")}) {
            CreateActionDialog dialog(&parent);
            bool stayed_open = false;
            // A zero-delay timer fires only once exec() below has started its event loop, so the
            // keys reach a shown modal dialog.
            QTimer::singleShot(0, &dialog, [&] {
                name_field(&dialog)->setText("Name");
                prompt_field(&dialog)->setText(prompt);
                for (QLineEdit* field : {name_field(&dialog), prompt_field(&dialog)}) {
                    field->setFocus();
                    QTest::keyClick(field, Qt::Key_Return);
                    // If the first Return already closed the dialog, stayed_open stays false.
                    if (!dialog.isVisible())
                        return;
                }
                stayed_open = true;
                // The dialog is only reached here when it survived both keys, and it is closed so
                // exec() returns.
                dialog.reject();
            });
            const int result = dialog.exec();
            if (prompt.trimmed().isEmpty()) {
                QVERIFY(stayed_open);
            } else {
                QCOMPARE(result, int(QDialog::Accepted));
                QCOMPARE(dialog.get_values(), std::make_pair(QString("Name"), prompt));
            }
        }
    }

    void dialogClosesAndDrags() {
        QWidget parent;
        {
            CreateActionDialog dialog(&parent);
            // The default size is 280 by 290 before UI scaling.
            QCOMPARE(dialog.size(), QSize(S(280), S(290)));
            // Over the popup it is no wider than the popup.
            QWidget popup_wide;
            popup_wide.resize(S(260), 400);
            // A parent narrower than the default caps the dialog at the parent's width.
            QCOMPARE(CreateActionDialog(&popup_wide).width(), S(260));
            name_field(&dialog)->setText("Name");
            prompt_field(&dialog)->setText("Prompt");
            // Escape rejects even with both fields filled in.
            QTimer::singleShot(0, &dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); });
            QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        }
        {
            CreateActionDialog dialog(&parent);
            auto* close = dialog.findChild<CloseButton*>();
            QVERIFY(close);
            // Clicking the close button also ends exec() with Rejected.
            QTimer::singleShot(0, close, [close] { close->click(); });
            QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        }

        // Dragging follows the mouse without being held on any screen.
        CreateActionDialog dialog(&parent);
        dialog.move(100, 100);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QPoint grab(20, 15);
        const QPoint grab_global = dialog.frameGeometry().topLeft() + grab;
        // The press is at local (20, 15), giving the grab offset from the dialog's top-left.
        QMouseEvent press(QEvent::MouseButtonPress, grab, grab_global, Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &press);
        const QPoint far_away(-3000, -2000);
        QMouseEvent move(QEvent::MouseMove, grab, far_away, Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&dialog, &move);
        // The move is made to a global point far off every screen. The new position is that point
        // minus the grab offset, (-3000, -2000) - (20, 15) = (-3020, -2015), so it is not clamped.
        QCOMPARE(dialog.pos(), far_away - grab);
        QMouseEvent release(QEvent::MouseButtonRelease, grab, far_away, Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &release);
        // The press was already released, so this move must leave the position where it was.
        QMouseEvent move_after(QEvent::MouseMove, grab, QPoint(500, 500), Qt::NoButton,
                               Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &move_after);
        QCOMPARE(dialog.pos(), far_away - grab);
    }
};

// QTEST_MAIN supplies main(); the .moc include is needed because a Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestPopupEditActions)
#include "tst_popup_edit_actions.moc"
