#pragma once
// Packages a mod ships in its own node_modules folder (installed with npm): an import whose
// specifier is neither relative nor absolute ("lodash-es", "@scope/name/sub") names a package.
//
// It is looked for from the importing file's folder up to the mod's folder, in each folder's
// node_modules (as Node does, stopping at the mod), and its ES-module entry is taken from its
// package.json: "exports" (the "import", "module" and "default" conditions, subpaths and "*"
// patterns), else "module", else "main", else index.js. Only a mod that has a node_modules folder
// of its own resolves packages; every other import resolves as before (against the importing
// file), and a bare specifier that names neither a package nor a file fails naming both places.
#include <quickjs.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace JSScript {

// Whether the specifier is a package's name (and perhaps a path inside it).
bool is_bare_specifier(std::string_view specifier);

struct PackageLookup {
  enum class Outcome {
    not_a_package,  // resolve the import as any other: no package of that name is installed (or
                    // the mod ships no node_modules) and the specifier names a file of the mod
    resolved,       // path is the module to load
    failed,         // an exception is pending on the context (naming the specifier and where it looked)
  };
  Outcome outcome = Outcome::not_a_package;
  std::filesystem::path path;
};

// Resolves a bare specifier imported by the module at importer (a file of a mod under mods_root).
// fallback is the file the import would name as a path of the mod: it is taken instead when no
// package of that name is installed and the file exists.
PackageLookup resolve_package(JSContext* ctx, const std::filesystem::path& mods_root,
                              const std::filesystem::path& importer, std::string_view specifier,
                              const std::filesystem::path& fallback);

}  // namespace JSScript
