/*
 * Finds the file a bare import specifier means by walking up from the importing module's folder to
 * an installed package, then choosing an entry from that package's package.json. resolve_package
 * drives it: it derives the mod's folder from the importer's path, splits the specifier into a
 * package name and a subpath, and passes the subpath to exported and export_target or to
 * file_or_index. The chosen file must lie inside the package's folder. A failed outcome leaves an
 * exception pending on the context, so a caller must check the outcome before using the path.
 */
#include "runtime/packages.h"

#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "runtime/file_io.h"
#include "runtime/js_value.h"
#include "runtime/limits.h"
#include "runtime/script_values.h"

namespace fs = std::filesystem;

namespace JSScript {
namespace {

// The conditions of an "exports" entry that pick an ES module for this engine, which is neither
// Node nor a browser.
bool is_our_condition(std::string_view key) { return key == "import" || key == "module" || key == "default"; }

// The error_code overload keeps a missing or unreadable path from throwing; it simply counts as no
// file.
bool is_a_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_a_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// A package.json parsed, or nothing when it is missing or not JSON.
class PackageJson {
 public:
  PackageJson(JSContext* ctx, const fs::path& file) : ctx_(ctx) {
    std::string text;
    if (read_regular_file(file, kMaxReadableBytes, text) != ReadResult::read) return;
    // JS_ParseJSON needs a zero byte right after the text, while the length it is given must leave
    // that byte out, hence size() - 1 below.
    text.push_back('\0');
    JSValue parsed = JS_ParseJSON(ctx, text.data(), text.size() - 1, "package.json");
    if (JS_IsException(parsed)) {
      // A file that is not JSON is the package's fault, reported as no entry; the engine's own
      // interrupt is not ours to drop.
      JSValue error = JS_GetException(ctx);
      if (JS_IsUncatchableError(error)) {
        JS_Throw(ctx, error);
        interrupted_ = true;
      } else {
        JS_FreeValue(ctx, error);
      }
      // value_ stays undefined here, so is_object() is false and the package is treated like one
      // without a package.json.
      return;
    }
    value_ = OwnedValue(ctx, parsed);
  }
  bool interrupted() const { return interrupted_; }
  bool is_object() const { return JS_IsObject(value_.get()); }
  OwnedValue field(JSValueConst object, const char* name) const {
    return OwnedValue(ctx_, JS_GetPropertyStr(ctx_, object, name));
  }
  JSValueConst root() const { return value_.get(); }

 private:
  JSContext* ctx_;
  OwnedValue value_;
  bool interrupted_ = false;
};

// Values that are not strings give nothing and are not converted, so callers can try this first
// and then test for arrays and objects.
std::optional<std::string> string_of(JSContext* ctx, JSValueConst value) {
  if (!JS_IsString(value)) return std::nullopt;
  const ScriptString text(ctx, value);
  if (!text) {
    drop_catchable_exception(ctx);  // a string fails to convert only when memory runs out
    return std::nullopt;
  }
  return text.str();
}

std::vector<std::string> keys_of(JSContext* ctx, JSValueConst object) {
  std::vector<std::string> keys;
  // The objects come from JSON.parse (plain data): listing them fails only when memory runs out,
  // and that failure is the package's (its package.json reads as having no such keys).
  const OwnPropertyNames names(ctx, object, JS_GPN_STRING_MASK | JS_GPN_ENUM_ONLY);
  if (!names) {
    drop_catchable_exception(ctx);
    return keys;
  }
  for (std::uint32_t i = 0; i < names.size(); ++i) {
    const AtomText key(ctx, names[i]);
    if (key)
      keys.push_back(key.str());
    else
      drop_catchable_exception(ctx);
  }
  return keys;
}

// The target of an "exports" value for this engine's conditions: a "./..." path, or nothing.
// pattern_match replaces "*" in the target.
std::optional<std::string> export_target(JSContext* ctx, JSValueConst value, const std::string* pattern_match,
                                         int depth = 0) {
  // Arrays and condition objects nest, and each level adds one to depth; the bound keeps a deeply
  // nested package.json from using up the native stack.
  if (depth > 16) return std::nullopt;
  if (auto text = string_of(ctx, value)) {
    if (text->rfind("./", 0) != 0) return std::nullopt;
    if (pattern_match) {
      for (std::size_t at = text->find('*'); at != std::string::npos; at = text->find('*', at + pattern_match->size()))
        text->replace(at, 1, *pattern_match);
    }
    return text;
  }
  if (JS_IsArray(value)) {
    OwnedValue length(ctx, JS_GetPropertyStr(ctx, value, "length"));
    uint32_t n = 0;
    JS_ToUint32(ctx, &n, length.get());
    // The first item that yields a target wins, whether or not its file exists; items past the
    // 64th are ignored.
    for (uint32_t i = 0; i < n && i < 64; ++i) {
      OwnedValue item(ctx, JS_GetPropertyUint32(ctx, value, i));
      if (auto target = export_target(ctx, item.get(), pattern_match, depth + 1)) return target;
    }
    return std::nullopt;
  }
  if (!JS_IsObject(value)) return std::nullopt;
  // The order of the keys decides, not a ranking of the conditions: {"default": "./a.js",
  // "import": "./b.js"} gives "./a.js". A condition whose value yields no target lets the next one
  // try.
  for (const std::string& key : keys_of(ctx, value)) {
    if (!is_our_condition(key)) continue;
    OwnedValue next(ctx, JS_GetPropertyStr(ctx, value, key.c_str()));
    if (auto target = export_target(ctx, next.get(), pattern_match, depth + 1)) return target;
  }
  return std::nullopt;
}

// The target "exports" gives the subpath ("." or "./x"); nothing when it exports no such path.
std::optional<std::string> exported(JSContext* ctx, JSValueConst exports, const std::string& subpath) {
  const std::vector<std::string> keys =
      JS_IsObject(exports) && !JS_IsArray(exports) ? keys_of(ctx, exports) : std::vector<std::string>{};
  // The first key alone tells a map of subpaths from a map of conditions. A string, an array or a
  // map of conditions describes just the package's root, so any subpath other than "." is then not
  // exported.
  const bool subpaths = !keys.empty() && keys.front().rfind('.', 0) == 0;
  if (!subpaths) return subpath == "." ? export_target(ctx, exports, nullptr) : std::nullopt;
  for (const std::string& key : keys) {
    if (key != subpath) continue;
    OwnedValue value(ctx, JS_GetPropertyStr(ctx, exports, key.c_str()));
    return export_target(ctx, value.get(), nullptr);
  }
  // "./features/*": the longest prefix that matches wins.
  const std::string* best = nullptr;
  for (const std::string& key : keys) {
    const std::size_t star = key.find('*');
    if (star == std::string::npos || key.find('*', star + 1) != std::string::npos) continue;
    const std::string_view prefix(key.data(), star), suffix(key.data() + star + 1, key.size() - star - 1);
    // The size test comes first: it keeps the suffix offset from wrapping below zero and stops
    // prefix and suffix from overlapping in a short subpath.
    if (subpath.size() < prefix.size() + suffix.size() || subpath.compare(0, prefix.size(), prefix) != 0 ||
        subpath.compare(subpath.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    // On equal length the earlier key stays.
    if (!best || key.size() > best->size()) best = &key;
  }
  if (!best) return std::nullopt;
  const std::size_t star = best->find('*');
  const std::string match = subpath.substr(star, subpath.size() - (best->size() - 1));
  OwnedValue value(ctx, JS_GetPropertyStr(ctx, exports, best->c_str()));
  return export_target(ctx, value.get(), &match);
}

// A file as written, with ".js" added, or a folder's index.js.
std::optional<fs::path> file_or_index(const fs::path& path) {
  if (is_a_file(path)) return path;
  fs::path with_js = path;
  // Appending, rather than replacing the extension, turns "a.min" into "a.min.js".
  with_js += ".js";
  if (is_a_file(with_js)) return with_js;
  if (is_a_file(path / "index.js")) return path / "index.js";
  return std::nullopt;
}

// Inside the package's folder (a package.json cannot send an import elsewhere).
bool stays_inside(const fs::path& package, const fs::path& path) {
  // The comparison is on the text of the paths, so ".." is folded but links on disk are not
  // followed. An empty result means that no relative path exists, and the folder itself gives ".",
  // which counts as inside.
  const fs::path inside = path.lexically_normal().lexically_relative(package.lexically_normal());
  return !inside.empty() && *inside.begin() != "..";
}

// Throws a ReferenceError with the whole message (the engine's own formatting cuts messages at 255
// bytes, and these name whole paths).
PackageLookup failure(JSContext* ctx, const std::string& message) {
  // The short throw only creates the error object; it is taken back, given the full message and
  // thrown again.
  JS_ThrowReferenceError(ctx, "package resolution failed");
  JSValue error = JS_GetException(ctx);
  if (JS_IsObject(error))
    JS_DefinePropertyValueStr(ctx, error, "message", JS_NewStringLen(ctx, message.data(), message.size()),
                              JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
  JS_Throw(ctx, error);
  return {PackageLookup::Outcome::failed, {}};
}

}  // namespace

bool is_bare_specifier(std::string_view specifier) {
  if (specifier.empty() || specifier.front() == '.' || specifier.front() == '/' || specifier.front() == '\\')
    return false;
  // On Windows this turns away drive paths such as "C:/lib/a.js", which pass the tests on the
  // first character.
  return !platform::path_from_utf8(std::string(specifier)).has_root_name();
}

PackageLookup resolve_package(JSContext* ctx, const fs::path& mods_root, const fs::path& importer,
                              std::string_view specifier, const fs::path& fallback) {
  PackageLookup lookup;
  const fs::path base_dir = importer.parent_path().lexically_normal();
  const fs::path inside = base_dir.lexically_relative(mods_root.lexically_normal());
  // The first component below mods_root names the mod: "mods/foo/src/a.js" under "mods" gives
  // "foo/src", so mod_dir is "mods/foo". An importer outside the root, or directly in it, belongs
  // to no mod.
  if (inside.empty() || *inside.begin() == ".." || *inside.begin() == ".") return lookup;
  const fs::path mod_dir = mods_root.lexically_normal() / *inside.begin();
  if (!is_a_directory(mod_dir / "node_modules")) {
    if (is_a_file(fallback)) return lookup;
    return failure(ctx, "Cannot find module '" + std::string(specifier) + "' imported from " +
                            platform::path_to_utf8(importer) + ": no file " + platform::path_to_utf8(fallback) +
                            ", and " + platform::path_to_utf8(mod_dir) + " has no node_modules folder");
  }

  // "name/sub/path" or "@scope/name/sub/path".
  const std::string text(specifier);
  std::size_t name_end = text.find('/');
  // A scoped name includes its first slash, so the split moves to the second: "@scope/name/sub"
  // gives "@scope/name" and "./sub", and "@scope/name" alone gives the subpath ".".
  if (!text.empty() && text.front() == '@' && name_end != std::string::npos) name_end = text.find('/', name_end + 1);
  const std::string name = text.substr(0, name_end);
  const std::string subpath = name_end == std::string::npos ? "." : "." + text.substr(name_end);
  // An implausible name skips the search, so that ".." or a backslash in it cannot lead out of
  // node_modules; the fallback file is still tried.
  const bool plausible = name.find('\\') == std::string::npos && name != "@" && name.find("..") == std::string::npos &&
                         subpath.find('\\') == std::string::npos && subpath != "./";

  std::vector<fs::path> looked;
  fs::path package;
  if (plausible) {
    // The nearest folder wins, so a package's own nested dependencies come before the mod's. The
    // mod's folder is itself searched before the loop ends.
    for (fs::path dir = base_dir;; dir = dir.parent_path()) {
      if (dir.filename() != "node_modules") {
        const fs::path candidate = dir / "node_modules" / platform::path_from_utf8(name);
        looked.push_back(candidate);
        if (is_a_directory(candidate)) {
          package = candidate;
          break;
        }
      }
      if (dir == mod_dir || !stays_inside(mod_dir, dir)) break;
    }
  }
  if (package.empty()) {
    // Not installed: an import that names a file of the mod ("lib/util") still finds it.
    if (is_a_file(fallback)) return lookup;
    std::string where;
    for (const fs::path& dir : looked) where += (where.empty() ? "" : ", ") + platform::path_to_utf8(dir);
    if (where.empty()) where = platform::path_to_utf8(mod_dir / "node_modules");
    return failure(ctx, "Cannot find package '" + text + "' imported from " + platform::path_to_utf8(importer) +
                            " (looked in " + where + ")");
  }

  const PackageJson json(ctx, package / "package.json");
  // The interrupt is already pending again, so it must go out as it is; calling failure() would
  // replace it.
  if (json.interrupted()) return {PackageLookup::Outcome::failed, {}};
  std::optional<fs::path> entry;
  std::string tried;
  // Without a usable package.json this is an empty OwnedValue, which reads as undefined and leads
  // to the branches below that do not need "exports".
  OwnedValue exports = json.is_object() ? json.field(json.root(), "exports") : OwnedValue();
  if (!JS_IsUndefined(exports.get()) && !JS_IsNull(exports.get())) {
    // A package that lists its exports exports nothing else.
    tried = "\"exports\" in " + platform::path_to_utf8(package / "package.json");
    if (auto target = exported(ctx, exports.get(), subpath)) {
      // An exported target must name its file exactly; no ".js" or index.js is tried, unlike in
      // the other branches.
      const fs::path path = package / platform::path_from_utf8(*target);
      if (is_a_file(path)) entry = path;
    }
  } else if (subpath == ".") {
    tried = "\"module\", \"main\" and index.js in " + platform::path_to_utf8(package);
    // A field that is missing, is not a string or names no file lets the next one try.
    for (const char* field : {"module", "main"}) {
      if (!json.is_object()) break;
      OwnedValue value = json.field(json.root(), field);
      if (auto target = string_of(ctx, value.get()))
        if ((entry = file_or_index(package / platform::path_from_utf8(*target)))) break;
    }
    if (!entry) entry = file_or_index(package);
  } else {
    const fs::path path = package / platform::path_from_utf8(subpath.substr(2));
    tried = platform::path_to_utf8(path);
    entry = file_or_index(path);
  }
  // Checked once for every branch, so a "main" of "../other/a.js" is refused even when that file
  // exists.
  if (!entry || !stays_inside(package, *entry)) {
    return failure(ctx, "Cannot resolve '" + text + "' imported from " + platform::path_to_utf8(importer) +
                            ": package " + platform::path_to_utf8(package) + " has no ES-module entry for '" + subpath +
                            "' (looked at " + tried + ")");
  }
  lookup.outcome = PackageLookup::Outcome::resolved;
  // Normalizing removes the "./" that targets carry, so one file does not come out under several
  // spellings.
  lookup.path = entry->lexically_normal();
  return lookup;
}

}  // namespace JSScript
