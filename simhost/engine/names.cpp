// The global name table. Entries are never removed, so an FName stays valid for the whole
// process. Readers index the table without a lock (entries live in fixed chunks that never
// move); adding takes the table's lock.
#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "platform/text.h"
#include "sdk/name.h"

namespace {

struct NameEntry {
  std::u16string text;
};

constexpr std::uint32_t kChunkBits = 16;
constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
constexpr std::uint32_t kMaxChunks = 256;

char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::u16string folded(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) c = fold(c);
  return out;
}

// The table hashes and compares texts case-folded as it goes, so a lookup hashes the text it is
// given in place: finding a name allocates nothing.
struct FoldedHash {
  using is_transparent = void;
  std::size_t operator()(std::u16string_view text) const {
    std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
    for (char16_t c : text) h = (h ^ fold(c)) * 0x100000001b3ull;
    return static_cast<std::size_t>(h);
  }
};
struct FoldedEqual {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (fold(a[i]) != fold(b[i])) return false;
    return true;
  }
};

class NameTable {
 public:
  NameTable() { add(u"None"); }

  const NameEntry* entry(std::uint32_t index) const {
    if (index >= count_.load(std::memory_order_acquire)) return nullptr;
    NameEntry* chunk = chunks_[index >> kChunkBits].load(std::memory_order_acquire);
    return chunk ? &chunk[index & (kChunkSize - 1)] : nullptr;
  }

  // The index of the text, or -1 when it is not in the table and add is false.
  std::int64_t lookup(std::u16string_view text, bool add_missing) {
    // A thread finds the names it used lately without the lock: an entry never changes or goes
    // once it is in the table, so a remembered index stays right for as long as its text matches.
    const std::size_t hash = FoldedHash()(text);
    RecentName& recent = t_recent[hash % kRecentNames];
    if (recent.hash == hash) {
      const NameEntry* e = entry(recent.index);
      if (e && FoldedEqual()(e->text, text)) return recent.index;
    }
    const std::int64_t index = find_or_add(text, add_missing);
    if (index >= 0) recent = RecentName{hash, static_cast<std::uint32_t>(index)};
    return index;
  }

  std::uint32_t size() const { return count_.load(std::memory_order_acquire); }

 private:
  static constexpr std::size_t kRecentNames = 256;
  struct RecentName {
    std::size_t hash = 0;
    std::uint32_t index = 0;
  };
  static thread_local RecentName t_recent[kRecentNames];

  std::int64_t find_or_add(std::u16string_view text, bool add_missing) {
    {
      std::shared_lock lock(mutex_);
      auto it = index_.find(text);
      if (it != index_.end()) return it->second;
    }
    if (!add_missing) return -1;
    std::unique_lock lock(mutex_);
    auto it = index_.find(text);
    if (it != index_.end()) return it->second;
    std::uint32_t index = add_locked(text);
    index_.emplace(folded(text), index);
    return index;
  }

  void add(std::u16string_view text) {
    std::unique_lock lock(mutex_);
    std::uint32_t index = add_locked(text);
    index_.emplace(folded(text), index);
  }
  std::uint32_t add_locked(std::u16string_view text) {
    std::uint32_t index = count_.load(std::memory_order_relaxed);
    std::uint32_t c = index >> kChunkBits;
    if (c >= kMaxChunks) std::abort();  // 16 million names: the table is full
    NameEntry* chunk = chunks_[c].load(std::memory_order_relaxed);
    if (!chunk) {
      chunk = new NameEntry[kChunkSize];
      chunks_[c].store(chunk, std::memory_order_release);
    }
    chunk[index & (kChunkSize - 1)].text = std::u16string(text);
    count_.store(index + 1, std::memory_order_release);
    return index;
  }

  std::shared_mutex mutex_;
  std::unordered_map<std::u16string, std::uint32_t, FoldedHash, FoldedEqual> index_;
  std::atomic<NameEntry*> chunks_[kMaxChunks] = {};
  std::atomic<std::uint32_t> count_{0};
};

thread_local NameTable::RecentName NameTable::t_recent[NameTable::kRecentNames];

NameTable& table() {
  // Never destroyed: names outlive every static that holds one.
  static NameTable* t = new NameTable();
  return *t;
}

// "Name_12" is the name "Name" with number 13; a suffix with a leading zero ("Name_01") or too
// many digits is part of the text.
void split_number(std::u16string_view text, std::u16string_view& base, std::uint32_t& number) {
  base = text;
  number = 0;
  std::size_t digits = 0;
  while (digits < text.size() && text[text.size() - 1 - digits] >= u'0' && text[text.size() - 1 - digits] <= u'9')
    ++digits;
  if (digits == 0 || digits >= text.size() || digits > 10) return;
  const std::size_t underscore = text.size() - 1 - digits;
  if (text[underscore] != u'_' || underscore == 0) return;
  if (digits > 1 && text[underscore + 1] == u'0') return;
  std::uint64_t value = 0;
  for (std::size_t i = underscore + 1; i < text.size(); ++i) value = value * 10 + (text[i] - u'0');
  if (value >= 0x7fffffffu) return;
  base = text.substr(0, underscore);
  number = static_cast<std::uint32_t>(value + 1);
}

}  // namespace

FName::FName(std::u16string_view text, EFindName find_type) {
  if (text.empty()) return;
  std::u16string_view base;
  std::uint32_t number = 0;
  split_number(text, base, number);
  std::int64_t index = table().lookup(base, find_type == FNAME_Add);
  if (index < 0) return;  // find only: None
  ComparisonIndex = static_cast<std::uint32_t>(index);
  Number = number;
}

FName::FName(const TCHAR* text, EFindName find_type)
    : FName(text ? std::u16string_view(text) : std::u16string_view(), find_type) {}
FName::FName(std::wstring_view text, EFindName find_type) {
  // Names are short and mostly of the basic plane: those are converted on the stack, unit for unit.
  char16_t units[128];
  const bool plain = text.size() <= std::size(units) && std::all_of(text.begin(), text.end(), [](wchar_t c) {
                       return static_cast<std::uint32_t>(c) < 0xD800;
                     });
  if (plain) {
    std::transform(text.begin(), text.end(), units, [](wchar_t c) { return static_cast<char16_t>(c); });
    *this = FName(std::u16string_view(units, text.size()), find_type);
  } else {
    *this = FName(std::u16string_view(platform::to_utf16(text)), find_type);
  }
}
FName::FName(const wchar_t* text, EFindName find_type)
    : FName(text ? std::wstring_view(text) : std::wstring_view(), find_type) {}

std::wstring FName::GetPlainNameString() const {
  const NameEntry* e = table().entry(ComparisonIndex);
  return e ? platform::from_utf16(e->text) : std::wstring(L"None");
}

std::wstring FName::ToString() const {
  std::wstring text = GetPlainNameString();
  if (Number != 0) {
    text += L'_';
    text += std::to_wstring(Number - 1);
  }
  return text;
}

FString FName::ToFString() const { return FString(std::wstring_view(ToString())); }

std::uint32_t FName::TableSize() { return table().size(); }
