// The demo world's UMG: widgets with slots and children, text blocks, buttons, user widgets with
// widget trees, the widget blueprint library that makes them, the widget blueprints of the asset
// registry, and the viewport.
//
// As in the engine, widget functions belong to the game thread: called anywhere else, they log
// an error and do nothing (where the engine would stop on an assertion or race Slate).
#include "simhost/demo/demo_umg.h"

#include <fmt/xchar.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/mutex.h"
#include "platform/thread.h"
#include "sdk/asset_registry.h"
#include "sdk/ftext.h"
#include "sdk/output.h"
#include "simhost/engine/object_builder.h"

namespace simhost {
namespace {

// The widget classes are built under the first package and the blueprint classes under the second;
// register_widget_asset lists each asset under the package its class belongs to.
const wchar_t* const kUMG = L"/Script/UMG";
const wchar_t* const kUMGEditor = L"/Script/UMGEditor";

// The format string is only checked at run time, so one that does not fit its arguments throws
// from fmt::format; formatting sits inside the try so that this is swallowed too.
template <class... Args>
void umg_log(int level, std::wstring_view format, Args&&... args) {
  try {
    Output::emit(level, fmt::format(fmt::runtime(format), std::forward<Args>(args)...));
  } catch (...) {
    // No device to log to: the demo goes on silently.
  }
}

// A widget on screen: what AddToViewport put there, in the order it came.
struct ViewportEntry {
  // Weak, so an entry alone neither keeps its widget alive nor dangles: once the widget is
  // destroyed, Get() gives null and the readers below skip it. What keeps a shown widget through a
  // collection is viewport_widgets, which reports it as a root.
  FWeakObjectPtr widget;
  std::int32_t z_order = 0;
};
// Guards only the list, never the widgets. It is the inner lock: build_demo_world and
// demo_load_map reach it while holding world_mutex, so world_mutex must not be taken under it.
platform::Mutex g_viewport_mutex;
std::vector<ViewportEntry> g_viewport GUARDED_BY(g_viewport_mutex);

// How a generated widget class lays out its tree: run on the new widget and its tree.
using WidgetDesign = std::function<void(UObject* widget, UObject* tree)>;
// Filled by the asset loaders, read by initialize_widget and emptied by forget_umg. The map is
// allocated once and not freed, so it stays usable during static destruction at exit. It has no
// lock of its own.
std::unordered_map<const UClass*, WidgetDesign>& designs() {
  static auto* d = new std::unordered_map<const UClass*, WidgetDesign>();
  return *d;
}

// Dereferences without a check, so it may be used only while a demo world exists;
// describe_viewport tests for one before it gets here.
DemoWorld& world() { return *demo_world(); }

// The body of a widget function: refused off the game thread.
NativeBody umg_function(const wchar_t* name, NativeBody body) {
  // The wrapper owns the body but keeps the name as a bare pointer, so the name must live as long
  // as the function does; the callers here pass literals. The thread is tested at each call, not
  // when the class is built.
  return [name, body = std::move(body)](UObject* self, FFrame& frame, void* result) {
    if (!on_game_thread()) {
      umg_log(LogLevel::Error, L"[SimHost] UMG {}.{} called on thread {}, not on the game thread: ignored\n",
              self->GetClass()->GetName(), name, platform::current_thread_id());
      // The result buffer is left untouched, so a caller on another thread reads back whatever it
      // had put there.
      return;
    }
    body(self, frame, result);
  };
}

// Sweeps out entries whose widget has died along with the one asked for. The survivors keep their
// order, which describe_viewport needs to list equal Z orders as they came.
void remove_from_viewport(UObject* widget) {
  platform::MutexLock lock(g_viewport_mutex);
  g_viewport.erase(std::remove_if(g_viewport.begin(), g_viewport.end(),
                                  [&](const ViewportEntry& e) { return !e.widget.Get() || e.widget.Get() == widget; }),
                   g_viewport.end());
}

// A dead entry yields null and so cannot match a live widget. The function takes the viewport lock
// itself, so callers come without it.
bool in_viewport(UObject* widget) {
  platform::MutexLock lock(g_viewport_mutex);
  for (auto& e : g_viewport)
    if (e.widget.Get() == widget) return true;
  return false;
}

// Detaches a widget from both places it can be shown, the viewport and a panel. Neither the widget
// nor the old slot object is destroyed; the slot merely loses the links that the panel and the
// widget had to it.
void remove_from_parent(UObject* widget) {
  remove_from_viewport(widget);
  // A reference, not a copy: the assignment at the end has to clear the widget's own Slot
  // property. A null slot means the widget is in no panel, and leaving the viewport was all there
  // was to do.
  UObject*& slot = Value<UObject*>(widget, L"Slot");
  if (!slot) return;
  if (UObject* parent = Value<UObject*>(slot, L"Parent")) Value<TArray<UObject*>>(parent, L"Slots").Remove(slot);
  slot = nullptr;
}

// Keeps four links in step: the slot's Parent and Content, the panel's Slots entry and the
// content's Slot. remove_from_parent follows them back, so all must be set. Adding a child to the
// panel it is already in moves it to the end under a new slot: Slots [A, B] with A added again
// becomes [B, A] and the count stays 2. Both arguments must be non-null.
UObject* add_child(UObject* panel, UObject* content) {
  // A widget has one parent: adding it elsewhere takes it from where it was.
  remove_from_parent(content);
  // A slot is as transient as its panel: it must not keep a collectable widget tree alive.
  UObject* slot =
      NewObject(world().panel_slot, panel, {}, panel->HasAnyFlags(RF_Transient) ? RF_Transient : RF_NoFlags);
  Value<UObject*>(slot, L"Parent") = panel;
  Value<UObject*>(slot, L"Content") = content;
  Value<TArray<UObject*>>(panel, L"Slots").Add(slot);
  Value<UObject*>(content, L"Slot") = slot;
  return slot;
}

// Transient, so that a design's widgets can be collected with their tree; add_child reads the flag
// off the panel and makes the slots transient to match.
UObject* make_widget(UClass* cls, UObject* tree, const wchar_t* name) {
  return NewObject(cls, tree, name, RF_Transient);
}

// The widget's tree, made when missing, then the designs of its class and its supers (supers
// first).
void initialize_widget(UObject* widget) {
  // Bound by reference so that a tree made on the next line is stored in the widget. A tree that
  // is already there is kept, and the designs run on it.
  UObject*& tree = Value<UObject*>(widget, L"WidgetTree");
  if (!tree) tree = NewObject(world().widget_tree, widget, L"WidgetTree", RF_Transient);
  // Collected from the widget's class upwards and run in reverse, so a derived design runs last
  // and can replace a RootWidget its super set. For WBP_MainMenu_C only that class has a design,
  // so the chain holds one entry; for WBP_Scoreboard_C it is empty and the tree stays without a
  // root. The pointers survive new designs being registered meanwhile, since unordered_map does
  // not move its elements, but not a clear.
  std::vector<const WidgetDesign*> chain;
  for (const UClass* c = widget->GetClass(); c; c = c->GetSuperClass()) {
    auto it = designs().find(c);
    if (it != designs().end()) chain.push_back(&it->second);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (**it)(widget, tree);
}

// The one way the Create function makes a widget. It returns null for a missing type, a class
// outside UserWidget and an abstract class, so WBP_PromptBase_C is refused.
UObject* create_user_widget(UObject* context, UClass* type) {
  DemoWorld& d = world();
  if (!type || !type->IsChildOf(d.user_widget) || type->HasAnyClassFlags(CLASS_Abstract)) return nullptr;
  // Widgets live in the game instance, as the engine's do when they have one.
  UObject* outer = d.game_instance_object ? d.game_instance_object : context;
  // The new widget is transient and nothing refers to it yet: until it is added to the viewport or
  // stored in a referenced property, a garbage collection may destroy it.
  UObject* widget = NewObject(type, outer, {}, RF_Transient);
  initialize_widget(widget);
  return widget;
}

// The table is indexed by the values build_umg gives ESlateVisibility, so the two must keep the
// same order. SetVisibility stores its byte without a range check, hence the fallback: 2 gives
// Hidden, 5 gives a question mark.
const wchar_t* visibility_name(std::uint8_t v) {
  static const wchar_t* const kNames[] = {L"Visible", L"Collapsed", L"Hidden", L"HitTestInvisible",
                                          L"SelfHitTestInvisible"};
  return v < std::size(kNames) ? kNames[v] : L"?";
}

// Appends one line for the widget and recurses into what it holds: a user widget through its
// tree's root, a panel through its slots. The seen set lists a widget once however often it is
// reached, which also ends the recursion if panels contain each other.
void describe(UObject* widget, int depth, std::vector<std::wstring>& out, std::unordered_set<UObject*>& seen,
              const std::wstring& extra = {}) {
  // Two spaces a level: the root of a user widget at depth 0 gets two, that root's children get
  // four.
  const std::wstring indent(static_cast<std::size_t>(depth) * 2, L' ');
  // The order of the tests matters: null first, then liveness before any property is read, and
  // only then the insertion, so that a skipped pointer is not recorded as seen.
  if (!widget || !is_live_object(widget) || !seen.insert(widget).second) return;
  DemoWorld& d = world();
  std::wstring line = indent + widget->GetName() + L" (" + widget->GetClass()->GetName() + L") " +
                      visibility_name(Value<std::uint8_t>(widget, L"Visibility"));
  if (widget->IsA(d.text_block)) line += L" \"" + Value<FText>(widget, L"Text").ToString() + L"\"";
  // The extra text belongs to the top line only; the recursive calls leave it at its empty
  // default, so children carry no Z order.
  out.push_back(line + extra);
  if (widget->IsA(d.user_widget)) {
    UObject* tree = Value<UObject*>(widget, L"WidgetTree");
    // The tree's liveness is tested here because its property is read at once; the root's is left
    // to the recursive call, which also returns quietly when the root is null.
    UObject* root = tree && is_live_object(tree) ? Value<UObject*>(tree, L"RootWidget") : nullptr;
    if (!root) out.push_back(indent + L"  (no root widget)");
    describe(root, depth + 1, out, seen);
  } else if (widget->IsA(d.panel_widget)) {
    for (UObject* slot : Value<TArray<UObject*>>(widget, L"Slots"))
      if (slot && is_live_object(slot)) describe(Value<UObject*>(slot, L"Content"), depth + 1, out, seen);
  }
}

// The initialisers in register_widget_assets are positional, so reordering these fields, above all
// the two adjacent flags, would change the assets without a compile error.
struct WidgetAsset {
  // The stem of every path: WBP_MainMenu gives the package /Game/UI/WBP_MainMenu, the blueprint of
  // that name in it, and the generated class WBP_MainMenu_C.
  std::wstring name;
  bool abstract;
  bool interactable;
  std::vector<std::pair<std::wstring, UClass*>> bound;  // member variables bound to designed widgets
  // May be empty; then no design is recorded and the widget gets a tree with no root.
  WidgetDesign design;
};

// Lists two assets in one package, the blueprint and its generated class. Only the blueprint's
// loader builds anything; the class's loader goes through it, so whichever is asked for first, the
// same class comes out.
void register_widget_asset(DemoWorld& d, WidgetAsset asset) {
  const std::wstring package = L"/Game/UI/" + asset.name;
  // The loader runs long after this call returns, so it copies the package and the asset. The
  // DemoWorld is captured by reference: the loader may run only while that world exists.
  RegisterAsset(
      {package, asset.name, kUMGEditor, L"WidgetBlueprint", [&d, package, asset] {
         UObject* blueprint = NewObject(d.widget_blueprint, Package(package), asset.name, RF_Public | RF_Standalone);
         ClassBuilder builder(asset.name + L"_C", d.user_widget, package);
         builder.MetaClass(d.widget_blueprint_generated_class).GeneratedBy(blueprint);
         if (asset.abstract) builder.Flags(CLASS_Abstract);
         // Implementing the interface is not enough, since its Interact has no body; the class
         // declares its own, which answers true whoever the instigator is.
         if (asset.interactable) {
           builder.Implements(d.interactable);
           builder.Function(FunctionBuilder(L"Interact")
                                .Param(L"Instigator", prop::Object(d.actor))
                                .Return(prop::Bool())
                                .Flags(FUNC_Event | FUNC_BlueprintEvent)
                                .Body([](UObject*, FFrame&, void* result) { *static_cast<bool*>(result) = true; }));
         }
         // Declares the member variables only. They are filled for each instance by the design,
         // which looks them up by name, so the names here and in the design must agree.
         for (auto& [member, cls] : asset.bound) builder.Property(member, prop::Object(cls));
         UClass* generated = builder.Build();
         // Keyed by the finished class, so this has to follow Build. Without the entry,
         // initialize_widget would find nothing to lay out for the class.
         if (asset.design) designs()[generated] = asset.design;
         // The engine binds a freshly loaded class's functions.
         for (auto& pair : generated->GetFuncMap()) pair.Value->Bind();
         return blueprint;
       }});
  // A cooked game lists the generated classes as assets of their own.
  const std::wstring class_name = asset.name + L"_C";
  // Loading the blueprint makes the class as a side effect, so the load's own result is not
  // needed: the class is then looked up by path, such as /Game/UI/WBP_MainMenu.WBP_MainMenu_C.
  RegisterAsset({package, class_name, kUMG, L"WidgetBlueprintGeneratedClass", [package, asset, class_name] {
                   UObjectGlobals::StaticLoadObject(nullptr, nullptr, package + L"." + asset.name);
                   return UObjectGlobals::FindObject(nullptr, nullptr, package + L"." + class_name);
                 }});
}

}  // namespace

// Each builder reads handles stored by earlier ones, so the order is fixed: enum, slot, widget,
// panel, tree, user widget, library. The actor and function library classes of build_engine must
// already exist.
void build_umg(DemoWorld& d) {
  // These numbers are also written out in visibility_name and in IsVisible; a change here has to
  // be made in both.
  d.slate_visibility = EnumBuilder(L"ESlateVisibility", kUMG)
                           .Value(L"Visible", 0)
                           .Value(L"Collapsed", 1)
                           .Value(L"Hidden", 2)
                           .Value(L"HitTestInvisible", 3)
                           .Value(L"SelfHitTestInvisible", 4)
                           .Build();
  UClass* visual = ClassBuilder(L"Visual", nullptr, kUMG).Flags(CLASS_Abstract).Build();
  // The slot's links name the visual base: the widget classes come after it.
  d.panel_slot = ClassBuilder(L"PanelSlot", visual, kUMG)
                     .Property(L"Parent", prop::Object(visual))
                     .Property(L"Content", prop::Object(visual))
                     .Build();
  d.widget = ClassBuilder(L"Widget", visual, kUMG)
                 .Flags(CLASS_Abstract)
                 .Property(L"Slot", prop::Object(d.panel_slot))
                 .Property(L"bIsEnabled", prop::BitBool())
                 .Property(L"Visibility", prop::Enum(d.slate_visibility, prop::UInt8()))
                 .Property(L"RenderOpacity", prop::Float())
                 .Defaults([](UObject* cdo) {
                   // Set on the class default object, from which new widgets take their initial
                   // values: they start enabled and fully opaque.
                   SetBool(cdo, L"bIsEnabled", true);
                   Value<float>(cdo, L"RenderOpacity") = 1.0f;
                 })
                 .Function(FunctionBuilder(L"SetVisibility")
                               .Param(L"InVisibility", prop::Enum(d.slate_visibility, prop::UInt8()))
                               .Flags(FUNC_BlueprintCallable)
                               .Body(umg_function(L"SetVisibility",
                                                  [](UObject* self, FFrame& frame, void*) {
                                                    // The enum property is backed by UInt8, so it is
                                                    // read and written as one byte; a wider type would
                                                    // touch the memory next to it.
                                                    Value<std::uint8_t>(self, L"Visibility") =
                                                        frame.Param<std::uint8_t>(L"InVisibility");
                                                  })))
                 .Function(FunctionBuilder(L"GetVisibility")
                               .Return(prop::Enum(d.slate_visibility, prop::UInt8()))
                               .Flags(FUNC_BlueprintCallable | FUNC_BlueprintPure | FUNC_Const)
                               .Body(umg_function(L"GetVisibility",
                                                  [](UObject* self, FFrame&, void* result) {
                                                    *static_cast<std::uint8_t*>(result) =
                                                        Value<std::uint8_t>(self, L"Visibility");
                                                  })))
                 .Function(FunctionBuilder(L"IsVisible")
                               .Return(prop::Bool())
                               .Flags(FUNC_BlueprintCallable | FUNC_BlueprintPure | FUNC_Const)
                               .Body(umg_function(L"IsVisible",
                                                  [](UObject* self, FFrame&, void* result) {
                                                    // 1 is Collapsed and 2 is Hidden; the remaining
                                                    // values count as visible, so HitTestInvisible (3)
                                                    // gives true. Only the widget's own setting is read,
                                                    // not those of the panels around it.
                                                    const std::uint8_t v = Value<std::uint8_t>(self, L"Visibility");
                                                    *static_cast<bool*>(result) = v != 1 && v != 2;
                                                  })))
                 .Function(FunctionBuilder(L"RemoveFromParent")
                               .Flags(FUNC_BlueprintCallable)
                               .Body(umg_function(L"RemoveFromParent",
                                                  [](UObject* self, FFrame&, void*) { remove_from_parent(self); })))
                 .Build();
  d.panel_widget =
      ClassBuilder(L"PanelWidget", d.widget, kUMG)
          .Flags(CLASS_Abstract)
          .Property(L"Slots", prop::Array(prop::Object(d.panel_slot)))
          .Function(FunctionBuilder(L"AddChild")
                        .Param(L"Content", prop::Object(d.widget))
                        .Return(prop::Object(d.panel_slot))
                        .Flags(FUNC_BlueprintCallable)
                        .Body(umg_function(L"AddChild",
                                           [](UObject* self, FFrame& frame, void* result) {
                                             // Null content and the panel itself are turned away
                                             // with a null slot before add_child runs, so a
                                             // refused call does not detach anything.
                                             UObject* content = frame.Param<UObject*>(L"Content");
                                             *static_cast<UObject**>(result) =
                                                 content && content != self ? add_child(self, content) : nullptr;
                                           })))
          .Function(FunctionBuilder(L"GetChildrenCount")
                        .Return(prop::Int32())
                        .Flags(FUNC_BlueprintCallable | FUNC_BlueprintPure | FUNC_Const)
                        .Body(umg_function(L"GetChildrenCount",
                                           [](UObject* self, FFrame&, void* result) {
                                             *static_cast<std::int32_t*>(result) =
                                                 Value<TArray<UObject*>>(self, L"Slots").Num();
                                           })))
          .Build();
  d.canvas_panel = ClassBuilder(L"CanvasPanel", d.panel_widget, kUMG).Build();
  d.vertical_box = ClassBuilder(L"VerticalBox", d.panel_widget, kUMG).Build();
  d.text_block = ClassBuilder(L"TextBlock", d.widget, kUMG)
                     .Property(L"Text", prop::Text())
                     .Property(L"AutoWrapText", prop::BitBool())
                     .Function(FunctionBuilder(L"SetText")
                                   .Param(L"InText", prop::Text())
                                   .Flags(FUNC_BlueprintCallable)
                                   .Body(umg_function(L"SetText",
                                                      [](UObject* self, FFrame& frame, void*) {
                                                        Value<FText>(self, L"Text") = frame.Param<FText>(L"InText");
                                                      })))
                     .Function(FunctionBuilder(L"GetText")
                                   .Return(prop::Text())
                                   .Flags(FUNC_BlueprintCallable | FUNC_BlueprintPure | FUNC_Const)
                                   .Body(umg_function(L"GetText",
                                                      [](UObject* self, FFrame&, void* result) {
                                                        *static_cast<FText*>(result) = Value<FText>(self, L"Text");
                                                      })))
                     .Build();
  // The signature has to exist before the button's delegate property can name it. It takes no
  // parameters.
  UFunction* clicked = DelegateSignature(L"OnButtonClickedEvent", Package(kUMG), {});
  // A button is a panel here, so AddChild works on it and describe lists its content below it.
  d.button =
      ClassBuilder(L"Button", d.panel_widget, kUMG).Property(L"OnClicked", prop::MulticastInline(clicked)).Build();
  d.widget_tree = ClassBuilder(L"WidgetTree", nullptr, kUMG).Property(L"RootWidget", prop::Object(d.widget)).Build();
  // The tree is an instanced subobject: a user widget made from another as its template gets a
  // copy of the template's tree, not the same one.
  d.user_widget = ClassBuilder(L"UserWidget", d.widget, kUMG)
                      .Property(L"WidgetTree", prop::Object(d.widget_tree).Flags(CPF_InstancedReference))
                      .Property(L"Priority", prop::Int32())
                      .Function(FunctionBuilder(L"AddToViewport")
                                    .Param(L"ZOrder", prop::Int32())
                                    .Flags(FUNC_BlueprintCallable)
                                    .Body(umg_function(L"AddToViewport",
                                                       [](UObject* self, FFrame& frame, void*) {
                                                         // A second call changes nothing, not even the order:
                                                         // a widget added at 0 and then at 5 stays at 0 until
                                                         // it is removed. The test and the insertion take the
                                                         // lock separately, which is enough because
                                                         // umg_function admits only the game thread.
                                                         if (in_viewport(self)) return;
                                                         const std::int32_t z_order =
                                                             frame.Param<std::int32_t>(L"ZOrder");
                                                         {
                                                           // The block ends before the logging, so output
                                                           // devices never run under the viewport lock.
                                                           platform::MutexLock lock(g_viewport_mutex);
                                                           g_viewport.push_back({FWeakObjectPtr(self), z_order});
                                                         }
                                                         umg_log(LogLevel::Normal,
                                                                 L"[SimHost] {} added to the viewport (ZOrder {})\n",
                                                                 self->GetName(), z_order);
                                                       })))
                      .Function(FunctionBuilder(L"IsInViewport")
                                    .Return(prop::Bool())
                                    .Flags(FUNC_BlueprintCallable | FUNC_BlueprintPure | FUNC_Const)
                                    .Body(umg_function(L"IsInViewport",
                                                       [](UObject* self, FFrame&, void* result) {
                                                         *static_cast<bool*>(result) = in_viewport(self);
                                                       })))
                      .Build();
  d.widget_blueprint_library =
      ClassBuilder(L"WidgetBlueprintLibrary", d.function_library, kUMG)
          .Function(FunctionBuilder(L"Create")
                        .Param(L"WorldContextObject", prop::Object())
                        .Param(L"WidgetType", prop::Class(d.user_widget))
                        .Param(L"OwningPlayer", prop::Object(d.player_controller))
                        .Return(prop::Object(d.user_widget))
                        .Flags(FUNC_Static | FUNC_Final | FUNC_BlueprintCallable)
                        .Body(umg_function(L"Create",
                                           [](UObject*, FFrame& frame, void* result) {
                                             *static_cast<UObject**>(result) = create_user_widget(
                                                 frame.Param<UObject*>(L"WorldContextObject"),
                                                 static_cast<UClass*>(frame.Param<UObject*>(L"WidgetType")));
                                           })))
          .Build();
  // Its metaclass is UClass because its instances are classes themselves; register_widget_asset
  // uses it as the metaclass of each generated class.
  d.widget_blueprint_generated_class =
      ClassBuilder(L"WidgetBlueprintGeneratedClass", core().BlueprintGeneratedClass, kUMG)
          .MetaClass(UClass::StaticClass())
          .Build();
  UClass* base_widget_blueprint = ClassBuilder(L"BaseWidgetBlueprint", core().Blueprint, kUMGEditor).Build();
  d.widget_blueprint = ClassBuilder(L"WidgetBlueprint", base_widget_blueprint, kUMGEditor).Build();
}

// Nothing is built here: each call stores a loader. The designs capture the DemoWorld by
// reference, as the loaders do.
void register_widget_assets(DemoWorld& d) {
  register_widget_asset(d, {L"WBP_MainMenu",
                            false,
                            false,
                            {{L"TitleText", d.text_block}, {L"PlayButton", d.button}},
                            [&d](UObject* widget, UObject* tree) {
                              // The root comes first because add_child needs the panel to attach
                              // to. It is made under the tree, and becomes visible to describe
                              // only through RootWidget.
                              UObject* root = make_widget(d.canvas_panel, tree, L"RootCanvas");
                              Value<UObject*>(tree, L"RootWidget") = root;
                              UObject* title = make_widget(d.text_block, tree, L"TitleText");
                              Value<FText>(title, L"Text") = FText(L"Main Menu");
                              add_child(root, title);
                              UObject* play = make_widget(d.button, tree, L"PlayButton");
                              add_child(root, play);
                              // Fills the two variables declared in the bound list, so that
                              // scripts reach the same objects that hang in the tree.
                              Value<UObject*>(widget, L"TitleText") = title;
                              Value<UObject*>(widget, L"PlayButton") = play;
                            }});
  // The third value marks the prompt as interactable, so its class implements the interface and
  // answers Interact with true.
  register_widget_asset(
      d, {L"WBP_InteractPrompt", false, true, {{L"PromptText", d.text_block}}, [&d](UObject* widget, UObject* tree) {
            UObject* root = make_widget(d.vertical_box, tree, L"RootBox");
            Value<UObject*>(tree, L"RootWidget") = root;
            UObject* text = make_widget(d.text_block, tree, L"PromptText");
            Value<FText>(text, L"Text") = FText(L"Press E to interact");
            add_child(root, text);
            Value<UObject*>(widget, L"PromptText") = text;
          }});
  // Abstract and interactable: the class can be loaded and inspected, but create_user_widget gives
  // null for it.
  register_widget_asset(d, {L"WBP_PromptBase", true, true, {}, {}});
  // No members and no design: an instance has an empty tree, which describe reports as having no
  // root widget.
  register_widget_asset(d, {L"WBP_Scoreboard", false, false, {}, {}});
}

// The designs are keyed by class address; one left behind could be applied to a later class built
// at the same address.
void forget_umg() {
  designs().clear();
  platform::MutexLock viewport(g_viewport_mutex);
  g_viewport.clear();
}

// A snapshot of bare pointers, good only until objects are next destroyed. Dead entries are
// skipped but stay in the list until remove_from_viewport sweeps them.
std::vector<UObject*> viewport_widgets() {
  platform::MutexLock lock(g_viewport_mutex);
  std::vector<UObject*> out;
  for (auto& e : g_viewport)
    if (UObject* o = e.widget.Get()) out.push_back(o);
  return out;
}

std::vector<std::wstring> describe_viewport() {
  // The entries are copied so that the viewport lock is released before world_mutex is taken,
  // which keeps the lock order. The sort is stable: Z orders 5, 0, 0 come out as 0, 0, 5, with the
  // two zeros in the order they were added.
  std::vector<ViewportEntry> entries;
  {
    platform::MutexLock lock(g_viewport_mutex);
    for (auto& e : g_viewport)
      if (e.widget.Get()) entries.push_back(e);
  }
  // Higher Z orders are drawn over lower ones; the list shows them in drawing order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ViewportEntry& a, const ViewportEntry& b) { return a.z_order < b.z_order; });
  std::vector<std::wstring> out;
  // Tested before describing, because describe dereferences the current demo world.
  if (!demo_world()) return out;
  std::lock_guard world_lock(world_mutex());
  // Shared by all the entries, so a widget that was already listed inside an earlier one is not
  // listed again.
  std::unordered_set<UObject*> seen;
  // The weak pointer is resolved afresh, since the widget may have died after the copy was made;
  // describe then gets null and adds no line.
  for (auto& e : entries) describe(e.widget.Get(), 0, out, seen, L", ZOrder " + std::to_wstring(e.z_order));
  return out;
}

}  // namespace simhost
