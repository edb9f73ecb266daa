// The Wayland clipboard through a data-control protocol. One thread owns the connection and does
// every Wayland call: it dispatches the compositor's events, runs requests that other threads
// post to it, and writes this program's texts to readers without ever blocking on one. Readers
// read a pipe on their own thread, bounded in time and size.
#include "platform/wayland/data_control.h"
#include "platform/clipboard_text.h"
#include "platform/wayland/protocols.h"

#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::wayland {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Text formats, the most precise first; STRING is Latin-1.
constexpr const char* TEXT_MIMES[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
                                      "TEXT", "STRING"};
// What the compositor may send about one offer: more formats, or longer names, are dropped.
constexpr std::size_t MAX_MIMES = 256;
constexpr std::size_t MAX_MIME_LENGTH = 256;
// Offers announced but never made the selection (a misbehaving compositor) are dropped beyond
// this many.
constexpr std::size_t MAX_PENDING_OFFERS = 16;
// How long a reader of this program's text may take to take it all.
constexpr milliseconds TRANSFER_TIME{10000};
// How long another thread waits for the connection's thread to run its request; that thread
// never blocks, so this is only a guard.
constexpr int LOOP_ANSWER_MS = 2000;
// A hint value longer than this is no "secret".
constexpr std::size_t MAX_HINT_BYTES = 256;

std::string size_text(std::size_t bytes) {
    if (bytes >= (1u << 20))
        return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Reads `fd` to its end within `limits` (each wait at most answer_ms, all of it until
// `deadline`, at most max_bytes). Throws ClipboardError.
std::string read_to_end(int fd, const ClipboardReadLimits& limits, Clock::time_point deadline) {
    std::string text;
    char buffer[65536];
    while (true) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            throw ClipboardError("The clipboard owner did not finish sending within " +
                                 std::to_string(limits.total_ms) + " ms");
        const int wait = static_cast<int>(std::min<long long>(left.count(), limits.answer_ms));
        pollfd item{fd, POLLIN, 0};
        const int ready = poll(&item, 1, std::max(wait, 1));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            throw ClipboardError("Cannot wait for the clipboard owner");
        if (ready == 0 && wait >= limits.answer_ms)
            throw ClipboardError("The clipboard owner did not answer within " +
                                 std::to_string(limits.answer_ms) + " ms");
        if (ready == 0)
            continue; // the whole read's deadline, reported above
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0)
            return text;
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got < 0)
            throw ClipboardError(std::string("Cannot read the clipboard: ") + std::strerror(errno));
        if (text.size() + static_cast<std::size_t>(got) > limits.max_bytes)
            throw ClipboardError("The clipboard text is larger than " +
                                 size_text(limits.max_bytes));
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

class FdCloser {
public:
    explicit FdCloser(int fd) : _fd(fd) {}
    ~FdCloser() {
        if (_fd >= 0)
            close(_fd);
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int _fd;
};

// The keymap sent with the virtual keyboard: the system's US layout, from which the compositor
// resolves Control and V.
constexpr const char* KEYMAP = "xkb_keymap {\n"
                               "  xkb_keycodes { include \"evdev+aliases(qwerty)\" };\n"
                               "  xkb_types { include \"complete\" };\n"
                               "  xkb_compat { include \"complete\" };\n"
                               "  xkb_symbols { include \"pc+us+inet(evdev)\" };\n"
                               "};\n";

// The modifier mask of an evdev key code in that keymap, or 0 for another key.
std::uint32_t modifier_mask(std::uint32_t key) {
    switch (key) {
    case 42: // left shift
    case 54:
        return 1u << 0;
    case 29: // left control
    case 97:
        return 1u << 2;
    case 56: // left alt
    case 100:
        return 1u << 3;
    case 125: // left super
    case 126:
        return 1u << 6;
    default:
        return 0;
    }
}

} // namespace

struct DataControl::Impl {
    struct Offer {
        wl_proxy* proxy = nullptr;
        std::vector<std::string> mimes;
    };
    struct Source {
        wl_proxy* proxy = nullptr;
        std::shared_ptr<const std::string> text;
        bool excluded = false;
    };
    struct Transfer {
        int fd = -1;
        std::shared_ptr<const std::string> payload;
        std::size_t offset = 0;
        Clock::time_point deadline;
        bool text = false; // counted as served once all of it is written
    };

    // Owned by the connection's thread once it runs.
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    wl_proxy* manager = nullptr;
    const DataControlInterfaces* protocol = nullptr;
    bool ext_offered = false;
    wl_proxy* keyboard_manager = nullptr;
    wl_proxy* keyboard = nullptr;
    wl_proxy* device = nullptr;
    std::map<wl_proxy*, std::unique_ptr<Offer>> offers;
    wl_proxy* selection = nullptr;
    std::map<wl_proxy*, std::unique_ptr<Source>> sources;
    wl_proxy* own_source = nullptr;
    std::vector<Transfer> transfers;
    int setup_round = 0;
    wl_callback* pending_sync = nullptr;

    // Shared with the other threads.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<std::function<void()>> tasks;
    std::uint64_t selections = 0;
    std::vector<std::string> selection_mimes; // of the current selection
    bool has_selection = false;
    bool lost = false;
    bool setup_done = false;
    bool setup_ok = false;
    std::string protocol_name;
    bool virtual_keyboard = false;
    std::atomic<std::uint64_t> served{0};
    std::atomic<bool> stop{false};
    int wake_fd = -1;
    std::thread thread;

    ~Impl() {
        shut_down();
        if (wake_fd >= 0)
            close(wake_fd);
    }

    void shut_down() {
        if (thread.joinable()) {
            stop = true;
            wake();
            thread.join();
        }
        for (Transfer& transfer : transfers)
            close(transfer.fd);
        transfers.clear();
        destroy_proxies();
        if (display)
            wl_display_disconnect(display); // frees every proxy's memory with it
        display = nullptr;
    }

    // Frees the client side of every object; the compositor forgets them with the connection.
    void destroy_proxies() {
        for (auto& offer : offers)
            wl_proxy_destroy(offer.first);
        offers.clear();
        for (auto& source : sources)
            wl_proxy_destroy(source.first);
        sources.clear();
        for (wl_proxy* proxy :
             {device, keyboard, keyboard_manager, manager,
              reinterpret_cast<wl_proxy*>(pending_sync), reinterpret_cast<wl_proxy*>(seat),
              reinterpret_cast<wl_proxy*>(registry)}) {
            if (proxy)
                wl_proxy_destroy(proxy);
        }
        device = keyboard = keyboard_manager = manager = nullptr;
        pending_sync = nullptr;
        seat = nullptr;
        registry = nullptr;
        selection = own_source = nullptr;
    }

    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake_fd, &one, sizeof one);
    }

    // --- other threads ---

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex);
            if (lost)
                throw ClipboardError("Lost the connection to the Wayland compositor");
            tasks.push_back(std::move(task));
        }
        wake();
    }

    // Runs `task` on the connection's thread and waits for it.
    template <class Result> Result call(std::function<Result()> task) {
        struct Shared {
            std::mutex mutex;
            std::condition_variable done;
            std::optional<Result> result;
        };
        auto shared = std::make_shared<Shared>();
        post([shared, task] {
            Result result = task();
            std::lock_guard lock(shared->mutex);
            shared->result = std::move(result);
            shared->done.notify_all();
        });
        std::unique_lock lock(shared->mutex);
        if (!shared->done.wait_for(lock, milliseconds(LOOP_ANSWER_MS),
                                   [&] { return shared->result.has_value(); }))
            throw ClipboardError("The Wayland connection did not answer in time");
        return std::move(*shared->result);
    }

    void throw_if_lost() const {
        if (lost)
            throw ClipboardError("Lost the connection to the Wayland compositor");
    }

    // Asks the source of selection number `count` to write `mime` into a pipe; returns the pipe's
    // read end, or -1 when the selection changed meanwhile. The fd is closed here if the caller
    // gave up waiting.
    int receive(std::uint64_t count, const std::string& mime) {
        struct Shared {
            std::mutex mutex;
            std::condition_variable done;
            bool finished = false;
            bool abandoned = false;
            int fd = -1;
            std::string error;
        };
        auto shared = std::make_shared<Shared>();
        post([this, shared, count, mime] {
            int fd = -1;
            std::string error;
            int ends[2];
            if (count != selections_now() || !selection) {
                fd = -1;
            } else if (pipe2(ends, O_CLOEXEC) != 0) {
                error = std::string("Cannot make a pipe: ") + std::strerror(errno);
            } else {
                data_control_offer_receive(selection, mime.c_str(), ends[1]);
                wl_display_flush(display);
                close(ends[1]); // the request carried a copy of it
                fd = ends[0];
            }
            std::lock_guard lock(shared->mutex);
            if (shared->abandoned && fd >= 0)
                close(fd);
            shared->fd = fd;
            shared->error = error;
            shared->finished = true;
            shared->done.notify_all();
        });
        std::unique_lock lock(shared->mutex);
        if (!shared->done.wait_for(lock, milliseconds(LOOP_ANSWER_MS),
                                   [&] { return shared->finished; })) {
            shared->abandoned = true;
            throw ClipboardError("The Wayland connection did not answer in time");
        }
        if (!shared->error.empty())
            throw ClipboardError(shared->error);
        return shared->fd;
    }

    std::uint64_t selections_now() {
        std::lock_guard lock(mutex);
        return selections;
    }

    // --- the connection's thread ---

    void run() {
        // A reader that closes its pipe early must give EPIPE, not end the process.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        start_setup();
        while (!stop) {
            run_tasks();
            if (!turn())
                break;
        }
        std::lock_guard lock(mutex);
        if (!stop)
            lost = true;
        setup_done = true;
        changed.notify_all();
    }

    void run_tasks() {
        while (true) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex);
                if (tasks.empty())
                    return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }

    // One wait for the compositor, the wake-up or a reader; false once the connection broke.
    bool turn() {
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                return false;
        }
        bool wants_out = false;
        if (wl_display_flush(display) < 0) {
            if (errno != EAGAIN) {
                wl_display_cancel_read(display);
                return false;
            }
            wants_out = true;
        }
        std::vector<pollfd> fds;
        fds.push_back({wl_display_get_fd(display),
                       static_cast<short>(POLLIN | (wants_out ? POLLOUT : 0)), 0});
        fds.push_back({wake_fd, POLLIN, 0});
        for (const Transfer& transfer : transfers)
            fds.push_back({transfer.fd, POLLOUT, 0});
        const int ready = poll(fds.data(), fds.size(), poll_timeout());
        if (ready < 0 && errno != EINTR) {
            wl_display_cancel_read(display);
            return false;
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            if (wl_display_read_events(display) < 0)
                return false;
        } else {
            wl_display_cancel_read(display);
            if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP)))
                return false;
        }
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = read(wake_fd, &count, sizeof count);
        }
        if (wl_display_dispatch_pending(display) < 0)
            return false;
        serve_transfers();
        return true;
    }

    int poll_timeout() const {
        if (transfers.empty())
            return -1;
        auto next = transfers.front().deadline;
        for (const Transfer& transfer : transfers)
            next = std::min(next, transfer.deadline);
        const auto left = std::chrono::duration_cast<milliseconds>(next - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
    }

    // Writes as much as each reader takes now; a reader that is done, gone or too slow is closed.
    void serve_transfers() {
        const auto now = Clock::now();
        for (auto it = transfers.begin(); it != transfers.end();) {
            bool finished = now >= it->deadline;
            while (!finished && it->offset < it->payload->size()) {
                const ssize_t put = write(it->fd, it->payload->data() + it->offset,
                                          it->payload->size() - it->offset);
                if (put < 0 && errno == EINTR)
                    continue;
                if (put < 0 && errno == EAGAIN)
                    break;
                if (put <= 0) {
                    finished = true; // the reader went away
                    break;
                }
                it->offset += static_cast<std::size_t>(put);
            }
            if (finished || it->offset >= it->payload->size()) {
                if (it->text && it->offset >= it->payload->size())
                    ++served;
                close(it->fd);
                it = transfers.erase(it);
            } else {
                ++it;
            }
        }
    }

    void fail_setup() {
        std::lock_guard lock(mutex);
        setup_done = true;
        changed.notify_all();
    }

    void start_setup() {
        registry = wl_display_get_registry(display);
        static const wl_registry_listener registry_listener = {
            [](void* data, wl_registry*, std::uint32_t name, const char* interface,
               std::uint32_t version) {
                static_cast<Impl*>(data)->on_global(name, interface, version);
            },
            [](void*, wl_registry*, std::uint32_t) {}};
        wl_registry_add_listener(registry, &registry_listener, this);
        sync();
    }

    // A round trip: everything the compositor sent before it has been handled when it ends.
    void sync() {
        pending_sync = wl_display_sync(display);
        static const wl_callback_listener listener = {
            [](void* data, wl_callback* done, std::uint32_t) {
                auto* impl = static_cast<Impl*>(data);
                wl_callback_destroy(done);
                impl->pending_sync = nullptr;
                impl->on_round_trip();
            }};
        wl_callback_add_listener(pending_sync, &listener, this);
    }

    void on_global(std::uint32_t name, const char* interface, std::uint32_t version) {
        const std::string which = interface;
        if (which == "wl_seat" && !seat) {
            seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        } else if (which == "ext_data_control_manager_v1") {
            if (manager)
                data_control_manager_destroy(manager);
            manager = static_cast<wl_proxy*>(
                wl_registry_bind(registry, name, &ext_data_control_manager_v1_interface, 1));
            protocol = &EXT_DATA_CONTROL;
            ext_offered = true;
        } else if (which == "zwlr_data_control_manager_v1" && !ext_offered && !manager) {
            manager = static_cast<wl_proxy*>(
                wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
            protocol = &WLR_DATA_CONTROL;
        } else if (which == "zwp_virtual_keyboard_manager_v1" && !keyboard_manager) {
            keyboard_manager = static_cast<wl_proxy*>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        }
        (void)version;
    }

    void on_round_trip() {
        ++setup_round;
        if (setup_round == 1) {
            if (!manager || !seat) {
                fail_setup();
                return;
            }
            device = data_control_get_device(*protocol, manager, seat);
            static const DataControlDeviceListener device_listener = {
                [](void* data, wl_proxy*, wl_proxy* offer) {
                    static_cast<Impl*>(data)->on_data_offer(offer);
                },
                [](void* data, wl_proxy*, wl_proxy* offer) {
                    static_cast<Impl*>(data)->on_selection(offer);
                },
                [](void* data, wl_proxy*) { static_cast<Impl*>(data)->on_finished(); },
                [](void* data, wl_proxy*, wl_proxy* offer) {
                    static_cast<Impl*>(data)->drop_offer(offer); // the primary selection
                }};
            wl_proxy_add_listener(device,
                                  reinterpret_cast<void (**)(void)>(
                                      const_cast<DataControlDeviceListener*>(&device_listener)),
                                  this);
            sync(); // the current selection arrives before this second round trip ends
            return;
        }
        if (setup_round == 2) {
            // Made now, not with the first chord: the focused window has to learn of the new
            // keyboard (a seat may have had none) before keys from it can reach it.
            if (keyboard_manager)
                make_keyboard();
            std::lock_guard lock(mutex);
            protocol_name = protocol->manager->name;
            virtual_keyboard = keyboard_manager != nullptr;
            setup_ok = true;
            setup_done = true;
            changed.notify_all();
        }
    }

    void on_data_offer(wl_proxy* proxy) {
        if (offers.size() >= MAX_PENDING_OFFERS) {
            data_control_offer_destroy(proxy);
            return;
        }
        auto offer = std::make_unique<Offer>();
        offer->proxy = proxy;
        static const DataControlOfferListener offer_listener = {
            [](void* data, wl_proxy*, const char* mime) {
                auto* target = static_cast<Offer*>(data);
                if (target->mimes.size() < MAX_MIMES && std::strlen(mime) <= MAX_MIME_LENGTH)
                    target->mimes.emplace_back(mime);
            }};
        wl_proxy_add_listener(proxy,
                              reinterpret_cast<void (**)(void)>(
                                  const_cast<DataControlOfferListener*>(&offer_listener)),
                              offer.get());
        offers[proxy] = std::move(offer);
    }

    void drop_offer(wl_proxy* proxy) {
        if (!proxy)
            return;
        const auto found = offers.find(proxy);
        if (found != offers.end()) {
            data_control_offer_destroy(proxy);
            offers.erase(found);
        }
    }

    void on_selection(wl_proxy* proxy) {
        if (selection && selection != proxy)
            drop_offer(selection);
        const auto found = proxy ? offers.find(proxy) : offers.end();
        selection = found != offers.end() ? proxy : nullptr;
        // Offers announced for no selection are of no use any more.
        for (auto it = offers.begin(); it != offers.end();) {
            if (it->first != selection) {
                data_control_offer_destroy(it->first);
                it = offers.erase(it);
            } else {
                ++it;
            }
        }
        std::lock_guard lock(mutex);
        ++selections;
        has_selection = selection != nullptr;
        selection_mimes = selection ? offers[selection]->mimes : std::vector<std::string>();
        changed.notify_all();
    }

    void on_finished() {
        // The seat is gone: the device can no longer be used.
        std::lock_guard lock(mutex);
        lost = true;
        changed.notify_all();
    }

    void set_own_selection(std::shared_ptr<const std::string> text, bool excluded) {
        auto source = std::make_unique<Source>();
        source->proxy = data_control_create_source(*protocol, manager);
        source->text = std::move(text);
        source->excluded = excluded;
        static const DataControlSourceListener source_listener = {
            [](void* data, wl_proxy* proxy, const char* mime, std::int32_t fd) {
                static_cast<Impl*>(data)->on_send(proxy, mime, fd);
            },
            [](void* data, wl_proxy* proxy) { static_cast<Impl*>(data)->on_cancelled(proxy); }};
        wl_proxy_add_listener(source->proxy,
                              reinterpret_cast<void (**)(void)>(
                                  const_cast<DataControlSourceListener*>(&source_listener)),
                              this);
        for (const char* mime : TEXT_MIMES) {
            if (std::strcmp(mime, "STRING") != 0) // the text is UTF-8, not Latin-1
                data_control_source_offer(source->proxy, mime);
        }
        if (excluded)
            data_control_source_offer(source->proxy, SECRET_HINT);
        data_control_set_selection(device, source->proxy);
        own_source = source->proxy;
        sources[source->proxy] = std::move(source);
    }

    void on_send(wl_proxy* proxy, const char* mime, int fd) {
        const auto found = sources.find(proxy);
        if (found == sources.end()) {
            close(fd);
            return;
        }
        const Source& source = *found->second;
        const bool hint = std::strcmp(mime, SECRET_HINT) == 0;
        std::shared_ptr<const std::string> payload =
            hint ? std::make_shared<const std::string>(source.excluded ? SECRET_HINT_VALUE : "")
                 : source.text;
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        transfers.push_back({fd, std::move(payload), 0, Clock::now() + TRANSFER_TIME, !hint});
    }

    void on_cancelled(wl_proxy* proxy) {
        if (own_source == proxy)
            own_source = nullptr;
        data_control_source_destroy(proxy);
        sources.erase(proxy);
    }

    void clear_own_selection() {
        if (!own_source)
            return;
        data_control_set_selection(device, nullptr);
        on_cancelled(own_source);
    }

    bool send_keys(const std::uint32_t* keys, int count) {
        if (!keyboard_manager)
            return false;
        if (!keyboard && !make_keyboard())
            return false;
        const auto now = static_cast<std::uint32_t>(
            std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count());
        std::uint32_t mods = 0;
        for (int i = 0; i < count; ++i) {
            virtual_keyboard_key(keyboard, now, keys[i], 1);
            if (const std::uint32_t mask = modifier_mask(keys[i])) {
                mods |= mask;
                virtual_keyboard_modifiers(keyboard, mods, 0, 0, 0);
            }
        }
        for (int i = count - 1; i >= 0; --i) {
            virtual_keyboard_key(keyboard, now + 1, keys[i], 0);
            if (const std::uint32_t mask = modifier_mask(keys[i])) {
                mods &= ~mask;
                virtual_keyboard_modifiers(keyboard, mods, 0, 0, 0);
            }
        }
        wl_display_flush(display);
        return true;
    }

    bool make_keyboard() {
        const int fd = memfd_create("velto-keymap", MFD_CLOEXEC);
        if (fd < 0)
            return false;
        const FdCloser closer(fd);
        const std::size_t size = std::strlen(KEYMAP) + 1; // with its terminating null
        if (write(fd, KEYMAP, size) != static_cast<ssize_t>(size))
            return false;
        keyboard = virtual_keyboard_create(keyboard_manager, seat);
        virtual_keyboard_keymap(keyboard, 1 /* xkb v1 */, fd, static_cast<std::uint32_t>(size));
        return true;
    }
};

DataControl::DataControl(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}
DataControl::~DataControl() = default;

std::unique_ptr<DataControl> DataControl::connect(const char* display_name, int setup_ms) {
    auto impl = std::make_unique<Impl>();
    impl->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wake_fd < 0)
        return nullptr;
    impl->display = wl_display_connect(display_name);
    if (!impl->display)
        return nullptr;
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    bool ok = false;
    {
        std::unique_lock lock(impl->mutex);
        impl->changed.wait_for(lock, milliseconds(setup_ms), [&] { return impl->setup_done; });
        ok = impl->setup_ok && !impl->lost;
    }
    if (!ok)
        return nullptr; // the thread is stopped and joined with impl
    return std::unique_ptr<DataControl>(new DataControl(std::move(impl)));
}

std::string DataControl::protocol_name() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->protocol_name;
}

bool DataControl::has_virtual_keyboard() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->virtual_keyboard;
}

bool DataControl::lost() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->lost;
}

std::uint64_t DataControl::selection_count() const {
    std::lock_guard lock(_impl->mutex);
    _impl->throw_if_lost();
    return _impl->selections;
}

std::uint64_t DataControl::wait_for_selection(std::uint64_t seen, int timeout_ms) const {
    std::unique_lock lock(_impl->mutex);
    _impl->changed.wait_for(lock, milliseconds(std::max(timeout_ms, 0)),
                            [&] { return _impl->lost || _impl->selections != seen; });
    _impl->throw_if_lost();
    return _impl->selections;
}

std::optional<std::string> DataControl::read_text(const ClipboardReadLimits& given,
                                                  bool skip_secret) {
    ClipboardReadLimits limits = given;
    limits.answer_ms = std::max(limits.answer_ms, 1);
    limits.total_ms = std::max(limits.total_ms, 1);
    const auto deadline = Clock::now() + milliseconds(limits.total_ms);
    // A new selection between looking at the formats and reading means reading again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::uint64_t count = 0;
        std::vector<std::string> mimes;
        {
            std::lock_guard lock(_impl->mutex);
            _impl->throw_if_lost();
            if (!_impl->has_selection)
                return std::string();
            count = _impl->selections;
            mimes = _impl->selection_mimes;
        }
        const auto offered = [&](const char* mime) {
            return std::find(mimes.begin(), mimes.end(), mime) != mimes.end();
        };
        if (skip_secret && offered(SECRET_HINT)) {
            const int fd = _impl->receive(count, SECRET_HINT);
            if (fd < 0)
                continue;
            const FdCloser closer(fd);
            ClipboardReadLimits hint_limits = limits;
            hint_limits.max_bytes = MAX_HINT_BYTES;
            std::string value;
            try {
                value = read_to_end(fd, hint_limits, deadline);
            } catch (const ClipboardError&) {
                // A source that will not say what its mark means is treated as marking a secret.
                return std::nullopt;
            }
            if (is_secret_hint_value(value))
                return std::nullopt;
        }
        const auto text_mime = std::find_if(std::begin(TEXT_MIMES), std::end(TEXT_MIMES), offered);
        if (text_mime == std::end(TEXT_MIMES))
            return std::string(); // an image, files...
        const int fd = _impl->receive(count, *text_mime);
        if (fd < 0)
            continue;
        const FdCloser closer(fd);
        std::string text = read_to_end(fd, limits, deadline);
        if (std::strcmp(*text_mime, "STRING") == 0)
            return latin1_to_utf8(text);
        return text;
    }
    throw ClipboardError("The clipboard kept changing while it was read");
}

void DataControl::write_text(const std::string& text, bool excluded) {
    auto shared = std::make_shared<const std::string>(text);
    Impl* impl = _impl.get();
    impl->post([impl, shared, excluded] { impl->set_own_selection(shared, excluded); });
}

void DataControl::clear_own() {
    Impl* impl = _impl.get();
    impl->post([impl] { impl->clear_own_selection(); });
}

std::uint64_t DataControl::served_text_requests() const {
    return _impl->served;
}

bool DataControl::send_chord(const std::uint32_t* keys, int count) {
    if (!has_virtual_keyboard())
        return false;
    const std::vector<std::uint32_t> copy(keys, keys + count);
    Impl* impl = _impl.get();
    return impl->call<bool>(
        [impl, copy] { return impl->send_keys(copy.data(), static_cast<int>(copy.size())); });
}

namespace {

struct Session {
    std::mutex mutex;
    std::condition_variable ready;
    bool tried = false;
    bool connecting = false;
    std::unique_ptr<DataControl> connection;
};

Session& session() {
    static Session instance;
    return instance;
}

DataControl* usable(Session& state) {
    return state.connection && !state.connection->lost() ? state.connection.get() : nullptr;
}

} // namespace

DataControl* session_data_control() {
    Session& state = session();
    std::unique_lock lock(state.mutex);
    if (!state.tried && !state.connecting) {
        state.connecting = true;
        lock.unlock();
        const char* name = std::getenv("WAYLAND_DISPLAY");
        std::unique_ptr<DataControl> made = name && *name ? DataControl::connect() : nullptr;
        lock.lock();
        state.connection = std::move(made);
        state.tried = true;
        state.connecting = false;
        state.ready.notify_all();
    }
    state.ready.wait(lock, [&] { return state.tried; });
    return usable(state);
}

DataControl* session_data_control_if_ready() {
    Session& state = session();
    std::lock_guard lock(state.mutex);
    return state.tried ? usable(state) : nullptr;
}

} // namespace platform::wayland
