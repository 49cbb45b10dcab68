#pragma once
// Threads, a lock and a condition over the host's own calls. std::thread takes its state from
// operator new, whose handler would end the process where a run may go on with the threads it
// has, and std::condition_variable lives in the C++ runtime library rather than the C library.

#include <pthread.h>

#include <cstddef>

namespace wordfmt {

class run_lock;

class mutex {
 public:
  mutex() { pthread_mutex_init(&native_, nullptr); }
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;
  ~mutex() { pthread_mutex_destroy(&native_); }

 private:
  friend class run_lock;
  friend class condition;
  pthread_mutex_t native_;
};

// Held from construction to destruction, except while unlocked for I/O or a wait.
class run_lock {
 public:
  explicit run_lock(mutex& held) : held_(held) { lock(); }
  run_lock(const run_lock&) = delete;
  run_lock& operator=(const run_lock&) = delete;
  ~run_lock() { unlock(); }
  void lock() {
    pthread_mutex_lock(&held_.native_);
    locked_ = true;
  }
  void unlock() {
    if (locked_) pthread_mutex_unlock(&held_.native_);
    locked_ = false;
  }

 private:
  friend class condition;
  mutex& held_;
  bool locked_ = false;
};

class condition {
 public:
  condition() { pthread_cond_init(&native_, nullptr); }
  condition(const condition&) = delete;
  condition& operator=(const condition&) = delete;
  ~condition() { pthread_cond_destroy(&native_); }
  void wait(run_lock& locked) { pthread_cond_wait(&native_, &locked.held_.native_); }
  void notify_all() { pthread_cond_broadcast(&native_); }

 private:
  pthread_cond_t native_;
};

class thread {
 public:
  // Starts `body(argument)` on a stack of `stack_size` bytes, reserved whole before it runs:
  // false where the host refuses a thread or its stack.
  bool start(void* (*body)(void*), void* argument, std::size_t stack_size) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    const bool started = pthread_attr_setstacksize(&attributes, stack_size) == 0 &&
                         pthread_create(&native_, &attributes, body, argument) == 0;
    pthread_attr_destroy(&attributes);
    return started;
  }
  void join() { pthread_join(native_, nullptr); }

 private:
  pthread_t native_{};
};

}  // namespace wordfmt
