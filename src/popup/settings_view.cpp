/*
 * Builds a scrolled column of setting rows, shows each control with the value held by
 * SettingsStore, and then connects it so a user's change is written straight to the store. The
 * store's changed signal comes back through on_store_changed, which moves the switches named
 * there, rebuilds the per-action replace rows or refreshes the provider part. The provider part
 * swaps the Ollama address field for the API key button, and the mode button's text and style
 * follow the provider. show_model_list and add_section find widgets by object name, so build must
 * have run first and the names "model_combo" and "si" must stay as they are.
 */
#include "popup/settings_view.h"

#include "core/scale.h"
#include "input/shortcut_button.h"
#include "popup/desktop_shortcut_hint.h"
#include "popup/model_selector.h"
#include "state/settings_store.h"
#include "widgets/elided_label.h"
#include "widgets/toggle_switch.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

// Shared by the option labels and by the elided action names in the replace rows, so both look the
// same; every pixel size goes through S so it scales.
QString option_label_style() {
    return QString("color:#c8c8cc;font-size:%1px;background:transparent;border:none;").arg(S(12));
}

// The accessible name is the visible text, so a screen reader announces the label as it reads.
QLabel* option_label(const QString& text) {
    auto* label = new QLabel(text);
    label->setAccessibleName(text);
    label->setStyleSheet(option_label_style());
    return label;
}

// Callers pass wraps as true for the longer explanations, which then break at the label's width
// instead of widening the list.
QLabel* sub_label(const QString& text, bool wraps) {
    auto* label = new QLabel(text);
    label->setAccessibleName(text);
    label->setWordWrap(wraps);
    label->setStyleSheet(
        QString("color:#555;font-size:%1px;background:transparent;border:none;").arg(S(10)));
    return label;
}

// A one-pixel rule; the fixed height stops the stylesheet background from growing with the layout.
QFrame* separator() {
    auto* line = new QFrame();
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet("background:#2a2a2e;border:none;");
    return line;
}

// Label, stretch, control.
QHBoxLayout* simple_row(const QString& label, QWidget* control) {
    // The stretch pushes the control to the right edge; the control takes the label's text as its
    // accessible name, so a reader names the switch by its row.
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
    auto* column = new QVBoxLayout();
    column->setSpacing(S(4));
    column->setContentsMargins(0, 0, 0, 0);
    column->addLayout(simple_row(label, control));
    column->addWidget(sub_label(sub, wraps));
    return column;
}

// The arguments fill the placeholders in order: %1 is the radius, %2 the vertical padding, %3 the
// horizontal padding and %4 the font size.
QString field_style() {
    return QString("QLineEdit{background:#1c1c20;border:1px solid #2e2e34;border-radius:%1px;"
                   "padding:%2px %3px;color:#e5e5e5;font-size:%4px;}"
                   "QLineEdit:focus{border:1px solid #5e5ce6;}")
        .arg(S(7))
        .arg(S(7))
        .arg(S(9))
        .arg(S(12));
}

// arg with two strings fills %1 and %2 at once; each later arg then fills the lowest placeholder
// left, so the three numbers go to %3, %4 and %5.
QString button_style(const QString& background, const QString& hover) {
    return QString("QPushButton{background:%1;border:none;border-radius:%3px;padding:%4px;"
                   "font-size:%5px;font-weight:600;color:white;}"
                   "QPushButton:hover{background:%2;}")
        .arg(background, hover)
        .arg(S(7))
        .arg(S(8))
        .arg(S(12));
}

// Used by the API key button, and by the mode button while the local provider is in use.
QString gradient_button_style() {
    return button_style("qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #5e5ce6,stop:1 #7b79ff)",
                        "qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #7a7aff,stop:1 #8a8aff)");
}

QString blue_button_style() {
    return button_style("#1146da", "#2a59dc");
}

} // namespace

SettingsView::SettingsView(SettingsStore& store, ModelCatalog& catalog, QWidget* parent)
    : QWidget(parent), _store(store), _catalog(catalog) {
    // The store is connected only after build, so on_store_changed can rely on every widget it
    // touches existing.
    build();
    connect(&_store, &SettingsStore::changed, this, &SettingsView::on_store_changed);
}

void SettingsView::build() {
    auto* view_layout = new QVBoxLayout(this);
    view_layout->setContentsMargins(0, 0, 0, 0);
    view_layout->setSpacing(0);
    // The panel resizes with the scroll area, and the horizontal bar is off, so wide rows wrap or
    // elide instead of scrolling sideways.
    auto* scroll = new QScrollArea();
    scroll->setAccessibleName("Settings list");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(
        "QScrollArea{background:transparent;border:none;}QWidget#si{background:transparent;}");
    auto* panel = new QWidget();
    // The object name lets the stylesheet make the panel transparent, and add_section finds the
    // panel's layout by it.
    panel->setObjectName("si");
    scroll->setWidget(panel);
    view_layout->addWidget(scroll);

    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, S(6), 0, S(4));
    layout->setSpacing(S(12));
    // Each item is followed by a separator, so the list alternates row and line.
    auto add_item = [layout](QLayout* item) {
        layout->addLayout(item);
        layout->addWidget(separator());
    };
    // Every control shows the stored value before its handler is connected, so building the
    // list writes nothing.
    auto make_switch = [panel](bool on, const char* name) {
        auto* toggle = new ToggleSwitch(on, panel);
        toggle->setObjectName(name);
        return toggle;
    };

    _tog_autostart = make_switch(_store.autostart(), "autostart");
    add_item(simple_row("Auto start when PC on", _tog_autostart));
    connect(_tog_autostart, &ToggleSwitch::toggled, &_store, &SettingsStore::set_autostart);

    _shortcut_btn = new ShortcutButton(_store.shortcut(), panel);
    _shortcut_btn->setObjectName("shortcut_btn");
    auto* shortcut_column =
        row_with_sub_label("Shortcut", _shortcut_btn, "Click button then press your keys", false);
    // Plain text, so a message is never read as markup; it stays hidden until set_shortcut_error
    // gets a non-empty message.
    _shortcut_error = new QLabel();
    _shortcut_error->setObjectName("shortcut_error");
    _shortcut_error->setTextFormat(Qt::PlainText);
    _shortcut_error->setWordWrap(true);
    _shortcut_error->setStyleSheet(
        QString("color:#ff5f5f;font-size:%1px;background:transparent;border:none;").arg(S(10)));
    _shortcut_error->hide();
    shortcut_column->addWidget(_shortcut_error);
    // Without the hint, _desktop_hint stays null and set_desktop_binding does nothing.
    if (DesktopShortcutHint::needed()) {
        _desktop_hint = new DesktopShortcutHint(panel);
        shortcut_column->addWidget(_desktop_hint);
    }
    add_item(shortcut_column);
    connect(_shortcut_btn, &ShortcutButton::shortcut_changed, &_store,
            &SettingsStore::set_shortcut);

    _tog_auto_open = make_switch(_store.auto_open(), "auto_open");
    add_item(simple_row("Auto open on Ctrl+C", _tog_auto_open));
    connect(_tog_auto_open, &ToggleSwitch::toggled, &_store, &SettingsStore::set_auto_open);

    _tog_floating = make_switch(_store.floating_mode(), "floating_mode");
    add_item(row_with_sub_label("Floating picture on copy", _tog_floating,
                                "Shows Velto Icon for 5s,\nclick it to open the window", true));
    connect(_tog_floating, &ToggleSwitch::toggled, &_store, &SettingsStore::set_floating_mode);

    _tog_free_pos = make_switch(_store.free_position(), "free_position");
    add_item(row_with_sub_label("Free position", _tog_free_pos,
                                "Drag the window anywhere;\nturn off to snap back to corner",
                                true));
    connect(_tog_free_pos, &ToggleSwitch::toggled, &_store, &SettingsStore::set_free_position);

    _tog_auto_copy = make_switch(_store.auto_copy(), "auto_copy");
    add_item(row_with_sub_label("Auto-copy AI result", _tog_auto_copy,
                                "Automatically copies the result\nto clipboard when AI finishes",
                                true));
    connect(_tog_auto_copy, &ToggleSwitch::toggled, &_store, &SettingsStore::set_auto_copy);

    _tog_follow_cursor = make_switch(_store.follow_cursor(), "follow_cursor");
    add_item(row_with_sub_label("Follow cursor's monitor", _tog_follow_cursor,
                                "Opens in the corner of whichever\nmonitor your mouse cursor is on",
                                true));
    connect(_tog_follow_cursor, &ToggleSwitch::toggled, &_store, &SettingsStore::set_follow_cursor);

    // No handler is connected here: the selector is given the store and the catalog itself. Its
    // object name is what show_model_list looks it up by.
    auto* model_selector = new ModelSelector(_store, _catalog, panel);
    model_selector->setObjectName("model_combo");
    add_item(row_with_sub_label("AI Model", model_selector,
                                "Choose AI model for faster/better responses", false));

    _tog_streaming = make_switch(_store.enable_streaming(), "enable_streaming");
    add_item(row_with_sub_label("Stream AI response", _tog_streaming,
                                "Stream text as it generates (on)\nor dump all at once (off)",
                                true));
    connect(_tog_streaming, &ToggleSwitch::toggled, &_store, &SettingsStore::set_enable_streaming);

    _tog_format = make_switch(_store.format_answers(), "format_answers");
    add_item(row_with_sub_label("Format answers", _tog_format,
                                "Show headings, lists and emphasis (on)\nor the plain text (off)",
                                true));
    connect(_tog_format, &ToggleSwitch::toggled, &_store, &SettingsStore::set_format_answers);
    // A fixed heading and explanation, followed by a rows widget that fill_replace_section
    // rebuilds; as a widget rather than a layout it is added here with its own separator instead
    // of through add_item.
    _replace_section = new QWidget(panel);
    _replace_section->setObjectName("replace_section");
    auto* replace_layout = new QVBoxLayout(_replace_section);
    replace_layout->setContentsMargins(0, 0, 0, 0);
    replace_layout->setSpacing(S(8));
    replace_layout->addWidget(option_label("Replace without asking"));
    replace_layout->addWidget(
        sub_label("A right-click run puts the answer in place of the selection as soon as it is "
                  "complete",
                  true));
    layout->addWidget(_replace_section);
    layout->addWidget(separator());
    fill_replace_section();

    // The separator sits inside the section, so hiding the section also hides its line and no
    // double rule is left.
    _ollama_section = new QWidget(panel);
    _ollama_section->setObjectName("ollama_section");
    auto* section_layout = new QVBoxLayout(_ollama_section);
    section_layout->setContentsMargins(0, 0, 0, 0);
    section_layout->setSpacing(S(12));
    _ollama_url_field = new QLineEdit(_ollama_section);
    _ollama_url_field->setObjectName("ollama_url");
    _ollama_url_field->setStyleSheet(field_style());
    // The text is set before textChanged is connected, so filling the field writes nothing to the
    // store.
    _ollama_url_field->setText(_store.ollama_url());
    _ollama_url_field->setCursorPosition(0);
    section_layout->addLayout(
        row_with_sub_label("Ollama URL", _ollama_url_field, "Local Ollama instance URL", false));
    section_layout->addWidget(separator());
    layout->addWidget(_ollama_section);
    // Each keystroke writes the address; if the store then reports the ollama_url key,
    // update_mode_section finds the field already equal and leaves the text and cursor alone.
    connect(_ollama_url_field, &QLineEdit::textChanged, &_store, &SettingsStore::set_ollama_url);

    // Shown only while the local provider is off; update_mode_section sets this.
    _api_key_btn = new QPushButton("Change API Key", panel);
    _api_key_btn->setObjectName("api_key_btn");
    _api_key_btn->setAccessibleName("Change API Key");
    _api_key_btn->setStyleSheet(gradient_button_style());
    layout->addWidget(_api_key_btn);
    connect(_api_key_btn, &QPushButton::clicked, this, &SettingsView::change_api_key_requested);

    // The button has no text until update_mode_section below gives it one.
    _mode_switch_btn = new QPushButton(panel);
    _mode_switch_btn->setObjectName("mode_switch_btn");
    layout->addWidget(_mode_switch_btn);
    connect(_mode_switch_btn, &QPushButton::clicked, this,
            &SettingsView::switch_provider_requested);

    update_mode_section();
    // The stretch must stay the last item: add_section inserts in front of it.
    layout->addStretch();
}

void SettingsView::show_model_list() {
    // Both lookups assume build has run; the list opens only when the picker is enabled, but it is
    // still scrolled to and focused.
    auto* picker = findChild<ModelSelector*>("model_combo");
    auto* scroll = findChild<QScrollArea*>();
    scroll->ensureWidgetVisible(picker);
    picker->setFocus();
    if (picker->isEnabled())
        picker->showPopup();
}

void SettingsView::set_desktop_binding(const std::optional<QString>& trigger) {
    if (_desktop_hint)
        _desktop_hint->show_desktop_binding(trigger);
}

void SettingsView::add_section(QWidget* section) {
    // With the stretch last, a layout of 20 items inserts the section at index 19, after the mode
    // button and before the stretch.
    auto* layout = qobject_cast<QVBoxLayout*>(findChild<QWidget*>("si")->layout());
    layout->insertWidget(layout->count() - 1, section); // before the closing stretch
}

void SettingsView::set_shortcut_error(const QString& message) {
    _shortcut_error->setText(message);
    _shortcut_error->setVisible(!message.isEmpty());
}

// Values changed elsewhere (the other of two exclusive switches, the provider) show here without
// writing anything back: switches move silently.
void SettingsView::on_store_changed(SettingKey key) {
    // Keys not listed here leave the view as it is.
    if (key == SettingKey::auto_open)
        _tog_auto_open->set_checked(_store.auto_open());
    else if (key == SettingKey::floating_mode)
        _tog_floating->set_checked(_store.floating_mode());
    else if (key == SettingKey::free_position)
        _tog_free_pos->set_checked(_store.free_position());
    else if (key == SettingKey::use_ollama || key == SettingKey::ollama_url)
        update_mode_section();
    else if (key == SettingKey::actions)
        fill_replace_section();
}

// The rows follow the action list; a switch only writes its own action's option.
void SettingsView::fill_replace_section() {
    // The old rows are hidden at once, so they never show beside the new ones, and deleted once
    // control returns to the event loop; their switches' connections go with them.
    if (_replace_rows) {
        _replace_rows->hide();
        _replace_rows->deleteLater();
    }
    _replace_rows = new QWidget(_replace_section);
    auto* rows = new QVBoxLayout(_replace_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(S(6));
    // One row per action that visible_actions returns; an empty list leaves an empty rows widget
    // under the heading.
    for (const Action& action : _store.visible_actions()) {
        auto* toggle = new ToggleSwitch(action.replace, _replace_rows);
        toggle->setObjectName("replace_" + action.label);
        // A long name ends in "…" so that the switch and every control below keep their place.
        auto* row = new QHBoxLayout();
        row->setContentsMargins(0, 0, 0, 0);
        auto* name = new ElidedLabel(action.label);
        name->setStyleSheet(option_label_style());
        row->addWidget(name, 1);
        row->addWidget(toggle);
        toggle->setAccessibleName(action.label);
        rows->addLayout(row);
        // The lambda keeps its own copy of the label, because action is only a reference for the
        // loop's duration.
        const QString label = action.label;
        connect(toggle, &ToggleSwitch::toggled, this,
                [this, label](bool on) { _store.set_replace_without_asking(label, on); });
    }
    // The new rows go below the heading and explanation, at the end of the section.
    _replace_section->layout()->addWidget(_replace_rows);
}

void SettingsView::update_mode_section() {
    // One of the two is always shown: the address field with the local provider, the API key
    // button without it.
    const bool ollama = _store.use_ollama();
    _ollama_section->setVisible(ollama);
    _api_key_btn->setVisible(!ollama);
    if (ollama) {
        const QString url = _store.ollama_url();
        // A refill by the program is no edit: it neither saves nor starts a listing.
        if (_ollama_url_field->text() != url) {
            const QSignalBlocker blocker(_ollama_url_field);
            _ollama_url_field->setText(url);
            // The start of an address says most; a field shows it, not the end.
            _ollama_url_field->setCursorPosition(0);
        }
        // The button names the provider it would switch to, not the one in use; the accessible
        // name below follows that text.
        _mode_switch_btn->setText("Switch to DeepInfra");
        _mode_switch_btn->setStyleSheet(gradient_button_style());
    } else {
        _mode_switch_btn->setText("Switch to Local Model");
        _mode_switch_btn->setStyleSheet(blue_button_style());
    }
    _mode_switch_btn->setAccessibleName(_mode_switch_btn->text());
}
