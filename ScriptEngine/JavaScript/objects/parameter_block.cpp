/*
 * Turns a block of raw bytes into an owner of what its slots point to, by keeping offsets and
 * properties instead of storage pointers. Storing a string records its slot first, then swaps a
 * new header into the block's bytes. Release walks those records against the bytes as they stand,
 * so both must travel together when a block moves. Zero bytes count as "owns nothing" throughout,
 * which is why memory is cleared on allocation and again after a value is destroyed.
 */
#include "objects/parameter_block.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "objects/host_guard.h"
#include "sdk/memory.h"
#include "sdk/property.h"
#include "sdk/uobject.h"

namespace JSScript {

std::optional<std::size_t> parms_size_of(const UFunction* function) noexcept {
  // One field read: nothing inside the guard allocates, locks or owns anything.
  std::uint16_t size = 0;
  // A null function gives nothing too, the same answer as a faulted read; a function with no
  // parameters gives 0.
  if (!function || !quiet_host_call([&] { size = function->GetParmsSize(); })) return std::nullopt;
  return size;
}

namespace {

// The engine's string header: its storage, the characters in use (terminator included) and the
// characters the storage holds.
struct StringHeader {
  void* data;
  std::int32_t count;
  std::int32_t capacity;
};
// 8 + 4 + 4 bytes with 64-bit pointers. The bounds checks and the copies in and out of the block
// all rely on this size.
static_assert(sizeof(StringHeader) == 16);

}  // namespace

ParameterBlock::ParameterBlock(std::size_t size) {
  if (size == 0) return;
  data_ = static_cast<std::uint8_t*>(FMemory::Malloc(size));
  if (!data_) throw std::bad_alloc();
  std::memset(data_, 0, size);
  size_ = size;
}

ParameterBlock::ParameterBlock(ParameterBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      string_slots_(std::move(other.string_slots_)),
      value_slots_(std::move(other.value_slots_)) {
  // Moving the slots copies their plain count, so the source must be cleared or it would still
  // list offsets.
  other.string_slots_.clear();
  other.value_slots_.clear();
}

ParameterBlock& ParameterBlock::operator=(ParameterBlock&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    string_slots_ = std::move(other.string_slots_);
    value_slots_ = std::move(other.value_slots_);
    other.string_slots_.clear();
    other.value_slots_.clear();
  }
  return *this;
}

bool ParameterBlock::store_string(std::size_t offset, std::u16string_view text) {
  return store_characters(offset, text.data(), text.size(), sizeof(char16_t));
}

bool ParameterBlock::store_ansi_string(std::size_t offset, std::string_view bytes) {
  return store_characters(offset, bytes.data(), bytes.size(), sizeof(char));
}

// For six UTF-16 characters (unit 2) this allocates 14 bytes, copies 12, zeroes the last 2 and
// sets count and capacity to 7.
bool ParameterBlock::store_characters(std::size_t offset, const void* characters, std::size_t count, std::size_t unit) {
  // Testing offset first keeps the unsigned subtraction from wrapping. In a 24-byte block offset 8
  // fits and 9 does not.
  if (!data_ || offset > size_ || size_ - offset < sizeof(StringHeader)) return false;
  // Recorded before allocating: growing the list can throw, and new storage would then have no
  // owner.
  add_string_slot(offset);
  StringHeader header{nullptr, 0, 0};
  if (count > 0) {
    // count + 1 must still fit the header's signed 32-bit fields.
    if (count >= 0x7fffffff) return false;
    header.data = FMemory::Malloc((count + 1) * unit);
    if (!header.data) return false;
    std::memcpy(header.data, characters, count * unit);
    std::memset(static_cast<std::uint8_t*>(header.data) + count * unit, 0, unit);
    header.count = header.capacity = static_cast<std::int32_t>(count + 1);
  }
  // The slot may hold storage already (a string stored twice): that goes first.
  StringHeader old;
  std::memcpy(&old, data_ + offset, sizeof old);
  if (old.data) FMemory::Free(old.data);
  std::memcpy(data_ + offset, &header, sizeof header);
  return true;
}

bool ParameterBlock::StringSlots::contains(std::uint32_t slot) const {
  return std::find(in_place, in_place + count, slot) != in_place + count ||
         std::find(more.begin(), more.end(), slot) != more.end();
}

void ParameterBlock::StringSlots::add(std::uint32_t slot) {
  if (contains(slot)) return;
  // The fifth distinct slot is the first to go to the list.
  if (count < kInPlace)
    in_place[count++] = slot;
  else
    more.push_back(slot);
}

void ParameterBlock::add_string_slot(std::size_t offset) {
  if (!data_ || offset > size_ || size_ - offset < sizeof(StringHeader)) return;
  const auto slot = static_cast<std::uint32_t>(offset);
  string_slots_.add(slot);
}

void ParameterBlock::add_value_slot(const FProperty* property) {
  if (!data_ || !property) return;
  const auto offset = static_cast<std::size_t>(property->GetOffset_Internal());
  const auto size = static_cast<std::size_t>(property->GetSize());
  // A negative offset or size becomes huge in the unsigned casts, so it is refused here as well.
  if (offset > size_ || size_ - offset < size) return;
  if (std::find(value_slots_.begin(), value_slots_.end(), property) == value_slots_.end())
    value_slots_.push_back(property);
}

void ParameterBlock::release() noexcept {
  if (!data_) return;
  // Values first: a struct's own strings are the struct's, and the block's memory must still be
  // there for them.
  for (const FProperty* p : value_slots_) {
    std::uint8_t* slot = data_ + p->GetOffset_Internal();
    // A fixed array is destroyed element by element: three of 16 bytes at slot + 0, 16 and 32.
    for (std::int32_t i = 0; i < p->GetArrayDim(); ++i) p->DestroyValue(slot + i * p->GetElementSize());
    // A string slot recorded inside this value now reads as null, so the string pass below does
    // not free its storage again.
    std::memset(slot, 0, static_cast<std::size_t>(p->GetSize()));
  }
  value_slots_.clear();
  string_slots_.for_each([this](std::uint32_t offset) {
    StringHeader header;
    std::memcpy(&header, data_ + offset, sizeof header);
    if (header.data) FMemory::Free(header.data);
  });
  string_slots_.clear();
  FMemory::Free(data_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace JSScript
