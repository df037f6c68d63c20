#pragma once
// Finding what implements an interface: the actors of the running game
// (FindAllActorsWithInterface) and the widget blueprints of the asset registry
// (ScanBlueprintWidgetsByInterface).
//
// Both read classes the game may be changing or may have corrupted. Each actor and each asset is
// examined under a guard of its own: one that faults is counted in the summary line and skipped,
// and the search goes on.
#include <quickjs.h>

#include <cstddef>
#include <vector>

class UObject;
class UClass;

namespace JSScript {

// Whether the class, or one of its super classes, lists the interface or one of the interface's
// subclasses. Reads the classes directly: call it under a guard. An interface list that cannot be
// read, or whose count exceeds its capacity, ends the search of that class only.
bool class_implements_interface(const UClass* cls, const UClass* interface_class);

// Of the actors, in order, those whose class implements the interface, each once (null pointers
// and repeats are skipped), and how many faulted under their guard.
struct ActorsWithInterface {
  std::vector<UObject*> actors;
  std::size_t crashed = 0;
};
ActorsWithInterface actors_implementing(const std::vector<UObject*>& actors, const UClass* interface_class);

JSValue js_find_all_actors_with_interface(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);
JSValue js_scan_blueprint_widgets_by_interface(JSContext* ctx, JSValueConst this_value, int argc, JSValueConst* argv);

}  // namespace JSScript
