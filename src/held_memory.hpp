#pragma once
// The memory the tool holds, from the C library alone: the one place where an allocation can
// fail, and the two owners built on it, growing text and a growing list. A failure never
// returns to its caller: it goes to the handler the driver sets, which reports it and ends the
// process, so no caller checks for it and nothing needs C++'s exceptions or its runtime.

#include <cassert>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

namespace wordfmt {

// Reports that memory ran out and ends the process; it must not return.
using out_of_memory_handler = void (*)();
// Without a handler, running out aborts.
void set_out_of_memory_handler(out_of_memory_handler handler);
[[noreturn]] void memory_ran_out();

// Never null, or the handler's end. `count` items of `size` bytes, zeroed; a count whose bytes
// would wrap ends as running out.
void* hold_zeroed(std::size_t count, std::size_t size);
// Never null: the held bytes (or none) moved to a block of `size` bytes, contents kept.
void* rehold(void* bytes, std::size_t size);
void release(void* bytes);

// Text that grows: held bytes that always end with a NUL past size(), for calls that want one.
// Moved, never copied, so a slice of it stays valid until it changes.
class text_buffer {
 public:
  text_buffer() = default;
  explicit text_buffer(std::string_view text) { append(text); }
  text_buffer(text_buffer&& other) noexcept
      : bytes_(other.bytes_), size_(other.size_), capacity_(other.capacity_) {
    other.bytes_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  text_buffer& operator=(text_buffer&& other) noexcept {
    if (this != &other) {
      release(bytes_);
      bytes_ = other.bytes_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.bytes_ = nullptr;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }
  ~text_buffer() { release(bytes_); }

  const char* data() const { return bytes_ != nullptr ? bytes_ : ""; }
  const char* c_str() const { return data(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  operator std::string_view() const { return {data(), size_}; }
  friend bool operator==(const text_buffer& text, std::string_view other) {
    return std::string_view(text) == other;
  }

  void reserve(std::size_t size) {
    if (size > capacity_) regrow(size);
  }
  text_buffer& operator+=(std::string_view text) { return append(text); }
  text_buffer& operator+=(char byte) { return append({&byte, 1}); }
  text_buffer& append(std::string_view text) {
    if (text.empty()) return *this;
    if (text.size() > capacity_ - size_) regrow(grown_capacity(text.size()));
    std::memcpy(bytes_ + size_, text.data(), text.size());
    size_ += text.size();
    bytes_[size_] = '\0';
    return *this;
  }
  void clear() {
    size_ = 0;
    if (bytes_ != nullptr) bytes_[0] = '\0';
  }

 private:
  // Doubling, so appending a byte at a time costs a constant per byte.
  std::size_t grown_capacity(std::size_t more) const {
    if (more > SIZE_LIMIT - size_) memory_ran_out();
    const std::size_t needed = size_ + more;
    return needed < SIZE_LIMIT / 2 && capacity_ * 2 > needed ? capacity_ * 2 : needed;
  }
  // Room for the text and its NUL.
  void regrow(std::size_t capacity) {
    bytes_ = static_cast<char*>(rehold(bytes_, capacity + 1));
    capacity_ = capacity;
    bytes_[size_] = '\0';
  }

  static constexpr std::size_t SIZE_LIMIT = static_cast<std::size_t>(-1) / 2;
  char* bytes_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A list of plain values that grows at its end. Only trivially copyable items, which may be
// moved as bytes and need no destructor.
template <typename Item>
class held_list {
  static_assert(std::is_trivially_copyable_v<Item> && std::is_trivially_destructible_v<Item>);

 public:
  held_list() = default;
  held_list(held_list&& other) noexcept
      : items_(other.items_), size_(other.size_), capacity_(other.capacity_) {
    other.items_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  held_list& operator=(held_list&& other) noexcept {
    if (this != &other) {
      release(items_);
      items_ = other.items_;
      size_ = other.size_;
      capacity_ = other.capacity_;
      other.items_ = nullptr;
      other.size_ = other.capacity_ = 0;
    }
    return *this;
  }
  ~held_list() { release(items_); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Item* begin() const { return items_; }
  const Item* end() const { return items_ + size_; }
  const Item& operator[](std::size_t index) const {
    assert(index < size_);
    return items_[index];
  }
  const Item& back() const { return (*this)[size_ - 1]; }
  operator std::span<const Item>() const { return {items_, size_}; }

  void push_back(const Item& item) {
    if (size_ == capacity_) grow();
    items_[size_++] = item;
  }

 private:
  void grow() {
    const std::size_t capacity = capacity_ == 0 ? 4 : capacity_ * 2;
    if (capacity > static_cast<std::size_t>(-1) / 2 / sizeof(Item)) memory_ran_out();
    items_ = static_cast<Item*>(rehold(items_, capacity * sizeof(Item)));
    capacity_ = capacity;
  }

  Item* items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace wordfmt
