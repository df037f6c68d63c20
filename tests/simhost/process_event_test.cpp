// ProcessEvent: callbacks, function hooks and the native body, in order, on the calling thread;
// the frame they see; delegates; guarded calls.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "object_fixture.h"
#include "platform/memory_probe.h"
#include "platform/thread.h"
#include "sdk/hooks.h"
#include "sdk/seh.h"
#include "simhost/engine/untrusted_reads.h"

using namespace simhost;
using testsupport::ObjectWorld;

namespace {

// The record that order checks compare. An event and the id of the thread that added it go in
// under one lock, so events[i] and threads[i] belong together while neither vector is cleared
// alone.
struct Trace {
  std::mutex mutex;
  std::vector<std::string> events;
  std::vector<std::uint32_t> threads;
  void add(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
    threads.push_back(platform::current_thread_id());
  }
};

// Hooks and native bodies are passed as plain functions with no captures, so they reach the
// running test's Trace through this pointer. SetUp points it at the fixture's trace and TearDown
// resets it; the code that uses it doesn't check for null.
Trace* g_trace = nullptr;

// The call context as a pre-hook found it, copied out so the test can check it after the call. The
// pointers are kept raw: locals refers to a frame that has ended by then, so it is only compared
// with null.
struct SeenContext {
  UObject* context = nullptr;
  UFunction* node = nullptr;
  UFunction* native = nullptr;
  std::uint8_t* locals = nullptr;
  void* result = nullptr;
  std::vector<FProperty*> out_parms;
};
// Overwritten by each run of hook_pre. With hooks A and B on one function, it ends up holding what
// B saw.
SeenContext g_seen;

// The data pointer given at registration comes back here and is read as a C string, so this hook
// must be registered with a non-null, terminated label that outlives the registration.
void hook_pre(UnrealScriptFunctionCallableContext& c, void* data) {
  g_trace->add(std::string("hook-pre:") + static_cast<const char*>(data));
  g_seen.context = c.Context;
  g_seen.node = c.TheStack.Node();
  g_seen.native = c.TheStack.CurrentNativeFunction();
  g_seen.locals = c.TheStack.Locals();
  g_seen.result = c.RESULT_DECL;
  // The struct is shared by successive hook runs. Without the clear, hooks A and B would leave
  // four entries for Swap instead of two.
  g_seen.out_parms.clear();
  for (FOutParmRec* r = c.TheStack.OutParms(); r; r = r->NextOutParm) g_seen.out_parms.push_back(r->Property);
}
void hook_post(UnrealScriptFunctionCallableContext&, void* data) {
  g_trace->add(std::string("hook-post:") + static_cast<const char*>(data));
}

class ProcessEventTest : public ObjectWorld {
 protected:
  void SetUp() override {
    ObjectWorld::SetUp();
    w = testsupport::build_test_world();
    g_trace = &trace;
    // Swap has one out-parameter, one input and a return value, so a single call shows all three
    // ways a value can travel. The class derives from w.actor, so the world has to be built first.
    swap = ClassBuilder(L"Swapper", w.actor)
               .Function(FunctionBuilder(L"Swap")
                             .OutParam(L"A", prop::Int32())
                             .Param(L"B", prop::Int32())
                             .Return(prop::Bool())
                             .Body([](UObject*, FFrame& frame, void* result) {
                               g_trace->add("body");
                               // With A=1 and B=2, the caller's A becomes 2 through its out
                               // record, while the 1 lands in the frame's B and the caller's B
                               // stays 2.
                               std::swap(frame.Param<std::int32_t>(L"A"), frame.Param<std::int32_t>(L"B"));
                               *static_cast<bool*>(result) = true;
                             }))
               .Build();
  }
  void TearDown() override {
    // The callbacks capture this fixture or a test's locals, so they are removed before the base
    // teardown and before the fixture goes away. Function hooks are not in this list; tests that
    // register them remove them on their own.
    for (auto id : ids) Hook::UnregisterCallback(id);
    g_trace = nullptr;
    ObjectWorld::TearDown();
  }

  // Registers a callback that logs its label and the called function's name, and queues the id for
  // TearDown. The label is captured by value because the callback outlives this call.
  Hook::CallbackId pe_pre(std::string label) {
    auto id = Hook::RegisterProcessEventPreCallback(
        [this, label](Hook::TCallbackIterationData<void>&, UObject*, UFunction* f, void*) {
          trace.add("pe-pre:" + label + ":" + platform_name(f));
        },
        Hook::FCallbackOptions{false, L"Tests", L"Trace"});
    ids.push_back(id);
    return id;
  }
  // Narrows one character at a time, which keeps the text intact only for plain ASCII names such
  // as those used here.
  static std::string platform_name(UFunction* f) {
    std::string out;
    for (wchar_t c : f->GetName()) out += static_cast<char>(c);
    return out;
  }

  testsupport::TestWorld w;
  UClass* swap = nullptr;
  Trace trace;
  std::vector<Hook::CallbackId> ids;
};

}  // namespace

TEST_F(ProcessEventTest, CallbacksHooksAndBodyRunInOrderOnTheCallingThread) {
  UObject* object = NewObject(swap);
  UFunction* fn = object->GetFunctionByNameInChain(L"Swap");
  ASSERT_NE(fn, nullptr);
  pe_pre("1");
  pe_pre("2");
  // Writable arrays, because the hook data parameter is a non-const pointer, and static so the
  // labels stay valid for as long as the hooks hold them.
  static char first[] = "A";
  static char second[] = "B";
  auto a = UObjectGlobals::RegisterHook(fn, &hook_pre, &hook_post, first);
  auto b = UObjectGlobals::RegisterHook(fn, &hook_pre, &hook_post, second);
  // Registration returns a pair of ids, one for the pre side and one for the post side, and two
  // registrations on the same function get different pairs.
  EXPECT_NE(a.first, a.second);
  EXPECT_NE(a, b);

  std::uint32_t caller = 0;
  // The call is made from a second thread so that a callback or body run on some other thread, the
  // main one included, would show up as a wrong id in the trace.
  std::thread t([&] {
    caller = platform::current_thread_id();
    Call(
        object, L"Swap",
        [](ParamBlock& p) {
          p.Get<std::int32_t>(L"A") = 1;
          p.Get<std::int32_t>(L"B") = 2;
        },
        [](ParamBlock& p) {
          // A is an out-parameter: the swap reached the caller through its record. B is an input:
          // the body swapped the frame's copy.
          EXPECT_EQ(p.Get<std::int32_t>(L"A"), 2);
          EXPECT_EQ(p.Get<std::int32_t>(L"B"), 2);
          EXPECT_TRUE(p.ReturnValue<bool>());
        });
  });
  // The join must precede the checks below: caller and the trace are written on the other thread
  // and read here.
  t.join();
  EXPECT_EQ(trace.events, (std::vector<std::string>{"pe-pre:1:Swap", "pe-pre:2:Swap", "hook-pre:A", "hook-pre:B",
                                                    "body", "hook-post:A", "hook-post:B"}));
  for (auto id : trace.threads) EXPECT_EQ(id, caller);

  // What the hook saw.
  EXPECT_EQ(g_seen.context, object);
  EXPECT_EQ(g_seen.node, fn);
  EXPECT_EQ(g_seen.native, fn);
  ASSERT_NE(g_seen.locals, nullptr);
  ASSERT_NE(g_seen.result, nullptr);
  ASSERT_EQ(g_seen.out_parms.size(), 2u);  // A and the return value
  EXPECT_EQ(g_seen.out_parms[0]->GetName(), L"A");
  EXPECT_EQ(g_seen.out_parms[1]->GetName(), L"ReturnValue");

  // Taking out pair a removes both its pre and post sides and leaves b in place, which the second
  // trace shows.
  UObjectGlobals::UnregisterHook(fn, a);
  trace.events.clear();
  Call(object, L"Swap");
  EXPECT_EQ(trace.events,
            (std::vector<std::string>{"pe-pre:1:Swap", "pe-pre:2:Swap", "hook-pre:B", "body", "hook-post:B"}));
  UObjectGlobals::UnregisterHook(fn, b);
}

namespace {
struct FrameView {
  std::uint8_t* locals = nullptr;
  void* result = nullptr;
  std::int32_t a_in_locals = 0;  // the out-parameter A read (wrongly) from the frame's own copy
  std::int32_t a_through_record = 0;
};
FrameView g_post_view;
// Reads A in two ways after the body has run: at the property's offset in the frame, and at the
// address in its out record. For A=1 and B=2 the first gives 1 and the second 2.
void frame_view_post(UnrealScriptFunctionCallableContext& c, void*) {
  FProperty* a = c.TheStack.Node()->FindPropertyByName(FName(L"A"));
  g_post_view.locals = c.TheStack.Locals();
  g_post_view.result = c.RESULT_DECL;
  g_post_view.a_in_locals = *a->ContainerPtrToValuePtr<std::int32_t>(c.TheStack.Locals());
  // The list also holds a record for the return value, so A's record is picked by comparing
  // property pointers.
  for (FOutParmRec* r = c.TheStack.OutParms(); r; r = r->NextOutParm)
    if (r->Property == a) g_post_view.a_through_record = *reinterpret_cast<std::int32_t*>(r->PropAddr);
}
}  // namespace

TEST_F(ProcessEventTest, TheCallRunsInAFrameOfItsOwn) {
  UObject* object = NewObject(swap);
  UFunction* fn = object->GetFunctionByNameInChain(L"Swap");
  // This local pair hides the fixture's ids member, so TearDown knows nothing of the hook and it
  // is unregistered right after the call.
  auto ids = UObjectGlobals::RegisterHook(fn, nullptr, &frame_view_post, nullptr);
  ParamBlock params(fn);
  params.Get<std::int32_t>(L"A") = 1;
  params.Get<std::int32_t>(L"B") = 2;
  // ProcessEvent is called directly on a block the test owns, so that addresses seen by the hook
  // can be compared with the block's own.
  object->ProcessEvent(fn, params.data());
  UObjectGlobals::UnregisterHook(fn, ids);

  auto* block = static_cast<std::uint8_t*>(params.data());
  // The frame is a copy: not the caller's block, and gone (overwritten) once the call returned.
  EXPECT_NE(g_post_view.locals, block);
  const std::int32_t b_offset = fn->FindPropertyByName(FName(L"B"))->GetOffset_Internal();
  std::int32_t after = 0;
  std::memcpy(&after, g_post_view.locals + b_offset, sizeof after);
  // The swap left 1 in the frame's B, so finding 1 at that offset now would mean the frame's
  // contents had outlived the call.
  EXPECT_NE(after, 1) << "the frame still holds the call's values after it returned";
  // Outputs reach the caller through their records and the return address only.
  EXPECT_EQ(g_post_view.result, block + fn->GetReturnValueOffset());
  EXPECT_EQ(params.Get<std::int32_t>(L"A"), 2);
  EXPECT_EQ(params.Get<std::int32_t>(L"B"), 2);  // the body's write to its input stayed in the frame
  EXPECT_TRUE(params.ReturnValue<bool>());
  // A hook that reads an output from the frame's copy sees the value from before the body ran.
  EXPECT_EQ(g_post_view.a_through_record, 2);
  EXPECT_EQ(g_post_view.a_in_locals, 1);
}

TEST_F(ProcessEventTest, CallbacksMayUnregisterThemselvesWhileFiring) {
  UObject* object = NewObject(swap);
  Hook::CallbackId self_id = 0;
  int calls = 0;
  // The callback captures self_id by reference because the id exists only once registration has
  // returned; by the time it fires, the variable is set.
  self_id = Hook::RegisterProcessEventPreCallback(
      [&](Hook::TCallbackIterationData<void>&, UObject*, UFunction*, void*) {
        ++calls;
        EXPECT_TRUE(Hook::UnregisterCallback(self_id));
      },
      {});
  // A later callback removed by an earlier one is not called in the same firing.
  Hook::CallbackId victim = 0;
  int victim_calls = 0;
  // Registered before its victim, so it fires first. In the second call it tries to remove the
  // same id again, which has no further effect on the counts.
  auto killer = Hook::RegisterProcessEventPreCallback(
      [&](Hook::TCallbackIterationData<void>&, UObject*, UFunction*, void*) { Hook::UnregisterCallback(victim); }, {});
  victim = Hook::RegisterProcessEventPreCallback(
      [&](Hook::TCallbackIterationData<void>&, UObject*, UFunction*, void*) { ++victim_calls; }, {});
  ids.push_back(killer);
  Call(object, L"Swap");
  Call(object, L"Swap");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(victim_calls, 0);
  // Removing an id that is already gone, or was never given out, reports false. A null callback is
  // refused with id 0.
  EXPECT_FALSE(Hook::UnregisterCallback(self_id));
  EXPECT_FALSE(Hook::UnregisterCallback(123456789));
  EXPECT_EQ(Hook::RegisterProcessEventPreCallback(nullptr, {}), 0u);
}

TEST_F(ProcessEventTest, BindCallbacksSeeEveryBoundFunction) {
  std::vector<UFunction*> bound;
  auto id = Hook::RegisterUFunctionBindPostCallback(
      [&](Hook::TCallbackIterationData<void>&, UFunction* f) { bound.push_back(f); }, {false, L"Tests", L"Bind"});
  ids.push_back(id);
  UFunction* fn = swap->FindFunctionByName(FName(L"Swap"));
  // With the function pointer cleared, Bind has to find the native body again. The single entry in
  // bound also shows that SetFuncPtr alone does not fire the callback.
  fn->SetFuncPtr(nullptr);
  fn->Bind();
  EXPECT_EQ(bound, std::vector<UFunction*>{fn});
  EXPECT_NE(fn->GetFuncPtr(), nullptr);  // the native body is back
  trace.events.clear();
  Call(NewObject(swap), L"Swap");
  EXPECT_EQ(trace.events, std::vector<std::string>{"body"});
}

TEST_F(ProcessEventTest, ANativeBodyCanBeReplaced) {
  UFunction* fn = swap->FindFunctionByName(FName(L"Swap"));
  // The trace holds "replacement" and no "body", so the new function runs instead of the native
  // one, not next to it.
  fn->SetFuncPtr([](UObject*, FFrame&, void*) { g_trace->add("replacement"); });
  Call(NewObject(swap), L"Swap");
  EXPECT_EQ(trace.events, std::vector<std::string>{"replacement"});
}

TEST_F(ProcessEventTest, MulticastDelegatesCallEveryBinding) {
  UClass* listener =
      ClassBuilder(L"Listener", w.actor)
          .Property(L"Got", prop::Float())
          .Function(
              FunctionBuilder(L"OnHealth").Param(L"NewHealth", prop::Float()).Body([](UObject* self, FFrame& f, void*) {
                Value<float>(self, L"Got") = f.Param<float>(L"NewHealth");
              }))
          .Build();
  UObject* hero = NewObject(w.hero);
  UObject* l1 = NewObject(listener);
  UObject* l2 = NewObject(listener);
  // The two properties store their bindings differently, OnHealthChanged inline and OnDied as an
  // FSparseDelegate, yet both must behave alike through the same property interface.
  for (const wchar_t* name : {L"OnHealthChanged", L"OnDied"}) {
    auto* p = static_cast<FMulticastDelegateProperty*>(hero->GetPropertyByNameInChain(name));
    EXPECT_EQ(p->GetSignatureFunction(), w.health_changed);
    void* value = p->ContainerPtrToValuePtr<void>(hero);
    FScriptDelegate d1, d2;
    d1.BindUFunction(l1, FName(L"OnHealth"));
    d2.BindUFunction(l2, FName(L"OnHealth"));
    // AddDelegate is used with and without the value's address. Both forms must reach the same
    // list, or the count of 2 below would not come out.
    p->AddDelegate(d1, hero);
    p->AddDelegate(d2, hero, value);
    p->AddDelegate(d2, hero, value);  // once only
    const FMulticastScriptDelegate* list = p->GetMulticastDelegate(value);
    ASSERT_NE(list, nullptr) << name;
    ASSERT_EQ(list->InvocationList.Num(), 2) << name;
    EXPECT_EQ(list->InvocationList[0].Object.Get(), l1);
    ParamBlock params(w.health_changed);
    params.Get<float>(L"NewHealth") = 7.5f;
    // The return value is the number of bindings called, not the number stored: 2 here, and 0
    // further down, where the list still holds one binding but its target is destroyed.
    EXPECT_EQ(list->ProcessMulticastDelegate(params.data()), 2);
    EXPECT_EQ(Value<float>(l1, L"Got"), 7.5f);
    EXPECT_EQ(Value<float>(l2, L"Got"), 7.5f);
    p->RemoveDelegate(d1, hero);
    EXPECT_EQ(p->GetMulticastDelegate(value)->InvocationList.Num(), 1);
    // A destroyed target is skipped.
    DestroyObject(l2);
    EXPECT_EQ(p->GetMulticastDelegate(value)->ProcessMulticastDelegate(params.data()), 0);
    p->ClearDelegate(hero);
    EXPECT_EQ(p->GetMulticastDelegate(value)->InvocationList.Num(), 0);
    // The round destroyed l2, so the next property needs a live listener to bind.
    l2 = NewObject(listener);
  }
  // The inline list is the value itself: 16 bytes, a TArray of 16-byte script delegates.
  auto* inline_list =
      static_cast<FMulticastScriptDelegate*>(hero->GetValuePtrByPropertyNameInChain(L"OnHealthChanged"));
  EXPECT_EQ(inline_list->InvocationList.Num(), 0);
  EXPECT_FALSE(Value<FSparseDelegate>(hero, L"OnDied").bIsBound);
}

TEST_F(ProcessEventTest, SafeProcessEventContainsAFaultingBody) {
  // Memory that can never be read: what a body touching a freed engine object meets.
  static void* forbidden = [] {
    void* p = platform::reserve_pages(platform::page_size());
    platform::protect(p, platform::page_size(), platform::Protection::none);
    return p;
  }();
  UClass* bad = ClassBuilder(L"Faulty", w.actor)
                    .Function(FunctionBuilder(L"Crash").Body(
                        [](UObject*, FFrame&, void*) { *static_cast<volatile int*>(forbidden) = 1; }))
                    .Build();
  UObject* object = NewObject(bad);
  UFunction* crash = object->GetFunctionByNameInChain(L"Crash");
  // Crash has no parameters, so no block is passed. The guard turns the fault into a false return
  // and keeps its code for GetLastSehCode.
  EXPECT_FALSE(Seh::SafeProcessEvent(object, crash, nullptr));
  EXPECT_EQ(Seh::GetLastSehCode(), platform::kAccessViolation);
  UFunction* fine = swap->FindFunctionByName(FName(L"Swap"));
  ParamBlock params(fine);
  // A normal call right after a caught fault must still succeed, so the guard leaves nothing
  // behind that blocks later calls.
  EXPECT_TRUE(Seh::SafeProcessEvent(NewObject(swap), fine, params.data()));
  // A destroyed object faults inside the call, not in the caller.
  UObject* gone = NewObject(swap);
  DestroyObject(gone);
  // Swapped in only after the successful call above, which needs the original body. The volatile
  // read keeps the compiler from dropping the access to self.
  fine->SetFuncPtr([](UObject* self, FFrame&, void*) { (void)*reinterpret_cast<volatile std::uint8_t*>(self); });
  EXPECT_FALSE(Seh::SafeProcessEvent(gone, fine, params.data()));
}

// Every hook registered replaces its function's list: the old lists are freed once no call walks
// them, or thousands of hooks would keep every list they ever had (quadratic memory).
void register_from_inside(UnrealScriptFunctionCallableContext& c, void*) {
  UObjectGlobals::RegisterHook(c.TheStack.Node(), nullptr, nullptr, nullptr);
}
void fault_inside(UnrealScriptFunctionCallableContext&, void*) {
  (void)*static_cast<const volatile std::uint8_t*>(never_readable_address());
}

TEST_F(ProcessEventTest, ReplacedHookListsAreFreedOnceNoCallWalksThem) {
  UFunction* fn = swap->FindFunctionByName(FName(L"Swap"));
  for (int i = 0; i < 3000; ++i) UObjectGlobals::RegisterHook(fn, nullptr, nullptr, nullptr);
  EXPECT_EQ(retired_hook_lists(), 0u);
  // A hook that registers while its call walks the list: that list waits for the call to end.
  UObjectGlobals::RegisterHook(fn, &register_from_inside, nullptr, nullptr);
  ParamBlock params(fn);
  UObject* object = NewObject(swap);
  object->ProcessEvent(fn, params.data());
  // The replaced list is still counted after the call has returned. It is the next registration
  // that frees it, as the drop to 0 below shows.
  EXPECT_EQ(retired_hook_lists(), 1u);
  UObjectGlobals::RegisterHook(fn, nullptr, nullptr, nullptr);
  EXPECT_EQ(retired_hook_lists(), 0u);
  // A call that faulted out of its hooks is given back by the guard that caught the fault.
  UObjectGlobals::RegisterHook(fn, &fault_inside, nullptr, nullptr);
  // register_from_inside is still hooked and comes first, so this call replaces the list it is
  // walking and then faults. If the guard did not end the walk, that list would still be counted
  // after the next registration.
  EXPECT_FALSE(Seh::SafeProcessEvent(object, fn, params.data()));
  UObjectGlobals::RegisterHook(fn, nullptr, nullptr, nullptr);
  EXPECT_EQ(retired_hook_lists(), 0u);
  // The ids of these registrations were not kept, so the hooks are dropped all together.
  clear_function_hooks();
}

TEST_F(ProcessEventTest, CallsOnManyThreadsWhileHooksComeAndGo) {
  g_trace = nullptr;  // the body must not trace from four threads
  UFunction* fn = swap->FindFunctionByName(FName(L"Swap"));
  // Replaces the tracing body, which would dereference the null g_trace. It increments an integer
  // in the call's own frame, so the threads share no data through it.
  fn->SetFuncPtr([](UObject*, FFrame& frame, void* result) {
    auto* a = reinterpret_cast<std::int32_t*>(frame.Locals());
    ++*a;
    *static_cast<bool*>(result) = true;
  });
  std::atomic<int> pre_calls{0};
  // Static because a hook is a plain function and cannot capture; reset on the next line because a
  // static keeps its value if the test is repeated in one process.
  static std::atomic<int> hook_calls{0};
  hook_calls = 0;
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      // Each thread has its own object and parameter block, so what they contend for is the
      // function, its hooks and the callbacks.
      UObject* object = NewObject(swap);
      ParamBlock params(fn);
      while (!stop.load()) object->ProcessEvent(fn, params.data());
    });
  for (int i = 0; i < 200; ++i) {
    auto id = Hook::RegisterProcessEventPreCallback(
        [&](Hook::TCallbackIterationData<void>&, UObject*, UFunction*, void*) { pre_calls.fetch_add(1); }, {});
    auto ids = UObjectGlobals::RegisterHook(
        fn, [](UnrealScriptFunctionCallableContext&, void*) { hook_calls.fetch_add(1); }, nullptr, nullptr);
    // Gives the callers a chance to run while the callback and hook are in place, but no guarantee
    // that they do.
    std::this_thread::yield();
    UObjectGlobals::UnregisterHook(fn, ids);
    EXPECT_TRUE(Hook::UnregisterCallback(id));
  }
  // The callers loop until this is set, so it must come before the joins, and the joins before the
  // locals they reference go out of scope.
  stop.store(true);
  for (auto& t : callers) t.join();
  // Objects found from another thread while this one makes and destroys them.
  std::thread finder([&] {
    for (int i = 0; i < 200; ++i) {
      std::vector<UObject*> found;
      UObjectGlobals::FindAllOf(L"Swapper", found);
      // What was found may be gone already: only a guarded read may touch it.
      for (UObject* o : found) testsupport::can_read(o);
      UObjectGlobals::FindObject(nullptr, nullptr, L"/Script/Game.Swapper");
    }
  });
  for (int i = 0; i < 200; ++i) DestroyObject(NewObject(swap));
  finder.join();
  // The counts depend on scheduling and may differ from run to run, so they are reported, not
  // checked; getting here without a crash or hang is the result.
  SUCCEED() << pre_calls.load() << " pre-callback and " << hook_calls.load() << " hook calls";
}
