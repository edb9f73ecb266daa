#pragma once
// The Wayland protocol extensions this program speaks, declared the way wayland-scanner declares
// them: interface tables for libwayland-client and small request wrappers. Debian packages no
// XML for them, so they are written out here from the protocols' published definitions.
// Internal to the Wayland backend.
//
// The two data-control protocols (the staging ext_data_control_v1 and its wlroots forerunner
// zwlr_data_control_unstable_v1) have the same requests, events and opcodes under different
// interface names, so one set of wrappers serves both with the interfaces of either.

#include <wayland-client.h>

#include <cstdint>

namespace platform::wayland {

extern const wl_interface ext_data_control_manager_v1_interface;
extern const wl_interface ext_data_control_device_v1_interface;
extern const wl_interface ext_data_control_source_v1_interface;
extern const wl_interface ext_data_control_offer_v1_interface;

extern const wl_interface zwlr_data_control_manager_v1_interface;
extern const wl_interface zwlr_data_control_device_v1_interface;
extern const wl_interface zwlr_data_control_source_v1_interface;
extern const wl_interface zwlr_data_control_offer_v1_interface;

extern const wl_interface zwp_virtual_keyboard_manager_v1_interface;
extern const wl_interface zwp_virtual_keyboard_v1_interface;

// The interfaces of one data-control protocol.
struct DataControlInterfaces {
    const wl_interface* manager;
    const wl_interface* device;
    const wl_interface* source;
    const wl_interface* offer;
};
extern const DataControlInterfaces EXT_DATA_CONTROL;
extern const DataControlInterfaces WLR_DATA_CONTROL;

// Events, in opcode order, as libwayland calls them through wl_proxy_add_listener.
struct DataControlDeviceListener {
    void (*data_offer)(void* data, wl_proxy* device, wl_proxy* offer);
    void (*selection)(void* data, wl_proxy* device, wl_proxy* offer);
    void (*finished)(void* data, wl_proxy* device);
    void (*primary_selection)(void* data, wl_proxy* device, wl_proxy* offer);
};
struct DataControlSourceListener {
    void (*send)(void* data, wl_proxy* source, const char* mime_type, std::int32_t fd);
    void (*cancelled)(void* data, wl_proxy* source);
};
struct DataControlOfferListener {
    void (*offer)(void* data, wl_proxy* offer, const char* mime_type);
};

// Requests. Opcodes: manager create_data_source 0, get_data_device 1, destroy 2; device
// set_selection 0, destroy 1; source offer 0, destroy 1; offer receive 0, destroy 1.
wl_proxy* data_control_create_source(const DataControlInterfaces& protocol, wl_proxy* manager);
wl_proxy* data_control_get_device(const DataControlInterfaces& protocol, wl_proxy* manager,
                                  wl_seat* seat);
void data_control_manager_destroy(wl_proxy* manager);
void data_control_set_selection(wl_proxy* device, wl_proxy* source);
void data_control_device_destroy(wl_proxy* device);
void data_control_source_offer(wl_proxy* source, const char* mime_type);
void data_control_source_destroy(wl_proxy* source);
void data_control_offer_receive(wl_proxy* offer, const char* mime_type, int fd);
void data_control_offer_destroy(wl_proxy* offer);

// Virtual keyboard. Manager: create_virtual_keyboard 0. Keyboard: keymap 0, key 1, modifiers 2,
// destroy 3.
wl_proxy* virtual_keyboard_create(wl_proxy* manager, wl_seat* seat);
void virtual_keyboard_keymap(wl_proxy* keyboard, std::uint32_t format, int fd, std::uint32_t size);
void virtual_keyboard_key(wl_proxy* keyboard, std::uint32_t time, std::uint32_t key,
                          std::uint32_t state);
void virtual_keyboard_modifiers(wl_proxy* keyboard, std::uint32_t depressed, std::uint32_t latched,
                                std::uint32_t locked, std::uint32_t group);
void virtual_keyboard_destroy(wl_proxy* keyboard);

} // namespace platform::wayland
