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

char* module_normalize(JSContext* ctx, const char* base_name, const char* specifier, void* engine);
JSModuleDef* module_loader(JSContext* ctx, const char* module_name, void* engine);

}  // namespace JSScript
