/*
 * Supplies empty bodies for the mod base class's hooks, so a call that lands here does nothing.
 */
#include "sdk/mod_base.h"

CppUserModBase::CppUserModBase() = default;
CppUserModBase::~CppUserModBase() = default;
void CppUserModBase::on_update() {}
void CppUserModBase::on_unreal_init() {}
void CppUserModBase::on_ui_init() {}
void CppUserModBase::on_program_start() {}
void CppUserModBase::on_dll_load(std::wstring_view) {}
void CppUserModBase::render_tab() {}
