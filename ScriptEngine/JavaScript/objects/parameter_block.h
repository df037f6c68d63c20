#pragma once
// A function's parameter block in engine memory, owning the strings packed into it.
//
// The block comes from the engine's allocator (FMemory), zero-filled. A string parameter (an
// FString or an ANSI string: a {data, count, capacity} header) keeps its characters in storage of
// the engine's allocator too, and its slot is recorded with the block. A called function may
// reassign a string parameter (an output string): the engine then frees the old storage and
// allocates new storage itself. So the block never remembers the storage it handed out; when it is
// released it frees whatever each recorded slot holds at that moment, through the engine's
// allocator, and then itself. No storage is freed twice, none is lost, none goes to the wrong
// allocator.
//
//   ParameterBlock block(*parms_size_of(function));
//   block.store_string(name_offset, u"Vorlin");   // count 7, capacity 7
//   Seh::SafeProcessEvent(object, function, block.data());
//   // the block's destructor (or release()) frees the string the slot holds now, then the block
//
// Other values may hold storage beyond the block too (a text's shared data, a struct's strings,
// what a called function wrote into an array): their slots are recorded with their properties, and
// the release destroys them through those properties before it frees the strings.
//
// Move-only; a queued call (enqueue_rpc_call) takes the whole block, strings and values included,
// and releases it on the game thread after the call.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

class FProperty;
class UFunction;

namespace JSScript {

// The size of the function's parameter block, read under a fault guard (the function's memory may
// be gone); nothing when reading it faulted.
std::optional<std::size_t> parms_size_of(const UFunction* function) noexcept;

class ParameterBlock {
 public:
  ParameterBlock() = default;
  // size zero-filled bytes from the engine's allocator; no block at all when size is 0. Throws
  // std::bad_alloc when the allocator gives nothing.
  explicit ParameterBlock(std::size_t size);
  ~ParameterBlock() { release(); }
  ParameterBlock(ParameterBlock&& other) noexcept;
  ParameterBlock& operator=(ParameterBlock&& other) noexcept;
  ParameterBlock(const ParameterBlock&) = delete;
  ParameterBlock& operator=(const ParameterBlock&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

  // Sets the string header at offset to a copy of text with its terminating zero in new storage
  // (count and capacity: length + 1), and records the slot. An empty text leaves the header empty.
  // False (header left empty) when the slot does not fit in the block or the allocator gave
  // nothing.
  bool store_string(std::size_t offset, std::u16string_view text);
  // The same for an ANSI string: the bytes and their terminating zero.
  bool store_ansi_string(std::size_t offset, std::string_view bytes);
  // Records a string header at offset whose storage the engine's allocator gave (written by
  // other means): it is released with the block. A slot recorded twice is released once.
  void add_string_slot(std::size_t offset);

  // Records a parameter whose value the release destroys through the property (DestroyValue at
  // the property's offset). The property must outlive the block or be forgotten first.
  void add_value_slot(const FProperty* property);
  // Forgets the recorded values without destroying them: for a block whose properties are gone
  // with their function, what those values hold cannot be found any more (the strings still can).
  void forget_value_slots() noexcept { value_slots_.clear(); }

  // Destroys every recorded value, frees what every recorded string slot holds now, then the
  // block. The block is empty after.
  void release() noexcept;

 private:
  bool store_characters(std::size_t offset, const void* characters, std::size_t count, std::size_t unit);

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  // The recorded string slots: most calls have a few strings, kept in place; more go to a list.
  struct StringSlots {
    static constexpr std::size_t kInPlace = 4;
    std::uint32_t in_place[kInPlace] = {};
    std::size_t count = 0;  // in place
    std::vector<std::uint32_t> more;

    bool contains(std::uint32_t slot) const;
    void add(std::uint32_t slot);  // once
    template <class F>
    void for_each(F&& f) const {
      for (std::size_t i = 0; i < count; ++i) f(in_place[i]);
      for (std::uint32_t slot : more) f(slot);
    }
    void clear() noexcept {
      count = 0;
      more.clear();
    }
  };
  StringSlots string_slots_;
  std::vector<const FProperty*> value_slots_;
};

}  // namespace JSScript
