#pragma once
// FName: an index into the host's global name table plus a number suffix. Comparison is by
// index (case-insensitive, as the engine's names are) and number; the text keeps the casing the
// name was first added with. "Actor_3" is the name "Actor" with number 4 (number 0 means no suffix).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "sdk/containers.h"
#include "sdk/export.h"

enum EFindName : std::int32_t {
  FNAME_Find = 0,  // find only: a name that is not in the table gives None
  FNAME_Add = 1,   // add the name when it is missing
};

class OSTREL_HOST_API FName {
 public:
  constexpr FName() = default;
  FName(std::wstring_view text, EFindName find_type = FNAME_Add);
  FName(const wchar_t* text, EFindName find_type = FNAME_Add);
  FName(std::u16string_view text, EFindName find_type = FNAME_Add);
  FName(const TCHAR* text, EFindName find_type = FNAME_Add);
  constexpr FName(std::uint32_t comparison_index, std::uint32_t number)
      : ComparisonIndex(comparison_index), Number(number) {}

  std::wstring ToString() const;
  FString ToFString() const;
  // The text without the number suffix.
  std::wstring GetPlainNameString() const;
  std::uint32_t GetComparisonIndex() const { return ComparisonIndex; }
  std::uint32_t GetNumber() const { return Number; }
  void SetNumber(std::uint32_t number) { Number = number; }
  bool IsNone() const { return ComparisonIndex == 0 && Number == 0; }
  bool operator==(const FName& other) const {
    return ComparisonIndex == other.ComparisonIndex && Number == other.Number;
  }
  bool operator!=(const FName& other) const { return !(*this == other); }

  // How many distinct names the table holds (None included).
  static std::uint32_t TableSize();

 private:
  std::uint32_t ComparisonIndex = 0;
  std::uint32_t Number = 0;
};
static_assert(sizeof(FName) == 8);

inline constexpr FName NAME_None{};

template <>
struct std::hash<FName> {
  std::size_t operator()(const FName& n) const noexcept {
    return (static_cast<std::size_t>(n.GetComparisonIndex()) << 32) ^ n.GetNumber();
  }
};
