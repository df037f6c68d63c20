#pragma once
// The demo world's UMG (see demo_umg.cpp and the README's demo world): widget classes, the widget
// blueprints of the asset registry, and the viewport.
#include <string>
#include <vector>

#include "simhost/demo/demo_world.h"

namespace simhost {

// The widget classes (after the engine's classes are built).
void build_umg(DemoWorld& d);
// The widget blueprints, with their generated classes made when first loaded.
void register_widget_assets(DemoWorld& d);
// Forgets the designs and the viewport (the world they belong to is going).
void forget_umg();

// What the viewport shows, one line a widget, each user widget's tree indented below it: name,
// class, visibility, a text block's text, and a user widget's Z order. Game thread.
std::vector<std::wstring> describe_viewport();

}  // namespace simhost
