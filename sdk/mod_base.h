#pragma once
// The base class of every mod the host loads, and the entry points a mod library exports.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/export.h"

class OSTREL_HOST_API CppUserModBase {
 public:
  std::wstring ModName;
  std::wstring ModVersion;
  std::wstring ModDescription;
  std::wstring ModAuthors;

  CppUserModBase();
  virtual ~CppUserModBase();
  CppUserModBase(const CppUserModBase&) = delete;
  CppUserModBase& operator=(const CppUserModBase&) = delete;

  // Every turn of the host's event loop, on the event-loop thread.
  virtual void on_update();
  // Once, when the game's engine is ready; may come from any host thread.
  virtual void on_unreal_init();
  virtual void on_ui_init();
  // Once, when the program starts.
  virtual void on_program_start();
  virtual void on_dll_load(std::wstring_view dll_name);
  virtual void render_tab();
};

// Entry points of a mod library, looked up by name.
extern "C" {
using start_mod_fn = CppUserModBase* (*)();
using uninstall_mod_fn = void (*)(CppUserModBase*);
}
// Exported by the JavaScript plug-in for other mods.
extern "C" {
using eval_js_code_fn = std::uint8_t (*)(const char* source, std::size_t length, const char* name);
}
