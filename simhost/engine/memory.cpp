// FMemory, FString and FText of the simulated engine.
#include "sdk/memory.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"
#include "sdk/containers.h"
#include "sdk/ftext.h"

namespace {

std::atomic<std::int64_t> g_allocated{0};

// Bin sizes of the engine's small-block allocator; bigger blocks round to pages.
constexpr std::size_t kBins[] = {16,   32,   48,   64,   80,   96,   112,  128,  160,   192,   224,   256,   288,
                                 320,  384,  448,  512,  576,  640,  704,  768,  896,   1024,  1168,  1360,  1632,
                                 2048, 2336, 2720, 3264, 4096, 5456, 8192, 9360, 10912, 13104, 16384, 21840, 32768};

std::size_t alignment_of(std::uint32_t alignment) { return alignment < 16 ? 16 : alignment; }

// Every block carries a header in front: its size (for the allocation count and Realloc), where the
// raw block starts, and a tag that tells a live block of ours from anything else. The allocator
// forgives nothing: a block it did not hand out, or one freed before, ends the process with a
// message instead of corrupting the heap, and fresh and freed memory is filled with patterns so
// that code relying on zeroed or still-intact memory reads nonsense.
constexpr std::uint32_t kLiveTag = 0x4D454D4Fu;   // "OMEM"
constexpr std::uint32_t kFreedTag = 0x44454144u;  // "DEAD"
constexpr unsigned char kFreshFill = 0xCD;
constexpr unsigned char kFreedFill = 0xDD;

struct Header {
  std::size_t size;
  std::uint32_t offset;  // from the start of the raw block to the user pointer
  std::uint32_t tag;
};

[[noreturn]] void refuse(const char* what, const void* block) {
  std::fprintf(stderr, "[SimHost] FMemory::%s of %p, a block that FMemory did not hand out or that was freed already\n",
               what, block);
  std::fflush(stderr);
  std::abort();
}

Header* header_of(const char* what, void* block) {
  auto* header = reinterpret_cast<Header*>(static_cast<std::uint8_t*>(block) - sizeof(Header));
  if (header->tag != kLiveTag) refuse(what, block);
  return header;
}

}  // namespace

std::size_t FMemory::QuantizeSize(std::size_t count, std::uint32_t alignment) {
  if (count == 0) return 0;
  const std::size_t align = alignment_of(alignment);
  for (std::size_t bin : kBins)
    if (count <= bin && bin % align == 0) return bin;
  const std::size_t page = 4096;
  return (count + page - 1) / page * page;
}

// Memory images pack their blocks in 8-byte steps (or the alignment's, when larger), without bins.
std::size_t FMemoryImageAllocator::QuantizeSize(std::size_t count, std::uint32_t alignment) {
  const std::size_t step = alignment > 8 ? alignment : 8;
  return (count + step - 1) / step * step;
}

void* FMemory::Malloc(std::size_t count, std::uint32_t alignment) {
  const std::size_t align = alignment_of(alignment);
  const std::size_t front = (sizeof(Header) + align - 1) / align * align;
  auto* raw = static_cast<std::uint8_t*>(std::malloc(front + (count ? count : 1) + align));
  if (!raw) return nullptr;
  std::uintptr_t user = (reinterpret_cast<std::uintptr_t>(raw) + front + align - 1) / align * align;
  auto* header = reinterpret_cast<Header*>(user - sizeof(Header));
  header->size = count;
  header->offset = static_cast<std::uint32_t>(user - reinterpret_cast<std::uintptr_t>(raw));
  header->tag = kLiveTag;
  std::memset(reinterpret_cast<void*>(user), kFreshFill, count);
  g_allocated.fetch_add(static_cast<std::int64_t>(count));
  return reinterpret_cast<void*>(user);
}

void FMemory::Free(void* original) {
  if (!original) return;
  Header* header = header_of("Free", original);
  g_allocated.fetch_sub(static_cast<std::int64_t>(header->size));
  std::memset(original, kFreedFill, header->size);
  header->tag = kFreedTag;
  std::free(static_cast<std::uint8_t*>(original) - header->offset);
}

void* FMemory::Realloc(void* original, std::size_t count, std::uint32_t alignment) {
  if (!original) return Malloc(count, alignment);
  if (count == 0) {
    Free(original);
    return nullptr;
  }
  // Always a new block, as a binned allocator mostly gives: pointers into the old one dangle.
  Header* header = header_of("Realloc", original);
  void* fresh = Malloc(count, alignment);
  if (!fresh) return nullptr;
  std::memcpy(fresh, original, header->size < count ? header->size : count);
  Free(original);
  return fresh;
}

std::size_t FMemory::GetAllocSize(void* original) { return original ? header_of("GetAllocSize", original)->size : 0; }

std::size_t FMemory::GetAllocatedBytes() { return static_cast<std::size_t>(g_allocated.load()); }
void* FMemory::Memzero(void* dest, std::size_t count) { return std::memset(dest, 0, count); }
void* FMemory::Memcpy(void* dest, const void* src, std::size_t count) { return std::memcpy(dest, src, count); }
void* FMemory::Memmove(void* dest, const void* src, std::size_t count) { return std::memmove(dest, src, count); }

// FString

FString::FString(std::u16string_view text) {
  // Text ends at its first zero code unit, as a C string would.
  const std::size_t zero = text.find(u'\0');
  if (zero != std::u16string_view::npos) text = text.substr(0, zero);
  if (text.empty()) return;
  const auto n = static_cast<std::int32_t>(text.size());
  data_.Reserve(n + 1);
  data_.AddUninitialized(n + 1);
  std::memcpy(data_.GetData(), text.data(), text.size() * sizeof(TCHAR));
  data_[n] = 0;
}

FString::FString(const TCHAR* text) : FString(text ? std::u16string_view(text) : std::u16string_view()) {}
FString::FString(std::wstring_view text) : FString(std::u16string_view(platform::to_utf16(text))) {}

std::wstring FString::ToWString() const { return platform::from_utf16(View()); }

FString& FString::Append(std::u16string_view text) {
  if (text.empty()) return *this;
  const std::int32_t old_len = Len();
  const auto add = static_cast<std::int32_t>(text.size());
  if (data_.Num() == 0)
    data_.AddUninitialized(add + 1);
  else
    data_.AddUninitialized(add);
  std::memcpy(data_.GetData() + old_len, text.data(), text.size() * sizeof(TCHAR));
  data_[old_len + add] = 0;
  return *this;
}

// FText: shared, reference-counted text data.

struct FTextData {
  std::atomic<std::int32_t> references{1};
  FString text;
};

FText::FText(const FString& source) {
  void* memory = FMemory::Malloc(sizeof(FTextData), alignof(FTextData));
  TextData = new (memory) FTextData();
  TextData->text = source;
  SharedReferenceCount = TextData;
}

FText::FText(std::wstring_view source) : FText(FString(source)) {}

FText::FText(const FText& other)
    : TextData(other.TextData), SharedReferenceCount(other.SharedReferenceCount), Flags(other.Flags) {
  if (TextData) TextData->references.fetch_add(1);
}

FText& FText::operator=(const FText& other) {
  if (this == &other) return *this;
  if (other.TextData) other.TextData->references.fetch_add(1);
  FTextData* old = TextData;
  TextData = other.TextData;
  SharedReferenceCount = other.SharedReferenceCount;
  Flags = other.Flags;
  if (old && old->references.fetch_sub(1) == 1) {
    old->~FTextData();
    FMemory::Free(old);
  }
  return *this;
}

FText::~FText() {
  if (TextData && TextData->references.fetch_sub(1) == 1) {
    TextData->~FTextData();
    FMemory::Free(TextData);
  }
}

std::wstring FText::ToString() const { return TextData ? TextData->text.ToWString() : std::wstring(); }
FString FText::ToFString() const { return TextData ? TextData->text : FString(); }
bool FText::IsEmpty() const { return !TextData || TextData->text.IsEmpty(); }

void FText::SetString(const FString& source) { *this = FText(source); }

const FString* FText::DisplayStringOf(const FTextData* data) {
  if (!data) return nullptr;
  return reinterpret_cast<const FString*>(reinterpret_cast<const std::uint8_t*>(data) + offsetof(FTextData, text));
}
