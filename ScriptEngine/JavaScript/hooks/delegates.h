#pragma once
// Script callbacks bound to multicast delegates. Their registries are process-wide.
// Not built yet: the delegate functions and their registries (the reset has nothing to forget).

namespace JSScript {

// Forgets every delegate binding and its script values (the engine is stopping).
void reset_delegate_registries();

}  // namespace JSScript
