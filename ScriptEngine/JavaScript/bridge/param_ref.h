#pragma once
// ParamRef: a script handle on an out parameter of a function call.
// Not built yet: the class itself (the release has no prototype to drop).

namespace JSScript {

// Drops the class prototype's script value and forgets the class registration (engine stop).
void release_param_ref_prototype();

}  // namespace JSScript
