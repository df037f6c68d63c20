#pragma once
// The host's guarded calls and its stability log.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fault_guard.h"
#include "sdk/export.h"

class UObject;
class UFunction;

namespace Seh {

// Records one stability event: an error code of the form E_..., a category, an operation, a
// message, the exception code of the fault (0 when none), a number and a context ("-" for none).
OSTREL_HOST_API void LogStabilityError(std::wstring_view code, std::wstring_view category, std::wstring_view operation,
                                       const std::wstring& message, std::uint32_t fault_code, std::uint64_t number,
                                       const std::wstring& context);

// The exception code of the last fault the host's filters saw (0 before any).
OSTREL_HOST_API std::uint32_t GetLastSehCode();

// A logging exception filter: records the code for GetLastSehCode, logs the fault under the
// category and operation, and answers platform::kExecuteHandler.
OSTREL_HOST_API int FilterAndLog(const wchar_t* category, const wchar_t* operation, std::uint32_t code,
                                 const platform::FaultInfo* info);

// platform::FaultFilter adapter for FilterAndLog; the filter context is a FilterAndLogContext.
struct FilterAndLogContext {
  const wchar_t* category;
  const wchar_t* operation;
};
inline int filter_and_log_adapter(const platform::FaultInfo& info, void* context) {
  auto* c = static_cast<const FilterAndLogContext*>(context);
  return FilterAndLog(c->category, c->operation, info.code, &info);
}

// Calls object->ProcessEvent(function, params) under a guard that contains hardware faults
// (filtered by FilterAndLog, category "Seh", operation "ProcessEvent"). False when a fault was
// caught; GetLastSehCode then gives its code.
OSTREL_HOST_API bool SafeProcessEvent(UObject* object, UFunction* function, void* params);

// UObjectGlobals::FindObject(nullptr, nullptr, path) under the same guard; null on a fault.
OSTREL_HOST_API UObject* SafeStaticFindObject(const wchar_t* path);

}  // namespace Seh
