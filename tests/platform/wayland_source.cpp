// A native Wayland program that copies: it makes its formats the compositor's selection through
// the data-control protocol and serves them until another program takes the selection or it is
// ended. The tests use it where wl-copy cannot go: several formats at once (a text with the
// password manager's mark) and owners that misbehave.
//
//   wayland_source [--silent | --endless] MIME:VALUE...
//
// --silent takes each request and never writes or closes; --endless writes without end. Prints
// "ready" once the selection is set and "send MIME" for each request, so a test can tell which
// formats were asked for.
#include "platform/wayland/protocols.h"

#include <wayland-client.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace platform::wayland;

namespace {

enum class Mode { normal, silent, endless };

struct State {
    wl_seat* seat = nullptr;
    wl_proxy* manager = nullptr;
    const DataControlInterfaces* protocol = nullptr;
    std::map<std::string, std::string> formats;
    Mode mode = Mode::normal;
    std::vector<int> held; // requests a silent source keeps open
    bool cancelled = false;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
    auto* state = static_cast<State*>(data);
    if (std::strcmp(interface, "wl_seat") == 0 && !state->seat) {
        state->seat =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, "ext_data_control_manager_v1") == 0) {
        state->manager = static_cast<wl_proxy*>(
            wl_registry_bind(registry, name, &ext_data_control_manager_v1_interface, 1));
        state->protocol = &EXT_DATA_CONTROL;
    } else if (std::strcmp(interface, "zwlr_data_control_manager_v1") == 0 && !state->manager) {
        state->manager = static_cast<wl_proxy*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
        state->protocol = &WLR_DATA_CONTROL;
    }
}

void on_send(void* data, wl_proxy*, const char* mime, std::int32_t fd) {
    auto* state = static_cast<State*>(data);
    std::printf("send %s\n", mime);
    std::fflush(stdout);
    if (state->mode == Mode::silent) {
        state->held.push_back(fd);
        return;
    }
    if (state->mode == Mode::endless) {
        const std::string block(65536, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
        return;
    }
    const std::string& value = state->formats[mime];
    std::size_t done = 0;
    while (done < value.size()) {
        const ssize_t put = write(fd, value.data() + done, value.size() - done);
        if (put <= 0)
            break;
        done += static_cast<std::size_t>(put);
    }
    close(fd);
}

void on_cancelled(void* data, wl_proxy*) {
    static_cast<State*>(data)->cancelled = true;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    State state;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--silent") {
            state.mode = Mode::silent;
        } else if (arg == "--endless") {
            state.mode = Mode::endless;
        } else if (const auto colon = arg.find(':'); colon != std::string::npos) {
            state.formats[arg.substr(0, colon)] = arg.substr(colon + 1);
        }
    }
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "no Wayland display\n");
        return 2;
    }
    wl_registry* registry = wl_display_get_registry(display);
    static const wl_registry_listener listener = {on_global,
                                                  [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry_add_listener(registry, &listener, &state);
    wl_display_roundtrip(display);
    if (!state.manager || !state.seat) {
        std::fprintf(stderr, "no data-control manager\n");
        return 2;
    }
    wl_proxy* device = data_control_get_device(*state.protocol, state.manager, state.seat);
    wl_proxy* source = data_control_create_source(*state.protocol, state.manager);
    static const DataControlSourceListener source_listener = {on_send, on_cancelled};
    wl_proxy_add_listener(
        source,
        reinterpret_cast<void (**)(void)>(const_cast<DataControlSourceListener*>(&source_listener)),
        &state);
    for (const auto& format : state.formats)
        data_control_source_offer(source, format.first.c_str());
    data_control_set_selection(device, source);
    wl_display_roundtrip(display);
    std::printf("ready\n");
    std::fflush(stdout);
    while (!state.cancelled && wl_display_dispatch(display) >= 0) {
    }
    for (const int fd : state.held)
        close(fd);
    wl_display_disconnect(display);
    return 0;
}
