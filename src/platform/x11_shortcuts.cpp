/*
 * Turns key combinations into X11 passive grabs and reports their presses and releases as posted
 * handler calls. Public methods wrap their work in a closure, queue it under a lock, wake the
 * event thread through an eventfd and wait for the result. The event thread alternates between
 * that queue and the X events, so the table of grabs needs no lock. A key event is matched to a
 * grab by keycode and cleaned modifier state, then its handler goes to the callback given at
 * opening. Shutdown releases the grabs first, then stops and joins the thread, and closes the
 * display last.
 */
#include "platform/x11_shortcuts.h"

#include <cctype>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fmt/format.h>

#include "lib/panic.h"
#include "platform/x11_checked_request.h"

namespace talvane {
namespace {

using Result = std::expected<void, std::string>;

// The order of the tests matters: a lone "F" is taken as a letter, and only "F" followed by a
// digit is a function key. "7" gives XK_0 + 7 and "F12" gives XK_F1 + 11. Letters map to the
// lower-case keysym, the one a key carries without Shift. A name that fits no rule gives NoSymbol,
// which add() reports as a missing key.
KeySym keysym_of(const std::string& key) {
  if (key.size() == 1 && std::isdigit(static_cast<unsigned char>(key[0]))) return XK_0 + (key[0] - '0');
  if (key.size() == 1 && std::isupper(static_cast<unsigned char>(key[0]))) return XK_a + (key[0] - 'A');
  if (key.size() >= 2 && key[0] == 'F' && std::isdigit(static_cast<unsigned char>(key[1])))
    return XK_F1 + (std::stoi(key.substr(1)) - 1);
  static const std::map<std::string, KeySym> named = {
      {"Enter", XK_Return},    {"Escape", XK_Escape},       {"Space", XK_space},
      {"Tab", XK_Tab},         {"Backspace", XK_BackSpace}, {"Delete", XK_Delete},
      {"Insert", XK_Insert},   {"Home", XK_Home},           {"End", XK_End},
      {"PageUp", XK_Prior},    {"PageDown", XK_Next},       {"ArrowUp", XK_Up},
      {"ArrowDown", XK_Down},  {"ArrowLeft", XK_Left},      {"ArrowRight", XK_Right},
      {"Backquote", XK_grave},
  };
  auto it = named.find(key);
  return it == named.end() ? NoSymbol : it->second;
}

// The modifier bit (Mod1…Mod5) that holds `sym`'s key, or 0.
unsigned modifier_mask_of(Display* display, KeySym sym) {
  KeyCode code = XKeysymToKeycode(display, sym);
  // Unused slots of the modifier map hold keycode 0, so searching for 0 would match an empty slot
  // and return a wrong bit.
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned mask = 0;
  // The map has eight rows of max_keypermod slots, in the order Shift, Lock, Control, Mod1 to
  // Mod5. A key found in row 4 gives 1 << 4 = 0x10, which is Mod2Mask.
  for (int m = 0; m < 8 && mask == 0; ++m)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[m * map->max_keypermod + k] == code) mask = 1u << m;
  XFreeModifiermap(map);
  return mask;
}

// One registered combination as the server knows it, without the lock bits. The handler is shared
// because a call already posted keeps its own reference and may run after the grab has been
// removed. `pressed` is true from the reported press to the reported release.
struct Grab {
  KeyCode keycode = 0;
  unsigned modifiers = 0;
  std::shared_ptr<GlobalShortcuts::Handler> handler;
  bool pressed = false;
};

}  // namespace

// The display connection and everything that touches it. X requests and
// the registry are used on the event thread only; other threads hand their
// work over with `on_event_thread` and wait for it. Grabs and ungrabs go
// out as checked XCB requests on the same connection: their errors come
// back to the request itself, never to Xlib's process-wide error handler,
// whose errors GTK drops while it has a trap pushed on the main thread.
class X11Shortcuts::Connection {
 public:
  Connection(Display* display, PostToMain post)
      : display_(display), xcb_(XGetXCBConnection(display)), post_(std::move(post)) {
    root_ = DefaultRootWindow(display_);
    Bool supported = False;
    // The answer in `supported` is not read: on_key() copes with both kinds of repeat, through
    // `pressed` when only presses repeat and through is_repeat() when releases come too.
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    alt_mask_ = modifier_mask_of(display_, XK_Alt_L);
    if (alt_mask_ == 0) alt_mask_ = Mod1Mask;
    super_mask_ = modifier_mask_of(display_, XK_Super_L);
    if (super_mask_ == 0) super_mask_ = Mod4Mask;
    // Unlike Alt and Super this has no fallback: 0 means that no modifier bit carries Num Lock,
    // and lock_variants() then leaves its variants out.
    numlock_mask_ = modifier_mask_of(display_, XK_Num_Lock);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, because run() uses the masks and the eventfd set above without a lock.
    thread_ = spawn_thread("x11-shortcuts", [this] {
      // However the loop ends, waiting and later callers get an error.
      struct Ended {
        Connection* self;
        ~Ended() {
          std::lock_guard guard(self->queue_lock_);
          self->stopping_ = true;
          self->queue_.clear();  // their promises break
        }
      } ended{this};
      run();
    });
  }

  ~Connection() {
    // The grabs go while the event thread still serves its queue; once stopping_ is set, no more
    // work is accepted. If the thread has already ended this returns an error, which is ignored,
    // and the teardown goes on.
    on_event_thread([this] { return release_all(); });
    {
      std::lock_guard guard(queue_lock_);
      stopping_ = true;
    }
    wake();
    // The join must come before the descriptor and the display are closed, since the loop polls
    // both until it returns.
    if (thread_.joinable()) thread_.join();
    ::close(wake_fd_);
    XCloseDisplay(display_);
  }

  // Runs `work` on the event thread and returns its result; fails when
  // that thread has ended.
  template <class Work>
  auto on_event_thread(Work work) -> decltype(work()) {
    // Already on the event thread, for instance when post_ runs a handler in place and that
    // handler unregisters a shortcut: queueing and waiting here would block the only thread able
    // to do the work.
    if (std::this_thread::get_id() == thread_.get_id()) return work();
    // std::function needs a copyable callable and a packaged_task can only be moved, so the queue
    // holds a shared pointer to it.
    auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
    auto answer = task->get_future();
    {
      // The flag is tested under the same lock as the push, so nothing enters the queue after
      // stopping_ has been set.
      std::lock_guard guard(queue_lock_);
      if (stopping_) return std::unexpected("глобальные клавиши остановлены");
      queue_.push_back([task] { (*task)(); });
    }
    wake();
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return std::unexpected("глобальные клавиши остановлены");
    }
  }

  Result add(const Shortcut& shortcut, Handler handler) {
    std::string name = shortcut.text();
    if (grabs_.contains(name)) return std::unexpected(fmt::format("сочетание «{}» уже зарегистрировано", name));
    KeySym sym = keysym_of(shortcut.key);
    KeyCode keycode = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    if (keycode == 0) return std::unexpected(fmt::format("клавиши «{}» нет на этой клавиатуре", shortcut.key));
    unsigned modifiers = x_modifiers(shortcut.modifiers);
    // Different texts can come down to one keycode and mask, for example when Alt and Super
    // resolve to the same bit. The server would not object, as grabs conflict only between
    // clients, and on_key() would then serve just one of the two.
    for (const auto& [other, grab] : grabs_)
      if (grab.keycode == keycode && grab.modifiers == modifiers)
        return std::unexpected(fmt::format("сочетание «{}» уже зарегистрировано как «{}»", name, other));

    std::vector<xcb_void_cookie_t> requests;
    for (unsigned extra : lock_variants())
      requests.push_back(xcb_grab_key_checked(xcb_, 0, root_, modifiers | extra, keycode, XCB_GRAB_MODE_ASYNC,
                                              XCB_GRAB_MODE_ASYNC));
    unsigned char error = x11::first_error_of(xcb_, requests);
    if (error != 0) {
      // Some lock variants may have been granted before another was refused, so the whole set is
      // released and a failed registration leaves nothing grabbed.
      ungrab(keycode, modifiers);
      if (error == BadAccess) return std::unexpected(fmt::format("сочетание «{}» уже занято другой программой", name));
      return std::unexpected(fmt::format("не удалось занять сочетание «{}» (ошибка X {})", name, error));
    }
    grabs_[name] = Grab{keycode, modifiers, std::make_shared<Handler>(std::move(handler))};
    return {};
  }

  Result remove(const Shortcut& shortcut) {
    auto it = grabs_.find(shortcut.text());
    if (it == grabs_.end()) return std::unexpected(fmt::format("сочетание «{}» не зарегистрировано", shortcut.text()));
    ungrab(it->second.keycode, it->second.modifiers);
    grabs_.erase(it);
    return {};
  }

  Result release_all() {
    for (const auto& [name, grab] : grabs_) ungrab(grab.keycode, grab.modifiers);
    grabs_.clear();
    return {};
  }

  bool holds(const Shortcut& shortcut) const { return grabs_.contains(shortcut.text()); }

 private:
  unsigned x_modifiers(std::uint8_t bits) const {
    unsigned mask = 0;
    if (bits & static_cast<std::uint8_t>(Modifier::Shift)) mask |= ShiftMask;
    if (bits & static_cast<std::uint8_t>(Modifier::Control)) mask |= ControlMask;
    if (bits & static_cast<std::uint8_t>(Modifier::Alt)) mask |= alt_mask_;
    if (bits & static_cast<std::uint8_t>(Modifier::Super)) mask |= super_mask_;
    return mask;
  }

  // The combination must work whether Caps Lock and Num Lock are on or off.
  std::vector<unsigned> lock_variants() const {
    // A grab matches the modifier state exactly, so each lock state needs its own. With Control
    // (0x4) and Num Lock on Mod2 (0x10), the grabs are for 0x4, 0x6, 0x14 and 0x16. on_key()
    // strips the same lock bits again.
    std::vector<unsigned> variants = {0, LockMask};
    if (numlock_mask_ != 0) variants.insert(variants.end(), {numlock_mask_, LockMask | numlock_mask_});
    return variants;
  }

  // Ungrabbing what is not grabbed is no error; any other is of no use
  // to the caller and is dropped.
  void ungrab(KeyCode keycode, unsigned modifiers) {
    std::vector<xcb_void_cookie_t> requests;
    for (unsigned extra : lock_variants())
      requests.push_back(xcb_ungrab_key_checked(xcb_, keycode, root_, modifiers | extra));
    x11::first_error_of(xcb_, requests);
  }

  // The eventfd stays readable until it is read, so a wake that arrives between the queue swap and
  // poll() still ends that poll. Several wakes before one read merge into one, which is enough
  // because run() takes the whole queue.
  void wake() {
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  void run() {
    for (;;) {
      std::deque<std::function<void()>> work;
      {
        std::lock_guard guard(queue_lock_);
        if (stopping_) break;
        // The queue is taken whole and run outside the lock, so other threads can add work while a
        // request waits for the server.
        work.swap(queue_);
      }
      for (auto& item : work) item();
      // Must follow the work and precede poll(): waiting for a reply can read key events off the
      // socket into the client-side queue, where poll() would not see them.
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == KeyPress || event.type == KeyRelease) on_key(event);
      }
      pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      // Nothing is done here for the X socket; the next round reads it through XPending. A failed
      // or interrupted poll also just starts another round.
      if (::poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN)) {
        std::uint64_t count = 0;
        (void)!::read(wake_fd_, &count, sizeof count);
      }
    }
  }

  void on_key(XEvent& event) {
    bool press = event.type == KeyPress;
    if (!press && is_repeat(event.xkey)) return;
    // Caps Lock is left out of the list and Num Lock is masked off, so state 0x16 with Num Lock on
    // 0x10 becomes 0x4 and equals the stored Control mask. Mouse button bits drop out as well.
    unsigned state = event.xkey.state &
                     (ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask) & ~numlock_mask_;
    for (auto& [name, grab] : grabs_) {
      if (grab.keycode != event.xkey.keycode) continue;
      // A press must match the modifiers exactly, and one for a grab already down is an
      // auto-repeat.
      if (press && (state != grab.modifiers || grab.pressed)) continue;
      // A release is matched by keycode alone, since the user may let go of Control before the
      // key; comparing modifiers would leave the grab stuck as pressed.
      if (!press && !grab.pressed) continue;
      grab.pressed = press;
      // `pressed` is updated before this call and the loop is left right after it, so a post_ that
      // runs the handler in place may change grabs_.
      post_([handler = grab.handler, press] { (*handler)(press ? KeyState::Pressed : KeyState::Released); });
      return;
    }
  }

  // Without detectable auto-repeat a held key sends release-press pairs
  // with one time stamp; the release and the press after it are dropped.
  bool is_repeat(const XKeyEvent& release) {
    // Reads what has already arrived without waiting. XPeekEvent below would block on an empty
    // queue, so this test must come first.
    if (XEventsQueued(display_, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(display_, &next);
    if (next.type != KeyPress || next.xkey.keycode != release.keycode || next.xkey.time != release.time) return false;
    XNextEvent(display_, &next);
    return true;
  }

  Display* display_;
  xcb_connection_t* xcb_;  // the same connection, owned by display_
  PostToMain post_;
  Window root_ = 0;
  unsigned alt_mask_ = 0, super_mask_ = 0, numlock_mask_ = 0;
  std::map<std::string, Grab> grabs_;
  int wake_fd_ = -1;
  // Guards queue_ and stopping_ only.
  std::mutex queue_lock_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

std::expected<std::unique_ptr<X11Shortcuts>, std::string> X11Shortcuts::open(PostToMain post_to_main,
                                                                             const char* display_name) {
  Display* display = XOpenDisplay(display_name);
  if (!display) {
    // XDisplayName(nullptr) gives the name XOpenDisplay tried when none was passed, so the message
    // can show it.
    const char* name = display_name ? display_name : XDisplayName(nullptr);
    return std::unexpected(fmt::format("нет связи с X-сервером «{}»", name ? name : ""));
  }
  return std::unique_ptr<X11Shortcuts>(
      new X11Shortcuts(std::make_unique<Connection>(display, std::move(post_to_main))));
}

X11Shortcuts::X11Shortcuts(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
X11Shortcuts::~X11Shortcuts() = default;

std::expected<void, std::string> X11Shortcuts::register_shortcut(const Shortcut& shortcut, Handler handler) {
  // Capturing `shortcut` by reference works because this call waits until the closure has run.
  return connection_->on_event_thread(
      [&, handler = std::move(handler)]() mutable { return connection_->add(shortcut, std::move(handler)); });
}

std::expected<void, std::string> X11Shortcuts::unregister(const Shortcut& shortcut) {
  return connection_->on_event_thread([&] { return connection_->remove(shortcut); });
}

std::expected<void, std::string> X11Shortcuts::unregister_all() {
  return connection_->on_event_thread([&] { return connection_->release_all(); });
}

bool X11Shortcuts::is_registered(const Shortcut& shortcut) const {
  // The lambda returns an expected so that on_event_thread has a way to report a stopped thread;
  // that case reads as not registered.
  auto held =
      connection_->on_event_thread([&]() -> std::expected<bool, std::string> { return connection_->holds(shortcut); });
  return held && *held;
}

}  // namespace talvane
