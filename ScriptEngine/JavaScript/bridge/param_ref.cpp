/*
 * Holds an empty release step, so calling it changes nothing.
 */
#include "bridge/param_ref.h"

namespace JSScript {

void release_param_ref_prototype() {}

}  // namespace JSScript
