#include "engine/script_loader.h"

#include <cstring>
#include <system_error>

#include "engine/js_mod.h"
#include "gamethread/dispatcher.h"
#include "gamethread/rpc_queue.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/thread.h"
#include "runtime/budget.h"
#include "runtime/fault_isolation.h"
#include "runtime/file_io.h"
#include "runtime/limits.h"
#include "runtime/log.h"
#include "runtime/log_text.h"
#include "runtime/packages.h"
#include "runtime/stack_limit.h"
#include "sdk/seh.h"

namespace fs = std::filesystem;

namespace JSScript {
namespace {

// Evaluates under the load deadline (kLoadBudgetMs), on a stack limit fitted to this thread, and
// puts the caller's budget back afterwards.
bool evaluate_with_load_deadline(JSMod& engine, const std::string& source, const char* name, int flags,
                                 JSValue* result) {
  fit_stack_limit(engine.runtime);
  const BudgetState saved = save_budget(engine.budget);
  arm_budget(engine.budget, kLoadBudgetMs);
  const bool returned = guarded_eval(engine.context, source.c_str(), source.size(), name, flags, result);
  restore_budget(engine.budget, saved);
  return returned;
}

void log_loaded(const fs::path& path) { log_normal(L"Script executed successfully: {}\n", path.wstring()); }

// Reports a rejected entry module's completion like a script exception: with the rejection's text
// and stack, labelled as the load.
void report_failed_load(JSMod& engine, const fs::path& path, JSValueConst completion) {
  JS_Throw(engine.context, JS_PromiseResult(engine.context, completion));
  report_js_exception(engine.context, "LoadAndExecuteScript", platform::to_narrow(path.wstring()));
}

}  // namespace

std::vector<fs::path> scan_scripts(JSMod& engine) {
  std::vector<fs::path> paths;
  const fs::path root(engine.mods_directory);
  std::error_code ec;
  if (!fs::exists(root)) {  // throws when the answer is not known (no permission, for example)
    log_warning(L"Mods directory does not exist: {}\n", engine.mods_directory);
    return paths;
  }
  fs::directory_iterator it(root, ec);
  if (ec) {
    log_warning(L"Error scanning mods directory: {}\n", platform::to_wide(ec.message()));
    return paths;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw fs::filesystem_error("directory_iterator::operator++", root, ec);
    if (!it->is_directory()) continue;  // throws filesystem_error on a status failure
    fs::path entry = it->path() / "js" / "main.js";
    if (fs::exists(entry)) {
      log_normal(L"Found script: {}\n", entry.wstring());
      paths.push_back(std::move(entry));
    }
  }
  if (ec) throw fs::filesystem_error("directory_iterator::operator++", root, ec);
  return paths;
}

bool JSMod::load_scripts() {
  if (!initialized) {
    log_error(L"Engine not initialized, cannot load scripts\n");
    return false;
  }
  if (!restart_if_untrusted()) return false;
  const auto paths = scan_scripts(*this);
  if (paths.empty()) {
    log_normal(L"No scripts found in {}\n", mods_directory);
    return false;
  }
  log_normal(L"Found {} script(s)\n", paths.size());
  scripts_loaded = true;
  for (const auto& path : paths) {
    if (broken_mods.count(path)) {
      log_warning(L"Not loading {} again: its last load left the engine untrustworthy\n", path.wstring());
      continue;
    }
    log_normal(L"Loading script: {}\n", path.filename().wstring());
    loading_mod = path;
    load_and_execute_script(*this, path);
    loading_mod.clear();
    // The restart at the next update loads every mod again, this one excepted.
    if (runtime_untrusted) break;
  }
  setup_game_thread_dispatcher(*this);
  setup_umg_dispatcher(*this);
  return true;
}

bool load_and_execute_script(JSMod& engine, const fs::path& path) {
  if (!engine.context) {
    log_error(L"Context not initialized\n");
    return false;
  }
  std::string source;
  if (!read_file_bytes(path, source)) {
    log_error(L"Failed to open script: {}\n", path.wstring());
    return false;
  }
  // The entry's name in the form module_normalize gives the modules it imports, so that a module
  // that imports the entry finds it under the same name (on Windows, with backslashes throughout).
  const std::string file_name = platform::to_narrow(fs::path(path).make_preferred().wstring());
  JSValue result = JS_UNDEFINED;
  const bool returned = evaluate_with_load_deadline(engine, source, file_name.c_str(), JS_EVAL_TYPE_MODULE, &result);
  bool loaded = false;
  if (!returned) {
    Seh::LogStabilityError(L"E_SCRIPT_EVAL_SEH", L"Runtime", L"LoadAndExecuteScript",
                           L"JS_Eval SEH exception while loading script", Seh::GetLastSehCode(), 0, path.wstring());
  } else if (JS_IsException(result)) {
    report_js_exception(engine.context, "LoadAndExecuteScript", file_name);
  } else {
    // Evaluating a module gives a promise for its completion. Code that throws at the top level of
    // the module (or of a module it imports) has rejected it by now: that is a failed load, reported
    // like any other script exception, not a success. Top-level await leaves it pending: the tick
    // reports it when it settles.
    OwnedValue completion(engine.context, result);
    switch (JS_PromiseState(engine.context, completion.get())) {
      case JS_PROMISE_REJECTED:
        report_failed_load(engine, path, completion.get());
        break;
      case JS_PROMISE_PENDING:
        engine.pending_module_loads.push_back({path, std::move(completion)});
        loaded = true;
        break;
      default:
        log_loaded(path);
        loaded = true;
        break;
    }
  }
  record_unhandled_rejections(engine.rejections);
  return loaded;
}

void settle_module_loads(JSMod& engine) {
  auto& loads = engine.pending_module_loads;
  for (std::size_t i = 0; i < loads.size();) {
    const JSPromiseStateEnum state = JS_PromiseState(engine.context, loads[i].completion.get());
    if (state == JS_PROMISE_PENDING) {
      ++i;
      continue;
    }
    ModuleLoad load = std::move(loads[i]);
    loads.erase(loads.begin() + static_cast<std::ptrdiff_t>(i));
    if (state == JS_PROMISE_REJECTED)
      report_failed_load(engine, load.path, load.completion.get());
    else
      log_loaded(load.path);
  }
}

bool fail_interrupted_module_load(JSMod& engine, JSContext* ctx) {
  if (engine.interrupted_module_body.empty()) return false;
  const fs::path body = fs::path(engine.interrupted_module_body).lexically_normal();
  engine.interrupted_module_body.clear();
  auto& loads = engine.pending_module_loads;
  for (auto it = loads.begin(); it != loads.end(); ++it) {
    // The entry itself, or a module of its mod that it imports.
    const fs::path inside = body.lexically_relative(it->path.parent_path().lexically_normal());
    if (inside.empty() || *inside.begin() == "..") continue;
    ModuleLoad load = std::move(*it);
    loads.erase(it);
    report_js_exception(ctx, "LoadAndExecuteScript", platform::to_narrow(load.path.wstring()));
    return true;
  }
  return false;
}

bool JSMod::execute_string(const std::string& source, const std::string& name) {
  // Other threads may ask while the event-loop thread starts or stops the engine: they look only
  // at what is safe to read from anywhere.
  const bool on_event_loop = platform::current_thread_id() == event_loop_thread_id;
  if (on_event_loop ? !context : !initialized) {
    log_error(L"Context not initialized\n");
    return false;
  }
  if (!on_event_loop) {
    Seh::LogStabilityError(L"E_THREAD_AFFINITY", L"Runtime", L"ExecuteString",
                           L"execute_string must run on the event loop thread", 0, 0, L"-");
    return false;
  }
  if (!restart_if_untrusted()) return false;
  JSValue result = JS_UNDEFINED;
  bool ran = false;
  if (!evaluate_with_load_deadline(*this, source, name.c_str(), JS_EVAL_TYPE_GLOBAL, &result)) {
    Seh::LogStabilityError(L"E_EXECUTE_STRING_SEH", L"Runtime", L"ExecuteString",
                           L"JS_Eval SEH exception in execute_string", Seh::GetLastSehCode(), 0, wide_log_text(name));
  } else if (JS_IsException(result)) {
    report_js_exception(context, "ExecuteString", name);
  } else {
    JS_FreeValue(context, result);
    ran = true;
  }
  record_unhandled_rejections(rejections);
  return ran;
}

namespace {

char* module_name_copy(JSContext* ctx, const fs::path& path) {
  const std::string normal = platform::path_to_utf8(path.lexically_normal());
  char* out = static_cast<char*>(js_malloc(ctx, normal.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, normal.c_str(), normal.size() + 1);
  return out;
}

// A module of an installed package (anywhere under a node_modules folder).
bool inside_packages(const fs::path& dir) {
  for (const fs::path& part : dir)
    if (part == "node_modules") return true;
  return false;
}

}  // namespace

char* module_normalize(JSContext* ctx, const char* base_name, const char* specifier, void* opaque) {
  const fs::path importer = platform::path_from_utf8(base_name ? base_name : "");
  const std::string_view wanted = specifier ? specifier : "";
  const fs::path written = importer.parent_path() / platform::path_from_utf8(std::string(wanted));
  fs::path path = written;
  if (path.extension() != ".js") path += ".js";
  // A package's own modules name their files as they are (index.mjs, lib/util.cjs).
  if (inside_packages(importer.parent_path()) && !is_bare_specifier(wanted)) {
    std::error_code ec;
    if (fs::is_regular_file(written, ec)) path = written;
  }
  const auto* engine = static_cast<const JSMod*>(opaque);
  if (engine && is_bare_specifier(wanted)) {
    const PackageLookup package =
        resolve_package(ctx, fs::path(engine->mods_directory), importer, wanted, path.lexically_normal());
    if (package.outcome == PackageLookup::Outcome::failed) return nullptr;
    if (package.outcome == PackageLookup::Outcome::resolved) return module_name_copy(ctx, package.path);
  }
  return module_name_copy(ctx, path);
}

JSModuleDef* module_loader(JSContext* ctx, const char* module_name, void* opaque) {
  auto* engine = static_cast<JSMod*>(opaque);
  if (!engine || !module_name) {
    JS_ThrowReferenceError(ctx, "Module loader: invalid arguments");
    return nullptr;
  }
  try {
    // Refused unread when it could never fit, as readFile refuses such a file.
    std::string source;
    switch (read_regular_file(fs::path(platform::to_wide(module_name)), kMaxReadableBytes, source)) {
      case ReadResult::read:
        break;
      case ReadResult::too_large:
        JS_ThrowOutOfMemory(ctx);
        return nullptr;
      case ReadResult::unreadable:
        JS_ThrowReferenceError(ctx, "Could not open module '%s'", module_name);
        return nullptr;
    }
    JSValue compiled = JS_UNDEFINED;
    if (!guarded_eval(ctx, source.c_str(), source.size(), module_name, JS_EVAL_TYPE_MODULE | JS_EVAL_FLAG_COMPILE_ONLY,
                      &compiled)) {
      JS_ThrowReferenceError(ctx, "Module loader SEH exception for '%s'", module_name);
      return nullptr;
    }
    if (JS_IsException(compiled)) return nullptr;
    auto* module = static_cast<JSModuleDef*>(JS_VALUE_GET_PTR(compiled));
    JS_FreeValue(ctx, compiled);
    return module;
  } catch (...) {
    log_error(L"Module loader unknown exception for '{}'\n", platform::to_wide(module_name));
    JS_ThrowReferenceError(ctx, "Module loader unknown exception for '%s'", module_name);
    return nullptr;
  }
}

}  // namespace JSScript
