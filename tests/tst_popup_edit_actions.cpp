// Creating and removing actions: the dialog, the rows of the popup and the saved record.
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "app/scale.h"
#include "platform/keyboard_hook.h"
#include "popup/clipboard_popup.h"
#include "popup/create_action_dialog.h"
#include "support/test_env.h"
#include "widgets/action_row.h"
#include "widgets/hover_button.h"

namespace {

QString builtin_label(int index) {
    return DEFAULT_ACTIONS_DEFINITIONS().at(index).first;
}

// Labels of the rows in layout order.
QStringList row_labels(const ClipboardPopup& popup) {
    QStringList labels;
    for (int i = 0; i < popup.main_layout->count(); ++i)
        if (auto* row = qobject_cast<ActionRow*>(popup.main_layout->itemAt(i)->widget()))
            labels << row->label;
    return labels;
}

QPushButton* create_button_of(CreateActionDialog& dialog) {
    for (auto* button : dialog.findChildren<QPushButton*>())
        if (button->text() == "Create")
            return button;
    return nullptr;
}

struct DialogOutcome {
    bool stayed_open_after_create = false;
    QPoint dialog_centre;
    QPoint popup_centre;
};

// Runs open_create_dialog, types `name` and `prompt` into the dialog once it is up and clicks
// "Create"; a dialog that stays open after that is then closed with Escape.
DialogOutcome create_through_dialog(ClipboardPopup& popup, const QString& name,
                                    const QString& prompt) {
    DialogOutcome outcome;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = popup.findChild<CreateActionDialog*>();
        if (!dialog || !dialog->isVisible())
            return;
        poll.stop();
        outcome.dialog_centre = dialog->frameGeometry().center();
        outcome.popup_centre = popup.frameGeometry().center();
        dialog->name_field->setText(name);
        dialog->prompt_field->setText(prompt);
        create_button_of(*dialog)->click();
        outcome.stayed_open_after_create = dialog->isVisible();
        if (outcome.stayed_open_after_create)
            QTest::keyClick(dialog, Qt::Key_Escape);
    });
    poll.start();
    popup.open_create_dialog();
    return outcome;
}

} // namespace

class TestPopupEditActions : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDataDir> _data;

    Settings saved() const {
        return Settings::parse(_data->read("software_settings.json").toStdString());
    }

private slots:
    void init() { _data = std::make_unique<TempDataDir>(); }
    void cleanup() { _data.reset(); }

    // The popups registered the global shortcut, which may have started the keyboard listener.
    void cleanupTestCase() { platform::stop_listener(); }

    void createAction_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("added_label"); // empty: nothing is added
        QTest::addColumn<QString>("added_prompt");
        QTest::addColumn<bool>("stays_open");

        QTest::newRow("new, trimmed") << "  Tidy up  "
                                      << "\t Make it tidy. \n"
                                      << "Tidy up"
                                      << "Make it tidy." << false;
        QTest::newRow("name of a shown action") << builtin_label(0) << "x"
                                                << ""
                                                << "" << false;
        QTest::newRow("differs only in letter case")
            << builtin_label(0).toLower() << "lower" << builtin_label(0).toLower() << "lower"
            << false;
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

        ClipboardPopup popup("ollama");
        popup.show();
        const QStringList rows_before = row_labels(popup);
        const Settings customs_before = *popup.custom_actions;

        const DialogOutcome outcome = create_through_dialog(popup, name, prompt);
        QCOMPARE(outcome.stayed_open_after_create, stays_open);
        QVERIFY((outcome.dialog_centre - outcome.popup_centre).manhattanLength() <= 2);

        if (added_label.isEmpty()) {
            QCOMPARE(row_labels(popup), rows_before);
            QCOMPARE(*popup.custom_actions, customs_before);
            return;
        }
        // The new row stands directly above the create button, below every other row.
        QCOMPARE(row_labels(popup), rows_before + QStringList{added_label});
        ActionRow* row = popup.action_row(added_label);
        QVERIFY(row);
        QCOMPARE(popup.main_layout->indexOf(row), popup.main_layout->indexOf(popup.create_btn) - 1);
        QCOMPARE(row->prompt, added_prompt);
        const Settings customs = saved()["custom_actions"];
        QCOMPARE(customs.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(customs.items().begin().key()), added_label);
        QCOMPARE(QString::fromStdString(customs[to_std(added_label)].get<std::string>()),
                 added_prompt);
    }

    // Deleting a built-in hides it for good; deleting a custom action removes it. A custom action
    // may carry the label of a hidden built-in, and deleting it leaves the built-in hidden.
    void deleteActions() {
        ClipboardPopup popup("ollama");
        popup.show();
        popup._snap();
        const QString builtin = builtin_label(1);

        int height_before = popup.height();
        QPointer<ActionRow> row = popup.action_row(builtin);
        row->del_btn->click();
        QVERIFY(!popup.action_row(builtin));
        QVERIFY(!row_labels(popup).contains(builtin));
        QTRY_VERIFY(row.isNull());
        QVERIFY(popup.height() < height_before);
        QCOMPARE(saved()["default_actions_state"][to_std(builtin)], Settings(false));

        create_through_dialog(popup, builtin, "custom prompt");
        QVERIFY(popup.action_row(builtin));
        QCOMPARE(row_labels(popup).last(), builtin);
        QVERIFY(saved()["custom_actions"].contains(to_std(builtin)));

        height_before = popup.height();
        popup.action_row(builtin)->del_btn->click();
        QVERIFY(!popup.action_row(builtin));
        QVERIFY(popup.height() < height_before);
        const Settings file = saved();
        QCOMPARE(file["custom_actions"], Settings::object());
        QCOMPARE(file["default_actions_state"][to_std(builtin)], Settings(false));
    }

    // A new popup built from the saved file shows the same rows in the same order.
    void rowsSurviveRestart() {
        QStringList rows;
        {
            ClipboardPopup popup("ollama");
            create_through_dialog(popup, "Zeta", "last letter");
            create_through_dialog(popup, "Alpha", "first letter");
            popup.action_row(builtin_label(0))->del_btn->click();
            popup.action_row("Zeta")->del_btn->click();
            create_through_dialog(popup, "Zeta", "again");
            rows = row_labels(popup);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QCOMPARE(rows.mid(rows.size() - 2), (QStringList{"Alpha", "Zeta"}));
        QVERIFY(!rows.contains(builtin_label(0)));

        ClipboardPopup restarted("ollama");
        QCOMPARE(row_labels(restarted), rows);
        QCOMPARE(QString::fromStdString((*restarted.custom_actions)["Zeta"].get<std::string>()),
                 QString("again"));
    }

    // Enter in a field works as "Create": it never closes the dialog and drops what was typed.
    void enterInAFieldCreates() {
        QWidget parent;
        for (const QString& prompt : {QString("Rewrite it"), QString("  ")}) {
            CreateActionDialog dialog(&parent);
            bool stayed_open = false;
            QTimer::singleShot(0, &dialog, [&] {
                dialog.name_field->setText("Name");
                dialog.prompt_field->setText(prompt);
                for (QLineEdit* field : {dialog.name_field, dialog.prompt_field}) {
                    field->setFocus();
                    QTest::keyClick(field, Qt::Key_Return);
                    if (!dialog.isVisible())
                        return;
                }
                stayed_open = true;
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
            QCOMPARE(dialog.size(), QSize(S(280), S(182)));
            dialog.name_field->setText("Name");
            dialog.prompt_field->setText("Prompt");
            QTimer::singleShot(0, &dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); });
            QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        }
        {
            CreateActionDialog dialog(&parent);
            auto* close = dialog.findChild<CloseButton*>();
            QVERIFY(close);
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
        QMouseEvent press(QEvent::MouseButtonPress, grab, grab_global, Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &press);
        const QPoint far_away(-3000, -2000);
        QMouseEvent move(QEvent::MouseMove, grab, far_away, Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&dialog, &move);
        QCOMPARE(dialog.pos(), far_away - grab);
        QMouseEvent release(QEvent::MouseButtonRelease, grab, far_away, Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &release);
        QMouseEvent move_after(QEvent::MouseMove, grab, QPoint(500, 500), Qt::NoButton,
                               Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &move_after);
        QCOMPARE(dialog.pos(), far_away - grab);
    }
};

QTEST_MAIN(TestPopupEditActions)
#include "tst_popup_edit_actions.moc"
