#pragma once
// Finding the mods' entry files, running them as ES modules, and resolving their imports.
#include <quickjs.h>

#include <filesystem>
#include <vector>

namespace JSScript {

class JSMod;

std::vector<std::filesystem::path> scan_scripts(JSMod& engine);
bool load_and_execute_script(JSMod& engine, const std::filesystem::path& path);

char* module_normalize(JSContext* ctx, const char* base_name, const char* specifier, void* engine);
JSModuleDef* module_loader(JSContext* ctx, const char* module_name, void* engine);

}  // namespace JSScript
