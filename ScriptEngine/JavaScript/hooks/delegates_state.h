#pragma once
// The engine's delegate registries, as the engine object holds them: their contents are the
// delegate functions' own (delegates.cpp), so that the engine object does not carry the engine
// types they are made of.
#include <memory>

namespace JSScript {

struct Delegates;

struct DelegatesRelease {
  void operator()(Delegates* delegates) const noexcept;
};

using DelegatesState = std::unique_ptr<Delegates, DelegatesRelease>;

DelegatesState make_delegates_state();

}  // namespace JSScript
