// An unbounded multi-producer, single-consumer channel between threads.
//
// Senders are copied freely; the channel is closed for the receiver once
// every sender is gone and the queue is drained. A send fails once the
// receiver is gone, handing the message back.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace talvane {

template <class T>
class ChannelSender;
template <class T>
class ChannelReceiver;

namespace channel_detail {

template <class T>
struct Shared {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace channel_detail

template <class T>
class ChannelSender {
 public:
  ChannelSender(const ChannelSender& other) : shared_(other.shared_) { attach(); }
  ChannelSender(ChannelSender&& other) noexcept : shared_(std::move(other.shared_)) {}
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~ChannelSender() { detach(); }

  // Never blocks beyond the queue's own short lock. On failure (the
  // receiver is gone) the message comes back.
  std::optional<T> send(T message) {
    if (!shared_) return message;
    std::lock_guard guard(shared_->lock);
    if (!shared_->receiver_alive) return message;
    shared_->queue.push_back(std::move(message));
    shared_->ready.notify_one();
    return std::nullopt;
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel();

  explicit ChannelSender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) { attach(); }
  void attach() {
    if (!shared_) return;
    std::lock_guard guard(shared_->lock);
    ++shared_->senders;
  }
  void detach() {
    if (!shared_) return;
    std::lock_guard guard(shared_->lock);
    if (--shared_->senders == 0) shared_->ready.notify_all();
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    close();
    shared_ = std::move(other.shared_);
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { close(); }

  // The next message; none once every sender is gone and nothing is left.
  std::optional<T> receive() {
    std::unique_lock guard(shared_->lock);
    shared_->ready.wait(guard, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    if (shared_->queue.empty()) return std::nullopt;
    T message = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    return message;
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel();

  explicit ChannelReceiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  void close() {
    if (!shared_) return;
    std::lock_guard guard(shared_->lock);
    shared_->receiver_alive = false;
    shared_->queue.clear();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {ChannelSender<T>(shared), ChannelReceiver<T>(shared)};
}

}  // namespace talvane
