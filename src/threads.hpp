#pragma once
// Threads, a lock and a condition over the host's own calls. std::thread and
// std::condition_variable live in the C++ runtime library, which the tool does not link;
// MinGW-w64's win32 thread model has neither, and its posix one brings in libwinpthread, where
// the Windows tool needs nothing but the system's DLLs.

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
// Not the min and max macros, which would break std::min and std::max after this header.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// Only after windows.h, whose types it uses.
#include <process.h>
#else
#include <pthread.h>
#endif

namespace wordfmt {

class run_lock;

#ifdef _WIN32

// A slim reader/writer lock, only ever taken exclusively: nothing to set up or free.
class mutex {
 public:
  mutex() = default;
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;

 private:
  friend class run_lock;
  friend class condition;
  void acquire() { AcquireSRWLockExclusive(&native_); }
  void release() { ReleaseSRWLockExclusive(&native_); }
  SRWLOCK native_ = SRWLOCK_INIT;
};

#else

class mutex {
 public:
  mutex() { pthread_mutex_init(&native_, nullptr); }
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;
  ~mutex() { pthread_mutex_destroy(&native_); }

 private:
  friend class run_lock;
  friend class condition;
  void acquire() { pthread_mutex_lock(&native_); }
  void release() { pthread_mutex_unlock(&native_); }
  pthread_mutex_t native_;
};

#endif

// Held from construction to destruction, except while unlocked for I/O or a wait.
class run_lock {
 public:
  explicit run_lock(mutex& held) : held_(held) { lock(); }
  run_lock(const run_lock&) = delete;
  run_lock& operator=(const run_lock&) = delete;
  ~run_lock() { unlock(); }
  void lock() {
    held_.acquire();
    locked_ = true;
  }
  void unlock() {
    if (locked_) held_.release();
    locked_ = false;
  }

 private:
  friend class condition;
  mutex& held_;
  bool locked_ = false;
};

#ifdef _WIN32

class condition {
 public:
  condition() = default;
  condition(const condition&) = delete;
  condition& operator=(const condition&) = delete;
  // Woken spuriously too, as a POSIX condition may be: every waiter tests again.
  void wait(run_lock& locked) {
    SleepConditionVariableSRW(&native_, &locked.held_.native_, INFINITE, 0);
  }
  void notify_one() { WakeConditionVariable(&native_); }
  void notify_all() { WakeAllConditionVariable(&native_); }

 private:
  CONDITION_VARIABLE native_ = CONDITION_VARIABLE_INIT;
};

class thread {
 public:
  thread() = default;
  thread(const thread&) = delete;
  thread& operator=(const thread&) = delete;
  // Starts `body(argument)` on a stack of `stack_size` bytes, reserved whole before it runs:
  // false where the host refuses a thread or its stack. The size is the stack's reservation,
  // not its commit: the thread takes `stack_size` of address space, as the run's memory bound
  // counts it, and commits its pages as it touches them, as a POSIX thread's stack does. Taken
  // as the commit, the size would be charged whole at the start, and the stack would reserve
  // the executable's default besides, 2 MiB from MinGW's linker: four times what the bound
  // counts. _beginthreadex rather than CreateThread, so that the C runtime sets up its
  // per-thread state (errno) on whichever runtime the build links.
  bool start(void* (*body)(void*), void* argument, std::size_t stack_size) {
    body_ = body;
    argument_ = argument;
    native_ = _beginthreadex(nullptr, static_cast<unsigned>(stack_size), run_body, this,
                             STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    return native_ != 0;
  }
  void join() {
    const auto handle = reinterpret_cast<HANDLE>(native_);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
    native_ = 0;
  }

 private:
  // The object stays where it is until join, so the thread may read it.
  static unsigned __stdcall run_body(void* self) {
    const thread& started = *static_cast<const thread*>(self);
    started.body_(started.argument_);
    return 0;
  }

  void* (*body_)(void*) = nullptr;
  void* argument_ = nullptr;
  std::uintptr_t native_ = 0;
};

#else

class condition {
 public:
  condition() { pthread_cond_init(&native_, nullptr); }
  condition(const condition&) = delete;
  condition& operator=(const condition&) = delete;
  ~condition() { pthread_cond_destroy(&native_); }
  void wait(run_lock& locked) { pthread_cond_wait(&native_, &locked.held_.native_); }
  void notify_one() { pthread_cond_signal(&native_); }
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

#endif

}  // namespace wordfmt
