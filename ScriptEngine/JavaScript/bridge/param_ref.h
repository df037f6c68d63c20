#pragma once
// ParamRef: a script handle on an out parameter of a function call.

namespace JSScript {

// Drops the class prototype's script value and forgets the class registration (engine stop).
void release_param_ref_prototype();

}  // namespace JSScript
