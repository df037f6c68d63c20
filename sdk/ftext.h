#pragma once
// FText: localised display text. The first word points at the shared text data (null for a
// value that was never set), the second at its reference count, then the flags.
#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/containers.h"
#include "sdk/export.h"

struct FTextData;

class OSTREL_HOST_API FText {
 public:
  FText() = default;
  explicit FText(const FString& source);
  explicit FText(std::wstring_view source);
  FText(const FText& other);
  FText& operator=(const FText& other);
  ~FText();

  static FText FromString(const FString& source) { return FText(source); }
  // The display text ("" when never set).
  std::wstring ToString() const;
  FString ToFString() const;
  // Replaces the text; other FText values sharing the old data keep it.
  void SetString(const FString& source);
  bool IsEmpty() const;
  // Where the display string of a text's shared data (an FText's first word) lives, worked out
  // from the pointer alone, without reading the data: code that cannot trust the data (it may
  // have been freed) reads the FString there through guarded reads.
  static const FString* DisplayStringOf(const FTextData* data);

 private:
  FTextData* TextData = nullptr;
  FTextData* SharedReferenceCount = nullptr;
  std::uint32_t Flags = 0;
};
static_assert(sizeof(FText) == 24);
