/*
 * Builds the add-or-edit dialog for one provider profile and keeps its fields, its address line
 * and its test in step. Picking a preset fills kind, base URL and, when the name is empty or came
 * from a preset, the name. Any change to kind, base URL or model rebuilds the address through the
 * Provider that kind makes. Test sends a non-streaming ChatRequest through the ActionRunner, whose
 * finished or failed signal writes the result and turns the button back on. Save checks the
 * profile and stores a typed key through ProfileKeys before it hands the profile to SettingsStore,
 * closing only when both succeed.
 */
#include "popup/provider_form.h"

#include "ai/action_runner.h"
#include "ai/provider.h"
#include "popup/provider_style.h"
#include "state/profile_keys.h"
#include "state/settings_store.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// One tiny request tells whether address, key and model work.
constexpr int TEST_TIMEOUT_MS = 15000;

// The label is created with the given parent, so Qt deletes it with the dialog.
QLabel* styled_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(provider_style::label());
    return label;
}

} // namespace

// A function-local static, built once on first call and shared by every caller; apply_preset
// treats the last entry as the custom one, whose base URL is left empty.
const std::vector<ProviderPreset>& PROVIDER_PRESETS() {
    static const std::vector<ProviderPreset> presets = {
        {"OpenAI", "openai", "https://api.openai.com/v1"},
        {"OpenRouter", "openai", "https://openrouter.ai/api/v1"},
        {"Groq", "openai", "https://api.groq.com/openai/v1"},
        {"Mistral", "openai", "https://api.mistral.ai/v1"},
        {"DeepSeek", "openai", "https://api.deepseek.com"},
        {"Together", "openai", "https://api.together.xyz/v1"},
        {"LM Studio (local)", "openai", "http://localhost:1234/v1"},
        {"Anthropic", "anthropic", "https://api.anthropic.com/v1"},
        {"Gemini", "gemini", "https://generativelanguage.googleapis.com/v1beta"},
        {"Custom (OpenAI-compatible)", "openai", ""},
    };
    return presets;
}

// Every widget gets the dialog as parent, so Qt frees them with it; _editing is fixed here from
// whether `existing` holds a profile and decides the layout, key_to_use and the name check in
// save.
ProviderForm::ProviderForm(SettingsStore& store, ProfileKeys& keys,
                           const std::optional<ProviderProfile>& existing, QWidget* parent)
    : QDialog(parent), _store(store), _keys(keys), _editing(existing.has_value()),
      _preset(new QComboBox(this)), _name(new QLineEdit(this)), _kind(new QComboBox(this)),
      _base_url(new QLineEdit(this)), _address(new QLabel(this)), _model(new QLineEdit(this)),
      _key(new QLineEdit(this)), _test(new QPushButton("Test", this)), _result(new QLabel(this)),
      _runner(new ActionRunner(this)) {
    setWindowTitle(_editing ? "Edit provider" : "Add provider");
    setAccessibleName(windowTitle());
    setStyleSheet("QDialog{background:#0e0e10;}");
    // The runner is started only by run_test, so this bound of 15000 ms applies to test requests
    // alone.
    _runner->set_timeout_ms(TEST_TIMEOUT_MS);

    // Stable object names let each widget be found by name and picked out by style selectors.
    _preset->setObjectName("preset");
    _name->setObjectName("name_field");
    _kind->setObjectName("kind");
    _base_url->setObjectName("base_url");
    _address->setObjectName("address");
    _model->setObjectName("model_field");
    _key->setObjectName("key_field");
    _test->setObjectName("test_btn");
    _result->setObjectName("test_result");
    for (QComboBox* box : {_preset, _kind})
        box->setStyleSheet(provider_style::combo());
    for (QLineEdit* field : {_name, _base_url, _model, _key})
        field->setStyleSheet(provider_style::field());
    _address->setStyleSheet(provider_style::hint());
    _address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _address->setWordWrap(true);
    _result->setStyleSheet(provider_style::hint());
    _result->setWordWrap(true);
    _test->setStyleSheet(provider_style::button());

    // Items follow PROVIDER_PRESETS order, so a combo index is also an index into that vector,
    // which apply_preset relies on.
    for (const ProviderPreset& preset : PROVIDER_PRESETS())
        _preset->addItem(preset.name);
    _kind->addItems(PROFILE_KINDS());
    _name->setMaxLength(MAX_PROFILE_NAME_CHARS);
    _model->setMaxLength(MAX_MODEL_CHARS);
    _base_url->setMaxLength(MAX_BASE_URL_CHARS);
    // Password echo hides what is typed; the stored key is never loaded into this field.
    _key->setEchoMode(QLineEdit::Password);
    _key->setPlaceholderText("API key (none for a local server)");

    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(windowTitle(), this);
    title->setStyleSheet(provider_style::title());
    layout->addWidget(title);
    auto* form = new QFormLayout();
    // An edited profile already has its kind and URL, so the preset row is left out and the combo
    // hidden.
    if (!_editing)
        form->addRow(styled_label("Preset", this), _preset);
    else
        _preset->hide();
    form->addRow(styled_label("Name", this), _name);
    form->addRow(styled_label("Kind", this), _kind);
    form->addRow(styled_label("Base URL", this), _base_url);
    // An empty label puts the computed address directly under the base URL field.
    form->addRow(QString(), _address);
    form->addRow(styled_label("Model", this), _model);
    form->addRow(styled_label("API key", this), _key);
    layout->addLayout(form);

    auto* test_row = new QHBoxLayout();
    test_row->addWidget(_test);
    test_row->addWidget(_result, 1);
    layout->addLayout(test_row);

    auto* buttons = new QHBoxLayout();
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setStyleSheet(provider_style::button());
    auto* save_btn = new QPushButton("Save", this);
    save_btn->setObjectName("save_btn");
    save_btn->setStyleSheet(provider_style::primary_button());
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(save_btn);
    layout->addLayout(buttons);

    // The items were added before this connect, so the index change caused by the first addItem
    // never reaches apply_preset.
    connect(_preset, &QComboBox::currentIndexChanged, this, &ProviderForm::apply_preset);
    // Kind, base URL and model all feed the address, so each of their changes redraws it.
    connect(_kind, &QComboBox::currentIndexChanged, this, &ProviderForm::show_address);
    connect(_base_url, &QLineEdit::textChanged, this, &ProviderForm::show_address);
    connect(_model, &QLineEdit::textChanged, this, &ProviderForm::show_address);
    connect(_test, &QPushButton::clicked, this, &ProviderForm::run_test);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_btn, &QPushButton::clicked, this, &ProviderForm::save);
    // _test_clock was started just before the request, so elapsed gives its round trip, shown as
    // e.g. "OK — 412 ms".
    connect(_runner, &ActionRunner::finished, this, [this] {
        _result->setText(QString("OK — %1 ms").arg(_test_clock.elapsed()));
        _test->setEnabled(true);
    });
    connect(_runner, &ActionRunner::failed, this, [this](const QString& message) {
        _result->setText(message);
        _test->setEnabled(true);
    });

    if (_editing) {
        _name->setText(existing->name);
        // The name keys the stored credential in ProfileKeys and the profile in the store, so it
        // cannot change while editing.
        _name->setEnabled(false);
        _kind->setCurrentText(existing->kind);
        _base_url->setText(existing->base_url);
        _model->setText(existing->model);
        // The stored key is never shown: the field only tells that there is one.
        if (!_keys.key(existing->name).isEmpty())
            _key->setPlaceholderText("Key stored — type a new one to replace it");
    } else {
        // Called by hand because the combo already sits on index 0, and setting it again would
        // emit no change.
        apply_preset(0);
    }
    show_address();
}

// An index outside the preset list, such as -1 from a cleared combo, changes nothing.
void ProviderForm::apply_preset(int index) {
    if (index < 0 || index >= int(PROVIDER_PRESETS().size()))
        return;
    const ProviderPreset& preset = PROVIDER_PRESETS()[size_t(index)];
    _kind->setCurrentText(preset.kind);
    _base_url->setText(preset.base_url);
    // Worked case: choosing the custom entry clears a preset-made name and sets from_preset false;
    // choosing a named preset next finds the name empty, so it counts as untouched and is filled
    // again.
    const bool custom = index == int(PROVIDER_PRESETS().size()) - 1;
    // The name follows the preset until the user types one of their own.
    const bool untouched = _name->text().isEmpty() || _name->property("from_preset").toBool();
    if (untouched) {
        _name->setText(custom ? QString() : preset.name);
        _name->setProperty("from_preset", !custom);
    }
}

// Name, base URL and model are trimmed, kind is taken as shown; the address, the test and save all
// read the fields through this one function.
ProviderProfile ProviderForm::profile() const {
    return {_name->text().trimmed(), _kind->currentText(), _base_url->text().trimmed(),
            _model->text().trimmed()};
}

// The address exactly as requests will use it: the base URL as typed, one trailing slash removed,
// then the kind's path.
void ProviderForm::show_address() {
    const ProviderProfile p = profile();
    const auto kind = provider_kind(p.kind);
    // Kind text that provider_kind does not recognise leaves the address line blank.
    if (!kind) {
        _address->clear();
        return;
    }
    ChatCall call;
    // With no model typed, the literal text MODEL goes into the call so an address can be built
    // before a model is entered.
    call.model = p.model.isEmpty() ? QString("MODEL") : p.model;
    // Provider::make builds a provider for this kind and base URL only to ask it for its chat
    // address.
    const QUrl url = Provider::make(*kind, p.base_url)->chat_address(call);
    _address->setText(url.isValid() ? "Requests go to " + url.toString()
                                    : QString("Not an http(s) address"));
}

QString ProviderForm::key_to_use() const {
    // An empty key field while editing means the stored key is kept, so the test uses the one
    // ProfileKeys holds under this name; otherwise the typed text is used, even when empty.
    return _key->text().isEmpty() && _editing ? _keys.key(_name->text()) : _key->text();
}

void ProviderForm::run_test() {
    const ProviderProfile p = profile();
    const auto kind = provider_kind(p.kind);
    // With an unknown kind no request is built and the result line stays as it was.
    if (!kind)
        return;
    ChatRequest request;
    request.text = "Hi";
    request.prompt = "Reply with OK.";
    request.model = p.model;
    // A fixed short question with streaming off keeps the test to one small request and one reply.
    request.streaming = false;
    request.kind = *kind;
    request.base_url = p.base_url;
    request.api_key = key_to_use();
    _result->setText("Testing…");
    // The button stays off until finished or failed turns it back on, so only one test runs at a
    // time.
    _test->setEnabled(false);
    _test_clock.start();
    _runner->start(request);
}

void ProviderForm::save() {
    const ProviderProfile p = profile();
    // Checks run in order: profile_problem's rules, then a name clash for new profiles only, since
    // an edited profile finds itself in the store under its own name.
    QString problem = profile_problem(p);
    if (problem.isEmpty() && !_editing && _store.profile(p.name))
        problem = "a provider has this name already";
    if (!problem.isEmpty()) {
        _result->setText("Cannot save: " + problem);
        return;
    }
    // An empty key field leaves any stored key as it is; a key that cannot be stored stops the
    // save before the profile is written.
    if (!_key->text().isEmpty()) {
        const QString error = _keys.set_key(p.name, _key->text());
        if (!error.isEmpty()) {
            _result->setText("Could not store the key: " + error);
            return;
        }
    }
    // A false from save_profile is reported as the MAX_PROFILES limit.
    if (!_store.save_profile(p)) {
        _result->setText(QString("Cannot save: at most %1 providers").arg(MAX_PROFILES));
        return;
    }
    // Closes the dialog with QDialog::Accepted.
    accept();
}
