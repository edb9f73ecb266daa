// Interface tables of the data-control and virtual-keyboard protocols, as wayland-scanner would
// write them: each message with its name, its signature (argument types, a leading digit is the
// version that added it, '?' a nullable argument) and the interface of each object argument.
#include "platform/wayland/protocols.h"

namespace platform::wayland {
namespace {

// The argument types of every message of one data-control protocol; a null entry is an argument
// that is not an object. Not const: libwayland's message table points to mutable arrays.
struct DataControlTypes {
    const wl_interface* none[1];
    const wl_interface* create_data_source[1];
    const wl_interface* get_data_device[2];
    const wl_interface* set_selection[1];
    const wl_interface* data_offer[1];
    const wl_interface* selection[1];
    const wl_interface* string_fd[2];
};

DataControlTypes EXT_TYPES = {
    {nullptr},
    {&ext_data_control_source_v1_interface},
    {&ext_data_control_device_v1_interface, &wl_seat_interface},
    {&ext_data_control_source_v1_interface},
    {&ext_data_control_offer_v1_interface},
    {&ext_data_control_offer_v1_interface},
    {nullptr, nullptr},
};

DataControlTypes WLR_TYPES = {
    {nullptr},
    {&zwlr_data_control_source_v1_interface},
    {&zwlr_data_control_device_v1_interface, &wl_seat_interface},
    {&zwlr_data_control_source_v1_interface},
    {&zwlr_data_control_offer_v1_interface},
    {&zwlr_data_control_offer_v1_interface},
    {nullptr, nullptr},
};

// ext_data_control_v1: everything is version 1.
const wl_message EXT_MANAGER_REQUESTS[] = {
    {"create_data_source", "n", EXT_TYPES.create_data_source},
    {"get_data_device", "no", EXT_TYPES.get_data_device},
    {"destroy", "", EXT_TYPES.none},
};
const wl_message EXT_DEVICE_REQUESTS[] = {
    {"set_selection", "?o", EXT_TYPES.set_selection},
    {"destroy", "", EXT_TYPES.none},
    {"set_primary_selection", "?o", EXT_TYPES.set_selection},
};
const wl_message EXT_DEVICE_EVENTS[] = {
    {"data_offer", "n", EXT_TYPES.data_offer},
    {"selection", "?o", EXT_TYPES.selection},
    {"finished", "", EXT_TYPES.none},
    {"primary_selection", "?o", EXT_TYPES.selection},
};
const wl_message EXT_SOURCE_REQUESTS[] = {
    {"offer", "s", EXT_TYPES.string_fd},
    {"destroy", "", EXT_TYPES.none},
};
const wl_message EXT_SOURCE_EVENTS[] = {
    {"send", "sh", EXT_TYPES.string_fd},
    {"cancelled", "", EXT_TYPES.none},
};
const wl_message EXT_OFFER_REQUESTS[] = {
    {"receive", "sh", EXT_TYPES.string_fd},
    {"destroy", "", EXT_TYPES.none},
};
const wl_message EXT_OFFER_EVENTS[] = {
    {"offer", "s", EXT_TYPES.string_fd},
};

// zwlr_data_control_unstable_v1 version 2: version 2 added the primary selection.
const wl_message WLR_MANAGER_REQUESTS[] = {
    {"create_data_source", "n", WLR_TYPES.create_data_source},
    {"get_data_device", "no", WLR_TYPES.get_data_device},
    {"destroy", "", WLR_TYPES.none},
};
const wl_message WLR_DEVICE_REQUESTS[] = {
    {"set_selection", "?o", WLR_TYPES.set_selection},
    {"destroy", "", WLR_TYPES.none},
    {"set_primary_selection", "2?o", WLR_TYPES.set_selection},
};
const wl_message WLR_DEVICE_EVENTS[] = {
    {"data_offer", "n", WLR_TYPES.data_offer},
    {"selection", "?o", WLR_TYPES.selection},
    {"finished", "", WLR_TYPES.none},
    {"primary_selection", "2?o", WLR_TYPES.selection},
};
const wl_message WLR_SOURCE_REQUESTS[] = {
    {"offer", "s", WLR_TYPES.string_fd},
    {"destroy", "", WLR_TYPES.none},
};
const wl_message WLR_SOURCE_EVENTS[] = {
    {"send", "sh", WLR_TYPES.string_fd},
    {"cancelled", "", WLR_TYPES.none},
};
const wl_message WLR_OFFER_REQUESTS[] = {
    {"receive", "sh", WLR_TYPES.string_fd},
    {"destroy", "", WLR_TYPES.none},
};
const wl_message WLR_OFFER_EVENTS[] = {
    {"offer", "s", WLR_TYPES.string_fd},
};

// zwp_virtual_keyboard_unstable_v1 version 1.
const wl_interface* KEYBOARD_NONE[] = {nullptr, nullptr, nullptr, nullptr};
const wl_interface* CREATE_KEYBOARD_TYPES[] = {&wl_seat_interface,
                                               &zwp_virtual_keyboard_v1_interface};
const wl_message KEYBOARD_MANAGER_REQUESTS[] = {
    {"create_virtual_keyboard", "on", CREATE_KEYBOARD_TYPES},
};
const wl_message KEYBOARD_REQUESTS[] = {
    {"keymap", "uhu", KEYBOARD_NONE},
    {"key", "uuu", KEYBOARD_NONE},
    {"modifiers", "uuuu", KEYBOARD_NONE},
    {"destroy", "", KEYBOARD_NONE},
};

template <std::size_t N> constexpr int count(const wl_message (&)[N]) {
    return static_cast<int>(N);
}

} // namespace

const wl_interface ext_data_control_manager_v1_interface = {
    "ext_data_control_manager_v1", 1, count(EXT_MANAGER_REQUESTS),
    EXT_MANAGER_REQUESTS,          0, nullptr};
const wl_interface ext_data_control_device_v1_interface = {
    "ext_data_control_device_v1", 1,
    count(EXT_DEVICE_REQUESTS),   EXT_DEVICE_REQUESTS,
    count(EXT_DEVICE_EVENTS),     EXT_DEVICE_EVENTS};
const wl_interface ext_data_control_source_v1_interface = {
    "ext_data_control_source_v1", 1,
    count(EXT_SOURCE_REQUESTS),   EXT_SOURCE_REQUESTS,
    count(EXT_SOURCE_EVENTS),     EXT_SOURCE_EVENTS};
const wl_interface ext_data_control_offer_v1_interface = {
    "ext_data_control_offer_v1", 1,
    count(EXT_OFFER_REQUESTS),   EXT_OFFER_REQUESTS,
    count(EXT_OFFER_EVENTS),     EXT_OFFER_EVENTS};

const wl_interface zwlr_data_control_manager_v1_interface = {
    "zwlr_data_control_manager_v1", 2, count(WLR_MANAGER_REQUESTS),
    WLR_MANAGER_REQUESTS,           0, nullptr};
const wl_interface zwlr_data_control_device_v1_interface = {
    "zwlr_data_control_device_v1", 2,
    count(WLR_DEVICE_REQUESTS),    WLR_DEVICE_REQUESTS,
    count(WLR_DEVICE_EVENTS),      WLR_DEVICE_EVENTS};
const wl_interface zwlr_data_control_source_v1_interface = {
    "zwlr_data_control_source_v1", 1,
    count(WLR_SOURCE_REQUESTS),    WLR_SOURCE_REQUESTS,
    count(WLR_SOURCE_EVENTS),      WLR_SOURCE_EVENTS};
const wl_interface zwlr_data_control_offer_v1_interface = {
    "zwlr_data_control_offer_v1", 1,
    count(WLR_OFFER_REQUESTS),    WLR_OFFER_REQUESTS,
    count(WLR_OFFER_EVENTS),      WLR_OFFER_EVENTS};

const wl_interface zwp_virtual_keyboard_manager_v1_interface = {
    "zwp_virtual_keyboard_manager_v1", 1, count(KEYBOARD_MANAGER_REQUESTS),
    KEYBOARD_MANAGER_REQUESTS,         0, nullptr};
const wl_interface zwp_virtual_keyboard_v1_interface = {
    "zwp_virtual_keyboard_v1", 1, count(KEYBOARD_REQUESTS), KEYBOARD_REQUESTS, 0, nullptr};

const DataControlInterfaces EXT_DATA_CONTROL = {
    &ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
    &ext_data_control_source_v1_interface, &ext_data_control_offer_v1_interface};
const DataControlInterfaces WLR_DATA_CONTROL = {
    &zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
    &zwlr_data_control_source_v1_interface, &zwlr_data_control_offer_v1_interface};

namespace {

std::uint32_t version_of(wl_proxy* proxy) {
    return wl_proxy_get_version(proxy);
}

} // namespace

wl_proxy* data_control_create_source(const DataControlInterfaces& protocol, wl_proxy* manager) {
    return wl_proxy_marshal_flags(manager, 0, protocol.source, version_of(manager), 0, nullptr);
}

wl_proxy* data_control_get_device(const DataControlInterfaces& protocol, wl_proxy* manager,
                                  wl_seat* seat) {
    return wl_proxy_marshal_flags(manager, 1, protocol.device, version_of(manager), 0, nullptr,
                                  seat);
}

void data_control_manager_destroy(wl_proxy* manager) {
    wl_proxy_marshal_flags(manager, 2, nullptr, version_of(manager), WL_MARSHAL_FLAG_DESTROY);
}

void data_control_set_selection(wl_proxy* device, wl_proxy* source) {
    wl_proxy_marshal_flags(device, 0, nullptr, version_of(device), 0, source);
}

void data_control_device_destroy(wl_proxy* device) {
    wl_proxy_marshal_flags(device, 1, nullptr, version_of(device), WL_MARSHAL_FLAG_DESTROY);
}

void data_control_source_offer(wl_proxy* source, const char* mime_type) {
    wl_proxy_marshal_flags(source, 0, nullptr, version_of(source), 0, mime_type);
}

void data_control_source_destroy(wl_proxy* source) {
    wl_proxy_marshal_flags(source, 1, nullptr, version_of(source), WL_MARSHAL_FLAG_DESTROY);
}

void data_control_offer_receive(wl_proxy* offer, const char* mime_type, int fd) {
    wl_proxy_marshal_flags(offer, 0, nullptr, version_of(offer), 0, mime_type, fd);
}

void data_control_offer_destroy(wl_proxy* offer) {
    wl_proxy_marshal_flags(offer, 1, nullptr, version_of(offer), WL_MARSHAL_FLAG_DESTROY);
}

wl_proxy* virtual_keyboard_create(wl_proxy* manager, wl_seat* seat) {
    return wl_proxy_marshal_flags(manager, 0, &zwp_virtual_keyboard_v1_interface,
                                  version_of(manager), 0, seat, nullptr);
}

void virtual_keyboard_keymap(wl_proxy* keyboard, std::uint32_t format, int fd, std::uint32_t size) {
    wl_proxy_marshal_flags(keyboard, 0, nullptr, version_of(keyboard), 0, format, fd, size);
}

void virtual_keyboard_key(wl_proxy* keyboard, std::uint32_t time, std::uint32_t key,
                          std::uint32_t state) {
    wl_proxy_marshal_flags(keyboard, 1, nullptr, version_of(keyboard), 0, time, key, state);
}

void virtual_keyboard_modifiers(wl_proxy* keyboard, std::uint32_t depressed, std::uint32_t latched,
                                std::uint32_t locked, std::uint32_t group) {
    wl_proxy_marshal_flags(keyboard, 2, nullptr, version_of(keyboard), 0, depressed, latched,
                           locked, group);
}

void virtual_keyboard_destroy(wl_proxy* keyboard) {
    wl_proxy_marshal_flags(keyboard, 3, nullptr, version_of(keyboard), WL_MARSHAL_FLAG_DESTROY);
}

} // namespace platform::wayland
