#pragma once
// The memory the tool holds, from the C library alone: the one place where an allocation can
// fail, and the two owners built on it, growing text and a growing list. A failure never
// returns to its caller: it goes to the handler the driver sets, which reports it and ends the
// process, so no caller checks for it and nothing needs C++'s exceptions or its runtime.

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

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

// Items in one held block that grows at its end: what the owners below share. Only trivially
// copyable items, which may be moved as bytes and need no destructor. Moved, never copied, so a
// slice of the items stays valid until they change.
template <typename Item>
class held_block {
  static_assert(std::is_trivially_copyable_v<Item> && std::is_trivially_destructible_v<Item>);

 public:
  held_block() = default;
  held_block(held_block&& other) noexcept
      : items_(std::exchange(other.items_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  held_block& operator=(held_block&& other) noexcept {
    if (this != &other) {
      release(items_);
      items_ = std::exchange(other.items_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~held_block() { release(items_); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 protected:
  // Room for `more` items after the ones held, and `after` spare ones past those.
  void make_room(std::size_t more, std::size_t after = 0) {
    if (more <= capacity_ - size_) return;
    if (more > MOST_ITEMS - size_) memory_ran_out();
    const std::size_t needed = size_ + more;
    // Doubling, so that items added one at a time cost a constant each.
    const std::size_t doubled =
        capacity_ < MOST_ITEMS / 2 ? std::max<std::size_t>(capacity_ * 2, 4) : MOST_ITEMS;
    const std::size_t capacity = std::max(needed, doubled);
    items_ = static_cast<Item*>(rehold(items_, (capacity + after) * sizeof(Item)));
    capacity_ = capacity;
  }

  // Leaves room for a spare item and the size in bytes below half of size_t.
  static constexpr std::size_t MOST_ITEMS = static_cast<std::size_t>(-1) / 2 / sizeof(Item) - 1;
  Item* items_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Text that grows, its bytes always followed by a NUL, for calls that want one.
class text_buffer : public held_block<char> {
 public:
  text_buffer() = default;
  explicit text_buffer(std::string_view text) { append(text); }

  const char* data() const { return items_ != nullptr ? items_ : ""; }
  const char* c_str() const { return data(); }
  operator std::string_view() const { return {data(), size_}; }
  friend bool operator==(const text_buffer& text, std::string_view other) {
    return std::string_view(text) == other;
  }

  void reserve(std::size_t size) {
    if (size > size_) make_room(size - size_, 1);
  }
  text_buffer& operator+=(std::string_view text) { return append(text); }
  text_buffer& operator+=(char byte) { return append({&byte, 1}); }
  text_buffer& append(std::string_view text) {
    if (text.empty()) return *this;
    make_room(text.size(), 1);
    std::memcpy(items_ + size_, text.data(), text.size());
    size_ += text.size();
    items_[size_] = '\0';
    return *this;
  }
  void clear() {
    size_ = 0;
    if (items_ != nullptr) items_[0] = '\0';
  }
};

// A list of plain values that grows at its end.
template <typename Item>
class held_list : public held_block<Item> {
 public:
  const Item* begin() const { return this->items_; }
  const Item* end() const { return this->items_ + this->size_; }
  const Item& operator[](std::size_t index) const {
    assert(index < this->size_);
    return this->items_[index];
  }
  const Item& back() const { return (*this)[this->size_ - 1]; }
  operator std::span<const Item>() const { return {this->items_, this->size_}; }

  void push_back(const Item& item) {
    this->make_room(1);
    this->items_[this->size_++] = item;
  }
};

}  // namespace wordfmt
