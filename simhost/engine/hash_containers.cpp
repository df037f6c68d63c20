// Map and set property values: the engine's sparse array of element slots with a hash, filled and
// emptied through the key, value and element properties. The hash function is the host's own.
#include <cstring>

#include "simhost/engine/object_system.h"
#include "simhost/engine/property_types.h"

namespace simhost {
namespace {

// What one container's elements are: a set's element, or a map's pair hashed by its key.
struct Shape {
  // The key sits at offset 0 of its slot, so a slot pointer also serves as the key pointer
  // throughout.
  const FProperty* key;
  const FProperty* value;  // maps only
  // Stays 0 for sets, where a null value property keeps it from being used.
  std::int32_t value_offset = 0;
  FScriptSetLayout layout;
};

Shape shape_of(const FProperty* container) {
  if (kind_of(container) == PropertyKind::Map) {
    auto* map = static_cast<const FMapProperty*>(container);
    const FProperty* k = map->GetKeyProp();
    const FProperty* v = map->GetValueProp();
    const FScriptMapLayout l =
        FScriptMapLayout::Of(k->GetElementSize(), k->GetMinAlignment(), v->GetElementSize(), v->GetMinAlignment());
    return {k, v, l.ValueOffset, l.SetLayout};
  }
  const FProperty* e = static_cast<const FSetProperty*>(container)->GetElementProp();
  return {e, nullptr, 0, FScriptSetLayout::Of(e->GetElementSize(), e->GetMinAlignment())};
}

// The h parameter lets a caller continue a running hash, as hash_text does with one code point
// after another.
std::uint32_t fnv(const void* bytes, std::size_t size, std::uint32_t h = 2166136261u) {
  for (std::size_t i = 0; i < size; ++i) h = (h ^ static_cast<const std::uint8_t*>(bytes)[i]) * 16777619u;
  return h;
}

// Over the text's code points, each as four bytes, so that a text hashes the same whatever the
// width of wide characters (UTF-16 surrogate pairs on Windows, whole code points on Linux).
std::uint32_t hash_text(std::wstring_view text) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<std::uint32_t>(text[i]);
    if constexpr (sizeof(wchar_t) == 2) {
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the extra
        // increment skips the second half.
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
        ++i;
      } else if (c >= 0xD800 && c <= 0xDFFF) {
        c = 0xFFFD;  // as a lone surrogate reads on Linux
      }
    }
    // Only A to Z are folded, so "Key" and "KEY" land in the same bucket, and Identical then
    // decides whether they are the same key.
    const std::uint32_t folded = (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
    h = fnv(&folded, sizeof folded, h);
  }
  return h;
}

// Keys that Identical calls equal have to hash equal, or find searches the wrong bucket and add
// stores a duplicate. The kinds that return 0 all share bucket 0, so a lookup among them compares
// one key after another.
std::uint32_t hash_of(const FProperty* p, const void* value) {
  switch (kind_of(p)) {
    case PropertyKind::Str:
      return hash_text(static_cast<const FString*>(value)->ToWString());
    case PropertyKind::Text:
      return hash_text(static_cast<const FText*>(value)->ToString());
    case PropertyKind::Name: {
      const auto* n = static_cast<const FName*>(value);
      return n->GetComparisonIndex() + n->GetNumber();
    }
    case PropertyKind::Struct:
    case PropertyKind::Array:
    case PropertyKind::AnsiStr:
      return 0;  // equality decides (the engine would ask the type for its hash)
    default:
      return fnv(value, static_cast<std::size_t>(p->GetElementSize()));
  }
}

// Bucket chains are linked by slot index, not by pointer, with -1 as the end, so they hold even if
// the element storage moves.
std::int32_t& next_in_bucket(std::uint8_t* slot, const Shape& s) {
  return *reinterpret_cast<std::int32_t*>(slot + s.layout.HashNextIdOffset);
}
std::int32_t& bucket_of(std::uint8_t* slot, const Shape& s) {
  return *reinterpret_cast<std::int32_t*>(slot + s.layout.HashIndexOffset);
}
// A single bucket lives inline in the set; SecondaryHash is allocated only for more than one.
std::int32_t* buckets(FScriptSet& set) { return set.SecondaryHash ? set.SecondaryHash : &set.InlineHash; }

// The engine's bucket count: one below 4 elements, else a power of two of about half as many plus 8.
std::int32_t bucket_count_for(std::int32_t elements) {
  if (elements < 4) return 1;
  // For 10 elements want is 13 and the result 16. A power of two lets callers pick a bucket by
  // masking: hash 37 with 16 buckets gives 37 & 15 = 5.
  std::int32_t want = elements / 2 + 8, n = 1;
  while (n < want) n <<= 1;
  return n;
}

// Rebuilds all chains from the allocated slots. The old bucket array is thrown away without being
// read, and elements keep their indices, since only the links inside the slots change.
void rehash(FScriptSet& set, const Shape& s) {
  const std::int32_t count = bucket_count_for(set.Num());
  if (set.SecondaryHash) FMemory::Free(set.SecondaryHash);
  set.SecondaryHash = count > 1 ? static_cast<std::int32_t*>(FMemory::Malloc(sizeof(std::int32_t) * count)) : nullptr;
  set.HashSize = count;
  std::int32_t* heads = buckets(set);
  for (std::int32_t b = 0; b < count; ++b) heads[b] = -1;
  for (std::int32_t i = 0; i < set.Elements.Data.Num(); ++i) {
    if (!set.Elements.IsAllocated(i)) continue;
    std::uint8_t* slot = set.GetData(i, s.layout);
    const std::int32_t b = static_cast<std::int32_t>(hash_of(s.key, slot) & static_cast<std::uint32_t>(count - 1));
    bucket_of(slot, s) = b;
    // Pushes the slot at the front of its chain, so higher indices are met first. The old head
    // must be saved as the link before it is overwritten.
    next_in_bucket(slot, s) = heads[b];
    heads[b] = i;
  }
}

// Grows the bit array when index lies beyond its capacity. With MaxBits 128, index 128 gives (4 +
// 1) * 32 * 2 = 320 bits, a heap block of 10 words; results up to 128 stay in the inline words.
void set_allocated(FScriptBitArray& bits, std::int32_t index, bool on) {
  if (index >= bits.MaxBits) {
    const std::int32_t max = (index / 32 + 1) * 32 * 2;
    if (max > 128) {
      auto* words = static_cast<std::uint32_t*>(FMemory::Malloc(sizeof(std::uint32_t) * (max / 32)));
      // FMemory::Malloc fills new blocks with a pattern, so without this the added bits would read
      // as allocated slots.
      std::memset(words, 0, sizeof(std::uint32_t) * (max / 32));
      // The old words have to be copied before their heap block is freed below.
      std::memcpy(words, bits.Words(), sizeof(std::uint32_t) * ((bits.MaxBits + 31) / 32));
      if (bits.SecondaryData) FMemory::Free(bits.SecondaryData);
      bits.SecondaryData = words;
    }
    bits.MaxBits = max > 128 ? max : 128;
  }
  if (index >= bits.NumBits) bits.NumBits = index + 1;
  std::uint32_t* words = bits.SecondaryData ? bits.SecondaryData : bits.InlineData;
  if (on)
    words[index / 32] |= 1u << (index % 32);
  else
    words[index / 32] &= ~(1u << (index % 32));
}

// Returns the slot index of the key, or -1. Equal hashes only select the chain; Identical makes
// the decision.
std::int32_t find(FScriptSet& set, const Shape& s, const void* key) {
  // A size of zero means no buckets have been built, and 0 - 1 would turn the mask into all ones.
  if (set.HashSize == 0) return -1;
  const std::int32_t b = static_cast<std::int32_t>(hash_of(s.key, key) & static_cast<std::uint32_t>(set.HashSize - 1));
  for (std::int32_t i = buckets(set)[b]; i >= 0; i = next_in_bucket(set.GetData(i, s.layout), s))
    if (s.key->Identical(set.GetData(i, s.layout), key)) return i;
  return -1;
}

// Adds key (and value, for maps) unless the key is there; a map's existing value is replaced.
void add(FScriptSet& set, const Shape& s, const void* key, const void* value) {
  std::int32_t index = find(set, s, key);
  if (index < 0) {
    auto& elements = set.Elements;
    if (elements.FirstFreeIndex >= 0) {
      // Reuses the head of the free list, so a new key may take a lower index than older ones.
      index = elements.FirstFreeIndex;
      // A free slot's first word is the next free slot.
      std::memcpy(&elements.FirstFreeIndex, set.GetData(index, s.layout), sizeof(std::int32_t));
      --elements.NumFreeIndices;
    } else {
      index =
          elements.Data.Add(1, static_cast<std::size_t>(s.layout.Size), static_cast<std::uint32_t>(s.layout.Alignment));
    }
    std::uint8_t* slot = set.GetData(index, s.layout);
    // A reused slot still holds its free-list link, so it is cleared before the properties
    // initialize it. Initialization in turn comes before the copy, which assigns over an existing
    // value.
    std::memset(slot, 0, static_cast<std::size_t>(s.layout.Size));
    s.key->InitializeValue(slot);
    s.key->CopySingleValue(slot, key);
    if (s.value) s.value->InitializeValue(slot + s.value_offset);
    // The flag and the key must both be in place before rehash, which skips unallocated slots and
    // hashes the key from the slot itself.
    set_allocated(elements.AllocationFlags, index, true);
    rehash(set, s);
  }
  // Reached for new and existing keys alike: adding (k, 1) and then (k, 2) leaves one slot holding
  // 2. For a set, a duplicate changes nothing.
  if (s.value) s.value->CopySingleValue(set.GetData(index, s.layout) + s.value_offset, value);
}

}  // namespace

// Treats the memory as raw storage; a container already there would be overwritten without its
// elements or buffers being released.
void init_hash_container(void* value) { new (value) FScriptSet(); }

void destroy_hash_container(const FProperty* container, void* value) {
  auto& set = *static_cast<FScriptSet*>(value);
  const Shape s = shape_of(container);
  for (std::int32_t i = 0; i < set.Elements.Data.Num(); ++i) {
    // Free slots hold a list link instead of a value, so destroying them would misread it.
    if (!set.Elements.IsAllocated(i)) continue;
    std::uint8_t* slot = set.GetData(i, s.layout);
    s.key->DestroyValue(slot);
    if (s.value) s.value->DestroyValue(slot + s.value_offset);
  }
  set.Elements.Data.Empty(0, static_cast<std::size_t>(s.layout.Size), static_cast<std::uint32_t>(s.layout.Alignment));
  if (set.Elements.AllocationFlags.SecondaryData) FMemory::Free(set.Elements.AllocationFlags.SecondaryData);
  if (set.SecondaryHash) FMemory::Free(set.SecondaryHash);
  // Leaves a valid empty container with no pointers to the freed blocks, which copy_hash_container
  // relies on to refill it.
  new (value) FScriptSet();
}

void copy_hash_container(const FProperty* container, void* dest, const void* src) {
  // The destination is emptied first, so copying a container onto itself would lose its contents.
  if (dest == src) return;
  destroy_hash_container(container, dest);
  auto& from = *static_cast<FScriptSet*>(const_cast<void*>(src));
  auto& to = *static_cast<FScriptSet*>(dest);
  const Shape s = shape_of(container);
  // Re-adds the elements in index order, which closes gaps: source slots 0 and 2 become 0 and 1.
  // Slot indices therefore do not carry over to the copy.
  for (std::int32_t i = 0; i < from.Elements.Data.Num(); ++i) {
    if (!from.Elements.IsAllocated(i)) continue;
    std::uint8_t* slot = from.GetData(i, s.layout);
    add(to, s, slot, s.value ? slot + s.value_offset : nullptr);
  }
}

// Order and slot positions don't matter. Keys are unique within a container, so equal counts plus
// finding every key of x in y proves that the key sets match.
bool identical_hash_containers(const FProperty* container, const void* a, const void* b) {
  auto& x = *static_cast<FScriptSet*>(const_cast<void*>(a));
  auto& y = *static_cast<FScriptSet*>(const_cast<void*>(b));
  if (x.Num() != y.Num()) return false;
  const Shape s = shape_of(container);
  for (std::int32_t i = 0; i < x.Elements.Data.Num(); ++i) {
    if (!x.Elements.IsAllocated(i)) continue;
    std::uint8_t* slot = x.GetData(i, s.layout);
    const std::int32_t j = find(y, s, slot);
    if (j < 0) return false;
    // For maps, the value under the matching key must be equal too; j is the slot in y and may
    // differ from i.
    if (s.value && !s.value->Identical(slot + s.value_offset, y.GetData(j, s.layout) + s.value_offset)) return false;
  }
  return true;
}

}  // namespace simhost

void FSetProperty::AddElement(void* value, const void* element) const {
  simhost::add(*static_cast<FScriptSet*>(value), simhost::shape_of(this), element, nullptr);
}

// Replaces the value when the key is already present.
void FMapProperty::AddPair(void* value, const void* key, const void* pair_value) const {
  simhost::add(*static_cast<FScriptSet*>(value), simhost::shape_of(this), key, pair_value);
}

FScriptSetLayout FSetProperty::GetLayout() const { return simhost::shape_of(this).layout; }

// Gives the same offset and layout that add uses, so readers of the slots agree with what was
// written.
FScriptMapLayout FMapProperty::GetLayout() const {
  const simhost::Shape s = simhost::shape_of(this);
  return FScriptMapLayout{s.value_offset, s.layout};
}
