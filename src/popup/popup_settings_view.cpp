// The settings view: the option list laid over the main view, its switches and the shortcut,
// and the registration of the global shortcut with the keyboard hook.

#include "popup/clipboard_popup.h"

#include "app/error_log.h"
#include "app/scale.h"
#include "input/shortcut_button.h"
#include "state/autostart.h"
#include "widgets/action_row.h"
#include "widgets/hover_button.h"
#include "widgets/toggle_switch.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <iostream>

namespace {

// std::endl flushes the stream, so each trace line shows up at once even when standard output is
// buffered.
void trace(const QString& line) {
    std::cout << line.toStdString() << std::endl;
}

// The accessible name repeats the visible text, so a screen reader reads the same words the user
// sees.
QLabel* option_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setAccessibleName(text);
    label->setStyleSheet(
        QString("color:#c8c8cc;font-size:%1px;background:transparent;border:none;").arg(S(12)));
    return label;
}

// Callers pass wraps = true when the text holds its own line break, so the lines stay inside the
// narrow panel.
QLabel* sub_label(const QString& text, bool wraps) {
    auto* label = new QLabel(text);
    label->setAccessibleName(text);
    label->setWordWrap(wraps);
    label->setStyleSheet(
        QString("color:#555;font-size:%1px;background:transparent;border:none;").arg(S(10)));
    return label;
}

// A fixed height of 1 px keeps the line from growing when the vertical layout hands out extra
// space.
QFrame* separator() {
    auto* line = new QFrame();
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet("background:#2a2a2e;border:none;");
    return line;
}

// Label, stretch, control.
QHBoxLayout* simple_row(const QString& label, QWidget* control) {
    // The stretch pushes the control to the right edge. The control also takes the row's label as
    // its accessible name, so a switch is announced by the option it sets.
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(option_label(label));
    row->addStretch();
    row->addWidget(control);
    control->setAccessibleName(label);
    return row;
}

// A simple row with an explanatory line under it.
QVBoxLayout* row_with_sub_label(const QString& label, QWidget* control, const QString& sub,
                                bool wraps) {
    // Built from simple_row, so the label and control keep the same alignment as a plain row, with
    // S(4) between them and the line below.
    auto* column = new QVBoxLayout();
    column->setSpacing(S(4));
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(simple_row(label, control));
    column->addWidget(sub_label(sub, wraps));
    return column;
}

// Posts the popup's visibility toggle to the GUI thread. Safe from any thread: the guard is only
// copied here and checked on the GUI thread, so a popup destroyed meanwhile is never touched.
void post_toggle(const QPointer<ClipboardPopup>& popup) {
    // The context object is the application, not the popup, so the call is still queued when the
    // popup is gone. It runs later in the event loop of the application object's thread, where the
    // lambda first checks the guard.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [popup] {
            if (popup)
                popup->_toggle_visible();
        },
        Qt::QueuedConnection);
}

} // namespace

void ClipboardPopup::_build_settings_panel() {
    auto* layout = new QVBoxLayout(settings_panel);
    layout->setContentsMargins(0, S(6), 0, S(4));
    // Every item is followed by a separator, so the list ends with a line before the Ollama
    // section and the buttons.
    layout->setSpacing(S(12));

    // Every control shows the stored value before its handler is connected, so building the
    // list runs no handler.
    auto add_item = [layout](QLayout* item) {
        layout->addLayout(item);
        layout->addWidget(separator());
    };
    // Each switch starts from the stored boolean. Being parented to settings_panel ties its
    // lifetime to the panel.
    auto make_switch = [this](const char* key) {
        return new ToggleSwitch(setting_bool(settings, key), settings_panel);
    };

    _tog_autostart = make_switch("autostart");
    add_item(simple_row("Auto start when PC on", _tog_autostart));
    connect(_tog_autostart, &ToggleSwitch::toggled, this, &ClipboardPopup::_on_autostart);

    // The default keys are used only when the record has no "shortcut" entry. A stored empty list
    // stays empty, so the button then shows no keys.
    const QStringList shortcut = settings.contains("shortcut")
                                     ? setting_string_list(settings, "shortcut")
                                     : QStringList{"ctrl", "shift", "space"};
    _shortcut_btn = new ShortcutButton(shortcut, settings_panel);
    add_item(
        row_with_sub_label("Shortcut", _shortcut_btn, "Click button then press your keys", false));
    connect(_shortcut_btn, &ShortcutButton::shortcut_changed, this, &ClipboardPopup::_on_shortcut);

    _tog_auto_open = make_switch("auto_open");
    add_item(simple_row("Auto open on Ctrl+C", _tog_auto_open));
    connect(_tog_auto_open, &ToggleSwitch::toggled, this, &ClipboardPopup::_on_auto_open);

    _tog_floating = make_switch("floating_mode");
    add_item(row_with_sub_label("Floating picture on copy", _tog_floating,
                                "Shows Velto Icon for 5s,\nclick it to open the window", true));
    connect(_tog_floating, &ToggleSwitch::toggled, this, &ClipboardPopup::_on_floating);

    _tog_free_pos = make_switch("free_position");
    add_item(row_with_sub_label("Free position", _tog_free_pos,
                                "Drag the window anywhere;\nturn off to snap back to corner",
                                true));
    connect(_tog_free_pos, &ToggleSwitch::toggled, this, &ClipboardPopup::_on_free_position);

    _tog_auto_copy = make_switch("auto_copy");
    add_item(row_with_sub_label("Auto-copy AI result", _tog_auto_copy,
                                "Automatically copies the result\nto clipboard when AI finishes",
                                true));
    connect(_tog_auto_copy, &ToggleSwitch::toggled, this, &ClipboardPopup::_on_auto_copy);

    _tog_follow_cursor = make_switch("follow_cursor");
    add_item(row_with_sub_label("Follow cursor's monitor", _tog_follow_cursor,
                                "Opens in the corner of whichever\nmonitor your mouse cursor is on",
                                true));
    connect(_tog_follow_cursor, &ToggleSwitch::toggled, this, &ClipboardPopup::_on_follow_cursor);

    _model_combo = new QComboBox(settings_panel);
    // Called before the connect below. In Ollama mode this shows only a placeholder entry and
    // starts the background listing; the real entries arrive later through
    // _on_ollama_models_fetched.
    _populate_models();
    add_item(row_with_sub_label("AI Model", _model_combo,
                                "Choose AI model for faster/better responses", false));
    connect(_model_combo, &QComboBox::currentIndexChanged, this,
            &ClipboardPopup::_on_model_changed);

    _tog_streaming = make_switch("enable_streaming");
    add_item(row_with_sub_label("Stream AI response", _tog_streaming,
                                "Stream text as it generates (on)\nor dump all at once (off)",
                                true));
    connect(_tog_streaming, &ToggleSwitch::toggled, this, &ClipboardPopup::_on_streaming);

    // The section is a widget of its own so that _update_mode_section can show or hide it as a
    // whole. Its separator sits inside it, so no orphan line is left when the section is hidden.
    _ollama_section = new QWidget(settings_panel);
    auto* section_layout = new QVBoxLayout(_ollama_section);
    section_layout->setContentsMargins(0, 0, 0, 0);
    section_layout->setSpacing(S(12));
    _ollama_url_field = new QLineEdit(_ollama_section);
    // Filled before textChanged is connected, so setting the stored URL neither saves the record
    // nor starts a listing.
    _ollama_url_field->setText(setting_string(settings, "ollama_url"));
    section_layout->addLayout(
        row_with_sub_label("Ollama URL", _ollama_url_field, "Local Ollama instance URL", false));
    section_layout->addWidget(separator());
    layout->addWidget(_ollama_section);
    connect(_ollama_url_field, &QLineEdit::textChanged, this,
            &ClipboardPopup::_on_ollama_url_changed);

    _api_key_btn = new QPushButton("Change API Key", settings_panel);
    _api_key_btn->setAccessibleName("Change API Key");
    layout->addWidget(_api_key_btn);
    connect(_api_key_btn, &QPushButton::clicked, this, &ClipboardPopup::_change_api_key);

    // Gets no text here. Its label and style are set by _update_mode_section, which also decides
    // whether the Ollama section or the API key button is visible.
    _mode_switch_btn = new QPushButton(settings_panel);
    layout->addWidget(_mode_switch_btn);
    connect(_mode_switch_btn, &QPushButton::clicked, this,
            &ClipboardPopup::_on_mode_switch_clicked);

    _update_mode_section();
    layout->addStretch();
}

// Lists every widget of the main view except settings_btn, which the view switches handle
// separately. Each row of action_rows is included, however many there are.
QList<QWidget*> ClipboardPopup::_main_widgets() const {
    QList<QWidget*> widgets{preview, create_btn};
    for (const auto& [label, row] : action_rows)
        widgets << row;
    widgets << error_label << result_area << copy_btn;
    return widgets;
}

// An invisible widget that keeps its place and size, so the main view's height stays as it is.
void ClipboardPopup::_ghost(QWidget* w) {
    // Unlike hide(), an opacity of zero keeps the widget in the layout, so the main view does not
    // collapse underneath the settings container.
    auto* effect = new QGraphicsOpacityEffect(w);
    effect->setOpacity(0.0);
    w->setGraphicsEffect(effect); // takes ownership and discards an earlier effect
}

void ClipboardPopup::_unghost(QWidget* w) {
    w->setGraphicsEffect(nullptr);
}

void ClipboardPopup::_show_settings_view() {
    // The main view is fitted to its content first, and that height is then frozen. While
    // _frozen_h is set, _snap only repositions, so nothing that runs while the settings show can
    // resize the popup.
    _snap_free();
    _frozen_h = outer->height();
    // In Ollama mode each opening refreshes the model list. A new listing is started unless one is
    // still running.
    if (setting_bool(settings, "use_ollama"))
        _populate_models();

    for (QWidget* w : _main_widgets())
        _ghost(w);
    _ghost(settings_btn);

    back_btn->show();
    _test_label->hide();
    _title_label->setText("Settings");

    // The container covers the main view from the preview's top edge down to the bottom margin.
    const QMargins margins = main_layout->contentsMargins();
    // The preview's top edge, mapped into outer's coordinates. For example, with a frozen height
    // of 300, a top of 60 and a bottom margin of 10, the container is 230 px tall; a shorter
    // result is raised to S(60).
    const int top = preview->mapTo(outer, QPoint(0, 0)).y();
    const int width = outer->width() - margins.left() - margins.right();
    const int height = std::max(*_frozen_h - top - margins.bottom(), S(60));
    _settings_container->setGeometry(margins.left(), top, width, height);
    _settings_container->show();
    _settings_container->raise();

    // The popup keeps the frozen height even when the settings list is taller than the container.
    outer->setFixedHeight(*_frozen_h);
    setFixedHeight(*_frozen_h);
    _reposition();
}

void ClipboardPopup::_show_main_view() {
    _settings_container->hide();
    for (QWidget* w : _main_widgets())
        _unghost(w);
    _unghost(settings_btn);

    back_btn->hide();
    _test_label->show();
    _title_label->setText("Velto");

    // Only a view that was actually frozen releases its height. The stored height stays fixed, and
    // because _frozen_h is cleared, the next _snap goes through _snap_free and refits to the
    // content.
    if (_frozen_h) {
        const int height = *_frozen_h;
        _frozen_h.reset();
        outer->setFixedHeight(height);
        setFixedHeight(height);
    }
    _reposition();
}

// The record is saved before the system autostart entry is changed.
void ClipboardPopup::_on_autostart(bool value) {
    settings["autostart"] = value;
    save_settings(settings);
    set_autostart(value);
}

// The new keys are saved first because _register_shortcut reads them back from the record. It then
// drops the old hotkey and registers the new one at once.
void ClipboardPopup::_on_shortcut(const QStringList& keys) {
    Settings list = Settings::array();
    for (const QString& name : keys)
        list.push_back(to_std(name));
    settings["shortcut"] = list;
    save_settings(settings);
    _register_shortcut();
}

// Auto-open and the floating picture exclude each other; the other switch moves silently, so
// its handler does not run and the record is saved once.
void ClipboardPopup::_on_auto_open(bool value) {
    settings["auto_open"] = value;
    if (value && setting_bool(settings, "floating_mode")) {
        settings["floating_mode"] = false;
        _tog_floating->setChecked(false);
    }
    save_settings(settings);
}

void ClipboardPopup::_on_floating(bool value) {
    settings["floating_mode"] = value;
    if (value && setting_bool(settings, "auto_open")) {
        settings["auto_open"] = false;
        _tog_auto_open->setChecked(false);
    }
    save_settings(settings);
}

void ClipboardPopup::_on_free_position(bool value) {
    settings["free_position"] = value;
    // A null saved_position is rejected by the reader, which is not an array of two numbers. Free
    // mode, when turned on again, therefore starts from the bottom-right corner until the popup is
    // moved and its place is remembered.
    if (!value)
        settings["saved_position"] = nullptr;
    save_settings(settings);
    // Only turning the mode off moves the window, back to the corner at once. Turning it on leaves
    // the window where it stands.
    if (!value)
        _reposition();
}

void ClipboardPopup::_on_auto_copy(bool value) {
    // No further action is needed here or in the two handlers below: auto_copy, follow_cursor and
    // enable_streaming are read again from the record each time they are used.
    settings["auto_copy"] = value;
    save_settings(settings);
}

void ClipboardPopup::_on_follow_cursor(bool value) {
    settings["follow_cursor"] = value;
    save_settings(settings);
}

void ClipboardPopup::_on_streaming(bool value) {
    settings["enable_streaming"] = value;
    save_settings(settings);
}

void ClipboardPopup::_register_shortcut() {
    // The old hotkey is removed first, so the popup holds at most one registration. The handle is
    // dropped even when the removal fails.
    if (_hotkey_handle) {
        try {
            platform::remove_hotkey(*_hotkey_handle);
        } catch (const std::exception& error) {
            log_error("remove_hotkey", error);
        }
        _hotkey_handle.reset();
    }

    // With no "shortcut" entry the key list is empty, so no hotkey is registered.
    const QStringList keys =
        settings.contains("shortcut") ? setting_string_list(settings, "shortcut") : QStringList{};
    if (keys.isEmpty()) {
        trace("[shortcut] No keys configured");
        return;
    }
    const QString combo = combo_string(keys);
    trace(QString("[shortcut] Attempting to register: %1").arg(combo));

    if (!platform::is_listener_running()) {
        trace("[shortcut] Starting keyboard listener...");
        // If starting the listener throws, the error is swallowed and not logged; only a failed
        // registration below is reported.
        try {
            platform::start_listener();
        } catch (const std::exception&) {
            // The registration below is attempted anyway.
        }
    }

    // The hook keeps the callback after the popup may be gone; it holds a guard, never `this`.
    const QPointer<ClipboardPopup> guard(this);
    // The callback runs on the hook's thread. It only posts the toggle and touches no popup state
    // there.
    auto callback = [guard] { post_toggle(guard); };
    try {
        // The first attempt passes suppress = false explicitly. Only if it throws does the second
        // attempt run, with the default options; if both fail, _hotkey_handle stays empty and no
        // shortcut is active until the next call.
        _hotkey_handle = platform::add_hotkey(to_std(combo), callback,
                                              platform::HotkeyOptions{.suppress = false});
        trace(QString("[shortcut] ✓ Registered: %1").arg(combo));
        return;
    } catch (const std::exception& error) {
        log_error("register_hotkey", error);
        trace(QString("[shortcut] ✗ Failed to register '%1': %2")
                  .arg(combo, QString::fromUtf8(error.what())));
    }
    trace("[shortcut] Retrying with alternative registration...");
    try {
        _hotkey_handle = platform::add_hotkey(to_std(combo), callback);
        trace("[shortcut] ✓ Alternative registration succeeded");
    } catch (const std::exception& error) {
        trace(QString("[shortcut] ✗ Alternative also failed: %1")
                  .arg(QString::fromUtf8(error.what())));
    }
}

// Called on the hook's thread: touches no state, only posts the toggle to the GUI thread.
void ClipboardPopup::_hotkey_fired() {
    // Here `this` is turned into a guard, so the queued toggle runs only if the popup still exists
    // when the GUI thread reaches it.
    post_toggle(this);
}
