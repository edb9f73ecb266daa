// The popup's widget tree, its style sheets, the action rows and the collapse/expand helpers.

#include "popup/clipboard_popup.h"

#include "app/scale.h"
#include "widgets/action_row.h"
#include "widgets/floating_picture.h"
#include "widgets/hover_button.h"
#include "widgets/spinner_widget.h"

#include <QHBoxLayout>
#include <iostream>

namespace {

// Unscaled sizes of the title bar's button box and its two icon buttons; init_ui passes each
// through S before use.
constexpr int BUTTON_BOX_W = 68;
constexpr int BUTTON_BOX_H = 38;
constexpr int ICON_BUTTON = 28;

// The "#outer" selector styles only the widget named outer, giving the popup its black rounded
// frame; the rules for everything else come from build_main_style.
QString outer_style() {
    return QString("#outer{background:#000000;border:1px solid #2a2a2e;border-radius:%1;}")
        .arg(px(12));
}

QString back_btn_style() {
    return QString("QPushButton{background:transparent;border:none;color:#555;font-size:%1;"
                   "border-radius:%2;padding-bottom:%3;}"
                   "QPushButton:hover{color:#fff;background:rgba(255,255,255,35);}"
                   "QPushButton:pressed{background:rgba(255,255,255,60);}")
        .arg(px(17), px(4), px(1));
}

QString test_label_style() {
    return QString("color:#5e5ce6;font-weight:600;font-size:%1;border:none;"
                   "background:transparent;padding-top:%2;")
        .arg(px(14), px(2));
}

QString create_btn_style() {
    return QString("QPushButton{background:transparent;border:2px dashed #3a3a42;border-radius:%1;"
                   "padding:%2 %3;font-size:%4;font-weight:500;color:#555560;text-align:center;}"
                   "QPushButton:hover{border-color:#5e5ce6;color:#9998ff;background:#16161c;}"
                   "QPushButton:pressed{background:#1e1e28;color:#5e5ce6;}")
        .arg(px(7), px(7), px(10), px(12));
}

// A built-in action is hidden only by an explicit false; a missing or odd entry shows it.
bool builtin_shown(const Settings& state, const QString& label) {
    // Worked cases: no entry for the label, or an entry holding a string or number, shows the row;
    // only a stored boolean false hides it.
    const auto it = state.find(to_std(label));
    return it == state.end() || !it->is_boolean() || it->get<bool>();
}

} // namespace

// The order matters: settings are loaded before the two action maps are taken from them, and both
// maps are set before init_ui reads them to build the rows.
ClipboardPopup::ClipboardPopup(const QString& key) : api_key(key) {
    settings = load_settings();
    custom_actions = &load_custom_actions(settings);
    default_actions_state = &load_default_actions_state(settings);
    _floating = new FloatingPicture();
    connect(_floating, &FloatingPicture::clicked, this, &ClipboardPopup::_on_floating_clicked);
    init_ui();
    _register_shortcut();
}

// The floating picture is a window of its own, not a child of the popup.
ClipboardPopup::~ClipboardPopup() {
    delete _floating;
}

// A linear search by exact label that returns the first match, or nullptr when no row has that
// label; open_create_dialog and init_ui use it to refuse repeated labels.
ActionRow* ClipboardPopup::action_row(const QString& label) const {
    for (const auto& [row_label, row] : action_rows)
        if (row_label == label)
            return row;
    return nullptr;
}

void ClipboardPopup::init_ui() {
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // The user's application keeps the keyboard focus while the popup is shown.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setStyleSheet(build_main_style());
    setWindowTitle("Velto");
    // Only the width is fixed; the height follows the layout as rows and the result area collapse
    // or expand.
    setFixedWidth(S(260));

    outer = new QWidget(this);
    outer->setObjectName("outer");
    outer->setStyleSheet(outer_style());
    main_layout = new QVBoxLayout(outer);
    main_layout->setContentsMargins(S(12), S(10), S(12), S(12));
    main_layout->setSpacing(S(7));

    // Title bar: back arrow, title and test marker on the left; gear and close on the right.
    auto* title_bar = new QHBoxLayout();
    auto* title_group = new QHBoxLayout();
    title_group->setSpacing(S(3));
    title_group->setContentsMargins(0, 0, 0, 0);
    back_btn = new QPushButton("←");
    back_btn->setAccessibleName("Back");
    back_btn->setFixedSize(S(26), S(26));
    back_btn->setStyleSheet(back_btn_style());
    back_btn->hide();
    connect(back_btn, &QPushButton::clicked, this, &ClipboardPopup::_show_main_view);
    _title_label = new QLabel("Velto");
    _title_label->setObjectName("title");
    _test_label = new QLabel("| Test Only");
    _test_label->setStyleSheet(test_label_style());
    title_group->addWidget(back_btn);
    title_group->addWidget(_title_label, 0, Qt::AlignVCenter);
    title_group->addWidget(_test_label, 0, Qt::AlignVCenter);
    title_group->addStretch();
    title_bar->addLayout(title_group);
    title_bar->addStretch();

    auto* button_box = new QWidget();
    button_box->setFixedSize(S(BUTTON_BOX_W), S(BUTTON_BOX_H));
    button_box->setStyleSheet("background:transparent;border:none;");
    // Centres the icon buttons vertically in the box: unscaled, (38 - 28) / 2 leaves 5 pixels
    // above and below.
    const int button_y = (S(BUTTON_BOX_H) - S(ICON_BUTTON)) / 2;
    settings_btn = new SettingsButton(button_box);
    settings_btn->setAccessibleName("Settings");
    settings_btn->setFixedSize(S(ICON_BUTTON), S(ICON_BUTTON));
    settings_btn->move(0, button_y);
    connect(settings_btn, &QPushButton::clicked, this, &ClipboardPopup::_show_settings_view);
    auto* close_btn = new CloseButton(button_box);
    close_btn->setAccessibleName("Close");
    close_btn->setFixedSize(S(ICON_BUTTON), S(ICON_BUTTON));
    // The settings button spans 0 to 28 and the close button 34 to 62, a 6 pixel gap inside the
    // 68-wide box.
    close_btn->move(S(34), button_y);
    connect(close_btn, &QPushButton::clicked, this, &ClipboardPopup::slide_out);
    title_bar->addWidget(button_box);
    main_layout->addLayout(title_bar);

    preview = new QLabel("No text copied yet");
    preview->setObjectName("preview");
    // Labels are read by their text; the description says what the text is.
    preview->setAccessibleDescription("Copied text preview");
    // Copied text is shown as it is, never read as markup.
    preview->setTextFormat(Qt::PlainText);
    preview->setWordWrap(true);
    // The preview is capped near two lines of text, so a long copy cannot push the action rows
    // down.
    preview->setMaximumHeight(S(38));
    main_layout->addWidget(preview);

    create_btn = new QPushButton("＋  Create Action");
    create_btn->setAccessibleName("Create Action");
    create_btn->setStyleSheet(create_btn_style());
    connect(create_btn, &QPushButton::clicked, this, &ClipboardPopup::open_create_dialog);
    // The create button must be in the layout before any row is added, since _add_action_row
    // inserts each row at this button's index.
    main_layout->addWidget(create_btn);

    // Built-in rows come first, in their definition order, so a custom action that repeats a
    // built-in label is the one skipped below.
    for (const auto& [label, prompt] : DEFAULT_ACTIONS_DEFINITIONS())
        if (builtin_shown(*default_actions_state, label))
            _add_action_row(label, prompt, true);
    for (const auto& [key, value] : custom_actions->items()) {
        const QString label = to_qstring(key);
        // A hand-edited file may repeat a built-in label; the first row with a label wins.
        if (action_row(label)) {
            std::cout << "[custom_actions] Skipped duplicate action: " << key << std::endl;
            continue;
        }
        // A custom entry whose value is not a string still gets a row, with an empty prompt.
        const QString prompt = value.is_string() ? to_qstring(value.get<std::string>()) : "";
        _add_action_row(label, prompt, false);
    }

    error_label = new QLabel("");
    error_label->setObjectName("error_msg");
    error_label->setAccessibleDescription("Error message");
    // Messages carry server text, which is shown as it is, never read as markup.
    error_label->setTextFormat(Qt::PlainText);
    error_label->setWordWrap(true);
    // Starts collapsed: with height 0 and hidden it takes no room until _expand shows it.
    _collapse(error_label);
    main_layout->addWidget(error_label);

    result_area = new QTextEdit();
    result_area->setAccessibleName("Result");
    result_area->setReadOnly(true);
    result_area->setPlaceholderText("Result will appear here...");
    _collapse(result_area);
    main_layout->addWidget(result_area);

    copy_btn = new QPushButton("Copy result");
    copy_btn->setObjectName("copy_btn");
    connect(copy_btn, &QPushButton::clicked, this, &ClipboardPopup::copy_result);
    _collapse(copy_btn);
    main_layout->addWidget(copy_btn);

    // The settings view lies over the main view inside `outer`, outside every layout.
    _settings_container = new QWidget(outer);
    _settings_container->hide();
    _settings_container->setStyleSheet("background:transparent;border:none;");
    auto* container_layout = new QVBoxLayout(_settings_container);
    container_layout->setContentsMargins(0, 0, 0, 0);
    container_layout->setSpacing(0);
    auto* scroll = new QScrollArea();
    scroll->setAccessibleName("Settings list");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(
        "QScrollArea{background:transparent;border:none;}QWidget#si{background:transparent;}");
    settings_panel = new QWidget();
    settings_panel->setObjectName("si");
    scroll->setWidget(settings_panel);
    container_layout->addWidget(scroll);
    // Runs after settings_panel exists and is inside the scroll area, because it fills that panel.
    _build_settings_panel();

    _full_result_text = "";

    // Added last, so the spinner sits below the result area and the copy button, centred by the
    // stretches on both sides.
    auto* spinner_row = new QHBoxLayout();
    spinner_row->setContentsMargins(0, S(3), 0, 0);
    spinner = new SpinnerWidget();
    spinner->setAccessibleName("Working");
    spinner->hide();
    spinner_row->addStretch();
    spinner_row->addWidget(spinner);
    spinner_row->addStretch();
    main_layout->addLayout(spinner_row);

    // With zero margins and a translucent window background, only outer's rounded frame and its
    // contents are painted.
    auto* window_layout = new QVBoxLayout(this);
    window_layout->setContentsMargins(0, 0, 0, 0);
    window_layout->addWidget(outer);
}

// Applied to the whole window, so every child inherits it; the "#title", "#preview", "#copy_btn"
// and "#error_msg" selectors match the object names set in init_ui. The plain QWidget rule gives
// each widget a dark background unless its own sheet overrides it, as the button box and settings
// container do with transparent.
QString ClipboardPopup::build_main_style() const {
    return QString("QScrollBar:vertical{background:#1a1a1e;width:%1;border-radius:%2;margin:%3;}"
                   "QScrollBar::handle:vertical{background:#3a3a40;border-radius:%2;"
                   "min-height:%4;}"
                   "QScrollBar::handle:vertical:hover{background:#5e5ce6;}"
                   "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{border:none;"
                   "background:none;height:0px;}"
                   "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{"
                   "background:none;}")
               .arg(px(8), px(4), px(2), px(20)) +
           "QWidget{background-color:#0e0e10;color:#e8e8e8;}" +
           QString("QLabel#title{font-size:%1;font-weight:600;color:#ffffff;"
                   "background-color:transparent;letter-spacing:1px;}")
               .arg(px(22)) +
           QString("QLabel#preview{font-size:%1;color:#888;padding:%2 %3;background:#1a1a1e;"
                   "border-radius:%2;border:1px solid #2a2a2e;}")
               .arg(px(13), px(6), px(8)) +
           QString("QTextEdit{background:#1a1a1e;border:1px solid #2e2e34;border-radius:%1;"
                   "padding:%2;font-size:%3;color:#e0e0e0;}")
               .arg(px(8), px(6), px(13)) +
           QString("QPushButton#copy_btn{background:#5e5ce6;border:none;border-radius:%1;"
                   "padding:%2 %3;font-size:%4;font-weight:600;color:white;}"
                   "QPushButton#copy_btn:hover{background:#7b79ff;}")
               .arg(px(8), px(7), px(14), px(13)) +
           QString("QLabel#error_msg{font-size:%1;color:#ff5f5f;background:#1a0a0a;"
                   "border:1px solid #3a1010;border-radius:%2;padding:%3 %4;}")
               .arg(px(11), px(6), px(5), px(8));
}

// The click handlers capture prompt and label by value, so a row always runs the prompt it was
// made with.
void ClipboardPopup::_add_action_row(const QString& label, const QString& prompt, bool is_default) {
    auto* row = new ActionRow(label, prompt);
    connect(row->action_btn, &QPushButton::clicked, this,
            [this, prompt, label] { run_action(prompt, label); });
    // A right click runs the action on the selection of the user's application; no menu.
    row->action_btn->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(row->action_btn, &QWidget::customContextMenuRequested, this,
            [this, prompt, label] { run_action_from_selection(prompt, label); });
    // is_default is fixed at creation and decides whether a removal clears the built-in's flag or
    // erases the custom entry.
    connect(row, &ActionRow::delete_requested, this, [this, is_default](const QString& row_label) {
        _delete_action(row_label, is_default);
    });
    // Each new row goes just above the create button, which moves down one place, so rows show in
    // the order they were added and the button stays below them all.
    main_layout->insertWidget(main_layout->indexOf(create_btn), row);

    // A label already in action_rows keeps its place in the list but now points to the new row; a
    // new label is appended, so the list follows insertion order.
    for (auto& [row_label, stored] : action_rows) {
        if (row_label == label) {
            stored = row;
            return;
        }
    }
    action_rows.emplace_back(label, row);
}

// The height is fixed at 0 as well as hidden, so the layout reserves no space for the widget.
void ClipboardPopup::_collapse(QWidget* w) {
    w->setFixedHeight(0);
    w->hide();
}

// Given h, the widget gets exactly that height; without it both bounds set by _collapse are
// lifted, and the widget takes whatever height the layout gives it, from 0 up to QWIDGETSIZE_MAX.
void ClipboardPopup::_expand(QWidget* w, std::optional<int> h) {
    if (h) {
        w->setFixedHeight(*h);
    } else {
        w->setMinimumHeight(0);
        w->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    w->show();
}
