#pragma once
// The engine's dynamic array and string, with the engine's memory layouts: a {data, Num, Max}
// header whose storage comes from FMemory and grows and shrinks by the engine's slack rules.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "sdk/export.h"
#include "sdk/memory.h"

// The engine's character type: one UTF-16 code unit.
using TCHAR = char16_t;

// The engine's slack policy, shared by TArray and FScriptArray. Capacities are element counts;
// QuantizeSize turns the bytes the allocator would hand out anyway into capacity.
namespace ContainerSlack {

// Capacity for num elements when num exceeds max: exactly what is needed (at least 4) for a first
// allocation, num + 3num/8 + 16 once the array has storage.
inline std::int32_t Grow(std::int32_t num, std::int32_t max, std::size_t bytes_per_element, std::uint32_t alignment) {
  std::size_t grow = 4;
  if (max != 0)
    grow = static_cast<std::size_t>(num) + 3 * static_cast<std::size_t>(num) / 8 + 16;
  else if (static_cast<std::size_t>(num) > grow)
    grow = static_cast<std::size_t>(num);
  std::size_t result = FMemory::QuantizeSize(grow * bytes_per_element, alignment) / bytes_per_element;
  if (static_cast<std::size_t>(num) > result) result = 0x7fffffff;
  return static_cast<std::int32_t>(result);
}

// Capacity after removing down to num elements: cut to fit (0 for an empty array) when there is
// much slack (16 KiB of it, or less than two thirds in use) and it is more than a little (over 64
// elements, or the array became empty); otherwise max stays.
inline std::int32_t Shrink(std::int32_t num, std::int32_t max, std::size_t bytes_per_element, std::uint32_t alignment) {
  const std::size_t slack_elements = static_cast<std::size_t>(max - num);
  const bool much_slack = slack_elements * bytes_per_element >= 16384 ||
                          3 * static_cast<std::size_t>(num) < 2 * static_cast<std::size_t>(max);
  const bool more_than_a_little = slack_elements > 64 || num == 0;
  if (!much_slack || !more_than_a_little) return max;
  if (num == 0) return 0;
  return static_cast<std::int32_t>(FMemory::QuantizeSize(static_cast<std::size_t>(num) * bytes_per_element, alignment) /
                                   bytes_per_element);
}

inline std::int32_t Reserve(std::int32_t num, std::size_t bytes_per_element, std::uint32_t alignment) {
  if (num == 0) return 0;
  return static_cast<std::int32_t>(FMemory::QuantizeSize(num * bytes_per_element, alignment) / bytes_per_element);
}

}  // namespace ContainerSlack

// An array whose element type is known only at run time (a property's inner kind). Same layout
// as every TArray.
class FScriptArray {
 public:
  void* GetData() { return data_; }
  const void* GetData() const { return data_; }
  std::int32_t Num() const { return num_; }
  std::int32_t Max() const { return max_; }
  bool IsValidIndex(std::int32_t i) const { return i >= 0 && i < num_; }

  // Adds count uninitialised elements at the end and returns the old Num.
  std::int32_t Add(std::int32_t count, std::size_t bytes_per_element,
                   std::uint32_t alignment = FMemory::DEFAULT_ALIGNMENT) {
    const std::int32_t old = num_;
    num_ += count;
    if (num_ > max_)
      ResizeTo(ContainerSlack::Grow(num_, max_, bytes_per_element, alignment), bytes_per_element, alignment);
    return old;
  }
  std::int32_t AddZeroed(std::int32_t count, std::size_t bytes_per_element,
                         std::uint32_t alignment = FMemory::DEFAULT_ALIGNMENT) {
    const std::int32_t old = Add(count, bytes_per_element, alignment);
    std::memset(static_cast<std::uint8_t*>(data_) + old * bytes_per_element, 0, count * bytes_per_element);
    return old;
  }
  // Removes count elements at index (their values must already be destroyed).
  void Remove(std::int32_t index, std::int32_t count, std::size_t bytes_per_element,
              std::uint32_t alignment = FMemory::DEFAULT_ALIGNMENT) {
    if (count <= 0) return;
    const std::int32_t after = num_ - index - count;
    if (after > 0) {
      auto* base = static_cast<std::uint8_t*>(data_);
      std::memmove(base + index * bytes_per_element, base + (index + count) * bytes_per_element,
                   after * bytes_per_element);
    }
    num_ -= count;
    const std::int32_t new_max = ContainerSlack::Shrink(num_, max_, bytes_per_element, alignment);
    if (new_max != max_) ResizeTo(new_max, bytes_per_element, alignment);
  }
  // Sets Num to 0 and the capacity to slack elements.
  void Empty(std::int32_t slack, std::size_t bytes_per_element, std::uint32_t alignment = FMemory::DEFAULT_ALIGNMENT) {
    num_ = 0;
    if (slack != max_) ResizeTo(slack, bytes_per_element, alignment);
  }
  void Shrink(std::size_t bytes_per_element, std::uint32_t alignment = FMemory::DEFAULT_ALIGNMENT) {
    if (max_ != num_) ResizeTo(num_, bytes_per_element, alignment);
  }
  // The capacity becomes exactly new_max elements (0 frees the storage).
  void ResizeTo(std::int32_t new_max, std::size_t bytes_per_element,
                std::uint32_t alignment = FMemory::DEFAULT_ALIGNMENT) {
    if (new_max == 0) {
      if (data_) FMemory::Free(data_);
      data_ = nullptr;
    } else {
      data_ = FMemory::Realloc(data_, static_cast<std::size_t>(new_max) * bytes_per_element, alignment);
    }
    max_ = new_max;
  }
  // Changes Num without touching storage; the caller keeps Num <= Max.
  void SetNumUnchecked(std::int32_t num) { num_ = num; }

 protected:
  void* data_ = nullptr;
  std::int32_t num_ = 0;
  std::int32_t max_ = 0;
};
static_assert(sizeof(FScriptArray) == 16);

// The engine's hash containers whose types are known only at run time (map and set property
// values), with the engine's layouts.
//
// A set is a sparse array of element slots plus a hash. A slot in use holds the element's value,
// then the index of the next element in its hash bucket (-1: none) and its bucket; a free slot
// holds the links of the free list instead. A map is a set of (key, value) pairs hashed by key.

// One bit per slot: which slots are in use. The first 128 bits are inline.
struct FScriptBitArray {
  std::uint32_t InlineData[4] = {};
  std::uint32_t* SecondaryData = nullptr;  // from FMemory, when MaxBits exceeds 128
  std::int32_t NumBits = 0;
  std::int32_t MaxBits = 0;
  const std::uint32_t* Words() const { return SecondaryData ? SecondaryData : InlineData; }
  bool IsSet(std::int32_t i) const { return (Words()[i / 32] >> (i % 32)) & 1u; }
};
static_assert(sizeof(FScriptBitArray) == 32);

struct FScriptSparseArray {
  FScriptArray Data;  // element slots
  FScriptBitArray AllocationFlags;
  std::int32_t FirstFreeIndex = -1;
  std::int32_t NumFreeIndices = 0;
  std::int32_t Num() const { return Data.Num() - NumFreeIndices; }
  bool IsAllocated(std::int32_t i) const { return i >= 0 && i < AllocationFlags.NumBits && AllocationFlags.IsSet(i); }
};
static_assert(sizeof(FScriptSparseArray) == 56);

// Where the parts of one element slot are, for an element of a given size and alignment.
struct FScriptSetLayout {
  std::int32_t HashNextIdOffset;
  std::int32_t HashIndexOffset;
  std::int32_t Size;  // of one slot (never less than the free list's two links)
  std::int32_t Alignment;
  static FScriptSetLayout Of(std::int32_t element_size, std::int32_t element_alignment) {
    auto align = [](std::int32_t v, std::int32_t a) { return (v + a - 1) / a * a; };
    FScriptSetLayout l;
    l.Alignment = element_alignment > 4 ? element_alignment : 4;
    l.HashNextIdOffset = align(element_size, 4);
    l.HashIndexOffset = l.HashNextIdOffset + 4;
    l.Size = align(l.HashIndexOffset + 4, l.Alignment);
    if (l.Size < 8) l.Size = 8;
    return l;
  }
};

struct FScriptSet {
  FScriptSparseArray Elements;
  // Bucket heads (element indices, -1 for an empty bucket): inline for a single bucket.
  std::int32_t InlineHash = -1;
  std::int32_t* SecondaryHash = nullptr;  // from FMemory, when HashSize exceeds 1
  std::int32_t HashSize = 0;
  std::int32_t Num() const { return Elements.Num(); }
  std::uint8_t* GetData(std::int32_t index, const FScriptSetLayout& layout) {
    return static_cast<std::uint8_t*>(Elements.Data.GetData()) + static_cast<std::size_t>(index) * layout.Size;
  }
  const std::uint8_t* GetData(std::int32_t index, const FScriptSetLayout& layout) const {
    return static_cast<const std::uint8_t*>(Elements.Data.GetData()) + static_cast<std::size_t>(index) * layout.Size;
  }
};
static_assert(sizeof(FScriptSet) == 80);

// A map's pair: the key at 0, the value at ValueOffset; the pair is the set's element.
struct FScriptMapLayout {
  std::int32_t ValueOffset;
  FScriptSetLayout SetLayout;
  static FScriptMapLayout Of(std::int32_t key_size, std::int32_t key_alignment, std::int32_t value_size,
                             std::int32_t value_alignment) {
    auto align = [](std::int32_t v, std::int32_t a) { return (v + a - 1) / a * a; };
    FScriptMapLayout l;
    l.ValueOffset = align(key_size, value_alignment);
    const std::int32_t pair_alignment = key_alignment > value_alignment ? key_alignment : value_alignment;
    l.SetLayout = FScriptSetLayout::Of(align(l.ValueOffset + value_size, pair_alignment), pair_alignment);
    return l;
  }
};

struct FScriptMap {
  FScriptSet Pairs;
  std::int32_t Num() const { return Pairs.Num(); }
};
static_assert(sizeof(FScriptMap) == 80);

template <class T>
class TArray {
 public:
  using ElementType = T;

  TArray() = default;
  TArray(std::initializer_list<T> items) {
    Reserve(static_cast<std::int32_t>(items.size()));
    for (const T& item : items) Add(item);
  }
  TArray(const T* items, std::int32_t count) {
    Reserve(count);
    for (std::int32_t i = 0; i < count; ++i) Add(items[i]);
  }
  TArray(const TArray& other) : TArray(other.data_, other.num_) {}
  TArray(TArray&& other) noexcept : data_(other.data_), num_(other.num_), max_(other.max_) {
    other.data_ = nullptr;
    other.num_ = other.max_ = 0;
  }
  TArray& operator=(const TArray& other) {
    if (this != &other) {
      Empty(other.num_);
      for (std::int32_t i = 0; i < other.num_; ++i) Add(other.data_[i]);
    }
    return *this;
  }
  TArray& operator=(TArray&& other) noexcept {
    if (this != &other) {
      Free();
      data_ = other.data_;
      num_ = other.num_;
      max_ = other.max_;
      other.data_ = nullptr;
      other.num_ = other.max_ = 0;
    }
    return *this;
  }
  ~TArray() { Free(); }

  T* GetData() { return data_; }
  const T* GetData() const { return data_; }
  std::int32_t Num() const { return num_; }
  std::int32_t Max() const { return max_; }
  bool IsEmpty() const { return num_ == 0; }
  bool IsValidIndex(std::int32_t i) const { return i >= 0 && i < num_; }
  T& operator[](std::int32_t i) { return data_[i]; }
  const T& operator[](std::int32_t i) const { return data_[i]; }
  T& Last() { return data_[num_ - 1]; }
  T* begin() { return data_; }
  T* end() { return data_ + num_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + num_; }

  template <class... Args>
  std::int32_t Emplace(Args&&... args) {
    const std::int32_t index = AddUninitialized(1);
    new (data_ + index) T(std::forward<Args>(args)...);
    return index;
  }
  std::int32_t Add(const T& item) { return Emplace(item); }
  std::int32_t Add(T&& item) { return Emplace(std::move(item)); }
  std::int32_t AddUnique(const T& item) {
    const std::int32_t found = Find(item);
    return found >= 0 ? found : Add(item);
  }
  std::int32_t AddUninitialized(std::int32_t count = 1) {
    const std::int32_t old = num_;
    num_ += count;
    if (num_ > max_) Reallocate(ContainerSlack::Grow(num_, max_, sizeof(T), alignof(T)));
    return old;
  }
  std::int32_t AddZeroed(std::int32_t count = 1) {
    const std::int32_t old = AddUninitialized(count);
    std::memset(static_cast<void*>(data_ + old), 0, count * sizeof(T));
    return old;
  }
  std::int32_t AddDefaulted(std::int32_t count = 1) {
    const std::int32_t old = AddUninitialized(count);
    for (std::int32_t i = 0; i < count; ++i) new (data_ + old + i) T();
    return old;
  }
  void RemoveAt(std::int32_t index, std::int32_t count = 1, bool allow_shrinking = true) {
    for (std::int32_t i = 0; i < count; ++i) data_[index + i].~T();
    const std::int32_t after = num_ - index - count;
    if (after > 0) std::memmove(static_cast<void*>(data_ + index), data_ + index + count, after * sizeof(T));
    num_ -= count;
    if (allow_shrinking) {
      const std::int32_t new_max = ContainerSlack::Shrink(num_, max_, sizeof(T), alignof(T));
      if (new_max != max_) Reallocate(new_max);
    }
  }
  std::int32_t Remove(const T& item) {
    std::int32_t removed = 0;
    for (std::int32_t i = num_ - 1; i >= 0; --i)
      if (data_[i] == item) {
        RemoveAt(i);
        ++removed;
      }
    return removed;
  }
  std::int32_t Find(const T& item) const {
    for (std::int32_t i = 0; i < num_; ++i)
      if (data_[i] == item) return i;
    return -1;
  }
  bool Contains(const T& item) const { return Find(item) >= 0; }
  void Reserve(std::int32_t count) {
    if (count > max_) Reallocate(ContainerSlack::Reserve(count, sizeof(T), alignof(T)));
  }
  // Destroys the elements; the capacity becomes slack elements.
  void Empty(std::int32_t slack = 0) {
    DestroyAll();
    num_ = 0;
    if (slack != max_) Reallocate(slack);
  }
  // Destroys the elements and keeps the capacity.
  void Reset() {
    DestroyAll();
    num_ = 0;
  }
  void SetNum(std::int32_t count, bool allow_shrinking = true) {
    if (count > num_)
      AddDefaulted(count - num_);
    else if (count < num_)
      RemoveAt(count, num_ - count, allow_shrinking);
  }
  void Shrink() {
    if (max_ != num_) Reallocate(num_);
  }

 private:
  void DestroyAll() {
    if constexpr (!std::is_trivially_destructible_v<T>)
      for (std::int32_t i = 0; i < num_; ++i) data_[i].~T();
  }
  void Free() {
    DestroyAll();
    if (data_) FMemory::Free(data_);
    data_ = nullptr;
    num_ = max_ = 0;
  }
  // Elements are relocated bitwise, as the engine's containers do.
  void Reallocate(std::int32_t new_max) {
    if (new_max == 0) {
      if (data_) FMemory::Free(data_);
      data_ = nullptr;
    } else {
      data_ = static_cast<T*>(FMemory::Realloc(data_, static_cast<std::size_t>(new_max) * sizeof(T), alignof(T)));
    }
    max_ = new_max;
  }

  T* data_ = nullptr;
  std::int32_t num_ = 0;
  std::int32_t max_ = 0;
};

template <class K, class V>
struct TPair {
  K Key;
  V Value;
};

// A map with the engine's interface. Lookups are linear: the maps the host keeps this way are
// small (a class's functions).
template <class K, class V>
class TMap {
 public:
  V& Add(const K& key, const V& value) {
    if (V* found = Find(key)) {
      *found = value;
      return *found;
    }
    return pairs_[pairs_.Add(TPair<K, V>{key, value})].Value;
  }
  V* Find(const K& key) {
    for (auto& p : pairs_)
      if (p.Key == key) return &p.Value;
    return nullptr;
  }
  const V* Find(const K& key) const {
    for (const auto& p : pairs_)
      if (p.Key == key) return &p.Value;
    return nullptr;
  }
  bool Contains(const K& key) const { return Find(key) != nullptr; }
  std::int32_t Remove(const K& key) {
    for (std::int32_t i = 0; i < pairs_.Num(); ++i)
      if (pairs_[i].Key == key) {
        pairs_.RemoveAt(i);
        return 1;
      }
    return 0;
  }
  std::int32_t Num() const { return pairs_.Num(); }
  void Empty() { pairs_.Empty(); }
  auto begin() { return pairs_.begin(); }
  auto end() { return pairs_.end(); }
  auto begin() const { return pairs_.begin(); }
  auto end() const { return pairs_.end(); }

 private:
  TArray<TPair<K, V>> pairs_;
};

// UTF-16 text, zero-terminated: Num counts the terminator (an empty string has no storage at all).
class OSTREL_HOST_API FString {
 public:
  FString() = default;
  FString(const TCHAR* text);
  FString(std::u16string_view text);
  explicit FString(std::wstring_view text);
  FString(const FString&) = default;
  FString(FString&&) noexcept = default;
  FString& operator=(const FString&) = default;
  FString& operator=(FString&&) noexcept = default;

  // Characters without the terminator.
  std::int32_t Len() const { return data_.Num() ? data_.Num() - 1 : 0; }
  bool IsEmpty() const { return Len() == 0; }
  // The text, never null.
  const TCHAR* operator*() const { return data_.Num() ? data_.GetData() : u""; }
  TArray<TCHAR>& GetCharArray() { return data_; }
  const TArray<TCHAR>& GetCharArray() const { return data_; }
  std::u16string_view View() const { return {**this, static_cast<std::size_t>(Len())}; }
  std::wstring ToWString() const;
  FString& Append(std::u16string_view text);
  FString& operator+=(std::u16string_view text) { return Append(text); }
  bool Equals(const FString& other) const { return View() == other.View(); }
  bool operator==(const FString& other) const { return Equals(other); }
  void Empty() { data_.Empty(); }

 private:
  TArray<TCHAR> data_;
};
static_assert(sizeof(FString) == 16);

// 8-bit text with the same header (ANSI string properties).
class FAnsiString {
 public:
  FAnsiString() = default;
  explicit FAnsiString(std::string_view text) {
    if (text.empty()) return;
    data_.AddUninitialized(static_cast<std::int32_t>(text.size()) + 1);
    std::memcpy(data_.GetData(), text.data(), text.size());
    data_[static_cast<std::int32_t>(text.size())] = 0;
  }
  std::int32_t Len() const { return data_.Num() ? data_.Num() - 1 : 0; }
  std::string_view View() const { return data_.Num() ? std::string_view(data_.GetData(), Len()) : std::string_view(); }
  TArray<char>& GetCharArray() { return data_; }

 private:
  TArray<char> data_;
};
static_assert(sizeof(FAnsiString) == 16);
