#pragma once
// Finding the mods' entry files, running them as ES modules, and resolving their imports.
#include <quickjs.h>

#include <filesystem>
#include <vector>

#include "runtime/js_value.h"

namespace JSScript {

class JSMod;

// An entry module whose top-level code is still waiting (top-level await): its evaluation promise,
// watched by the tick until it settles.
struct ModuleLoad {
  std::filesystem::path path;
  OwnedValue completion;
};

std::vector<std::filesystem::path> scan_scripts(JSMod& engine);
bool load_and_execute_script(JSMod& engine, const std::filesystem::path& path);
// Tick: reports each entry module whose top-level await has settled since the last tick, as a
// synchronous load is reported.
void settle_module_loads(JSMod& engine);
// Job pump, after a promise job was interrupted by the budget, with the interrupt pending on ctx:
// when the code the job ran was a waiting module's top-level code (resumed after an await), that
// evaluation has ended and will never settle. Its load is reported failed, with the interrupt, as
// a load interrupted before its first await is; true when so.
bool fail_interrupted_module_load(JSMod& engine, JSContext* ctx);

char* module_normalize(JSContext* ctx, const char* base_name, const char* specifier, void* engine);
JSModuleDef* module_loader(JSContext* ctx, const char* module_name, void* engine);

}  // namespace JSScript
