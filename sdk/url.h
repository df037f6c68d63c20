#pragma once
// FURL: the address of a map load. Layout (bytes): 0 protocol, 16 host, 32 port, 36 valid,
// 40 map, 56 redirect URL, 72 options, 88 portal.
#include <cstddef>
#include <cstdint>

#include "sdk/containers.h"

struct FURL {
  FString Protocol;
  FString Host;
  std::int32_t Port = 7777;
  std::int32_t Valid = 1;
  FString Map;
  FString RedirectURL;
  TArray<FString> Op;
  FString Portal;
};
static_assert(offsetof(FURL, Host) == 16);
static_assert(offsetof(FURL, Map) == 40);
static_assert(offsetof(FURL, RedirectURL) == 56);
static_assert(offsetof(FURL, Portal) == 88);
static_assert(sizeof(FURL) == 104);
