// Two deliveries close together, with a slow clipboard manager running:
// the focused application pastes each text once, in order, and nothing
// waits for the manager.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "blocks/dictation/paste.h"
#include "platform/x11_clipboard.h"
#include "x11/paste_desk.h"

namespace talvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client on its own connection and thread, handling its events until
// it is destroyed.
class EventThread {
 public:
  EventThread() : display_(XOpenDisplay(nullptr)) {}
  virtual ~EventThread() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
  }
  bool connected() const { return display_ != nullptr; }

 protected:
  void start() {
    thread_ = std::thread([this] {
      while (!stop_) {
        while (XPending(display_) > 0) {
          XEvent event;
          XNextEvent(display_, &event);
          handle(event);
        }
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&fd, 1, 20);
      }
    });
  }
  virtual void handle(XEvent& event) = 0;

  Display* display_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Owns CLIPBOARD_MANAGER and answers a request to save the clipboard only
// after three seconds (a manager that is busy or stuck).
class SlowClipboardManager : public EventThread {
 public:
  SlowClipboardManager() {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD_MANAGER", False), window_, CurrentTime);
    XSync(display_, False);
    start();
  }
  int requests() const { return requests_.load(); }

 private:
  void handle(XEvent& event) override {
    if (event.type != SelectionRequest) return;
    ++requests_;
    std::this_thread::sleep_for(3s);
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = event.xselectionrequest.requestor;
    reply.selection = event.xselectionrequest.selection;
    reply.target = event.xselectionrequest.target;
    reply.property = None;
    reply.time = event.xselectionrequest.time;
    XSendEvent(display_, reply.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  Window window_;
  std::atomic<int> requests_{0};
};

// A focused window that pastes on Control+V as an editor does: it asks for
// the CLIPBOARD as UTF-8 text and keeps what it gets.
class PastingEditor : public EventThread {
 public:
  PastingEditor() {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask);
    XMapWindow(display_, window_);
    for (XEvent event; event.type != MapNotify;) XNextEvent(display_, &event);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    start();
  }
  std::vector<std::string> pasted() const {
    std::lock_guard guard(lock_);
    return pasted_;
  }

 private:
  void handle(XEvent& event) override {
    if (event.type == KeyPress && (event.xkey.state & ControlMask) &&
        XLookupKeysym(&event.xkey, 0) == XK_v) {
      XConvertSelection(display_, XInternAtom(display_, "CLIPBOARD", False),
                        XInternAtom(display_, "UTF8_STRING", False), XInternAtom(display_, "PASTED", False), window_,
                        event.xkey.time);
      XFlush(display_);
    } else if (event.type == SelectionNotify && event.xselection.property != None) {
      Atom type;
      int format;
      unsigned long count, left;
      unsigned char* data = nullptr;
      XGetWindowProperty(display_, window_, event.xselection.property, 0, 1 << 20, True, AnyPropertyType, &type,
                         &format, &count, &left, &data);
      std::lock_guard guard(lock_);
      pasted_.emplace_back(data ? reinterpret_cast<const char*>(data) : "", count);
      if (data) XFree(data);
    }
  }

  Window window_;
  mutable std::mutex lock_;
  std::vector<std::string> pasted_;
};

TEST(X11PasteQueue, BackToBackDeliveriesPasteEachTextOnceInOrder) {
  REQUIRE_TEST_DISPLAY();
  ASSERT_TRUE(testing::run_on_gtk([] {}));
  SlowClipboardManager manager;
  ASSERT_TRUE(manager.connected());
  PastingEditor editor;
  ASSERT_TRUE(editor.connected());

  PasteDesk desk = testing::x11_paste_desk();
  const auto started = Clock::now();
  ASSERT_TRUE(run_paste_on_main_thread(desk, "первый текст", true, PasteCaller::Dictation));
  ASSERT_TRUE(run_paste_on_main_thread(desk, "второй текст", true, PasteCaller::FileJob));
  std::vector<std::string> pasted;
  while (Clock::now() - started < 5s && (pasted = editor.pasted()).size() < 2) std::this_thread::sleep_for(10ms);
  const auto took = Clock::now() - started;
  EXPECT_EQ(pasted, (std::vector<std::string>{"первый текст", "второй текст"}));
  // Two pauses and two keystrokes, with room for a loaded machine; never
  // the manager's three seconds.
  EXPECT_LT(took, 2500ms);
  EXPECT_EQ(manager.requests(), 0);
}

}  // namespace
}  // namespace talvane
