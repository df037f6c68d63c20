#pragma once
// Widget functions: scripts build and drive UMG user interfaces on the game thread (calls of any
// engine function there are function_dispatch.h's).
//
// The engine's widgets live on its game thread, so every engine-side step runs there, through the
// engine's umg_dispatcher: the script-side function checks its arguments on the event-loop thread,
// captures plain values (object pointers, texts) into the operation, and turns
// the operation's pointer result into a script value.
//
//   const menu = __umgCreateUserWidget('/Game/UI/WBP_MainMenu.WBP_MainMenu_C');
//   const box = __umgConstructWidget(menu, 'VerticalBox');
//   __umgSetUserWidgetRoot(menu, box);
//
// Objects can be destroyed between the call and the operation (a map load, a garbage collection):
// every operation tests what it was given on the game thread before it touches it. A waiting
// caller may give up (the dispatcher's timeout) before its operation runs; the operation then still
// runs later, with everything it uses owned by it.
#include <quickjs.h>

class UClass;
class UObject;

namespace JSScript {

class JSMod;

JSValue js_umg_create_user_widget(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_umg_clone_user_widget(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_umg_construct_widget(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_umg_set_user_widget_root(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

// Remembers a widget a dispatched call put in the viewport (AddToViewport, AddToPlayerScreen), for
// the stop to take it off again. Event-loop thread.
void remember_shown_widget(JSMod& engine, UObject* object);

// The engine's stop: every user widget the scripts put in the viewport that still lives is taken out
// (RemoveFromParent) on the game thread, waiting kStopOnGameThreadTimeout at most. Event-loop or
// loading thread, before the host callbacks are withdrawn.
void remove_shown_widgets(JSMod& engine);

}  // namespace JSScript
